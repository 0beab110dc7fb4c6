// The point-cache conventions of the 3D packages people move caches between:
// the axis space each one's exporters write and readers take, how its MDD
// times count, and how to load a written file there. Pure values: no I/O,
// standard library only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ovrel/axes.h"
#include "ovrel/cache_format.h"
#include "ovrel/timing.h"

namespace ovrel {

enum class Package { kBlender, kMax, kMaya, kHoudini, kLightWave, kCinema4D, kThreeJs };

// "blender", "max", "maya", "houdini", "lightwave", "cinema4d", "threejs".
std::optional<Package> ParsePackage(std::string_view name) noexcept;
std::string_view PackageName(Package package) noexcept;
// The name people know the package by, for messages: "Blender", "3ds Max", ...
std::string_view PackageTitle(Package package) noexcept;

// The accepted names, comma separated, for usage messages.
std::string_view PackageNames() noexcept;



struct PackageConventions {
  Package package;
  // The scene's own axes.
  AxisSpace scene;
  // The space the package's default exporter writes, per format. A package
  // without a native exporter of a format gets its scene space (what an
  // exporting script writes when it applies no axis change).
  AxisSpace pc2Writer;
  AxisSpace mddWriter;
  // The space the package's default reader expects, per format; the same rule
  // for a package without a native reader.
  AxisSpace pc2Reader;
  AxisSpace mddReader;
  // How its MDD reader takes the times, and how its MDD exporter wrote them.
  MddTimeBase mddTimes;
  // True when the default MDD reader plays by sample index and ignores the
  // times (Blender's Mesh Cache in its default Frame mode): seconds are then
  // still written when a frame rate is known, for the reader's other modes,
  // but a frame rate is not required.
  bool mddReaderIgnoresTimes;
  // True when the package's own MDD exporter writes times from 0 whatever its
  // first frame (Blender's add-on writes frame / fps for frame 0 .. n - 1), so
  // the start frame cannot be recovered from its files.
  bool mddWriterTimesFromZero;
  // Whether the package has a native reader/writer of each format (false:
  // through scripts or converters only). For messages and docs.
  bool nativePc2Reader;
  bool nativeMddReader;
  // The space of the package's OBJ exporter and of its OBJ importer, each
  // with its default settings. OBJ itself names no axes, so these are the
  // exporter's and importer's own choices (Blender's: Forward -Z, Up Y, a
  // Y-up right-handed file, both ways).
  AxisSpace objWriter;
  AxisSpace objReader;
};

// Every package's conventions. PC2 readers all take the header's sampleRate as
// frames per sample (3ds Max, Blender's exporter and Mesh Cache): F(i) =
// startFrame + i * sampleRate, in frames.
const PackageConventions& ConventionsOf(Package package) noexcept;

// The space the default exporter of `format` in `package` writes, and the
// space its default reader of `format` expects.
AxisSpace WriterSpace(Package package, CacheFormat format) noexcept;
AxisSpace ReaderSpace(Package package, CacheFormat format) noexcept;

// The permutation for a trip: input of format `inputFormat` written by `from`,
// output of format `outputFormat` to be read by `to`. The format matters on
// both sides: Blender's PC2 exporter rotates to Y-up right-handed by default
// ("Convert to Y-up", (x, y, z) -> (x, z, -y)) while its MDD exporter and its
// Mesh Cache reader keep Blender's Z-up right-handed axes, so Blender PC2 to
// Blender MDD is (x, y, z) -> (x, -z, y) and Blender MDD to Blender PC2 is the
// identity.
AxisPermutation PresetPermutation(Package from, CacheFormat inputFormat, Package to,
                                  CacheFormat outputFormat) noexcept;


// What the receiving side needs to play a written file at the right frames.
struct LoadHintInput {
  Package package;
  CacheFormat format;      // of the written file
  float startFrame;        // timing of the written file, in frames
  float sampleRate;        // frames per sample
  std::optional<double> fps;  // the frame rate the times were written for
  // glTF only: the weights were written sparse, which Godot 3 cannot read.
  bool sparseGltfWeights = false;
  // glTF only: positions quantized (--quantize), which Godot 3.2 reads as
  // whole numbers.
  bool quantizedGltf = false;
};

// One line (no newline) telling how to load the written file in the package,
// in the package's own words, starting with its name ("Blender: ..."), e.g.
// for Blender and MDD: the Mesh Cache settings (format, time mode, Frame
// Start, Frame Scale, axes) that make it play at the right frames. A glTF
// file names every client (three.js, Blender, Godot) whatever the package;
// an OBJ sequence names the package's OBJ importer and its default axes.
std::string LoadHint(const LoadHintInput& input);

// What the glTF hint adds for a meshopt-compressed file (EXT_meshopt_compression
// is required): who reads it and how, who cannot.
std::string MeshoptLoadNote();

}  // namespace ovrel
