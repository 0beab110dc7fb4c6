// Point caches to and from the scene formats (glTF morph animation, OBJ
// sequences): a cache read sample by sample in host floats, through the same
// plan (slice, resampling) and transform (axes, scale) as the pipeline.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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
  // True when `read` may be called from several threads at once.
  bool readInParallel = false;
  // The input's format, and an MDD input's time table as stored (one per
  // sample; null for other inputs): KeepsMddTimes decides whether an MDD
  // output copies them, and glTF keys follow them where no resampling or new
  // start frame gives new times.
  CacheFormat format = CacheFormat::kPc2;
  const std::vector<float>* mddTimes = nullptr;
};

// Samples of a source that reads runs of samples at once (on threads of its
// own: an OBJ sequence), handed out one at a time: a sample outside the run
// held reads the run of up to `budget` bytes of samples that starts at it
// (or, going backwards, ends at it). Going forwards, the next run is read on
// a thread of its own while the samples of this one are handed out (when no
// thread can be started, when it is needed), and the run before stays for
// samples asked for a little out of order. A run read ahead that is never
// asked for is dropped with its failure, if any. Memory: three runs,
// whatever the number of samples. Read may be called from several threads (one at a
// time).
class BatchedSamples {
 public:
  // `readRun(first, count, xyz, failed)` fills count * numPoints * 3 floats;
  // on a failure `failed` is the sample it is about.
  using RunReader =
      std::function<Status(std::uint32_t first, std::uint32_t count, float* xyz, std::uint32_t& failed)>;
  BatchedSamples(std::uint32_t numPoints, std::uint32_t numSamples, RunReader readRun,
                 std::uint64_t budget = std::uint64_t{12} << 20);
  BatchedSamples(const BatchedSamples&) = delete;
  BatchedSamples& operator=(const BatchedSamples&) = delete;
  // Waits for a run being read ahead.
  ~BatchedSamples();

  // Fills xyz with sample `sample` (< numSamples).
  Status Read(std::uint32_t sample, float* xyz);
  // The sample of the first failure Read returned, if any (a run read ahead
  // that failed counts only once it is asked for).
  std::optional<std::uint32_t> failedSample();

 private:
  struct Run {
    std::unique_ptr<float[]> values;
    std::uint32_t first = 0;
    std::uint32_t count = 0;  // samples held, from first
    Status status;
    std::uint32_t failed = 0;  // the sample `status` is about
    bool Holds(std::uint32_t sample) const noexcept { return sample >= first && sample - first < count; }
  };
  // Reads `count` samples from `first` into `run`.
  void Fill(Run& run, std::uint32_t first, std::uint32_t count);
  // Waits for the run read ahead, if any.
  void Join();

  std::uint32_t numSamples_;
  std::size_t values_;  // floats a sample
  std::uint32_t runLength_;
  RunReader readRun_;
  std::mutex mutex_;
  Run held_;
  Run previous_;       // the run before held_, going forwards
  Run ahead_;          // read by reader_, or by this thread
  std::optional<std::uint32_t> failedSample_;
  std::thread reader_;
};

// The file names an OBJ sequence output of `source` under `pattern` gets:
// one per output sample, named by its frame (by its index when the frames
// are not whole numbers). kBadFramePattern, the plan's statuses.
Status ObjFrameNames(const SampleSource& source, const std::string& pattern, const ConvertOptions& options,
                     std::vector<std::string>& names);

// Writes `source` through `options` (its axes, scale, slice or resampling;
// options.output the scene format) to `path`. glTF needs options.fps (its
// keys are seconds, F(k) / fps); an OBJ sequence numbers its files by frame
// (by index when the frames are not whole numbers). `mesh` (may be null)
// gives faces and UVs. Returns the first failure; nothing is left behind.
// report.nonFinite counts the NaN and infinite values written (OBJ; glTF
// refuses them), report.unevenFrameTimes says MDD times were replaced by
// evenly spaced ones.
Status WriteScene(const SampleSource& source, const std::string& path, const BaseMesh* mesh, const std::string& name,
                  const ConvertOptions& options, const OutputOptions& output, ConvertReport& report);

// Morph targets three.js holds on this machine's GPU (its texture-array
// layers; beyond them it shows the rest pose without an error), and the
// count above which meshes vanish on many phones (three.js#24545).
inline constexpr std::uint32_t kBrowserTargets = 2048;
inline constexpr std::uint32_t kPhoneTargets = 241;
// Blend shapes Godot 3.2.3's AnimationPlayer animates: shape 1,024 and later
// keep weight 0, so their part of the clip shows the rest pose (measured).
inline constexpr std::uint32_t kGodot3Targets = 1024;

// The warnings of a glTF write: more targets than browsers or phones hold,
// and a largest error beyond the one asked for.
void AddGltfWarnings(const GltfWritten& written, const GltfEncoding& asked, std::vector<std::string>& warnings);

// Writes `source` as PC2 or MDD (options.output) to `out` (open, not yet
// committed), through the same plan and transform.
Status WriteCacheFromSamples(const SampleSource& source, OutputFile& out, const ConvertOptions& options,
                             ConvertReport& report);

}  // namespace ovrel::internal
