// Ways a run could lose data or report a wrong result as success: one output
// reached under two names, standard output that is an input, a rule skipped
// for a pipe, values that overflow, timing hidden by a distance tolerance, a
// cache without points converted as the window exports it; and --update and
// --start-frame.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_test_support.h"
#include "ovrel/point_cache.h"

namespace ovrel::clitest {
namespace {

std::vector<std::uint32_t> Ordinary(std::size_t count, float offset) {
  std::vector<std::uint32_t> bits;
  for (std::size_t i = 0; i < count; ++i) bits.push_back(std::bit_cast<std::uint32_t>(offset + 0.5f * static_cast<float>(i)));
  return bits;
}

// `command` run by sh in `dir`, with this build's ovrel-convert as $C.
int Shell(const TempDir& dir, const std::string& command) {
  const std::string line = "cd '" + dir.path().string() + "' && C='" OVREL_CONVERT_PATH "' && " + command;
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Faults, OneOutputUnderTwoNamesIsRefused) {
  TempDir dir;
  WriteFile(dir.File("a.pc2"), MakePc2(1, 0.0f, 1.0f, 2, Ordinary(6, 1.0f)));
  WriteFile(dir.File("a"), MakePc2(1, 0.0f, 1.0f, 2, Ordinary(6, 9.0f)));
  std::filesystem::create_directory(dir.File("sub"));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-f", "a.pc2", "./a"},
                                               std::vector<std::string>{"a.pc2", "sub/../a"},
                                               std::vector<std::string>{"-f", "-o", ".", "a.pc2", "a"}}) {
    std::filesystem::remove(dir.File("a.mdd"));
    const RunResult run = RunConvert(args, InDir(dir));
    EXPECT_EQ(run.exitCode, 1) << args.back();
    EXPECT_NE(run.err.find("a.mdd: it is another output of this run"), std::string::npos) << run.err;
    // The first output stands: the one of a.pc2.
    EXPECT_EQ(ParseCache(ReadFile(dir.File("a.mdd"))).positionBits.size(), 6u);
    EXPECT_EQ(ParseCache(ReadFile(dir.File("a.mdd"))).positionBits[0], std::bit_cast<std::uint32_t>(1.0f));
  }
}

TEST(Faults, StandardOutputThatIsAnInputIsRefused) {
  TempDir dir;
  const Bytes original = MakePc2(1, 0.0f, 1.0f, 2, Ordinary(6, 1.0f));
  for (const char* command : {"$C -o - s.pc2 1<>s.pc2", "$C -o - s.pc2 >>s.pc2", "$C - <s.pc2 1<>s.pc2"}) {
    WriteFile(dir.File("s.pc2"), original);
    EXPECT_EQ(Shell(dir, std::string(command) + " 2>err.txt"), 1) << command;
    EXPECT_EQ(ReadFile(dir.File("s.pc2")), original) << command;
    const Bytes err = ReadFile(dir.File("err.txt"));
    EXPECT_NE(std::string(err.begin(), err.end()).find("it is the input itself"), std::string::npos) << command;
  }
}

TEST(Faults, TheFrameRateRuleHoldsForAPipe) {
  TempDir dir;
  WriteFile(dir.File("s.pc2"), MakePc2(1, 0.0f, 1.0f, 2, Ordinary(6, 1.0f)));
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  std::thread feed([&] { WriteFile(dir.File("fifo"), ReadFile(dir.File("s.pc2"))); });
  const RunResult run = RunConvert({"--input-format", "pc2", "--from", "max", "--to", "houdini", "-o", "h.mdd", "fifo"},
                                   InDir(dir));
  feed.join();
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("--to houdini reads MDD times as seconds: --fps N is required"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("h.mdd")));
}

TEST(Faults, ACacheWithoutPointsConvertsAsTheWindowExportsIt) {
  TempDir dir;
  // Three samples of nothing: the window's export writes the MDD header and
  // three times, 20 bytes; the converter writes the same bytes, from a file
  // and from a pipe, and warns that the cache is empty.
  WriteFile(dir.File("empty.pc2"), MakePc2(0, 1.0f, 0.5f, 3, {}));
  PointCache* cache = new PointCache;
  ASSERT_TRUE(ReadPc2File(dir.File("empty.pc2").c_str(), cache));
  ASSERT_TRUE(WriteMddFile(dir.File("window.mdd").c_str(), cache, true, false, false, false));
  FreePointCache(cache);
  const Bytes window = ReadFile(dir.File("window.mdd"));
  ASSERT_EQ(window.size(), 20u);

  RunResult run = RunConvert({"empty.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(dir.File("empty.mdd")), window);
  EXPECT_NE(run.err.find("empty.pc2: warning: empty cache: no points"), std::string::npos) << run.err;
  EXPECT_EQ(Shell(dir, "$C - < empty.pc2 | cat > piped.mdd"), 0);
  EXPECT_EQ(ReadFile(dir.File("piped.mdd")), window);
  // Back to PC2: the 32-byte header.
  run = RunConvert({"-o", "back.pc2", "empty.mdd"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(dir.File("back.pc2")).size(), 32u);

  // --strict refuses what --check warns about; glTF, OBJ and a match need points.
  const struct {
    std::vector<std::string> args;
    const char* message;
    const char* output;
  } refused[] = {
      {{"--strict", "-o", "strict.mdd"}, "not converted (--strict): empty cache: no points", "strict.mdd"},
      {{"--from", "max", "--fps", "24", "-o", "empty.glb"}, "the cache has no points", "empty.glb"},
      {{"-o", "frame_%d.obj"}, "the cache has no points", "frame_1.obj"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = c.args;
    args.push_back("empty.pc2");
    run = RunConvert(args, InDir(dir));
    EXPECT_EQ(run.exitCode, 1) << c.output;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File(c.output))) << c.output;
  }
}

TEST(Faults, ValuesThatWouldOverflowAreRefused) {
  TempDir dir;
  WriteFile(dir.File("s.pc2"), MakePc2(1, 1.0f, 1.0f, 2, Ordinary(6, 1.0f)));
  const struct {
    std::vector<std::string> args;
    int exit;
    const char* message;
  } cases[] = {
      {{"--rate", "1e300"}, 2, "invalid argument '1e300' for '--rate': R must be at most 3.4e38"},
      {{"--scale", "1e39"}, 2, "invalid argument '1e39' for '--scale': S must be at most 3.4e38"},
      {{"--scale", "1e38"}, 1, "a finite time or position would be written as infinite"},
      {{"--fps", "1e-300"}, 1, "a finite time or position would be written as infinite"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out.mdd", "s.pc2"});
    const RunResult run = RunConvert(args, InDir(dir));
    EXPECT_EQ(run.exitCode, c.exit) << c.args[0];
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.mdd"))) << c.args[0];
  }
}

TEST(Faults, DiffComparesTimingAsTiming) {
  TempDir dir;
  WriteFile(dir.File("a.pc2"), MakePc2(1, 0.0f, 1.0f, 2, Ordinary(6, 1.0f)));
  WriteFile(dir.File("b.pc2"), MakePc2(1, 5.0f, 1.0f, 2, Ordinary(6, 1.0f)));
  RunResult run = RunConvert({"--diff", "--tolerance", "5", "a.pc2", "b.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("start frame differs, 0 against 5"), std::string::npos) << run.out;
  run = RunConvert({"--diff", "--time-tolerance", "5", "a.pc2", "b.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  run = RunConvert({"--time-tolerance", "5", "a.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("--time-tolerance goes with --diff only"), std::string::npos);
}

TEST(Update, ConvertsOnlyWhatIsMissingOrOlder) {
  TempDir dir;
  WriteFile(dir.File("a.pc2"), MakePc2(1, 0.0f, 1.0f, 2, Ordinary(6, 1.0f)));
  WriteFile(dir.File("b.pc2"), MakePc2(1, 0.0f, 1.0f, 2, Ordinary(6, 2.0f)));
  ASSERT_EQ(RunConvert({"a.pc2"}, InDir(dir)).exitCode, 0);
  const Bytes first = ReadFile(dir.File("a.mdd"));
  RunResult run = RunConvert({"--update", "a.pc2", "b.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("a.pc2: skipped: a.mdd is up to date"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir.File("b.mdd")));
  // A newer input is converted again.
  const auto later = std::filesystem::last_write_time(dir.File("a.mdd")) + std::chrono::seconds(5);
  WriteFile(dir.File("a.pc2"), MakePc2(1, 0.0f, 1.0f, 2, Ordinary(6, 7.0f)));
  std::filesystem::last_write_time(dir.File("a.pc2"), later);
  run = RunConvert({"-q", "--update", "a.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(ReadFile(dir.File("a.mdd")), first);
  EXPECT_EQ(RunConvert({"--update", "-f", "a.pc2"}, InDir(dir)).exitCode, 2);
}

TEST(StartFrame, TakesThePlaceOfWhatTheInputSays) {
  TempDir dir;
  // Blender's MDD exporter: times from 0 at 24 fps, whatever the first frame.
  WriteFile(dir.File("b.mdd"), MakeMdd(3, 1, {0.0f, 1.0f / 24, 2.0f / 24}, Ordinary(9, 1.0f)));
  RunResult run = RunConvert({"--from", "blender", "--to", "blender", "--fps", "24", "--start-frame", "10", "-o",
                              "b.pc2", "b.mdd"},
                             InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ParsedCache out = ParseCache(ReadFile(dir.File("b.pc2")));
  EXPECT_EQ(out.startFrame, 10.0f);
  EXPECT_EQ(out.sampleRate, 1.0f);
  EXPECT_NE(run.err.find("Frame Start 10"), std::string::npos) << run.err;
  run = RunConvert({"--start-frame", "3", "--samples", "1:", "--no-swap-yz", "-o", "s.mdd", "b.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  out = ParseCache(ReadFile(dir.File("s.mdd")));
  ASSERT_EQ(out.timeBits.size(), 2u);
  EXPECT_EQ(out.timeBits[0], std::bit_cast<std::uint32_t>(4.0f));  // frame 4 in the window's times (rate 1)
}

}  // namespace
}  // namespace ovrel::clitest

namespace ovrel::clitest {
namespace {

// A conversion says what --check would find in its input; --strict refuses it.
TEST(Findings, ConversionsWarnAndStrictRefuses) {
  TempDir dir;
  std::vector<std::uint32_t> bits = Ordinary(6, 1.0f);
  bits[4] = 0x7FC00000u;  // a NaN
  WriteFile(dir.File("fps.pc2"), MakePc2(1, 0.0f, 24.0f, 2, Ordinary(6, 1.0f)));
  WriteFile(dir.File("nan.pc2"), MakePc2(1, 0.0f, 1.0f, 2, bits));
  RunResult run = RunConvert({"fps.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("fps.pc2: warning: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("24"), std::string::npos) << run.err;
  run = RunConvert({"--json", "nan.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"non_finite\": 1"), std::string::npos) << run.out;
  for (const char* input : {"fps.pc2", "nan.pc2"}) {
    run = RunConvert({"--strict", "-o", "strict.mdd", input}, InDir(dir));
    EXPECT_EQ(run.exitCode, 1) << input;
    EXPECT_NE(run.err.find("not converted (--strict): "), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("strict.mdd"))) << input;
  }
}

}  // namespace
}  // namespace ovrel::clitest

namespace ovrel::clitest {
namespace {

// What ovrel-convert writes for a package passes --check --strict --to it.
TEST(Findings, CheckJudgesByTheReceivingPackage) {
  TempDir dir;
  WriteFile(dir.File("a.pc2"), MakePc2(1, 1.0f, 1.0f, 3, Ordinary(9, 1.0f)));
  ASSERT_EQ(RunConvert({"--from", "max", "--to", "blender", "-o", "b.mdd", "a.pc2"}, InDir(dir)).exitCode, 0);
  RunResult run = RunConvert({"--check", "--strict", "b.mdd"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 1) << run.out;  // frame numbers as times: a warning for readers of seconds
  run = RunConvert({"--check", "--strict", "--to", "blender", "b.mdd"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  ASSERT_EQ(RunConvert({"--from", "max", "--to", "houdini", "--fps", "24", "-o", "h.mdd", "a.pc2"}, InDir(dir)).exitCode,
            0);
  run = RunConvert({"--check", "--strict", "--to", "houdini", "--fps", "24", "h.mdd"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.out;
}

}  // namespace
}  // namespace ovrel::clitest

namespace ovrel::clitest {
namespace {

// A reader that leaves early is a failed write for every job: status 1 and
// one line, never a death by SIGPIPE.
TEST(Findings, AClosedPipeIsAFailedWriteForEveryJob) {
  TempDir dir;
  WriteFile(dir.File("a.pc2"), MakePc2(1, 1.0f, 1.0f, 3, Ordinary(9, 1.0f)));
  for (const char* job : {"--info", "--check"}) {
    const std::string command = std::string("{ $C ") + job +
                                " $(yes a.pc2 | head -n 4000) 2>err.txt; echo $? > rc.txt; } | head -c 1 > /dev/null";
    ASSERT_EQ(Shell(dir, command), 0) << job;
    const Bytes rc = ReadFile(dir.File("rc.txt"));
    EXPECT_EQ(std::string(rc.begin(), rc.end()), "1\n") << job;
    const Bytes err = ReadFile(dir.File("err.txt"));
    EXPECT_EQ(std::string(err.begin(), err.end()), "ovrel-convert: cannot write standard output: Broken pipe\n") << job;
  }
}

}  // namespace
}  // namespace ovrel::clitest
