// MDD writing. MDD is big-endian throughout:
//   0     u32   frame count F (= numSamples)
//   4     u32   point count P (= numPoints)
//   8     f32[F]        frame times
//   8+4F  f32[F][P][3]  positions, after the axis options
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_order.h"
#include "io_error.h"

struct PointCache;

namespace ovrel {

// The four export options. The invert flags name axes of the written file:
// with swapYZ, invertY negates the value taken from the cache's Z.
struct AxisOptions {
  bool swapYZ = false;
  bool invertX = false;
  bool invertY = false;
  bool invertZ = false;
};

// Where each written slot takes its value from, and which bit pattern is
// XOR-ed into it (0 or the sign bit 0x80000000: negation flips the sign bit
// only, so 0.0 becomes -0.0 and a NaN keeps its payload).
struct SlotMap {
  std::uint8_t source[3];
  std::uint32_t flip[3];
};

// The mapping from cache (X, Y, Z) to written (first, second, third).
SlotMap MakeSlotMap(const AxisOptions& options) noexcept;
// The mapping that takes written slots back to cache order: applying it after
// MakeSlotMap(options) gives back every bit.
SlotMap InvertSlotMap(const SlotMap& map) noexcept;

// Converts `count` points of three 32-bit values each from `src` (byte order
// `from`) to `dst` (byte order `to`), through `map`, which comes from
// MakeSlotMap or InvertSlotMap. src and dst must not overlap.
void ConvertPoints(const unsigned char* src, ByteOrder from, unsigned char* dst, ByteOrder to,
                   std::size_t count, const SlotMap& map) noexcept;

// Time of MDD frame i: i / sampleRate + startFrame, evaluated in IEEE double
// and rounded to single once. A zero, infinite or NaN sampleRate is not an
// error: the result follows IEEE-754 (frame 0 of rate 0 is a NaN).
float MddFrameTime(std::uint32_t frame, float startFrame, float sampleRate) noexcept;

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

// WriteMddFile with the reason: returns an empty IoError on success. The cache
// must satisfy the PointCache invariants (as left by a successful read).
IoError WriteMdd(const char* path, const PointCache& cache, const AxisOptions& options);

}  // namespace ovrel
