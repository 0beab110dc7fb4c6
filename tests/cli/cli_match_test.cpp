// --match-mesh: a cache onto a mesh whose vertices are in another order.
#include <bit>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace ovrel::clitest {
namespace {

// 4 points, 3 samples; sample 0 is not the rest pose when `moved`.
std::vector<float> Positions(bool moved) {
  std::vector<float> values;
  for (int s = 0; s < 3; ++s) {
    for (int p = 0; p < 4; ++p) {
      const float shift = moved || s > 0 ? 0.1f * static_cast<float>(s + 1) : 0.0f;
      values.insert(values.end(), {static_cast<float>(p % 2) + shift, static_cast<float>(p / 2), 0.25f * static_cast<float>(s)});
    }
  }
  return values;
}

Bytes Cache(bool moved) {
  std::vector<std::uint32_t> bits;
  for (float v : Positions(moved)) bits.push_back(std::bit_cast<std::uint32_t>(v));
  return MakePc2(4, 0.0f, 1.0f, 3, bits);
}

void WriteText(const std::string& path, const std::string& text) { WriteFile(path, Bytes(text.begin(), text.end())); }

// The rest square's vertices as an exporter may write them: shuffled, with a
// seam copy of point 0, rounded to 6 significant digits.
const char* kTarget = "v 1 1 0\nv 0.000001 0 0\nv 0 1 0\nv 1 0 0\nv 0 0 0\nf 2 4 1 3\n";
const std::vector<std::uint32_t> kOrder = {3, 0, 2, 1, 0};

TEST(Match, ShuffledSeamsAndRoundingLandOnTheirPoints) {
  TempDir dir;
  WriteFile(dir.File("c.pc2"), Cache(false));
  WriteText(dir.File("t.obj"), kTarget);
  const RunResult run = RunConvert({"--match-mesh", "t.obj", "-o", "m.pc2", "c.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const ParsedCache in = ParseCache(Cache(false));
  const ParsedCache out = ParseCache(ReadFile(dir.File("m.pc2")));
  ASSERT_EQ(out.points, 5u);
  ASSERT_EQ(out.samples, 3u);
  for (std::uint32_t s = 0; s < 3; ++s) {
    for (std::uint32_t j = 0; j < 5; ++j) {
      for (std::uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(out.positionBits[(s * 5 + j) * 3 + k], in.positionBits[(s * 4 + kOrder[j]) * 3 + k]) << s << " " << j;
      }
    }
  }
}

TEST(Match, RestFromTheMeshWhenSampleZeroMoved) {
  TempDir dir;
  WriteFile(dir.File("c.pc2"), Cache(true));
  WriteText(dir.File("t.obj"), kTarget);
  WriteText(dir.File("rest.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n");
  // Sample 0 has moved by 0.1: from it, the vertices are far.
  RunResult run = RunConvert({"--match-mesh", "t.obj", "-o", "far.pc2", "c.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("target vertices are farther than"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the rest positions are sample 0: give the mesh's rest pose with --mesh REST.obj"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("far.pc2")));
  run = RunConvert({"--match-mesh", "t.obj", "--mesh", "rest.obj", "-o", "m.mdd", "c.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ParseCache(ReadFile(dir.File("m.mdd"))).points, 5u);
  // A large enough tolerance takes sample 0 as it is.
  run = RunConvert({"--match-mesh", "t.obj", "--match-tolerance", "0.5", "-o", "m2.pc2", "c.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST(Match, CheckReportsTheMatchAndTies) {
  TempDir dir;
  // Points 0, 1 and 2 share their rest position: one place, an exact match
  // for a vertex on it. Vertex 1 is halfway between it and point 3: a tie.
  std::vector<std::uint32_t> bits(4 * 3, 0);
  bits[9] = std::bit_cast<std::uint32_t>(1.0f);
  WriteFile(dir.File("d.pc2"), MakePc2(4, 0.0f, 1.0f, 1, bits));
  WriteText(dir.File("t.obj"), "v 0 0 0\nv 0.5 0 0\nv 5 5 5\n");
  RunResult run = RunConvert({"--check", "--match-mesh", "t.obj", "d.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("match:        3 vertices of t.obj onto 4 points"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("error:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("warning:      1 of 3 target vertices are equally near rest points at two or more places"),
            std::string::npos)
      << run.out;
  // On the shared position only: an exact match, no warning.
  WriteText(dir.File("exact.obj"), "v 0 0 0\nv 1 0 0\nv 0 0 0\n");
  run = RunConvert({"--check", "--strict", "--match-mesh", "exact.obj", "d.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out.find("warning:"), std::string::npos) << run.out;
  EXPECT_FALSE(std::filesystem::exists(dir.File("d.mdd")));
  EXPECT_EQ(RunConvert({"--match-tolerance", "1", "d.pc2"}, InDir(dir)).exitCode, 2);
}

}  // namespace
}  // namespace ovrel::clitest
