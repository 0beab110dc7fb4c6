// The one pair of byte-order helpers of the project. Values are built from
// their bytes with shifts, so the host's own order never matters; floats travel
// as their IEEE-754 bit patterns through std::bit_cast.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace ovrel {

enum class ByteOrder { kLittle, kBig };

// The order in which this host keeps a float in memory.
inline constexpr ByteOrder kHostByteOrder =
    std::endian::native == std::endian::little ? ByteOrder::kLittle : ByteOrder::kBig;

// The 32-bit value whose four bytes start at `p`, in the order `order`.
constexpr std::uint32_t LoadU32(const unsigned char* p, ByteOrder order) noexcept {
  if (order == ByteOrder::kLittle) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  }
  return std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[0]} << 24;
}

// Stores `value` as four bytes at `p`, in the order `order`. The bytes are
// assembled first and copied as one piece, which keeps the compiler from
// fusing neighbouring stores into a wider one it can no longer byte-swap.
inline void StoreU32(unsigned char* p, std::uint32_t value, ByteOrder order) noexcept {
  const auto byte = [value](int shift) { return static_cast<unsigned char>(value >> shift); };
  const unsigned char bytes[4] = {
      order == ByteOrder::kLittle ? byte(0) : byte(24), order == ByteOrder::kLittle ? byte(8) : byte(16),
      order == ByteOrder::kLittle ? byte(16) : byte(8), order == ByteOrder::kLittle ? byte(24) : byte(0)};
  std::memcpy(p, bytes, sizeof bytes);
}

constexpr std::uint32_t FloatBits(float value) noexcept { return std::bit_cast<std::uint32_t>(value); }
constexpr float FloatFromBits(std::uint32_t bits) noexcept { return std::bit_cast<float>(bits); }

}  // namespace ovrel
