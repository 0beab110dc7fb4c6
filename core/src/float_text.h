// The shortest text of a float, fast: the text std::to_chars(first, last,
// value) writes, byte for byte, in about half its time. The OBJ writer
// spends most of its time here.
#pragma once

namespace ovrel::internal {

// The most characters of the text: "-1.23456789e-38".
inline constexpr int kShortestFloatChars = 15;
// The room PutShortestFloat needs at `at`: it writes in 16-byte pieces, so
// it may change bytes past the text's end, up to this many from `at`.
inline constexpr int kShortestFloatRoom = 32;

// Writes at `at` the shortest text that reads back as `value` (plain
// format: fixed or scientific, whichever is shorter, fixed on a tie; the
// exact whole number where fixed is chosen for a whole float; "inf", "nan"
// and "-0" as std::to_chars writes them) and returns its end, at most
// kShortestFloatChars on. Never fails; `at` must have kShortestFloatRoom
// characters of room.
char* PutShortestFloat(char* at, float value) noexcept;

}  // namespace ovrel::internal
