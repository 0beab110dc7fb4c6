#include "ovrel/records.h"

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
  if (const auto size = in.size(); size && *size < MddFileSize(header)) {
    return Status(StatusCode::kTruncated, 0, MddFileSize(header), *size);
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
