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
  EXPECT_NE(run.err.find("load in glTF"), std::string::npos) << run.err;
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
      {{"--mesh", "tri.obj", "-o", "a.mdd"}, 2, "--mesh gives faces to glTF and OBJ outputs only"},
      {{"--from", "max", "--fps", "24", "--mesh", "tri.obj", "-o", "a.glb"}, 1,
       "the mesh has 1 vertices, the cache has 4 points"},
      {{"--output-format", "obj"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("sq.pc2");
    const RunResult run = RunConvert(args, InDir(dir));
    EXPECT_EQ(run.exitCode, c.exit) << args[0] << " " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("a.glb")));
  // Without a name, an OBJ sequence is named after the input.
  EXPECT_TRUE(std::filesystem::exists(dir.File("sq_0001.obj")));
  ASSERT_EQ(RunConvert({"--from", "max", "--fps", "24", "-o", "sq.glb", "sq.pc2"}, InDir(dir)).exitCode, 0);
  const RunResult run = RunConvert({"sq.glb"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("sq.glb: a glTF input needs --fps N: its animation runs in seconds"), std::string::npos)
      << run.err;
}


TEST(Scene, SeveralFilesAreReportedAsOne) {
  TempDir dir;
  WriteFile(dir.File("sq.pc2"), Square());
  std::filesystem::create_directory(dir.File("frames"));
  WriteFile(dir.File("frames/sq_0003.obj"), Bytes{'o', 'l', 'd'});
  // A frame name taken: the message names that frame; no frame of the run is left.
  RunResult run = RunConvert({"-o", "frames/sq_%04d.obj", "sq.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot write frames/sq_0003.obj: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("no file of frames/sq_%04d.obj was written or replaced"), std::string::npos) << run.err;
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
