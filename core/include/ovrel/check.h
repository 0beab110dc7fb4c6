// What a check finds in a point cache beyond its header: the pieces
// that judge header values, sizes, MDD times and positions. Pure values fed by
// the reader that streams the file; no I/O here.
//
// A finding is an error when a reader will misplay or refuse the file, a
// warning when the file is valid but probably not what its writer meant.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ovrel/cache_format.h"
#include "ovrel/packages.h"
#include "ovrel/status.h"
#include "ovrel/timing.h"

namespace ovrel {

class ByteSource;
struct CacheInfo;

enum class Severity { kWarning, kError };

struct Finding {
  Severity severity;
  std::string text;  // "the file ends 1,234 bytes early: truncated"

  friend bool operator==(const Finding&, const Finding&) = default;
};

// Frame rates that a PC2 sample rate (frames per sample) is often mistaken
// for: 24, 25, 30, 50, 60.
bool LooksLikeFramesPerSecond(float sampleRate) noexcept;

// PC2 header values: a zero, negative or non-finite sample rate (error), a
// sample rate of 24, 25, 30, 50 or 60 (warning: read as one sample every that
// many frames), a non-finite start frame (error), a header that ends before
// its 32 bytes (warning).
void CheckPc2Header(float startFrame, float sampleRate, std::size_t headerBytes,
                    std::vector<Finding>& findings);

// The counts: no points or no samples (warning: an empty cache).
void CheckCounts(std::uint32_t points, std::uint32_t samples, std::vector<Finding>& findings);

// The size against what the header describes (`actual` unknown for a pipe):
// fewer bytes (error: truncated), exactly one frame of `frameBytes` more
// (warning: an uncounted rest frame of old exporters), any other surplus
// (warning: trailing bytes).
void CheckSize(ExactSize described, std::optional<ExactSize> actual, ExactSize frameBytes,
               std::vector<Finding>& findings);

// MDD frame times, fed in order. Errors: a NaN or infinite time, a time not
// above the one before. Warnings: times not evenly spaced (SpacingCheck), times that look like frame numbers (whole numbers at
// least one apart: readers that take seconds play them that many times too
// slowly).
class TimeCheck {
 public:
  void Add(float time) noexcept;
  void Finish(std::vector<Finding>& findings) const;

 private:
  std::uint64_t count_ = 0;
  float previous_ = 0.0f;
  double interval_ = 0.0;  // time 1 - time 0
  SpacingCheck spacing_;
  std::optional<std::uint64_t> firstNonFinite_;
  std::optional<std::uint64_t> firstNotIncreasing_;
  bool allWhole_ = true;
};

// Positions, fed in order as host floats (three per point). Error: a NaN or
// infinite value, with the first sample and point and how many values in all.
class PositionCheck {
 public:
  explicit PositionCheck(std::uint32_t points) noexcept : points_(points) {}
  void Add(std::span<const float> values) noexcept;
  // The same for values as they are stored: whole 32-bit words in the byte
  // order of `format` (PC2 little-endian, MDD big-endian; a trailing part of a
  // word is ignored).
  void AddWords(std::span<const unsigned char> bytes, CacheFormat format) noexcept;
  void Finish(std::vector<Finding>& findings) const;

 private:
  std::uint32_t points_;
  std::uint64_t seen_ = 0;  // values so far
  std::uint64_t nonFinite_ = 0;
  std::optional<std::uint64_t> first_;  // index of the first non-finite value
};

// Reads the whole cache `in` (whose header is `info`) front to back in
// constant memory and adds every finding above, in this order: size, header
// values, counts, times, positions. Data that ends early is a finding, not a
// failure; a read error is returned (the findings so far are kept).
Status CheckCache(ByteSource& in, const CacheInfo& info, std::vector<Finding>& findings);

// Keeps of `findings` (of a file of `format`) what matters to `package`'s
// reader: an MDD reader plays MDD times as they are or ignores them, so times
// that are not evenly spaced are no fault there (only PC2 loses them), and
// times that look like frame numbers are none for a reader that plays by
// sample index.
void JudgeFor(Package package, CacheFormat format, std::vector<Finding>& findings);

// One line of a cache's report: its label ("points:"), its text as the report
// prints it ("2,304", "97,376 bytes"), and its value as JSON text where it is
// a number: counts and sizes in bytes as integers ("2304", "97376"), header
// values and times as the shortest text of the float ("0.5"), "null" for a
// number that is unknown or not finite. Empty `json`: the value is words
// (the format, the status), a JSON string of `text`.
struct CacheFact {
  std::string label;
  std::string text;
  std::string json;
};

// What a report of the cache `in` (header `info`) shows before its findings,
// in order: "format:", "points:", ..., "status:". Reads the first and last
// MDD time, never the positions; a source of unknown size (a pipe) says so
// for the times and the size.
std::vector<CacheFact> DescribeCache(ByteSource& in, const CacheInfo& info);

// A number as JSON text: an integer's digits; a float's FormatFloat text, or
// "null" when it is not finite.
std::string JsonNumber(ExactSize value);
std::string JsonNumber(float value);

}  // namespace ovrel
