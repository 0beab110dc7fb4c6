// The formats a conversion reads and writes, one row each: the one place that
// names them, tells them by file name, and says what each carries. The option
// parser, the output naming, the readers' dispatch and every format list of
// the help, the man page and the docs come from this table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ovrel/cache_format.h"

namespace ovrel {

struct FormatInfo {
  CacheFormat format;
  // As options and reports write it: "pc2".
  const char* name;
  // The extension of its files (".pc2"); for a frame pattern the suffix an
  // output named after its input gets ("_####.obj").
  const char* extension;
  // What it is, for help texts: "PC2 point cache".
  const char* description;
  // A point cache proper: read and written by the byte-exact stream.
  bool cache;
  // Read as an input (by its name, or --input-format for the caches).
  bool reads;
  // Given to --input-format (a cache whose name does not tell).
  bool inputOption;
  // Its times are seconds: a conversion to or from it needs a frame rate.
  bool seconds;
  // Its axes are its own (glTF: Y up, right-handed, metres).
  bool fixedAxes;
  // Written as one file per sample under a frame pattern.
  bool pattern;
};

// Every format, in the order of CacheFormat.
std::span<const FormatInfo> Formats() noexcept;
const FormatInfo& FormatOf(CacheFormat format) noexcept;

// The format named `name` ("pc2", "glb"; case as written), or nothing.
std::optional<CacheFormat> FormatNamed(std::string_view name) noexcept;

// The format a file name tells by its extension, any case: ".pc2", ".mdd",
// ".glb", ".gltf", ".obj" (an OBJ sequence: a name that must hold a frame
// field, walk_%04d.obj or walk_####.obj). Nothing for other names.
std::optional<CacheFormat> FormatOfName(std::string_view name) noexcept;

// The names of the formats for which `keep(row)` holds, as a list in words:
// "pc2, mdd, glb, gltf or obj".
std::string FormatList(bool (*keep)(const FormatInfo&));
// The formats --output-format takes, and those --input-format takes.
inline bool Writable(const FormatInfo&) { return true; }
inline bool InputOption(const FormatInfo& row) { return row.inputOption; }

}  // namespace ovrel
