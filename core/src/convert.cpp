#include "ovrel/convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <cassert>
#include <cmath>
#include <cstring>
#include <memory>

#include "ovrel/point_cache.h"
#include "kernels.h"
#include "pipeline.h"

namespace ovrel {
namespace {

constexpr std::uint32_t kSignBit = 0x80000000u;

// The conversion loop with the byte orders and the slot permutation fixed at
// compile time, so that it runs as straight-line loads, swaps and stores.
//
// Reversing the bytes of a word is the same as reading it in the target order
// and writing it in the source order; written that way the compiler sees one
// plain load and one byte-swapping store (or the reverse) per value, whatever
// the host. The sign bit then sits in the low byte of the value read.
template <ByteOrder kFrom, ByteOrder kTo, int kS0, int kS1, int kS2>
void ConvertFixed(const unsigned char* src, unsigned char* dst, std::size_t count,
                  const std::uint32_t flip[3]) noexcept {
  constexpr bool kReverse = kFrom != kTo;
  constexpr ByteOrder kRead = kReverse ? kTo : kFrom;
  constexpr ByteOrder kWrite = kReverse ? kFrom : kTo;
  const auto mask = [](std::uint32_t f) { return kReverse ? f >> 24 : f; };
  const std::uint32_t f0 = mask(flip[0]), f1 = mask(flip[1]), f2 = mask(flip[2]);
  for (std::size_t i = 0; i < count; ++i, src += 12, dst += 12) {
    const std::uint32_t v[3] = {LoadU32(src, kRead), LoadU32(src + 4, kRead), LoadU32(src + 8, kRead)};
    StoreU32(dst, v[kS0] ^ f0, kWrite);
    StoreU32(dst + 4, v[kS1] ^ f1, kWrite);
    StoreU32(dst + 8, v[kS2] ^ f2, kWrite);
  }
}

// The six permutations of three slots, each as its own straight-line loop.
template <ByteOrder kFrom, ByteOrder kTo>
void ConvertOrders(const unsigned char* src, unsigned char* dst, std::size_t count,
                   const SlotMap& map) noexcept {
  const auto& s = map.source;
  assert(s[0] < 3 && s[1] < 3 && s[2] < 3 && s[0] != s[1] && s[1] != s[2] && s[0] != s[2]);
  switch (s[0] * 9 + s[1] * 3 + s[2]) {
    case 0 * 9 + 1 * 3 + 2:
      return ConvertFixed<kFrom, kTo, 0, 1, 2>(src, dst, count, map.flip);
    case 0 * 9 + 2 * 3 + 1:
      return ConvertFixed<kFrom, kTo, 0, 2, 1>(src, dst, count, map.flip);
    case 1 * 9 + 0 * 3 + 2:
      return ConvertFixed<kFrom, kTo, 1, 0, 2>(src, dst, count, map.flip);
    case 1 * 9 + 2 * 3 + 0:
      return ConvertFixed<kFrom, kTo, 1, 2, 0>(src, dst, count, map.flip);
    case 2 * 9 + 0 * 3 + 1:
      return ConvertFixed<kFrom, kTo, 2, 0, 1>(src, dst, count, map.flip);
    default:
      return ConvertFixed<kFrom, kTo, 2, 1, 0>(src, dst, count, map.flip);
  }
}

// The slots, then each value times `scale` in double, rounded to single once.
void ConvertScaled(const unsigned char* src, ByteOrder from, unsigned char* dst, ByteOrder to, std::size_t count,
                   const SlotMap& map, double scale) noexcept {
  internal::ScalePoints(src, from, dst, to, count, map, scale);
}

}  // namespace

SlotMap MakeSlotMap(const AxisOptions& options) noexcept {
  SlotMap map{};
  map.source[0] = 0;
  map.source[1] = options.swapYZ ? 2 : 1;
  map.source[2] = options.swapYZ ? 1 : 2;
  map.flip[0] = options.invertX ? kSignBit : 0;
  map.flip[1] = options.invertY ? kSignBit : 0;
  map.flip[2] = options.invertZ ? kSignBit : 0;
  return map;
}

SlotMap SlotMapOf(const AxisPermutation& permutation) noexcept {
  SlotMap map{};
  for (int k = 0; k < 3; ++k) {
    map.source[k] = permutation.source[static_cast<std::size_t>(k)];
    map.flip[k] = permutation.SignBits(k);
  }
  return map;
}

SlotMap InvertSlotMap(const SlotMap& map) noexcept {
  SlotMap inverse{};
  for (std::uint8_t slot = 0; slot < 3; ++slot) {
    assert(map.source[slot] < 3);
    inverse.source[map.source[slot]] = slot;
    inverse.flip[map.source[slot]] = map.flip[slot];
  }
  return inverse;
}

void TransformPoints(const unsigned char* src, ByteOrder from, unsigned char* dst, ByteOrder to,
                     std::size_t count, const PointTransform& transform) noexcept {
  using enum ByteOrder;
  const SlotMap& map = transform.slots;
  if (transform.scale != 1.0) {
    ConvertScaled(src, from, dst, to, count, map, transform.scale);
  } else if (from == kLittle && to == kBig) {
    ConvertOrders<kLittle, kBig>(src, dst, count, map);
  } else if (from == kBig && to == kLittle) {
    ConvertOrders<kBig, kLittle>(src, dst, count, map);
  } else if (from == kLittle) {
    ConvertOrders<kLittle, kLittle>(src, dst, count, map);
  } else {
    ConvertOrders<kBig, kBig>(src, dst, count, map);
  }
}

Status ReadCacheInfo(ByteSource& in, bool mddWithoutSignature, CacheInfo& info) {
  unsigned char prefix[kPc2HeaderSize];
  std::size_t got = 0;
  if (Status status = in.ReadAt(0, prefix, got); !status.ok()) return status;
  const bool pc2 = HasPc2Signature({prefix, got}) || !mddWithoutSignature;
  return ReadCacheInfo(in, pc2 ? CacheFormat::kPc2 : CacheFormat::kMdd, info);
}

Status ReadCacheInfo(ByteSource& in, CacheFormat format, CacheInfo& info) {
  unsigned char prefix[kPc2HeaderSize];
  std::size_t got = 0;
  if (Status status = in.ReadAt(0, prefix, got); !status.ok()) return status;
  const std::span<const unsigned char> bytes(prefix, got);

  if (format == CacheFormat::kPc2) {
    Pc2Header pc2;
    if (Status status = ParsePc2Header(bytes, pc2); !status.ok()) return status;
    info.format = CacheFormat::kPc2;
    info.pc2 = pc2;
    info.headerBytes = pc2.size;
    info.timeBytes = 0;
    info.positionBytes = Pc2PositionBytes(pc2);
    return Status();
  }
  MddHeader mdd;
  if (Status status = ParseMddHeader(bytes, mdd); !status.ok()) return status;
  info.format = CacheFormat::kMdd;
  info.pc2 = Pc2Header{};
  info.pc2.numSamples = mdd.numFrames;
  info.pc2.numPoints = mdd.numPoints;
  info.headerBytes = kMddHeaderSize;
  info.timeBytes = MddTimeBytes(mdd);
  info.positionBytes = MddPositionBytes(mdd);
  return Status();
}

namespace internal {

Status WriteBytes(PipelinedSink& sink, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    std::size_t room = 0;
    unsigned char* p = sink.Reserve(1, room);
    if (p == nullptr) return sink.Finish();
    const std::size_t count = std::min(room, bytes.size());
    std::memcpy(p, bytes.data(), count);
    sink.Advance(count);
    bytes = bytes.subspan(count);
  }
  return Status();
}

Status WritePositions(PipelinedSink& sink, PositionChunks& positions, ByteOrder to,
                      const PointTransform& transform) {
  for (;;) {
    std::span<const unsigned char> chunk;
    if (Status status = positions.Next(chunk); !status.ok()) return status;
    if (chunk.empty()) return Status();
    assert(chunk.size() % 12 == 0);
    const unsigned char* src = chunk.data();
    std::size_t points = chunk.size() / 12;
    while (points != 0) {
      std::size_t room = 0;
      unsigned char* dst = sink.Reserve(12, room);
      if (dst == nullptr) return sink.Finish();
      const std::size_t count = std::min(points, room / 12);
      TransformPoints(src, positions.order(), dst, to, count, transform);
      sink.Advance(count * 12);
      src += count * 12;
      points -= count;
    }
  }
}

Status WritePc2Body(PipelinedSink& sink, const Pc2Header& header, PositionChunks& positions,
                    const PointTransform& transform) {
  unsigned char head[kPc2HeaderSize];
  SerializePc2Header(header, head);
  if (Status status = WriteBytes(sink, head); !status.ok()) return status;
  return WritePositions(sink, positions, ByteOrder::kLittle, transform);
}

Status CommitOrAbort(OutputFile& out, const Status& status) {
  if (!status.ok()) {
    out.Abort();
    return status;
  }
  return out.Commit();
}

}  // namespace internal

namespace {

using internal::kStreamChunkBytes;

using internal::InputReader;

// Where the positions start and how long a sample is.
struct Layout {
  ExactSize positions;
  std::uint64_t sampleBytes;
};

Layout LayoutOf(const CacheInfo& info) noexcept {
  return {info.headerBytes + info.timeBytes, std::uint64_t{info.pc2.numPoints} * 12};
}

// Input held back on disk: an unnamed file in $TMPDIR (else /tmp), gone with
// the process whatever ends it. Writes gather in memory up to one chunk, so
// that small chunks (a sample of a few points) cost no system call each.
class HeldInput {
 public:
  HeldInput() = default;
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;
  ~HeldInput() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Appends `data`; the file is made on the first call.
  Status Write(std::span<const unsigned char> data) {
    if (fd_ < 0) {
      if (Status status = Open(); !status.ok()) return status;
    }
    while (!data.empty()) {
      if (fill_ == kStreamChunkBytes) {
        if (Status status = Flush(); !status.ok()) return status;
      }
      const std::size_t count = std::min(data.size(), kStreamChunkBytes - fill_);
      std::memcpy(pending_.get() + fill_, data.data(), count);
      fill_ += count;
      data = data.subspan(count);
    }
    return Status();
  }
  // Writes what Write gathered; call before ReadAt.
  Status Flush() {
    const unsigned char* data = pending_.get();
    std::size_t size = fill_;
    fill_ = 0;
    while (size != 0) {
      const ssize_t done = ::write(fd_, data, size);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return Status(StatusCode::kHoldFailed, done == 0 ? ENOSPC : errno);
      data += done;
      size -= static_cast<std::size_t>(done);
    }
    return Status();
  }
  // Reads exactly `size` bytes at `offset` of what was flushed.
  Status ReadAt(std::uint64_t offset, unsigned char* data, std::size_t size) {
    while (size != 0) {
      const ssize_t got = ::pread(fd_, data, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return Status(StatusCode::kHoldFailed, got == 0 ? EIO : errno);
      data += got;
      offset += static_cast<std::uint64_t>(got);
      size -= static_cast<std::size_t>(got);
    }
    return Status();
  }

 private:
  Status Open() {
    const char* env = std::getenv("TMPDIR");
    const std::string folder = env != nullptr && *env != '\0' ? env : "/tmp";
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      std::string path = folder + "/ovrel-held-XXXXXX";
      fd_ = ::mkostemp(path.data(), O_CLOEXEC);
      if (fd_ >= 0) ::unlink(path.c_str());
    }
    if (fd_ < 0) return Status::FromErrno(StatusCode::kHoldFailed);
    pending_.reset(new unsigned char[kStreamChunkBytes]);
    return Status();
  }

  int fd_ = -1;
  std::unique_ptr<unsigned char[]> pending_;
  std::size_t fill_ = 0;  // bytes of pending_ not yet written
};

// Every position, front to back.
class AllPositions final : public internal::PositionChunks {
 public:
  AllPositions(InputReader& reader, ByteOrder order, ExactSize offset, ExactSize bytes) noexcept
      : PositionChunks(order), reader_(reader), offset_(offset), left_(bytes) {}

  Status Next(std::span<const unsigned char>& chunk) override {
    chunk = {};
    const std::size_t size = left_ < kStreamChunkBytes ? static_cast<std::size_t>(left_) : kStreamChunkBytes;
    if (size == 0) return Status();
    if (Status status = reader_.Read(offset_, size, 0); !status.ok()) return status;
    offset_ += size;
    left_ -= size;
    chunk = {reader_.buffer(0), size};
    return Status();
  }

 private:
  InputReader& reader_;
  ExactSize offset_;
  ExactSize left_;  // bytes still in the input
};

// The positions of another source, paced by its input. From a pipe the MDD
// time table, which comes before the positions, would otherwise go out before
// a single position has arrived: 32 bytes declaring billions of frames would
// write gigabytes of times before the input turns out short. So while the
// times are written (Arrived), the source's chunks are taken and held back on
// disk, at most as many bytes as the time table has (each frame has at least
// one point: 12 bytes of positions per 4 of time), and delivered first. A
// source that cannot be read from a pipe (a backward slice, interpolation)
// fails there too, before the table goes out.
class HeldBackPositions final : public internal::PositionChunks {
 public:
  explicit HeldBackPositions(internal::PositionChunks& source) noexcept
      : PositionChunks(source.order()), source_(source) {}

  Status Arrived(std::uint64_t bytes) override {
    while (!drained_ && held_ + kStreamChunkBytes < bytes) {
      std::span<const unsigned char> chunk;
      if (Status status = source_.Next(chunk); !status.ok()) return status;
      if (chunk.empty()) {
        drained_ = true;
        break;
      }
      if (Status status = store_.Write(chunk); !status.ok()) return status;
      held_ += chunk.size();
    }
    return Status();
  }

  Status Next(std::span<const unsigned char>& chunk) override {
    chunk = {};
    if (given_ == 0 && held_ != 0) {
      if (Status status = store_.Flush(); !status.ok()) return status;
    }
    if (given_ < held_) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamChunkBytes, held_ - given_));
      if (!back_) back_.reset(new unsigned char[kStreamChunkBytes]);
      if (Status status = store_.ReadAt(given_, back_.get(), size); !status.ok()) return status;
      given_ += size;
      chunk = {back_.get(), size};
      return Status();
    }
    return drained_ ? Status() : source_.Next(chunk);
  }

 private:
  internal::PositionChunks& source_;
  HeldInput store_;
  bool drained_ = false;     // the source has given all it has
  std::uint64_t held_ = 0;   // bytes held back
  std::uint64_t given_ = 0;  // of those, delivered again
  std::unique_ptr<unsigned char[]> back_;
};

// Output samples of `sampleBytes` each, delivered in chunks of at most
// kStreamChunkBytes that never cross a sample; Piece makes bytes [at, at +
// size) of output sample `sample`.
class SampleChunks : public internal::PositionChunks {
 public:
  SampleChunks(ByteOrder order, std::uint32_t count, std::uint64_t sampleBytes) noexcept
      : PositionChunks(order), count_(count), sampleBytes_(sampleBytes) {}

  Status Next(std::span<const unsigned char>& chunk) final {
    chunk = {};
    if (sampleBytes_ == 0) return Status();
    if (at_ == sampleBytes_) {
      at_ = 0;
      ++sample_;
    }
    if (sample_ >= count_) return Status();
    const std::uint64_t left = sampleBytes_ - at_;
    const std::size_t size = left < kStreamChunkBytes ? static_cast<std::size_t>(left) : kStreamChunkBytes;
    const std::uint64_t at = at_;
    at_ += size;
    return Piece(sample_, at, size, chunk);
  }

 protected:
  virtual Status Piece(std::uint32_t sample, std::uint64_t at, std::size_t size,
                       std::span<const unsigned char>& chunk) = 0;

 private:
  std::uint32_t count_;
  std::uint64_t sampleBytes_;
  std::uint32_t sample_ = 0;
  std::uint64_t at_ = 0;  // bytes of the current sample delivered
};

// The samples of a selection, in its order.
class SelectedPositions final : public SampleChunks {
 public:
  SelectedPositions(InputReader& reader, ByteOrder order, Layout layout, const SampleSelection& selection) noexcept
      : SampleChunks(order, selection.count, layout.sampleBytes), reader_(reader), layout_(layout),
        selection_(selection) {}

 private:
  Status Piece(std::uint32_t sample, std::uint64_t at, std::size_t size,
               std::span<const unsigned char>& chunk) override {
    const ExactSize offset = layout_.positions + ExactSize{selection_.InputIndex(sample)} * layout_.sampleBytes + at;
    if (Status status = reader_.Read(offset, size, 0); !status.ok()) return status;
    chunk = {reader_.buffer(0), size};
    return Status();
  }

  InputReader& reader_;
  Layout layout_;
  SampleSelection selection_;
};

// The samples of a resampling plan: a sample on an input sample is its bytes
// as they are; one between two is interpolated value by value and delivered
// in the input's byte order, so that every chunk shares one order.
class ResampledPositions final : public SampleChunks {
 public:
  ResampledPositions(InputReader& reader, ByteOrder order, Layout layout, const ResamplePlan& plan)
      : SampleChunks(order, plan.outputCount, layout.sampleBytes), reader_(reader), layout_(layout), plan_(plan),
        mixed_(new unsigned char[kStreamChunkBytes]) {}

 private:
  Status Piece(std::uint32_t sample, std::uint64_t at, std::size_t size,
               std::span<const unsigned char>& chunk) override {
    const ResampleStep step = plan_.Step(sample);
    const auto offsetOf = [&](std::uint32_t input) {
      return layout_.positions + ExactSize{input} * layout_.sampleBytes + at;
    };
    if (Status status = reader_.Read(offsetOf(step.lower), size, 0); !status.ok()) return status;
    if (step.weight == 0.0) {
      chunk = {reader_.buffer(0), size};
      return Status();
    }
    if (Status status = reader_.Read(offsetOf(step.upper), size, 1); !status.ok()) return status;
    const unsigned char* a = reader_.buffer(0);
    const unsigned char* b = reader_.buffer(1);
    internal::InterpolateWords(a, b, mixed_.get(), size / 4, order(), step.weight);
    chunk = {mixed_.get(), size};
    return Status();
  }

  InputReader& reader_;
  Layout layout_;
  ResamplePlan plan_;
  std::unique_ptr<unsigned char[]> mixed_;
};

// The MDD time of sample i of a timing (in frames) under `options`.
struct MddClock {
  float startFrame;
  float sampleRate;
  const ConvertOptions& options;
  float operator()(std::uint32_t i) const noexcept {
    if (options.fps) return MddSecondsTime(i, startFrame, sampleRate, *options.fps, options.timeBase);
    if (options.frameTimes) return static_cast<float>(SampleFrame(i, startFrame, sampleRate));
    return MddFrameTime(i, startFrame, sampleRate);
  }
};

// The PC2 timing that MddClock maps back onto the first two of `count` times.
Pc2Timing TimingOf(std::uint32_t count, float time0, float time1, const ConvertOptions& options) noexcept {
  if (options.fps) {
    const FrameTiming timing = FrameTimingFromMddSeconds(count, time0, time1, *options.fps, options.timeBase);
    return {timing.startFrame, timing.sampleRate};
  }
  if (!options.frameTimes) return TimingFromMddTimes(count, time0, time1, std::nullopt);
  Pc2Timing timing;
  if (count == 0) return timing;
  timing.startFrame = time0;
  if (count >= 2) timing.sampleRate = static_cast<float>(static_cast<double>(time1) - static_cast<double>(time0));
  return timing;
}

// Within rounding of the time the clock gives for the recovered timing.
bool NearlyEqual(double time, double expected, double interval) {
  return std::fabs(time - expected) <= 1e-4 * std::fabs(interval) + 1e-6 * std::fabs(expected);
}

PointTransform TransformFor(const ConvertOptions& options, bool undoAxes) {
  PointTransform transform;
  if (options.permutation) {
    transform.slots = SlotMapOf(*options.permutation);
  } else {
    const SlotMap map = MakeSlotMap(options.axes);
    transform.slots = undoAxes ? InvertSlotMap(map) : map;
  }
  transform.scale = options.scale;
  return transform;
}

// A slice or a resampling (or neither) of `count` input samples at the input
// timing (startFrame, sampleRate in frames): which positions to write, how
// many samples that makes, and the timing of the output.
struct Plan {
  std::optional<SampleSelection> selection;
  std::optional<ResamplePlan> resample;
  std::uint32_t count = 0;
  Pc2Timing timing;
};

Status MakePlan(std::uint32_t count, Pc2Timing input, const ConvertOptions& options, Plan& plan) {
  plan.count = count;
  plan.timing = input;
  if (options.samples) {
    plan.selection = ResolveSlice(*options.samples, count);
    plan.count = plan.selection->count;
    const SelectionTiming timing = TimingOfSelection(*plan.selection, input.startFrame, input.sampleRate);
    plan.timing = {timing.startFrame, timing.sampleRate};
  } else if (options.rate) {
    plan.resample = MakeResamplePlan(count, input.startFrame, input.sampleRate, *options.rate);
    if (!plan.resample) return Status(StatusCode::kCannotResample);
    plan.count = plan.resample->outputCount;
    plan.timing = {plan.resample->startFrame, plan.resample->outputSampleRate};
  }
  return Status();
}

// Where the positions a plan writes are built.
struct PositionStorage {
  std::optional<AllPositions> all;
  std::optional<SelectedPositions> selected;
  std::optional<ResampledPositions> resampled;
  std::optional<HeldBackPositions> held;
};

// The positions a plan writes, built in `storage`. `paced`: a PC2 from a pipe,
// held back while the MDD times go out (see HeldBackPositions).
internal::PositionChunks& PositionsOf(const Plan& plan, InputReader& reader, ByteOrder order, const CacheInfo& info,
                                      bool paced, PositionStorage& storage) {
  const Layout layout = LayoutOf(info);
  internal::PositionChunks* positions = nullptr;
  if (plan.selection) {
    positions = &storage.selected.emplace(reader, order, layout, *plan.selection);
  } else if (plan.resample) {
    positions = &storage.resampled.emplace(reader, order, layout, *plan.resample);
  } else {
    positions = &storage.all.emplace(reader, order, layout.positions, info.positionBytes);
  }
  return paced ? storage.held.emplace(*positions) : *positions;
}

Status Pc2ToMdd(InputReader& reader, const CacheInfo& info, PipelinedSink& sink, const ConvertOptions& options,
                bool sized, ConvertReport& report) {
  const Pc2Header& pc2 = info.pc2;
  Plan plan;
  if (Status status = MakePlan(pc2.numSamples, {pc2.startFrame, pc2.sampleRate}, options, plan); !status.ok()) {
    return status;
  }
  report.samples = plan.count;
  report.startFrame = plan.timing.startFrame;
  report.sampleRate = plan.timing.sampleRate;
  // A source of known size was checked against it up front (Convert); a
  // header without points describes no positions to wait for.
  PositionStorage storage;
  internal::PositionChunks& positions =
      PositionsOf(plan, reader, ByteOrder::kLittle, info, !sized && pc2.numPoints != 0, storage);
  const PointTransform transform = TransformFor(options, false);
  const MddHeader header{plan.count, pc2.numPoints};
  if (plan.selection) {
    // Each kept sample keeps its own time (the k-th lowest for a backward slice).
    const MddClock input{pc2.startFrame, pc2.sampleRate, options};
    const SampleSelection selection = *plan.selection;
    return internal::WriteMddBody(
        sink, header, [&](std::uint32_t k) { return input(SelectionTimeIndex(selection, k)); }, positions, transform);
  }
  // --rate takes the sample rate as frames per sample: times are frames
  // without fps, never the window's convention.
  ConvertOptions clockOptions = options;
  if (plan.resample) clockOptions.frameTimes = true;
  return internal::WriteMddBody(sink, header, MddClock{plan.timing.startFrame, plan.timing.sampleRate, clockOptions},
                                positions, transform);
}

// Streams the time table of an MDD: `selection` tells which input times are
// kept (all without one; `kept` of them, in ascending order the output's
// times); the first two kept give the timing, the rest are compared with it
// (`uneven`). `evenForRate` also checks
// every input interval against the first, for --rate.
Status ReadTimes(InputReader& reader, const CacheInfo& info, const ConvertOptions& options,
                 const std::optional<SampleSelection>& selection, std::uint32_t kept, Pc2Timing& timing,
                 bool& uneven, bool& evenForRate) {
  std::int64_t lowest = 0;
  std::int64_t stride = 1;
  if (selection && selection->count != 0) {
    stride = selection->step < 0 ? -selection->step : selection->step;
    lowest = selection->step < 0 ? static_cast<std::int64_t>(selection->InputIndex(selection->count - 1))
                                 : selection->first;
  }
  const auto isKept = [&](std::uint32_t i) {
    if (!selection) return true;
    if (selection->count == 0 || i < lowest) return false;
    const std::int64_t offset = i - lowest;
    return offset % stride == 0 && offset / stride < selection->count;
  };
  float time0 = 0.0f;
  float time1 = 0.0f;
  float previous = 0.0f;
  double firstInterval = 0.0;
  std::uint32_t seen = 0;  // kept times so far
  uneven = false;
  evenForRate = true;
  timing = TimingOf(kept, 0.0f, 0.0f, options);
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
      if (frame == 1) {
        firstInterval = static_cast<double>(time) - previous;
        if (!(firstInterval > 0) || !std::isfinite(firstInterval)) evenForRate = false;
      } else if (frame > 1 && evenForRate) {
        // As TimesEvenlySpaced: two units in the last place of the larger time.
        const double interval = static_cast<double>(time) - previous;
        const float larger = std::fmax(std::fabs(time), std::fabs(previous));
        const double ulp = static_cast<double>(std::nextafter(larger, INFINITY) - larger);
        if (!(std::fabs(interval - firstInterval) <= 1e-5 * firstInterval + 2.0 * ulp)) evenForRate = false;
      }
      previous = time;
      if (!isKept(frame)) continue;
      if (seen == 0) {
        time0 = time;
        timing = TimingOf(kept, time0, time0, options);
      } else if (seen == 1) {
        time1 = time;
        timing = TimingOf(kept, time0, time1, options);
      } else if (!uneven) {
        const MddClock clock{timing.startFrame, timing.sampleRate, options};
        uneven = !NearlyEqual(time, clock(seen), static_cast<double>(time1) - time0);
      }
      ++seen;
    }
  }
  return Status();
}

Status MddToPc2(InputReader& reader, const CacheInfo& info, PipelinedSink& sink, const ConvertOptions& options,
                ConvertReport& report) {
  const std::uint32_t frames = info.pc2.numSamples;
  std::optional<SampleSelection> selection;
  if (options.samples) selection = ResolveSlice(*options.samples, frames);
  const std::uint32_t kept = selection ? selection->count : frames;
  // --rate reads the times as frames (or seconds at fps) to resample them.
  ConvertOptions timeOptions = options;
  if (options.rate) timeOptions.frameTimes = true;
  Pc2Timing timing;
  bool evenForRate = true;
  if (Status status = ReadTimes(reader, info, timeOptions, selection, kept, timing, report.unevenFrameTimes, evenForRate);
      !status.ok()) {
    return status;
  }
  Plan plan;
  plan.count = kept;
  plan.selection = selection;
  plan.timing = timing;
  if (options.rate) {
    if (!evenForRate) return Status(StatusCode::kUnevenTimes);
    report.unevenFrameTimes = false;
    if (Status status = MakePlan(frames, timing, options, plan); !status.ok()) return status;
  }
  report.samples = plan.count;
  report.startFrame = plan.timing.startFrame;
  report.sampleRate = plan.timing.sampleRate;
  Pc2Header header;
  header.numPoints = info.pc2.numPoints;
  header.startFrame = plan.timing.startFrame;
  header.sampleRate = plan.timing.sampleRate;
  header.numSamples = plan.count;
  PositionStorage storage;
  internal::PositionChunks& positions = PositionsOf(plan, reader, ByteOrder::kBig, info, false, storage);
  // The axis options map PC2 axes to MDD axes; this direction undoes them.
  return internal::WritePc2Body(sink, header, positions, TransformFor(options, true));
}

}  // namespace

float MddTimeOf(std::uint32_t i, float startFrame, float sampleRate, const ConvertOptions& options) noexcept {
  return MddClock{startFrame, sampleRate, options}(i);
}

Pc2Timing Pc2TimingOf(std::uint32_t count, float time0, float time1, const ConvertOptions& options) noexcept {
  return TimingOf(count, time0, time1, options);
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
      return info.format == CacheFormat::kPc2 ? Pc2ToMdd(reader, info, sink, options, in.size().has_value(), noticed)
                                              : MddToPc2(reader, info, sink, options, noticed);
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
  const MddClock clock{cache.startFrame, cache.sampleRate, options};
  const PointTransform transform = TransformFor(options, false);
  return internal::WithSink(out, internal::kRecordSink, [&](PipelinedSink& sink) {
    return internal::WriteMddBody(sink, MddHeader{cache.numSamples, cache.numPoints}, clock, positions, transform);
  });
}

}  // namespace ovrel
