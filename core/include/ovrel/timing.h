// Time, in one place: the timing of a point cache in frames (sample i sits
// at frame F(i) = startFrame + i * sampleRate, sampleRate in frames per
// sample), the frame/second arithmetic of each MDD time base, timing from the
// first two times, and the one rule of evenly spaced times. PC2 stores
// exactly a timing; MDD stores one time per sample, from which a timing is
// recovered; glTF stores key times in seconds; an OBJ sequence numbers its
// files by frame.
#pragma once

#include <cstdint>
#include <optional>

namespace ovrel {

struct Timing {
  float startFrame = 0.0f;
  float sampleRate = 1.0f;

  friend bool operator==(const Timing&, const Timing&) = default;
};

// How a reader turns MDD frame times into frames of its scene.
enum class MddTimeBase {
  // Seconds, scene frame 0 at time 0: time = F / fps.
  kSecondsFromFrameZero,
  // Seconds, scene frame 1 at time 0 (Houdini): time = (F - 1) / fps.
  kSecondsFromFrameOne,
};

// Frame of PC2 sample i: F(i) = startFrame + i * sampleRate (frames per
// sample), in double, each operand widened exactly from single.
double SampleFrame(std::uint32_t index, float startFrame, float sampleRate) noexcept;
inline double SampleFrame(std::uint32_t index, const Timing& timing) noexcept {
  return SampleFrame(index, timing.startFrame, timing.sampleRate);
}

// The MDD time of sample i for a reader with time base `base` at `fps` frames
// per second: F(i) / fps, or (F(i) - 1) / fps for kSecondsFromFrameOne.
// Computed in double, rounded to single once. fps must be positive and finite
// (the caller's contract; asserted).
float MddSecondsTime(std::uint32_t index, float startFrame, float sampleRate, double fps,
                     MddTimeBase base) noexcept;
inline float MddSecondsTime(std::uint32_t index, const Timing& timing, double fps, MddTimeBase base) noexcept {
  return MddSecondsTime(index, timing.startFrame, timing.sampleRate, fps, base);
}

// The frame of an MDD time in seconds: time * fps, plus 1 for
// kSecondsFromFrameOne, in double.
double FrameOfMddTime(float seconds, double fps, MddTimeBase base) noexcept;

// PC2 timing in frames (startFrame, frames per sample) recovered from the
// first two MDD times, which are seconds at `fps` with time base `base`:
// startFrame = F(time0), sampleRate = F(time1) - F(time0), each in double and
// rounded to single once. With fewer than 2 samples the sample rate is 1; with
// none the start frame is 0 as well. Whether the times are evenly spaced is
// the caller's check (SpacingCheck).
Timing FrameTimingFromMddSeconds(std::uint32_t count, float time0, float time1, double fps,
                                      MddTimeBase base) noexcept;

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
