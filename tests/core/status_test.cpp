// The one table of status texts: numbers and system reasons in their places,
// and a reason of its own for every code.
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ovrel/status.h"
#include "test_support.h"

namespace ovrel::test {
namespace {

TEST(StatusText, MessagesAndSummaries) {
  const struct {
    Status status;
    std::string message;  // what ovrel-convert prints
    std::string summary;  // what the window shows
  } cases[] = {
      {Status(StatusCode::kTruncated, 0, 3000032, 1234),
       "truncated: the header describes 3,000,032 bytes, the file has 1,234",
       "truncated: the file ends before the last sample"},
      {Status(StatusCode::kBadVersion, 0, 16777216), "unsupported PC2 version 16777216", "unsupported PC2 version"},
      {Status(StatusCode::kPc2HeaderTooShort, 0, 14),
       "truncated: a PC2 header takes at least 16 bytes, the file has 14", "unsupported PC2 version"},
      {Status(StatusCode::kMddHeaderTooShort, 0, 5), "truncated: an MDD header takes 8 bytes, the file has 5",
       "truncated: the file ends inside the header"},
      {Status(StatusCode::kTruncatedHeader, 0, 1027), "truncated: the file ends inside a PC2 header field after 1,027 bytes",
       "truncated: the file ends inside the header"},
      {Status(StatusCode::kOpenFailed, ENOENT), "cannot open: No such file or directory",
       "cannot open the file (open: No such file or directory)"},
      {Status(StatusCode::kReadError, EIO), "cannot read: Input/output error",
       "read error (read: Input/output error)"},
      {Status(StatusCode::kRenameFailed, EXDEV), "Invalid cross-device link",
       "cannot replace the file (rename: Invalid cross-device link)"},
      // An output failure without a system reason names the step that failed.
      {Status(StatusCode::kCloseFailed), "close failed", "cannot close the file"},
      {Status(), "ok", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.status.Message(), c.message);
    EXPECT_EQ(c.status.Summary(), c.summary);
  }
}

TEST(StatusText, EveryCodeHasItsOwnMessage) {
  std::set<std::string> messages;
  const int last = static_cast<int>(StatusCode::kOutputLateCloseFailed);
  for (int code = 0; code <= last; ++code) {
    const Status status(static_cast<StatusCode>(code), 0, 1, 2);
    const std::string message = status.Message();
    EXPECT_FALSE(message.empty()) << code;
    EXPECT_TRUE(messages.insert(message).second) << "shared message: " << message;
    EXPECT_STREQ(Reason(status.code()), Status(status.code()).Summary().c_str());
    // Output failures follow "cannot write NAME: "; nothing else does. Faults
    // after the commit stand alone: the output was written.
    const bool output = code >= static_cast<int>(StatusCode::kOutputOpenFailed) &&
                        code <= static_cast<int>(StatusCode::kOutputIsAnotherInput);
    EXPECT_EQ(status.aboutOutput(), output) << message;
    EXPECT_EQ(status.committed(), code >= static_cast<int>(StatusCode::kOutputFolderNotSynced)) << message;
  }
  EXPECT_TRUE(Status().ok());
  EXPECT_FALSE(Status(StatusCode::kTruncated).ok());
}

TEST(StatusText, GroupDigitsBeyondSixtyFourBits) {
  EXPECT_EQ(GroupDigits(0), "0");
  EXPECT_EQ(GroupDigits(999), "999");
  EXPECT_EQ(GroupDigits(1000), "1,000");
  EXPECT_EQ(GroupDigits(3000032), "3,000,032");
  EXPECT_EQ(GroupDigits(ExactSize{UINT64_MAX} + 1), "18,446,744,073,709,551,616");
}

}  // namespace
}  // namespace ovrel::test
