// Comparing the positions of two caches, point by point, as a diff reports
// them. Pure values fed by the reader that streams both files; no I/O here.
//
// Two values match when their bit patterns are equal or both are zeros
// (-0 == +0); two points match when their distance is at most the tolerance,
// and with a tolerance of 0 only when all three values match. The distance of
// two points is the Euclidean one in double; a point whose values do not match
// and are not all finite is infinitely far (NaN payloads that differ included).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ovrel/status.h"

namespace ovrel {

class ByteSource;
struct CacheInfo;
struct ConvertOptions;

// True when `a` and `b` have the same bits or are both zeros.
bool SameValue(float a, float b) noexcept;

// The distance between two points as above: 0 when every value matches.
double PointDistance(const float* a, const float* b) noexcept;

struct PointMismatch {
  std::uint64_t sample = 0;
  std::uint32_t point = 0;
  std::array<float, 3> a{};
  std::array<float, 3> b{};
  double distance = 0.0;
};

class PositionDiff {
 public:
  // `points` per sample; `tolerance` >= 0.
  PositionDiff(std::uint32_t points, double tolerance) noexcept : points_(points), tolerance_(tolerance) {}

  // Compares the next a.size() / 3 points of both (host floats, A already in
  // B's axes); a and b have the same length, a multiple of 3.
  void Add(std::span<const float> a, std::span<const float> b) noexcept;
  // Counts the next `points` points as compared and matching exactly, as
  // Add does for points whose values have the same bits.
  void AddEqual(std::uint64_t points) noexcept { compared_ += points; }

  std::uint64_t compared() const noexcept { return compared_; }
  // Points farther apart than the tolerance.
  std::uint64_t differing() const noexcept { return differing_; }
  // Samples with at least one such point.
  std::uint64_t differingSamples() const noexcept { return differingSamples_; }
  // The largest distance (infinite when any mismatch is not finite) and
  // where it was first reached; nothing while every point matches exactly.
  double maxDistance() const noexcept { return max_; }
  const std::optional<PointMismatch>& largest() const noexcept { return largest_; }
  // Root of the mean squared distance over every compared point.
  double rmsDistance() const noexcept;
  // The first point beyond the tolerance.
  const std::optional<PointMismatch>& first() const noexcept { return first_; }

 private:
  std::uint32_t points_;
  double tolerance_;
  std::uint64_t compared_ = 0;
  std::uint64_t differing_ = 0;
  std::uint64_t differingSamples_ = 0;
  std::uint64_t lastDifferingSample_ = UINT64_MAX;
  double max_ = 0.0;
  double sumSquares_ = 0.0;
  std::optional<PointMismatch> largest_;
  std::optional<PointMismatch> first_;
};

// Where the timing of two caches first differs: compared as a conversion of
// A to B's format would write it (same formats: header values or times as
// they are), each pair within the tolerance.
struct TimingDifference {
  enum class Kind { kStartFrame, kSampleRate, kTime };
  Kind kind = Kind::kTime;
  std::uint64_t frame = 0;  // for kTime
  float a = 0.0f;
  float b = 0.0f;
};

struct DiffReport {
  std::uint32_t pointsA = 0, pointsB = 0;
  std::uint32_t samplesA = 0, samplesB = 0;
  std::optional<TimingDifference> timing;
  // Over the samples both have, when the point counts agree.
  std::optional<PositionDiff> positions;

  bool countsMatch() const noexcept { return pointsA == pointsB && samplesA == samplesB; }
  bool matches() const noexcept {
    return countsMatch() && !timing && (!positions || positions->differing() == 0);
  }
};

// Compares the caches `a` and `b` (headers `infoA`, `infoB`), streaming both
// front to back in constant memory, so pipes will do. A's positions pass
// `options`' axis change and scale first (the window's axis options as for
// writing MDD; a permutation as it is); its time conventions make A's timing
// comparable with B's. `tolerance` is the largest distance between two points
// that still matches, `timeTolerance` the largest difference of start frames,
// sample rates and times (0 for both: exact). Read failures are returned
// (kTruncated when either ends early).
Status DiffCaches(ByteSource& a, const CacheInfo& infoA, ByteSource& b, const CacheInfo& infoB,
                  const ConvertOptions& options, double tolerance, DiffReport& report, double timeTolerance = 0.0);

// The words of a diff report, for every front end: the summary of side A or
// B ("walk.pc2: PC2, 3 points, 4 samples", `kind` the format as the report
// names it: "PC2", "MDD", "glTF (as PC2 at 24 fps)"), and the report's lines
// as (label, text) in order: "counts:", "timing:", "positions:", then
// "largest:", "rms:" and "first:" when points differ, and "result:".
std::string DiffSummary(const std::string& shownName, const std::string& kind, const DiffReport& report, bool sideA);
std::vector<std::pair<std::string, std::string>> DiffLines(const DiffReport& report);

}  // namespace ovrel
