// What the libFuzzer targets share: the trap that makes libFuzzer keep an
// input, and conversion options taken from the input's first bytes, so that
// one input chooses both a cache and what is done to it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "ovrel/convert.h"

namespace ovrel::fuzz {

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Takes bytes off the front of a fuzz input; past its end every value is 0.
class Control {
 public:
  explicit Control(std::span<const unsigned char> bytes) noexcept : bytes_(bytes) {}

  std::uint8_t Byte() noexcept {
    if (bytes_.empty()) return 0;
    const std::uint8_t value = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return value;
  }
  float Float() noexcept {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 8 | Byte();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // Up to `size` bytes, fewer at the end.
  std::span<const unsigned char> Take(std::size_t size) noexcept {
    const std::span<const unsigned char> taken = bytes_.first(size < bytes_.size() ? size : bytes_.size());
    bytes_ = bytes_.subspan(taken.size());
    return taken;
  }
  std::span<const unsigned char> rest() const noexcept { return bytes_; }

 private:
  std::span<const unsigned char> bytes_;
};

// Conversion options from 8 control bytes: the window's axes or a signed
// permutation, frames per second, MDD time conventions, a sample slice or a
// resampling rate, and a scale. Values outside what the command line accepts
// (a fps of 0 or NaN) are left out, as its option parsing refuses them.
// `identity` tells whether the positions pass unchanged (no axis change,
// scale 1, every sample in order).
inline ConvertOptions OptionsFrom(Control& control, bool& identity) {
  const std::uint8_t flags = control.Byte();
  const std::uint8_t axes = control.Byte();
  const std::uint8_t timing = control.Byte();
  const std::uint8_t slice = control.Byte();
  ConvertOptions options;
  if (flags & 1) {
    AxisPermutation permutation;
    static constexpr std::uint8_t kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    const auto& order = kOrders[(axes >> 3) % 6];
    permutation.source = {order[0], order[1], order[2]};
    permutation.flipMask = axes & 7;
    options.axes = permutation;
  } else {
    options.axes = AxisPermutation::FromOptions((axes & 1) != 0, (axes & 2) != 0, (axes & 4) != 0, (axes & 8) != 0);
  }
  if (flags & 2) {
    static constexpr double kFps[4] = {24.0, 25.0, 29.97, 1e-3};
    options.fps = kFps[timing & 3];
  }
  if (flags & 4) options.readTimes.base = options.writeTimes.base = MddTimeBase::kSecondsFromFrameOne;
  if (flags & 8) options.readTimes.frames = options.writeTimes.frames = true;
  if (flags & 16) {
    // Small signed bounds and steps, Python's slice rules.
    const auto bound = [](std::uint8_t b) { return static_cast<std::int64_t>(static_cast<std::int8_t>(b)); };
    SampleSlice s;
    if (slice & 1) s.start = bound(control.Byte());
    if (slice & 2) s.stop = bound(control.Byte());
    if (slice & 4) {
      const std::int64_t step = bound(control.Byte());
      s.step = step == 0 ? 1 : step;
    }
    options.samples = s;
  } else if (flags & 32) {
    static constexpr double kRates[4] = {0.5, 1.0, 2.5, 7.0};
    options.rate = kRates[(timing >> 2) & 3];
  }
  if (flags & 64) {
    static constexpr double kScales[4] = {0.01, -1.0, 1e30, 3.0};
    options.scale = kScales[(timing >> 4) & 3];
  }
  identity = (flags & 1) == 0 && axes % 16 == 0 && options.scale == 1.0 &&
             !options.samples && !options.rate;
  return options;
}

}  // namespace ovrel::fuzz
