// PositionDiff: which points match, their distances, and where the first and
// the largest mismatch are, against values worked out by hand.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "ovrel/byte_source.h"
#include "ovrel/convert.h"
#include "ovrel/diff.h"
#include "test_support.h"

namespace ovrel {
namespace {

float Bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SameValue, BitsOrBothZeros) {
  struct Case {
    float a, b;
    bool same;
  };
  const Case cases[] = {
      {1.0f, 1.0f, true},
      {0.0f, -0.0f, true},
      {-0.0f, -0.0f, true},
      {Bits(0x7FC00000), Bits(0x7FC00000), true},   // the same NaN
      {Bits(0x7FC00000), Bits(0x7FC00001), false},  // payloads differ
      {Bits(0x7FC00000), Bits(0xFFC00000), false},  // signs differ
      {Bits(0x00000001), 0.0f, false},              // the smallest subnormal is not zero
      {1.0f, std::nextafter(1.0f, 2.0f), false},
      {INFINITY, INFINITY, true},
      {INFINITY, -INFINITY, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameValue(c.a, c.b), c.same) << std::bit_cast<std::uint32_t>(c.a) << " " << std::bit_cast<std::uint32_t>(c.b);
  }
}

TEST(PointDistance, EuclideanOrInfinite) {
  struct Case {
    std::array<float, 3> a, b;
    double distance;
  };
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 3}, 0.0},
      {{0, -0.0f, 0}, {-0.0f, 0, -0.0f}, 0.0},
      {{0, 0, 0}, {3, 4, 0}, 5.0},
      {{1, 1, 1}, {2, 3, 3}, 3.0},                                   // 1 + 4 + 4
      {{1, 2, 3}, {1, 2, NAN}, kInf},
      {{NAN, 2, 3}, {NAN, 2, 3}, 0.0},                               // the same NaN bits
      {{Bits(0x7FC00000), 0, 0}, {Bits(0x7FC00001), 0, 0}, kInf},    // different payloads
      {{INFINITY, 0, 0}, {INFINITY, 0, 0}, 0.0},
      {{3.4e38f, 0, 0}, {-3.4e38f, 0, 0}, 2 * static_cast<double>(3.4e38f)},  // no overflow in double
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PointDistance(c.a.data(), c.b.data()), c.distance) << c.a[0] << " " << c.b[0];
  }
}

// Two samples of two points; B differs from A in sample 0 point 1 by (3, 4, 0)
// and in sample 1 point 0 by (0, 0, 0.5).
TEST(PositionDiff, FindsTheFirstAndLargestMismatch) {
  const std::vector<float> a = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
  const std::vector<float> b = {0, 0, 0, 4, 5, 1, 2, 2, 2.5f, 3, 3, 3};
  struct Case {
    double tolerance;
    std::uint64_t differing;
    std::uint64_t differingSamples;
    std::uint64_t firstSample;
    std::uint32_t firstPoint;
  };
  const Case cases[] = {
      {0.0, 2, 2, 0, 1},
      {0.5, 1, 1, 0, 1},  // 0.5 is within, 5 is not
      {4.9, 1, 1, 0, 1},
      {5.0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    PositionDiff diff(2, c.tolerance);
    // Fed in pieces that do not line up with the samples.
    diff.Add({a.data(), 3}, {b.data(), 3});
    diff.Add({a.data() + 3, 6}, {b.data() + 3, 6});
    diff.Add({a.data() + 9, 3}, {b.data() + 9, 3});
    EXPECT_EQ(diff.compared(), 4u);
    EXPECT_EQ(diff.differing(), c.differing) << c.tolerance;
    EXPECT_EQ(diff.differingSamples(), c.differingSamples) << c.tolerance;
    EXPECT_EQ(diff.maxDistance(), 5.0);
    ASSERT_TRUE(diff.largest().has_value());
    EXPECT_EQ(diff.largest()->sample, 0u);
    EXPECT_EQ(diff.largest()->point, 1u);
    EXPECT_EQ(diff.rmsDistance(), std::sqrt((25.0 + 0.25) / 4));
    if (c.differing == 0) {
      EXPECT_FALSE(diff.first().has_value());
    } else {
      ASSERT_TRUE(diff.first().has_value());
      EXPECT_EQ(diff.first()->sample, c.firstSample);
      EXPECT_EQ(diff.first()->point, c.firstPoint);
      EXPECT_EQ(diff.first()->a, (std::array<float, 3>{1, 1, 1}));
      EXPECT_EQ(diff.first()->b, (std::array<float, 3>{4, 5, 1}));
    }
  }
}

TEST(PositionDiff, IdenticalAndNonFinite) {
  const std::vector<float> a = {1, -0.0f, NAN, 4, 5, 6};
  PositionDiff same(2, 0.0);
  same.Add(a, a);
  EXPECT_EQ(same.differing(), 0u);
  EXPECT_EQ(same.maxDistance(), 0.0);
  EXPECT_EQ(same.rmsDistance(), 0.0);
  EXPECT_FALSE(same.first().has_value());

  std::vector<float> b = a;
  b[4] = INFINITY;
  PositionDiff far(1, 1e30);  // one point per sample: the mismatch is sample 1
  far.Add(a, b);
  EXPECT_EQ(far.differing(), 1u);
  EXPECT_EQ(far.maxDistance(), kInf);
  EXPECT_EQ(far.rmsDistance(), kInf);
  ASSERT_TRUE(far.first().has_value());
  EXPECT_EQ(far.first()->sample, 1u);
  EXPECT_EQ(far.first()->point, 0u);
}

// A cache that ends before its header's end is truncated, also where the
// comparison stops before the missing bytes: the other cache has fewer
// samples, or other point counts. A is named first (the first size is its).
TEST(DiffCaches, ATruncatedCacheIsAFailureWhereverItEnds) {
  using test::Bytes;
  const Bytes complete = test::Pc2Bytes(1, 0.0f, 1.0f, 1, {1.0f, 2.0f, 3.0f});
  Bytes cutAfterOne = test::Pc2Bytes(1, 0.0f, 1.0f, 3, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f});
  cutAfterOne.resize(32 + 12);  // 68 bytes described
  const Bytes otherPoints = test::Pc2Bytes(2, 0.0f, 1.0f, 1, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f});
  const Bytes mddNoPointsCut = {0, 0, 5, 1, 0, 0, 0, 0};  // 1,281 frames, no times present
  const Bytes mddEmpty(8, 0);
  struct Case {
    const char* name;
    const Bytes* a;
    const Bytes* b;
    bool mddA, mddB;
    ExactSize described, present;
  };
  const Case cases[] = {
      {"A cut beyond B's samples", &cutAfterOne, &complete, false, false, 68, 44},
      {"B cut beyond A's samples", &complete, &cutAfterOne, false, false, 68, 44},
      {"A cut, point counts differ", &cutAfterOne, &otherPoints, false, false, 68, 44},
      {"MDD times cut, no points", &mddNoPointsCut, &mddEmpty, true, true, 5132, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource a(*c.a), b(*c.b);
    CacheInfo infoA, infoB;
    ASSERT_TRUE(ReadCacheInfo(a, c.mddA ? InputFormat::kMdd : InputFormat::kPc2, "", infoA).ok());
    ASSERT_TRUE(ReadCacheInfo(b, c.mddB ? InputFormat::kMdd : InputFormat::kPc2, "", infoB).ok());
    DiffReport report;
    EXPECT_EQ(DiffCaches(a, infoA, b, infoB, ConvertOptions{}, 0.0, report),
              Status(StatusCode::kTruncated, 0, c.described, c.present));
  }
}

}  // namespace
}  // namespace ovrel
