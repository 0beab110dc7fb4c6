// Matching a cache onto a mesh whose vertices are in another order: for every
// vertex of the target mesh, the cache point whose rest position is nearest,
// and the reordering of each sample by that map. No I/O; standard library only.
//
// Positions are host floats, x y z per point. The rest positions are in the
// cache's point order (the cache's own mesh, or its first sample); the target
// vertices in the target mesh's order. Several target vertices may take the
// same point (a mesh split at UV seams repeats a position), so the map is not
// a permutation in general.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ovrel/status.h"

namespace ovrel {

// The default tolerance of MatchPoints: the larger of
//   1e-4 x the diagonal of the rest positions' bounding box, and
//   1e-5 x the distance from the origin to the box's farthest corner.
//
// Why: OBJ exporters commonly print coordinates with six significant digits
// ("%g"). Rounding x to six digits moves it by at most 5e-6 x |x| and reading
// the text back as float adds at most 2^-24 x |x|, so a vertex moves by at most
// 5.06e-6 x its distance from the origin. The second term covers that with a
// margin of two wherever the shape sits, also far from the origin (caches are
// often in world space). For a shape around the origin the first term is the
// larger one, 20 times the six-digit rounding, and also covers six decimals
// ("%.6f", 8.7e-7 at most) on any shape of a centimetre or more. It stays ten
// times below the spacing of the vertices of a million-vertex surface
// (about 1e-3 of the diagonal), so a vertex that is on no rest point (another
// mesh, an edited vertex) is still reported.
//
// `rest` holds 3 floats per point, at least one point, all finite; the result
// is then positive (or 0 when every rest point is the origin).
double DefaultMatchTolerance(std::span<const float> rest) noexcept;

struct MatchOptions {
  // A target vertex farther than this from every rest point is reported as
  // far (finite, >= 0; 0 accepts exact positions only). Default:
  // DefaultMatchTolerance(rest).
  std::optional<double> tolerance;
  // Threads that query the tree (and build its top levels); 0: as many as the
  // hardware has. The result does not depend on it.
  unsigned threads = 0;
};

struct MatchResult {
  // For every target vertex j, the rest point nearest to it; of several
  // points exactly equally near, the lowest index.
  std::vector<std::uint32_t> index;
  // The tolerance that was applied (the given one, or the default).
  double tolerance = 0.0;

  // Target vertices exactly equally near rest points at two or more
  // different places (a vertex halfway between two points): a warning for
  // the caller, since the choice of the lowest index is arbitrary there.
  // Copies of one rest position (the seam copies of a split mesh) are not
  // ties: the vertex takes the lowest of them, and a vertex on such a
  // position is an exact match. The first tied vertex when there is one.
  std::uint64_t tiedVertices = 0;
  std::uint32_t firstTied = 0;

  // Target vertices farther than the tolerance from every rest point: an
  // error for the caller (the meshes do not match). The first such vertex and
  // its distance to the nearest point, when there is one.
  std::uint64_t farVertices = 0;
  std::uint32_t firstFar = 0;
  double firstFarDistance = 0.0;

  // The largest distance of a target vertex to its nearest point, and the
  // first vertex at that distance (for --check).
  double maxDistance = 0.0;
  std::uint32_t maxDistanceVertex = 0;
};

// For every target vertex the nearest rest point, by Euclidean distance.
// `rest` and `target` hold 3 floats per point (their lengths are multiples of
// 3: asserted). Distances are computed in double; which of two points is
// nearer, and whether they are equally near, is decided exactly (the squared
// distances of float coordinates are compared without rounding), so the
// result depends on the coordinates only: not on the thread count, the tree's
// layout or the order of the computation.
//
// A k-d tree over the rest points is built once and queried from
// `options.threads` threads in chunks of target vertices. Memory beyond the two
// point sets and `result.index` (4 bytes per target vertex): the tree,
// MatchTreeBytes(rest points).
//
// Refusals, before any result is set: kNoRestPoints, kNoTargetVertices (an
// empty set); kTooManyPoints (more than 4,294,967,295 points in either set;
// detail 1: the count); kRestPointNotFinite, kTargetVertexNotFinite (a NaN or
// infinite coordinate; detail 1: the first such point's index);
// kBadMatchTolerance (a given tolerance that is negative or not finite);
// kOutOfMemory. Far and tied vertices are not refusals: they are counted in
// `result`, and FarVerticesMessage / TiedVerticesMessage describe them.
Status MatchPoints(std::span<const float> rest, std::span<const float> target, const MatchOptions& options,
                   MatchResult& result);

// The bytes of the search tree MatchPoints builds over `restPoints` points
// (19 to 23 per point: 16 for each point and its index, the rest for the
// bounding boxes of the nodes).
std::uint64_t MatchTreeBytes(std::uint64_t restPoints) noexcept;

// "3 of 1,200 target vertices are farther than 0.000173 from every rest
// point; the first is vertex 17, 0.25 from the nearest", or "" when none is.
std::string FarVerticesMessage(const MatchResult& result);
// "2 of 1,200 target vertices are equally near rest points at two or more
// places; the lowest point number was taken; the first is vertex 5", or ""
// when none is.
std::string TiedVerticesMessage(const MatchResult& result);

// Reorders one sample's raw points by a map of MatchPoints: output point j is
// input point index[j], 12 bytes copied as they are (any byte order, every
// bit kept, nothing decoded). `in` holds whole points (a multiple of 12
// bytes), `out` index.size() * 12 bytes, and every index is below the input's
// point count (asserted); `in` and `out` do not overlap.
void GatherPoints(std::span<const unsigned char> in, std::span<const std::uint32_t> index,
                  std::span<unsigned char> out) noexcept;

}  // namespace ovrel
