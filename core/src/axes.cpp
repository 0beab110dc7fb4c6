#include "ovrel/axes.h"

#include <cassert>

#include "byte_order.h"

namespace ovrel {
namespace {

struct SpaceEntry {
  AxisSpace space;
  std::string_view name;
  // The space's points written in y-up-right: slot k takes component
  // source[k], negated where flipMask has bit k.
  AxisPermutation toYUpRight;
};

// z-up-right -> y-up-right is (x, z, -y); y-up-left is y-up-right with Z
// negated; z-up-left is z-up-right with Y negated, hence (x, z, y).
constexpr SpaceEntry kSpaces[] = {
    {AxisSpace::kZUpRight, "z-up-right", AxisPermutation{{0, 2, 1}, 0b100}},
    {AxisSpace::kZUpLeft, "z-up-left", AxisPermutation{{0, 2, 1}, 0b000}},
    {AxisSpace::kYUpRight, "y-up-right", AxisPermutation{{0, 1, 2}, 0b000}},
    {AxisSpace::kYUpLeft, "y-up-left", AxisPermutation{{0, 1, 2}, 0b100}},
};

const SpaceEntry& EntryOf(AxisSpace space) noexcept {
  for (const SpaceEntry& entry : kSpaces) {
    if (entry.space == space) return entry;
  }
  assert(false && "every AxisSpace has an entry");
  return kSpaces[0];
}

}  // namespace

std::optional<AxisSpace> ParseAxisSpace(std::string_view name) noexcept {
  for (const SpaceEntry& entry : kSpaces) {
    if (entry.name == name) return entry.space;
  }
  return std::nullopt;
}

std::string_view AxisSpaceName(AxisSpace space) noexcept { return EntryOf(space).name; }

std::string_view AxisSpaceNames() noexcept { return "z-up-right, z-up-left, y-up-right, y-up-left"; }

AxisPermutation AxisPermutation::FromOptions(bool swapYZ, bool invertX, bool invertY,
                                             bool invertZ) noexcept {
  AxisPermutation p;
  if (swapYZ) p.source = {0, 2, 1};
  p.flipMask = static_cast<std::uint8_t>((invertX ? 1 : 0) | (invertY ? 2 : 0) | (invertZ ? 4 : 0));
  return p;
}

bool AxisPermutation::IsIdentity() const noexcept { return *this == Identity(); }

AxisPermutation AxisPermutation::Inverse() const noexcept {
  // out[k] = s_k * in[source[k]], so in[source[k]] = s_k * out[k].
  AxisPermutation inverse;
  inverse.flipMask = 0;
  for (int k = 0; k < 3; ++k) {
    const int j = source[k];
    inverse.source[j] = static_cast<std::uint8_t>(k);
    if ((flipMask >> k & 1u) != 0) inverse.flipMask = static_cast<std::uint8_t>(inverse.flipMask | 1u << j);
  }
  return inverse;
}

AxisPermutation AxisPermutation::Then(const AxisPermutation& next) const noexcept {
  // next: r[k] = t_k * q[next.source[k]]; this: q[j] = s_j * p[source[j]].
  AxisPermutation combined;
  combined.flipMask = 0;
  for (int k = 0; k < 3; ++k) {
    const int j = next.source[k];
    combined.source[k] = source[j];
    const unsigned sign = (next.flipMask >> k & 1u) ^ (flipMask >> j & 1u);
    if (sign != 0) combined.flipMask = static_cast<std::uint8_t>(combined.flipMask | 1u << k);
  }
  return combined;
}

void AxisPermutation::Apply(const float* in, float* out) const noexcept {
  for (int k = 0; k < 3; ++k) {
    out[k] = FloatFromBits(FloatBits(in[source[k]]) ^ SignBits(k));
  }
}

std::array<float, 3> AxisPermutation::Apply(const std::array<float, 3>& point) const noexcept {
  std::array<float, 3> out{};
  Apply(point.data(), out.data());
  return out;
}

AxisPermutation PermutationBetween(AxisSpace from, AxisSpace to) noexcept {
  return EntryOf(from).toYUpRight.Then(EntryOf(to).toYUpRight.Inverse());
}

}  // namespace ovrel
