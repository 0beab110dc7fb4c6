// How a glTF output holds its data (quantization, compression, fewer morph
// targets) and what a write of it made: the choices a conversion request
// carries to the glTF writer (<ovrel/gltf.h>) and the figures it reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovrel {

// The largest BITS of quantized output: a morph delta is the difference of
// two positions of BITS bits, which a signed 16-bit component holds up to 15.
inline constexpr unsigned kMaxGltfQuantizeBits = 15;

// The form of the weights accessor (<ovrel/gltf.h>): dense, S * S floats,
// read by every client tested (Godot 3 too); sparse, S indices and S values,
// read by three.js and Blender but not by Godot 3.
enum class GltfWeights { kDense, kSparse };

// How a written file holds its data. Every choice keeps glTF vertex i as
// point i.
struct GltfEncoding {
  // The weights accessor's form; dense holds at most kMaxDenseGltfSamples keys.
  GltfWeights weights = GltfWeights::kDense;
  // 0: float positions, normals and deltas. 1 to kMaxGltfQuantizeBits:
  // KHR_mesh_quantization (required). Positions on a grid of 2^bits - 1 steps
  // over the longest side of the box that holds the base and every sample
  // (one step for all three axes), stored as normalized SHORTs (padded to 8
  // bytes) with the node's translation and scale undoing it; morph deltas are
  // differences of grid positions (exact on the grid); normals and their
  // deltas normalized BYTEs (a normal delta beyond one unit in a component is
  // shortened along its direction). Every position a reader plays at a key is
  // within half a step of the sample in each axis.
  unsigned quantizeBits = 0;
  // EXT_meshopt_compression (required) of every buffer view: the vertex codec
  // for attributes, times and weights, the index codec for triangles, no
  // filter. Written through a spool file in $TMPDIR, since a view's compressed
  // size is known only after it is made.
  bool meshopt = false;
  // Fewer morph targets: only some samples become targets (keys), and a
  // reader plays the linear blend of the two keys around any other sample
  // time (the animation's LINEAR weights, all in [0, 1]). The first and last
  // samples are always keys. maxError: the largest distance (output units)
  // any point may have, at any sample time, from the cache, quantization
  // included: the fewest keys a greedy search finds. maxTargets: at most that
  // many keys (2 or more), with the smallest such error the search finds.
  // Both: the keys of maxError, refused with kGltfTargetsOverBudget when
  // they are more than maxTargets. Neither: every sample is a key.
  std::optional<double> maxError;
  std::optional<std::uint32_t> maxTargets;
  bool reduces() const noexcept { return maxError.has_value() || maxTargets.has_value(); }
};

// What a write made.
struct GltfWritten {
  std::uint64_t bytes = 0;    // the .glb, or the .gltf and its .bin together
  std::uint32_t targets = 0;  // morph targets: key samples
  // The largest distance (output units) of any point, at any sample time,
  // between what a reader plays (in exact arithmetic) and the cache: 0 for
  // float output with every sample a key (which holds what the header above
  // says).
  double maxError = 0.0;
  double step = 0.0;     // the quantization step (output units), 0 for floats
  bool normals = false;  // NORMAL in the base and every target (a mesh with faces)
  // The files: a .gltf's own buffer (GltfBinPath(path, TAG) with a new TAG;
  // "" for a .glb), the file whose write or name failed ("" when none did),
  // the files that took a free name and those that replaced one of the same
  // name, and the buffers of the replaced .gltf removed after it.
  std::string binPath;
  std::string failedFile;
  std::size_t filesWritten = 0;
  std::size_t filesReplaced = 0;
  std::vector<std::string> removedBuffers;
};

}  // namespace ovrel
