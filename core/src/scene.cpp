#include "scene.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <mutex>
#include <vector>

#include "ovrel/gltf.h"
#include "ovrel/mdd.h"
#include "ovrel/timing.h"
#include "c_locale.h"
#include "ovrel/vat.h"
#include "pipeline.h"
#include "sources.h"
#include "transform.h"

namespace ovrel::internal {
namespace {

// The output samples of a plan over `source`, transformed: sample k of the
// output in host floats. Read may be called from several threads at once
// (each call takes buffers of its own from a pool, as many as calls run at
// once) when the source may be read so.
class PlannedSamples {
 public:
  // With countNonFinite false, nonFinite() stays 0 (for a caller that
  // counts them itself).
  PlannedSamples(const SampleSource& source, const Plan& plan, const ConvertOptions& options,
                 bool countNonFinite = true)
      : source_(source),
        plan_(plan),
        transform_{options.axes, options.scale},
        asIs_(options.axes.IsIdentity() && options.scale == 1.0),
        countNonFinite_(countNonFinite),
        counted_(plan.count, 0) {}

  // NaN and infinite values of the samples read so far (each sample once),
  // and the index of the first among all output values.
  std::uint64_t nonFinite() const noexcept { return nonFinite_; }
  std::uint64_t firstNonFinite() const noexcept { return firstNonFinite_; }

  // Fills xyz with output sample k.
  Status Read(std::uint32_t k, float* xyz) {
    std::unique_ptr<Buffers> mine;
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        mine = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!mine) mine = std::make_unique<Buffers>();
    const Status status = ReadWith(*mine, k, xyz);
    const std::lock_guard lock(mutex_);
    free_.push_back(std::move(mine));
    return status;
  }

  // The input sample whose time output sample k keeps: the k-th lowest of
  // a slice (a backward slice keeps times increasing), k without one.
  std::uint32_t TimeIndexOf(std::uint32_t k) const {
    return plan_.selection ? SelectionTimeIndex(*plan_.selection, k) : k;
  }

 private:
  // A sample, and its upper neighbour for a resampling.
  struct Buffers {
    std::vector<float> values;
    std::vector<float> upper;
  };

  Status ReadWith(Buffers& buffers, std::uint32_t k, float* xyz) {
    std::vector<float>& values_ = buffers.values;
    std::vector<float>& upper_ = buffers.upper;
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
    const std::size_t values = std::size_t{source_.numPoints} * 3;
    if (weight == 0.0 && asIs_) {
      // Nothing to compute: the sample goes straight where it is wanted.
      if (Status status = source_.read(input, xyz); !status.ok()) return status;
    } else {
      if (values_.empty()) values_.resize(values);
      if (Status status = source_.read(input, values_.data()); !status.ok()) return status;
      if (weight != 0.0) {
        if (upper_.empty()) upper_.resize(values);
        if (Status status = source_.read(upper, upper_.data()); !status.ok()) return status;
        for (std::size_t j = 0; j < values; ++j) values_[j] = Interpolate(values_[j], upper_[j], weight);
      }
      TransformPoints(reinterpret_cast<const unsigned char*>(values_.data()), kHostByteOrder,
                      reinterpret_cast<unsigned char*>(xyz), kHostByteOrder, source_.numPoints, transform_);
      if (transform_.scale != 1.0) {
        for (std::size_t j = 0; j < values; ++j) {
          if (std::isfinite(values_[j]) && !std::isfinite(xyz[j])) return Status(StatusCode::kNotFinite);
        }
      }
    }
    if (!countNonFinite_) return Status();
    std::uint64_t found = 0;
    std::uint64_t first = 0;
    for (std::size_t j = 0; j < values; ++j) {
      if (std::isfinite(xyz[j])) continue;
      if (found == 0) first = std::uint64_t{k} * values + j;
      ++found;
    }
    const std::lock_guard lock(mutex_);
    if (!counted_[k]) {
      counted_[k] = 1;
      // The lowest index, as a read in order finds it first.
      if (found != 0 && (nonFinite_ == 0 || first < firstNonFinite_)) firstNonFinite_ = first;
      nonFinite_ += found;
    }
    return Status();
  }

  const SampleSource& source_;
  const Plan& plan_;
  PointTransform transform_;
  bool asIs_;            // the transform changes nothing
  bool countNonFinite_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Buffers>> free_;
  std::vector<char> counted_;
  std::uint64_t nonFinite_ = 0;
  std::uint64_t firstNonFinite_ = 0;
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

double FrameOf(const Timing& timing, std::uint32_t k) { return SampleFrame(k, timing); }

// Whether MDD times stay what they are on the way to a scene: no resampling
// and no new start frame give new ones.
bool FollowsMddTimes(const SampleSource& source, const ConvertOptions& options) {
  return source.mddTimes != nullptr && !options.rate && !options.startFrame;
}

// The MDD times the output keeps only a timing of (PC2, recomputed MDD times,
// glTF keys from a resampling) are not evenly spaced: the output loses them.
bool LosesUnevenTimes(const SampleSource& source, const Plan& plan) {
  if (source.mddTimes == nullptr) return false;
  SpacingCheck spacing;
  if (plan.selection) {
    // The kept times in file order.
    const SampleSelection& selection = *plan.selection;
    for (std::uint32_t k = 0; k < selection.count; ++k) {
      spacing.Add((*source.mddTimes)[SelectionTimeIndex(selection, k)]);
    }
  } else {
    for (const float time : *source.mddTimes) spacing.Add(time);
  }
  return !spacing.even();
}

// The frame number of every output sample of an OBJ sequence: the frame,
// or the index when the frames are not all whole numbers.
std::vector<std::int64_t> ObjFrames(const Plan& plan) {
  std::vector<std::int64_t> frames(plan.count);
  bool whole = true;
  for (std::uint32_t k = 0; k < plan.count && whole; ++k) {
    const double frame = FrameOf(plan.timing, k);
    whole = std::isfinite(frame) && frame == std::nearbyint(frame) && std::fabs(frame) < 9.0e15;
  }
  for (std::uint32_t k = 0; k < plan.count; ++k) {
    frames[k] = whole ? static_cast<std::int64_t>(FrameOf(plan.timing, k)) : static_cast<std::int64_t>(k);
  }
  return frames;
}

// The timing the plan starts from: an MDD's from its first two times.
Status PlanFor(const SampleSource& source, const ConvertOptions& options, Plan& plan) {
  return MakePlan(source.numSamples, source.timing, options, plan);
}

// Three significant digits: what a warning needs of a distance.
std::string Short(double value) { return GText(value, 3); }

}  // namespace

BatchedSamples::BatchedSamples(std::uint32_t numPoints, std::uint32_t numSamples, RunReader readRun,
                               std::uint64_t budget)
    : numSamples_(numSamples), values_(std::size_t{numPoints} * 3), readRun_(std::move(readRun)) {
  const std::uint64_t sampleBytes = std::max<std::uint64_t>(12 * std::uint64_t{numPoints}, 1);
  runLength_ = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(budget / sampleBytes, 1, std::max<std::uint32_t>(numSamples, 1)));
}

BatchedSamples::~BatchedSamples() { Join(); }

std::optional<std::uint32_t> BatchedSamples::failedSample() {
  const std::lock_guard lock(mutex_);
  return failedSample_;
}

void BatchedSamples::Join() {
  if (reader_.joinable()) reader_.join();
}

void BatchedSamples::Fill(Run& run, std::uint32_t first, std::uint32_t count) {
  // Not value-initialised: the reader's threads touch the pages first.
  if (!run.values) run.values.reset(new float[std::size_t{runLength_} * values_]);
  run.count = 0;
  run.failed = first;
  run.status = readRun_(first, count, run.values.get(), run.failed);
  run.first = first;
  if (run.status.ok()) run.count = count;
}

Status BatchedSamples::Read(std::uint32_t sample, float* xyz) {
  assert(sample < numSamples_);
  const std::lock_guard lock(mutex_);
  if (!held_.Holds(sample) && previous_.Holds(sample)) {
    // Readers on several threads ask for samples a little out of order.
    const float* from = previous_.values.get() + std::size_t{sample - previous_.first} * values_;
    std::copy(from, from + values_, xyz);
    return Status();
  }
  if (!held_.Holds(sample)) {
    Join();
    bool backwards = false;
    if (ahead_.Holds(sample) || (ahead_.first == sample && !ahead_.status.ok())) {
      // held_ -> previous_ -> ahead_ (its buffer for the next run) -> held_
      std::swap(previous_, held_);
      std::swap(held_, ahead_);
    } else {
      backwards = held_.count != 0 && sample < held_.first;
      const std::uint32_t first = !backwards ? sample : sample + 1 >= runLength_ ? sample + 1 - runLength_ : 0;
      Fill(held_, first, !backwards ? std::min(runLength_, numSamples_ - first) : sample + 1 - first);
    }
    ahead_.count = 0;
    ahead_.status = Status();
    if (!held_.status.ok()) {
      const Status failed = held_.status;
      held_.status = Status();
      if (!failedSample_) failedSample_ = held_.failed;
      return failed;
    }
    // Going forwards: the next run, while this one is handed out.
    const std::uint32_t next = held_.first + held_.count;
    if (!backwards && sample - held_.first <= runLength_ / 2 && next < numSamples_) {
      const std::uint32_t count = std::min(runLength_, numSamples_ - next);
      ahead_.first = next;
      try {
        reader_ = std::thread([this, next, count] { Fill(ahead_, next, count); });
      } catch (const std::system_error&) {
        ahead_.first = numSamples_;  // read when it is asked for
      }
    } else {
      ahead_.first = numSamples_;
    }
  }
  const float* from = held_.values.get() + std::size_t{sample - held_.first} * values_;
  std::copy(from, from + values_, xyz);
  return Status();
}

void AddGltfWarnings(const GltfWritten& written, const GltfEncoding& asked,
                     std::vector<std::string>& warnings) {
  const std::string count = GroupDigits(written.targets) + " morph targets";
  const std::string fewer =
      "; --max-targets or --max-error make fewer, and --output-format vat (a vertex animation texture) holds any count";
  if (written.targets > kBrowserTargets) {
    warnings.push_back(count + " (one per sample): three.js in a browser holds about " + GroupDigits(kBrowserTargets) +
                       " and shows the rest pose beyond them" + fewer);
  } else if (written.targets > kPhoneTargets) {
    warnings.push_back(count + ": meshes with more than " + std::to_string(kPhoneTargets) +
                       " vanish on many phones" + fewer);
  }
  if (written.targets > kGodot3Targets) {
    warnings.push_back(count + ": Godot 3 animates the first " + GroupDigits(kGodot3Targets) +
                       " only and shows the rest pose after them" + fewer);
  }
  if (asked.maxError && written.maxError > *asked.maxError) {
    warnings.push_back("the largest error is " + Short(written.maxError) + ", more than --max-error " +
                       Short(*asked.maxError) + " asks: the quantization's half step (" +
                       Short(0.5 * written.step) + ") alone reaches it; more --quantize bits hold it");
  }
}

Status ObjFrameNames(const SampleSource& source, const std::string& pattern, const ConvertOptions& options,
                     std::vector<std::string>& names) {
  Plan plan;
  if (Status status = PlanFor(source, options, plan); !status.ok()) return status;
  names.clear();
  for (const std::int64_t frame : ObjFrames(plan)) {
    std::string name;
    if (Status status = ExpandFramePattern(pattern, frame, name); !status.ok()) return status;
    names.push_back(std::move(name));
  }
  return Status();
}

Status WriteScene(const SampleSource& source, const std::string& path, const BaseMesh* mesh, const std::string& name,
                  const ConvertOptions& options, const OutputOptions& output, ConvertReport& report) {
  Plan plan;
  if (Status status = PlanFor(source, options, plan); !status.ok()) return status;
  report.samples = plan.count;
  report.points = source.numPoints;
  report.timing = plan.timing;
  // The mesh's own positions (the rest pose of glTF and VAT) are in the
  // cache's space: they take the same axis change and scale as every sample.
  BaseMesh moved;
  if (mesh != nullptr && (!options.axes.IsIdentity() || options.scale != 1.0)) {
    moved = *mesh;
    const PointTransform transform{options.axes, options.scale};
    TransformPoints(reinterpret_cast<const unsigned char*>(mesh->positions.data()), kHostByteOrder,
                    reinterpret_cast<unsigned char*>(moved.positions.data()), kHostByteOrder, mesh->numVertices(),
                    transform);
    mesh = &moved;
  }
  // The transform is done here, so the writers take the values as they are;
  // on several threads at once when the source may be read so.
  PlannedSamples samples(source, plan, options);
  std::mutex once;
  const SampleReader read = [&](std::uint32_t k, float* xyz) {
    std::unique_lock<std::mutex> lock(once, std::defer_lock);
    if (!source.readInParallel) lock.lock();
    return samples.Read(k, xyz);
  };
  Status status;
  if (options.output == CacheFormat::kVat) {
    // Evenly spaced samples at fps / sampleRate texture frames per second.
    VatOutput vat{.numPoints = source.numPoints, .numSamples = plan.count, .timing = plan.timing,
                  .fps = *options.fps, .mesh = mesh, .name = name, .vat = options.vat, .options = output};
    report.unevenFrameTimes = LosesUnevenTimes(source, plan);
    status = WriteVat(path.c_str(), vat, read);
  } else
  if (IsGltf(options.output)) {
    GltfOutput gltf;
    gltf.numPoints = source.numPoints;
    gltf.numSamples = plan.count;
    gltf.mesh = mesh;
    gltf.name = name;
    gltf.container = options.output == CacheFormat::kGlb ? GltfContainer::kGlb : GltfContainer::kGltf;
    gltf.options = output;
    // Key 0 at 0 s, so that the clip moves at once in an engine whatever the
    // shot's first frame; that frame goes into the file's extras, from which
    // the way back restores it.
    gltf.readInParallel = source.readInParallel;
    gltf.times.resize(plan.count);
    const bool follow = FollowsMddTimes(source, options);
    const auto frameOf = [&](std::uint32_t k) {
      return follow ? FrameOfStoredMddTime((*source.mddTimes)[samples.TimeIndexOf(k)], source.timing, options)
                    : FrameOf(plan.timing, k);
    };
    const double first = plan.count != 0 ? frameOf(0) : 0.0;
    for (std::uint32_t k = 0; k < plan.count; ++k) {
      gltf.times[k] = static_cast<float>((frameOf(k) - first) / *options.fps);
    }
    gltf.startFrame = first;
    report.unevenFrameTimes = !follow && LosesUnevenTimes(source, plan);
    gltf.encoding = options.gltf;
    GltfWritten written;
    status = WriteGltf(path.c_str(), gltf, read, &written);
    if (status.ok()) report.gltf = written;
    report.failedFile = written.failedFile;
    report.filesWritten = written.filesWritten;
    report.filesReplaced = written.filesReplaced;
  } else {
    ObjSequenceOutput obj;
    obj.pattern = path;
    obj.numPoints = source.numPoints;
    obj.mesh = mesh;
    obj.options = output;
    obj.readInParallel = source.readInParallel;
    obj.frames = ObjFrames(plan);
    report.unevenFrameTimes = LosesUnevenTimes(source, plan);
    ObjSequenceResult written;
    status = WriteObjSequence(obj, read, written);
    report.failedFile = written.failedFile;
    report.filesWritten = written.written;
    report.filesReplaced = written.replaced;
  }
  report.nonFinite = samples.nonFinite();
  report.firstNonFinite = samples.firstNonFinite();
  return status;
}

Status WriteCacheFromSamples(const SampleSource& source, OutputFile& out, const ConvertOptions& options,
                             ConvertReport& report) {
  Plan plan;
  if (Status status = PlanFor(source, options, plan); !status.ok()) return status;
  report.samples = plan.count;
  report.points = source.numPoints;
  report.timing = plan.timing;
  // The chunks count NaN and infinite values as they are written.
  PlannedSamples samples(source, plan, options, false);
  SampleChunkSource chunks(samples, plan.count, source.numPoints);
  const bool keepTimes = source.mddTimes != nullptr && KeepsMddTimes(source.format, options);
  report.unevenFrameTimes = !keepTimes && LosesUnevenTimes(source, plan);
  const PointTransform asIs;  // PlannedSamples has transformed them
  const Status written = WithSink(out, kStreamSink, [&](PipelinedSink& sink) {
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
    const MddHeader header{plan.count, source.numPoints};
    if (keepTimes) {
      // Each kept sample keeps its own time, bit for bit.
      const auto times = [&](std::uint32_t first, std::uint32_t n, float* into) {
        for (std::uint32_t k = first; k < first + n; ++k) into[k - first] = (*source.mddTimes)[samples.TimeIndexOf(k)];
        return Status();
      };
      return WriteMddBody(sink, header, times, chunks, asIs);
    }
    return WriteMddBody(sink, header,
                        ClockTimes([clock, timing](std::uint32_t k) { return MddTimeOf(k, timing, clock); }), chunks,
                        asIs);
  });
  report.nonFinite = chunks.nonFinite;
  report.firstNonFinite = chunks.firstNonFinite;
  return written;
}

}  // namespace ovrel::internal
