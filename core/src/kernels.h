// The per-value loops of the conversion modes, each over whole blocks of raw
// 32-bit words with the byte orders fixed at compile time, so that the
// compiler turns them into vector code:
//
//   ScalePoints      the slots and a scale (--scale), as TransformPoints
//   InterpolateWords the linear interpolation of two samples (--rate)
//   FindNonFinite    the NaN or infinity test of --check, on the raw bits
//   EqualPoints      how many leading points of two blocks have equal bytes (--diff)
//
// Every result is the one of the plain per-value code it replaces, bit for
// bit: the same double arithmetic in the same order, rounded to single once.
// The library is built without contraction into FMA and without fast math,
// so a vector lane computes exactly what the scalar operation does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_order.h"
#include "ovrel/axes.h"

namespace ovrel::internal {

// The kernels' form of an axis change: where each written slot takes its
// value from, and the bits XOR-ed into it (0 or the sign bit 0x80000000).
struct SlotMap {
  std::uint8_t source[3];
  std::uint32_t flip[3];
};

inline SlotMap SlotsOf(const AxisPermutation& axes) noexcept {
  SlotMap map{};
  for (int k = 0; k < 3; ++k) {
    map.source[k] = axes.source[static_cast<std::size_t>(k)];
    map.flip[k] = axes.SignBits(k);
  }
  return map;
}

// `count` points of three words from `src` (order `from`) to `dst` (order
// `to`): written slot k is source slot map.source[k] with map.flip[k] XOR-ed
// into its bits, then times `scale` in double, rounded to single once
// (float(double(v) * scale)). src and dst must not overlap.
void ScalePoints(const unsigned char* src, ByteOrder from, unsigned char* dst, ByteOrder to, std::size_t count,
                 const SlotMap& map, double scale) noexcept;

// `words` words of samples `a` and `b`, both in `order`, interpolated into
// `out` in the same order: out[i] = Interpolate(a[i], b[i], weight) as
// retime.h defines it (a + (b - a) * weight in double, rounded once; weight 0
// copies `a`). `out` may be `a` or `b` but must not overlap them otherwise.
void InterpolateWords(const unsigned char* a, const unsigned char* b, unsigned char* out, std::size_t words,
                      ByteOrder order, double weight) noexcept;

// The words of a run of floats that are NaN or infinite (all exponent bits
// set), read straight from their bytes in `order`.
struct NonFinite {
  std::uint64_t count = 0;  // how many
  std::size_t first = 0;    // index of the first; meaningful when count != 0
};
NonFinite FindNonFinite(const unsigned char* words, std::size_t count, ByteOrder order) noexcept;

// How many of the first `count` points (12 bytes each) of `a` and `b` are the
// same bytes: the index of the first point that differs, `count` when none.
std::size_t EqualPoints(const unsigned char* a, const unsigned char* b, std::size_t count) noexcept;

// Which code ScalePoints and InterpolateWords run: the baseline of the
// target, or on x86-64 AVX2 where the processor has it (the default, decided
// on first use). For tests, to run both; false when `code` cannot run here.
enum class KernelCode { kBaseline, kAvx2 };
bool SelectKernels(KernelCode code) noexcept;

}  // namespace ovrel::internal
