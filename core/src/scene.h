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

// The frame number in the name of each of `count` OBJ files of a sequence
// with `timing`: the frames when every one is a whole number, else 0, 1, 2, ...
std::vector<std::int64_t> ObjFrameNumbers(const Timing& timing, std::uint32_t count);

// Writes `source` through `options` (its axes, scale, slice or resampling;
// options.output the scene format) to `path`. glTF needs options.fps (its
// keys are seconds, F(k) / fps); an OBJ sequence numbers its files by frame
// (by index when the frames are not whole numbers). `mesh` (may be null)
// gives faces and UVs. Returns the first failure; nothing is left behind.
Status WriteScene(const SampleSource& source, const std::string& path, const BaseMesh* mesh, const std::string& name,
                  const ConvertOptions& options, const OutputOptions& output, ConvertReport& report);

// Writes `source` as PC2 or MDD (options.output) to `out` (open, not yet
// committed), through the same plan and transform.
Status WriteCacheFromSamples(const SampleSource& source, OutputFile& out, const ConvertOptions& options,
                             ConvertReport& report);

}  // namespace ovrel::internal
