// Nearest rest point for every target vertex: a balanced k-d tree over the
// rest points, queried from several threads, with exact decisions between
// nearly equal distances.
//
// The tree is complete: every leaf sits at depth `depth`, node k has children
// 2k + 1 and 2k + 2, and a node of s points splits at its median into s / 2
// and s - s / 2 points along the axis where its points spread most. Each node
// keeps the exact bounding box of its points, so the distance from a target to
// a box never exceeds the distance to any point inside. The points live in
// the tree's order as {x, y, z, rest index}, 16 bytes each.
//
// Distances are squared sums in double. A double squared distance of float
// coordinates is within 5 units of 2^-53 of the exact value (one rounding for
// each difference, square and sum, all terms non-negative), so two computed
// values that differ by more than kSlack relative to them order the exact
// ones the same way; closer ones are compared exactly (ExactCompare). Boxes
// are pruned only when clearly farther than the best point by the same
// margin, so every point exactly as near as the nearest is seen.
#include "ovrel/match.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "c_locale.h"
#include "parallel.h"

namespace ovrel {
namespace {

// Points per leaf at most.
constexpr std::uint32_t kLeafPoints = 16;
// Relative margin between computed squared distances that decides without
// the exact comparison: far above the 10 units of 2^-53 two values can be off
// together.
constexpr double kSlack = 1e-14;
// Target vertices per chunk of work.
constexpr std::size_t kChunk = 4096;
// Searches that descend the tree side by side.
constexpr std::size_t kBatch = 16;
// Subtrees smaller than this are built by the thread that reached them.
constexpr std::uint32_t kParallelBuildPoints = 1u << 16;

struct TreePoint {
  float p[3];
  std::uint32_t index;
};
static_assert(sizeof(TreePoint) == 16);

struct Box {
  float lo[3];
  float hi[3];
};

// --- Exact arithmetic (floating-point expansions) ---------------------------
// Every value is a sum of doubles whose sum is exact. The coordinates are
// floats, so every difference, product and partial sum below stays far from
// overflow and underflow of double: floats lie within 2^128 and are multiples
// of 2^-149, their squares within 2^257 and multiples of 2^-298.

// a + b = s + e exactly.
inline void TwoSum(double a, double b, double& s, double& e) noexcept {
  s = a + b;
  const double bv = s - a;
  const double av = s - bv;
  e = (a - av) + (b - bv);
}

// a * b = p + e exactly (Dekker's product with Veltkamp's split).
inline void TwoProduct(double a, double b, double& p, double& e) noexcept {
  const auto split = [](double x, double& hi, double& lo) {
    const double c = 134217729.0 * x;  // 2^27 + 1
    hi = c - (c - x);
    lo = x - hi;
  };
  p = a * b;
  double ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  e = al * bl - (((p - ah * bh) - al * bh) - ah * bl);
}

// Adds `b` to the expansion e[0..n) (non-overlapping, increasing magnitude)
// in place; returns the new length n + 1 (zeros kept).
inline int Grow(double* e, int n, double b) noexcept {
  double q = b;
  for (int i = 0; i < n; ++i) {
    double s, err;
    TwoSum(q, e[i], s, err);
    e[i] = err;
    q = s;
  }
  e[n] = q;
  return n + 1;
}

// Appends the exact squared distance of a and b, as 18 terms, with `sign`.
inline int AddSquaredDistance(double* e, int n, const float* a, const float* b, double sign) noexcept {
  for (int i = 0; i < 3; ++i) {
    double hi, lo;
    TwoSum(double{a[i]}, -double{b[i]}, hi, lo);
    double p, q;
    TwoProduct(hi, hi, p, q);
    n = Grow(e, n, sign * p);
    n = Grow(e, n, sign * q);
    TwoProduct(hi, lo, p, q);
    n = Grow(e, n, sign * 2.0 * p);
    n = Grow(e, n, sign * 2.0 * q);
    TwoProduct(lo, lo, p, q);
    n = Grow(e, n, sign * p);
    n = Grow(e, n, sign * q);
  }
  return n;
}

// The sign of |t - a|^2 - |t - b|^2, exactly: -1, 0 or 1.
int ExactCompare(const float* t, const float* a, const float* b) noexcept {
  double e[36];
  int n = AddSquaredDistance(e, 0, t, a, 1.0);
  n = AddSquaredDistance(e, n, t, b, -1.0);
  for (int i = n - 1; i >= 0; --i) {
    if (e[i] > 0) return 1;
    if (e[i] < 0) return -1;
  }
  return 0;
}

inline double SquaredDistance(const float* a, const float* b) noexcept {
  const double dx = double{a[0]} - double{b[0]};
  const double dy = double{a[1]} - double{b[1]};
  const double dz = double{a[2]} - double{b[2]};
  return dx * dx + dy * dy + dz * dz;
}

// The squared distance from `t` to the nearest point of `box` (0 inside).
inline double BoxDistance(const Box& box, const float* t) noexcept {
  double sum = 0.0;
  for (int i = 0; i < 3; ++i) {
    double d = 0.0;
    if (t[i] < box.lo[i]) {
      d = double{box.lo[i]} - double{t[i]};
    } else if (t[i] > box.hi[i]) {
      d = double{t[i]} - double{box.hi[i]};
    }
    sum += d * d;
  }
  return sum;
}

class Tree {
 public:
  // `rest` is non-empty and finite; at most UINT32_MAX points.
  void Build(std::span<const float> rest, unsigned threads) {
    const std::uint64_t n = rest.size() / 3;
    depth_ = DepthFor(n);
    assert(depth_ <= 28);  // 2^32 points at most: the search stacks hold 32 boxes
    nodes_.resize((std::size_t{2} << depth_) - 1);
    leafStart_.resize((std::size_t{1} << depth_) + 1);
    points_.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      points_[i] = {{rest[3 * i], rest[3 * i + 1], rest[3 * i + 2]}, static_cast<std::uint32_t>(i)};
    }
    leafStart_.back() = static_cast<std::uint32_t>(n);
    BuildNode(0, 0, static_cast<std::uint32_t>(n), 0, threads);
  }

  static unsigned DepthFor(std::uint64_t n) noexcept {
    unsigned depth = 0;
    while ((n + (std::uint64_t{1} << depth) - 1) >> depth > kLeafPoints) ++depth;
    return depth;
  }

  const Box& root() const noexcept { return nodes_[0]; }

  struct Nearest {
    std::uint32_t index = 0;
    double squared = 0.0;
    bool tied = false;
  };

  // The nearest points of count <= kBatch targets (3 floats each, one after
  // the other). Every first descent reaches a leaf after `depth` levels (no
  // bound yet prunes anything), so the searches take those levels side by
  // side, each asking the memory for its next nodes ahead: a level's cache
  // misses of all of them overlap instead of queuing. Each then goes on alone.
  void QueryBatch(const float* targets, std::size_t count, Nearest* out) const noexcept {
    assert(count <= kBatch);
    const std::size_t firstLeaf = (std::size_t{1} << depth_) - 1;
    Search searches[kBatch];
    std::size_t node[kBatch];
    for (std::size_t i = 0; i < count; ++i) {
      searches[i].t = targets + 3 * i;
      node[i] = 0;
    }
    for (unsigned level = 0; level < depth_; ++level) {
      for (std::size_t i = 0; i < count; ++i) {
        Search& s = searches[i];
        const std::size_t left = 2 * node[i] + 1;
        const double dl = BoxDistance(nodes_[left], s.t);
        const double dr = BoxDistance(nodes_[left + 1], s.t);
        const bool leftFirst = dl <= dr;
        s.stack[s.top++] = {leftFirst ? left + 1 : left, leftFirst ? dr : dl};
        node[i] = leftFirst ? left : left + 1;
        if (node[i] < firstLeaf) {
          const Box* next = &nodes_[2 * node[i] + 1];
          __builtin_prefetch(next);
          __builtin_prefetch(next + 1);
        } else {
          __builtin_prefetch(&leafStart_[node[i] - firstLeaf]);
        }
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      Search& s = searches[i];
      ScanLeaf(s, node[i] - firstLeaf);
      Finish(s, firstLeaf);
      out[i] = {s.bestPoint->index, s.best, s.tied};
    }
  }

 private:
  struct Pending {
    std::size_t node;
    double distance;
  };
  // One search: the target, the best point so far, the boxes still to visit.
  struct Search {
    const float* t = nullptr;
    double best = HUGE_VAL;
    double bound = HUGE_VAL;  // best * (1 + kSlack): boxes and points beyond are passed over
    const TreePoint* bestPoint = nullptr;
    bool tied = false;
    int top = 0;  // entries of `stack`; they lie on one path, so at most depth_
    Pending stack[32];
  };

  // Visits the boxes left on the stack that may hold a point as near as the best.
  void Finish(Search& s, std::size_t firstLeaf) const noexcept {
    while (s.top > 0) {
      const Pending at = s.stack[--s.top];
      if (at.distance > s.bound) continue;
      std::size_t node = at.node;
      while (node < firstLeaf) {
        const std::size_t left = 2 * node + 1;
        const double dl = BoxDistance(nodes_[left], s.t);
        const double dr = BoxDistance(nodes_[left + 1], s.t);
        const bool leftFirst = dl <= dr;
        const double dNear = leftFirst ? dl : dr;
        const double dFar = leftFirst ? dr : dl;
        if (dFar <= s.bound) s.stack[s.top++] = {leftFirst ? left + 1 : left, dFar};
        if (dNear > s.bound) {
          node = SIZE_MAX;
          break;
        }
        node = leftFirst ? left : left + 1;
      }
      if (node != SIZE_MAX) ScanLeaf(s, node - firstLeaf);
    }
  }

  static bool SamePosition(const TreePoint& a, const TreePoint& b) noexcept {
    return a.p[0] == b.p[0] && a.p[1] == b.p[1] && a.p[2] == b.p[2];
  }

  void ScanLeaf(Search& s, std::size_t leaf) const noexcept {
    const TreePoint* end = points_.data() + leafStart_[leaf + 1];
    for (const TreePoint* p = points_.data() + leafStart_[leaf]; p != end; ++p) {
      const double d = SquaredDistance(s.t, p->p);
      if (d > s.bound) continue;
      int order;  // of p against the best point: -1 nearer, 0 equally near
      if (s.bestPoint == nullptr || d < s.best * (1.0 - kSlack)) {
        order = -1;
      } else if ((d == 0.0 && s.best == 0.0) || SamePosition(*p, *s.bestPoint)) {
        order = 0;  // both exactly on t, or the same position twice
      } else {
        order = ExactCompare(s.t, p->p, s.bestPoint->p);
      }
      if (order < 0) {
        s.best = d;
        s.bound = d * (1.0 + kSlack);
        s.bestPoint = p;
        s.tied = false;
      } else if (order == 0) {
        // Copies of one position are one place: taking the lowest of them
        // is no choice between places, so only another place is a tie.
        if (!SamePosition(*p, *s.bestPoint)) s.tied = true;
        if (p->index < s.bestPoint->index) s.bestPoint = p;
      }
    }
  }

  void BuildNode(std::size_t node, std::uint32_t lo, std::uint32_t hi, unsigned level, unsigned threads) {
    Box box{{points_[lo].p[0], points_[lo].p[1], points_[lo].p[2]},
            {points_[lo].p[0], points_[lo].p[1], points_[lo].p[2]}};
    for (std::uint32_t i = lo + 1; i < hi; ++i) {
      for (int k = 0; k < 3; ++k) {
        box.lo[k] = std::min(box.lo[k], points_[i].p[k]);
        box.hi[k] = std::max(box.hi[k], points_[i].p[k]);
      }
    }
    nodes_[node] = box;
    if (level == depth_) {
      leafStart_[node - ((std::size_t{1} << depth_) - 1)] = lo;
      return;
    }
    int axis = 0;
    double spread = -1.0;
    for (int k = 0; k < 3; ++k) {
      const double s = double{box.hi[k]} - double{box.lo[k]};
      if (s > spread) {
        spread = s;
        axis = k;
      }
    }
    const std::uint32_t mid = lo + (hi - lo) / 2;
    std::nth_element(points_.begin() + lo, points_.begin() + mid, points_.begin() + hi,
                     [axis](const TreePoint& a, const TreePoint& b) { return a.p[axis] < b.p[axis]; });
    if (threads > 1 && hi - lo >= kParallelBuildPoints) {
      // The two halves touch disjoint points and nodes.
      std::thread other;
      try {
        other = std::thread([&, node, mid, hi, level, threads] {
          BuildNode(2 * node + 2, mid, hi, level + 1, threads - threads / 2);
        });
      } catch (const std::system_error&) {
        BuildNode(2 * node + 1, lo, mid, level + 1, 1);
        BuildNode(2 * node + 2, mid, hi, level + 1, 1);
        return;
      }
      BuildNode(2 * node + 1, lo, mid, level + 1, threads / 2);
      other.join();
      return;
    }
    BuildNode(2 * node + 1, lo, mid, level + 1, 1);
    BuildNode(2 * node + 2, mid, hi, level + 1, 1);
  }

  unsigned depth_ = 0;
  std::vector<Box> nodes_;
  std::vector<std::uint32_t> leafStart_;
  std::vector<TreePoint> points_;
};

// The first point with a coordinate that is not finite, or SIZE_MAX.
std::size_t FirstNotFinite(std::span<const float> points) noexcept {
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i])) return i / 3;
  }
  return SIZE_MAX;
}

// What one chunk of target vertices found.
struct ChunkFindings {
  std::uint64_t tied = 0;
  std::uint32_t firstTied = 0;
  std::uint64_t far = 0;
  std::uint32_t firstFar = 0;
  double firstFarSquared = 0.0;
  double maxSquared = -1.0;
  std::uint32_t maxVertex = 0;
};

// A distance in the texts of a match: six significant digits, enough to compare with a tolerance.
std::string SixDigits(double value) {
  return internal::GText(value, 6);
}

}  // namespace

double DefaultMatchTolerance(std::span<const float> rest) noexcept {
  assert(rest.size() % 3 == 0 && !rest.empty());
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) lo[k] = hi[k] = rest[static_cast<std::size_t>(k)];
  for (std::size_t i = 3; i < rest.size(); i += 3) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], double{rest[i + static_cast<std::size_t>(k)]});
      hi[k] = std::max(hi[k], double{rest[i + static_cast<std::size_t>(k)]});
    }
  }
  double diagonal = 0.0, corner = 0.0;
  for (int k = 0; k < 3; ++k) {
    diagonal += (hi[k] - lo[k]) * (hi[k] - lo[k]);
    const double far = std::max(std::fabs(lo[k]), std::fabs(hi[k]));
    corner += far * far;
  }
  return std::max(1e-4 * std::sqrt(diagonal), 1e-5 * std::sqrt(corner));
}

std::uint64_t MatchTreeBytes(std::uint64_t restPoints) noexcept {
  const unsigned depth = Tree::DepthFor(restPoints);
  return restPoints * sizeof(TreePoint) + ((std::uint64_t{2} << depth) - 1) * sizeof(Box) +
         ((std::uint64_t{1} << depth) + 1) * sizeof(std::uint32_t);
}

Status MatchPoints(std::span<const float> rest, std::span<const float> target, const MatchOptions& options,
                   MatchResult& result) {
  assert(rest.size() % 3 == 0 && target.size() % 3 == 0);
  const std::uint64_t n = rest.size() / 3;
  const std::uint64_t m = target.size() / 3;
  if (n == 0) return Status(StatusCode::kNoRestPoints);
  if (m == 0) return Status(StatusCode::kNoTargetVertices);
  if (n > UINT32_MAX) return Status(StatusCode::kTooManyPoints, 0, n);
  if (m > UINT32_MAX) return Status(StatusCode::kTooManyPoints, 0, m);
  if (const std::size_t bad = FirstNotFinite(rest); bad != SIZE_MAX) {
    return Status(StatusCode::kRestPointNotFinite, 0, bad);
  }
  if (const std::size_t bad = FirstNotFinite(target); bad != SIZE_MAX) {
    return Status(StatusCode::kTargetVertexNotFinite, 0, bad);
  }
  if (options.tolerance && !(std::isfinite(*options.tolerance) && *options.tolerance >= 0.0)) {
    return Status(StatusCode::kBadMatchTolerance);
  }
  const double tolerance = options.tolerance ? *options.tolerance : DefaultMatchTolerance(rest);
  const double toleranceSquared = tolerance * tolerance;

  const unsigned buildThreads =
      std::max(1u, options.threads != 0 ? options.threads : std::thread::hardware_concurrency());
  const std::size_t chunks = (m + kChunk - 1) / kChunk;
  const auto threads = static_cast<unsigned>(std::min<std::size_t>(buildThreads, chunks));

  try {
    Tree tree;
    tree.Build(rest, buildThreads);
    std::vector<std::uint32_t> index(m);
    std::vector<ChunkFindings> findings(chunks);
    // A chunk cannot fail; the threads share them out.
    internal::ParallelFor(chunks, threads, [&](std::size_t chunk, unsigned) {
      ChunkFindings f;
      const std::size_t end = std::min<std::size_t>(m, (chunk + 1) * kChunk);
      Tree::Nearest batch[kBatch];
      for (std::size_t j = chunk * kChunk; j < end; ++j) {
        const std::size_t inBatch = (j - chunk * kChunk) % kBatch;
        if (inBatch == 0) tree.QueryBatch(&target[3 * j], std::min(kBatch, end - j), batch);
        const Tree::Nearest nearest = batch[inBatch];
        index[j] = nearest.index;
        const auto vertex = static_cast<std::uint32_t>(j);
        if (nearest.tied && f.tied++ == 0) f.firstTied = vertex;
        if (nearest.squared > toleranceSquared && f.far++ == 0) {
          f.firstFar = vertex;
          f.firstFarSquared = nearest.squared;
        }
        if (nearest.squared > f.maxSquared) {
          f.maxSquared = nearest.squared;
          f.maxVertex = vertex;
        }
      }
      findings[chunk] = f;

      return Status();
    });

    // Chunks in vertex order, so "first" means the lowest vertex.
    MatchResult out;
    out.tolerance = tolerance;
    double maxSquared = -1.0;
    for (const ChunkFindings& f : findings) {
      if (f.tied != 0 && out.tiedVertices == 0) out.firstTied = f.firstTied;
      out.tiedVertices += f.tied;
      if (f.far != 0 && out.farVertices == 0) {
        out.firstFar = f.firstFar;
        out.firstFarDistance = std::sqrt(f.firstFarSquared);
      }
      out.farVertices += f.far;
      if (f.maxSquared > maxSquared) {
        maxSquared = f.maxSquared;
        out.maxDistanceVertex = f.maxVertex;
      }
    }
    out.maxDistance = std::sqrt(maxSquared);
    out.index = std::move(index);
    result = std::move(out);
  } catch (const std::bad_alloc&) {
    return Status(StatusCode::kOutOfMemory);
  }
  return Status();
}

std::string FarVerticesMessage(const MatchResult& result) {
  if (result.farVertices == 0) return {};
  return GroupDigits(result.farVertices) + " of " + GroupDigits(result.index.size()) +
         " target vertices are farther than " + SixDigits(result.tolerance) +
         " from every rest point; the first is vertex " + GroupDigits(result.firstFar) + ", " +
         SixDigits(result.firstFarDistance) + " from the nearest";
}

std::string TiedVerticesMessage(const MatchResult& result) {
  if (result.tiedVertices == 0) return {};
  return GroupDigits(result.tiedVertices) + " of " + GroupDigits(result.index.size()) +
         " target vertices are equally near rest points at two or more places; the lowest point number "
         "was taken; the first is vertex " +
         GroupDigits(result.firstTied);
}

void GatherPoints(std::span<const unsigned char> in, std::span<const std::uint32_t> index,
                  std::span<unsigned char> out) noexcept {
  assert(in.size() % 12 == 0 && out.size() == index.size() * 12);
  [[maybe_unused]] const std::size_t points = in.size() / 12;
  const unsigned char* src = in.data();
  unsigned char* dst = out.data();
  const std::size_t count = index.size();
  // A map onto a mesh in another order reads the input at random: ask for
  // the point kAhead places on while this one is copied.
  constexpr std::size_t kAhead = 16;
  std::size_t j = 0;
  for (; j + kAhead < count; ++j) {
    assert(index[j] < points);
    __builtin_prefetch(src + 12 * std::size_t{index[j + kAhead]});
    std::memcpy(dst + 12 * j, src + 12 * std::size_t{index[j]}, 12);
  }
  for (; j < count; ++j) {
    assert(index[j] < points);
    std::memcpy(dst + 12 * j, src + 12 * std::size_t{index[j]}, 12);
  }
}

}  // namespace ovrel
