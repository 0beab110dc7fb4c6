// Axis spaces and the signed permutations between them. Pure values: no
// I/O, standard library only.
//
// Axis spaces. Every space is named by its up axis and its handedness. The
// relation between them is fixed by these choices (positions in the first
// space, as written to the second):
//   z-up-right -> y-up-right   (x, y, z) -> (x, z, -y)   the rotation Blender's
//                                                        PC2 exporter applies
//   z-up-right -> y-up-left    (x, y, z) -> (x, z, y)    the plain Y/Z swap
//   y-up-right -> y-up-left    (x, y, z) -> (x, y, -z)   the depth axis mirrored
//   z-up-right -> z-up-left    (x, y, z) -> (x, -y, z)   the depth axis mirrored
// so a right-handed and a left-handed space with the same up axis differ by
// negating their depth axis (Z for Y-up, Y for Z-up), and the Y/Z swap takes
// z-up-left to y-up-right as well. Every change between two spaces is a signed
// permutation of the three components, done with moves and sign-bit flips only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ovrel {

enum class AxisSpace { kZUpRight, kZUpLeft, kYUpRight, kYUpLeft };

// "z-up-right", "z-up-left", "y-up-right", "y-up-left" (exactly, lower case).
std::optional<AxisSpace> ParseAxisSpace(std::string_view name) noexcept;
std::string_view AxisSpaceName(AxisSpace space) noexcept;
// The accepted names, comma separated, for usage messages.
std::string_view AxisSpaceNames() noexcept;

// A signed permutation of (X, Y, Z) as a value: output slot k holds source
// component source[k], with its sign bit inverted when bit k of flipMask is
// set. Applying it never multiplies: a negation is the IEEE-754 sign bit
// flipped (0.0 becomes -0.0, a NaN keeps its payload), so every permutation
// and its inverse give back the input bit for bit.
struct AxisPermutation {
  std::array<std::uint8_t, 3> source{0, 1, 2};
  std::uint8_t flipMask = 0;

  static AxisPermutation Identity() noexcept { return {}; }
  // The window's four options: swapYZ takes slot Y from Z and slot Z from Y;
  // each invert flag names the written axis (the output slot).
  static AxisPermutation FromOptions(bool swapYZ, bool invertX, bool invertY, bool invertZ) noexcept;

  // The 32-bit mask XORed into the bits of output slot k: 0 or 0x80000000.
  std::uint32_t SignBits(int slot) const noexcept {
    return (flipMask >> slot & 1u) != 0 ? 0x80000000u : 0u;
  }
  bool IsIdentity() const noexcept;
  // The inverse: Inverse().Apply(Apply(p)) == p bit for bit.
  AxisPermutation Inverse() const noexcept;
  // `this` first, then `next`: Then(next).Apply(p) == next.Apply(Apply(p)).
  AxisPermutation Then(const AxisPermutation& next) const noexcept;
  // One point; `in` and `out` may not overlap.
  void Apply(const float* in, float* out) const noexcept;
  std::array<float, 3> Apply(const std::array<float, 3>& point) const noexcept;

  friend bool operator==(const AxisPermutation&, const AxisPermutation&) = default;
};

// The change of components that takes a point given in space `from` to the
// same point in space `to`.
AxisPermutation PermutationBetween(AxisSpace from, AxisSpace to) noexcept;

}  // namespace ovrel
