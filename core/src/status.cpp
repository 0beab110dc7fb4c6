#include "ovrel/status.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace ovrel {
namespace {

// The one table of texts. `summary` is the short reason (the window shows it,
// with the system's reason in brackets after `action`); `message` is the full
// reason that ovrel-convert prints, where %1 and %2 stand for the two numbers
// in groups of three, %v for the first number as it is, and %e for the
// system's reason ("<action> failed" when the system gave none).
struct Row {
  StatusCode code;
  bool output;
  const char* action;
  const char* summary;
  const char* message;
};

constexpr Row kRows[] = {
    {StatusCode::kOk, false, "", "ok", "ok"},
    {StatusCode::kOpenFailed, false, "open", "cannot open the file", "cannot open: %e"},
    {StatusCode::kReadError, false, "read", "read error", "cannot read: %e"},
    {StatusCode::kNotSeekable, false, "read", "the input cannot be read out of order",
     "cannot read: the input cannot be read out of order"},
    {StatusCode::kBadSignature, false, "", "not a PC2 file (bad signature)", "not a PC2 file (bad signature)"},
    {StatusCode::kBadVersion, false, "", "unsupported PC2 version", "unsupported PC2 version %v"},
    // Such a file has no whole version field, which the window reports as a
    // wrong version.
    {StatusCode::kPc2HeaderTooShort, false, "", "unsupported PC2 version",
     "truncated: a PC2 header takes at least 16 bytes, the file has %1"},
    {StatusCode::kTruncatedHeader, false, "", "truncated: the file ends inside the header",
     "truncated: the file ends inside a PC2 header field after %1 bytes"},
    {StatusCode::kMddHeaderTooShort, false, "", "truncated: the file ends inside the header",
     "truncated: an MDD header takes 8 bytes, the file has %1"},
    {StatusCode::kTooLarge, false, "", "too large: the samples exceed 4,294,967,295 bytes",
     "too large: the samples exceed 4,294,967,295 bytes"},
    {StatusCode::kOutOfMemory, false, "", "out of memory for the samples", "out of memory for the samples"},
    {StatusCode::kTruncated, false, "", "truncated: the file ends before the last sample",
     "truncated: the header describes %1 bytes, the file has %2"},
    {StatusCode::kOutOfRange, false, "", "the samples asked for are beyond the last one",
     "the samples asked for are beyond the last one"},
    {StatusCode::kUnevenTimes, false, "", "the frame times are not evenly spaced",
     "cannot resample: the frame times are not evenly spaced, so they have no frames per sample"},
    {StatusCode::kCannotResample, false, "", "cannot resample",
     "cannot resample: the sample rate is not a positive finite number, or the result would hold 2^32 "
     "samples or more"},
    {StatusCode::kHoldFailed, false, "hold", "cannot hold back the input", "cannot hold back the input: %e"},
    {StatusCode::kNoRestPoints, false, "", "no rest positions to match", "cannot match: there are no rest positions"},
    {StatusCode::kNoTargetVertices, false, "", "the target mesh has no vertices",
     "cannot match: the target mesh has no vertices"},
    {StatusCode::kTooManyPoints, false, "", "too many points to match",
     "cannot match: %1 points, more than 4,294,967,295"},
    {StatusCode::kRestPointNotFinite, false, "", "a rest position is not a finite number",
     "cannot match: rest point %v is not finite (NaN or infinity)"},
    {StatusCode::kTargetVertexNotFinite, false, "", "a target vertex is not a finite number",
     "cannot match: target vertex %v is not finite (NaN or infinity)"},
    {StatusCode::kBadMatchTolerance, false, "", "the match tolerance is not a finite number of 0 or more",
     "cannot match: the tolerance must be a finite number of 0 or more"},
    {StatusCode::kOutputOpenFailed, true, "open", "cannot open the file for writing", "%e"},
    {StatusCode::kCreateFailed, true, "create", "cannot create the file", "%e"},
    {StatusCode::kChmodFailed, true, "chmod", "cannot keep the permissions", "%e"},
    {StatusCode::kWriteFailed, true, "write", "cannot write the file", "%e"},
    {StatusCode::kCloseFailed, true, "close", "cannot close the file", "%e"},
    {StatusCode::kRenameFailed, true, "rename", "cannot replace the file", "%e"},
    {StatusCode::kOutputIsInput, true, "", "it is the input itself", "it is the input itself"},
    {StatusCode::kOutputExists, true, "", "the file exists",
     "the file exists (use --overwrite or -f to replace it)"},
    {StatusCode::kOutputReused, true, "", "an earlier input of this run was written there",
     "an earlier input of this run was written there"},
    {StatusCode::kOutputIsTerminal, true, "", "it is a terminal",
     "it is a terminal (use --overwrite or -f to write binary data there)"},
    {StatusCode::kOutputIsAnotherInput, true, "", "it is another input of this run",
     "it is another input of this run"},
};

// The table lists the codes in their order, so a code is its row's index.
constexpr bool InCodeOrder() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<std::size_t>(kRows[i].code) != i) return false;
  }
  return true;
}
static_assert(InCodeOrder());
static_assert(std::size(kRows) == static_cast<std::size_t>(StatusCode::kOutputIsAnotherInput) + 1);

const Row& RowOf(StatusCode code) noexcept { return kRows[static_cast<std::size_t>(code)]; }

std::string Decimal(ExactSize value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

std::string SystemText(const Row& row, int systemError) {
  if (systemError != 0) return std::strerror(systemError);
  return std::string(row.action) + " failed";
}

}  // namespace

Status Status::FromErrno(StatusCode code) noexcept { return Status(code, errno); }

bool Status::aboutOutput() const noexcept { return RowOf(code_).output; }

std::string Status::Message() const {
  const Row& row = RowOf(code_);
  std::string text;
  for (const char* p = row.message; *p != '\0'; ++p) {
    if (*p != '%' || p[1] == '\0') {
      text += *p;
      continue;
    }
    switch (*++p) {
      case '1': text += GroupDigits(first_); break;
      case '2': text += GroupDigits(second_); break;
      case 'v': text += Decimal(first_); break;
      case 'e': text += SystemText(row, systemError_); break;
      default: text += '%'; text += *p; break;
    }
  }
  return text;
}

std::string Status::Summary() const {
  const Row& row = RowOf(code_);
  std::string text = row.summary;
  if (systemError_ != 0) {
    text += std::string(" (") + row.action + ": " + std::strerror(systemError_) + ")";
  }
  return text;
}

const char* Reason(StatusCode code) noexcept { return RowOf(code).summary; }

std::string GroupDigits(ExactSize value) {
  std::string digits = Decimal(value);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string FormatFloat(float value) {
  char text[32];
  for (int precision = 6; precision <= 9; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
    if (precision == 9 || std::strtof(text, nullptr) == value) break;
  }
  return text;
}

}  // namespace ovrel
