// What every input kind carries through a conversion: MDD times on the
// by-sample paths, the one rule of evenly spaced times, what --strict refuses,
// NaN positions, a glTF input's own axes, a sequence's files by name, and
// timings that are not finite.
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace ovrel::clitest {
namespace {

namespace fs = std::filesystem;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// 2 points over `times.size()` frames.
Bytes TwoPointMdd(const std::vector<float>& times) {
  std::vector<float> positions;
  for (std::size_t f = 0; f < times.size(); ++f) {
    for (int v = 0; v < 6; ++v) positions.push_back(static_cast<float>(f * 6 + v));
  }
  return MddBytes(static_cast<std::uint32_t>(times.size()), 2, times, positions);
}

std::vector<float> TimesOf(const Bytes& mdd) {
  std::vector<float> times;
  for (std::uint32_t bits : ParseCache(mdd).timeBits) times.push_back(std::bit_cast<float>(bits));
  return times;
}

// An MDD's own times survive every path that keeps them.
TEST(Source, MddTimesSurviveTheBySamplePaths) {
  TempDir dir;
  WriteFile(dir / "u.mdd", TwoPointMdd({0.0f, 1.0f, 3.0f}));
  WriteFile(dir / "m.obj", Text("v 3 4 5\nv 0 1 2\n"));  // the two rest points swapped
  RunResult run = RunConvert({"-q", "--match-mesh", "m.obj", "-o", "matched.mdd", "u.mdd"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(TimesOf(ReadFile(dir / "matched.mdd")), (std::vector<float>{0.0f, 1.0f, 3.0f}));
  EXPECT_EQ(ParseCache(ReadFile(dir / "matched.mdd")).positionBits.size(), 18u);
  // To glTF the keys follow them (seconds at --fps 1), without a word.
  run = RunConvert({"--from", "blender", "--fps", "1", "-o", "u.glb", "u.mdd"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("not evenly spaced"), std::string::npos) << run.err;
  run = RunConvert({"--info", "u.glb"}, InDir(dir));
  EXPECT_NE(run.out.find("last time:    3 s"), std::string::npos) << run.out;
  // To PC2 they cannot stay: said so.
  run = RunConvert({"-o", "u.pc2", "u.mdd"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("the frame times are not evenly spaced; the PC2 keeps only"), std::string::npos) << run.err;
}

// --check, a conversion's warning, --rate and --strict judge spacing alike.
TEST(Source, OneRuleForEvenlySpacedTimes) {
  struct Case {
    const char* name;
    std::vector<float> times;
    bool even;
  };
  const std::vector<Case> cases = {
      {"even", {0.5f, 1.0f, 1.5f, 2.0f}, true},
      {"last interval 1.00005", {0.0f, 1.0f, 2.0f, 3.00005f}, false},
      {"24 fps from frame 1001", {1001.0f / 24, 1002.0f / 24, 1003.0f / 24, 1004.0f / 24}, true},
      {"a gap", {0.0f, 1.0f, 3.0f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "t.mdd", TwoPointMdd(c.times));
    const RunResult check = RunConvert({"--check", "t.mdd"}, InDir(dir));
    EXPECT_EQ(check.out.find("not evenly spaced") == std::string::npos, c.even) << check.out;
    const RunResult convert = RunConvert({"-o", "t.pc2", "t.mdd"}, InDir(dir));
    EXPECT_EQ(convert.exitCode, 0) << convert.err;
    EXPECT_EQ(convert.err.find("not evenly spaced") == std::string::npos, c.even) << convert.err;
    const RunResult rate = RunConvert({"--rate", "0.5", "-o", "r.mdd", "t.mdd"}, InDir(dir));
    EXPECT_EQ(rate.exitCode == 0, c.even) << rate.err;
    // MDD to MDD keeps the times; --strict refuses what --check finds.
    const RunResult strict = RunConvert({"--strict", "--fps", "24", "-o", "s.mdd", "t.mdd"}, InDir(dir));
    EXPECT_EQ(strict.exitCode == 0, c.even) << strict.err;
    EXPECT_EQ(fs::exists(dir / "s.mdd"), c.even);
  }
}

// NaN positions are data: converted, said once per input (quiet with -q),
// refused with --strict on every output path.
TEST(Source, NanPositionsAreWarnedAboutAndRefusedWithStrict) {
  TempDir dir;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  WriteFile(dir / "n.pc2", Pc2Bytes(2, 0.0f, 1.0f, 2, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, nan, 3}));
  WriteFile(dir / "m.obj", Text("v 1 1 1\nv 0 0 0\n"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string output;
    const char* point;  // of the output: the match puts input point 1 first
  };
  const std::vector<Case> cases = {
      {"stream", {"-o", "n.mdd"}, "n.mdd", "1"},
      {"matched", {"--match-mesh", "m.obj", "-o", "nm.mdd"}, "nm.mdd", "0"},
      {"obj", {"-o", "f_%04d.obj"}, "f_0000.obj", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("n.pc2");
    RunResult run = RunConvert(args, InDir(dir));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string warning =
        std::string("1 position value is NaN or infinite, the first at sample 1, point ") + c.point + ";";
    EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
    fs::remove(dir / c.output);
    fs::remove(dir / "f_0001.obj");
    args.insert(args.begin(), "-q");
    run = RunConvert(args, InDir(dir));
    EXPECT_EQ(run.err, "");
    fs::remove(dir / c.output);
    fs::remove(dir / "f_0001.obj");
    args[0] = "--strict";
    run = RunConvert(args, InDir(dir));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("not converted (--strict)"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / c.output));
  }
}

// A glTF input is Y up, right-handed: a to side alone takes it there.
TEST(Source, AGltfInputKnowsItsAxes) {
  TempDir dir;
  WriteFile(dir / "p.pc2", Pc2Bytes(1, 0.0f, 1.0f, 2, {1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(RunConvert({"-q", "--from-axes", "y-up-right", "--fps", "24", "-o", "p.glb", "p.pc2"}, InDir(dir)).exitCode,
            0);
  // Blender reads PC2 as Z up: (x, y, z) in glTF is (x, -z, y) there.
  RunResult run = RunConvert({"-q", "--to", "blender", "--fps", "24", "-o", "b.pc2", "p.glb"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = RunConvert({"-q", "--to-axes", "z-up-right", "--fps", "24", "-o", "z.pc2", "p.glb"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const ParsedCache z = ParseCache(ReadFile(dir / "z.pc2"));
  ASSERT_EQ(z.positionBits.size(), 6u);
  EXPECT_EQ(std::bit_cast<float>(z.positionBits[0]), 1.0f);
  EXPECT_EQ(std::bit_cast<float>(z.positionBits[1]), -3.0f);
  EXPECT_EQ(std::bit_cast<float>(z.positionBits[2]), 2.0f);
  // glTF to glTF needs no from side.
  run = RunConvert({"-q", "--fps", "24", "-o", "again.glb", "p.glb"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // A PC2 input still needs both sides.
  run = RunConvert({"--to", "blender", "-o", "x.mdd", "p.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("needs the other side"), std::string::npos) << run.err;
}

// A sequence file that does not fit is named, whichever it is.
TEST(Source, ASequenceNamesTheFileThatDoesNotFit) {
  TempDir dir;
  std::vector<std::string> args = {"--sequence", "-o", "s.pc2"};
  for (int f = 1; f <= 10; ++f) {
    const std::string name = "w_" + std::to_string(f) + ".obj";
    WriteFile(dir / name, Text(f == 9 ? "v 0 0 0\n" : "v 0 0 0\nv 1 1 1\n"));
    args.push_back(name);
  }
  const RunResult run = RunConvert(args, InDir(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("ovrel-convert: w_9.obj: "), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "s.pc2"));
}

// Names and timings that cannot make a right output are refused.
TEST(Source, RefusedBeforeWriting) {
  TempDir dir;
  WriteFile(dir / "p.pc2", Pc2Bytes(1, 0.0f, 1.0f, 2, {1, 2, 3, 4, 5, 6}));
  RunResult run = RunConvert({"-o", "walk.obj", "p.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("needs a frame field"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "walk.obj"));
  // Key times near the float limit at 24 fps: no finite start frame.
  ASSERT_EQ(RunConvert({"-q", "--from-axes", "y-up-right", "--fps", "1e-38", "-o", "late.glb", "p.pc2"},
                       InDir(dir)).exitCode, 0) << "a glTF with key times near 1e38 s";
  run = RunConvert({"--strict", "--fps", "24", "-o", "late.pc2", "late.glb"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("not a finite number"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "late.pc2"));
}

// --diff reads a glTF side as the PC2 it converts to at --fps.
TEST(Source, DiffReadsGltf) {
  TempDir dir;
  WriteFile(dir / "p.pc2", Pc2Bytes(1, 2.0f, 1.0f, 2, {1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(RunConvert({"-q", "--from-axes", "y-up-right", "--fps", "24", "-o", "p.glb", "p.pc2"}, InDir(dir)).exitCode,
            0);
  // Key times are seconds in single precision: frames come back within rounding.
  RunResult run = RunConvert({"--diff", "--fps", "24", "--time-tolerance", "1e-6", "p.glb", "p.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("A p.glb: glTF (as PC2 at 24 fps), 1 points, 2 samples"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("result:       match"), std::string::npos) << run.out;
  run = RunConvert({"--diff", "p.glb", "p.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("needs --fps N"), std::string::npos) << run.err;
}

// What --to PACKAGE writes from an MDD with uneven times passes --check
// --strict --to PACKAGE: that package's reader plays the times as they are.
TEST(Source, WhatAPackageGetsPassesItsOwnCheck) {
  TempDir dir;
  WriteFile(dir / "v.mdd", TwoPointMdd({0.0f, 0.5f, 1.75f}));
  for (const char* package : {"blender", "threejs", "max", "houdini", "lightwave"}) {
    SCOPED_TRACE(package);
    const std::string out = std::string("o_") + package + ".mdd";
    RunResult run = RunConvert({"-q", "--from", package, "--to", package, "--fps", "24", "-o", out, "v.mdd"},
                               InDir(dir));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = RunConvert({"--check", "--strict", "--to", package, "--fps", "24", out}, InDir(dir));
    EXPECT_EQ(run.exitCode, 0) << run.out;
  }
}

// A mesh of the right vertex count in another order would scramble the
// faces: said, naming --match-mesh; the mesh in the cache's order is quiet.
// A sequence's own faces go to glTF without --mesh.
TEST(Source, MeshesNoticed) {
  TempDir dir;
  // A 4 x 4 grid of points, moving up by 0.1 per sample.
  std::vector<float> positions;
  for (int s = 0; s < 2; ++s) {
    for (int p = 0; p < 16; ++p) {
      for (float v : {static_cast<float>(p % 4), static_cast<float>(p / 4), 0.1f * static_cast<float>(s)}) {
        positions.push_back(v);
      }
    }
  }
  WriteFile(dir / "g.pc2", Pc2Bytes(16, 0.0f, 1.0f, 2, positions));
  std::string inOrder;
  std::string shuffled;
  const int order[16] = {5, 12, 0, 9, 3, 14, 7, 1, 10, 15, 2, 8, 13, 4, 11, 6};
  for (int p = 0; p < 16; ++p) {
    inOrder += "v " + std::to_string(p % 4) + " " + std::to_string(p / 4) + " 0\n";
    shuffled += "v " + std::to_string(order[p] % 4) + " " + std::to_string(order[p] / 4) + " 0\n";
  }
  // The same grid's faces, by grid point; in the shuffled file by its vertex.
  int vertexOf[16];
  for (int p = 0; p < 16; ++p) vertexOf[order[p]] = p;
  std::string faces;
  std::string shuffledFaces;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      const int corners[4] = {y * 4 + x, y * 4 + x + 1, y * 4 + x + 5, y * 4 + x + 4};
      faces += "f";
      shuffledFaces += "f";
      for (const int c : corners) {
        faces += " " + std::to_string(c + 1);
        shuffledFaces += " " + std::to_string(vertexOf[c] + 1);
      }
      faces += "\n";
      shuffledFaces += "\n";
    }
  }
  WriteFile(dir / "right.obj", Text(inOrder + faces));
  WriteFile(dir / "other.obj", Text(shuffled + shuffledFaces));
  RunResult run = RunConvert({"--from", "blender", "--fps", "24", "--mesh", "right.obj", "-o", "r.glb", "g.pc2"},
                             InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("vertex order"), std::string::npos) << run.err;
  run = RunConvert({"--from", "blender", "--fps", "24", "--mesh", "other.obj", "-o", "o.glb", "g.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("warning: the mesh's vertex order looks unlike the cache's"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("use --match-mesh other.obj"), std::string::npos) << run.err;
  // An OBJ sequence with faces gives them to glTF without --mesh.
  ASSERT_EQ(RunConvert({"-q", "--mesh", "right.obj", "-o", "f_%04d.obj", "g.pc2"}, InDir(dir)).exitCode, 0);
  ASSERT_EQ(RunConvert({"-q", "--sequence", "--from", "blender", "--fps", "24", "-o", "s.glb", "f_0000.obj",
                        "f_0001.obj"}, InDir(dir)).exitCode, 0);
  const Bytes glb = ReadFile(dir / "s.glb");
  EXPECT_NE(std::string(glb.begin(), glb.end()).find("\"indices\""), std::string::npos) << "the glb has faces";
}

}  // namespace
}  // namespace ovrel::clitest
