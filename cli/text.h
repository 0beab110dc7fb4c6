// Small text helpers for messages and --info.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovrel::cli {

// Byte sizes a header can describe: up to 32 + 12 * (2^32 - 1)^2, beyond 64 bits.
__extension__ typedef unsigned __int128 ExactSize;

// Decimal digits in groups of three: 3000032 -> "3,000,032".
std::string GroupDigits(ExactSize value);

// Shortest "%g" text that reads back as the same float ("1", "0.1", "-nan").
std::string FormatFloat(float value);

// True when `name` ends in `suffix`, ASCII case ignored.
bool EndsWithNoCase(std::string_view name, std::string_view suffix);

// strerror(code) as a string.
std::string SystemReason(int code);

}  // namespace ovrel::cli
