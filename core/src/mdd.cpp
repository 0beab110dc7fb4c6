#include "ovrel/mdd.h"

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

Status ParseMddHeader(std::span<const unsigned char> prefix, MddHeader& header) noexcept {
  if (prefix.size() < kMddHeaderSize) return Status(StatusCode::kMddHeaderTooShort, 0, prefix.size());
  header.numFrames = LoadU32(prefix.data(), ByteOrder::kBig);
  header.numPoints = LoadU32(prefix.data() + 4, ByteOrder::kBig);
  return Status();
}

void SerializeMddHeader(const MddHeader& header, std::span<unsigned char, kMddHeaderSize> out) noexcept {
  StoreU32(out.data(), header.numFrames, ByteOrder::kBig);
  StoreU32(out.data() + 4, header.numPoints, ByteOrder::kBig);
}

float MddFrameTime(std::uint32_t frame, float startFrame, float sampleRate) noexcept {
  const double quotient = static_cast<double>(frame) / static_cast<double>(sampleRate);
  return static_cast<float>(quotient + static_cast<double>(startFrame));
}

Timing TimingFromMddTimes(std::uint32_t frames, float time0, float time1,
                             std::optional<double> fps) noexcept {
  Timing timing;
  if (frames == 0) return timing;
  const double scale = fps ? *fps : 1.0;
  timing.startFrame = static_cast<float>(static_cast<double>(time0) * scale);
  if (frames >= 2) {
    const double interval = static_cast<double>(time1) - static_cast<double>(time0);
    timing.sampleRate = static_cast<float>(fps ? interval * scale : 1.0 / interval);
  }
  return timing;
}

Status ReadMddHeader(ByteSource& in, MddHeader& header) {
  unsigned char prefix[kMddHeaderSize];
  std::size_t got = 0;
  if (Status status = in.ReadAt(0, prefix, got); !status.ok()) return status;
  return ParseMddHeader({prefix, got}, header);
}

namespace {

ExactSize MddDescribed(const MddHeader& header) {
  return kMddHeaderSize + MddTimeBytes(header) + MddPositionBytes(header);
}

}  // namespace

Status ReadMddTimes(ByteSource& in, const MddHeader& header, std::uint32_t first, std::uint32_t count,
                    float* out) {
  if (std::uint64_t{first} + count > header.numFrames) return Status(StatusCode::kOutOfRange);
  return internal::ReadWords(in, kMddHeaderSize + 4 * std::uint64_t{first}, ExactSize{count},
                             ByteOrder::kBig, MddDescribed(header), out);
}

Status ReadMddSamples(ByteSource& in, const MddHeader& header, std::uint32_t first, std::uint32_t count,
                      float* out) {
  if (std::uint64_t{first} + count > header.numFrames) return Status(StatusCode::kOutOfRange);
  const ExactSize offset = MddPositionsOffset(header) + ExactSize{first} * header.numPoints * 12;
  return internal::ReadWords(in, offset, ExactSize{count} * header.numPoints * 3, ByteOrder::kBig,
                             MddDescribed(header), out);
}

Status ReadMdd(ByteSource& in, PointCache& cache, BlockAllocator allocate) {
  MddHeader header;
  if (Status status = ReadMddHeader(in, header); !status.ok()) return status;
  cache.numPoints = header.numPoints;
  cache.numSamples = header.numFrames;
  cache.startFrame = 0.0f;
  cache.sampleRate = 0.0f;
  const ExactSize bytes = MddPositionBytes(header);
  if (bytes > kMaxCacheBytes) return Status(StatusCode::kTooLarge);
  // A source that knows its size is found short before the block is obtained.
  if (const auto size = in.size(); size && *size < MddDescribed(header)) {
    return Status(StatusCode::kTruncated, 0, MddDescribed(header), *size);
  }
  // Every time is read, front to back (a pipe serves nothing else), though
  // only the first two give the record's timing.
  float first[2] = {0.0f, 0.0f};
  float chunk[1024];
  for (std::uint32_t frame = 0; frame < header.numFrames;) {
    const std::uint32_t count = std::min<std::uint32_t>(1024, header.numFrames - frame);
    if (Status status = ReadMddTimes(in, header, frame, count, chunk); !status.ok()) return status;
    for (std::uint32_t i = 0; i < count && frame + i < 2; ++i) first[frame + i] = chunk[i];
    frame += count;
  }
  const Timing timing =
      TimingFromMddTimes(header.numFrames, first[0], header.numFrames >= 2 ? first[1] : first[0], {});
  cache.startFrame = timing.startFrame;
  cache.sampleRate = timing.sampleRate;
  if (bytes == 0) return Status();
  cache.positions = static_cast<float*>((allocate != nullptr ? allocate : internal::AllocatePositions)(static_cast<std::size_t>(bytes)));
  if (cache.positions == nullptr) return Status(StatusCode::kOutOfMemory);
  return ReadMddSamples(in, header, 0, header.numFrames, cache.positions);
}

Status WriteMdd(const char* path, const PointCache& cache, const AxisPermutation& axes) {
  assert(path != nullptr);
  OutputFile out;
  if (Status status = out.Open(path); !status.ok()) return status;
  ConvertOptions convert;
  convert.axes = axes;
  return internal::CommitOrAbort(out, Convert(cache, out, convert));
}

Status WriteMdd(OutputFile& out, const MddHeader& header, const float* times, const float* positions) {
  const std::uint64_t points = std::uint64_t{header.numFrames} * header.numPoints;
  assert(header.numFrames == 0 || times != nullptr);
  assert(points == 0 || positions != nullptr);
  internal::MemoryPositions chunks(positions, points);
  const Status status = internal::WithSink(out, internal::kRecordSink, [&](PipelinedSink& sink) {
    return internal::WriteMddBody(
        sink, header, internal::ClockTimes([times](std::uint32_t frame) { return times[frame]; }), chunks,
        internal::PointTransform{});
  });
  return internal::CommitOrAbort(out, status);
}

}  // namespace ovrel
