// Frame times of the written MDD, and the PC2 timing recovered from MDD times.
#pragma once

#include <cstdint>
#include <optional>

namespace ovrel::cli {

// Time of MDD frame i in seconds for `fps` frames per second, reading the PC2
// sample rate as frames between samples: (startFrame + i * sampleRate) / fps,
// each step in IEEE double, rounded to single once.
float FpsFrameTime(std::uint32_t frame, float startFrame, float sampleRate, double fps) noexcept;

// The time of every frame the converter writes: the window's
// i / sampleRate + startFrame without fps, FpsFrameTime with it.
class FrameClock {
 public:
  FrameClock(float startFrame, float sampleRate, std::optional<double> fps) noexcept
      : startFrame_(startFrame), sampleRate_(sampleRate), fps_(fps) {}
  float operator()(std::uint32_t frame) const noexcept;

 private:
  float startFrame_;
  float sampleRate_;
  std::optional<double> fps_;
};

struct Pc2Timing {
  float startFrame = 0.0f;
  float sampleRate = 1.0f;
};

// The PC2 start frame and sample rate that FrameClock maps back onto MDD
// times: startFrame = time 0 and sampleRate = 1 / (time 1 - time 0) without
// fps; startFrame = time 0 * fps and sampleRate = (time 1 - time 0) * fps with
// it. Each in double, rounded to single once. `frames` below 2 gives a sample
// rate of 1; 0 frames a start frame of 0.
Pc2Timing TimingFromMddTimes(std::uint32_t frames, float time0, float time1,
                             std::optional<double> fps) noexcept;

}  // namespace ovrel::cli
