#include "ovrel/packages.h"

#include <cassert>
#include <cmath>
#include <charconv>


namespace ovrel {
namespace {

struct PackageEntry {
  std::string_view name;
  std::string_view title;
  PackageConventions conventions;
};

constexpr AxisSpace kZR = AxisSpace::kZUpRight;
constexpr AxisSpace kYR = AxisSpace::kYUpRight;
constexpr AxisSpace kYL = AxisSpace::kYUpLeft;
constexpr MddTimeBase kFromZero = MddTimeBase::kSecondsFromFrameZero;

// Fields: package, scene, pc2Writer, mddWriter, pc2Reader, mddReader,
// mddTimes, mddReaderIgnoresTimes, mddWriterTimesFromZero, nativePc2Reader,
// nativeMddReader, objWriter, objReader.
constexpr PackageEntry kPackages[] = {
    // Blender: its PC2 exporter's "Convert to Y-up" (on by default) rotates
    // -90 degrees about X, (x, y, z) -> (x, z, -y); its MDD exporter and the
    // Mesh Cache modifier (forward Y, up Z, no flips by default) keep Blender's
    // own axes. Mesh Cache defaults to Frame mode, which ignores MDD times.
    // Its OBJ exporter and importer default to Forward -Z, Up Y: the file is
    // Y-up right-handed, (x, y, z) -> (x, z, -y) on export and back on import.
    {"blender", "Blender",
     {Package::kBlender, kZR, kYR, kZR, kZR, kZR, kFromZero, true, true, true, true, kYR, kYR}},
    // 3ds Max: the Point Cache modifier writes and reads PC2 in scene axes.
    // Its OBJ exporter and importer (gw::OBJ) have "Flip YZ-axis" on by
    // default, which turns Max's Z-up into the Y-up right-handed file other
    // packages read upright.
    {"max", "3ds Max",
     {Package::kMax, kZR, kZR, kZR, kZR, kZR, kFromZero, false, false, true, false, kYR, kYR}},
    // Maya: PC2 in through cacheFile -pc2, no axis change; OBJ in scene axes.
    {"maya", "Maya",
     {Package::kMaya, kYR, kYR, kYR, kYR, kYR, kFromZero, false, false, true, false, kYR, kYR}},
    // Houdini: MDD SOP and ROP; Houdini's frame 1 is at time 0 (hou.frameToTime
    // is (frame - 1) / fps). The SOP's Coordinate System option "Right-Handed"
    // negates Z on loading (its docs call Houdini's own space left-handed);
    // the other setting takes the file's axes as Houdini's own.
    {"houdini", "Houdini",
     {Package::kHoudini, kYR, kYR, kYR, kYR, kYR, MddTimeBase::kSecondsFromFrameOne, false, false,
      false, true, kYR, kYR}},
    // LightWave: the home of MDD, left-handed Y-up; its OBJ files are taken
    // in its scene axes (no axis option is documented for them).
    {"lightwave", "LightWave",
     {Package::kLightWave, kYL, kYL, kYL, kYL, kYL, kFromZero, false, false, false, true, kYL, kYL}},
    // Cinema 4D: left-handed Y-up; no native PC2 or MDD reader. Its OBJ
    // exporter and importer negate Z by default ("Flip Z Axis"), so the file
    // is Y-up right-handed.
    {"cinema4d", "Cinema 4D",
     {Package::kCinema4D, kYL, kYL, kYL, kYL, kYL, kFromZero, false, false, false, false, kYR, kYR}},
    // three.js: MDDLoader keeps the file's axes and takes the times as the
    // morph track's keyframe times in seconds; OBJLoader and OBJExporter keep
    // the file's axes.
    {"threejs", "three.js",
     {Package::kThreeJs, kYR, kYR, kYR, kYR, kYR, kFromZero, false, false, false, true, kYR, kYR}},
};

const PackageEntry& EntryOf(Package package) noexcept {
  for (const PackageEntry& entry : kPackages) {
    if (entry.conventions.package == package) return entry;
  }
  assert(false && "every Package has an entry");
  return kPackages[0];
}

// Shortest text that reads back as the same double, for hints.
std::string Number(double value) {
  char buffer[32];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string FpsText(const std::optional<double>& fps) { return fps ? Number(*fps) : "the scene's"; }

}  // namespace

std::optional<Package> ParsePackage(std::string_view name) noexcept {
  for (const PackageEntry& entry : kPackages) {
    if (entry.name == name) return entry.conventions.package;
  }
  return std::nullopt;
}

std::string_view PackageName(Package package) noexcept { return EntryOf(package).name; }
std::string_view PackageTitle(Package package) noexcept { return EntryOf(package).title; }

std::string_view PackageNames() noexcept {
  return "blender, max, maya, houdini, lightwave, cinema4d, threejs";
}

const PackageConventions& ConventionsOf(Package package) noexcept { return EntryOf(package).conventions; }

AxisSpace WriterSpace(Package package, CacheFormat format) noexcept {
  if (InGltfSpace(format)) return AxisSpace::kYUpRight;  // glTF's space is fixed
  const PackageConventions& c = ConventionsOf(package);
  if (format == CacheFormat::kObj) return c.objWriter;
  return format == CacheFormat::kPc2 ? c.pc2Writer : c.mddWriter;
}

AxisSpace ReaderSpace(Package package, CacheFormat format) noexcept {
  if (InGltfSpace(format)) return AxisSpace::kYUpRight;
  const PackageConventions& c = ConventionsOf(package);
  if (format == CacheFormat::kObj) return c.objReader;
  return format == CacheFormat::kPc2 ? c.pc2Reader : c.mddReader;
}

AxisPermutation PresetPermutation(Package from, CacheFormat inputFormat, Package to,
                                  CacheFormat outputFormat) noexcept {
  return PermutationBetween(WriterSpace(from, inputFormat), ReaderSpace(to, outputFormat));
}

std::string MeshoptLoadNote() {
  return "; compressed (EXT_meshopt_compression): three.js reads it after "
         "loader.setMeshoptDecoder(MeshoptDecoder) from three/examples/jsm/libs/meshopt_decoder.module.js, "
         "Blender 3.4 and Godot 3 cannot read it (write it without --meshopt for them)";
}

std::string LoadHint(const LoadHintInput& input) {
  const double start = input.startFrame;
  const double rate = input.sampleRate;
  const bool mdd = input.format == CacheFormat::kMdd;
  const std::string lastFrameNote = " (sample i at frame " + Number(start) + " + i * " + Number(rate) + ")";
  if (IsGltf(input.format)) {
    // Ovrel's glTF keys start at 0 s; the shot's first frame is in the file.
    std::string hint =
        "three.js: new GLTFLoader().load(url, (gltf) => { scene.add(gltf.scene); mixer = new "
        "THREE.AnimationMixer(gltf.scene); mixer.clipAction(gltf.animations[0]).play(); }), then "
        "mixer.update(clock.getDelta()) every frame; Blender: File > Import > glTF 2.0 with the scene at " +
        FpsText(input.fps) +
        " fps (shape keys; Debian's Blender 3.4 first needs `import numpy; numpy.bool = bool` in its Python "
        "console); ";
    hint += input.sparseGltfWeights
                ? "Godot 3 cannot read these sparse weights (write them dense for it)"
                : "Godot: put the file in the project, open the imported scene and play the animation of its "
                  "AnimationPlayer";
    if (!input.sparseGltfWeights && input.quantizedGltf) {
      // Measured with Godot 3.2.3 (tests/interop/godot): a normalized SHORT
      // q imports as q, not q / 32767, and the node's transform as it is.
      hint += "; Godot 3.2 reads these quantized positions as whole numbers (it ignores `normalized`), so the mesh "
              "shows 32767 times its size around the node's translation: divide the MeshInstance's scale by 32767 "
              "(positions then within half a step; the blend shapes' normals stay up to 54 degrees off), or write the file without "
              "--quantize for Godot";
    }
    if (start != 0) {
      hint += "; the clip starts at 0 s, and frame " + Number(start) + " is kept in the file for the way back";
    }
    return hint;
  }
  if (input.format == CacheFormat::kVat) {
    return "VAT: the sidecar names a mesh and a position texture; draw NAME_mesh.glb with a vertex shader that adds "
           "the texel at TEXCOORD_1 moved down by frame * rows_per_frame / height (frames, fps, start_time and "
           "min/max from the sidecar on the material; docs/pipelines.md has one in GLSL); import the texture as "
           "linear data with nearest filtering, no mipmaps, no compression and no power-of-two rescale: Godot 3: "
           "Flags Filter, Mipmaps and Srgb off, Detect 3D off, Compress Lossless (it keeps a float EXR as half, a "
           "16-bit PNG as 8 bits); Unity: sRGB (Color Texture) off, Filter Mode Point, Generate Mip Maps off, "
           "Non-Power of 2 None, Compression None, format RGBA Float for a float EXR; Unreal: sRGB off, Filter "
           "Nearest, Mip Gen Settings NoMipmaps, Power Of Two Mode None, Compression Settings HDR (RGBA16F) or "
           "HDR High Precision (RGBA32F) for a float EXR; three.js: EXRLoader puts the file's first row last "
           "(sample at 1 - v)";
  }
  if (input.format == CacheFormat::kObj) {
    const std::string files = "one file per sample, numbered by frame" + lastFrameNote;
    if (input.package == Package::kBlender) {
      return "Blender: File > Import > Wavefront (.obj) of each file with its default axes (Forward -Z, Up Y), "
             "or a mesh-sequence add-on; " + files;
    }
    return std::string(PackageTitle(input.package)) + ": import each OBJ file with the importer's default axes; " +
           files;
  }
  switch (input.package) {
    case Package::kBlender: {
      // Mesh Cache, Frame mode: sample = Frame Scale * frame - Frame Start.
      std::string hint = std::string("Blender: Mesh Cache modifier, Format ") + (mdd ? "MDD" : "PC2") +
                         ", Time Mode Frame, Frame Start " + Number(start / rate) + ", Frame Scale " +
                         Number(1.0 / rate) + ", Forward Y, Up Z, no Flip Axis";
      if (mdd && input.fps) {
        hint += "; or Time Mode Time, Frame Start 0, Frame Scale 1, scene at " + Number(*input.fps) + " fps";
      }
      return hint;
    }
    case Package::kMax:
      return std::string("3ds Max: Point Cache modifier, load the ") + (mdd ? "MDD" : "PC2") +
             " file; it plays from frame " + Number(start) + " at " + Number(rate) + " frames per sample";
    case Package::kMaya:
      return mdd ? "Maya: no native MDD reader; convert to PC2 (--to maya with a .pc2 output)"
                 : "Maya: cacheFile -pc2 1 -pcf \"<file.pc2>\" -f \"<name>\" -dir \"<folder>\" -format \"OneFile\", "
                   "then attach the cache to the mesh" + lastFrameNote;
    case Package::kHoudini:
      return std::string("Houdini: MDD SOP on the mesh, Frame $FF, Coordinate System not Right-Handed (that one negates Z), ") +
             "playbar at " + FpsText(input.fps) + " fps; frame 1 is time 0" + lastFrameNote;
    case Package::kLightWave:
      return "LightWave: MDD Pointcache (MD Reader) displacement on the object, scene at " +
             FpsText(input.fps) + " fps" + lastFrameNote;
    case Package::kCinema4D:
      return "Cinema 4D: no native reader; load through a PC2/MDD plug-in in left-handed Y-up, scene at " +
             FpsText(input.fps) + " fps" + lastFrameNote;
    case Package::kThreeJs:
      return "three.js: const result = new MDDLoader().parse(buffer); geometry.morphAttributes.position = "
             "result.morphTargets; mesh.updateMorphTargets(); mixer = new THREE.AnimationMixer(mesh); "
             "mixer.clipAction(result.clip).play(); then mixer.update(clock.getDelta()) every frame; times are "
             "seconds" + lastFrameNote;
  }
  return {};
}

}  // namespace ovrel
