#include "ovrel/formats.h"

#include <cassert>
#include <iterator>

#include "ovrel/cache_info.h"

namespace ovrel {
namespace {

//  format               name    extension    description                               cache  reads  input  seconds fixed  pattern
constexpr FormatInfo kFormats[] = {
    {CacheFormat::kPc2, "pc2", ".pc2", "PC2 point cache (little-endian)", true, true, true, false, false, false},
    {CacheFormat::kMdd, "mdd", ".mdd", "MDD point cache (big-endian, one time per frame)", true, true, true, false,
     false, false},
    {CacheFormat::kGlb, "glb", ".glb", "glTF 2.0 binary, morph targets and a weights animation", false, true, false,
     true, true, false},
    {CacheFormat::kGltf, "gltf", ".gltf", "glTF 2.0 with its .bin", false, true, false, true, true, false},
    {CacheFormat::kObj, "obj", "_####.obj", "OBJ sequence, one file per sample", false, true, false, false, false,
     true},
    {CacheFormat::kVat, "vat", ".vat.json", "vertex animation texture: sidecar, EXR or PNG texture, .glb mesh", false,
     false, false, true, true, false},
};

constexpr bool InFormatOrder() {
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    if (static_cast<std::size_t>(kFormats[i].format) != i) return false;
  }
  return true;
}
static_assert(InFormatOrder());

}  // namespace

std::span<const FormatInfo> Formats() noexcept { return kFormats; }

const FormatInfo& FormatOf(CacheFormat format) noexcept {
  const auto index = static_cast<std::size_t>(format);
  assert(index < std::size(kFormats));
  return kFormats[index];
}

std::optional<CacheFormat> FormatNamed(std::string_view name) noexcept {
  for (const FormatInfo& row : kFormats) {
    if (name == row.name) return row.format;
  }
  return std::nullopt;
}

std::optional<CacheFormat> FormatOfName(std::string_view name) noexcept {
  for (const FormatInfo& row : kFormats) {
    if (row.pattern) {
      // Any .obj name asks for an OBJ sequence; one without a frame field
      // is refused where the request is checked.
      if (EndsWithNoCase(name, ".obj")) return row.format;
    } else if (EndsWithNoCase(name, row.extension)) {
      return row.format;
    }
  }
  return std::nullopt;
}

std::string FormatList(bool (*keep)(const FormatInfo&)) {
  std::vector<const char*> names;
  for (const FormatInfo& row : kFormats) {
    if (keep(row)) names.push_back(row.name);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) list += i + 1 == names.size() ? " or " : ", ";
    list += names[i];
  }
  return list;
}

}  // namespace ovrel
