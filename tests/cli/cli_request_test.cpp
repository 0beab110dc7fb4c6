// The output format a conversion writes, conversions within one format, and
// reports as JSON Lines.
#include <algorithm>
#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace ovrel::clitest {
namespace {

// 2 points, 3 samples of ordinary values, frames 10, 12, 14.
std::vector<std::uint32_t> SmallBits() {
  std::vector<std::uint32_t> bits;
  for (int i = 0; i < 2 * 3 * 3; ++i) bits.push_back(std::bit_cast<std::uint32_t>(0.25f * static_cast<float>(i - 7)));
  return bits;
}

Bytes SmallPc2() { return MakePc2(2, 10.0f, 2.0f, 3, SmallBits()); }

// The same cache as MDD times in seconds at 24 fps from frame 0.
Bytes SmallMdd() { return MakeMdd(3, 2, {10.0f / 24, 12.0f / 24, 14.0f / 24}, SmallBits()); }

// The format written is the one asked for: --output-format, else the
// extension of -o, else the other format of the input.
TEST(OutputFormat, FollowsTheRequestThenTheNameThenTheInput) {
  const struct {
    std::vector<std::string> args;
    const char* input;
    const char* output;
    bool mdd;
  } cases[] = {
      // The case that once wrote PC2 bytes into a .mdd name.
      {{"--from", "blender", "--to", "threejs", "--fps", "24", "-o", "out.mdd"}, "in.mdd", "out.mdd", true},
      {{"-o", "out.MDD"}, "in.mdd", "out.MDD", true},
      {{"-o", "out.pc2"}, "in.pc2", "out.pc2", false},
      {{"-o", "out.bin"}, "in.pc2", "out.bin", true},
      {{"-o", "out.bin"}, "in.mdd", "out.bin", false},
      {{"--output-format", "pc2", "-o", "out.mdd"}, "in.mdd", "out.mdd", false},
      {{"--output-format", "mdd", "-o", "dir/"}, "in.mdd", "dir/in.mdd", true},
      {{}, "in.pc2", "in.mdd", true},
      {{}, "in.mdd", "in.pc2", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    std::filesystem::create_directory(dir.File("dir"));
    WriteFile(dir.File(c.input), std::string(c.input).ends_with(".mdd") ? SmallMdd() : SmallPc2());
    std::vector<std::string> args = c.args;
    args.push_back(c.input);
    const RunResult run = RunConvert(args, InDir(dir));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ParsedCache out = ParseCache(ReadFile(dir.File(c.output)));
    EXPECT_EQ(out.mdd, c.mdd);
    EXPECT_EQ(out.points, 2u);
    EXPECT_EQ(out.samples, 3u);
    // The load hint names the format written.
    if (c.args.size() > 1 && c.args[0] == "--from") {
      EXPECT_NE(run.err.find(c.mdd ? "MDD" : "PC2"), std::string::npos);
    }
  }
}

// Within one format every option works, and a trip between the same package
// keeps every byte.
TEST(SameFormat, EveryOptionAndBitForBitCopies) {
  TempDir dir;
  WriteFile(dir.File("a.pc2"), SmallPc2());
  WriteFile(dir.File("a.mdd"), SmallMdd());
  for (const char* input : {"a.pc2", "a.mdd"}) {
    const std::string ext = std::string(input).substr(1);
    const std::string same = std::string("same") + ext;
    RunResult run = RunConvert({"--from", "max", "--to", "max", "--fps", "24", "-o", same, input}, InDir(dir));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(dir.File(same)), ReadFile(dir.File(input))) << input;
    // Scale, a slice and a resampling, each within the format.
    const std::string scaled = std::string("scaled") + ext;
    run = RunConvert({"--scale", "2", "--samples", "::2", "--fps", "24", "-o", scaled, input}, InDir(dir));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ParsedCache out = ParseCache(ReadFile(dir.File(scaled)));
    EXPECT_EQ(out.samples, 2u) << input;
    EXPECT_EQ(out.mdd, std::string(input).ends_with(".mdd"));
    const std::string resampled = std::string("resampled") + ext;
    run = RunConvert({"--rate", "1", "--fps", "24", "-o", resampled, input}, InDir(dir));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ParseCache(ReadFile(dir.File(resampled))).samples, 5u) << input;
  }
  // The window's axis options apply within a format as they do to PC2 ->
  // MDD, but the Y/Z swap is no default there.
  RunResult run = RunConvert({"--invert-x", "-o", "inv.pc2", "a.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = RunConvert({"--invert-x", "--no-swap-yz", "-o", "inv.mdd", "a.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ParseCache(ReadFile(dir.File("inv.pc2"))).positionBits, ParseCache(ReadFile(dir.File("inv.mdd"))).positionBits);
}

// The frame-rate rule follows the output written: a PC2 for Houdini needs no
// --fps, an MDD for it does; standard output needs --output-format to be PC2.
TEST(OutputFormat, FrameRateRuleFollowsTheOutput) {
  TempDir dir;
  WriteFile(dir.File("a.pc2"), SmallPc2());
  RunResult run = RunConvert({"--from", "max", "--to", "houdini", "-o", "h.pc2", "a.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(ParseCache(ReadFile(dir.File("h.pc2"))).mdd);
  run = RunConvert({"--from", "max", "--to", "houdini", "-o", "h.mdd", "a.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("--to houdini reads MDD times as seconds: --fps N is required"), std::string::npos);
  run = RunConvert({"--output-format", "pc2", "-o", "-", "a.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Bytes(run.out.begin(), run.out.end()), ReadFile(dir.File("a.pc2")));
  run = RunConvert({"--output-format", "abc", "a.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("invalid argument 'abc' for '--output-format': FMT is pc2, mdd, glb, gltf, obj or vat"),
            std::string::npos);
}

// --json: one object per input on standard output, with the texts of the
// plain reports; never together with output to standard output.
TEST(Json, OneObjectPerInput) {
  TempDir dir;
  WriteFile(dir.File("a.pc2"), SmallPc2());
  RunResult run = RunConvert({"--json", "--from", "max", "--to", "blender", "-o", "o.mdd", "a.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("{\"input\": \"a.pc2\", \"ok\": true, \"output\": \"o.mdd\", \"format\": \"mdd\", "
                          "\"samples\": 3, \"start_frame\": 10, \"sample_rate\": 2, \"load_hint\": \"Blender: ",
                          0),
            0u)
      << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
  run = RunConvert({"--info", "--json", "a.pc2", "missing.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 1);
  // Numbers as JSON numbers, sizes in bytes as integers; texts only for words.
  EXPECT_NE(run.out.find("{\"file\": \"a.pc2\", \"format\": \"PC2, version 1\", \"points\": 2, \"samples\": 3, "
                         "\"start_frame\": 10, \"sample_rate\": 2, \"described\": 104, \"size\": 104, "
                         "\"status\": \"complete\"}"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("{\"file\": \"missing.pc2\", \"error\": \"cannot open: No such file or directory\"}"),
            std::string::npos)
      << run.out;
  run = RunConvert({"--check", "--json", "a.pc2"}, InDir(dir));
  EXPECT_NE(run.out.find("\"passed\": true"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"findings\": []}"), std::string::npos) << run.out;
  Bytes cut = SmallPc2();
  cut.resize(cut.size() - 5);
  WriteFile(dir.File("cut.pc2"), cut);
  run = RunConvert({"--check", "--json", "cut.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("\"findings\": [{\"severity\": \"error\", \"text\": \"truncated"), std::string::npos)
      << run.out;
  run = RunConvert({"--diff", "--json", "a.pc2", "a.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"match\": true"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"result\": \"match\"}"), std::string::npos) << run.out;
  run = RunConvert({"--json", "-o", "-", "a.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("--json prints to standard output"), std::string::npos);
}

}  // namespace
}  // namespace ovrel::clitest
