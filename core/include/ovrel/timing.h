// The timing of a point cache, in frames: sample i sits at frame
// F(i) = startFrame + i * sampleRate, sampleRate in frames per sample. PC2
// stores exactly these two values; MDD stores one time per sample, from which
// a timing is recovered; glTF stores key times in seconds; an OBJ sequence
// numbers its files by frame.
#pragma once

#include <cstdint>
#include <optional>

namespace ovrel {

struct Timing {
  float startFrame = 0.0f;
  float sampleRate = 1.0f;

  friend bool operator==(const Timing&, const Timing&) = default;
};

// True when both values of `timing` are finite (a start frame or rate from
// times near the float limit times a frame rate may not be).
bool IsFinite(const Timing& timing) noexcept;

// Whether a run of stored times (MDD times, glTF key times, frame numbers)
// is evenly spaced: the one rule --check, a conversion's warning, a
// resampling and --strict all apply. Times are fed in order; each interval
// must equal the first within 1e-5 of it plus the rounding of the
// single-precision times at both ends of either interval (two units in the
// last place of the larger of each pair). A first interval that is not
// positive and finite is uneven from time 1 on; fewer than 3 times are even.
class SpacingCheck {
 public:
  void Add(float time) noexcept;
  // The index of the first time whose interval to the one before breaks the
  // rule, or nothing while the times are even.
  std::optional<std::uint64_t> firstUneven() const noexcept { return firstUneven_; }
  bool even() const noexcept { return !firstUneven_; }
  std::uint64_t count() const noexcept { return count_; }

 private:
  std::uint64_t count_ = 0;
  float first_ = 0.0f;
  float previous_ = 0.0f;
  double interval_ = 0.0;
  std::optional<std::uint64_t> firstUneven_;
};

}  // namespace ovrel
