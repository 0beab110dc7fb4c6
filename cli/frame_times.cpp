#include "frame_times.h"

#include "mdd_writer.h"

namespace ovrel::cli {

float FpsFrameTime(std::uint32_t frame, float startFrame, float sampleRate, double fps) noexcept {
  const double frames = static_cast<double>(startFrame) + static_cast<double>(frame) * static_cast<double>(sampleRate);
  return static_cast<float>(frames / fps);
}

float FrameClock::operator()(std::uint32_t frame) const noexcept {
  if (fps_) return FpsFrameTime(frame, startFrame_, sampleRate_, *fps_);
  return MddFrameTime(frame, startFrame_, sampleRate_);
}

Pc2Timing TimingFromMddTimes(std::uint32_t frames, float time0, float time1,
                             std::optional<double> fps) noexcept {
  Pc2Timing timing;
  if (frames == 0) return timing;
  const double scale = fps ? *fps : 1.0;
  timing.startFrame = static_cast<float>(static_cast<double>(time0) * scale);
  if (frames >= 2) {
    const double interval = static_cast<double>(time1) - static_cast<double>(time0);
    timing.sampleRate = static_cast<float>(fps ? interval * scale : 1.0 / interval);
  }
  return timing;
}

}  // namespace ovrel::cli
