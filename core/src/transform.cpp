#include "transform.h"

#include <cassert>
#include <cstdint>

#include "kernels.h"

namespace ovrel::internal {
namespace {

// The conversion loop with the byte orders and the slot permutation fixed at
// compile time, so that it runs as straight-line loads, swaps and stores.
//
// Reversing the bytes of a word is the same as reading it in the target order
// and writing it in the source order; written that way the compiler sees one
// plain load and one byte-swapping store (or the reverse) per value, whatever
// the host. The sign bit then sits in the low byte of the value read.
template <ByteOrder kFrom, ByteOrder kTo, int kS0, int kS1, int kS2>
void ConvertFixed(const unsigned char* src, unsigned char* dst, std::size_t count,
                  const std::uint32_t flip[3]) noexcept {
  constexpr bool kReverse = kFrom != kTo;
  constexpr ByteOrder kRead = kReverse ? kTo : kFrom;
  constexpr ByteOrder kWrite = kReverse ? kFrom : kTo;
  const auto mask = [](std::uint32_t f) { return kReverse ? f >> 24 : f; };
  const std::uint32_t f0 = mask(flip[0]), f1 = mask(flip[1]), f2 = mask(flip[2]);
  for (std::size_t i = 0; i < count; ++i, src += 12, dst += 12) {
    const std::uint32_t v[3] = {LoadU32(src, kRead), LoadU32(src + 4, kRead), LoadU32(src + 8, kRead)};
    StoreU32(dst, v[kS0] ^ f0, kWrite);
    StoreU32(dst + 4, v[kS1] ^ f1, kWrite);
    StoreU32(dst + 8, v[kS2] ^ f2, kWrite);
  }
}

// The six permutations of three slots, each as its own straight-line loop.
template <ByteOrder kFrom, ByteOrder kTo>
void ConvertOrders(const unsigned char* src, unsigned char* dst, std::size_t count,
                   const AxisPermutation& axes) noexcept {
  const auto& s = axes.source;
  assert(s[0] < 3 && s[1] < 3 && s[2] < 3 && s[0] != s[1] && s[1] != s[2] && s[0] != s[2]);
  const std::uint32_t flip[3] = {axes.SignBits(0), axes.SignBits(1), axes.SignBits(2)};
  switch (s[0] * 9 + s[1] * 3 + s[2]) {
    case 0 * 9 + 1 * 3 + 2:
      return ConvertFixed<kFrom, kTo, 0, 1, 2>(src, dst, count, flip);
    case 0 * 9 + 2 * 3 + 1:
      return ConvertFixed<kFrom, kTo, 0, 2, 1>(src, dst, count, flip);
    case 1 * 9 + 0 * 3 + 2:
      return ConvertFixed<kFrom, kTo, 1, 0, 2>(src, dst, count, flip);
    case 1 * 9 + 2 * 3 + 0:
      return ConvertFixed<kFrom, kTo, 1, 2, 0>(src, dst, count, flip);
    case 2 * 9 + 0 * 3 + 1:
      return ConvertFixed<kFrom, kTo, 2, 0, 1>(src, dst, count, flip);
    default:
      return ConvertFixed<kFrom, kTo, 2, 1, 0>(src, dst, count, flip);
  }
}

// The axis change, then each value times `scale` in double, rounded to single once.
void ConvertScaled(const unsigned char* src, ByteOrder from, unsigned char* dst, ByteOrder to, std::size_t count,
                   const AxisPermutation& axes, double scale) noexcept {
  ScalePoints(src, from, dst, to, count, SlotsOf(axes), scale);
}

}  // namespace

void TransformPoints(const unsigned char* src, ByteOrder from, unsigned char* dst, ByteOrder to,
                     std::size_t count, const PointTransform& transform) noexcept {
  using enum ByteOrder;
  const AxisPermutation& axes = transform.axes;
  if (transform.scale != 1.0) {
    ConvertScaled(src, from, dst, to, count, axes, transform.scale);
  } else if (from == kLittle && to == kBig) {
    ConvertOrders<kLittle, kBig>(src, dst, count, axes);
  } else if (from == kBig && to == kLittle) {
    ConvertOrders<kBig, kLittle>(src, dst, count, axes);
  } else if (from == kLittle) {
    ConvertOrders<kLittle, kLittle>(src, dst, count, axes);
  } else {
    ConvertOrders<kBig, kBig>(src, dst, count, axes);
  }
}

}  // namespace ovrel::internal
