#include "ovrel/retime.h"

#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

namespace ovrel {
namespace {

constexpr double kSnap = 1e-9;  // input samples; see ResamplePlan

// One slice part: empty -> nullopt in `value`; otherwise an optional sign and
// decimal digits, saturated to the 64-bit range. False for anything else.
bool ParsePart(std::string_view text, std::optional<std::int64_t>& value) {
  value.reset();
  if (text.empty()) return true;
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return false;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    magnitude = magnitude > (kMax - digit) / 10 ? kMax : magnitude * 10 + digit;
  }
  // -kMax rather than the 64-bit minimum, so that negating a step never overflows.
  value = negative ? -magnitude : magnitude;
  return true;
}

// Python's adjustment of one bound for `n` samples within [lower, upper].
std::int64_t Clamp(std::optional<std::int64_t> bound, std::int64_t fallback, std::int64_t n,
                   std::int64_t lower, std::int64_t upper) {
  if (!bound) return fallback;
  std::int64_t v = *bound;
  if (v < 0) {
    v += n;
    if (v < 0) v = lower;
  } else if (v > upper) {
    v = upper;
  }
  return v;
}

}  // namespace

Status ParseSlice(std::string_view text, SampleSlice& out) {
  const std::size_t colon1 = text.find(':');
  if (colon1 == std::string_view::npos) return Status(StatusCode::kSliceSyntax);
  const std::size_t colon2 = text.find(':', colon1 + 1);
  if (colon2 != std::string_view::npos && text.find(':', colon2 + 1) != std::string_view::npos) {
    return Status(StatusCode::kSliceSyntax);
  }
  const std::string_view parts[3] = {
      text.substr(0, colon1),
      text.substr(colon1 + 1, colon2 == std::string_view::npos ? std::string_view::npos : colon2 - colon1 - 1),
      colon2 == std::string_view::npos ? std::string_view{} : text.substr(colon2 + 1)};
  SampleSlice slice;
  std::optional<std::int64_t>* fields[3] = {&slice.start, &slice.stop, &slice.step};
  for (int k = 0; k < 3; ++k) {
    if (!ParsePart(parts[k], *fields[k])) {
      return Status(StatusCode::kSliceNotInteger, 0, static_cast<std::size_t>(parts[k].data() - text.data()),
                    parts[k].size());
    }
  }
  if (slice.step && *slice.step == 0) return Status(StatusCode::kSliceStepZero);
  out = slice;
  return Status();
}

SampleSelection ResolveSlice(const SampleSlice& slice, std::uint32_t sampleCount) noexcept {
  const std::int64_t n = sampleCount;
  const std::int64_t step = slice.step.value_or(1);
  assert(step != 0 && "ParseSlice refuses a step of 0");
  SampleSelection selection;
  selection.step = step;
  std::int64_t start = 0;
  std::int64_t stop = 0;
  std::int64_t count = 0;
  if (step > 0) {
    start = Clamp(slice.start, 0, n, 0, n);
    stop = Clamp(slice.stop, n, n, 0, n);
    if (stop > start) count = (stop - start - 1) / step + 1;
  } else {
    start = Clamp(slice.start, n - 1, n, -1, n - 1);
    stop = Clamp(slice.stop, -1, n, -1, n - 1);
    if (start > stop) count = (start - stop - 1) / (-step) + 1;
  }
  if (count > 0) {
    selection.first = static_cast<std::uint32_t>(start);
    selection.count = static_cast<std::uint32_t>(count);
  }
  return selection;
}

Timing TimingOfSelection(const SampleSelection& selection, float startFrame,
                                  float sampleRate) noexcept {
  Timing timing{startFrame, sampleRate};
  if (selection.count == 0) return timing;
  const std::uint32_t lowest = selection.step > 0 ? selection.first : selection.InputIndex(selection.count - 1);
  const double magnitude = static_cast<double>(selection.step > 0 ? selection.step : -selection.step);
  timing.startFrame = static_cast<float>(static_cast<double>(startFrame) +
                                         static_cast<double>(lowest) * static_cast<double>(sampleRate));
  timing.sampleRate = static_cast<float>(magnitude * static_cast<double>(sampleRate));
  return timing;
}

std::uint32_t SelectionTimeIndex(const SampleSelection& selection, std::uint32_t k) noexcept {
  assert(k < selection.count);
  if (selection.step > 0) return selection.InputIndex(k);
  return selection.InputIndex(selection.count - 1 - k);
}

ResampleStep ResamplePlan::Step(std::uint32_t k) const noexcept {
  assert(k < outputCount);
  const double position = static_cast<double>(k) * outputRate / inputRate;
  ResampleStep step;
  const double nearest = std::nearbyint(position);
  const double last = static_cast<double>(inputCount - 1);
  if (std::fabs(position - nearest) <= kSnap || position >= last) {
    step.lower = static_cast<std::uint32_t>(nearest < last ? nearest : last);
    step.upper = step.lower;
    return step;
  }
  const double below = std::floor(position);
  step.lower = static_cast<std::uint32_t>(below);
  step.upper = step.lower + 1;
  step.weight = position - below;
  return step;
}

Status MakeResamplePlan(std::uint32_t inputCount, float startFrame, float inputSampleRate, double newRate,
                        ResamplePlan& out) {
  if (!(newRate > 0) || !std::isfinite(newRate) || !(inputSampleRate > 0) || !std::isfinite(inputSampleRate)) {
    return Status(StatusCode::kCannotResample);
  }
  ResamplePlan plan;
  plan.inputCount = inputCount;
  plan.inputRate = inputSampleRate;
  plan.outputRate = newRate;
  plan.startFrame = startFrame;
  plan.outputSampleRate = static_cast<float>(newRate);
  if (inputCount == 0) {
    out = plan;
    return Status();
  }
  const double span = static_cast<double>(inputCount - 1) * plan.inputRate / newRate;
  const double whole = std::floor(span + kSnap);
  if (whole + 1 > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return Status(StatusCode::kCannotResample);
  }
  plan.outputCount = static_cast<std::uint32_t>(whole) + 1;
  out = plan;
  return Status();
}

float Interpolate(float a, float b, double weight) noexcept {
  if (weight == 0.0) return a;
  const double da = a;
  return static_cast<float>(da + (static_cast<double>(b) - da) * weight);
}

void InterpolateSample(std::span<const float> a, std::span<const float> b, double weight,
                       std::span<float> out) noexcept {
  assert(a.size() == b.size() && a.size() == out.size());
  for (std::size_t j = 0; j < out.size(); ++j) out[j] = Interpolate(a[j], b[j], weight);
}

}  // namespace ovrel
