// The MDD format, both directions. MDD is big-endian throughout and has no
// signature:
//   0     u32   frame count F
//   4     u32   point count P
//   8     f32[F]        frame times
//   8+4F  f32[F][P][3]  positions
#pragma once

#include "ovrel/timing.h"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "ovrel/byte_source.h"
#include "ovrel/status.h"

struct PointCache;

namespace ovrel {

class OutputFile;
struct AxisPermutation;

inline constexpr std::size_t kMddHeaderSize = 8;

struct MddHeader {
  std::uint32_t numFrames = 0;
  std::uint32_t numPoints = 0;
};

// Parses the first min(8, file size) bytes. kOk or kMddHeaderTooShort (detail:
// the prefix size).
Status ParseMddHeader(std::span<const unsigned char> prefix, MddHeader& header) noexcept;
void SerializeMddHeader(const MddHeader& header, std::span<unsigned char, kMddHeaderSize> out) noexcept;

constexpr ExactSize MddTimeBytes(const MddHeader& header) noexcept { return ExactSize{header.numFrames} * 4; }
constexpr ExactSize MddPositionBytes(const MddHeader& header) noexcept {
  return ExactSize{header.numFrames} * header.numPoints * 12;
}
// The whole file as the header describes it.
constexpr ExactSize MddFileSize(const MddHeader& header) noexcept {
  return kMddHeaderSize + MddTimeBytes(header) + MddPositionBytes(header);
}
// Offset of the first position: 8 + 4F.
constexpr std::uint64_t MddPositionsOffset(const MddHeader& header) noexcept {
  return kMddHeaderSize + 4 * std::uint64_t{header.numFrames};
}

// Total MDD size in bytes for F frames of P points: 8 + 4F + 12FP, exact, or
// UINT64_MAX when that does not fit in 64 bits.
constexpr std::uint64_t MddFileSize(std::uint32_t frames, std::uint32_t points) noexcept {
  const std::uint64_t values = std::uint64_t{frames} * points;
  const std::uint64_t head = 8 + 4 * std::uint64_t{frames};
  if (values > (UINT64_MAX - head) / 12) {
    return UINT64_MAX;
  }
  return head + 12 * values;
}

// Time of MDD frame i: i / sampleRate + startFrame, evaluated in IEEE double
// and rounded to single once. A zero, infinite or NaN sampleRate is not an
// error: the result follows IEEE-754 (frame 0 of rate 0 is a NaN).
float MddFrameTime(std::uint32_t frame, float startFrame, float sampleRate) noexcept;


// The PC2 start frame and sample rate that map back onto MDD times (through
// MddFrameTime without fps, MddSecondsTime of <ovrel/packages.h> with it): startFrame = time 0 and sampleRate = 1 / (time 1 - time 0) without
// fps; startFrame = time 0 * fps and sampleRate = (time 1 - time 0) * fps with
// it. Each in double, rounded to single once. `frames` below 2 gives a sample
// rate of 1; 0 frames a start frame of 0.
Timing TimingFromMddTimes(std::uint32_t frames, float time0, float time1,
                             std::optional<double> fps) noexcept;

// Reads and parses the header at the start of `in`.
Status ReadMddHeader(ByteSource& in, MddHeader& header);
// Reads `count` frame times from frame `first` on into `out`, by position.
// kOutOfRange beyond numFrames; kTruncated (described: the file size the header
// describes, present: where the data ends) when the data ends before.
Status ReadMddTimes(ByteSource& in, const MddHeader& header, std::uint32_t first, std::uint32_t count,
                    float* out);
// Reads `count` frames of positions from frame `first` on into `out` (count *
// numPoints * 3 host floats), by position; failures as for ReadMddTimes.
Status ReadMddSamples(ByteSource& in, const MddHeader& header, std::uint32_t first, std::uint32_t count,
                      float* out);

}  // namespace ovrel
