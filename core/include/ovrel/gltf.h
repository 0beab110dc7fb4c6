// glTF 2.0 morph-target animation, both directions: a point cache as one
// mesh with one morph target per sample and one animation of its weights,
// and such a file (Ovrel's own, Blender's shape-key export) back as a cache.
//
// Written layout (no extension needed to read it):
//   - one node and one mesh named after the cache, one primitive: TRIANGLES
//     with the base mesh's faces (each polygon a fan from its first corner)
//     and TEXCOORD_0 where the mesh has UVs, or POINTS without a mesh;
//   - glTF vertex i is point i for i < numPoints; a point whose corners carry
//     several UVs gets one extra vertex per further UV, after the points, in
//     order of first use; an extra vertex moves with its point;
//   - the base POSITION is the mesh's own positions, or sample 0 without a
//     mesh; target k holds sample k minus the base (float subtraction), with
//     the min/max glTF asks for; mesh.extras.targetNames names the targets and
//     mesh.extras.ovrelPoints gives numPoints (the reader drops seam vertices
//     by it);
//   - one animation with one LINEAR `weights` channel: key k at times[k]
//     seconds, target k at weight 1 at key k and 0 at every other key, so
//     playback between two keys is the linear blend of their samples. The
//     weights are dense by default: S * S floats in the buffer, which every
//     client reads (Godot 3 reads no other form). GltfWeights::kSparse writes
//     a sparse accessor without a buffer view (zeros) with one value 1.0 per
//     key at index k * S + k: S values and S indices in the file, which
//     three.js and Blender read and Godot 3.2 refuses (300 samples) or
//     misplaces (7 samples) (a client still expands them to S * S weights);
//   - the scene is named "<name> scene", apart from the node, so that a
//     client binding the animation by name finds the node (three.js r111
//     binds it to the scene when they share a name);
//   - one material named after the cache (white, not metallic,
//     double-sided) on the primitive, in place of glTF's default material
//     (fully metallic: dark in an engine without an environment map, and
//     one-sided under cloth); an engine's importer keeps it as the mesh's
//     material to replace;
//   - the animation's extras.ovrelStartFrame, when the caller gives it, is
//     the frame of key 0, for a reader that turns key times back into frames
//     (the times themselves may start at 0 so that a clip moves at once);
//   - positions are written as they are: the caller gives them in glTF's
//     space (Y up, right-handed, metres).
// A .gltf keeps its binary buffer in a .bin beside it (GltfBinPath); a .glb
// holds both in one file.
//
// What a round trip holds: a reader that adds a target to the base in float
// arithmetic (this reader, three.js on the CPU) gets base + (sample - base)
// rounded twice, which is the sample bit for bit whenever the subtraction is
// exact (both of one sign and within a factor of 2 of each other, Sterbenz; a
// zero base or a zero sample; sample 0 without a mesh), and otherwise within
// one unit in the last place of the larger of |base| and |sample|.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovrel/gltf_encoding.h"
#include "ovrel/obj.h"
#include "ovrel/output_file.h"
#include "ovrel/status.h"
#include "ovrel/timing.h"

namespace ovrel {

enum class GltfContainer { kGlb, kGltf };


// Samples a written file may hold: the sparse weight indices k * S + k are
// 32-bit.
inline constexpr std::uint32_t kMaxGltfSamples = 65536;
// Samples a file with dense weights may hold: their S * S floats are 64 MiB
// at 4,096 samples, held in memory while the file is written.
inline constexpr std::uint32_t kMaxDenseGltfSamples = 4096;

struct GltfOutput {
  std::uint32_t numPoints = 0;
  std::uint32_t numSamples = 0;
  std::vector<float> times;        // seconds of every sample: finite, >= 0, increasing
  const BaseMesh* mesh = nullptr;  // faces and UVs; its vertex count must be numPoints
  std::string name = "cache";      // node, mesh and animation name; the scene is "<name> scene"
  // The frame of sample 0, written as the animation's extras.ovrelStartFrame
  // (finite when given) for a reader that restores frames from key times.
  std::optional<double> startFrame;
  std::vector<std::string> targetNames;  // one per sample, or empty for "sample_0", "sample_1", ...
  GltfContainer container = GltfContainer::kGlb;
  OutputOptions options;
  // True when `read` may be called from several threads at once (a block in
  // memory, a file read with pread): both passes then read on up to
  // `threads` threads (0: one per core, at most 8), as many as 64 MiB of
  // sample buffers allow; the second writes the targets in order.
  bool readInParallel = false;
  unsigned threads = 0;
  GltfEncoding encoding;
};

// A buffer name of a .gltf: the same path with ".TAG.bin" for the
// extension ("a/walk.gltf", "k3f9x2ab" -> "a/walk.k3f9x2ab.bin"), or ".bin"
// for an empty tag ("walk" -> "walk.bin").
std::string GltfBinPath(std::string_view gltfPath, std::string_view tag);

// Writes the cache to `path` (and, for kGltf, a buffer of its own beside it,
// GltfBinPath(path, TAG) with 8 random characters no file has, which the
// .gltf's URI names). A .glb is one file all or nothing. A .gltf and its
// buffer are a pair all or nothing: both are written and flushed under
// temporary names, the buffer takes its new name (never replacing a file),
// then the .gltf its own, which switches from the old buffer to the new one
// at once; when naming the .gltf fails the new buffer goes, and the old pair
// is as it was. After a replacement the buffers that the old .gltf named,
// when it was Ovrel's and they lie beside it as NAME.bin or NAME.TAG.bin, are
// removed; no other file is touched. `read` gives sample k's
// numPoints * 3 floats; it is called twice per sample (once for the min/max,
// once for the data; in order, or with readInParallel on several threads in
// any order) and must give the same values both times.
// Memory: the mesh, the glTF vertices' positions and UVs, the JSON and a few
// samples (up to 64 MiB of them with readInParallel). Refusals before anything is written: kMeshPointCount,
// kGltfBadTimes, kGltfTooLarge (more than kMaxGltfSamples samples, 0 samples
// or points, or a .glb beyond 4 GiB), kGltfDenseTooLarge (more than
// kMaxDenseGltfSamples with dense weights; detail 1: the samples), kGltfNotFinite (detail 1: the sample; a mesh
// position counts as sample 0). kGltfSourceChanged when the second read
// differs; the read's own status when it fails; the output statuses, with
// `written->failedFile` the file they are about. With a mesh that has faces, NORMAL holds smooth vertex normals of the base
// (area-weighted face normals; points at the same base position share one, so
// a UV seam or a split vertex does not crease), and every target a NORMAL
// delta to the normals of its own sample. With a reduction, `read` is called
// more often (each sample a few times while the keys are chosen: three sample
// buffers at a time). kGltfTargetsOverBudget (detail 1: keys needed, 2: the
// most allowed); kGltfSpoolFailed with errno for a compressed write whose
// spool file fails. `written`, when given, says what was made.
Status WriteGltf(const char* path, const GltfOutput& output, const SampleReader& read, GltfWritten* written = nullptr);

// Loads an external buffer named by a glTF `uri` (as written in the file, not
// decoded) into `bytes`: at most `byteLength` bytes (the buffer's declared
// length), fewer when the resource is shorter (the reader then refuses the
// buffer as kGltfBadAccessor). A reader of a file on disk resolves it
// against the file's folder. kGltfBufferMissing with errno when it cannot.
using GltfUriLoader =
    std::function<Status(std::string_view uri, std::uint64_t byteLength, std::vector<unsigned char>& bytes)>;

// The loader for a glTF file at `gltfPath`: relative URIs (with %XX escapes)
// naming a regular file beneath the glTF file's folder. Refused: absolute
// paths, other schemes and a %00 (kGltfUnsupported); a ".." segment after
// the escapes are decoded, or a symbolic link on the way that leads out of
// the folder (kGltfBufferOutside); a FIFO, device or folder
// (kGltfBufferNotFile, without waiting for a writer). Memory: the declared
// byteLength or the file's size, whichever is smaller.
GltfUriLoader GltfFileLoader(std::string_view gltfPath);

enum class GltfInterpolation { kLinear, kStep, kCubicSpline };

// A glTF file's morph animation as a point cache: sample k is the mesh at key
// k of the weights animation's sampler.
//
// Which mesh: the node of the one `weights` channel in all the animations
// (channels of other paths are ignored: positions are the mesh's own, in its
// local space), whose mesh must have one primitive with morph targets. The
// points are that primitive's vertices (for Ovrel's own files the first
// mesh.extras.ovrelPoints of them). Position at key k: base + the sum of
// weight * target over the targets whose weight at key k is not 0, in target
// order, in float arithmetic; for CUBICSPLINE the key's value (not its
// tangents). Between keys the file's LINEAR blend is what a cache's linear
// resampling gives; interpolation() tells when it is not.
//
// Refusals, before any sample: kGltfBadFile, kGltfNoMorphAnimation,
// kGltfSkinned (any node with a skin), kGltfAmbiguous, kGltfBadAccessor (any
// accessor, buffer view or buffer beyond its data, in 64-bit arithmetic with
// overflow checks; sparse indices not increasing), kGltfUnsupported (also
// base positions or key times without a buffer view),
// kGltfBadTimes (key times not finite and increasing), kGltfBufferMissing,
// kGltfTooLarge (2^32 or more vertices or keys).
class GltfMorphReader {
 public:
  GltfMorphReader();
  ~GltfMorphReader();
  GltfMorphReader(GltfMorphReader&&) noexcept;
  GltfMorphReader& operator=(GltfMorphReader&&) noexcept;

  // Parses a .glb or .gltf in `bytes`, which the reader keeps; external
  // buffers come from `load` during Open (an empty loader: only the GLB's own
  // buffer and data: URIs).
  Status Open(std::vector<unsigned char> bytes, const GltfUriLoader& load);
  // Reads the file at `path` and opens it with GltfFileLoader(path).
  Status Open(const char* path);

  std::uint32_t numPoints() const noexcept;
  std::uint32_t numSamples() const noexcept;
  // Key times in seconds, one per sample.
  const std::vector<float>& times() const noexcept;
  // The frame of key 0 that Ovrel's writer keeps in the animation's
  // extras.ovrelStartFrame (its key times start at 0); none for other files,
  // whose key 0 is at frame times()[0] * fps.
  std::optional<double> startFrame() const noexcept;
  // The timing in frames at `fps` (positive, finite): the start frame is
  // startFrame() (0 without it) + times()[0] * fps, the frames per sample
  // (times()[1] - times()[0]) * fps (1 with fewer than 2 keys), each in double
  // rounded to single once. Whether the keys are evenly spaced is the
  // caller's check.
  Timing FrameTiming(double fps) const noexcept;
  GltfInterpolation interpolation() const noexcept;
  // Positions stored as integers (KHR_mesh_quantization), and buffer views
  // stored compressed (EXT_meshopt_compression).
  bool quantized() const noexcept;
  bool compressed() const noexcept;
  // The mesh's name, else its node's, else "".
  const std::string& name() const noexcept;

  // Sample `sample`'s numPoints * 3 floats into `xyz`; const and safe to
  // call from several threads at once.
  Status ReadSample(std::uint32_t sample, float* xyz) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ovrel
