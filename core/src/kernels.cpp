#include "kernels.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace ovrel::internal {
namespace {

// Tells the compiler that the next loop's iterations do not depend on one
// another (its output may be one of its inputs, never a shifted copy), so it
// vectorises without checking for overlap at run time.
#if defined(__clang__)
#define OVREL_NO_LOOP_DEPENDENCES _Pragma("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#define OVREL_NO_LOOP_DEPENDENCES _Pragma("GCC ivdep")
#else
#define OVREL_NO_LOOP_DEPENDENCES
#endif

// Points per block of ScalePoints and words per block of InterpolateWords:
// three 768-byte arrays stay in the first-level cache, and the fixed trip
// count lets the compiler vectorise the arithmetic without a scalar epilogue.
constexpr std::size_t kBlockPoints = 64;
constexpr std::size_t kBlockWords = 3 * kBlockPoints;
// Words per block of FindNonFinite.
constexpr std::size_t kCheckWords = 1024;

// Four words as one vector (GCC and Clang vector extensions), for the byte
// swap: the compiler recognises a scalar swap as a bswap instruction, which
// has no vector form on baseline x86-64 and so keeps the loop scalar. Blocks
// move in 16-byte pieces, never as one memcpy of the block: a block-sized
// copy becomes `rep movs`, whose start-up cost is that of the whole loop.
using U32x4 = std::uint32_t __attribute__((vector_size(16)));

template <ByteOrder kOrder>
U32x4 ToHost(U32x4 v) noexcept {
  if constexpr (kOrder != kHostByteOrder) v = (v << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
  return v;
}

// The first `words` words at `src`, in order kOrder, as host floats in
// block[0, kBlockWords); the rest of the block is zero.
template <ByteOrder kOrder>
void LoadBlock(const unsigned char* src, std::size_t words, float* block) noexcept {
  if (words == kBlockWords) {
    for (std::size_t i = 0; i < kBlockWords; i += 4) {
      U32x4 v;
      std::memcpy(&v, src + 4 * i, sizeof v);
      v = ToHost<kOrder>(v);
      std::memcpy(block + i, &v, sizeof v);
    }
    return;
  }
  for (std::size_t i = 0; i < words; ++i) block[i] = FloatFromBits(LoadU32(src + 4 * i, kOrder));
  std::fill(block + words, block + kBlockWords, 0.0f);
}

// Where the arithmetic reads `words` words at `src` as host floats: `src`
// itself for a whole block in the host's order, else `block` filled by
// LoadBlock.
template <ByteOrder kOrder>
const unsigned char* HostWords(const unsigned char* src, std::size_t words, float* block) noexcept {
  if (kOrder == kHostByteOrder && words == kBlockWords) return src;
  LoadBlock<kOrder>(src, words, block);
  return reinterpret_cast<const unsigned char*>(block);
}

// The first `words` floats of the block to `dst` in order kOrder.
template <ByteOrder kOrder>
void StoreBlock(const float* block, std::size_t words, unsigned char* dst) noexcept {
  if (kOrder != kHostByteOrder && words == kBlockWords) {
    for (std::size_t i = 0; i < kBlockWords; i += 4) {
      U32x4 v;
      std::memcpy(&v, block + i, sizeof v);
      v = ToHost<kOrder>(v);  // the same swap, back
      std::memcpy(dst + 4 * i, &v, sizeof v);
    }
    return;
  }
  for (std::size_t i = 0; i < words; ++i) StoreU32(dst + 4 * i, FloatBits(block[i]), kOrder);
}

float FloatAt(const unsigned char* p, std::size_t i) noexcept {
  float value;
  std::memcpy(&value, p + 4 * i, sizeof value);
  return value;
}

// The scale first, on the words in their stored order (one flat vector loop),
// then the slots with the store in the target order (ConvertFixed's loop):
// negation commutes with the rounded product, a NaN keeping its payload and
// taking the flipped sign either way, as long as the scale is not a NaN
// itself (ScalePoints keeps that case apart).
// Bytes to take for each of the 16 bytes of a point written from 16 bytes of
// host floats: slot k's four bytes from source slot kS<k>, in the order kTo;
// the last four bytes are the next point's, overwritten by its own store.
template <ByteOrder kTo, int kS0, int kS1, int kS2>
constexpr int SlotByte(int i) noexcept {
  if (i >= 12) return i;
  const int slot = i / 4;
  const int source = slot == 0 ? kS0 : slot == 1 ? kS1 : kS2;
  const int byte = kTo == kHostByteOrder ? i % 4 : 3 - i % 4;
  return 4 * source + byte;
}

using U8x16 = unsigned char __attribute__((vector_size(16)));

template <ByteOrder kFrom, ByteOrder kTo, int kS0, int kS1, int kS2, bool kShuffle>
void ScaleFixed(const unsigned char* src, unsigned char* dst, std::size_t count, const std::uint32_t flip[3],
                double scale) noexcept {
  alignas(32) float values[kBlockWords];
  const std::uint32_t f0 = flip[0], f1 = flip[1], f2 = flip[2];
  // The sign bits of the three slots as bytes of a written point.
  U8x16 flipBytes{};
  {
    unsigned char bytes[16] = {};
    StoreU32(bytes, f0, kTo);
    StoreU32(bytes + 4, f1, kTo);
    StoreU32(bytes + 8, f2, kTo);
    std::memcpy(&flipBytes, bytes, sizeof bytes);
  }
  while (count != 0) {
    const std::size_t n = std::min(count, kBlockPoints);
    const unsigned char* in = HostWords<kFrom>(src, 3 * n, values);
OVREL_NO_LOOP_DEPENDENCES
    for (std::size_t i = 0; i < kBlockWords; ++i) {
      values[i] = static_cast<float>(static_cast<double>(FloatAt(in, i)) * scale);
    }
    std::size_t p = 0;
    if constexpr (kShuffle) {
      // One byte shuffle and one XOR a point (pshufb where the target has
      // it), each store 16 bytes wide: the last point of the block is left to
      // the loop below, so that no store reaches past the block.
      for (; p + 1 < n; ++p) {
        U8x16 v;
        std::memcpy(&v, values + 3 * p, sizeof v);
#define OVREL_SLOT_BYTE(i) SlotByte<kTo, kS0, kS1, kS2>(i)
        v = __builtin_shufflevector(v, v, OVREL_SLOT_BYTE(0), OVREL_SLOT_BYTE(1), OVREL_SLOT_BYTE(2),
                                    OVREL_SLOT_BYTE(3), OVREL_SLOT_BYTE(4), OVREL_SLOT_BYTE(5), OVREL_SLOT_BYTE(6),
                                    OVREL_SLOT_BYTE(7), OVREL_SLOT_BYTE(8), OVREL_SLOT_BYTE(9), OVREL_SLOT_BYTE(10),
                                    OVREL_SLOT_BYTE(11), OVREL_SLOT_BYTE(12), OVREL_SLOT_BYTE(13),
                                    OVREL_SLOT_BYTE(14), OVREL_SLOT_BYTE(15));
#undef OVREL_SLOT_BYTE
        v ^= flipBytes;
        std::memcpy(dst + 12 * p, &v, sizeof v);
      }
    }
    for (; p < n; ++p) {
      const std::uint32_t v[3] = {FloatBits(values[3 * p]), FloatBits(values[3 * p + 1]),
                                  FloatBits(values[3 * p + 2])};
      StoreU32(dst + 12 * p, v[kS0] ^ f0, kTo);
      StoreU32(dst + 12 * p + 4, v[kS1] ^ f1, kTo);
      StoreU32(dst + 12 * p + 8, v[kS2] ^ f2, kTo);
    }
    src += 12 * n;
    dst += 12 * n;
    count -= n;
  }
}

// The same word by word in the order of the definition: slots, then the
// product. For a NaN scale only, whose NaN the product takes unless the value
// is one.
void ScaleEach(const unsigned char* src, ByteOrder from, unsigned char* dst, ByteOrder to, std::size_t count,
               const SlotMap& map, double scale) noexcept {
  for (std::size_t i = 0; i < count; ++i, src += 12, dst += 12) {
    const std::uint32_t v[3] = {LoadU32(src, from), LoadU32(src + 4, from), LoadU32(src + 8, from)};
    for (int k = 0; k < 3; ++k) {
      const float value = FloatFromBits(v[map.source[k]] ^ map.flip[k]);
      StoreU32(dst + 4 * k, FloatBits(static_cast<float>(static_cast<double>(value) * scale)), to);
    }
  }
}

template <ByteOrder kFrom, ByteOrder kTo, bool kShuffle>
void ScaleOrders(const unsigned char* src, unsigned char* dst, std::size_t count, const SlotMap& map,
                 double scale) noexcept {
  const auto& s = map.source;
  assert(s[0] < 3 && s[1] < 3 && s[2] < 3 && s[0] != s[1] && s[1] != s[2] && s[0] != s[2]);
  switch (s[0] * 9 + s[1] * 3 + s[2]) {
    case 0 * 9 + 1 * 3 + 2:
      return ScaleFixed<kFrom, kTo, 0, 1, 2, kShuffle>(src, dst, count, map.flip, scale);
    case 0 * 9 + 2 * 3 + 1:
      return ScaleFixed<kFrom, kTo, 0, 2, 1, kShuffle>(src, dst, count, map.flip, scale);
    case 1 * 9 + 0 * 3 + 2:
      return ScaleFixed<kFrom, kTo, 1, 0, 2, kShuffle>(src, dst, count, map.flip, scale);
    case 1 * 9 + 2 * 3 + 0:
      return ScaleFixed<kFrom, kTo, 1, 2, 0, kShuffle>(src, dst, count, map.flip, scale);
    case 2 * 9 + 0 * 3 + 1:
      return ScaleFixed<kFrom, kTo, 2, 0, 1, kShuffle>(src, dst, count, map.flip, scale);
    default:
      return ScaleFixed<kFrom, kTo, 2, 1, 0, kShuffle>(src, dst, count, map.flip, scale);
  }
}

// `out` may be `a` or `b` (each result is stored after its inputs are read).
template <ByteOrder kOrder>
void InterpolateFixed(const unsigned char* a, const unsigned char* b, unsigned char* out, std::size_t words,
                      double weight) noexcept {
  alignas(32) float fa[kBlockWords];
  alignas(32) float fb[kBlockWords];
  alignas(32) float fo[kBlockWords];
  while (words != 0) {
    const std::size_t n = std::min(words, kBlockWords);
    const unsigned char* pa = HostWords<kOrder>(a, n, fa);
    const unsigned char* pb = HostWords<kOrder>(b, n, fb);
    const bool direct = kOrder == kHostByteOrder && n == kBlockWords;
    unsigned char* po = direct ? out : reinterpret_cast<unsigned char*>(fo);
OVREL_NO_LOOP_DEPENDENCES
    for (std::size_t i = 0; i < kBlockWords; ++i) {
      const double da = FloatAt(pa, i);
      const float value = static_cast<float>(da + (static_cast<double>(FloatAt(pb, i)) - da) * weight);
      std::memcpy(po + 4 * i, &value, sizeof value);
    }
    if (!direct) StoreBlock<kOrder>(fo, n, out);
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

// kShuffle: the slots by byte shuffles, for code that has them as one
// instruction (the AVX2 version).
template <bool kShuffle>
void ScaleAny(const unsigned char* src, ByteOrder from, unsigned char* dst, ByteOrder to, std::size_t count,
              const SlotMap& map, double scale) noexcept {
  using enum ByteOrder;
  if (std::isnan(scale)) {
    ScaleEach(src, from, dst, to, count, map, scale);
  } else if (from == kLittle && to == kBig) {
    ScaleOrders<kLittle, kBig, kShuffle>(src, dst, count, map, scale);
  } else if (from == kBig && to == kLittle) {
    ScaleOrders<kBig, kLittle, kShuffle>(src, dst, count, map, scale);
  } else if (from == kLittle) {
    ScaleOrders<kLittle, kLittle, kShuffle>(src, dst, count, map, scale);
  } else {
    ScaleOrders<kBig, kBig, kShuffle>(src, dst, count, map, scale);
  }
}

void InterpolateAny(const unsigned char* a, const unsigned char* b, unsigned char* out, std::size_t words,
                    ByteOrder order, double weight) noexcept {
  if (order == ByteOrder::kLittle) {
    InterpolateFixed<ByteOrder::kLittle>(a, b, out, words, weight);
  } else {
    InterpolateFixed<ByteOrder::kBig>(a, b, out, words, weight);
  }
}

// On x86-64 the scale and the interpolation also exist as AVX2 code: the
// conversions between single and double precision dominate them, and AVX2
// does twice as many per instruction. Everything those versions call is
// inlined into them (flatten), so no AVX2 instruction is reached from the
// baseline code. The processor is asked (cpuid) on the first block that
// needs it, not at start-up: a small conversion never pays for it.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target) && __has_attribute(flatten)
#define OVREL_KERNELS_AVX2 1
#endif
#endif

#ifdef OVREL_KERNELS_AVX2
__attribute__((target("avx2"), flatten)) void ScaleAvx2(const unsigned char* src, ByteOrder from, unsigned char* dst,
                                                       ByteOrder to, std::size_t count, const SlotMap& map,
                                                       double scale) noexcept {
  ScaleAny<true>(src, from, dst, to, count, map, scale);
}

__attribute__((target("avx2"), flatten)) void InterpolateAvx2(const unsigned char* a, const unsigned char* b,
                                                             unsigned char* out, std::size_t words, ByteOrder order,
                                                             double weight) noexcept {
  InterpolateAny(a, b, out, words, order, weight);
}

bool ProcessorHasAvx2() noexcept {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  // The system saves the vector registers (XMM and YMM state in XCR0).
  unsigned xcr0 = 0, high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
  if ((xcr0 & 6) != 6) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & bit_AVX2) != 0;
}
#endif

// -1: not asked yet; else 0 or 1.
std::atomic<int> useAvx2{-1};

bool UseAvx2() noexcept {
#ifdef OVREL_KERNELS_AVX2
  int use = useAvx2.load(std::memory_order_relaxed);
  if (use < 0) {
    use = ProcessorHasAvx2() ? 1 : 0;
    useAvx2.store(use, std::memory_order_relaxed);
  }
  return use != 0;
#else
  return false;
#endif
}

}  // namespace

bool SelectKernels(KernelCode code) noexcept {
  if (code == KernelCode::kBaseline) {
    useAvx2.store(0);
    return true;
  }
#ifdef OVREL_KERNELS_AVX2
  if (!ProcessorHasAvx2()) return false;
  useAvx2.store(1);
  return true;
#else
  return false;
#endif
}

void ScalePoints(const unsigned char* src, ByteOrder from, unsigned char* dst, ByteOrder to, std::size_t count,
                 const SlotMap& map, double scale) noexcept {
#ifdef OVREL_KERNELS_AVX2
  if (count >= kBlockPoints && UseAvx2()) return ScaleAvx2(src, from, dst, to, count, map, scale);
#endif
  ScaleAny<false>(src, from, dst, to, count, map, scale);
}

void InterpolateWords(const unsigned char* a, const unsigned char* b, unsigned char* out, std::size_t words,
                      ByteOrder order, double weight) noexcept {
  if (words == 0) return;
  if (weight == 0.0) {
    if (out != a) std::memmove(out, a, 4 * words);
    return;
  }
#ifdef OVREL_KERNELS_AVX2
  if (words >= kBlockWords && UseAvx2()) return InterpolateAvx2(a, b, out, words, order, weight);
#endif
  InterpolateAny(a, b, out, words, order, weight);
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
