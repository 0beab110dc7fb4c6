#include "ovrel/timing.h"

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
