// Previews of a cache: what a converted file shows in the package that reads
// it, before anyone opens that package.
//
//   - a page (NAME.html): one self-contained HTML file, three.js and the
//     positions inside it, that plays the cache in a browser from disk with
//     no network: orbit, play/pause, a time slider with the frame number, the
//     receiving side's axes (its up axis named) and a ground grid through its
//     origin, back faces red;
//   - a strip (NAME.png): a few frames side by side (first, last and evenly
//     spaced ones between), drawn by a small software rasterizer, with the
//     frame number under each, for logs and review tools without a browser.
//
// Both are seen along the receiving side's axes: the positions are taken as
// that side reads them (`space`) and shown from the same place in front of
// the object whatever the space (up is that space's up axis; its front is
// +Z for Y-up right-handed, -Y for Z-up right-handed, and the mirror images
// for left-handed spaces). So a right conversion shows the object upright and
// its faces front side out; a mirrored one shows it mirrored with red back
// faces, a rotated one rotated.
//
// The page carries its data as a compact block: base64 of the shown samples'
// positions as little-endian float32 (already turned into three.js's Y-up
// right-handed frame by an exact signed permutation) and of the triangle
// corners, with a JSON block of the frame numbers, bounds and axes. At most
// kPreviewPageBytes of positions: a larger cache shows evenly spaced samples,
// the first and the last among them, and the page says which of how many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovrel/obj.h"
#include "ovrel/output_file.h"
#include "ovrel/packages.h"
#include "ovrel/status.h"
#include "ovrel/timing.h"

namespace ovrel {

enum class PreviewKind { kPage, kStrip };

// The kind a preview's name asks for: .html or .htm a page, .png a strip (any
// case); nothing for any other name.
std::optional<PreviewKind> PreviewKindOf(std::string_view path) noexcept;

// Positions the page carries at most (more samples are thinned out; two
// samples are always kept, whatever their size).
inline constexpr std::uint64_t kPreviewPageBytes = std::uint64_t{48} << 20;
// Frames a strip shows at most.
inline constexpr std::uint32_t kPreviewStripFrames = 5;

struct PreviewInput {
  std::uint32_t numPoints = 0;
  std::uint32_t numSamples = 0;
  // The frame of sample k is startFrame + k * sampleRate, unless `frames`
  // gives every sample's frame (keys that are not evenly spaced, as a glTF
  // with fewer morph targets has them).
  Timing timing;
  std::vector<double> frames;
  // Frames per second of playback in the page; 24 when not known.
  std::optional<double> fps;
  // Gives sample k's numPoints * 3 floats as the receiving side reads them;
  // called once per shown sample, in increasing order, from one thread.
  SampleReader read;
  // Faces (vertex i is point i), or nullptr: the points are drawn.
  const BaseMesh* mesh = nullptr;
  // The axes the receiving side reads the positions in.
  AxisSpace space = AxisSpace::kYUpRight;
  // What the page's title and heading name: "walk.mdd: MDD as Blender reads it".
  std::string title;
};

// An 8-bit RGB image, rows from the top.
struct PreviewImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> rgb;  // width * height * 3
};

// Draws the strip of `input`: kPreviewEmpty without points or samples,
// kMeshPointCount for a mesh of another vertex count, the reader's failure.
// Positions that are NaN or infinite are left out of the framing and not drawn.
Status RenderPreviewStrip(const PreviewInput& input, PreviewImage& image);

// The PNG file of `image` (8-bit RGB, no interlace). kPngFailed when libpng
// refuses it.
Status EncodePng(const PreviewImage& image, std::vector<unsigned char>& png);

// Writes the preview of `input` to `path`, a page or a strip by its name
// (PreviewKindOf), all or nothing through OutputFile with `options`.
// kPreviewBadName for another name; kPreviewNoViewer for a page from a build
// without the viewer script; the statuses of RenderPreviewStrip and the
// output's.
Status WritePreview(const char* path, const PreviewInput& input, const OutputOptions& options = {});

}  // namespace ovrel
