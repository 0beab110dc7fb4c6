// A cache matched onto a target OBJ: what a conversion with a match mesh and
// --check --match-mesh both do, in one place. The rest points are a base
// mesh's (vertex i is point i) or the cache's first sample.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ovrel/match.h"
#include "ovrel/obj.h"
#include "ovrel/status.h"

namespace ovrel {

struct CacheMatch {
  BaseMesh target;    // the target mesh as read (faces and UVs included)
  MatchResult match;  // the map and what it found
};

// Reads the target at `targetPath` and the rest points (from `restMeshPath`
// when not empty, else `readFirstSample` into numPoints * 3 floats), and
// matches them with `tolerance` (the default without one). The readers'
// statuses; kMeshPointCount for a rest mesh of another vertex count;
// kNoRestPoints for a cache without samples and no rest mesh. Far and tied
// vertices are in out.match (the caller decides what they mean).
Status MatchCacheOnto(const std::string& targetPath, const std::string& restMeshPath, std::uint32_t numPoints,
                      std::uint32_t numSamples, const std::function<Status(float* xyz)>& readFirstSample,
                      std::optional<double> tolerance, CacheMatch& out);

// The report line of a match: "800 vertices of 'm.obj' onto 800 points,
// tolerance 1e-05, largest distance 0".
std::string MatchSummary(const CacheMatch& match, const std::string& targetPath, std::uint32_t numPoints);

}  // namespace ovrel
