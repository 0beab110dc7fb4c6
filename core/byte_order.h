// The one pair of byte-order helpers of the project. Values are built from
// their bytes with shifts, so the host's own order never matters; floats travel
// as their IEEE-754 bit patterns through std::bit_cast.
#pragma once

#include <bit>
#include <cstdint>

namespace ovrel {

enum class ByteOrder { kLittle, kBig };

// The 32-bit value whose four bytes start at `p`, in the order `order`.
constexpr std::uint32_t LoadU32(const unsigned char* p, ByteOrder order) noexcept {
  if (order == ByteOrder::kLittle) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  }
  return std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[0]} << 24;
}

// Stores `value` as four bytes at `p`, in the order `order`.
constexpr void StoreU32(unsigned char* p, std::uint32_t value, ByteOrder order) noexcept {
  for (int i = 0; i < 4; ++i) {
    const int shift = order == ByteOrder::kLittle ? 8 * i : 8 * (3 - i);
    p[i] = static_cast<unsigned char>(value >> shift);
  }
}

constexpr std::uint32_t FloatBits(float value) noexcept { return std::bit_cast<std::uint32_t>(value); }
constexpr float FloatFromBits(std::uint32_t bits) noexcept { return std::bit_cast<float>(bits); }

}  // namespace ovrel
