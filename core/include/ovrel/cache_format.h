// The formats a conversion reads and writes: the two point-cache formats, and
// the scene formats a cache goes to (and comes from): glTF 2.0 morph-target
// animation (.glb, or .gltf with its .bin) and OBJ sequences (one file per
// sample).
#pragma once

namespace ovrel {

enum class CacheFormat { kPc2, kMdd, kGlb, kGltf, kObj };

// PC2 or MDD: a point cache proper, which the streaming pipeline reads and writes.
constexpr bool IsPointCache(CacheFormat format) noexcept {
  return format == CacheFormat::kPc2 || format == CacheFormat::kMdd;
}
// The byte order of a point cache's 32-bit values (counts, header floats,
// times and positions): PC2 stores them little-endian, MDD big-endian.
constexpr bool StoresBigEndian(CacheFormat format) noexcept { return format == CacheFormat::kMdd; }
constexpr bool IsGltf(CacheFormat format) noexcept {
  return format == CacheFormat::kGlb || format == CacheFormat::kGltf;
}

}  // namespace ovrel
