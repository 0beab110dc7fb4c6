// Caches to glTF and OBJ sequences and back through ovrel-convert: the
// output a name asks for, the rules of the scene formats, round trips.
#include <bit>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace ovrel::clitest {
namespace {

// 4 points, 3 samples at frames 1, 3, 5: a square that moves.
Bytes Square() {
  std::vector<std::uint32_t> bits;
  for (int s = 0; s < 3; ++s) {
    for (int p = 0; p < 4; ++p) {
      const float xyz[3] = {static_cast<float>(p % 2) + 0.25f * static_cast<float>(s),
                            static_cast<float>(p / 2), 0.5f * static_cast<float>(s)};
      for (float v : xyz) bits.push_back(std::bit_cast<std::uint32_t>(v));
    }
  }
  return MakePc2(4, 1.0f, 2.0f, 3, bits);
}

const char* kSquareObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nf 1/1 2/2 4/4 3/3\n";

TEST(Scene, GltfAndObjOutputsAndBackBitForBit) {
  TempDir dir;
  WriteFile(dir.File("sq.pc2"), Square());
  WriteFile(dir.File("sq.obj"), Bytes(kSquareObj, kSquareObj + std::char_traits<char>::length(kSquareObj)));
  std::filesystem::create_directory(dir.File("frames"));
  // glTF's space is Blender PC2's own (Y up, right-handed): the positions go as they are.
  RunResult run = RunConvert({"--from", "blender", "--fps", "24", "--mesh", "sq.obj", "-o", "sq.glb", "sq.pc2"},
                             InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("load in three.js: new GLTFLoader()"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("mixer.update(clock.getDelta()) every frame"), std::string::npos) << run.err;
  const Bytes glb = ReadFile(dir.File("sq.glb"));
  ASSERT_GT(glb.size(), 12u);
  EXPECT_EQ(std::string(glb.begin(), glb.begin() + 4), "glTF");
  // From a pipe the input is spooled: the same bytes.
  RunOptions piped = InDir(dir);
  piped.stdinBytes = Square();
  run = RunConvert({"--from", "blender", "--fps", "24", "--mesh", "sq.obj", "-o", "piped.glb", "-"}, piped);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(RunConvert({"--fps", "24", "-o", "piped.pc2", "piped.glb"}, InDir(dir)).exitCode, 0);
  EXPECT_EQ(ParseCache(ReadFile(dir.File("piped.pc2"))).positionBits, ParseCache(Square()).positionBits);
  // --info and --check read it as a cache.
  run = RunConvert({"--info", "sq.glb"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("  points:       4\n  samples:      3\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  duration:     0.1666666"), std::string::npos) << run.out;  // frames 1 to 5 at 24 fps
  run = RunConvert({"--check", "--strict", "sq.glb"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("findings:     none"), std::string::npos) << run.out;
  // Back to PC2 at the same frame rate: the frames and, here, every bit.
  run = RunConvert({"--fps", "24", "-o", "back.pc2", "sq.glb"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const ParsedCache back = ParseCache(ReadFile(dir.File("back.pc2")));
  const ParsedCache original = ParseCache(Square());
  EXPECT_EQ(back.startFrame, 1.0f);
  EXPECT_EQ(back.sampleRate, 2.0f);
  EXPECT_EQ(back.positionBits, original.positionBits);
  // An OBJ sequence numbered by frame, read back with --sequence.
  run = RunConvert({"--mesh", "sq.obj", "-o", "frames/sq_%04d.obj", "sq.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const char* name : {"frames/sq_0001.obj", "frames/sq_0003.obj", "frames/sq_0005.obj"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.File(name))) << name;
  }
  run = RunConvert({"--sequence", "-o", "seq.pc2", "frames/sq_0005.obj", "frames/sq_0001.obj", "frames/sq_0003.obj"},
                   InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const ParsedCache seq = ParseCache(ReadFile(dir.File("seq.pc2")));
  EXPECT_EQ(seq.startFrame, 1.0f);
  EXPECT_EQ(seq.sampleRate, 2.0f);
  EXPECT_EQ(seq.positionBits, original.positionBits);
  // A file in the middle with another vertex count: its line names that
  // file, and nothing is written.
  WriteFile(dir.File("frames/sq_0003.obj"), Bytes({'v', ' ', '0', ' ', '0', ' ', '0', '\n'}));
  run = RunConvert({"--sequence", "-o", "odd.pc2", "frames/sq_0005.obj", "frames/sq_0001.obj", "frames/sq_0003.obj"},
                   InDir(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "ovrel-convert: frames/sq_0003.obj: it has 1 vertices, the first file of the sequence has 4\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("odd.pc2")));
}

// OBJ files in a package's words are in its OBJ exporter's and importer's
// default axes: Blender's are Forward -Z, Up Y, so a Blender OBJ sequence
// into Blender's Mesh Cache (Z up) undoes (x, z, -y), and a Z-up cache becomes
// a Y-up OBJ for Blender's importer.
TEST(Scene, ObjAxesAreThePackagesObjDefaults) {
  TempDir dir;
  const std::string frame = "v 1 2 3\nv -4 5 -6\nf 1 2 1\n";
  for (const char* name : {"walk1.obj", "walk2.obj"}) WriteFile(dir.File(name), Bytes(frame.begin(), frame.end()));
  RunResult run = RunConvert({"--sequence", "--from", "blender", "--to", "blender", "-o", "walk.pc2", "walk1.obj",
                              "walk2.obj"},
                             InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const ParsedCache cache = ParseCache(ReadFile(dir.File("walk.pc2")));
  const std::vector<float> zUp = {1, -3, 2, -4, 6, 5};
  ASSERT_EQ(cache.positionBits.size(), 12u);
  for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(cache.positionBits[k], std::bit_cast<std::uint32_t>(zUp[k % 6])) << k;
  // The Z-up cache back to OBJ for Blender's importer: the file's own numbers.
  run = RunConvert({"--from-axes", "z-up-right", "--to", "blender", "-o", "back_%d.obj", "walk.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Bytes back = ReadFile(dir.File("back_1.obj"));
  EXPECT_NE(std::string(back.begin(), back.end()).find("v 1 2 3\nv -4 5 -6\n"), std::string::npos)
      << std::string(back.begin(), back.end());
  // Without a package nothing changes.
  run = RunConvert({"--sequence", "-o", "plain.pc2", "walk1.obj", "walk2.obj"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const ParsedCache plain = ParseCache(ReadFile(dir.File("plain.pc2")));
  ASSERT_EQ(plain.positionBits.size(), 12u);
  EXPECT_EQ(plain.positionBits[1], std::bit_cast<std::uint32_t>(2.0f));
}

// A shot from frame 1001: the clip's keys start at 0 s, so it moves at once
// in an engine; the frame is kept in the file and comes back with it.
// Sparse weights on request, with a hint that Godot 3 cannot read them;
// quantized positions with a hint on how Godot 3.2 misreads them.
TEST(Scene, LateShotAndWeightForms) {
  TempDir dir;
  std::vector<std::uint32_t> bits;
  for (int s = 0; s < 3; ++s) {
    for (float v : {0.0f, 0.0f, 0.0f, 1.0f, static_cast<float>(s), 0.0f}) bits.push_back(std::bit_cast<std::uint32_t>(v));
  }
  WriteFile(dir.File("late.pc2"), MakePc2(2, 1001.0f, 1.0f, 3, bits));
  RunResult run = RunConvert({"--from", "max", "--fps", "24", "-o", "late.glb", "late.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string quantizedNote = "Godot 3.2 reads these quantized positions as whole numbers";
  EXPECT_EQ(run.err.find(quantizedNote), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the clip starts at 0 s, and frame 1001 is kept in the file"), std::string::npos) << run.err;
  run = RunConvert({"--info", "late.glb"}, InDir(dir));
  EXPECT_NE(run.out.find("  first time:   0 s\n"), std::string::npos) << run.out;
  run = RunConvert({"--fps", "24", "-o", "back.pc2", "late.glb"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const ParsedCache back = ParseCache(ReadFile(dir.File("back.pc2")));
  EXPECT_EQ(back.startFrame, 1001.0f);
  EXPECT_EQ(back.sampleRate, 1.0f);
  // --start-frame still wins on the way back.
  run = RunConvert({"--fps", "24", "--start-frame", "1", "-o", "one.pc2", "late.glb"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ParseCache(ReadFile(dir.File("one.pc2"))).startFrame, 1.0f);

  run = RunConvert({"--from", "max", "--fps", "24", "--gltf-weights", "sparse", "-o", "sparse.glb", "late.pc2"},
                   InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("Godot 3 cannot read these sparse weights"), std::string::npos) << run.err;
  // Quantized positions: Godot 3.2 imports q for q / 32767, which the hint says with the way round it.
  run = RunConvert({"--from", "max", "--fps", "24", "--quantize", "12", "-o", "quantized.glb", "late.pc2"},
                   InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find(quantizedNote + " (it ignores `normalized`), so the mesh shows 32767 times its size"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("divide the MeshInstance's scale by 32767"), std::string::npos) << run.err;
  const Bytes dense = ReadFile(dir.File("late.glb"));
  const Bytes sparse = ReadFile(dir.File("sparse.glb"));
  EXPECT_NE(std::string(sparse.begin(), sparse.end()).find("\"sparse\""), std::string::npos);
  EXPECT_EQ(std::string(dense.begin(), dense.end()).find("\"sparse\""), std::string::npos);
  run = RunConvert({"--fps", "24", "-o", "sparse_back.pc2", "sparse.glb"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(dir.File("sparse_back.pc2")), ReadFile(dir.File("back.pc2")));
}

// Godot 3.2.3 animates blend shapes 0 to 1,023 only (measured): more targets
// are written, with a warning that names it.
TEST(Scene, MoreTargetsThanGodot3AnimatesAreAWarning) {
  TempDir dir;
  for (const std::uint32_t samples : {1024u, 1025u}) {
    std::vector<std::uint32_t> bits;
    for (std::uint32_t s = 0; s < samples; ++s) {
      for (float v : {static_cast<float>(s), 0.0f, 0.0f}) bits.push_back(std::bit_cast<std::uint32_t>(v));
    }
    const std::string name = "c" + std::to_string(samples);
    WriteFile(dir.File(name + ".pc2"), MakePc2(1, 0.0f, 1.0f, samples, bits));
    const RunResult run = RunConvert({"--from", "max", "--fps", "30", "-o", name + ".glb", name + ".pc2"}, InDir(dir));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find(GroupDigits(samples) + " morph targets: Godot 3 animates the first 1,024 only") !=
                  std::string::npos,
              samples > 1024)
        << run.err;
  }
}

TEST(Scene, RulesOfTheSceneFormats) {
  TempDir dir;
  WriteFile(dir.File("sq.pc2"), Square());
  WriteFile(dir.File("tri.obj"), Bytes({'v', ' ', '0', ' ', '0', ' ', '0', '\n'}));
  const struct {
    std::vector<std::string> args;
    int exit;
    const char* message;
  } cases[] = {
      {{"--fps", "24", "-o", "a.glb"}, 2, "glTF output needs the cache's axes: --from PACKAGE or --from-axes SPACE"},
      {{"--from", "max", "-o", "a.glb"}, 2, "glTF output needs --fps N"},
      {{"--from", "max", "--to", "threejs", "--fps", "24", "-o", "a.glb"}, 2,
       "--to cannot be combined with glTF output"},
      {{"--mesh", "tri.obj", "-o", "a.mdd"}, 2, "--mesh gives faces to glTF, OBJ and VAT outputs only"},
      {{"--from", "max", "--fps", "24", "--mesh", "tri.obj", "-o", "a.glb"}, 1,
       "the mesh has 1 vertices, the cache has 4 points"},
      {{"--gltf-weights", "sparse", "-o", "a.mdd"}, 2, "--gltf-weights is for glTF output only"},
      {{"--gltf-weights", "thin", "--from", "max", "--fps", "24", "-o", "a.glb"}, 2, "FORM is dense or sparse"},
      {{"--output-format", "obj"}, 0, ""},
      {{"--fps", "24", "-o", "a.vat.json"}, 2, "VAT output needs the cache's axes: --from PACKAGE or --from-axes"},
      {{"--from", "max", "--output-format", "vat"}, 2, "VAT output needs --fps N: its frames play in seconds"},
      {{"--from", "max", "--to-axes", "z-up-left", "--fps", "24", "-o", "a.vat.json"}, 2,
       "--to-axes cannot be combined with VAT output"},
      {{"--vat-width", "64", "-o", "a.glb", "--from", "max", "--fps", "24"}, 2,
       "--vat-width sets the texture of VAT output only (--output-format vat, or a NAME.vat.json output)"},
      {{"--vat-encoding", "half"}, 2, "--vat-encoding sets the texture of VAT output only"},
      {{"--vat-encoding", "float16", "-o", "a.vat.json"}, 2,
       "invalid argument 'float16' for '--vat-encoding': ENC is float, half or remap16"},
      {{"--vat-width", "0", "-o", "a.vat.json"}, 2, "W must be a whole number of texels from 1 to 65536"},
      {{"--vat-width", "65537", "-o", "a.vat.json"}, 2, "W must be a whole number of texels from 1 to 65536"},
      {{"--vat-width", "2.5", "-o", "a.vat.json"}, 2, "W must be a whole number of texels from 1 to 65536"},
      {{"--vat-width", "-3", "-o", "a.vat.json"}, 2, "W must be a whole number of texels from 1 to 65536"},
      {{"--output-format", "vat", "-o", "-", "--from", "max", "--fps", "24"}, 1,
       "the input cannot be read out of order"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("sq.pc2");
    const RunResult run = RunConvert(args, InDir(dir));
    EXPECT_EQ(run.exitCode, c.exit) << args[0] << " " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("a.glb")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("a.vat.json")));
  // Without a name, an OBJ sequence is named after the input.
  EXPECT_TRUE(std::filesystem::exists(dir.File("sq_0001.obj")));
  ASSERT_EQ(RunConvert({"--from", "max", "--fps", "24", "-o", "sq.glb", "sq.pc2"}, InDir(dir)).exitCode, 0);
  const RunResult run = RunConvert({"sq.glb"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("sq.glb: a glTF input needs --fps N: its animation runs in seconds"), std::string::npos)
      << run.err;
}


// --quantize, --meshopt, --max-error and --max-targets: their rules, and what
// the report and --json say of the file written.
TEST(Scene, GltfForTheWeb) {
  TempDir dir;
  WriteFile(dir.File("sq.pc2"), Square());
  const struct {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      {{"--quantize", "16"}, "invalid argument '16' for '--quantize': BITS must be a whole number from 1 to 15"},
      {{"--quantize", "0"}, "BITS must be a whole number from 1 to 15"},
      {{"--quantize", "12.5"}, "BITS must be a whole number from 1 to 15"},
      {{"--max-targets", "1"}, "K must be a whole number of morph targets from 2 to 65,536"},
      {{"--max-error", "-1"}, "D must be a finite distance, 0 or more"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"--from", "max", "--fps", "24", "-o", "a.glb"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("sq.pc2");
    const RunResult run = RunConvert(args, InDir(dir));
    EXPECT_EQ(run.exitCode, 2) << c.args[0];
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  for (const char* option : {"--meshopt", "--quantize=12", "--max-error=0.1", "--max-targets=4"}) {
    const RunResult run = RunConvert({option, "-o", "a.mdd", "sq.pc2"}, InDir(dir));
    EXPECT_EQ(run.exitCode, 2) << option;
    EXPECT_NE(run.err.find(std::string(option).substr(0, std::string(option).find('=')) +
                           " is for glTF output only (--output-format glb or gltf, or --output NAME.glb)"),
              std::string::npos)
        << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("a.glb")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("a.mdd")));

  // The report: size, targets, step, largest error; --json the same as numbers.
  RunResult run = RunConvert({"--from", "max", "--fps", "24", "--quantize", "10", "--meshopt", "--max-targets", "2",
                              "-o", "q.glb", "sq.pc2"},
                             InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string size = std::to_string(std::filesystem::file_size(dir.File("q.glb")));
  EXPECT_NE(run.err.find("q.glb: wrote "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" bytes: 2 morph targets for 3 samples, positions in steps of "), std::string::npos) << run.err;
  run = RunConvert({"--json", "-f", "--from", "max", "--fps", "24", "--quantize", "10", "--meshopt", "--max-targets", "2",
                    "-o", "q.glb", "sq.pc2"},
                   InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"bytes\": " + size + ","), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"morph_targets\": 2,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"quantization_step\": 0.00"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"normals\": false"), std::string::npos) << run.out;
  // A largest error the targets cannot hold: refused, nothing written. The
  // square goes up and back: its middle sample is no blend of the others.
  std::vector<std::uint32_t> bits;
  for (int s = 0; s < 3; ++s) {
    for (int p = 0; p < 4; ++p) {
      const float xyz[3] = {static_cast<float>(p % 2), static_cast<float>(p / 2) + (s == 1 ? 1.0f : 0.0f), 0.0f};
      for (float v : xyz) bits.push_back(std::bit_cast<std::uint32_t>(v));
    }
  }
  WriteFile(dir.File("up.pc2"), MakePc2(4, 1.0f, 1.0f, 3, bits));
  run = RunConvert({"--from", "max", "--fps", "24", "--max-error", "0.5", "--max-targets", "2", "-o", "r.glb", "up.pc2"},
                   InDir(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("takes 3 morph targets, more than the 2 allowed"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("r.glb")));
}

// A VAT by its name or by --output-format, into a folder, with the JSON report.
TEST(Scene, VatOutputNamesItsThreeFiles) {
  TempDir dir;
  WriteFile(dir.File("sq.pc2"), Square());
  WriteFile(dir.File("sq.obj"), Bytes(kSquareObj, kSquareObj + std::char_traits<char>::length(kSquareObj)));
  std::filesystem::create_directory(dir.File("out"));
  RunResult run = RunConvert({"--from", "blender", "--fps", "24", "--mesh", "sq.obj", "--vat-encoding", "remap16",
                              "--vat-width", "3", "-o", "sq.vat.json", "sq.pc2"},
                             InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("load in VAT: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Unity: sRGB (Color Texture) off, Filter Mode Point"), std::string::npos) << run.err;
  for (const char* name : {"sq.vat.json", "sq_mesh.glb", "sq_pos.png"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.File(name))) << name;
  }
  const Bytes sidecar = ReadFile(dir.File("sq.vat.json"));
  const std::string text(sidecar.begin(), sidecar.end());
  EXPECT_NE(text.find("\"rows_per_frame\": 2"), std::string::npos) << text;  // 4 points in rows of 2
  EXPECT_NE(text.find("\"fps\": 12.0"), std::string::npos) << text;          // 2 frames per sample at 24 fps
  EXPECT_NE(text.find("\"start_time\": 0.041666666666666664"), std::string::npos) << text;
  // Again: the existing files are kept unless -f.
  run = RunConvert({"--from", "blender", "--fps", "24", "-o", "sq.vat.json", "sq.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("the file exists"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(dir.File("sq.vat.json")), sidecar);
  // A companion file that exists is refused as the sidecar would be, before
  // anything is written: none of the three appears.
  WriteFile(dir.File("other_mesh.glb"), Bytes{'k', 'e', 'e', 'p'});
  run = RunConvert({"--from", "blender", "--fps", "24", "-o", "other.vat.json", "sq.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("other_mesh.glb"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("other.vat.json")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("other_pos.exr")));
  EXPECT_EQ(ReadFile(dir.File("other_mesh.glb")), (Bytes{'k', 'e', 'e', 'p'}));
  // Into a folder, named after the input; the report names the sidecar.
  run = RunConvert({"--from", "blender", "--fps", "24", "--output-format", "vat", "--json", "-o", "out", "sq.pc2"},
                   InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"format\": \"vat\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("out/sq.vat.json"), std::string::npos) << run.out;
  for (const char* name : {"out/sq.vat.json", "out/sq_mesh.glb", "out/sq_pos.exr"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.File(name))) << name;
  }
}

// --preview with each output format: the page or strip is written beside
// the output and named in the JSON report; the refusals in the command
// line's words, exit 2 for a name and 1 for a preview that fails.
TEST(Scene, PreviewOfEveryOutput) {
  TempDir dir;
  WriteFile(dir.File("sq.pc2"), Square());
  WriteFile(dir.File("sq.obj"), Bytes(kSquareObj, kSquareObj + std::char_traits<char>::length(kSquareObj)));
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  WriteFile(dir.File("tri.obj"), Bytes(tri.begin(), tri.end()));
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const std::string html = "<!DOCTYPE html>";
  const struct {
    std::vector<std::string> args;
    const char* preview;
  } written[] = {
      {{"-o", "a.mdd"}, "a.png"},
      {{"-o", "b.pc2", "--mesh", "sq.obj"}, "b.html"},
      {{"--from", "max", "--fps", "24", "--mesh", "sq.obj", "-o", "c.glb"}, "c.png"},
      {{"--from", "max", "--fps", "24", "-o", "d.gltf"}, "d.html"},
      {{"--output-format", "obj", "--mesh", "sq.obj", "-o", "e_####.obj"}, "e.png"},
      {{"--from", "max", "--to", "blender", "--match-mesh", "sq.obj", "-o", "f.mdd"}, "f.png"},
  };
  for (const auto& c : written) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", "--preview", c.preview, "sq.pc2"});
    const RunResult run = RunConvert(args, InDir(dir));
    EXPECT_EQ(run.exitCode, 0) << c.preview << " " << run.err;
    EXPECT_NE(run.out.find(std::string("\"preview\": \"") + c.preview + "\""), std::string::npos) << run.out;
    const Bytes bytes = ReadFile(dir.File(c.preview));
    const std::string name = c.preview;
    if (name.ends_with(".png")) {
      EXPECT_TRUE(bytes.size() > png.size() && std::equal(png.begin(), png.end(), bytes.begin())) << name;
    } else {
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(html.size())), html) << name;
    }
  }
  const struct {
    std::vector<std::string> args;
    int exit;
    const char* message;
  } refused[] = {
      {{"--preview", "x.jpg", "-o", "x.mdd"}, 2,
       "invalid argument 'x.jpg' for '--preview': NAME ends in .html (a page) or .png (a strip of frames)"},
      {{"--info", "--preview", "x.png"}, 2, "--info takes no --preview option"},
      {{"--preview", "x.png", "-o", "-"}, 1, "sq.pc2: cannot write preview x.png: the preview shows the written file"},
      {{"--preview", "a.png", "-o", "y.mdd"}, 1, "sq.pc2: cannot write preview a.png: the file exists"},
      {{"--preview", "z.png", "--mesh", "tri.obj", "-o", "y2.mdd"}, 1,
       "sq.pc2: cannot write preview z.png: the mesh has 3 vertices, the cache has 4 points"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = c.args;
    args.push_back("sq.pc2");
    const RunResult run = RunConvert(args, InDir(dir));
    EXPECT_EQ(run.exitCode, c.exit) << args[0] << " " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.png")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("z.png")));
  // One preview for two inputs: written for the first, refused for the second.
  WriteFile(dir.File("sq2.pc2"), Square());
  std::filesystem::create_directory(dir.File("out"));
  const RunResult two = RunConvert({"--preview", "two.png", "-o", "out", "sq.pc2", "sq2.pc2"}, InDir(dir));
  EXPECT_EQ(two.exitCode, 1);
  EXPECT_EQ(two.err.find("ovrel-convert: sq.pc2:"), std::string::npos) << two.err;
  EXPECT_NE(two.err.find("ovrel-convert: sq2.pc2: cannot write preview two.png: "), std::string::npos) << two.err;
  EXPECT_TRUE(std::filesystem::exists(dir.File("two.png")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("out/sq2.mdd")));
}

TEST(Scene, SeveralFilesAreReportedAsOne) {
  TempDir dir;
  WriteFile(dir.File("sq.pc2"), Square());
  std::filesystem::create_directory(dir.File("frames"));
  WriteFile(dir.File("frames/sq_0003.obj"), Bytes{'o', 'l', 'd'});
  // A frame name taken: the message names that frame; no frame of the run is left.
  RunResult run = RunConvert({"-o", "frames/sq_%04d.obj", "sq.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot write frames/sq_0003.obj: the file exists"), std::string::npos) << run.err;
  EXPECT_EQ(Entries(dir.File("frames")), (std::set<std::string>{"sq_0003.obj"}));
  // With -f the JSON line counts the files written and replaced.
  run = RunConvert({"-f", "--json", "-o", "frames/sq_%04d.obj", "sq.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"files_written\": 2, \"files_replaced\": 1"), std::string::npos) << run.out;
  // A .gltf and its buffer: two files written, then the .gltf replaced and its old buffer gone.
  run = RunConvert({"--from", "blender", "--fps", "24", "--json", "-o", "sq.gltf", "sq.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"files_written\": 2, \"files_replaced\": 0"), std::string::npos) << run.out;
  run = RunConvert({"--from", "blender", "--fps", "24", "--json", "-f", "-o", "sq.gltf", "sq.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"files_written\": 1, \"files_replaced\": 1"), std::string::npos) << run.out;
  std::size_t buffers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    buffers += entry.path().extension() == ".bin" ? 1 : 0;
  }
  EXPECT_EQ(buffers, 1u);
}

}  // namespace
}  // namespace ovrel::clitest
