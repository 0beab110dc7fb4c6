#include "scene.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ovrel/gltf.h"
#include "ovrel/mdd.h"
#include "pipeline.h"
#include "sources.h"
#include "transform.h"

namespace ovrel::internal {
namespace {

// The output samples of a plan over `source`, transformed: sample k of the
// output in host floats.
class PlannedSamples {
 public:
  PlannedSamples(const SampleSource& source, const Plan& plan, const ConvertOptions& options)
      : source_(source), plan_(plan), transform_{options.axes, options.scale},
        values_(std::size_t{source.numPoints} * 3) {}

  // Fills xyz with output sample k; safe on one thread at a time.
  Status Read(std::uint32_t k, float* xyz) {
    std::uint32_t input = k;
    double weight = 0.0;
    std::uint32_t upper = k;
    if (plan_.selection) {
      input = plan_.selection->InputIndex(k);
    } else if (plan_.resample) {
      const ResampleStep step = plan_.resample->Step(k);
      input = step.lower;
      upper = step.upper;
      weight = step.weight;
    }
    if (Status status = source_.read(input, values_.data()); !status.ok()) return status;
    if (weight != 0.0) {
      if (upper_.empty()) upper_.resize(values_.size());
      if (Status status = source_.read(upper, upper_.data()); !status.ok()) return status;
      for (std::size_t j = 0; j < values_.size(); ++j) values_[j] = Interpolate(values_[j], upper_[j], weight);
    }
    TransformPoints(reinterpret_cast<const unsigned char*>(values_.data()), kHostByteOrder,
                    reinterpret_cast<unsigned char*>(xyz), kHostByteOrder, source_.numPoints, transform_);
    if (transform_.scale != 1.0) {
      for (std::size_t j = 0; j < values_.size(); ++j) {
        if (std::isfinite(values_[j]) && !std::isfinite(xyz[j])) return Status(StatusCode::kNotFinite);
      }
    }
    return Status();
  }

 private:
  const SampleSource& source_;
  const Plan& plan_;
  PointTransform transform_;
  std::vector<float> values_;
  std::vector<float> upper_;
};

// PlannedSamples for readers on several threads at once: each read takes a
// free one (a new one when all are busy), so there are as many as threads
// read at the same time, each with its buffers of one or two samples.
class SharedPlannedSamples {
 public:
  SharedPlannedSamples(const SampleSource& source, const Plan& plan, const ConvertOptions& options)
      : source_(source), plan_(plan), options_(options) {}

  Status Read(std::uint32_t k, float* xyz) {
    std::unique_ptr<PlannedSamples> mine;
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        mine = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!mine) mine = std::make_unique<PlannedSamples>(source_, plan_, options_);
    const Status status = mine->Read(k, xyz);
    const std::lock_guard lock(mutex_);
    free_.push_back(std::move(mine));
    return status;
  }

 private:
  const SampleSource& source_;
  const Plan& plan_;
  const ConvertOptions& options_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<PlannedSamples>> free_;
};

// The positions of PlannedSamples as chunks of one sample each, host order.
class SampleChunkSource final : public PositionChunks {
 public:
  SampleChunkSource(PlannedSamples& samples, std::uint32_t count, std::uint32_t points)
      : PositionChunks(kHostByteOrder), samples_(samples), count_(count), sample_(std::size_t{points} * 3) {}

  Status Next(std::span<const unsigned char>& chunk) override {
    chunk = {};
    if (next_ >= count_ || sample_.empty()) return Status();
    if (Status status = samples_.Read(next_++, sample_.data()); !status.ok()) return status;
    chunk = {reinterpret_cast<const unsigned char*>(sample_.data()), sample_.size() * 4};
    return Status();
  }

 private:
  PlannedSamples& samples_;
  std::uint32_t count_;
  std::uint32_t next_ = 0;
  std::vector<float> sample_;
};

double FrameOf(const Timing& timing, std::uint32_t k) { return SampleFrame(k, timing.startFrame, timing.sampleRate); }

}  // namespace

BatchedSamples::BatchedSamples(std::uint32_t numPoints, std::uint32_t numSamples, RunReader readRun,
                               std::uint64_t budget)
    : numSamples_(numSamples), values_(std::size_t{numPoints} * 3), readRun_(std::move(readRun)) {
  const std::uint64_t sampleBytes = std::max<std::uint64_t>(12 * std::uint64_t{numPoints}, 1);
  runLength_ = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(budget / sampleBytes, 1, std::max<std::uint32_t>(numSamples, 1)));
}

Status BatchedSamples::Read(std::uint32_t sample, float* xyz) {
  assert(sample < numSamples_);
  const std::lock_guard lock(mutex_);
  if (sample < first_ || sample - first_ >= count_) {
    const bool backwards = count_ != 0 && sample < first_;
    const std::uint32_t first = !backwards ? sample : sample + 1 >= runLength_ ? sample + 1 - runLength_ : 0;
    const std::uint32_t count = !backwards ? std::min(runLength_, numSamples_ - first) : sample + 1 - first;
    count_ = 0;  // nothing held while the run is read
    if (run_.empty()) run_.resize(std::size_t{runLength_} * values_);
    if (Status status = readRun_(first, count, run_.data()); !status.ok()) return status;
    first_ = first;
    count_ = count;
  }
  const float* from = run_.data() + std::size_t{sample - first_} * values_;
  std::copy(from, from + values_, xyz);
  return Status();
}

Status WriteScene(const SampleSource& source, const std::string& path, const BaseMesh* mesh, const std::string& name,
                  const ConvertOptions& options, const OutputOptions& output, ConvertReport& report) {
  Plan plan;
  if (Status status = MakePlan(source.numSamples, source.timing, options, plan); !status.ok()) return status;
  report.samples = plan.count;
  report.timing = plan.timing;
  // The transform is done here, so the writers take the values as they are;
  // on several threads at once when the source may be read so.
  SharedPlannedSamples samples(source, plan, options);
  std::mutex once;
  const SampleReader read = [&](std::uint32_t k, float* xyz) {
    std::unique_lock<std::mutex> lock(once, std::defer_lock);
    if (!source.readsInParallel) lock.lock();
    return samples.Read(k, xyz);
  };
  if (IsGltf(options.output)) {
    GltfOutput gltf;
    gltf.numPoints = source.numPoints;
    gltf.numSamples = plan.count;
    gltf.mesh = mesh;
    gltf.name = name;
    gltf.container = options.output == CacheFormat::kGlb ? GltfContainer::kGlb : GltfContainer::kGltf;
    gltf.options = output;
    gltf.readInParallel = source.readsInParallel;
    gltf.times.resize(plan.count);
    for (std::uint32_t k = 0; k < plan.count; ++k) {
      gltf.times[k] = static_cast<float>(FrameOf(plan.timing, k) / *options.fps);
    }
    return WriteGltf(path.c_str(), gltf, read);
  }
  ObjSequenceOutput obj;
  obj.pattern = path;
  obj.numPoints = source.numPoints;
  obj.mesh = mesh;
  obj.options = output;
  obj.readInParallel = source.readsInParallel;
  obj.frames.resize(plan.count);
  bool whole = true;
  for (std::uint32_t k = 0; k < plan.count && whole; ++k) {
    const double frame = FrameOf(plan.timing, k);
    whole = std::isfinite(frame) && frame == std::nearbyint(frame) && std::fabs(frame) < 9.0e15;
  }
  for (std::uint32_t k = 0; k < plan.count; ++k) {
    obj.frames[k] = whole ? static_cast<std::int64_t>(FrameOf(plan.timing, k)) : static_cast<std::int64_t>(k);
  }
  std::size_t failed = 0;
  return WriteObjSequence(obj, read, failed);
}

Status WriteCacheFromSamples(const SampleSource& source, OutputFile& out, const ConvertOptions& options,
                             ConvertReport& report) {
  Plan plan;
  if (Status status = MakePlan(source.numSamples, source.timing, options, plan); !status.ok()) return status;
  report.samples = plan.count;
  report.timing = plan.timing;
  PlannedSamples samples(source, plan, options);
  SampleChunkSource chunks(samples, plan.count, source.numPoints);
  const PointTransform asIs;  // PlannedSamples has transformed them
  return WithSink(out, kStreamSink, [&](PipelinedSink& sink) {
    if (options.output == CacheFormat::kPc2) {
      Pc2Header header;
      header.numPoints = source.numPoints;
      header.startFrame = plan.timing.startFrame;
      header.sampleRate = plan.timing.sampleRate;
      header.numSamples = plan.count;
      return WritePc2Body(sink, header, chunks, asIs);
    }
    // A resampling's rate is frames per sample: frames without fps.
    ConvertOptions clock;
    clock.fps = options.fps;
    clock.writeTimes = options.writeTimes;
    if (options.rate) clock.writeTimes.frames = true;
    const Timing timing = plan.timing;
    return WriteMddBody(sink, MddHeader{plan.count, source.numPoints},
                        ClockTimes([clock, timing](std::uint32_t k) { return MddTimeOf(k, timing, clock); }), chunks,
                        asIs);
  });
}

}  // namespace ovrel::internal
