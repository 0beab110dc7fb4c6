// The block kernels of --scale, --rate, --check and --diff against plain
// per-value code: every byte order pair, every slot permutation, lengths from
// 0 to past several block boundaries, and the values whose bits are easy to
// lose (NaN payloads, -0.0, subnormals, infinities, overflow and underflow).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels.h"
#include "test_support.h"
#include "transform.h"
#include "ovrel/byte_source.h"
#include "ovrel/check.h"
#include "ovrel/convert.h"
#include "ovrel/diff.h"
#include "ovrel/mdd.h"
#include "ovrel/pc2.h"
#include "ovrel/retime.h"

namespace ovrel {
namespace {

using internal::EqualPoints;
using internal::FindNonFinite;
using internal::InterpolateWords;
using internal::ScalePoints;
using internal::SlotMap;
using internal::SlotsOf;
using internal::PointTransform;
using internal::TransformPoints;

constexpr ByteOrder kOrders[] = {ByteOrder::kLittle, ByteOrder::kBig};
// Lengths in points (or words): all short ones, then both sides of the
// block sizes (64 points, 192 words, 256 points, 1024 words).
std::vector<std::size_t> Lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 41; ++n) lengths.push_back(n);
  for (std::size_t n :
       {63, 64, 65, 127, 128, 129, 191, 192, 193, 255, 256, 257, 341, 342, 343, 1023, 1024, 1025, 2100}) {
    lengths.push_back(n);
  }
  return lengths;
}

// Bit patterns that a kernel must carry or compute exactly like scalar code.
constexpr std::uint32_t kSpecial[] = {
    0x00000000, 0x80000000,              // +0, -0
    0x00000001, 0x807FFFFF, 0x00400000,  // subnormals
    0x00800000, 0x7F7FFFFF, 0xFF7FFFFF,  // the smallest normal, the largest finite
    0x7F800000, 0xFF800000,              // infinities
    0x7FC00000, 0xFFC00001, 0x7FC12345,  // quiet NaNs with payloads
    0x7F800001, 0xFFA00000,              // signalling NaNs
    0x3F800000, 0xBF800001, 0x42F6E979,  // ordinary values
};

// Pseudo-random words, a special one every few: the same for every call with
// the same seed.
std::vector<std::uint32_t> Words(std::size_t count, std::uint64_t seed) {
  std::vector<std::uint32_t> words(count);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < count; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const auto r = static_cast<std::uint32_t>(state >> 32);
    if (r % 5 == 0) {
      words[i] = kSpecial[(r / 5) % std::size(kSpecial)];
    } else {
      // Mostly finite: exponents spread over the whole range, except 0xFF.
      words[i] = (r & 0x807FFFFFu) | ((r >> 9) % 255u) << 23;
    }
  }
  return words;
}

std::vector<unsigned char> Bytes(const std::vector<std::uint32_t>& words, ByteOrder order) {
  std::vector<unsigned char> bytes(4 * words.size());
  for (std::size_t i = 0; i < words.size(); ++i) StoreU32(bytes.data() + 4 * i, words[i], order);
  return bytes;
}

// Word by word, the way the conversion loop was written before the kernels.
void ScaleReference(const unsigned char* src, ByteOrder from, unsigned char* dst, ByteOrder to, std::size_t count,
                    const SlotMap& map, double scale) {
  for (std::size_t i = 0; i < count; ++i, src += 12, dst += 12) {
    const std::uint32_t v[3] = {LoadU32(src, from), LoadU32(src + 4, from), LoadU32(src + 8, from)};
    for (int k = 0; k < 3; ++k) {
      const float value = FloatFromBits(v[map.source[k]] ^ map.flip[k]);
      StoreU32(dst + 4 * k, FloatBits(static_cast<float>(static_cast<double>(value) * scale)), to);
    }
  }
}

// The kernel codes this processor runs (the baseline, and AVX2 where it has it).
std::vector<internal::KernelCode> KernelCodes() {
  std::vector<internal::KernelCode> codes;
  for (const auto code : {internal::KernelCode::kBaseline, internal::KernelCode::kAvx2}) {
    if (internal::SelectKernels(code)) codes.push_back(code);
  }
  return codes;
}

std::vector<SlotMap> AllSlotMaps() {
  const std::array<std::uint8_t, 3> permutations[] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  std::vector<SlotMap> maps;
  for (std::size_t p = 0; p < std::size(permutations); ++p) {
    SlotMap map{};
    for (int k = 0; k < 3; ++k) {
      map.source[k] = permutations[p][static_cast<std::size_t>(k)];
      // A different sign pattern with each permutation, all eight among them.
      map.flip[k] = (p + 1) >> k & 1 ? 0x80000000u : 0u;
    }
    maps.push_back(map);
  }
  maps.push_back(SlotsOf(test::AxesOf({.swapYZ = true, .invertX = true, .invertY = true, .invertZ = true})));
  return maps;
}

TEST(ScalePoints, MatchesTheScalarLoopBitForBit) {
  // Ordinary, negative, underflowing into subnormals, overflowing to infinity,
  // scales whose products round (0.01 has no exact binary value), and a NaN
  // (refused by the command line, not by the library) whose sign shows.
  const double scales[] = {0.01, -2.5, 1e-40, 3e38, 100.0, 1.0 / 3.0, -std::nan("")};
  const std::vector<SlotMap> maps = AllSlotMaps();
  for (const internal::KernelCode code : KernelCodes()) {
    ASSERT_TRUE(internal::SelectKernels(code));
    for (const std::size_t points : Lengths()) {
      const std::vector<std::uint32_t> words = Words(3 * points, points);
      for (const ByteOrder from : kOrders) {
        const std::vector<unsigned char> src = Bytes(words, from);
        for (const ByteOrder to : kOrders) {
          for (const SlotMap& map : maps) {
            for (const double scale : scales) {
              // Guard bytes after the points must stay as they are.
              std::vector<unsigned char> expected(12 * points + 8, 0xA5);
              std::vector<unsigned char> got(12 * points + 8, 0xA5);
              ScaleReference(src.data(), from, expected.data(), to, points, map, scale);
              ScalePoints(src.data(), from, got.data(), to, points, map, scale);
              ASSERT_EQ(got, expected) << points << " points, orders " << static_cast<int>(from) << "->"
                                       << static_cast<int>(to) << ", slots " << int{map.source[0]}
                                       << int{map.source[1]} << int{map.source[2]} << ", scale " << scale
                                       << ", code " << static_cast<int>(code);
            }
          }
        }
      }
    }
  }
}

TEST(ScalePoints, TransformPointsTakesItForAScale) {
  // The conversion's entry point, unaligned on both sides.
  const std::size_t points = 777;
  const std::vector<unsigned char> src = [&] {
    std::vector<unsigned char> bytes = Bytes(Words(3 * points, 7), ByteOrder::kLittle);
    bytes.insert(bytes.begin(), 0);
    return bytes;
  }();
  PointTransform transform;
  transform.axes = test::AxesOf({.swapYZ = true, .invertY = true});
  transform.scale = 0.01;
  std::vector<unsigned char> expected(12 * points + 3);
  std::vector<unsigned char> got(12 * points + 3);
  ScaleReference(src.data() + 1, ByteOrder::kLittle, expected.data() + 3, ByteOrder::kBig, points, SlotsOf(transform.axes),
                 0.01);
  TransformPoints(src.data() + 1, ByteOrder::kLittle, got.data() + 3, ByteOrder::kBig, points, transform);
  EXPECT_EQ(got, expected);
}

TEST(InterpolateWords, MatchesInterpolateBitForBit) {
  const double weights[] = {0.0, 0.5, 0.25, 1e-9, 1.0 - 1e-12, 2.0 / 3.0};
  for (const internal::KernelCode code : KernelCodes()) {
    ASSERT_TRUE(internal::SelectKernels(code));
    for (const std::size_t words : Lengths()) {
      std::vector<std::uint32_t> a = Words(words, 2 * words + 1);
      std::vector<std::uint32_t> b = Words(words, 2 * words + 2);
      // Pairs with the same value, with both zeros, and NaNs on both sides with
      // different payloads, where the choice of NaN shows.
      for (std::size_t i = 0; i < words; i += 7) b[i] = a[i];
      if (words > 3) b[3] = a[3] ^ 0x80000000u;
      if (words > 5) {
        b[5] = 0x7FC00001;
        a[5] = 0xFFC00002;
      }
      for (const ByteOrder order : kOrders) {
        const std::vector<unsigned char> ba = Bytes(a, order);
        const std::vector<unsigned char> bb = Bytes(b, order);
        for (const double weight : weights) {
          std::vector<unsigned char> expected(4 * words + 4, 0x5A);
          for (std::size_t i = 0; i < words; ++i) {
            const float value = Interpolate(FloatFromBits(a[i]), FloatFromBits(b[i]), weight);
            StoreU32(expected.data() + 4 * i, FloatBits(value), order);
          }
          std::vector<unsigned char> got(4 * words + 4, 0x5A);
          InterpolateWords(ba.data(), bb.data(), got.data(), words, order, weight);
          ASSERT_EQ(got, expected) << words << " words, order " << static_cast<int>(order) << ", weight " << weight
                                   << ", code " << static_cast<int>(code);
          // In place over either input.
          std::vector<unsigned char> overA = ba;
          overA.resize(4 * words + 4, 0x5A);
          InterpolateWords(overA.data(), bb.data(), overA.data(), words, order, weight);
          ASSERT_EQ(overA, expected) << words << " words in place of a";
          std::vector<unsigned char> overB = bb;
          overB.resize(4 * words + 4, 0x5A);
          InterpolateWords(ba.data(), overB.data(), overB.data(), words, order, weight);
          ASSERT_EQ(overB, expected) << words << " words in place of b, code " << static_cast<int>(code);
        }
      }
    }
  }
}

TEST(FindNonFinite, CountsAndLocatesOnTheRawBits) {
  for (const std::size_t words : Lengths()) {
    // Finite values only (every exponent but 0xFF, the largest finite, NaN
    // neighbours with one exponent bit clear), then non-finite ones at the
    // start, the end, a block boundary and a spread of places.
    std::vector<std::uint32_t> values = Words(words, words + 99);
    for (std::uint32_t& v : values) {
      if ((v & 0x7F800000u) == 0x7F800000u) v &= 0xFFBFFFFFu ^ 0x00800000u;  // exponent 0xFE
    }
    if (words > 2) values[2] = 0x7F7FFFFF;
    if (words > 4) values[4] = 0xFF000001;  // exponent 0xFE, sign set: finite
    std::vector<std::vector<std::size_t>> placements = {{}};
    if (words > 0) placements.push_back({0});
    if (words > 0) placements.push_back({words - 1});
    if (words > 1024) placements.push_back({1023, 1024});
    if (words > 30) placements.push_back({17, 18, 29});
    for (const std::vector<std::size_t>& at : placements) {
      std::vector<std::uint32_t> v = values;
      for (std::size_t k = 0; k < at.size(); ++k) {
        v[at[k]] = kSpecial[8 + k % 7];  // the infinities and NaNs of kSpecial
      }
      for (const ByteOrder order : kOrders) {
        const std::vector<unsigned char> bytes = Bytes(v, order);
        std::uint64_t count = 0;
        std::size_t first = 0;
        for (std::size_t i = 0; i < words; ++i) {
          if (!std::isfinite(FloatFromBits(v[i]))) {
            if (count++ == 0) first = i;
          }
        }
        const internal::NonFinite found = FindNonFinite(bytes.data(), words, order);
        ASSERT_EQ(found.count, count) << words << " words, order " << static_cast<int>(order);
        if (count != 0) {
          ASSERT_EQ(found.first, first) << words << " words";
        }
        // PositionCheck takes the same bytes as its Add takes floats.
        std::vector<float> floats(words);
        for (std::size_t i = 0; i < words; ++i) floats[i] = FloatFromBits(v[i]);
        PositionCheck fromFloats(5);
        PositionCheck fromWords(5);
        fromFloats.Add({floats.data(), words / 2});
        fromFloats.Add({floats.data() + words / 2, words - words / 2});
        const CacheFormat format = order == ByteOrder::kBig ? CacheFormat::kMdd : CacheFormat::kPc2;
        fromWords.AddWords({bytes.data(), 4 * (words / 2)}, format);
        fromWords.AddWords({bytes.data() + 4 * (words / 2), 4 * (words - words / 2)}, format);
        std::vector<Finding> expected, got;
        fromFloats.Finish(expected);
        fromWords.Finish(got);
        ASSERT_EQ(got, expected) << words << " words";
      }
    }
  }
}

TEST(EqualPoints, TheFirstPointWithADifferentByte) {
  for (const std::size_t points : Lengths()) {
    const std::vector<unsigned char> a = Bytes(Words(3 * points, points + 5), ByteOrder::kLittle);
    EXPECT_EQ(EqualPoints(a.data(), a.data(), points), points);
    // One byte changed in each place of a point, at points on both sides of
    // the 256-point runs.
    for (const std::size_t at : {std::size_t{0}, points / 2, std::size_t{255}, std::size_t{256}, points - 1}) {
      if (at >= points) continue;
      for (const std::size_t byte : {0, 5, 11}) {
        std::vector<unsigned char> b = a;
        b[12 * at + byte] ^= 0x01;
        ASSERT_EQ(EqualPoints(a.data(), b.data(), points), at) << points << " points, byte " << 12 * at + byte;
      }
    }
  }
}

// --diff over whole caches in memory: the figures of PositionDiff fed every
// decoded point, whatever runs of equal bytes the comparison skips.
std::vector<unsigned char> Pc2Bytes(std::uint32_t points, std::uint32_t samples, const std::vector<float>& values) {
  Pc2Header header;
  header.numPoints = points;
  header.numSamples = samples;
  std::vector<unsigned char> bytes(kPc2HeaderSize);
  SerializePc2Header(header, std::span<unsigned char, kPc2HeaderSize>(bytes.data(), kPc2HeaderSize));
  for (const float v : values) {
    unsigned char word[4];
    StoreU32(word, FloatBits(v), ByteOrder::kLittle);
    bytes.insert(bytes.end(), word, word + 4);
  }
  return bytes;
}

std::vector<unsigned char> MddBytes(std::uint32_t points, std::uint32_t samples, const std::vector<float>& values) {
  std::vector<unsigned char> bytes(kMddHeaderSize);
  SerializeMddHeader({samples, points}, std::span<unsigned char, kMddHeaderSize>(bytes.data(), kMddHeaderSize));
  const auto put = [&](float v) {
    unsigned char word[4];
    StoreU32(word, FloatBits(v), ByteOrder::kBig);
    bytes.insert(bytes.end(), word, word + 4);
  };
  for (std::uint32_t i = 0; i < samples; ++i) put(static_cast<float>(i));
  for (const float v : values) put(v);
  return bytes;
}

TEST(DiffCaches, SkippingEqualRunsKeepsEveryFigure) {
  constexpr std::uint32_t kPoints = 700;
  constexpr std::uint32_t kSamples = 3;
  constexpr std::size_t kValues = std::size_t{kPoints} * kSamples * 3;
  std::vector<float> a(kValues);
  {
    const std::vector<std::uint32_t> w = Words(kValues, 42);
    for (std::size_t i = 0; i < kValues; ++i) {
      // Finite values, so that most distances are finite.
      a[i] = std::isfinite(FloatFromBits(w[i])) ? FloatFromBits(w[i]) : 1.5f;
    }
    std::fill(a.begin() + 3 * 1200, a.begin() + 3 * 1201, 0.0f);
  }
  struct Case {
    const char* name;
    bool mddB;
    test::AxisOptions axes;
    double scale;
    double tolerance;
  };
  const Case cases[] = {
      {"PC2 against PC2", false, {}, 1.0, 0.0},
      {"PC2 against MDD, axes and a scale", true, {.swapYZ = true, .invertZ = true}, 0.5, 0.0},
      {"PC2 against PC2 with a scale, tolerance", false, {}, 0.01, 1e-3},
  };
  for (const Case& c : cases) {
    ConvertOptions options;
    options.axes = test::AxesOf(c.axes);
    options.scale = c.scale;
    PointTransform transform;
    transform.axes = test::AxesOf(c.axes);
    transform.scale = c.scale;
    // B is A converted, then changed in places: single points, a run of 300
    // across the 256-point runs, the last point, a -0 for +0 (the same value
    // in other bytes), a NaN payload, a difference below the tolerance.
    std::vector<float> b(kValues);
    TransformPoints(reinterpret_cast<const unsigned char*>(a.data()), kHostByteOrder,
                    reinterpret_cast<unsigned char*>(b.data()), kHostByteOrder, kValues / 3, transform);
    b[3 * 10 + 1] += 1.0f;
    for (std::size_t p = 500; p < 800; ++p) b[3 * p] = -b[3 * p];
    b[kValues - 1] = INFINITY;
    for (std::size_t k = 3 * 1200; k < 3 * 1201; ++k) b[k] = -b[k];  // zeros of the other sign
    b[3 * 1300] = FloatFromBits(0x7FC00007);
    b[3 * 1400 + 2] = std::nextafter(b[3 * 1400 + 2], INFINITY);
    const std::vector<unsigned char> bytesA = Pc2Bytes(kPoints, kSamples, a);
    const std::vector<unsigned char> bytesB = c.mddB ? MddBytes(kPoints, kSamples, b) : Pc2Bytes(kPoints, kSamples, b);
    MemorySource sourceA(bytesA);
    MemorySource sourceB(bytesB);
    CacheInfo infoA, infoB;
    ASSERT_TRUE(ReadCacheInfo(sourceA, InputFormat::kPc2, "", infoA).ok());
    ASSERT_TRUE(ReadCacheInfo(sourceB, c.mddB ? InputFormat::kMdd : InputFormat::kPc2, "", infoB).ok());
    DiffReport report;
    ASSERT_TRUE(DiffCaches(sourceA, infoA, sourceB, infoB, options, c.tolerance, report).ok()) << c.name;
    ASSERT_TRUE(report.positions.has_value());

    std::vector<float> ta(kValues);
    TransformPoints(reinterpret_cast<const unsigned char*>(a.data()), kHostByteOrder,
                    reinterpret_cast<unsigned char*>(ta.data()), kHostByteOrder, kValues / 3, transform);
    PositionDiff expected(kPoints, c.tolerance);
    expected.Add(ta, b);
    const PositionDiff& got = *report.positions;
    EXPECT_EQ(got.compared(), expected.compared()) << c.name;
    EXPECT_EQ(got.differing(), expected.differing()) << c.name;
    EXPECT_EQ(got.differingSamples(), expected.differingSamples()) << c.name;
    EXPECT_EQ(got.maxDistance(), expected.maxDistance()) << c.name;
    EXPECT_EQ(got.rmsDistance(), expected.rmsDistance()) << c.name;
    for (const auto& [g, e] :
         {std::pair{&got.first(), &expected.first()}, std::pair{&got.largest(), &expected.largest()}}) {
      ASSERT_EQ(g->has_value(), e->has_value()) << c.name;
      if (!e->has_value()) continue;
      EXPECT_EQ((*g)->sample, (*e)->sample) << c.name;
      EXPECT_EQ((*g)->point, (*e)->point) << c.name;
      EXPECT_EQ(std::memcmp((*g)->a.data(), (*e)->a.data(), 12), 0) << c.name;
      EXPECT_EQ(std::memcmp((*g)->b.data(), (*e)->b.data(), 12), 0) << c.name;
      EXPECT_EQ((*g)->distance, (*e)->distance) << c.name;
    }
    EXPECT_GT(expected.differing(), 100u) << c.name;  // the changes above are there to be found
  }
}

}  // namespace
}  // namespace ovrel
