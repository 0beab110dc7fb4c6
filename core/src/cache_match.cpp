#include "ovrel/cache_match.h"

#include <utility>
#include <vector>

#include "ovrel/paths.h"

namespace ovrel {

Status MatchCacheOnto(const std::string& targetPath, const std::string& restMeshPath, std::uint32_t numPoints,
                      std::uint32_t numSamples, const std::function<Status(float* xyz)>& readFirstSample,
                      std::optional<double> tolerance, CacheMatch& out) {
  if (Status status = ReadObj(targetPath.c_str(), out.target); !status.ok()) return status;
  std::vector<float> rest;
  if (!restMeshPath.empty()) {
    BaseMesh base;
    if (Status status = ReadObj(restMeshPath.c_str(), base, true); !status.ok()) return status;
    if (base.numVertices() != numPoints) return Status(StatusCode::kMeshPointCount, 0, base.numVertices(), numPoints);
    rest = std::move(base.positions);
  } else {
    if (numSamples == 0) return Status(StatusCode::kNoRestPoints);
    rest.resize(std::size_t{numPoints} * 3);
    if (Status status = readFirstSample(rest.data()); !status.ok()) return status;
  }
  MatchOptions options;
  options.tolerance = tolerance;
  return MatchPoints(rest, out.target.positions, options, out.match);
}

std::string MatchSummary(const CacheMatch& match, const std::string& targetPath, std::uint32_t numPoints) {
  return GroupDigits(match.target.numVertices()) + " vertices of " + QuoteName(targetPath) + " onto " +
         GroupDigits(numPoints) + " points, tolerance " + FormatFloat(static_cast<float>(match.match.tolerance)) +
         ", largest distance " + FormatFloat(static_cast<float>(match.match.maxDistance));
}

}  // namespace ovrel
