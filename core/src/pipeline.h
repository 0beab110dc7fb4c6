// The parts of the conversion pipeline that the format modules share: the
// input read in chunks, chunks of positions from a source, the one MDD writer
// and the one PC2 writer, both writing through a PipelinedSink.
#pragma once

#include <algorithm>
#include <bit>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <system_error>

#include "byte_order.h"
#include "ovrel/cache_info.h"
#include "ovrel/mdd.h"
#include "ovrel/output_file.h"
#include "ovrel/pc2.h"
#include "ovrel/status.h"
#include "pipelined_sink.h"
#include "transform.h"

namespace ovrel::internal {

// Sizes of a sink's buffers. A record in memory needs little beyond it; a
// stream reads and writes 256 KiB per system call (a multiple of 12, one
// point): the chunk read, the chunk converted and the ones being written stay
// in a core's 1 MiB L2 and eight streams' in a shared L3, where 1 MiB chunks
// went through memory (eight conversions at once 1.16x eight cats against
// 1.11x, paired runs; bench/paths_bench.py, docs/performance.md).
struct SinkSize {
  std::size_t bufferBytes;
  std::size_t buffers;
};
inline constexpr SinkSize kRecordSink{512 * 1024, 3};
inline constexpr std::size_t kStreamChunkBytes = 12 * 21845;
inline constexpr SinkSize kStreamSink{kStreamChunkBytes, 4};

// The positions of a source in chunks of whole points, all in one byte order.
class PositionChunks {
 public:
  explicit PositionChunks(ByteOrder order) noexcept : order_(order) {}
  virtual ~PositionChunks() = default;
  ByteOrder order() const noexcept { return order_; }
  // Values of the delivered positions that are NaN or infinite, as
  // WritePositions counted them, and the index of the first among all the
  // values delivered (valid when nonFinite is not 0).
  std::uint64_t nonFinite = 0;
  std::uint64_t firstNonFinite = 0;
  std::uint64_t delivered = 0;
  // The next chunk, valid until the next call; empty once every position
  // has been delivered.
  virtual Status Next(std::span<const unsigned char>& chunk) = 0;
  // Called before the MDD writer writes its frame times up to byte `bytes`
  // of the time table. A source that cannot know them valid before its
  // positions arrive (a pipe) reads ahead and holds positions back until it
  // has delivered that many bytes less one chunk, or all it has; it fails
  // (kTruncated) when the input ends first. Others return at once.
  virtual Status Arrived(std::uint64_t bytes) {
    (void)bytes;
    return Status();
  }

 private:
  ByteOrder order_;
};

// Writes `times` (frame times of the MDD writer) for a clock: `clock(i)` is the
// time of frame i.
template <typename Clock>
auto ClockTimes(Clock clock) {
  return [clock](std::uint32_t first, std::uint32_t count, float* times) {
    for (std::uint32_t i = 0; i < count; ++i) times[i] = clock(first + i);
    return Status();
  };
}

// A block of host floats in memory, delivered as one chunk.
class MemoryPositions final : public PositionChunks {
 public:
  MemoryPositions(const float* positions, std::uint64_t points) noexcept
      : PositionChunks(kHostByteOrder), bytes_(reinterpret_cast<const unsigned char*>(positions)), size_(points * 12) {}
  Status Next(std::span<const unsigned char>& chunk) override {
    chunk = {bytes_, static_cast<std::size_t>(size_)};
    size_ = 0;
    return Status();
  }

 private:
  const unsigned char* bytes_;
  std::uint64_t size_;
};

// Writes every position of `positions` to `sink` in byte order `to`, through
// `transform`.
Status WritePositions(PipelinedSink& sink, PositionChunks& positions, ByteOrder to,
                      const PointTransform& transform);

// Writes `bytes` as they are.
Status WriteBytes(PipelinedSink& sink, std::span<const unsigned char> bytes);

// The MDD writer: header, the time of every frame, then the positions through
// `transform`. `timesOf(first, count, times)` fills times[0 .. count) with the
// times of frames first .. first + count - 1, asked for in order; a failure
// it returns ends the write.
template <typename TimesOf>
Status WriteMddBody(PipelinedSink& sink, const MddHeader& header, TimesOf timesOf, PositionChunks& positions,
                    const PointTransform& transform) {
  unsigned char head[kMddHeaderSize];
  SerializeMddHeader(header, head);
  if (Status status = WriteBytes(sink, head); !status.ok()) return status;
  std::uint32_t frame = 0;
  while (frame < header.numFrames) {
    std::size_t room = 0;
    unsigned char* p = sink.Reserve(4, room);
    if (p == nullptr) return sink.Finish();
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(room / 4, header.numFrames - frame));
    if (Status status = positions.Arrived(4 * (std::uint64_t{frame} + count)); !status.ok()) return status;
    float times[1024];
    for (std::uint32_t done = 0; done < count;) {
      const std::uint32_t part = std::min<std::uint32_t>(count - done, 1024);
      if (Status status = timesOf(frame + done, part, times); !status.ok()) return status;
      for (std::uint32_t i = 0; i < part; ++i, p += 4) StoreU32(p, FloatBits(times[i]), ByteOrder::kBig);
      done += part;
    }
    sink.Advance(std::size_t{count} * 4);
    frame += count;
  }
  return WritePositions(sink, positions, ByteOrder::kBig, transform);
}

// The PC2 writer: a complete 32-byte header, then the positions.
Status WritePc2Body(PipelinedSink& sink, const Pc2Header& header, PositionChunks& positions,
                    const PointTransform& transform);

// Runs `write(sink)` with a sink of `size` on `out`, then waits for the last
// write. The first failure; no buffer at all for the sink is kWriteFailed
// with ENOMEM (without a thread for it the sink writes on this thread). `out`
// is neither committed nor aborted.
template <typename Write>
Status WithSink(OutputFile& out, SinkSize size, Write write) {
  try {
    PipelinedSink sink(out, size.bufferBytes, size.buffers);
    Status status = write(sink);
    const Status finished = sink.Finish();
    return status.ok() ? finished : status;
  } catch (const std::bad_alloc&) {
    return Status(StatusCode::kWriteFailed, ENOMEM);
  } catch (const std::system_error& error) {
    return Status(StatusCode::kWriteFailed, error.code().value());
  }
}

// The input read by position in chunks of at most kStreamChunkBytes, into one
// of two buffers. A source without a known size (a pipe) only moves forward:
// a gap is read and dropped, a step back is kNotSeekable. The furthest byte
// read so far is reported to `progress`.
class InputReader {
 public:
  InputReader(ByteSource& in, const CacheInfo& info, const ProgressCallback& progress)
      : in_(in), info_(info), progress_(progress), next_(info.headerBytes) {
    buffers_[0].reset(new unsigned char[kStreamChunkBytes]);
  }

  // Reads `size` (<= kStreamChunkBytes) bytes at `offset` into buffer(slot).
  Status Read(ExactSize offset, std::size_t size, int slot) {
    if (!buffers_[slot]) buffers_[slot].reset(new unsigned char[kStreamChunkBytes]);
    unsigned char* buffer = buffers_[slot].get();
    if (!in_.size()) {
      while (next_ < offset) {  // a pipe: read up to the offset
        const std::size_t skip = offset - next_ < kStreamChunkBytes ? static_cast<std::size_t>(offset - next_)
                                                                     : kStreamChunkBytes;
        if (Status status = ReadHere(next_, skip, buffer); !status.ok()) return status;
      }
    }
    return ReadHere(offset, size, buffer);
  }
  const unsigned char* buffer(int slot) const noexcept { return buffers_[slot].get(); }

 private:
  Status ReadHere(ExactSize offset, std::size_t size, unsigned char* buffer) {
    if (offset + size > UINT64_MAX) return Status(StatusCode::kTruncated, 0, info_.describedBytes(), in_.size().value_or(0));
    std::size_t got = 0;
    const Status status = in_.ReadAt(static_cast<std::uint64_t>(offset), {buffer, size}, got);
    if (offset + got > next_) next_ = offset + got;
    if (progress_) progress_(next_);
    if (!status.ok()) return status;
    if (got < size) return Status(StatusCode::kTruncated, 0, info_.describedBytes(), offset + got);
    return Status();
  }

  ByteSource& in_;
  const CacheInfo& info_;
  const ProgressCallback& progress_;
  std::unique_ptr<unsigned char[]> buffers_[2];
  ExactSize next_;  // one past the furthest byte read
};

// Commits `out` after `status` is ok, aborts it otherwise; the first failure.
Status CommitOrAbort(OutputFile& out, const Status& status);

}  // namespace ovrel::internal
