// Numbers as text whatever the process's locale: a program that calls
// setlocale (the window, a Python script with de_DE) must not turn "0.5"
// into 0 or print "0,5".
#pragma once

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <string>

namespace ovrel::internal {

// The "C" locale as an object, for the *_l functions.
inline locale_t CLocale() noexcept {
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// strtod and strtof in the C locale: the same syntax and rounding (hex
// floats, inf, nan, underflow to a subnormal or 0), '.' as the point.
inline double StrtodC(const char* text, char** end) noexcept { return ::strtod_l(text, end, CLocale()); }
inline float StrtofC(const char* text, char** end) noexcept { return ::strtof_l(text, end, CLocale()); }

// printf's "%.*g" of `value`, with '.' as the point ("0.5", "1e+10", "nan").
inline std::string GText(double value, int precision) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
  return std::string(text, result.ptr);
}

}  // namespace ovrel::internal
