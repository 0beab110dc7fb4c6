// Vertex animation textures (VAT): a point cache as a texture of per-point
// offsets from a rest pose, one block of rows per sample, and a static mesh
// whose second UV set addresses each point's texel, which a vertex shader
// plays. Three files are written, all or nothing:
//
//   NAME.vat.json     the sidecar (VatSidecarJson): format "ovrel-vat",
//                     version 1, the names of the other two files, encoding,
//                     frames, fps (samples per second), start_time (seconds),
//                     points, width, height, rows_per_frame, min and max (the
//                     per-axis bounds of the offsets), space (the axis space
//                     of positions and offsets) and OpenVAT's
//                     "os-remap": {"Min", "Max", "Frames"};
//   NAME_pos.exr      the position texture, RGBA: the texel of point p in
//   (or NAME_pos.png) sample f is column p % width, row f * rows_per_frame +
//                     p / width, rows counted from the file's first row (EXR
//                     scanline 0, PNG row 0). RGB is the point's offset from
//                     its rest position (sample - rest, float subtraction), A
//                     is 1; texels past the last point of a sample are 0.
//                     kFloat: 32-bit float EXR (the offsets bit for bit);
//                     kHalf: half-float EXR (each offset rounded to the
//                     nearest half); kRemap16: 16-bit PNG, each axis mapped
//                     from [min, max] to [0, 65535] (rounded to nearest;
//                     an axis with min == max is 0). EXRs are ZIP-compressed
//                     (16 scanlines per chunk), increasing Y;
//   NAME_mesh.glb     the rest positions (the mesh's own, or sample 0
//                     without a mesh) as a glTF 2.0 binary with no animation:
//                     with a mesh its faces (fans), smooth NORMALs made from
//                     the rest faces (area-weighted, one per rest position,
//                     (0, 1, 0) where the faces have no area) and its UVs as
//                     TEXCOORD_0; without one a point cloud. TEXCOORD_1 is
//                     the centre of the point's sample-0 texel in glTF's UV
//                     convention (v measured down from the file's first row):
//                     ((p % width + 0.5) / width, (p / width + 0.5) / height);
//                     a seam copy of a vertex carries its point's. Without
//                     mesh UVs TEXCOORD_0 repeats TEXCOORD_1 (glTF wants the
//                     UV sets numbered from 0).
//
// Playback: sample f's texel of a vertex is its TEXCOORD_1 moved down by
// f * rows_per_frame / height; sample f plays at start_time + f / fps
// seconds. Positions are written as they are: the caller gives them in the
// space the sidecar names (glTF's, Y up, right-handed, for the mesh).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ovrel/obj.h"
#include "ovrel/output_file.h"
#include "ovrel/status.h"
#include "ovrel/timing.h"

namespace ovrel {

enum class VatEncoding { kFloat, kHalf, kRemap16 };

// The widest texture every WebGL2 client takes: its guaranteed
// MAX_TEXTURE_SIZE. Desktop GPUs take 8192 or 16384.
inline constexpr std::uint32_t kDefaultVatWidth = 2048;
// The largest width a caller may ask for.
inline constexpr std::uint32_t kMaxVatWidth = 65536;
// The largest texture height: EXR and PNG count rows in signed 32 bits.
inline constexpr std::uint64_t kMaxVatHeight = 0x7FFFFFFF;

struct VatOptions {
  VatEncoding encoding = VatEncoding::kFloat;
  // The widest the texture may be (1 to kMaxVatWidth texels).
  std::uint32_t maxWidth = kDefaultVatWidth;
};

// The encoding as the sidecar and the options name it: "float", "half", "remap16".
std::string_view VatEncodingName(VatEncoding encoding) noexcept;
// The encoding of a name; false for any other text.
bool ParseVatEncoding(std::string_view name, VatEncoding& encoding) noexcept;

// The texture's shape: as few rows per sample as the width cap allows, and
// the narrowest width that holds the points in them (so at most
// rowsPerFrame - 1 texels of a sample are left over):
// rowsPerFrame = ceil(points / maxWidth), width = ceil(points / rowsPerFrame),
// height = frames * rowsPerFrame. 50,176 points under 2048: 25 rows of 2008.
struct VatLayout {
  std::uint32_t width = 0;
  std::uint32_t rowsPerFrame = 0;
  std::uint64_t height = 0;
};
// `points` and `maxWidth` must be at least 1.
VatLayout VatLayoutOf(std::uint32_t points, std::uint32_t frames, std::uint32_t maxWidth) noexcept;

// The three files of a sidecar path: "a/walk.vat.json" -> a/walk_mesh.glb and
// a/walk_pos.exr (a/walk_pos.png for kRemap16); a name without the
// ".vat.json" extension (any case) keeps its whole name as the stem.
struct VatFiles {
  std::string sidecar;
  std::string mesh;
  std::string texture;
};
VatFiles VatFilesOf(std::string_view sidecarPath, VatEncoding encoding);

struct VatOutput {
  std::uint32_t numPoints = 0;
  std::uint32_t numSamples = 0;
  Timing timing;                   // frames of the samples: sampleRate positive and finite
  double fps = 0.0;                // frames per second of `timing`: positive and finite
  const BaseMesh* mesh = nullptr;  // rest positions, faces and UVs; its vertex count must be numPoints
  std::string name = "cache";      // the mesh's node and mesh name
  std::string space = "y-up-right";  // the axis space of the positions, as the sidecar names it
  VatOptions vat;
  OutputOptions options;
};

// What WriteVat wrote: the files, the layout and the offsets' bounds.
struct VatReport {
  VatFiles files;
  VatLayout layout;
  float min[3] = {0.0f, 0.0f, 0.0f};
  float max[3] = {0.0f, 0.0f, 0.0f};
};

// Writes the cache as a VAT: the sidecar at `sidecarPath` and the texture and
// mesh beside it (VatFilesOf), each through an OutputFile with
// output.options, committed texture first and sidecar last; when any open,
// write or commit fails, the files of this call that were already committed
// are removed again, so either all three are in place or none of them (a file
// an earlier commit replaced is then gone too). `read` gives sample k's
// numPoints * 3 floats, in order; with kRemap16 it is called twice per sample
// (the bounds come first) and must give the same values both times.
//
// Memory: the mesh and its glTF, the rest positions, one sample and its rows
// (the EXR library adds one 16-scanline chunk per thread), never the whole
// texture. Refusals before anything is written: kMeshPointCount,
// kVatTooLarge (no point or sample, a width cap outside 1 to kMaxVatWidth, a
// texture over kMaxVatHeight rows, a mesh over 4 GiB), kVatBadTiming (a
// sample rate or fps that is not positive and finite, a start time that is
// not finite). While writing: kVatNotFinite (detail 1: the sample; rest
// positions count as sample 0), kVatHalfOverflow (kHalf: an offset beyond
// 65,504 in magnitude; detail 1: the sample), kGltfSourceChanged (kRemap16:
// the second read differs), kVatEncodeFailed (the EXR or PNG library refused,
// with no system reason), the read's own status, the output statuses.
Status WriteVat(const char* sidecarPath, const VatOutput& output, const SampleReader& read,
                VatReport* report = nullptr);

}  // namespace ovrel
