// Retiming of a point cache as pure arithmetic: which input samples make each
// output sample, and the timing of the result. No I/O; standard library only.
//
// Timing is in frames throughout: sample i of the input sits at frame
// F(i) = startFrame + i * sampleRate, sampleRate in frames per sample.
#pragma once

#include "ovrel/status.h"
#include "ovrel/timing.h"
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovrel {

// A sample slice START:STOP[:STEP], Python slice syntax over sample indices. Each
// part is an optional decimal integer with an optional sign; empty parts take
// Python's defaults. Values beyond the 64-bit range saturate, which resolves
// exactly as Python's unbounded integers do for any count below 2^32.
struct SampleSlice {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> stop;
  std::optional<std::int64_t> step;
};

// Parses "START:STOP" or "START:STOP:STEP" (one or two colons; "::-1", ":5",
// "2:" are all valid) into `slice`. Fails, leaving `slice` alone, with
// kSliceSyntax for any other shape, kSliceNotInteger for a part that is not
// an integer (first(): its offset in `text`, second(): its length) and
// kSliceStepZero for a step of 0.
Status ParseSlice(std::string_view text, SampleSlice& slice);

// A slice resolved against a sample count: the kept input samples are
// first + k * step for k = 0 .. count - 1, in output order (Python's
// range(*slice(...).indices(n))). step is never 0.
struct SampleSelection {
  std::uint32_t first = 0;
  std::int64_t step = 1;
  std::uint32_t count = 0;

  // The input sample that becomes output sample k (k < count).
  std::uint32_t InputIndex(std::uint32_t k) const noexcept {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(first) + static_cast<std::int64_t>(k) * step);
  }
};

SampleSelection ResolveSlice(const SampleSlice& slice, std::uint32_t sampleCount) noexcept;

// The timing of the kept samples, in frames. The output keeps the input's
// frames: output sample k of a forward selection sits where input sample
// InputIndex(k) sat, so startFrame' = F(first) and sampleRate' = step *
// sampleRate. A backward selection (negative step) plays the kept samples in
// reverse over the frames they covered: startFrame' = F(lowest kept index) and
// sampleRate' = |step| * sampleRate, so the timing stays increasing. Each value
// in double, rounded to single once. An empty selection keeps the input's
// timing.
Timing TimingOfSelection(const SampleSelection& selection, float startFrame,
                                  float sampleRate) noexcept;

// For an MDD input, whose times are stored per sample: the input time that
// output sample k carries, copied bit for bit. A forward selection keeps each
// sample's own time; a backward one gives output k the time of the k-th
// lowest kept sample, so the times stay increasing.
std::uint32_t SelectionTimeIndex(const SampleSelection& selection, std::uint32_t k) noexcept;

// A resampling to one sample every R frames, starting at the input's
// first frame and ending at or before its last: output sample k sits at frame
// startFrame + k * R, for k = 0 .. outputCount - 1, with outputCount =
// floor((n - 1) * sampleRate / R) + 1 for n >= 1 input samples (0 for n = 0).
//
// Output k lies at input position u = k * R / sampleRate (in samples, double).
// A position within 1e-9 samples of an integer is that input sample (so that
// a rate whose decimal text has no exact binary value, such as 0.1, still
// lands on the samples it names); there the weight is exactly 0 and the
// sample is copied bit for bit.
struct ResampleStep {
  std::uint32_t lower = 0;  // input sample at or before the output sample
  std::uint32_t upper = 0;  // the next input sample (== lower when weight is 0)
  double weight = 0.0;      // 0 <= weight < 1; the share of `upper`
};

struct ResamplePlan {
  std::uint32_t inputCount = 0;
  std::uint32_t outputCount = 0;
  double inputRate = 1.0;   // frames per input sample (the header's sampleRate)
  double outputRate = 1.0;  // frames per output sample (R)
  float startFrame = 0.0f;  // of both input and output
  float outputSampleRate = 1.0f;  // R rounded to single once: the new header value

  ResampleStep Step(std::uint32_t k) const noexcept;
};

// Fills `plan`. Fails with kCannotResample, leaving `plan` alone, when R or
// the input sample rate is not a positive finite number, or when the output
// would hold 2^32 samples or more.
Status MakeResamplePlan(std::uint32_t inputCount, float startFrame, float inputSampleRate, double newRate,
                        ResamplePlan& plan);

// Linear interpolation of one position value: a + (b - a) * weight, computed in
// double with each operand widened exactly from single and rounded to single
// once. weight 0 returns `a` bit for bit (including -0.0 and NaN payloads),
// without arithmetic.
float Interpolate(float a, float b, double weight) noexcept;

// The same for whole samples of equal length: out[j] = Interpolate(a[j], b[j],
// step weight). `out` must have the length of `a` and `b` (asserted).
void InterpolateSample(std::span<const float> a, std::span<const float> b, double weight,
                       std::span<float> out) noexcept;

// MDD input. A slice needs no timing: the kept samples carry their own
// times (SelectionTimeIndex). A resampling needs frames per sample, which MDD only
// has when its times are evenly spaced (SpacingCheck of <ovrel/timing.h>): take the
// frame timing from the first two times (FrameTimingFromMddSeconds in
// packages.h at the given fps, or the frame-valued reading without one), plan
// as for PC2, and compute the output's times from the new timing; unevenly
// spaced times are refused rather than guessed.

}  // namespace ovrel
