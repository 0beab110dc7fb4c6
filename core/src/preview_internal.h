// What the page and the strip share: which samples are shown, the view
// frame, the bounds of what is drawn, the triangles of a mesh.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ovrel/preview.h"

namespace ovrel::internal {

// `count` sample indices out of `samples` (count <= samples, count >= 1):
// evenly spaced, the first and the last among them (one sample: sample 0).
std::vector<std::uint32_t> SpreadSamples(std::uint32_t samples, std::uint32_t count);

// The change that takes positions in `space` to the view frame: three.js's
// (Y up, right-handed, +Z toward the viewer in front of the object).
AxisPermutation ViewFrameOf(AxisSpace space) noexcept;

// Lower and upper corners of the finite view-frame positions seen so far;
// empty until one is added.
struct Bounds {
  std::array<float, 3> min{0.0f, 0.0f, 0.0f};
  std::array<float, 3> max{0.0f, 0.0f, 0.0f};
  bool empty = true;
  void Add(const float* xyz, std::uint32_t points) noexcept;
};

// The frame of sample k: input.frames[k], else by input.timing.
double FrameOfSample(const PreviewInput& input, std::uint32_t k) noexcept;

// The mesh's faces as triangles (fans from each face's first corner), three
// point indices each.
std::vector<std::uint32_t> Triangles(const BaseMesh& mesh);

// The viewer script bundled at build time (three.js and core/preview/viewer.js),
// empty in a build without it.
std::string_view PreviewViewerScript() noexcept;

// The page and the strip of `input`, as file bytes.
Status MakePreviewPage(const PreviewInput& input, std::string& page);
Status MakePreviewStrip(const PreviewInput& input, std::vector<unsigned char>& png);

}  // namespace ovrel::internal
