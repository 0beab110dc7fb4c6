#include "ovrel/pc2.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "byte_order.h"
#include "sample_reader.h"

namespace ovrel {

namespace {
constexpr std::size_t kSignatureSize = sizeof kPc2Signature;
constexpr std::size_t kFieldsStart = 16;
}  // namespace

bool HasPc2Signature(std::span<const unsigned char> prefix) noexcept {
  return prefix.size() >= kSignatureSize && std::memcmp(prefix.data(), kPc2Signature, kSignatureSize) == 0;
}

std::optional<std::string> ShortPc2HeaderNote(std::size_t headerBytes) {
  if (headerBytes >= kPc2HeaderSize) return std::nullopt;
  return "ends after " + std::to_string(headerBytes) + " of " + std::to_string(kPc2HeaderSize) + " bytes";
}

Status ParsePc2Header(std::span<const unsigned char> prefix, Pc2Header& header) noexcept {
  if (!HasPc2Signature(prefix)) return Status(StatusCode::kBadSignature);
  if (prefix.size() < kFieldsStart) return Status(StatusCode::kPc2HeaderTooShort, 0, prefix.size());
  const std::uint32_t version = LoadU32(prefix.data() + kSignatureSize, ByteOrder::kLittle);
  if (version != kPc2Version) return Status(StatusCode::kBadVersion, 0, version);
  const std::size_t available = std::min(prefix.size(), kPc2HeaderSize);
  if ((available - kFieldsStart) % 4 != 0) return Status(StatusCode::kTruncatedHeader, 0, available);
  // A field the file does not reach reads as 0.
  const auto field = [&](std::size_t offset) -> std::uint32_t {
    return offset + 4 <= available ? LoadU32(prefix.data() + offset, ByteOrder::kLittle) : 0;
  };
  header.version = kPc2Version;
  header.numPoints = field(16);
  header.startFrame = FloatFromBits(field(20));
  header.sampleRate = FloatFromBits(field(24));
  header.numSamples = field(28);
  header.size = available;
  return Status();
}

void SerializePc2Header(const Pc2Header& header, std::span<unsigned char, kPc2HeaderSize> out) noexcept {
  unsigned char* p = out.data();
  std::memcpy(p, kPc2Signature, kSignatureSize);
  StoreU32(p + 12, kPc2Version, ByteOrder::kLittle);
  StoreU32(p + 16, header.numPoints, ByteOrder::kLittle);
  StoreU32(p + 20, FloatBits(header.startFrame), ByteOrder::kLittle);
  StoreU32(p + 24, FloatBits(header.sampleRate), ByteOrder::kLittle);
  StoreU32(p + 28, header.numSamples, ByteOrder::kLittle);
}

Status ReadPc2Header(ByteSource& in, Pc2Header& header) {
  unsigned char prefix[kPc2HeaderSize];
  std::size_t got = 0;
  if (Status status = in.ReadAt(0, prefix, got); !status.ok()) return status;
  return ParsePc2Header({prefix, got}, header);
}

Status ReadPc2Samples(ByteSource& in, const Pc2Header& header, std::uint32_t first, std::uint32_t count,
                      float* out) {
  if (std::uint64_t{first} + count > header.numSamples) return Status(StatusCode::kOutOfRange);
  const ExactSize offset = header.size + ExactSize{first} * header.numPoints * 12;
  return internal::ReadWords(in, offset, ExactSize{count} * header.numPoints * 3, ByteOrder::kLittle,
                             Pc2FileSize(header), out);
}

}  // namespace ovrel
