// ovrel-convert's conversions: byte-identical to WriteMddFile, bit-exact round
// trips, --fps times, standard output, several inputs and output names.
#include <gtest/gtest.h>

#include "ovrel/request.h"

#include <cstring>
#include <functional>

#include "cli_test_support.h"
#include "convert.h"
#include "ovrel/point_cache.h"

namespace ovrel::clitest {
namespace {

using test::AxisOptions;

// The 16 axis option sets, as command-line flags and as the window's check boxes.
struct OptionSet {
  std::vector<std::string> flags;
  AxisOptions axes;
};

OptionSet OptionSetFor(int bits) {
  OptionSet set;
  set.axes = {.swapYZ = (bits & 8) == 0, .invertX = (bits & 4) != 0, .invertY = (bits & 2) != 0,
              .invertZ = (bits & 1) != 0};
  if (!set.axes.swapYZ) set.flags.push_back("--no-swap-yz");
  if (bits == 0) set.flags.push_back("--swap-yz");  // the default, also when spelt out
  if (set.axes.invertX) set.flags.push_back("--invert-x");
  if (set.axes.invertY) set.flags.push_back("--invert-y");
  if (set.axes.invertZ) set.flags.push_back("--invert-z");
  return set;
}

std::vector<std::string> With(std::vector<std::string> flags, std::initializer_list<std::string> more) {
  flags.insert(flags.end(), more);
  return flags;
}

// What the window's export writes for `pc2Path` with `axes`.
Bytes ReferenceMdd(const TempDir& dir, const std::string& pc2Path, const AxisOptions& axes) {
  PointCache* cache = new PointCache;
  EXPECT_TRUE(ReadPc2File(pc2Path.c_str(), cache));
  const std::string path = dir / "reference.mdd";
  EXPECT_TRUE(WriteMddFile(path.c_str(), cache, axes.swapYZ, axes.invertX, axes.invertY, axes.invertZ));
  FreePointCache(cache);
  return ReadFile(path);
}

// Small with every awkward bit pattern and the frame-time case where single
// precision would differ; large enough to cross many 1 MiB chunks, with a
// sample size that never lines up with them.
Bytes SmallFixture() {
  std::vector<std::uint32_t> bits = TrickyFloatBits();  // 7 points
  const std::size_t onePass = bits.size();
  for (int s = 1; s < 3; ++s) bits.insert(bits.end(), bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(onePass));
  float startFrame;
  const std::uint32_t tenth = 0x3DCCCCCD;
  std::memcpy(&startFrame, &tenth, 4);
  return MakePc2(7, startFrame, 3.0f, 3, bits);
}

const Bytes& LargeFixture() {
  constexpr std::uint32_t kPoints = 50003;  // 2.4 MB of positions, 600,036 bytes a sample
  constexpr std::uint32_t kSamples = 4;
  static const Bytes bytes =
      MakePc2(kPoints, -12.5f, 29.97f, kSamples, RandomFloatBits(std::size_t{kPoints} * kSamples * 3, 7));
  return bytes;
}

class ByteIdentity : public ::testing::TestWithParam<int> {};

TEST_P(ByteIdentity, MatchesWriteMddFile) {
  const OptionSet set = OptionSetFor(GetParam());
  Bytes trailing = SmallFixture();
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
  Bytes shortHeader = MakePc2(5, 0, 0, 0, {});
  shortHeader.resize(20);  // ends after numPoints: the other fields read as 0
  int fixture = 0;
  for (const Bytes& pc2 : {SmallFixture(), LargeFixture(), trailing, shortHeader}) {
    TempDir dir;
    WriteFile(dir / "walk.pc2", pc2);
    const RunResult run = RunConvert(With(set.flags, {"-o", dir / "out.mdd", dir / "walk.pc2"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Trailing bytes and a short header are what --check would find: warnings.
    if (fixture++ < 2) {
      EXPECT_EQ(WithoutNanWarnings(run.err), "");
    } else {
      EXPECT_NE(run.err.find("walk.pc2: warning: "), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(ReadFile(dir / "out.mdd") == ReferenceMdd(dir, dir / "walk.pc2", set.axes))
        << "pc2 of " << pc2.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(AllAxisOptions, ByteIdentity, ::testing::Range(0, 16));

// pc2 -> mdd -> pc2 with the same options gives back the file: the positions
// bit for bit, and a header whose times PC2 can hold exactly.
struct RoundTripCase {
  const char* name;
  std::vector<std::string> flags;
  float startFrame;
  float sampleRate;
  friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, GivesBackTheOriginalBitForBit) {
  const RoundTripCase& c = GetParam();
  TempDir dir;
  std::vector<std::uint32_t> bits = TrickyFloatBits();
  const std::vector<std::uint32_t> more = RandomFloatBits(3 * 7 * 3, 11);
  bits.insert(bits.end(), more.begin(), more.end());  // 4 samples of 7 points
  const Bytes original = MakePc2(7, c.startFrame, c.sampleRate, 4, bits);
  WriteFile(dir / "walk.pc2", original);

  const RunResult forward = RunConvert(With(c.flags, {"-o", dir / "walk.mdd", dir / "walk.pc2"}));
  ASSERT_EQ(forward.exitCode, 0) << forward.err;
  const RunResult back = RunConvert(With(c.flags, {"-o", dir / "back.pc2", dir / "walk.mdd"}));
  ASSERT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(WithoutNanWarnings(back.err), "");
  EXPECT_TRUE(ReadFile(dir / "back.pc2") == original);
}

INSTANTIATE_TEST_SUITE_P(
    Options, RoundTrip,
    ::testing::Values(RoundTripCase{"Default", {}, 1.0f, 1.0f},
                      RoundTripCase{"NoSwap", {"--no-swap-yz"}, -2.0f, 4.0f},
                      RoundTripCase{"SwapInvertY", {"--invert-y"}, 0.0f, 0.5f},
                      RoundTripCase{"AllInverted", {"--no-swap-yz", "--invert-x", "--invert-y", "--invert-z"}, 10.0f, 2.0f},
                      RoundTripCase{"SwapAllInverted", {"--invert-x", "--invert-y", "--invert-z"}, 3.0f, 0.25f},
                      RoundTripCase{"Fps", {"--fps", "8", "--invert-z"}, 3.0f, 2.0f}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RoundTrip, SingleFrameGetsStartFrameAndRateOne) {
  TempDir dir;
  WriteFile(dir / "one.mdd", MakeMdd(1, 1, {7.5f}, {0x3F800000, 0x40000000, 0x40400000}));
  const RunResult run = RunConvert({"--no-swap-yz", dir / "one.mdd"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(ReadFile(dir / "one.pc2") ==
              MakePc2(1, 7.5f, 1.0f, 1, {0x3F800000, 0x40000000, 0x40400000}));
}

std::vector<std::uint32_t> TimeBits(const Bytes& mdd, std::uint32_t frames) {
  std::vector<std::uint32_t> times;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const unsigned char* p = mdd.data() + 8 + 4 * i;
    times.push_back(std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]);
  }
  return times;
}

// (startFrame + i * sampleRate) / fps in double, rounded once: frames 2, 5 and
// 6 come out one unit lower than a single-precision evaluation gives.
TEST(Fps, TimesMatchTheGoldenValues) {
  struct Case {
    const char* fps;
    std::vector<std::uint32_t> times;
  };
  const Case cases[] = {
      {"30", {0x3b5a740e, 0x3bda740e, 0x3c23d70a, 0x3c5a740e, 0x3c888889, 0x3ca3d70a, 0x3cbf258c}},
      {"29.97", {0x3b5aac09, 0x3bdaac09, 0x3c240107, 0x3c5aac09, 0x3c88ab85, 0x3ca40107, 0x3cbf5688}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "t.pc2", MakePc2(1, 0.1f, 0.1f, 7, RandomFloatBits(21, 3)));
    const RunResult run = RunConvert({"--fps", c.fps, "-o", dir / "t.mdd", dir / "t.pc2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(TimeBits(ReadFile(dir / "t.mdd"), 7), c.times) << "--fps " << c.fps;
  }
}

TEST(Output, DashWritesTheMddIntoAPipe) {
  TempDir dir;
  WriteFile(dir / "walk.pc2", LargeFixture());
  const RunResult run = RunConvert({"-o", "-", "walk.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(WithoutNanWarnings(run.err), "");
  const Bytes reference = ReferenceMdd(dir, dir / "walk.pc2", {.swapYZ = true});
  EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == reference);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"reference.mdd", "walk.pc2"}));
}

// /dev/stdout on a pipe names no file that could be replaced: it is written
// directly, like -o -.
TEST(Output, DevStdoutOnAPipeIsWrittenDirectly) {
  TempDir dir;
  WriteFile(dir / "walk.pc2", SmallFixture());
  const RunResult run = RunConvert({"--no-swap-yz", "-o", "/dev/stdout", "walk.pc2"}, InDir(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Bytes reference = ReferenceMdd(dir, dir / "walk.pc2", {});
  EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == reference);
}

TEST(Output, SeveralInputsOneFailingStillConvertsTheOthers) {
  TempDir dir;
  std::filesystem::create_directory(dir / "out");
  const Bytes pc2 = SmallFixture();
  WriteFile(dir / "a.pc2", pc2);
  Bytes bad = pc2;
  bad[0] = 'p';
  WriteFile(dir / "b.pc2", bad);
  WriteFile(dir / "c.mdd", MakeMdd(2, 1, {0.0f, 1.0f}, {1, 2, 3, 4, 5, 6}));
  const RunResult run =
      RunConvert({"-o", "out/", "a.pc2", "b.pc2", "missing.pc2", "c.mdd"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(WithoutNanWarnings(run.err),
            "ovrel-convert: b.pc2: not a PC2 file (bad signature)\n"
            "ovrel-convert: missing.pc2: cannot open: No such file or directory\n");
  EXPECT_TRUE(ReadFile(dir / "out/a.mdd") == ReferenceMdd(dir, dir / "a.pc2", {.swapYZ = true}));
  EXPECT_TRUE(ReadFile(dir / "out/c.pc2") == MakePc2(1, 0.0f, 1.0f, 2, {1, 3, 2, 4, 6, 5}));
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
    written.push_back(entry.path().filename().string());
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"a.mdd", "c.pc2"}));
}

TEST(Output, NamesFollowTheInput) {
  struct Case {
    const char* input;
    CacheFormat to;
    const char* output;
    bool intoDirectory;
    const char* expected;
  };
  const Case cases[] = {
      {"walk.pc2", CacheFormat::kMdd, "", false, "walk.mdd"},
      {"shots/WALK.PC2", CacheFormat::kMdd, "", false, "shots/WALK.mdd"},
      {"walk.mdd", CacheFormat::kPc2, "", false, "walk.pc2"},
      {"cache", CacheFormat::kMdd, "", false, "cache.mdd"},
      {"walk.mdd.pc2", CacheFormat::kMdd, "", false, "walk.mdd.mdd"},
      {"dir/.pc2", CacheFormat::kMdd, "", false, "dir/.pc2.mdd"},
      {"shots/walk.pc2", CacheFormat::kMdd, "out/", false, "out/walk.mdd"},
      {"shots/walk.pc2", CacheFormat::kMdd, "out", true, "out/walk.mdd"},
      {"walk.pc2", CacheFormat::kMdd, "any.name", false, "any.name"},
      {"walk.pc2", CacheFormat::kMdd, "-", false, "-"},
  };
  for (const Case& c : cases) {
    Request request;
    request.output = c.output;
    const CacheFormat input = c.to == CacheFormat::kMdd ? CacheFormat::kPc2 : CacheFormat::kMdd;
    const OutputChoice choice = ChooseOutput(request, c.input, input, c.intoDirectory);
    EXPECT_EQ(choice.path, c.expected) << c.input;
    EXPECT_EQ(choice.format, c.to) << c.input;
  }
}

TEST(Output, UnevenMddTimesWarnUnlessQuiet) {
  TempDir dir;
  WriteFile(dir / "u.mdd", MakeMdd(3, 1, {0.0f, 1.0f, 5.0f}, std::vector<std::uint32_t>(9, 0x3F800000u)));
  const RunResult loud = RunConvert({dir / "u.mdd"});
  EXPECT_EQ(loud.exitCode, 0);
  EXPECT_NE(loud.err.find("warning: the frame times are not evenly spaced"), std::string::npos) << loud.err;
  const RunResult quiet = RunConvert({"--quiet", "-f", dir / "u.mdd"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
  WriteFile(dir / "e.mdd", MakeMdd(3, 1, {0.5f, 0.75f, 1.0f}, std::vector<std::uint32_t>(9, 0x3F800000u)));
  const RunResult even = RunConvert({dir / "e.mdd"});
  EXPECT_EQ(even.exitCode, 0);
  EXPECT_EQ(even.err, "");
}


// "-" reads standard input, a pipe or a file (also one already read in part),
// and writes standard output unless -o names a file; options may follow
// operands.
TEST(StandardInput, ConvertsLikeAFile) {
  const Bytes pc2 = SmallFixture();
  const Bytes mdd = MakeMdd(2, 1, {0.0f, 1.0f}, {1, 2, 3, 4, 5, 6});
  Bytes junkThenPc2 = {'j', 'u', 'n', 'k', '!'};
  junkThenPc2.insert(junkThenPc2.end(), pc2.begin(), pc2.end());
  enum class Feed { kPipe, kFile, kFileAtOffset5 };
  struct Case {
    const char* name;
    Feed feed;
    Bytes in;
    std::vector<std::string> args;
    const char* outputFile;  // nullptr: standard output
    std::function<Bytes(const TempDir&)> expected;
  };
  const auto reference = [](AxisOptions axes) {
    return [axes](const TempDir& dir) { return ReferenceMdd(dir, dir / "walk.pc2", axes); };
  };
  const Bytes mddAsPc2 = MakePc2(1, 0.0f, 1.0f, 2, {1, 3, 2, 4, 6, 5});
  const Case cases[] = {
      {"Pipe", Feed::kPipe, pc2, {"-"}, nullptr, reference({.swapYZ = true})},
      {"PipeOptionAfter", Feed::kPipe, pc2, {"-", "--invert-x"}, nullptr, reference({.swapYZ = true, .invertX = true})},
      {"File", Feed::kFile, pc2, {"--no-swap-yz", "-"}, nullptr, reference({})},
      {"FileReadInPart", Feed::kFileAtOffset5, junkThenPc2, {"--no-swap-yz", "-"}, nullptr, reference({})},
      {"PipeIntoAFile", Feed::kPipe, pc2, {"-o", "x.mdd", "-"}, "x.mdd", reference({.swapYZ = true})},
      {"DashDashThenDash", Feed::kPipe, pc2, {"--", "-"}, nullptr, reference({.swapYZ = true})},
      {"MddPipe", Feed::kPipe, mdd, {"--input-format", "mdd", "-"}, nullptr,
       [&](const TempDir&) { return mddAsPc2; }},
      {"MddFile", Feed::kFile, mdd, {"--input-format=mdd", "-"}, nullptr, [&](const TempDir&) { return mddAsPc2; }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "walk.pc2", pc2);
    WriteFile(dir / "stdin", c.in);
    RunOptions options = InDir(dir);
    if (c.feed == Feed::kPipe) {
      options.stdinBytes = c.in;
    } else {
      options.stdinFile = dir / "stdin";
      options.stdinOffset = c.feed == Feed::kFileAtOffset5 ? 5 : 0;
    }
    const RunResult run = RunConvert(c.args, options);
    ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
    EXPECT_EQ(WithoutNanWarnings(run.err), "") << c.name;
    const Bytes expected = c.expected(dir);
    if (c.outputFile == nullptr) {
      EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == expected) << c.name;
    } else {
      EXPECT_EQ(run.out, "") << c.name;
      EXPECT_TRUE(ReadFile(dir / c.outputFile) == expected) << c.name;
    }
  }
}

TEST(StandardInput, MddNeedsItsFormatNamed) {
  RunOptions options;
  options.stdinBytes = MakeMdd(2, 1, {0.0f, 1.0f}, {1, 2, 3, 4, 5, 6});
  const RunResult run = RunConvert({"-"}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(WithoutNanWarnings(run.err),
            "ovrel-convert: standard input: not a PC2 file (bad signature); an MDD on standard input needs "
            "--input-format mdd\n");
  EXPECT_EQ(run.out, "");
}

TEST(StandardInput, InfoDescribesIt) {
  TempDir dir;
  WriteFile(dir / "in", MakeMdd(3, 2, {0.5f, 1.0f, 1.5f}, RandomFloatBits(18, 6)));
  RunOptions options;
  options.stdinFile = dir / "in";
  const RunResult run = RunConvert({"--info", "--input-format", "mdd", "-"}, options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "standard input\n"
            "  format:       MDD\n"
            "  points:       2\n"
            "  frames:       3\n"
            "  first time:   0.5\n"
            "  last time:    1.5\n"
            "  described:    92 bytes\n"
            "  size:         92 bytes\n"
            "  status:       complete\n");
}

// --input-format says the format where the name cannot; the output name
// follows the format read.
TEST(InputFormat, OverridesTheName) {
  const Bytes pc2 = SmallFixture();
  const Bytes mdd = MakeMdd(2, 1, {0.0f, 1.0f}, {1, 2, 3, 4, 5, 6});
  struct Case {
    const char* input;
    Bytes bytes;
    std::vector<std::string> flags;
    int exitCode;
    const char* output;
    const char* err;
  };
  const Case cases[] = {
      {"cache", mdd, {"--input-format", "mdd"}, 0, "cache.pc2", ""},
      {"cache", pc2, {"--input-format", "pc2"}, 0, "cache.mdd", ""},
      {"cache", pc2, {}, 0, "cache.mdd", ""},
      {"cache", mdd, {}, 1, nullptr, "ovrel-convert: cache: not a PC2 file (bad signature)\n"},
      {"walk.mdd", mdd, {"--input-format", "pc2"}, 1, nullptr, "ovrel-convert: walk.mdd: not a PC2 file (bad signature)\n"},
      {"walk.bin", mdd, {"--input-format", "mdd"}, 0, "walk.bin.pc2", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / c.input, c.bytes);
    const RunResult run = RunConvert(With(c.flags, {"--no-swap-yz", c.input}), InDir(dir));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.input << ": " << run.err;
    EXPECT_EQ(WithoutNanWarnings(run.err), c.err) << c.input;
    if (c.output == nullptr) {
      EXPECT_EQ(dir.List(), std::vector<std::string>{c.input});
    } else if (c.bytes == mdd) {
      EXPECT_TRUE(ReadFile(dir / c.output) == MakePc2(1, 0.0f, 1.0f, 2, {1, 2, 3, 4, 5, 6})) << c.input;
    } else {
      EXPECT_TRUE(ReadFile(dir / c.output) == ReferenceMdd(dir, dir / c.input, {})) << c.input;
    }
  }
}

// Binary data is not written to a terminal unless forced.
TEST(Terminal, RefusedUnlessForced) {
  const Bytes pc2 = SmallFixture();
  struct Case {
    std::vector<std::string> args;
    bool stdinIsTheInput;
    const char* err;
  };
  const Case cases[] = {
      {{"-o", "-", "walk.pc2"}, false,
       "ovrel-convert: walk.pc2: cannot write standard output: it is a terminal (use --overwrite or -f to write "
       "binary data there)\n"},
      {{"-o", "/dev/stdout", "walk.pc2"}, false,
       "ovrel-convert: walk.pc2: cannot write /dev/stdout: it is a terminal (use --overwrite or -f to write "
       "binary data there)\n"},
      {{"-"}, true,
       "ovrel-convert: standard input: cannot write standard output: it is a terminal (use --overwrite or -f to "
       "write binary data there)\n"},
      {{"-f", "-o", "-", "walk.pc2"}, false, ""},
      {{"--overwrite", "-"}, true, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "walk.pc2", pc2);
    RunOptions options = InDir(dir);
    options.stdoutTerminal = true;
    if (c.stdinIsTheInput) options.stdinFile = dir / "walk.pc2";
    const RunResult run = RunConvert(c.args, options);
    EXPECT_EQ(WithoutNanWarnings(run.err), c.err) << c.args[0];
    if (*c.err != '\0') {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == ReferenceMdd(dir, dir / "walk.pc2", {.swapYZ = true}));
    }
  }
}

// -o naming an existing directory writes into it, with or without the
// slash and through a symbolic link, as cp does; "--" ends the options.
TEST(Output, IntoAnExistingDirectory) {
  const Bytes pc2 = SmallFixture();
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {{"-o", "out"}, "walk.pc2", "out/walk.mdd"},
      {{"-o", "out/"}, "walk.pc2", "out/walk.mdd"},
      {{"-o", "link"}, "walk.pc2", "out/walk.mdd"},
      {{"--output=out"}, "walk.pc2", "out/walk.mdd"},
      {{"-oout"}, "walk.pc2", "out/walk.mdd"},
      {{"-o", "."}, "sub/walk.pc2", "walk.mdd"},
      {{"--"}, "-walk.pc2", "-walk.mdd"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory_symlink("out", dir / "link");
    WriteFile(dir / c.input, pc2);
    const RunResult run = RunConvert(With(c.args, {c.input}), InDir(dir));
    ASSERT_EQ(run.exitCode, 0) << c.args[0] << ": " << run.err;
    EXPECT_TRUE(ReadFile(dir / c.output) == ReferenceMdd(dir, dir / c.input, {.swapYZ = true})) << c.args[0];
  }
}
}  // namespace
}  // namespace ovrel::clitest
