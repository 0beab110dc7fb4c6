// The OBJ writer's float text: byte for byte what std::to_chars writes, for
// a table of forms and for a spread of bit patterns over every exponent.
// OVREL_FLOAT_TEXT_ALL=1 checks all 2^32 patterns instead (about 15 s on
// 15 cores; `make check-float-text`).
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "float_text.h"

namespace ovrel::test {
namespace {

using internal::kShortestFloatChars;
using internal::kShortestFloatRoom;
using internal::PutShortestFloat;

std::string Ours(float value) {
  // Guard characters after the declared room catch a write past it.
  char text[kShortestFloatRoom + 4];
  std::fill(std::begin(text), std::end(text), '#');
  char* end = PutShortestFloat(text, value);
  EXPECT_EQ(std::string(text + kShortestFloatRoom, 4), "####");
  EXPECT_LE(end - text, kShortestFloatChars);
  return std::string(text, end);
}

std::string Standard(float value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

TEST(FloatText, FormsAsToChars) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {1.0f, "1"},
      {-1.5f, "-1.5"},
      {0.1f, "0.1"},
      {0.001f, "0.001"},
      {0.0001f, "1e-04"},        // scientific is one shorter
      {0.00012f, "0.00012"},     // a tie goes to fixed
      {123456.0f, "123456"},
      {100000.0f, "1e+05"},
      {1234567808.0f, "1234567808"},  // a whole float prints its exact value
      {1.0e10f, "1e+10"},
      {8388607.5f, "8388607.5"},
      {16777216.0f, "16777216"},
      {3.4028235e38f, "3.4028235e+38"},
      {1.17549435e-38f, "1.1754944e-38"},
      {1.0e-45f, "1e-45"},       // the smallest subnormal
      {-1.23456789e-38f, "-1.2345679e-38"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ours(c.value), c.text) << c.text;
    EXPECT_EQ(Ours(c.value), Standard(c.value)) << c.text;
  }
}

// The lowest of the bit patterns pattern(i), i in [0, count), whose text
// differs from std::to_chars's, checked on every core; none if all agree.
struct Mismatch {
  bool found = false;
  std::uint32_t bits = 0;
};

template <typename Pattern>
Mismatch CheckPatterns(std::uint64_t count, Pattern pattern) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::uint64_t> lowest{std::numeric_limits<std::uint64_t>::max()};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      char ours[kShortestFloatRoom];
      char standard[64];
      for (std::uint64_t i = t; i < count; i += threads) {
        const std::uint32_t bits = pattern(i);
        const float value = std::bit_cast<float>(bits);
        const char* oursEnd = PutShortestFloat(ours, value);
        const char* standardEnd = std::to_chars(standard, standard + sizeof standard, value).ptr;
        if (oursEnd - ours != standardEnd - standard ||
            !std::equal(static_cast<const char*>(ours), oursEnd, static_cast<const char*>(standard))) {
          std::uint64_t seen = lowest.load();
          while (bits < seen && !lowest.compare_exchange_weak(seen, bits)) {
          }
          return;
        }
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  Mismatch result;
  if (lowest.load() != std::numeric_limits<std::uint64_t>::max()) {
    result.found = true;
    result.bits = static_cast<std::uint32_t>(lowest.load());
  }
  return result;
}

std::string Describe(const Mismatch& mismatch) {
  if (!mismatch.found) return "none";
  const float value = std::bit_cast<float>(mismatch.bits);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(mismatch.bits));
  return std::string(hex) + ": " + Ours(value) + " against " + Standard(value);
}

TEST(FloatText, EveryExponentAsToChars) {
  if (const char* all = std::getenv("OVREL_FLOAT_TEXT_ALL"); all != nullptr && std::string(all) == "1") {
    const Mismatch mismatch =
        CheckPatterns(std::uint64_t{1} << 32, [](std::uint64_t i) { return static_cast<std::uint32_t>(i); });
    EXPECT_FALSE(mismatch.found) << Describe(mismatch);
    return;
  }
  std::vector<std::uint32_t> patterns;
  // Each of the 256 exponents of both signs: its first and last 2,048
  // significands, and a stride through the rest.
  for (std::uint32_t high = 0; high < 512; ++high) {
    const std::uint32_t base = high << 23;
    for (std::uint32_t m = 0; m < 2048; ++m) patterns.push_back(base | m);
    for (std::uint32_t m = (1u << 23) - 2048; m < (1u << 23); ++m) patterns.push_back(base | m);
    for (std::uint32_t m = 2048; m < (1u << 23) - 2048; m += 4099) patterns.push_back(base | m);
  }
  // The floats around every power of ten, where the form and the digit
  // count change.
  for (int power = -45; power <= 38; ++power) {
    const std::uint32_t at = std::bit_cast<std::uint32_t>(static_cast<float>(std::pow(10.0, power)));
    for (std::uint32_t b = at > 64 ? at - 64 : 0; b < at + 64; ++b) patterns.push_back(b);
  }
  const Mismatch mismatch = CheckPatterns(patterns.size(), [&](std::uint64_t i) { return patterns[i]; });
  EXPECT_FALSE(mismatch.found) << Describe(mismatch);
}

}  // namespace
}  // namespace ovrel::test
