#include "kernels.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace ovrel::internal {
namespace {

// Points per block of ScalePoints and words per block of InterpolateWords:
// three 768-byte arrays stay in the first-level cache, and the fixed trip
// count lets the compiler vectorise the arithmetic without a scalar epilogue.
constexpr std::size_t kBlockPoints = 64;
constexpr std::size_t kBlockWords = 3 * kBlockPoints;
// Words per block of FindNonFinite.
constexpr std::size_t kCheckWords = 1024;

// Four words as one vector (GCC and Clang vector extensions), for the byte
// swap: the compiler recognises a scalar swap as a bswap instruction, which
// has no vector form on baseline x86-64 and so keeps the loop scalar.
using U32x4 = std::uint32_t __attribute__((vector_size(16)));

// Reverses the bytes of each of the kBlockWords words.
void SwapBlock(std::uint32_t* words) noexcept {
  for (std::size_t i = 0; i < kBlockWords; i += 4) {
    U32x4 v;
    std::memcpy(&v, words + i, sizeof v);
    v = (v << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
    std::memcpy(words + i, &v, sizeof v);
  }
}

// The first `words` words at `src`, in order kOrder, as host words in
// block[0, kBlockWords); the rest of the block is zero.
template <ByteOrder kOrder>
void LoadBlock(const unsigned char* src, std::size_t words, std::uint32_t* block) noexcept {
  std::memcpy(block, src, 4 * words);
  if (words < kBlockWords) std::fill(block + words, block + kBlockWords, 0u);
  if constexpr (kOrder != kHostByteOrder) SwapBlock(block);
}

// The first `words` host words of the block to `dst` in order kOrder (the
// block is changed when that is not the host's order).
template <ByteOrder kOrder>
void StoreBlock(std::uint32_t* block, std::size_t words, unsigned char* dst) noexcept {
  if constexpr (kOrder != kHostByteOrder) SwapBlock(block);
  std::memcpy(dst, block, 4 * words);
}

template <ByteOrder kFrom, ByteOrder kTo, int kS0, int kS1, int kS2>
void ScaleFixed(const unsigned char* src, unsigned char* dst, std::size_t count, const std::uint32_t flip[3],
                double scale) noexcept {
  alignas(16) std::uint32_t words[kBlockWords];
  alignas(16) float values[kBlockWords];
  const std::uint32_t f0 = flip[0], f1 = flip[1], f2 = flip[2];
  while (count != 0) {
    const std::size_t n = std::min(count, kBlockPoints);
    // The slots, as host words: plain loads (swapping ones from the other
    // order), moves and sign-bit flips.
    for (std::size_t p = 0; p < n; ++p) {
      const unsigned char* s = src + 12 * p;
      const std::uint32_t v[3] = {LoadU32(s, kFrom), LoadU32(s + 4, kFrom), LoadU32(s + 8, kFrom)};
      words[3 * p] = v[kS0] ^ f0;
      words[3 * p + 1] = v[kS1] ^ f1;
      words[3 * p + 2] = v[kS2] ^ f2;
    }
    if (n < kBlockPoints) std::fill(words + 3 * n, words + kBlockWords, 0u);
    std::memcpy(values, words, sizeof values);
    for (std::size_t i = 0; i < kBlockWords; ++i) {
      values[i] = static_cast<float>(static_cast<double>(values[i]) * scale);
    }
    std::memcpy(words, values, sizeof words);
    StoreBlock<kTo>(words, 3 * n, dst);
    src += 12 * n;
    dst += 12 * n;
    count -= n;
  }
}

template <ByteOrder kFrom, ByteOrder kTo>
void ScaleOrders(const unsigned char* src, unsigned char* dst, std::size_t count, const SlotMap& map,
                 double scale) noexcept {
  const auto& s = map.source;
  assert(s[0] < 3 && s[1] < 3 && s[2] < 3 && s[0] != s[1] && s[1] != s[2] && s[0] != s[2]);
  switch (s[0] * 9 + s[1] * 3 + s[2]) {
    case 0 * 9 + 1 * 3 + 2:
      return ScaleFixed<kFrom, kTo, 0, 1, 2>(src, dst, count, map.flip, scale);
    case 0 * 9 + 2 * 3 + 1:
      return ScaleFixed<kFrom, kTo, 0, 2, 1>(src, dst, count, map.flip, scale);
    case 1 * 9 + 0 * 3 + 2:
      return ScaleFixed<kFrom, kTo, 1, 0, 2>(src, dst, count, map.flip, scale);
    case 1 * 9 + 2 * 3 + 0:
      return ScaleFixed<kFrom, kTo, 1, 2, 0>(src, dst, count, map.flip, scale);
    case 2 * 9 + 0 * 3 + 1:
      return ScaleFixed<kFrom, kTo, 2, 0, 1>(src, dst, count, map.flip, scale);
    default:
      return ScaleFixed<kFrom, kTo, 2, 1, 0>(src, dst, count, map.flip, scale);
  }
}

template <ByteOrder kOrder>
void InterpolateFixed(const unsigned char* a, const unsigned char* b, unsigned char* out, std::size_t words,
                      double weight) noexcept {
  alignas(16) std::uint32_t wa[kBlockWords];
  alignas(16) std::uint32_t wb[kBlockWords];
  alignas(16) float fa[kBlockWords];
  alignas(16) float fb[kBlockWords];
  while (words != 0) {
    const std::size_t n = std::min(words, kBlockWords);
    LoadBlock<kOrder>(a, n, wa);
    LoadBlock<kOrder>(b, n, wb);
    std::memcpy(fa, wa, sizeof fa);
    std::memcpy(fb, wb, sizeof fb);
    for (std::size_t i = 0; i < kBlockWords; ++i) {
      const double da = fa[i];
      fa[i] = static_cast<float>(da + (static_cast<double>(fb[i]) - da) * weight);
    }
    std::memcpy(wa, fa, sizeof wa);
    StoreBlock<kOrder>(wa, n, out);
    a += 4 * n;
    b += 4 * n;
    out += 4 * n;
    words -= n;
  }
}

template <ByteOrder kOrder>
NonFinite FindNonFiniteFixed(const unsigned char* bytes, std::size_t count) noexcept {
  // The exponent bits 0x7F800000 as they sit in a word of order kOrder read
  // in the host's: no swap is needed to test them.
  constexpr std::uint32_t kMask = kOrder == kHostByteOrder ? 0x7F800000u : 0x0000807Fu;
  const auto nonFinite = [](const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return (v & kMask) == kMask;
  };
  NonFinite result;
  for (std::size_t at = 0; at < count;) {
    const std::size_t n = std::min(count - at, kCheckWords);
    const unsigned char* block = bytes + 4 * at;
    std::uint32_t found = 0;
    if (n == kCheckWords) {
      for (std::size_t i = 0; i < kCheckWords; ++i) found += nonFinite(block + 4 * i) ? 1u : 0u;
    } else {
      for (std::size_t i = 0; i < n; ++i) found += nonFinite(block + 4 * i) ? 1u : 0u;
    }
    if (found != 0) {
      if (result.count == 0) {
        std::size_t i = 0;
        while (!nonFinite(block + 4 * i)) ++i;
        result.first = at + i;
      }
      result.count += found;
    }
    at += n;
  }
  return result;
}

}  // namespace

void ScalePoints(const unsigned char* src, ByteOrder from, unsigned char* dst, ByteOrder to, std::size_t count,
                 const SlotMap& map, double scale) noexcept {
  using enum ByteOrder;
  if (from == kLittle && to == kBig) {
    ScaleOrders<kLittle, kBig>(src, dst, count, map, scale);
  } else if (from == kBig && to == kLittle) {
    ScaleOrders<kBig, kLittle>(src, dst, count, map, scale);
  } else if (from == kLittle) {
    ScaleOrders<kLittle, kLittle>(src, dst, count, map, scale);
  } else {
    ScaleOrders<kBig, kBig>(src, dst, count, map, scale);
  }
}

void InterpolateWords(const unsigned char* a, const unsigned char* b, unsigned char* out, std::size_t words,
                      ByteOrder order, double weight) noexcept {
  if (words == 0) return;
  if (weight == 0.0) {
    if (out != a) std::memmove(out, a, 4 * words);
    return;
  }
  if (order == ByteOrder::kLittle) {
    InterpolateFixed<ByteOrder::kLittle>(a, b, out, words, weight);
  } else {
    InterpolateFixed<ByteOrder::kBig>(a, b, out, words, weight);
  }
}

NonFinite FindNonFinite(const unsigned char* words, std::size_t count, ByteOrder order) noexcept {
  return order == ByteOrder::kLittle ? FindNonFiniteFixed<ByteOrder::kLittle>(words, count)
                                     : FindNonFiniteFixed<ByteOrder::kBig>(words, count);
}

std::size_t EqualPoints(const unsigned char* a, const unsigned char* b, std::size_t count) noexcept {
  // Runs of 256 points (3 KiB) with memcmp; within the first run that
  // differs, point by point.
  constexpr std::size_t kRun = 256;
  for (std::size_t at = 0; at < count; at += kRun) {
    const std::size_t n = std::min(kRun, count - at);
    if (std::memcmp(a + 12 * at, b + 12 * at, 12 * n) == 0) continue;
    while (std::memcmp(a + 12 * at, b + 12 * at, 12) == 0) ++at;
    return at;
  }
  return count;
}

}  // namespace ovrel::internal
