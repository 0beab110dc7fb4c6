// The digits come from the Dragonbox algorithm of Debian's libfmt, used
// header-only (the library's own FMT_HEADER_ONLY mode, so nothing of it is
// linked at run time); the layout around them follows the rules of
// std::to_chars's plain format, which the tests hold it to.
//
// Positions are random-looking data: signs, digit counts and where the point
// goes change from one value to the next. So the digits are made without a
// loop, and the text is laid out with fixed-size copies rather than
// branches over the digits.
#include "float_text.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "byte_order.h"

namespace ovrel::internal {
namespace {

constexpr std::uint32_t kPowers[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// The decimal digits of `value` (1 for 0): log10 from the bit length
// (1233 / 4096 is just above log10(2)), then one comparison.
int DigitCount(std::uint32_t value) noexcept {
  const int guess = (std::bit_width(value | 1) * 1233) >> 12;
  return guess + (value >= kPowers[guess] ? 1 : 0);
}

// The eight digits of `value` (below 10^8), zero-padded, as eight ASCII
// bytes in memory order on a little-endian host. Each step splits every
// lane in two by a multiply and a shift (exact for these ranges): 4 + 4
// digits in 32-bit lanes, then 2 + 2 in 16-bit ones, then 1 + 1 in bytes.
std::uint64_t EightDigits(std::uint32_t value) noexcept {
  const std::uint64_t fours = value / 10000 | std::uint64_t{value % 10000} << 32;
  const std::uint64_t hundreds = ((fours * 5243) >> 19) & 0x0000007f0000007fu;  // n / 100 for n < 43699
  const std::uint64_t twos = hundreds | (fours - hundreds * 100) << 16;
  const std::uint64_t tens = ((twos * 103) >> 10) & 0x000f000f000f000fu;  // n / 10 for n < 179
  const std::uint64_t ones = tens | (twos - tens * 10) << 8;
  return ones + 0x3030303030303030u;
}

// The nine digits of a significand (below 10^9), zero-padded, at
// text[7..15]; text[16..31] stay zero, so that a 16-byte copy from any of
// the digits reads inside the array.
struct Digits {
  char text[32] = {};

  explicit Digits(std::uint32_t value) noexcept {
    const std::uint64_t low = EightDigits(value % 100000000);
    text[7] = static_cast<char>('0' + value / 100000000);
    std::memcpy(text + 8, &low, sizeof low);
  }
  // The first of the last `count` digits.
  const char* Last(int count) const noexcept { return text + 16 - count; }
};

}  // namespace

char* PutShortestFloat(char* at, float value) noexcept {
  char* const room = at + kShortestFloatRoom;
  const std::uint32_t bits = FloatBits(value);
  const std::uint32_t magnitude = bits & 0x7fffffffu;
  // Infinities and NaNs keep std::to_chars's own spelling; the digits above
  // are laid out for a little-endian host.
  if (magnitude >= 0x7f800000u || std::endian::native != std::endian::little) {
    return std::to_chars(at, room, value).ptr;
  }
  *at = '-';
  at += bits >> 31;
  if (magnitude == 0) {
    *at = '0';
    return at + 1;
  }
  // value = significand * 10^exponent, the significand shortest and without
  // trailing zeros (1 to 9 digits).
  const auto decimal = fmt::detail::dragonbox::to_decimal(FloatFromBits(magnitude));
  const std::uint32_t significand = decimal.significand;
  const int exponent = decimal.exponent;
  const int digits = DigitCount(significand);
  const Digits text(significand);
  const char* const first = text.Last(digits);
  if (exponent < 0 && -exponent < digits) {
    // ddd.ddd, always the shorter form (at most 10 characters against at
    // least 7 + digits): every digit, then the fraction again one place on.
    const int whole = digits + exponent;
    std::memcpy(at, first, 16);
    std::memcpy(at + whole + 1, first + whole, 16);
    at[whole] = '.';
    return at + digits + 1;
  }
  const int fixed = exponent >= 0 ? digits + exponent : 2 - exponent;
  // The scientific exponent of a float is within -45..38: always two digits.
  const int scientific = digits + (digits > 1 ? 1 : 0) + 4;
  if (fixed <= scientific) {
    if (exponent >= 0) {
      // A whole float (exponent is at most 5 here, so below 10^15): its exact
      // value, which is what "as if by printf" prints.
      return std::to_chars(at, room, static_cast<std::uint64_t>(FloatFromBits(magnitude))).ptr;
    }
    // 0.000ddd, with at most three zeros here.
    const int zeros = -exponent - digits;
    std::memcpy(at, "0.000", 5);
    std::memcpy(at + 2 + zeros, first, 16);
    return at + 2 + zeros + digits;
  }
  // d.ddde+XX: every digit one place on, then the first moved back before
  // the point (a lone digit has no point: 'e' goes over it).
  std::memcpy(at + 1, first, 16);
  at[0] = at[1];
  at[1] = '.';
  at += digits + (digits > 1 ? 1 : 0);
  const int power = exponent + digits - 1;
  const int size = power < 0 ? -power : power;
  at[0] = 'e';
  at[1] = power < 0 ? '-' : '+';
  at[2] = static_cast<char>('0' + size / 10);
  at[3] = static_cast<char>('0' + size % 10);
  return at + 4;
}

}  // namespace ovrel::internal
