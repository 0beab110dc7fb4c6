// The conversion plan: which samples of the input go out, with which timing,
// in which format; then one pass through the pipeline.
#include "ovrel/convert.h"
#include "ovrel/timing.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <new>

#include "held_input.h"
#include "ovrel/mdd.h"
#include "ovrel/point_cache.h"
#include "kernels.h"
#include "pipeline.h"
#include "sources.h"
#include "transform.h"

namespace ovrel {
namespace {

using internal::InputReader;
using internal::MakePlan;
using internal::Plan;
using internal::kStreamChunkBytes;
using ovrel::PipelinedSink;
using internal::PositionChunks;

// The MDD time of sample i of a timing (in frames).
struct MddClock {
  Timing timing;
  MddTimes times;
  std::optional<double> fps;
  float operator()(std::uint32_t i) const noexcept {
    if (fps) return MddSecondsTime(i, timing, *fps, times.base);
    if (times.frames) return static_cast<float>(SampleFrame(i, timing));
    return MddFrameTime(i, timing.startFrame, timing.sampleRate);
  }
};

// The timing that MddClock maps back onto the first two of `count` times.
Timing TimingOf(std::uint32_t count, float time0, float time1, MddTimes times, std::optional<double> fps) noexcept {
  if (fps) return FrameTimingFromMddSeconds(count, time0, time1, *fps, times.base);
  if (!times.frames) return TimingFromMddTimes(count, time0, time1, std::nullopt);
  Timing timing;
  if (count == 0) return timing;
  timing.startFrame = time0;
  if (count >= 2) timing.sampleRate = static_cast<float>(static_cast<double>(time1) - static_cast<double>(time0));
  return timing;
}

// Whether input sample i is one of a selection's (all are without one).
struct Kept {
  std::optional<SampleSelection> selection;
  bool operator()(std::uint32_t i) const noexcept {
    if (!selection) return true;
    if (selection->count == 0) return false;
    const std::int64_t stride = selection->step < 0 ? -selection->step : selection->step;
    const std::int64_t lowest = selection->step < 0
                                    ? static_cast<std::int64_t>(selection->InputIndex(selection->count - 1))
                                    : selection->first;
    if (i < lowest) return false;
    const std::int64_t offset = i - lowest;
    return offset % stride == 0 && offset / stride < selection->count;
  }
};

// What the time table of an MDD says: the timing of the kept samples (from the
// first two kept; the rest are compared with it), and whether every interval
// of the input is even (for a resampling).
struct TimeTable {
  Timing timing;
  bool uneven = false;
  bool evenForRate = true;
};

// Streams the time table of an MDD, read as `times` at `fps`.
Status ReadTimes(InputReader& reader, const CacheInfo& info, MddTimes times, std::optional<double> fps,
                 const Kept& isKept, std::uint32_t kept, TimeTable& table) {
  float time0 = 0.0f;
  SpacingCheck all;   // every input time: a resampling needs them even
  SpacingCheck keptTimes;  // the kept ones: the output's timing stands for them
  std::uint32_t seen = 0;  // kept times so far
  table = TimeTable{};
  table.timing = TimingOf(kept, 0.0f, 0.0f, times, fps);
  ExactSize left = info.timeBytes;
  ExactSize offset = info.headerBytes;
  std::uint32_t frame = 0;
  while (left != 0) {
    const std::size_t size = left < kStreamChunkBytes ? static_cast<std::size_t>(left) : kStreamChunkBytes;
    if (Status status = reader.Read(offset, size, 0); !status.ok()) return status;
    offset += size;
    left -= size;
    for (std::size_t at = 0; at < size; at += 4, ++frame) {
      const float time = FloatFromBits(LoadU32(reader.buffer(0) + at, ByteOrder::kBig));
      all.Add(time);
      if (!isKept(frame)) continue;
      keptTimes.Add(time);
      if (seen == 0) {
        time0 = time;
        table.timing = TimingOf(kept, time0, time0, times, fps);
      } else if (seen == 1) {
        table.timing = TimingOf(kept, time0, time, times, fps);
      }
      ++seen;
    }
  }
  table.uneven = !keptTimes.even();
  table.evenForRate = all.even();
  return Status();
}

// The times of an MDD input read in ascending frame order, a chunk at a time
// (through the reader's second buffer), for copying them bit for bit.
class TimeScan {
 public:
  TimeScan(InputReader& reader, const CacheInfo& info) noexcept : reader_(reader), info_(info) {}

  Status At(std::uint32_t frame, float& time) {
    const ExactSize offset = info_.headerBytes + ExactSize{frame} * 4;
    if (offset < start_ || offset + 4 > end_) {
      const ExactSize left = info_.headerBytes + info_.timeBytes - offset;
      const std::size_t size = left < kStreamChunkBytes ? static_cast<std::size_t>(left) : kStreamChunkBytes;
      if (Status status = reader_.Read(offset, size, 1); !status.ok()) return status;
      start_ = offset;
      end_ = offset + size;
    }
    time = FloatFromBits(LoadU32(reader_.buffer(1) + static_cast<std::size_t>(offset - start_), ByteOrder::kBig));
    return Status();
  }

 private:
  InputReader& reader_;
  const CacheInfo& info_;
  ExactSize start_ = 0;
  ExactSize end_ = 0;
};

// The MDD times of `clock` (whose frame rate and timing `of` tells), failing
// with kNotFinite where seconds at a tiny frame rate leave single precision
// for a finite frame. Without a frame rate times are written as the header's
// arithmetic gives them (a sample rate of 0 makes NaN times, as ever).
template <typename Clock>
auto FiniteTimes(Clock clock, const MddClock& of) {
  return [clock, of](std::uint32_t first, std::uint32_t count, float* times) {
    for (std::uint32_t i = 0; i < count; ++i) {
      times[i] = clock(first + i);
      if (of.fps && !std::isfinite(times[i]) && std::isfinite(of.timing.startFrame) &&
          std::isfinite(of.timing.sampleRate)) {
        return Status(StatusCode::kNotFinite);
      }
    }
    return Status();
  };
}
inline auto FiniteTimes(const MddClock& clock) { return FiniteTimes(clock, clock); }

// Where the positions a plan writes are built.
struct PositionStorage {
  std::optional<internal::AllPositions> all;
  std::optional<internal::SelectedPositions> selected;
  std::optional<internal::ResampledPositions> resampled;
  std::optional<internal::HeldBackPositions> held;
};

// The positions a plan writes, built in `storage`. `paced`: held back while
// the MDD times go out (see HeldBackPositions).
PositionChunks& PositionsOf(const Plan& plan, InputReader& reader, const CacheInfo& info, bool paced,
                            PositionStorage& storage) {
  const ByteOrder order = info.format == CacheFormat::kPc2 ? ByteOrder::kLittle : ByteOrder::kBig;
  const internal::Layout layout = internal::LayoutOf(info);
  PositionChunks* positions = nullptr;
  if (plan.selection) {
    positions = &storage.selected.emplace(reader, order, layout, *plan.selection);
  } else if (plan.resample) {
    positions = &storage.resampled.emplace(reader, order, layout, *plan.resample);
  } else {
    positions = &storage.all.emplace(reader, order, layout.positions, info.positionBytes);
  }
  return paced ? storage.held.emplace(*positions) : *positions;
}

Status Run(InputReader& reader, const CacheInfo& info, PipelinedSink& sink, const ConvertOptions& options,
           bool sized, ConvertReport& report) {
  const std::uint32_t count = info.numSamples;
  const std::uint32_t points = info.numPoints;
  const bool mddInput = info.format == CacheFormat::kMdd;
  const bool mddOutput = options.output == CacheFormat::kMdd;
  // MDD to MDD with the same reading of the times: each kept sample keeps its
  // own time, bit for bit.
  const bool copyTimes = KeepsMddTimes(info.format, options);
  // A resampling takes sample rates as frames per sample: times are frames
  // without fps, never the window's convention.
  MddTimes readTimes = options.readTimes;
  MddTimes writeTimes = options.writeTimes;
  if (options.rate) readTimes.frames = writeTimes.frames = true;

  Plan plan;
  Timing stored{info.timing.startFrame, info.timing.sampleRate};
  if (options.startFrame) stored.startFrame = *options.startFrame;
  if (!mddInput) {
    if (Status status = MakePlan(count, stored, options, plan); !status.ok()) {
      return status;
    }
  } else {
    if (options.samples) plan.selection = ResolveSlice(*options.samples, count);
    plan.count = plan.selection ? plan.selection->count : count;
    if (!copyTimes) {
      TimeTable table;
      if (Status status = ReadTimes(reader, info, readTimes, options.fps, Kept{plan.selection}, plan.count, table);
          !status.ok()) {
        return status;
      }
      if (options.startFrame) {
        // The first kept sample sits at the given frame (input sample 0 for a resampling).
        const std::uint32_t first = plan.selection && plan.selection->count != 0
                                        ? (plan.selection->step > 0 ? plan.selection->first
                                                                    : plan.selection->InputIndex(plan.selection->count - 1))
                                        : 0;
        const double stride = plan.selection ? static_cast<double>(std::abs(plan.selection->step)) : 1.0;
        const double inputRate = static_cast<double>(table.timing.sampleRate) / stride;
        table.timing.startFrame =
            static_cast<float>(static_cast<double>(*options.startFrame) + static_cast<double>(first) * inputRate);
      }
      plan.timing = table.timing;
      report.unevenFrameTimes = table.uneven;
      if (options.rate) {
        if (!table.evenForRate) return Status(StatusCode::kUnevenTimes);
        report.unevenFrameTimes = false;
        if (Status status = MakePlan(count, table.timing, options, plan); !status.ok()) return status;
      }
    }
  }
  report.samples = plan.count;
  report.points = points;
  report.timing = plan.timing;

  const internal::PointTransform transform{options.axes, options.scale};
  PositionStorage storage;
  if (!mddOutput) {
    Pc2Header header;
    header.numPoints = points;
    header.startFrame = plan.timing.startFrame;
    header.sampleRate = plan.timing.sampleRate;
    header.numSamples = plan.count;
    PositionChunks& positions = PositionsOf(plan, reader, info, false, storage);
    const Status status = internal::WritePc2Body(sink, header, positions, transform);
    report.nonFinite = positions.nonFinite;
    report.firstNonFinite = positions.firstNonFinite;
    return status;
  }

  const MddHeader header{plan.count, points};
  // A source of known size was checked against it up front (Convert); a PC2
  // header without points describes no positions to wait for. An MDD input's
  // own time table comes before its positions and is at least as long.
  const bool paced = !mddInput && !sized && points != 0;
  PositionChunks& positions = PositionsOf(plan, reader, info, paced, storage);
  if (copyTimes) {
    TimeScan scan(reader, info);
    float kept[2] = {0.0f, 0.0f};
    const std::optional<SampleSelection> selection = plan.selection;
    const auto times = [&](std::uint32_t first, std::uint32_t n, float* out) {
      for (std::uint32_t k = first; k < first + n; ++k) {
        const std::uint32_t frame = selection ? SelectionTimeIndex(*selection, k) : k;
        if (Status status = scan.At(frame, out[k - first]); !status.ok()) return status;
        if (k < 2) kept[k] = out[k - first];
      }
      return Status();
    };
    Status status = internal::WriteMddBody(sink, header, times, positions, transform);
    report.timing = TimingOf(plan.count, kept[0], plan.count >= 2 ? kept[1] : kept[0], readTimes, options.fps);
    report.nonFinite = positions.nonFinite;
    report.firstNonFinite = positions.firstNonFinite;
    return status;
  }
  if (!mddInput && plan.selection) {
    // Each kept sample keeps its own time (the k-th lowest for a backward slice).
    const MddClock input{stored, writeTimes, options.fps};
    const SampleSelection selection = *plan.selection;
    const Status status = internal::WriteMddBody(
        sink, header, FiniteTimes([=](std::uint32_t k) { return input(SelectionTimeIndex(selection, k)); }, input),
        positions, transform);
    report.nonFinite = positions.nonFinite;
    report.firstNonFinite = positions.firstNonFinite;
    return status;
  }
  const Status status = internal::WriteMddBody(
      sink, header, FiniteTimes(MddClock{plan.timing, writeTimes, options.fps}), positions, transform);
  report.nonFinite = positions.nonFinite;
    report.firstNonFinite = positions.firstNonFinite;
  return status;
}

}  // namespace

bool KeepsMddTimes(CacheFormat input, const ConvertOptions& options) noexcept {
  return input == CacheFormat::kMdd && options.output == CacheFormat::kMdd && !options.rate && !options.startFrame &&
         options.readTimes == options.writeTimes;
}

double FrameOfStoredMddTime(float time, const Timing& timing, const ConvertOptions& options) noexcept {
  if (options.fps) return FrameOfMddTime(time, *options.fps, options.readTimes.base);
  if (options.readTimes.frames) return time;
  // The window's reading: time i = i / sampleRate + startFrame, frame i =
  // startFrame + i * sampleRate.
  const double index = (static_cast<double>(time) - timing.startFrame) * timing.sampleRate;
  return timing.startFrame + index * timing.sampleRate;
}

float MddTimeOf(std::uint32_t i, const Timing& timing, const ConvertOptions& options) noexcept {
  return MddClock{timing, options.writeTimes, options.fps}(i);
}

Timing TimingOfMddTimes(std::uint32_t count, float time0, float time1, const ConvertOptions& options) noexcept {
  return TimingOf(count, time0, time1, options.readTimes, options.fps);
}

Status Convert(ByteSource& in, const CacheInfo& info, OutputFile& out, const ConvertOptions& options,
               ConvertReport* report, const ProgressCallback& progress) {
  if (in.size() && *in.size() < info.describedBytes()) {
    return Status(StatusCode::kTruncated, 0, info.describedBytes(), *in.size());
  }
  ConvertReport noticed;
  Status status;
  try {
    InputReader reader(in, info, progress);
    status = internal::WithSink(out, internal::kStreamSink, [&](PipelinedSink& sink) {
      return Run(reader, info, sink, options, in.size().has_value(), noticed);
    });
  } catch (const std::bad_alloc&) {
    return Status(StatusCode::kOutOfMemory);
  }
  if (report != nullptr) *report = noticed;
  return status;
}

Status Convert(const PointCache& cache, OutputFile& out, const ConvertOptions& options) {
  // Positions, front to back; the product is within the cache limit.
  const std::uint64_t points = std::uint64_t{cache.numSamples} * cache.numPoints;
  assert(points == 0 || cache.positions != nullptr);
  assert(!options.samples && !options.rate && "a record is written whole");
  internal::MemoryPositions positions(cache.positions, points);
  const internal::PointTransform transform{options.axes, options.scale};
  const Timing timing{cache.startFrame, cache.sampleRate};
  return internal::WithSink(out, internal::kRecordSink, [&](PipelinedSink& sink) {
    if (options.output == CacheFormat::kPc2) {
      Pc2Header header;
      header.numPoints = cache.numPoints;
      header.startFrame = cache.startFrame;
      header.sampleRate = cache.sampleRate;
      header.numSamples = cache.numSamples;
      return internal::WritePc2Body(sink, header, positions, transform);
    }
    return internal::WriteMddBody(sink, MddHeader{cache.numSamples, cache.numPoints},
                                  internal::ClockTimes(MddClock{timing, options.writeTimes, options.fps}), positions,
                                  transform);
  });
}

}  // namespace ovrel
