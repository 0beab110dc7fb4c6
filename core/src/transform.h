// The per-point transform of every conversion: a signed permutation of X, Y
// and Z (moves and sign-bit flips, exact), then an optional scale, between any
// two byte orders.
#pragma once

#include <cstddef>

#include "byte_order.h"
#include "ovrel/axes.h"

namespace ovrel::internal {

// What happens to every point on its way from the source to the sink: the
// axis change, then the scale: each value times `scale` in double, rounded to
// single once. A scale of exactly 1 leaves the values alone, bit for bit.
struct PointTransform {
  AxisPermutation axes;
  double scale = 1.0;
};

// Converts `count` points of three 32-bit values each from `src` (byte order
// `from`) to `dst` (byte order `to`) through `transform`. src and dst must not
// overlap.
void TransformPoints(const unsigned char* src, ByteOrder from, unsigned char* dst, ByteOrder to,
                     std::size_t count, const PointTransform& transform) noexcept;

}  // namespace ovrel::internal
