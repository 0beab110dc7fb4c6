// The formats a conversion reads and writes: the two point-cache formats, and
// the scene formats a cache goes to (and comes from): glTF 2.0 morph-target
// animation (.glb, or .gltf with its .bin), OBJ sequences (one file per
// sample) and vertex animation textures (a .vat.json sidecar beside a
// position texture and a .glb mesh, <ovrel/vat.h>).
#pragma once

namespace ovrel {

enum class CacheFormat { kPc2, kMdd, kGlb, kGltf, kObj, kVat };

// PC2 or MDD: a point cache proper, which the streaming pipeline reads and writes.
constexpr bool IsPointCache(CacheFormat format) noexcept {
  return format == CacheFormat::kPc2 || format == CacheFormat::kMdd;
}
constexpr bool IsGltf(CacheFormat format) noexcept {
  return format == CacheFormat::kGlb || format == CacheFormat::kGltf;
}
// An output in glTF's space (Y up, right-handed, metres, seconds): glTF, and
// a VAT, whose mesh is glTF and whose offsets are in the mesh's space.
constexpr bool InGltfSpace(CacheFormat format) noexcept { return IsGltf(format) || format == CacheFormat::kVat; }

}  // namespace ovrel
