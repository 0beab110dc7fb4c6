// MatchPoints and GatherPoints: point sets built here (shuffled, split at
// seams, printed as text, moved, duplicated), checked against the order they
// were made in and against a brute-force search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "ovrel/match.h"
#include "test_support.h"

namespace ovrel {
namespace {

using Points = std::vector<float>;

Points RandomPoints(std::size_t count, std::uint32_t seed, float low = -1.0f, float high = 1.0f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(low, high);
  Points points(3 * count);
  for (float& v : points) v = value(random);
  return points;
}

std::vector<std::uint32_t> Shuffled(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  return order;
}

// Point order[j] of `points` as point j.
Points Pick(const Points& points, const std::vector<std::uint32_t>& order) {
  Points out;
  out.reserve(3 * order.size());
  for (std::uint32_t i : order) out.insert(out.end(), points.begin() + 3 * i, points.begin() + 3 * i + 3);
  return out;
}

// A closed surface like a scanned head or a rock: a sphere of `rings` x
// `segments` vertices (no poles, so no two vertices share a position) with
// bumps, `size` across, centred at `centre`.
Points BumpySphere(int rings, int segments, double size, const double centre[3]) {
  Points points;
  for (int r = 1; r <= rings; ++r) {
    const double theta = M_PI * r / (rings + 1);
    for (int s = 0; s < segments; ++s) {
      const double phi = 2 * M_PI * s / segments;
      const double radius = 0.5 * size * (1.0 + 0.08 * std::sin(5 * phi) * std::sin(3 * theta));
      points.push_back(static_cast<float>(centre[0] + radius * std::sin(theta) * std::cos(phi)));
      points.push_back(static_cast<float>(centre[1] + radius * std::cos(theta)));
      points.push_back(static_cast<float>(centre[2] + radius * std::sin(theta) * std::sin(phi)));
    }
  }
  return points;
}

MatchResult Match(const Points& rest, const Points& target, MatchOptions options = {}) {
  MatchResult result;
  const Status status = MatchPoints(rest, target, options, result);
  EXPECT_TRUE(status.ok()) << status.Message();
  return result;
}

TEST(MatchPoints, ShuffledOrderMapsBackExactly) {
  const double origin[3] = {0, 0, 0};
  const Points plane = [] {  // every point at z = 0: an axis without extent
    Points p;
    for (int x = 0; x < 150; ++x) {
      for (int y = 0; y < 70; ++y) p.insert(p.end(), {0.01f * static_cast<float>(x), 0.013f * static_cast<float>(y), 0.0f});
    }
    return p;
  }();
  const struct {
    const char* name;
    Points rest;
  } cases[] = {
      {"one point", {0.5f, -2.0f, 3.0f}},
      {"two points", RandomPoints(2, 1)},
      {"half a leaf", RandomPoints(8, 2)},
      {"a leaf", RandomPoints(16, 3)},
      {"one over a leaf", RandomPoints(17, 3)},
      {"cube of 1,000", RandomPoints(1000, 4)},
      {"across chunks", RandomPoints(9001, 5, -1e3f, 1e3f)},
      {"surface", BumpySphere(60, 120, 2.0, origin)},
      {"plane", plane},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.rest.size() / 3;
    const std::vector<std::uint32_t> order = Shuffled(n, 7);
    const MatchResult result = Match(c.rest, Pick(c.rest, order));
    EXPECT_EQ(result.index, order);
    EXPECT_EQ(result.tiedVertices, 0u);
    EXPECT_EQ(result.farVertices, 0u);
    EXPECT_EQ(result.maxDistance, 0.0);
    EXPECT_EQ(result.tolerance, DefaultMatchTolerance(c.rest));
  }
}

TEST(MatchPoints, SeamCopiesTakeTheSamePoint) {
  // A target that repeats every fifth rest position (a mesh split at its UV
  // seams), in shuffled order.
  const Points rest = RandomPoints(5000, 11);
  std::vector<std::uint32_t> source(5000);
  std::iota(source.begin(), source.end(), 0u);
  for (std::uint32_t i = 0; i < 5000; i += 5) source.push_back(i);
  for (std::uint32_t i = 0; i < 5000; i += 25) source.push_back(i);  // three copies of some
  std::shuffle(source.begin(), source.end(), std::mt19937(12));
  const MatchResult result = Match(rest, Pick(rest, source));
  EXPECT_EQ(result.index, source);
  EXPECT_EQ(result.tiedVertices, 0u);  // copies in the target are not ties
  EXPECT_EQ(result.farVertices, 0u);
}

TEST(MatchPoints, TextRoundingStaysWithinTheDefaultTolerance) {
  // The rest shape as an exporter writes it as text and a reader parses it
  // back to float, in shuffled order: every vertex finds its own point.
  const struct {
    const char* name;
    double size;
    double centre[3];
    const char* format;
  } cases[] = {
      {"2 m head at the origin, %.6g", 2.0, {0, 0, 0}, "%.6g"},
      {"2 m head at the origin, %.6f", 2.0, {0, 1.1, 0}, "%.6f"},
      {"180 cm figure placed 36 m out in a centimetre scene, %.6g", 180.0, {1520.5, 87.25, -3310.0}, "%.6g"},
      {"5 cm prop 8 m from the origin, %.6g", 0.05, {8.12, -4.0, 1.27}, "%.6g"},
      {"3 cm prop, %.6f", 0.03, {0.3, 0.2, -0.1}, "%.6f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Points rest = BumpySphere(100, 200, c.size, c.centre);
    const std::vector<std::uint32_t> order = Shuffled(rest.size() / 3, 21);
    Points target = Pick(rest, order);
    double noise = 0.0;  // the largest distance the text moved a vertex by
    for (std::size_t j = 0; j < target.size(); j += 3) {
      double squared = 0.0;
      for (std::size_t k = j; k < j + 3; ++k) {
        char text[64];
        std::snprintf(text, sizeof text, c.format, double{target[k]});
        const float back = std::strtof(text, nullptr);
        squared += (double{back} - double{target[k]}) * (double{back} - double{target[k]});
        target[k] = back;
      }
      noise = std::max(noise, std::sqrt(squared));
    }
    ASSERT_GT(noise, 0.0);
    const MatchResult result = Match(rest, target);
    EXPECT_EQ(result.index, order);
    EXPECT_EQ(result.farVertices, 0u);
    EXPECT_EQ(result.maxDistance, noise);
    // With a margin: the tolerance is at least 1.5 times the rounding.
    EXPECT_LT(1.5 * noise, result.tolerance);
  }
}

TEST(MatchPoints, FarVerticesAreCountedWithTheFirst) {
  const Points rest = RandomPoints(3000, 31);
  const double tolerance = DefaultMatchTolerance(rest);
  // Vertex j moved along x by `shift` (in tolerances).
  const struct {
    const char* name;
    std::optional<double> tolerance;
    std::vector<std::pair<std::uint32_t, double>> moved;
    std::uint64_t far;
    std::uint32_t firstFar;
    double farShift;  // of the first far vertex, in tolerances
  } cases[] = {
      {"within the default", {}, {{10, 0.5}, {20, 0.9}}, 0, 0, 0},
      {"beyond it", {}, {{2500, 3.0}, {40, 0.5}, {900, 1.5}, {1700, 1000.0}}, 3, 900, 1.5},
      {"an explicit tolerance, ten times the default", 10 * tolerance, {{5, 3.0}, {6, 12.0}, {2999, 20.0}}, 2, 6, 12.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Points target = rest;
    for (const auto& [j, shift] : c.moved) target[3 * j] += static_cast<float>(shift * tolerance);
    MatchOptions options;
    options.tolerance = c.tolerance;
    const MatchResult result = Match(rest, target, options);
    EXPECT_EQ(result.farVertices, c.far);
    if (c.far != 0) {
      EXPECT_EQ(result.firstFar, c.firstFar);
      EXPECT_NEAR(result.firstFarDistance, c.farShift * tolerance, 1e-3 * tolerance);
      EXPECT_EQ(FarVerticesMessage(result).rfind(std::to_string(c.far) + " of 3,000 target vertices are farther than ", 0), 0u)
          << FarVerticesMessage(result);
    } else {
      EXPECT_EQ(FarVerticesMessage(result), "");
    }
    // A far vertex still gets its nearest point: the moved ones stay near
    // their own but for the one moved far away.
    for (const auto& [j, shift] : c.moved) {
      if (shift < 100) {
        EXPECT_EQ(result.index[j], j);
      }
    }
  }
}

TEST(MatchPoints, ToleranceZeroAcceptsExactPositionsOnly) {
  const Points rest = RandomPoints(100, 41);
  Points target = rest;
  target[3 * 17 + 1] = std::nextafter(target[3 * 17 + 1], 2.0f);
  MatchOptions options;
  options.tolerance = 0.0;
  const MatchResult result = Match(rest, target, options);
  EXPECT_EQ(result.farVertices, 1u);
  EXPECT_EQ(result.firstFar, 17u);
  EXPECT_EQ(result.index[17], 17u);
  EXPECT_EQ(FarVerticesMessage(result).substr(0, 70),
            "1 of 100 target vertices are farther than 0 from every rest point; the");
}

TEST(MatchPoints, DuplicateRestPositionsTakeTheLowestIndexSilently) {
  Points rest = RandomPoints(200, 51);
  // Point 10 repeats point 3; 5 repeats 120 and 40 repeats it again.
  const std::pair<std::uint32_t, std::uint32_t> copies[] = {{10, 3}, {5, 120}, {40, 120}};
  for (const auto& [to, from] : copies) std::copy_n(rest.begin() + 3 * from, 3, rest.begin() + 3 * to);
  const struct {
    std::uint32_t targetOf;  // the target vertex sits on this rest point
    std::uint32_t expected;
  } vertices[] = {{7, 7}, {10, 3}, {3, 3}, {120, 5}, {40, 5}, {199, 199}};
  Points target;
  for (const auto& v : vertices) target.insert(target.end(), rest.begin() + 3 * v.targetOf, rest.begin() + 3 * v.targetOf + 3);
  // And one near the duplicates of 3 but not on them: still one place.
  target.insert(target.end(), {rest[9] + 1e-5f, rest[10], rest[11]});
  // One halfway between points 0 and 1 (both at x = +-1 from it): a real tie.
  rest[0] = 1000, rest[1] = 0, rest[2] = 0, rest[3] = 1002, rest[4] = 0, rest[5] = 0;
  target.insert(target.end(), {1001, 0, 0});
  MatchOptions wide;
  wide.tolerance = 1.0;
  const MatchResult result = Match(rest, target, wide);
  for (std::size_t j = 0; j < std::size(vertices); ++j) EXPECT_EQ(result.index[j], vertices[j].expected) << j;
  EXPECT_EQ(result.index[std::size(vertices)], 3u);
  EXPECT_EQ(result.index.back(), 0u);
  EXPECT_EQ(result.tiedVertices, 1u);
  EXPECT_EQ(result.firstTied, 7u);
  EXPECT_EQ(result.farVertices, 0u);
  EXPECT_EQ(TiedVerticesMessage(result),
            "1 of 8 target vertices are equally near rest points at two or more places; the lowest point number "
            "was taken; the first is vertex 7");
  // The rest onto itself, copies and all: an exact match, no finding.
  EXPECT_EQ(Match(rest, rest).tiedVertices, 0u);
  EXPECT_EQ(TiedVerticesMessage(Match(rest, rest)), "");
}

TEST(MatchPoints, NearlyEqualDistancesAreDecidedExactly) {
  // Squared distances that round to the same double, or whose differences
  // do not fit in a double, decided by their exact values.
  const float big = 1048576.0f;         // 2^20
  const float tiny = 1.0f / 1048576.0f;  // 2^-20
  const float kMin = std::numeric_limits<float>::denorm_min();
  const float e24 = 16777216.0f;  // 2^24
  const float e25 = 33554432.0f;  // 2^25
  const struct {
    const char* name;
    Points rest;
    Points target;
    std::uint32_t expected;
    bool tied;
  } cases[] = {
      // 2^40 + 2^-40 against 2^40 + 2^-42: equal in double.
      {"below double precision", {big, tiny, 0, big, 0, tiny / 2}, {0, 0, 0}, 1, false},
      {"the same the other way round", {big, 0, tiny / 2, big, tiny, 0}, {0, 0, 0}, 0, false},
      {"equal exactly at different places", {big, tiny, 0, big, 0, tiny}, {0, 0, 0}, 0, true},
      {"mirror images", {1, 2, 3, -1, -2, -3}, {0, 0, 0}, 0, true},
      {"mirror images, the lower index second", {-1, -2, -3, 1, 2, 3, -1, -2, -3}, {0, 0, 0}, 0, true},
      // Differences of far-apart magnitudes: 3e38 - 1e-38 is not a double.
      {"differences beyond double", {1e-38f, 0, 0, -1e-38f, 0, 0, 2e-38f, 0, 0, 0, 0, 0}, {3e38f, 0, 0}, 2, false},
      // (13k)^2 = (5k)^2 + (12k)^2 with k = 2^24 + 1: squares of 54 bits and
      // more, a tie only in their exact values.
      {"a tie in squares beyond double", {13 * e24, -5, -12, -13, 5 * e24, 12 * e24}, {13 * e24, 5 * e24, 12 * e24}, 0, true},
      // (17k)^2 = (8k)^2 + (15k)^2 with k = 2^25 + 1: double makes the second nearer.
      {"a tie that double rounds apart", {17 * e25, -8, -15, -17, 8 * e25, 15 * e25}, {17 * e25, 8 * e25, 15 * e25}, 0, true},
      {"subnormal steps", {0, 0, kMin, 0, kMin, 3 * kMin, 0, 0, 3 * kMin}, {0, 0, 2 * kMin}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MatchResult result = Match(c.rest, c.target);
    EXPECT_EQ(result.index[0], c.expected);
    EXPECT_EQ(result.tiedVertices, c.tied ? 1u : 0u);
  }
}

// The nearest point by brute force. Valid for coordinates that are small
// multiples of a power of two, whose squared distances double holds exactly.
struct Expected {
  std::vector<std::uint32_t> index;
  std::vector<bool> tied;
  std::vector<double> squared;  // to the nearest point
};
Expected BruteForce(const Points& rest, const Points& target) {
  Expected e;
  for (std::size_t j = 0; j < target.size(); j += 3) {
    double best = HUGE_VAL;
    std::uint32_t at = 0;
    bool tied = false;
    for (std::size_t i = 0; i < rest.size(); i += 3) {
      double d = 0;
      for (int k = 0; k < 3; ++k) d += (double{target[j + k]} - rest[i + k]) * (double{target[j + k]} - rest[i + k]);
      if (d < best) {
        best = d;
        at = static_cast<std::uint32_t>(i / 3);
        tied = false;
      } else if (d == best && !std::equal(rest.begin() + i, rest.begin() + i + 3, rest.begin() + 3 * at)) {
        tied = true;  // another place equally near; a copy of the best position is none
      }
    }
    e.index.push_back(at);
    e.tied.push_back(tied);
    e.squared.push_back(best);
  }
  return e;
}

TEST(MatchPoints, AgreesWithBruteForceOnAnyThreadCount) {
  // Coarse lattices, so that many points coincide and many targets sit
  // exactly between points: the search must neither miss a point as near as
  // the best nor prune a box that holds one. Targets on a finer lattice, some
  // beyond the rest shape's box.
  std::mt19937 random(61);
  const auto lattice = [&](std::size_t count, float unit, int reach) {
    std::uniform_int_distribution<int> value(-reach, reach);
    Points p(3 * count);
    for (float& v : p) v = unit * static_cast<float>(value(random));
    return p;
  };
  const Points rest = lattice(2000, 0.5f, 6);      // 2,197 places in [-3, 3]
  const Points target = lattice(8000, 0.25f, 16);  // in [-4, 4]
  const Expected expected = BruteForce(rest, target);
  std::uint64_t tied = 0;
  for (bool t : expected.tied) tied += t ? 1 : 0;
  ASSERT_GT(tied, 500u);  // the lattice makes plenty

  // Targets beyond the tolerance, in both halves of the target (the work is
  // shared out in chunks of vertices).
  const double tolerance = 0.3;
  std::vector<std::uint32_t> far;
  for (std::size_t j = 0; j < expected.squared.size(); ++j) {
    if (expected.squared[j] > tolerance * tolerance) far.push_back(static_cast<std::uint32_t>(j));
  }
  ASSERT_GT(far.size(), 10u);
  ASSERT_GT(far.back(), 6000u);
  const auto largest = std::max_element(expected.squared.begin(), expected.squared.end());

  MatchOptions options;
  options.tolerance = tolerance;
  for (unsigned threads : {1u, 2u, 3u, 8u, 16u, 0u}) {
    SCOPED_TRACE(threads);
    options.threads = threads;
    const MatchResult result = Match(rest, target, options);
    EXPECT_EQ(result.index, expected.index);
    EXPECT_EQ(result.tiedVertices, tied);
    const auto firstTied = std::find(expected.tied.begin(), expected.tied.end(), true) - expected.tied.begin();
    EXPECT_EQ(result.firstTied, static_cast<std::uint32_t>(firstTied));
    EXPECT_EQ(result.farVertices, far.size());
    EXPECT_EQ(result.firstFar, far.front());
    EXPECT_EQ(result.firstFarDistance, std::sqrt(expected.squared[far.front()]));
    EXPECT_EQ(result.maxDistance, std::sqrt(*largest));
    EXPECT_EQ(result.maxDistanceVertex, largest - expected.squared.begin());
  }
}

TEST(MatchPoints, RefusesOutsideData) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Points good = RandomPoints(10, 71);
  Points restNan = good;
  restNan[3 * 5 + 1] = nan;
  restNan[3 * 8] = nan;
  Points targetInf = good;
  targetInf[3 * 3 + 2] = -inf;
  Points targetNan = good;
  targetNan[3 * 9] = nan;
  const struct {
    const char* name;
    Points rest;
    Points target;
    std::optional<double> tolerance;
    Status status;
    const char* message;
  } cases[] = {
      {"no rest points", {}, good, {}, Status(StatusCode::kNoRestPoints), "cannot match: there are no rest positions"},
      {"no target vertices", good, {}, {}, Status(StatusCode::kNoTargetVertices),
       "cannot match: the target mesh has no vertices"},
      {"NaN in the rest", restNan, good, {}, Status(StatusCode::kRestPointNotFinite, 0, 5),
       "cannot match: rest point 5 is not finite (NaN or infinity)"},
      {"infinity in the target", good, targetInf, {}, Status(StatusCode::kTargetVertexNotFinite, 0, 3),
       "cannot match: target vertex 3 is not finite (NaN or infinity)"},
      {"NaN in the target's last vertex", good, targetNan, {}, Status(StatusCode::kTargetVertexNotFinite, 0, 9), nullptr},
      {"negative tolerance", good, good, -1e-3, Status(StatusCode::kBadMatchTolerance),
       "cannot match: the tolerance must be a finite number of 0 or more"},
      {"NaN tolerance", good, good, std::numeric_limits<double>::quiet_NaN(), Status(StatusCode::kBadMatchTolerance), nullptr},
      {"infinite tolerance", good, good, std::numeric_limits<double>::infinity(), Status(StatusCode::kBadMatchTolerance), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MatchResult result;
    result.index = {42};
    result.tolerance = -7;
    MatchOptions options;
    options.tolerance = c.tolerance;
    const Status status = MatchPoints(c.rest, c.target, options, result);
    EXPECT_EQ(status, c.status);
    if (c.message != nullptr) {
      EXPECT_EQ(status.Message(), c.message);
    }
    EXPECT_EQ(result.index, std::vector<std::uint32_t>{42});  // untouched
    EXPECT_EQ(result.tolerance, -7);
  }
}

TEST(GatherPoints, ReordersRawPointsBitForBit) {
  // Raw bytes of any pattern (NaN payloads, either byte order: nothing is
  // decoded), over odd lengths on both sides.
  std::mt19937 random(81);
  const struct {
    std::size_t in, out;
  } sizes[] = {{1, 1}, {1, 5}, {2, 3}, {3, 3}, {5, 7}, {7, 2}, {13, 13}, {31, 33}, {33, 31}, {1023, 1025}, {4099, 4097}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.in << " -> " << size.out);
    std::vector<unsigned char> in(12 * size.in);
    for (unsigned char& b : in) b = static_cast<unsigned char>(random());
    const std::vector<std::vector<std::uint32_t>> maps = [&] {
      std::vector<std::uint32_t> reverse(size.out), any(size.out), constant(size.out, static_cast<std::uint32_t>(size.in - 1));
      std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(size.in - 1));
      for (std::size_t j = 0; j < size.out; ++j) {
        reverse[j] = static_cast<std::uint32_t>((size.out - 1 - j) % size.in);
        any[j] = pick(random);
      }
      return std::vector<std::vector<std::uint32_t>>{reverse, any, constant};
    }();
    for (const auto& index : maps) {
      std::vector<unsigned char> out(12 * size.out + 12, 0xA5);  // one point of guard bytes
      GatherPoints(in, index, std::span(out).first(12 * size.out));
      for (std::size_t j = 0; j < size.out; ++j) {
        ASSERT_TRUE(std::equal(out.begin() + 12 * j, out.begin() + 12 * j + 12, in.begin() + 12 * index[j])) << j;
      }
      EXPECT_TRUE(std::all_of(out.end() - 12, out.end(), [](unsigned char b) { return b == 0xA5; }));
    }
  }
}

TEST(GatherPoints, AppliesAMatchToEverySample) {
  // The whole trip: rest = sample 0, a target in another order, then each
  // sample reordered by the map lands where the target's vertices are.
  const Points rest = RandomPoints(777, 91);
  std::vector<std::uint32_t> order = Shuffled(777, 92);
  order.push_back(order[3]);  // a seam copy
  const MatchResult result = Match(rest, Pick(rest, order));
  ASSERT_EQ(result.index, order);
  for (std::uint32_t seed : {93u, 94u}) {
    const Points sample = RandomPoints(777, seed);
    std::vector<unsigned char> in(sample.size() * 4), out(order.size() * 12);
    std::memcpy(in.data(), sample.data(), in.size());
    GatherPoints(in, result.index, out);
    const Points expected = Pick(sample, order);
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size()), 0);
  }
}

}  // namespace
}  // namespace ovrel
