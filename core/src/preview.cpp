#include "ovrel/preview.h"

#include <cmath>

#include "ovrel/cache_info.h"
#include "preview_internal.h"

namespace ovrel {
namespace internal {

std::vector<std::uint32_t> SpreadSamples(std::uint32_t samples, std::uint32_t count) {
  std::vector<std::uint32_t> shown;
  if (samples == 0 || count == 0) return shown;
  if (count > samples) count = samples;
  if (count == 1) return {0};
  shown.reserve(count);
  for (std::uint32_t j = 0; j < count; ++j) {
    // Rounded to the nearest sample, in 64 bits: j * (samples - 1) / (count - 1).
    const std::uint64_t span = std::uint64_t{samples} - 1;
    const auto index = static_cast<std::uint32_t>((j * span * 2 + (count - 1)) / (std::uint64_t{count - 1} * 2));
    if (shown.empty() || index != shown.back()) shown.push_back(index);
  }
  return shown;
}

AxisPermutation ViewFrameOf(AxisSpace space) noexcept { return PermutationBetween(space, AxisSpace::kYUpRight); }

void Bounds::Add(const float* xyz, std::uint32_t points) noexcept {
  for (std::uint32_t i = 0; i < points; ++i) {
    const float* p = xyz + std::size_t{i} * 3;
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
    for (int k = 0; k < 3; ++k) {
      if (empty || p[k] < min[k]) min[k] = p[k];
      if (empty || p[k] > max[k]) max[k] = p[k];
    }
    empty = false;
  }
}

double FrameOfSample(const PreviewInput& input, std::uint32_t k) noexcept {
  if (k < input.frames.size()) return input.frames[k];
  return SampleFrame(k, input.timing.startFrame, input.timing.sampleRate);
}

std::vector<std::uint32_t> Triangles(const BaseMesh& mesh) {
  std::vector<std::uint32_t> corners;
  for (std::uint32_t f = 0; f < mesh.numFaces(); ++f) {
    const std::uint32_t first = mesh.faceStarts[f];
    const std::uint32_t end = mesh.faceStarts[f + 1];
    for (std::uint32_t c = first + 1; c + 1 < end; ++c) {
      corners.push_back(mesh.cornerPositions[first]);
      corners.push_back(mesh.cornerPositions[c]);
      corners.push_back(mesh.cornerPositions[c + 1]);
    }
  }
  return corners;
}

}  // namespace internal

std::optional<PreviewKind> PreviewKindOf(std::string_view path) noexcept {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A name that is only the extension names no file of its own.
  if (name.size() > 5 && (EndsWithNoCase(name, ".html"))) return PreviewKind::kPage;
  if (name.size() > 4 && (EndsWithNoCase(name, ".htm"))) return PreviewKind::kPage;
  if (name.size() > 4 && EndsWithNoCase(name, ".png")) return PreviewKind::kStrip;
  return std::nullopt;
}

Status WritePreview(const char* path, const PreviewInput& input, const OutputOptions& options) {
  const std::optional<PreviewKind> kind = PreviewKindOf(path);
  if (!kind) return Status(StatusCode::kPreviewBadName);
  std::string page;
  std::vector<unsigned char> png;
  const Status made =
      *kind == PreviewKind::kPage ? internal::MakePreviewPage(input, page) : internal::MakePreviewStrip(input, png);
  if (!made.ok()) return made;
  const void* bytes = *kind == PreviewKind::kPage ? static_cast<const void*>(page.data()) : png.data();
  const std::size_t size = *kind == PreviewKind::kPage ? page.size() : png.size();
  OutputFile file;
  if (Status status = file.Open(path, options); !status.ok()) return status;
  if (Status status = file.Write(bytes, size); !status.ok()) {
    file.Abort();
    return status;
  }
  return file.Commit();
}

}  // namespace ovrel
