// Constants both directions of glTF share: the GLB container's magic and
// chunk types, the accessor component types and buffer-view targets.
#pragma once

#include <cstdint>

namespace ovrel::internal {

inline constexpr std::uint32_t kGlbMagic = 0x46546C67;  // "glTF"
inline constexpr std::uint32_t kChunkJson = 0x4E4F534A;  // "JSON"
inline constexpr std::uint32_t kChunkBin = 0x004E4942;   // "BIN\0"

inline constexpr int kByte = 5120;
inline constexpr int kShort = 5122;
inline constexpr int kFloat = 5126;
inline constexpr int kUnsignedInt = 5125;
inline constexpr int kArrayBuffer = 34962;
inline constexpr int kElementArrayBuffer = 34963;

inline std::uint64_t Align4(std::uint64_t size) { return (size + 3) & ~std::uint64_t{3}; }

// Bytes of sample buffers the threads of one write may hold at once.
inline constexpr std::uint64_t kThreadBuffers = std::uint64_t{64} << 20;

}  // namespace ovrel::internal
