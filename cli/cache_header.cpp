#include "cache_header.h"

#include "byte_order.h"

namespace ovrel::cli {

std::string TruncatedReason(ExactSize described, ExactSize actual) {
  return "truncated: the header describes " + GroupDigits(described) + " bytes, the file has " +
         GroupDigits(actual);
}

std::string ReadCacheHeader(InputFile& input, const std::string& name, CacheHeader& header) {
  unsigned char prefix[kPc2HeaderSize];
  const std::ptrdiff_t got = input.Read(prefix, sizeof prefix);
  if (got < 0) return "cannot read: " + SystemReason(input.error().code);
  const auto size = static_cast<std::size_t>(got);

  Pc2Header pc2;
  switch (ParsePc2Header({prefix, size}, pc2)) {
    case Pc2Status::kOk:
      header.format = CacheFormat::kPc2;
      header.pc2 = pc2;
      header.headerBytes = pc2.size;
      header.timeBytes = 0;
      header.positionBytes = ExactSize{pc2.numSamples} * pc2.numPoints * 12;
      return "";
    case Pc2Status::kBadVersion:
      if (size < 16) {
        return "truncated: a PC2 header takes at least 16 bytes, the file has " + GroupDigits(size);
      }
      return "unsupported PC2 version " + std::to_string(LoadU32(prefix + 12, ByteOrder::kLittle));
    case Pc2Status::kTruncatedHeader:
      return "truncated: the file ends inside a PC2 header field after " + GroupDigits(size) + " bytes";
    case Pc2Status::kBadSignature:
      break;
    default:
      return Describe(Pc2Status::kBadSignature);
  }
  if (!EndsWithNoCase(name, ".mdd")) return Describe(Pc2Status::kBadSignature);

  if (size < 8) return "truncated: an MDD header takes 8 bytes, the file has " + GroupDigits(size);
  header.format = CacheFormat::kMdd;
  header.pc2 = Pc2Header{};
  header.pc2.numSamples = LoadU32(prefix, ByteOrder::kBig);
  header.pc2.numPoints = LoadU32(prefix + 4, ByteOrder::kBig);
  header.headerBytes = 8;
  header.timeBytes = ExactSize{header.pc2.numSamples} * 4;
  header.positionBytes = ExactSize{header.pc2.numSamples} * header.pc2.numPoints * 12;
  input.Unread(prefix + 8, size - 8);
  return "";
}

}  // namespace ovrel::cli
