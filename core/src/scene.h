// Point caches to and from the scene formats (glTF morph animation, OBJ
// sequences): a cache read sample by sample in host floats, through the same
// plan (slice, resampling) and transform (axes, scale) as the pipeline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovrel/convert.h"
#include "ovrel/obj.h"
#include "ovrel/output_file.h"

namespace ovrel::internal {

// A cache by sample: `read(i, xyz)` fills numPoints * 3 host floats of input
// sample i; `timing` in frames.
struct SampleSource {
  std::uint32_t numPoints = 0;
  std::uint32_t numSamples = 0;
  Timing timing;
  SampleReader read;
};

// Writes `source` through `options` (its axes, scale, slice or resampling;
// options.output the scene format) to `path`. glTF needs options.fps (its
// keys are seconds, F(k) / fps); an OBJ sequence numbers its files by frame
// (by index when the frames are not whole numbers). `mesh` (may be null)
// gives faces and UVs. Returns the first failure; nothing is left behind.
Status WriteScene(const SampleSource& source, const std::string& path, const BaseMesh* mesh, const std::string& name,
                  const ConvertOptions& options, const OutputOptions& output, ConvertReport& report);

// Morph targets three.js holds on this machine's GPU (its texture-array
// layers; beyond them it shows the rest pose without an error), and the
// count above which meshes vanish on many phones (three.js#24545).
inline constexpr std::uint32_t kBrowserTargets = 2048;
inline constexpr std::uint32_t kPhoneTargets = 241;

// The warnings of a glTF write of `samples` samples: more targets than
// browsers or phones hold, and a largest error beyond the one asked for.
void AddGltfWarnings(const GltfWritten& written, std::uint32_t samples, const GltfEncoding& asked,
                     std::vector<std::string>& warnings);

// Writes `source` as PC2 or MDD (options.output) to `out` (open, not yet
// committed), through the same plan and transform.
Status WriteCacheFromSamples(const SampleSource& source, OutputFile& out, const ConvertOptions& options,
                             ConvertReport& report);

}  // namespace ovrel::internal
