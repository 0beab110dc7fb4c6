#include "ovrel/timing.h"

#include <cassert>
#include <cmath>
#include <limits>

namespace ovrel {
namespace {

// One unit in the last place of a single-precision value.
double Ulp(float value) noexcept {
  const float magnitude = std::fabs(value);
  return static_cast<double>(std::nextafter(magnitude, std::numeric_limits<float>::infinity()) - magnitude);
}

}  // namespace

double SampleFrame(std::uint32_t index, float startFrame, float sampleRate) noexcept {
  return static_cast<double>(startFrame) + static_cast<double>(index) * static_cast<double>(sampleRate);
}

float MddSecondsTime(std::uint32_t index, float startFrame, float sampleRate, double fps,
                     MddTimeBase base) noexcept {
  assert(fps > 0 && std::isfinite(fps));
  double frame = SampleFrame(index, startFrame, sampleRate);
  if (base == MddTimeBase::kSecondsFromFrameOne) frame -= 1.0;
  return static_cast<float>(frame / fps);
}

double FrameOfMddTime(float seconds, double fps, MddTimeBase base) noexcept {
  const double frame = static_cast<double>(seconds) * fps;
  return base == MddTimeBase::kSecondsFromFrameOne ? frame + 1.0 : frame;
}

Timing FrameTimingFromMddSeconds(std::uint32_t count, float time0, float time1, double fps,
                                      MddTimeBase base) noexcept {
  assert(fps > 0 && std::isfinite(fps));
  Timing timing;
  if (count == 0) return timing;
  timing.startFrame = static_cast<float>(FrameOfMddTime(time0, fps, base));
  if (count >= 2) {
    timing.sampleRate =
        static_cast<float>((static_cast<double>(time1) - static_cast<double>(time0)) * fps);
  }
  return timing;
}

bool IsFinite(const Timing& timing) noexcept {
  return std::isfinite(timing.startFrame) && std::isfinite(timing.sampleRate);
}

void SpacingCheck::Add(float time) noexcept {
  const std::uint64_t index = count_++;
  if (index == 0) {
    first_ = previous_ = time;
    return;
  }
  const double interval = static_cast<double>(time) - static_cast<double>(previous_);
  if (index == 1) {
    interval_ = interval;
    if (!(interval > 0) || !std::isfinite(interval)) firstUneven_ = 1;
  } else if (!firstUneven_) {
    const double slack = 1e-5 * std::fabs(interval_) + 2 * std::fmax(Ulp(time), Ulp(previous_)) +
                         2 * std::fmax(Ulp(first_), Ulp(static_cast<float>(first_ + interval_)));
    if (!(std::fabs(interval - interval_) <= slack)) firstUneven_ = index;
  }
  previous_ = time;
}

}  // namespace ovrel
