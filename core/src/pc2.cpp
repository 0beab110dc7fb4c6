#include "ovrel/pc2.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "byte_order.h"
#include "ovrel/convert.h"
#include "ovrel/output_file.h"
#include "ovrel/point_cache.h"
#include "pipeline.h"
#include "positions_block.h"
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

Status ReadPc2(ByteSource& in, PointCache& cache, BlockAllocator allocate) {
  unsigned char prefix[kPc2HeaderSize];
  std::size_t got = 0;
  if (Status status = in.ReadAt(0, prefix, got); !status.ok()) return status;
  Pc2Header header;
  const Status parsed = ParsePc2Header({prefix, got}, header);
  switch (parsed.code()) {
    case StatusCode::kBadSignature:
    case StatusCode::kBadVersion:
    case StatusCode::kPc2HeaderTooShort:
      return parsed;  // the record stays untouched
    default:
      break;
  }
  cache.numPoints = 0;
  cache.startFrame = 0.0f;
  cache.sampleRate = 0.0f;
  cache.numSamples = 0;
  if (!parsed.ok()) return parsed;
  cache.numPoints = header.numPoints;
  cache.startFrame = header.startFrame;
  cache.sampleRate = header.sampleRate;
  cache.numSamples = header.numSamples;

  const ExactSize bytes = Pc2PositionBytes(header);
  if (bytes > kMaxCacheBytes) return Status(StatusCode::kTooLarge);
  if (bytes == 0) return Status();  // no sample to read; positions stays null
  // A source that knows its size is found short before the block is obtained.
  if (const auto size = in.size(); size && *size < Pc2FileSize(header)) {
    return Status(StatusCode::kTruncated, 0, Pc2FileSize(header), *size);
  }
  cache.positions = static_cast<float*>((allocate != nullptr ? allocate : internal::AllocatePositions)(static_cast<std::size_t>(bytes)));
  if (cache.positions == nullptr) return Status(StatusCode::kOutOfMemory);
  return ReadPc2Samples(in, header, 0, header.numSamples, cache.positions);
}

Status ReadPc2(const char* path, PointCache& cache) {
  assert(path != nullptr);
  FileSource in;
  if (Status status = in.Open(path); !status.ok()) return status;
  return ReadPc2(in, cache);
}

Status WritePc2(OutputFile& out, const Pc2Header& header, const float* positions) {
  const std::uint64_t points = std::uint64_t{header.numSamples} * header.numPoints;
  assert(points == 0 || positions != nullptr);
  internal::MemoryPositions chunks(positions, points);
  const Status status = internal::WithSink(out, internal::kRecordSink, [&](PipelinedSink& sink) {
    return internal::WritePc2Body(sink, header, chunks, internal::PointTransform{});
  });
  return internal::CommitOrAbort(out, status);
}

Status WritePc2(const char* path, const Pc2Header& header, const float* positions) {
  assert(path != nullptr);
  OutputFile out;
  if (Status status = out.Open(path); !status.ok()) return status;
  return WritePc2(out, header, positions);
}

}  // namespace ovrel
