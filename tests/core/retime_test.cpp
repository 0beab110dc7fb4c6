// Retiming: slices against a reference of Python's slice rules written here
// (and a table of results printed by Python itself), resampling against the
// frame each output sample must sit at, and bit-exact copies where promised.
#include "ovrel/request.h"
#include "ovrel/retime.h"
#include "ovrel/timing.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ovrel {
namespace {

using Opt = std::optional<std::int64_t>;

// Python's slice rules (Objects/sliceobject.c, PySlice_AdjustIndices), written
// as the membership of each index rather than as a count.
std::vector<std::uint32_t> PythonSlice(Opt start, Opt stop, Opt step, std::int64_t n) {
  const std::int64_t s = step.value_or(1);
  auto adjust = [n](Opt v, std::int64_t fallback, std::int64_t lo, std::int64_t hi) {
    if (!v) return fallback;
    std::int64_t x = *v < 0 ? *v + n : *v;
    if (x < lo) x = lo;
    if (x > hi) x = hi;
    return x;
  };
  std::vector<std::uint32_t> out;
  if (s > 0) {
    const std::int64_t b = adjust(start, 0, 0, n), e = adjust(stop, n, 0, n);
    for (std::int64_t i = b; i < e; i += s) out.push_back(static_cast<std::uint32_t>(i));
  } else {
    const std::int64_t b = adjust(start, n - 1, -1, n - 1), e = adjust(stop, -1, -1, n - 1);
    for (std::int64_t i = b; i > e; i += s) out.push_back(static_cast<std::uint32_t>(i));
  }
  return out;
}

// The slice of `text`, or nothing with the reason the request gives for it.
std::optional<SampleSlice> SliceOf(std::string_view text, std::string* error = nullptr) {
  SampleSlice slice;
  if (ParseSlice(text, slice).ok()) return slice;
  Request request;
  const std::optional<Refusal> refusal = SetOption(request, Option::kSamples, text);
  EXPECT_TRUE(refusal) << text;
  if (error != nullptr && refusal) *error = refusal->why;
  return std::nullopt;
}

std::optional<ResamplePlan> PlanOf(std::uint32_t n, float start, float rate, double newRate) {
  ResamplePlan plan;
  if (!MakeResamplePlan(n, start, rate, newRate, plan).ok()) return std::nullopt;
  return plan;
}

std::vector<std::uint32_t> Indices(const SampleSelection& selection) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t k = 0; k < selection.count; ++k) out.push_back(selection.InputIndex(k));
  return out;
}

std::vector<std::uint32_t> Resolve(const char* text, std::uint32_t n) {
  std::string error;
  const std::optional<SampleSlice> slice = SliceOf(text, &error);
  EXPECT_TRUE(slice) << text << ": " << error;
  return slice ? Indices(ResolveSlice(*slice, n)) : std::vector<std::uint32_t>{};
}

TEST(SliceTest, ResultsPrintedByPython) {
  // list(range(n))[START:STOP:STEP] in python3.
  const struct {
    const char* text;
    std::uint32_t n;
    std::vector<std::uint32_t> expected;
  } cases[] = {
      {":", 5, {0, 1, 2, 3, 4}},
      {"1:", 5, {1, 2, 3, 4}},
      {"-2:", 5, {3, 4}},
      {"::-1", 5, {4, 3, 2, 1, 0}},
      {":-1:-1", 5, {}},
      {"3:0:-1", 5, {3, 2, 1}},
      {"10:-10:-3", 7, {6, 3, 0}},
      {"-100:100:2", 6, {0, 2, 4}},
      {"2:2:1", 5, {}},
      {"4:1", 5, {}},
      {"::-2", 6, {5, 3, 1}},
      {"-1:-6:-2", 6, {5, 3, 1}},
      {"0::100000000000000000000", 9, {0}},
      {"::-100000000000000000000", 9, {8}},
      {"5:", 3, {}},
      {":", 0, {}},
      {"-1::-1", 0, {}},
      {"+1:+3:", 5, {1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(c.text, c.n), c.expected) << c.text << " n=" << c.n;
}

TEST(SliceTest, EveryCombinationMatchesTheReference) {
  std::vector<Opt> values{std::nullopt};
  for (std::int64_t v = -8; v <= 8; ++v) values.push_back(v);
  for (std::uint32_t n = 0; n <= 6; ++n) {
    for (const Opt& start : values) {
      for (const Opt& stop : values) {
        for (const Opt& step : values) {
          if (step && *step == 0) continue;
          const SampleSelection got = ResolveSlice(SampleSlice{start, stop, step}, n);
          ASSERT_EQ(Indices(got), PythonSlice(start, stop, step, n))
              << "n=" << n << " start=" << start.value_or(99) << " stop=" << stop.value_or(99)
              << " step=" << step.value_or(99);
        }
      }
    }
  }
}

TEST(SliceTest, HugeBoundsOnALargeCount) {
  const std::uint32_t n = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(ResolveSlice(*SliceOf("-1:"), n).first, n - 1);
  EXPECT_EQ(ResolveSlice(*SliceOf("::-1"), n).count, n);
  EXPECT_EQ(ResolveSlice(*SliceOf("::-1"), n).InputIndex(n - 1), 0u);
  const SampleSelection everyThird = ResolveSlice(*SliceOf("-99999999999999999999999::3"), n);
  EXPECT_EQ(everyThird.first, 0u);
  EXPECT_EQ(everyThird.count, 1431655765u);  // ceil((2^32 - 1) / 3)
}

TEST(SliceTest, MalformedTextIsRefusedWithAReason) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {{"", "expected START:STOP[:STEP]"},    {"5", "expected START:STOP[:STEP]"},
               {"1:2:3:4", "expected START:STOP[:STEP]"}, {"::0", "STEP must not be 0"},
               {"1:5:-0", "STEP must not be 0"},      {"a:2", "'a' is not an integer"},
               {"1:2.5", "'2.5' is not an integer"},  {"-:3", "'-' is not an integer"},
               {" 1:3", "' 1' is not an integer"},    {"1:3:x", "'x' is not an integer"}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(SliceOf(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(SliceTest, TimingFollowsTheKeptSamples) {
  const struct {
    const char* text;
    std::uint32_t n;
    float start, rate;
    float newStart, newRate;
    std::vector<std::uint32_t> timeIndices;
  } cases[] = {
      {"2:8:3", 10, 10.0f, 0.5f, 11.0f, 1.5f, {2, 5}},
      {"::-2", 5, 10.0f, 0.5f, 10.0f, 1.0f, {0, 2, 4}},  // reversed, over the same frames
      {"1:", 4, 1.0f, 1.0f, 2.0f, 1.0f, {1, 2, 3}},
      {"-1:", 4, 0.0f, 0.25f, 0.75f, 0.25f, {3}},
      {"5:", 3, 7.0f, 2.0f, 7.0f, 2.0f, {}},              // empty: timing unchanged
  };
  for (const auto& c : cases) {
    const SampleSelection s = ResolveSlice(*SliceOf(c.text), c.n);
    const Timing t = TimingOfSelection(s, c.start, c.rate);
    EXPECT_EQ(t.startFrame, c.newStart) << c.text;
    EXPECT_EQ(t.sampleRate, c.newRate) << c.text;
    std::vector<std::uint32_t> timeIndices;
    for (std::uint32_t k = 0; k < s.count; ++k) timeIndices.push_back(SelectionTimeIndex(s, k));
    EXPECT_EQ(timeIndices, c.timeIndices) << c.text;
  }
}

TEST(ResampleTest, PlansPerRate) {
  const struct {
    std::uint32_t n;
    float rate;
    double newRate;
    std::vector<ResampleStep> steps;
  } cases[] = {
      {3, 1.0f, 0.5, {{0, 0, 0}, {0, 1, 0.5}, {1, 1, 0}, {1, 2, 0.5}, {2, 2, 0}}},
      {4, 1.0f, 2.0, {{0, 0, 0}, {2, 2, 0}}},            // ends at or before the last frame
      {4, 2.0f, 3.0, {{0, 0, 0}, {1, 2, 0.5}, {3, 3, 0}}},  // frames 0, 3, 6 over 0, 2, 4, 6
      {2, 1.0f, 0.25, {{0, 0, 0}, {0, 1, 0.25}, {0, 1, 0.5}, {0, 1, 0.75}, {1, 1, 0}}},
      {1, 1.0f, 0.5, {{0, 0, 0}}},
      {0, 1.0f, 0.5, {}},
  };
  for (const auto& c : cases) {
    const std::optional<ResamplePlan> plan = PlanOf(c.n, 1.0f, c.rate, c.newRate);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->outputCount, c.steps.size()) << "n=" << c.n << " R=" << c.newRate;
    for (std::uint32_t k = 0; k < plan->outputCount; ++k) {
      const ResampleStep s = plan->Step(k);
      EXPECT_EQ(s.lower, c.steps[k].lower) << k;
      EXPECT_EQ(s.upper, c.steps[k].upper) << k;
      EXPECT_DOUBLE_EQ(s.weight, c.steps[k].weight) << k;
    }
  }
}

TEST(ResampleTest, EveryOutputSitsAtItsFrame) {
  // Frame of output k from its neighbours: F(lower) + weight * rate must be
  // start + k * R, and a decimal rate lands exactly on the samples it names.
  for (const double newRate : {0.1, 0.3, 0.75, 1.0, 1.5, 2.5, 7.0}) {
    for (const float rate : {0.5f, 1.0f, 2.0f, 0.1f}) {
      const std::optional<ResamplePlan> plan = PlanOf(50, 3.0f, rate, newRate);
      ASSERT_TRUE(plan);
      const double lastFrame = 3.0 + 49.0 * static_cast<double>(rate);
      EXPECT_LE(3.0 + (plan->outputCount - 1) * newRate, lastFrame + 1e-9);
      EXPECT_GT(3.0 + plan->outputCount * newRate, lastFrame - 1e-9);
      for (std::uint32_t k = 0; k < plan->outputCount; ++k) {
        const ResampleStep s = plan->Step(k);
        ASSERT_LT(s.upper, 50u);
        EXPECT_GE(s.weight, 0.0);
        EXPECT_LT(s.weight, 1.0);
        EXPECT_EQ(s.weight == 0.0, s.lower == s.upper);
        const double frame = 3.0 + (s.lower + s.weight) * static_cast<double>(rate);
        EXPECT_NEAR(frame, 3.0 + k * newRate, 1e-7 * (1 + k * newRate)) << "R=" << newRate << " k=" << k;
      }
    }
  }
  // 0.1 frames per sample from 1: output 10 * j is input j itself.
  const ResamplePlan tenths = *PlanOf(5, 0.0f, 1.0f, 0.1);
  EXPECT_EQ(tenths.outputCount, 41u);
  for (std::uint32_t j = 0; j < 5; ++j) {
    EXPECT_EQ(tenths.Step(10 * j).weight, 0.0) << j;
    EXPECT_EQ(tenths.Step(10 * j).lower, j);
  }
  EXPECT_EQ(tenths.outputSampleRate, 0.1f);
  EXPECT_EQ(tenths.startFrame, 0.0f);
}

TEST(ResampleTest, RefusedPlans) {
  ResamplePlan plan;
  for (const double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(MakeResamplePlan(10, 0.0f, 1.0f, bad, plan), Status(StatusCode::kCannotResample)) << bad;
  }
  for (const float bad : {0.0f, -2.0f, std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(MakeResamplePlan(10, 0.0f, bad, 1.0, plan), Status(StatusCode::kCannotResample)) << bad;
  }
  EXPECT_EQ(MakeResamplePlan(std::numeric_limits<std::uint32_t>::max(), 0.0f, 1.0f, 0.5, plan),
            Status(StatusCode::kCannotResample));
  EXPECT_TRUE(PlanOf(std::numeric_limits<std::uint32_t>::max(), 0.0f, 1.0f, 1.0));
}

std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(ResampleTest, InterpolationAndBitExactCopies) {
  const struct {
    float a, b;
    double w;
    float expected;
  } cases[] = {{1.0f, 2.0f, 0.25, 1.25f},  {-4.0f, 4.0f, 0.5, 0.0f},   {10.0f, 10.0f, 0.75, 10.0f},
               {0.0f, 1.0f, 0.1, 0.1f},    {1e30f, -1e30f, 0.5, 0.0f}, {3.0f, 5.0f, 0.999, 4.998f}};
  for (const auto& c : cases) EXPECT_EQ(Interpolate(c.a, c.b, c.w), c.expected) << c.a << " " << c.b << " " << c.w;
  // Double then one rounding: 1/3 of the way from 0 to 1 is the single nearest to 1/3.
  EXPECT_EQ(Bits(Interpolate(0.0f, 1.0f, 1.0 / 3.0)), Bits(static_cast<float>(1.0 / 3.0)));
  // Weight 0 copies the bits, whatever they are.
  const float payloadNan = std::bit_cast<float>(0x7FC0BEEFu);
  for (const float a : {-0.0f, payloadNan, std::numeric_limits<float>::denorm_min(), -3.5f}) {
    EXPECT_EQ(Bits(Interpolate(a, 1.0f, 0.0)), Bits(a));
  }
  const std::vector<float> s0{-0.0f, payloadNan, 1.0f}, s1{2.0f, 2.0f, 3.0f};
  std::vector<float> out(3);
  InterpolateSample(s0, s1, 0.0, out);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(Bits(out[j]), Bits(s0[j]));
  InterpolateSample(s0, s1, 0.5, out);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_TRUE(std::isnan(out[1]));
  EXPECT_EQ(out[2], 2.0f);
}

// The one rule of evenly spaced times, with the index it first fails at.
TEST(SpacingTest, EvenlySpacedTimes) {
  std::vector<float> thirtieths;
  for (int i = 0; i < 300; ++i) thirtieths.push_back(static_cast<float>(i / 30.0));
  const struct {
    std::vector<float> times;
    std::optional<std::uint64_t> firstUneven;
  } cases[] = {{{}, {}},
               {{5.0f}, {}},
               {{0, 1, 2, 3}, {}},
               {thirtieths, {}},
               {{0, 1, 3}, 2},
               {{1, 0, -1}, 1},
               {{2, 2, 2}, 1},
               {{0, 1, 2, 2.1f}, 3},
               // A last interval of 1.00005: beyond 1e-5 of the first.
               {{0, 1, 2, 3.00005f}, 3},
               {{1001.0f / 24, 1002.0f / 24, 1003.0f / 24, 1004.0f / 24}, {}},
               {{0, 1, std::numeric_limits<float>::quiet_NaN()}, 2}};
  for (const auto& c : cases) {
    SpacingCheck spacing;
    for (const float time : c.times) spacing.Add(time);
    EXPECT_EQ(spacing.firstUneven(), c.firstUneven) << c.times.size();
    EXPECT_EQ(spacing.even(), !c.firstUneven.has_value());
  }
}

}  // namespace
}  // namespace ovrel
