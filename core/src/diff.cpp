#include "ovrel/diff.h"

#include <cstring>
#include <vector>

#include "ovrel/convert.h"
#include "kernels.h"
#include "pipeline.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <limits>

namespace ovrel {

bool SameValue(float a, float b) noexcept {
  const auto x = std::bit_cast<std::uint32_t>(a);
  const auto y = std::bit_cast<std::uint32_t>(b);
  return x == y || ((x | y) & 0x7FFFFFFFu) == 0;
}

double PointDistance(const float* a, const float* b) noexcept {
  if (SameValue(a[0], b[0]) && SameValue(a[1], b[1]) && SameValue(a[2], b[2])) return 0.0;
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    if (SameValue(a[k], b[k])) continue;
    if (!std::isfinite(a[k]) || !std::isfinite(b[k])) return std::numeric_limits<double>::infinity();
    const double d = static_cast<double>(a[k]) - static_cast<double>(b[k]);
    sum += d * d;
  }
  return std::sqrt(sum);
}

void PositionDiff::Add(std::span<const float> a, std::span<const float> b) noexcept {
  assert(a.size() == b.size() && a.size() % 3 == 0);
  for (std::size_t i = 0; i < a.size(); i += 3, ++compared_) {
    const double distance = PointDistance(&a[i], &b[i]);
    if (distance == 0.0) continue;
    sumSquares_ += distance * distance;
    const std::uint64_t sample = points_ == 0 ? 0 : compared_ / points_;
    const auto mismatch = [&] {
      return PointMismatch{sample, static_cast<std::uint32_t>(compared_ % points_), {a[i], a[i + 1], a[i + 2]},
                           {b[i], b[i + 1], b[i + 2]}, distance};
    };
    if (distance > max_ || !largest_) {
      max_ = distance;
      largest_ = mismatch();
    }
    // A tolerance of 0 is bit for bit: any distance above 0 differs.
    if (distance > tolerance_) {
      ++differing_;
      if (sample != lastDifferingSample_) {
        ++differingSamples_;
        lastDifferingSample_ = sample;
      }
      if (!first_) first_ = mismatch();
    }
  }
}

double PositionDiff::rmsDistance() const noexcept {
  return compared_ == 0 ? 0.0 : std::sqrt(sumSquares_ / static_cast<double>(compared_));
}

namespace {

using internal::InputReader;
using internal::kStreamChunkBytes;

bool Within(float a, float b, double tolerance) noexcept {
  if (SameValue(a, b)) return true;
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= tolerance && tolerance > 0;
}

// The MDD times of one side, streamed a chunk at a time.
class TimeStream {
 public:
  TimeStream(InputReader& reader, const CacheInfo& info) noexcept : reader_(reader), info_(info) {}
  // The next time; false at the end of the table.
  Status Next(float& time, bool& more) {
    more = index_ < info_.numSamples;
    if (!more) return Status();
    if (at_ == size_) {
      const ExactSize left = info_.timeBytes - ExactSize{index_} * 4;
      size_ = left < kStreamChunkBytes ? static_cast<std::size_t>(left) : kStreamChunkBytes;
      if (Status status = reader_.Read(info_.headerBytes + ExactSize{index_} * 4, size_, 0); !status.ok()) {
        return status;
      }
      at_ = 0;
    }
    time = FloatFromBits(LoadU32(reader_.buffer(0) + at_, ByteOrder::kBig));
    at_ += 4;
    ++index_;
    return Status();
  }

 private:
  InputReader& reader_;
  const CacheInfo& info_;
  std::uint32_t index_ = 0;
  std::size_t at_ = 0;
  std::size_t size_ = 0;
};

Status DiffTiming(InputReader& ra, const CacheInfo& a, InputReader& rb, const CacheInfo& b,
                  const ConvertOptions& options, double tolerance, std::optional<TimingDifference>& found) {
  using Kind = TimingDifference::Kind;
  const bool mddA = a.format == CacheFormat::kMdd;
  const bool mddB = b.format == CacheFormat::kMdd;
  const auto compareHeader = [&](Timing ta, Timing tb) {
    if (!Within(ta.startFrame, tb.startFrame, tolerance)) {
      found = TimingDifference{Kind::kStartFrame, 0, ta.startFrame, tb.startFrame};
    } else if (!Within(ta.sampleRate, tb.sampleRate, tolerance)) {
      found = TimingDifference{Kind::kSampleRate, 0, ta.sampleRate, tb.sampleRate};
    }
  };
  if (!mddA && !mddB) {
    compareHeader({a.timing.startFrame, a.timing.sampleRate}, {b.timing.startFrame, b.timing.sampleRate});
    return Status();
  }
  TimeStream sa(ra, a);
  TimeStream sb(rb, b);
  if (mddA && !mddB) {
    // The PC2 header a conversion of A would write, from its first two times.
    float t[2] = {0.0f, 0.0f};
    bool more = true;
    for (std::uint32_t i = 0; i < 2 && i < a.numSamples; ++i) {
      if (Status status = sa.Next(t[i], more); !status.ok()) return status;
    }
    const Timing ta = TimingOfMddTimes(a.numSamples, t[0], a.numSamples >= 2 ? t[1] : t[0], options);
    compareHeader(ta, {b.timing.startFrame, b.timing.sampleRate});
    return Status();
  }
  const std::uint32_t frames = std::min(a.numSamples, b.numSamples);
  for (std::uint32_t i = 0; i < frames; ++i) {
    float ta = 0.0f;
    float tb = 0.0f;
    bool more = true;
    if (mddA) {
      if (Status status = sa.Next(ta, more); !status.ok()) return status;
    } else {
      ta = MddTimeOf(i, {a.timing.startFrame, a.timing.sampleRate}, options);
    }
    if (Status status = sb.Next(tb, more); !status.ok()) return status;
    if (!Within(ta, tb, tolerance)) {
      found = TimingDifference{Kind::kTime, i, ta, tb};
      return Status();
    }
  }
  return Status();
}

}  // namespace

Status DiffCaches(ByteSource& a, const CacheInfo& infoA, ByteSource& b, const CacheInfo& infoB,
                  const ConvertOptions& options, double tolerance, DiffReport& report, double timeTolerance) {
  report = DiffReport{};
  report.pointsA = infoA.numPoints;
  report.pointsB = infoB.numPoints;
  report.samplesA = infoA.numSamples;
  report.samplesB = infoB.numSamples;
  // A source of known size that ends before its header's end is truncated,
  // also where the comparison would stop before the missing bytes (counts
  // that differ, a shorter other cache). A is named first.
  for (const auto& [source, info] : {std::pair<ByteSource&, const CacheInfo&>{a, infoA}, {b, infoB}}) {
    if (const std::optional<std::uint64_t> size = source.size(); size && *size < info.describedBytes()) {
      return Status(StatusCode::kTruncated, 0, info.describedBytes(), *size);
    }
  }
  try {
    const ProgressCallback none;
    InputReader ra(a, infoA, none);
    InputReader rb(b, infoB, none);
    if (Status status = DiffTiming(ra, infoA, rb, infoB, options, timeTolerance, report.timing); !status.ok()) {
      return status;
    }
    if (report.pointsA != report.pointsB) return Status();
    const std::uint32_t points = report.pointsA;
    report.positions.emplace(points, tolerance);
    const internal::PointTransform transformA{options.axes, options.scale};
    const ExactSize values = ExactSize{std::min(report.samplesA, report.samplesB)} * points * 3;
    const ExactSize startA = infoA.headerBytes + infoA.timeBytes;
    const ExactSize startB = infoB.headerBytes + infoB.timeBytes;
    const ByteOrder orderA = infoA.format == CacheFormat::kMdd ? ByteOrder::kBig : ByteOrder::kLittle;
    const ByteOrder orderB = infoB.format == CacheFormat::kMdd ? ByteOrder::kBig : ByteOrder::kLittle;
    // A's points go through the transform into B's byte order, so that equal
    // runs are equal bytes: those count as matching without a look at their
    // values. Only the points in a run that differs are decoded to host
    // floats and measured, which gives the same figures as measuring all.
    const internal::PointTransform identity;
    const bool asStored = orderA == orderB && transformA.scale == 1.0 && transformA.axes.IsIdentity();
    std::vector<unsigned char> inB(asStored ? 0 : kStreamChunkBytes);
    constexpr std::size_t kRun = 256;  // points decoded at once where they differ
    std::vector<float> fa(3 * kRun);
    std::vector<float> fb(3 * kRun);
    PositionDiff& diff = *report.positions;
    for (ExactSize done = 0; done < values;) {
      const ExactSize left = (values - done) * 4;
      const std::size_t size = left < kStreamChunkBytes ? static_cast<std::size_t>(left) : kStreamChunkBytes;
      if (Status status = ra.Read(startA + done * 4, size, 0); !status.ok()) return status;
      if (Status status = rb.Read(startB + done * 4, size, 0); !status.ok()) return status;
      const unsigned char* pa = ra.buffer(0);
      if (!asStored) {
        internal::TransformPoints(pa, orderA, inB.data(), orderB, size / 12, transformA);
        pa = inB.data();
      }
      const unsigned char* pb = rb.buffer(0);
      const std::size_t count = size / 12;
      for (std::size_t at = 0; at < count;) {
        const std::size_t equal = internal::EqualPoints(pa + 12 * at, pb + 12 * at, count - at);
        diff.AddEqual(equal);
        at += equal;
        if (at == count) break;
        const std::size_t n = std::min(kRun, count - at);
        internal::TransformPoints(pa + 12 * at, orderB, reinterpret_cast<unsigned char*>(fa.data()), kHostByteOrder, n,
                        identity);
        internal::TransformPoints(pb + 12 * at, orderB, reinterpret_cast<unsigned char*>(fb.data()), kHostByteOrder, n,
                        identity);
        diff.Add({fa.data(), 3 * n}, {fb.data(), 3 * n});
        at += n;
      }
      done += size / 4;
    }
  } catch (const std::bad_alloc&) {
    return Status(StatusCode::kOutOfMemory);
  }
  return Status();
}

std::string DiffSummary(const std::string& shownName, const std::string& kind, const DiffReport& report, bool sideA) {
  const bool samples = kind != "MDD";
  return shownName + ": " + kind + ", " + GroupDigits(sideA ? report.pointsA : report.pointsB) + " points, " +
         GroupDigits(sideA ? report.samplesA : report.samplesB) + (samples ? " samples" : " frames");
}

std::vector<std::pair<std::string, std::string>> DiffLines(const DiffReport& report) {
  std::vector<std::pair<std::string, std::string>> lines;
  const auto add = [&](const char* label, std::string text) { lines.emplace_back(label, std::move(text)); };
  if (report.countsMatch()) {
    add("counts:", "same");
  } else {
    std::string text;
    if (report.pointsA != report.pointsB) {
      text = "points differ, " + GroupDigits(report.pointsA) + " against " + GroupDigits(report.pointsB);
    }
    if (report.samplesA != report.samplesB) {
      if (!text.empty()) text += "; ";
      text += "samples differ, " + GroupDigits(report.samplesA) + " against " + GroupDigits(report.samplesB);
    }
    add("counts:", text);
  }
  if (!report.timing) {
    add("timing:", "same");
  } else {
    const TimingDifference& t = *report.timing;
    const std::string values = FormatFloat(t.a) + " against " + FormatFloat(t.b);
    switch (t.kind) {
      case TimingDifference::Kind::kStartFrame: add("timing:", "start frame differs, " + values); break;
      case TimingDifference::Kind::kSampleRate: add("timing:", "sample rate differs, " + values); break;
      case TimingDifference::Kind::kTime:
        add("timing:", "time of frame " + GroupDigits(t.frame) + " differs, " + values);
        break;
    }
  }
  if (!report.positions) {
    add("positions:", "not compared (the point counts differ)");
  } else {
    const PositionDiff& p = *report.positions;
    if (p.differing() == 0) {
      add("positions:", "same, " + GroupDigits(p.compared()) + " points compared" +
                            (p.maxDistance() > 0 ? ", largest difference " + FormatDistance(p.maxDistance()) : ""));
    } else {
      add("positions:", GroupDigits(p.differing()) + " of " + GroupDigits(p.compared()) + " points differ, in " +
                            GroupDigits(p.differingSamples()) + " samples");
      add("largest:", FormatDistance(p.maxDistance()) + " at sample " + GroupDigits(p.largest()->sample) +
                          ", point " + GroupDigits(p.largest()->point));
      add("rms:", FormatDistance(p.rmsDistance()));
      add("first:", "sample " + GroupDigits(p.first()->sample) + ", point " + GroupDigits(p.first()->point) +
                        ": A " + FormatPoint(p.first()->a) + ", B " + FormatPoint(p.first()->b));
    }
  }
  add("result:", report.matches() ? "match" : "differ");
  return lines;
}

}  // namespace ovrel
