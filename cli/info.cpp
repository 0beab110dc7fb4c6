#include "info.h"

#include "byte_order.h"
#include "cache_header.h"
#include "options.h"
#include "text.h"

namespace ovrel::cli {
namespace {

void Line(std::FILE* out, const char* label, const std::string& value) {
  std::fprintf(out, "  %-13s %s\n", label, value.c_str());
}

// The time of MDD frame `frame`, or "not in the file" when the file ends before it.
std::string MddTime(InputFile& in, std::uint32_t frame) {
  const std::uint64_t offset = 8 + 4 * std::uint64_t{frame};
  if (!in.isRegular()) return "unknown (not a regular file)";
  unsigned char bytes[4];
  if (offset + 4 > in.size() || in.ReadAt(offset, bytes, 4) != 4) return "not in the file";
  return FormatFloat(FloatFromBits(LoadU32(bytes, ByteOrder::kBig)));
}

}  // namespace

std::string DescribeFile(const std::string& path, std::FILE* out) {
  InputFile in;
  if (!in.Open(path.c_str())) return "cannot open: " + SystemReason(in.error().code);
  CacheHeader header;
  if (std::string reason = ReadCacheHeader(in, path, header); !reason.empty()) return reason;

  const Pc2Header& h = header.pc2;
  std::fprintf(out, "%s\n", path.c_str());
  if (header.format == CacheFormat::kPc2) {
    Line(out, "format:", "PC2, version " + std::to_string(h.version));
    Line(out, "points:", GroupDigits(h.numPoints));
    Line(out, "samples:", GroupDigits(h.numSamples));
    Line(out, "start frame:", FormatFloat(h.startFrame));
    Line(out, "sample rate:", FormatFloat(h.sampleRate));
    if (h.size < kPc2HeaderSize) {
      Line(out, "header:", "ends after " + std::to_string(h.size) + " of 32 bytes; the missing fields are 0");
    }
  } else {
    Line(out, "format:", "MDD");
    Line(out, "points:", GroupDigits(h.numPoints));
    Line(out, "frames:", GroupDigits(h.numSamples));
    Line(out, "first time:", h.numSamples == 0 ? "none" : MddTime(in, 0));
    Line(out, "last time:", h.numSamples == 0 ? "none" : MddTime(in, h.numSamples - 1));
  }
  const ExactSize described = header.describedBytes();
  Line(out, "described:", GroupDigits(described) + " bytes");
  if (!in.isRegular()) {
    Line(out, "size:", "unknown (not a regular file)");
    return "";
  }
  const ExactSize actual = in.size();
  Line(out, "size:", GroupDigits(actual) + " bytes");
  if (actual < described) {
    Line(out, "status:", "truncated, " + GroupDigits(described - actual) + " bytes missing");
  } else if (actual > described) {
    Line(out, "status:", "complete, " + GroupDigits(actual - described) + " trailing bytes");
  } else {
    Line(out, "status:", "complete");
  }
  return "";
}

int RunInfo(const std::vector<std::string>& files) {
  int status = kExitOk;
  bool first = true;
  for (const std::string& file : files) {
    std::fflush(stdout);
    if (!first) std::fputc('\n', stdout);
    first = false;
    const std::string reason = DescribeFile(file, stdout);
    if (!reason.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "ovrel-convert: %s: %s\n", file.c_str(), reason.c_str());
      status = kExitFailed;
    }
  }
  return status;
}

}  // namespace ovrel::cli
