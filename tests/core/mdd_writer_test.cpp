// MDD writing: the bytes of whole files, frame times, the axis options and
// the slot maps behind them.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_order.h"
#include "ovrel/convert.h"
#include "ovrel/mdd.h"
#include "ovrel/point_cache.h"
#include "test_support.h"
#include "transform.h"

namespace ovrel::test {
namespace {

// Writes `cache` with the options to a file of its own and returns its bytes.
Bytes Export(const TempDir& dir, const PointCache& cache, const AxisOptions& o,
             const std::string& name = "out.mdd") {
  const std::string path = dir.File(name);
  EXPECT_TRUE(WriteMddFile(path.c_str(), &cache, o.swapYZ, o.invertX, o.invertY, o.invertZ));
  return ReadFile(path);
}

std::uint32_t WordAt(const Bytes& bytes, std::size_t index) {
  return LoadU32(bytes.data() + 4 * index, ByteOrder::kBig);
}

TEST(MddWrite, GoldenWholeFile) {
  // Two samples of one point, swapYZ: the header, the times 1 and 2, then
  // (1, 3, 2) and (4, 6, 5).
  PointCachePtr cache = MakeCache(2, 1, 1.0f, 1.0f,
                             {0x3F800000, 0x40000000, 0x40400000, 0x40800000, 0x40A00000, 0x40C00000});
  TempDir dir;
  const Bytes expected = {
      0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x3F, 0x80, 0x00, 0x00, 0x40, 0x00,
      0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,
      0x40, 0x80, 0x00, 0x00, 0x40, 0xC0, 0x00, 0x00, 0x40, 0xA0, 0x00, 0x00,
  };
  EXPECT_EQ(Export(dir, *cache, {.swapYZ = true}), expected);
  EXPECT_EQ(MddFileSize(2, 1), 40u);
}

TEST(MddWrite, ZeroCounts) {
  TempDir dir;
  // No frames: the header alone, with the point count as it is.
  EXPECT_EQ(Export(dir, *MakeCache(0, 5, 0.0f, 1.0f, {}), {}),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 5}));
  EXPECT_EQ(Export(dir, *MakeCache(0, 0xFFFFFFFF, 0.0f, 1.0f, {}), {}),
            (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  // No points: the header and the times 0, 1, 2.
  EXPECT_EQ(Export(dir, *MakeCache(3, 0, 0.0f, 1.0f, {}), {}),
            (Bytes{0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0x3F, 0x80, 0, 0, 0x40, 0, 0, 0}));
}

// Frame i is i / sampleRate + startFrame in double, rounded to single once.
TEST(MddWrite, FrameTimes) {
  struct Case {
    std::uint32_t frame;
    std::uint32_t startBits, rateBits;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0, 0x41200000, 0x40000000, 0x41200000},  // start 10, rate 2: 10.0
      {1, 0x41200000, 0x40000000, 0x41280000},  // 10.5
      {2, 0x41200000, 0x40000000, 0x41300000},  // 11.0
      // start = the single nearest 0.1, rate 3: single-precision evaluation gives 3F444445.
      {2, 0x3DCCCCCD, 0x40400000, 0x3F444444},
      {1, 0x3F800000, 0x00000000, 0x7F800000},  // rate +0.0: +infinity
      {7, 0x3F800000, 0x00000000, 0x7F800000},
      {1, 0x3F800000, 0x80000000, 0xFF800000},  // rate -0.0: -infinity
      // Frame counters are unsigned: the top bit set is a large frame, not a negative one.
      {0x80000000, 0x00000000, 0x3F800000, 0x4F000000},
      {0xFFFFFFFF, 0x00000000, 0x3F800000, 0x4F800000},  // 4294967295 rounds up to 2^32
      {0xFFFFFFFF, 0x00000000, 0x0DA24260, 0x7F800000},  // beyond single range: +infinity
      {3, 0xC1200000, 0xBF800000, 0xC1500000},           // start -10, rate -1: -13
      {1, 0x7F800000, 0x3F800000, 0x7F800000},           // start +infinity
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "frame " << c.frame << " start " << c.startBits
                                    << " rate " << c.rateBits);
    EXPECT_EQ(FloatBits(MddFrameTime(c.frame, FloatFromBits(c.startBits), FloatFromBits(c.rateBits))),
              c.expected);
  }
  // Frame 0 of rate 0, and anything with a NaN header value: some NaN.
  EXPECT_TRUE(std::isnan(MddFrameTime(0, 1.0f, 0.0f)));
  EXPECT_TRUE(std::isnan(MddFrameTime(0, 1.0f, -0.0f)));
  EXPECT_TRUE(std::isnan(MddFrameTime(3, FloatFromBits(0x7FC00001), 1.0f)));
  EXPECT_TRUE(std::isnan(MddFrameTime(3, 1.0f, FloatFromBits(0x7FC00001))));
}

TEST(MddWrite, FrameTimesInTheFile) {
  TempDir dir;
  const Bytes tenth = Export(dir, *MakeCache(3, 0, FloatFromBits(0x3DCCCCCD), 3.0f, {}), {});
  ASSERT_EQ(tenth.size(), 20u);
  EXPECT_EQ(WordAt(tenth, 4), 0x3F444444u);

  for (const auto& [rate, later] : {std::pair{0.0f, 0x7F800000u}, std::pair{-0.0f, 0xFF800000u}}) {
    SCOPED_TRACE(std::signbit(rate) ? "rate -0.0" : "rate +0.0");
    const Bytes bytes = Export(dir, *MakeCache(3, 1, 5.0f, rate, std::vector<std::uint32_t>(9, 0)), {});
    ASSERT_EQ(bytes.size(), MddFileSize(3, 1));
    EXPECT_TRUE(std::isnan(FloatFromBits(WordAt(bytes, 2))));
    EXPECT_EQ(WordAt(bytes, 3), later);
    EXPECT_EQ(WordAt(bytes, 4), later);
  }
}

// The sixteen option combinations for the source point (1, 2, 3); the
// invert flags name axes of the written file.
struct OptionCase {
  AxisOptions options;
  float first, second, third;
};
const OptionCase kOptionTable[] = {
    {{false, false, false, false}, 1, 2, 3},   {{false, false, false, true}, 1, 2, -3},
    {{false, false, true, false}, 1, -2, 3},   {{false, false, true, true}, 1, -2, -3},
    {{false, true, false, false}, -1, 2, 3},   {{false, true, false, true}, -1, 2, -3},
    {{false, true, true, false}, -1, -2, 3},   {{false, true, true, true}, -1, -2, -3},
    {{true, false, false, false}, 1, 3, 2},    {{true, false, false, true}, 1, 3, -2},
    {{true, false, true, false}, 1, -3, 2},    {{true, false, true, true}, 1, -3, -2},
    {{true, true, false, false}, -1, 3, 2},    {{true, true, false, true}, -1, 3, -2},
    {{true, true, true, false}, -1, -3, 2},    {{true, true, true, true}, -1, -3, -2},
};

std::string Name(const AxisOptions& o) {
  return std::string("swapYZ=") + (o.swapYZ ? "1" : "0") + " invertX=" + (o.invertX ? "1" : "0") +
         " invertY=" + (o.invertY ? "1" : "0") + " invertZ=" + (o.invertZ ? "1" : "0");
}

TEST(MddWrite, SixteenOptionCombinations) {
  const std::vector<std::uint32_t> point = {FloatBits(1.0f), FloatBits(2.0f), FloatBits(3.0f)};
  PointCachePtr cache = MakeCache(1, 1, 0.0f, 1.0f, point);
  TempDir dir;
  const Bytes plain = Export(dir, *cache, {});
  for (const OptionCase& c : kOptionTable) {
    SCOPED_TRACE(Name(c.options));
    const std::vector<std::uint32_t> expected = {FloatBits(c.first), FloatBits(c.second),
                                                 FloatBits(c.third)};
    const Bytes bytes = Export(dir, *cache, c.options);
    ASSERT_EQ(bytes.size(), 24u);
    // The header and the times do not depend on the options.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 12, plain.begin()));
    EXPECT_EQ((std::vector<std::uint32_t>{WordAt(bytes, 3), WordAt(bytes, 4), WordAt(bytes, 5)}),
              expected);

    // The same through the slot map on raw words, little-endian in, big-endian out.
    Bytes src, dst(12);
    for (std::uint32_t w : point) AppendLe32(src, w);
    internal::TransformPoints(src.data(), ByteOrder::kLittle, dst.data(), ByteOrder::kBig, 1, internal::PointTransform{AxesOf(c.options)});
    EXPECT_EQ(dst, BigEndianWords({expected[0], expected[1], expected[2]}));
  }
  // The cache is only read.
  EXPECT_EQ(PositionBits(*cache), point);
}

// Negation flips the sign bit alone; a value that is not negated keeps every bit.
TEST(MddWrite, SignedZerosAndNaNPayloads) {
  const std::vector<std::uint32_t> source = {
      0x00000000, 0x80000000, 0x7FC00123,  // +0.0, -0.0, quiet NaN with payload
      0x7F800000, 0xFF800000, 0xFFC54321,  // +inf, -inf, negative quiet NaN with payload
  };
  PointCachePtr cache = MakeCache(1, 2, 0.0f, 1.0f, source);
  TempDir dir;
  const Bytes plain = Export(dir, *cache, {});
  const Bytes negated = Export(dir, *cache, {.invertX = true, .invertY = true, .invertZ = true});
  ASSERT_EQ(plain.size(), MddFileSize(1, 2));
  ASSERT_EQ(negated.size(), MddFileSize(1, 2));
  for (std::size_t i = 0; i < source.size(); ++i) {
    SCOPED_TRACE("value " + std::to_string(i));
    EXPECT_EQ(WordAt(plain, 3 + i), source[i]);
    EXPECT_EQ(WordAt(negated, 3 + i), source[i] ^ 0x80000000u);
  }
  // Only the flagged slot changes.
  const Bytes onlyY = Export(dir, *cache, {.invertY = true});
  EXPECT_EQ(WordAt(onlyY, 3), 0x00000000u);
  EXPECT_EQ(WordAt(onlyY, 4), 0x00000000u);
  EXPECT_EQ(WordAt(onlyY, 5), 0x7FC00123u);
}

TEST(MddWrite, PointsFollowSampleThenPointOrder) {
  // Two samples of two points; with swapYZ and invertX each point (x, y, z) is
  // written as (-x, z, y).
  std::vector<std::uint32_t> source;
  for (int i = 1; i <= 12; ++i) source.push_back(FloatBits(static_cast<float>(i)));
  PointCachePtr cache = MakeCache(2, 2, 0.0f, 1.0f, source);
  TempDir dir;
  const Bytes bytes = Export(dir, *cache, {.swapYZ = true, .invertX = true});
  std::vector<std::uint32_t> words = {2, 2, FloatBits(0.0f), FloatBits(1.0f)};
  for (int p = 0; p < 4; ++p) {
    const float x = static_cast<float>(3 * p + 1);
    words.push_back(FloatBits(-x));
    words.push_back(FloatBits(x + 2));
    words.push_back(FloatBits(x + 1));
  }
  EXPECT_EQ(bytes, BigEndianWords(words));
}

TEST(MddWrite, SameCacheExportedTwice) {
  std::vector<std::uint32_t> source;
  for (int i = 1; i <= 6; ++i) source.push_back(FloatBits(static_cast<float>(i) * 0.5f));
  PointCachePtr cache = MakeCache(2, 1, 0.0f, 1.0f, source);
  TempDir dir;
  const Bytes all = Export(dir, *cache, {true, true, true, true}, "all.mdd");
  EXPECT_EQ(WordAt(all, 4), FloatBits(-0.5f));
  const Bytes none = Export(dir, *cache, {}, "none.mdd");
  std::vector<std::uint32_t> words = {2, 1, FloatBits(0.0f), FloatBits(1.0f)};
  words.insert(words.end(), source.begin(), source.end());
  EXPECT_EQ(none, BigEndianWords(words));
  EXPECT_EQ(PositionBits(*cache), source);
}

TEST(MddWrite, LargeCacheArrivesWhole) {
  // Megabytes of distinct words, so every boundary of the writer's buffer
  // falls somewhere inside a point; written with swapYZ and invertZ: (x, z, -y).
  constexpr std::uint32_t kSamples = 5, kPoints = 40009;
  std::vector<std::uint32_t> source(std::size_t{kSamples} * kPoints * 3);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint32_t>(i * 2654435761u);
  PointCachePtr cache = MakeCache(kSamples, kPoints, 2.0f, 0.5f, source);
  std::vector<std::uint32_t> words = {kSamples, kPoints};
  for (std::uint32_t f = 0; f < kSamples; ++f) words.push_back(FloatBits(2.0f + 2.0f * static_cast<float>(f)));
  for (std::size_t i = 0; i < source.size(); i += 3) {
    words.push_back(source[i]);
    words.push_back(source[i + 2]);
    words.push_back(source[i + 1] ^ 0x80000000u);
  }
  TempDir dir;
  const Bytes bytes = Export(dir, *cache, {.swapYZ = true, .invertZ = true});
  EXPECT_EQ(bytes.size(), MddFileSize(kSamples, kPoints));
  EXPECT_TRUE(bytes == BigEndianWords(words));
}

TEST(MddWrite, ManyFrameTimes) {
  // 300,000 frames of no points: megabytes of times, past any buffer; with
  // start 0 and rate 1 frame i is exactly i.
  constexpr std::uint32_t kFrames = 300000;
  TempDir dir;
  const Bytes bytes = Export(dir, *MakeCache(kFrames, 0, 0.0f, 1.0f, {}), {});
  ASSERT_EQ(bytes.size(), MddFileSize(kFrames, 0));
  std::uint32_t wrong = 0;
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    if (WordAt(bytes, 2 + i) != FloatBits(static_cast<float>(i)) && wrong++ < 5) {
      ADD_FAILURE() << "frame " << i << ": " << std::hex << WordAt(bytes, 2 + i);
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Applying map.Inverse() after map gives back every bit, for every
// combination and every byte-order direction.
TEST(AxisChange, InverseUndoesEveryCombination) {
  const std::vector<std::uint32_t> words = {
      0x3F800000, 0x80000000, 0x7FA00001,  // 1.0, -0.0, signalling NaN
      0x00000000, 0xFFC54321, 0x00000001,  // +0.0, negative NaN with payload, subnormal
      0x12345678, 0x9ABCDEF0, 0xFF800000,
  };
  Bytes original;
  for (std::uint32_t w : words) AppendLe32(original, w);
  const std::size_t points = words.size() / 3;
  for (const OptionCase& c : kOptionTable) {
    SCOPED_TRACE(Name(c.options));
    const AxisPermutation map = AxesOf(c.options);
    const AxisPermutation inverse = map.Inverse();
    for (ByteOrder middle : {ByteOrder::kBig, ByteOrder::kLittle}) {
      Bytes converted(original.size()), back(original.size());
      internal::TransformPoints(original.data(), ByteOrder::kLittle, converted.data(), middle, points, internal::PointTransform{map});
      internal::TransformPoints(converted.data(), middle, back.data(), ByteOrder::kLittle, points, internal::PointTransform{inverse});
      EXPECT_EQ(back, original);
    }
    // The map itself agrees with the table: slot k takes the component whose
    // value the table shows there, negated exactly when the table says so.
    const float table[3] = {c.first, c.second, c.third};
    for (int slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(map.source[slot], static_cast<int>(std::fabs(table[slot])) - 1);
      EXPECT_EQ(map.SignBits(slot), std::signbit(table[slot]) ? 0x80000000u : 0u);
    }
  }
}

TEST(ByteOrderHelpers, LoadAndStore) {
  const unsigned char bytes[4] = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(LoadU32(bytes, ByteOrder::kLittle), 0x04030201u);
  EXPECT_EQ(LoadU32(bytes, ByteOrder::kBig), 0x01020304u);
  unsigned char out[4];
  StoreU32(out, 0x8899AABB, ByteOrder::kBig);
  EXPECT_EQ(std::memcmp(out, "\x88\x99\xAA\xBB", 4), 0);
  StoreU32(out, 0x8899AABB, ByteOrder::kLittle);
  EXPECT_EQ(std::memcmp(out, "\xBB\xAA\x99\x88", 4), 0);
  // The largest cache the reader accepts: the size needs more than 32 bits.
  EXPECT_EQ(MddFileSize(357913941, 1), std::uint64_t{8} + 4 * std::uint64_t{357913941} + 4294967292u);
  // Beyond 64 bits the size saturates instead of wrapping.
  EXPECT_EQ(MddFileSize(0xFFFFFFFF, 0xFFFFFFFF), UINT64_MAX);
}

}  // namespace
}  // namespace ovrel::test
