// ovrel-convert --info on complete, truncated and over-long files of both formats.
#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace ovrel::clitest {
namespace {

Bytes Resized(Bytes bytes, std::size_t size) {
  bytes.resize(size, 0xEE);
  return bytes;
}

struct InfoCase {
  const char* name;
  const char* file;
  Bytes bytes;
  const char* expected;
  friend void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<InfoCase> Cases() {
  const Bytes pc2 = MakePc2(2, 1.0f, 0.5f, 3, RandomFloatBits(18, 5));  // 104 bytes
  const Bytes mdd = MakeMdd(3, 2, {0.5f, 1.0f, 1.5f}, RandomFloatBits(18, 6));  // 92 bytes
  return {
      {"Pc2Complete", "walk.pc2", pc2,
       "walk.pc2\n"
       "  format:       PC2, version 1\n"
       "  points:       2\n"
       "  samples:      3\n"
       "  start frame:  1\n"
       "  sample rate:  0.5\n"
       "  described:    104 bytes\n"
       "  size:         104 bytes\n"
       "  status:       complete\n"},
      {"Pc2Truncated", "walk.pc2", Resized(pc2, 99),
       "walk.pc2\n"
       "  format:       PC2, version 1\n"
       "  points:       2\n"
       "  samples:      3\n"
       "  start frame:  1\n"
       "  sample rate:  0.5\n"
       "  described:    104 bytes\n"
       "  size:         99 bytes\n"
       "  status:       truncated, 5 bytes missing\n"},
      {"Pc2Trailing", "walk.pc2", Resized(pc2, 111),
       "walk.pc2\n"
       "  format:       PC2, version 1\n"
       "  points:       2\n"
       "  samples:      3\n"
       "  start frame:  1\n"
       "  sample rate:  0.5\n"
       "  described:    104 bytes\n"
       "  size:         111 bytes\n"
       "  status:       complete, 7 trailing bytes\n"},
      {"Pc2ShortHeader", "walk.pc2", Resized(MakePc2(1234567, 0, 0, 0, {}), 20),
       "walk.pc2\n"
       "  format:       PC2, version 1\n"
       "  points:       1,234,567\n"
       "  samples:      0\n"
       "  start frame:  0\n"
       "  sample rate:  0\n"
       "  header:       ends after 20 of 32 bytes; the missing fields are 0\n"
       "  described:    20 bytes\n"
       "  size:         20 bytes\n"
       "  status:       complete\n"},
      {"MddComplete", "walk.mdd", mdd,
       "walk.mdd\n"
       "  format:       MDD\n"
       "  points:       2\n"
       "  frames:       3\n"
       "  first time:   0.5\n"
       "  last time:    1.5\n"
       "  described:    92 bytes\n"
       "  size:         92 bytes\n"
       "  status:       complete\n"},
      {"MddTruncated", "walk.mdd", Resized(mdd, 16),
       "walk.mdd\n"
       "  format:       MDD\n"
       "  points:       2\n"
       "  frames:       3\n"
       "  first time:   0.5\n"
       "  last time:    not in the file\n"
       "  described:    92 bytes\n"
       "  size:         16 bytes\n"
       "  status:       truncated, 76 bytes missing\n"},
      {"MddTrailing", "walk.mdd", Resized(mdd, 95),
       "walk.mdd\n"
       "  format:       MDD\n"
       "  points:       2\n"
       "  frames:       3\n"
       "  first time:   0.5\n"
       "  last time:    1.5\n"
       "  described:    92 bytes\n"
       "  size:         95 bytes\n"
       "  status:       complete, 3 trailing bytes\n"},
      // The counts a header can describe go beyond 64 bits of bytes.
      {"MddHuge", "huge.mdd", MakeMdd(0xFFFFFFFF, 0xFFFFFFFF, {0.0f}, {}),
       "huge.mdd\n"
       "  format:       MDD\n"
       "  points:       4,294,967,295\n"
       "  frames:       4,294,967,295\n"
       "  first time:   0\n"
       "  last time:    not in the file\n"
       "  described:    221,360,928,798,615,273,488 bytes\n"
       "  size:         12 bytes\n"
       "  status:       truncated, 221,360,928,798,615,273,476 bytes missing\n"},
  };
}

class Info : public ::testing::TestWithParam<InfoCase> {};

TEST_P(Info, DescribesTheHeaderAndTheCompleteness) {
  const InfoCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / c.file, c.bytes);
  const RunResult run = RunConvert({"--info", c.file}, InDir(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, c.expected);
  EXPECT_EQ(dir.List(), std::vector<std::string>{c.file});  // nothing written
}

INSTANTIATE_TEST_SUITE_P(Files, Info, ::testing::ValuesIn(Cases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Info, SeveralFilesWithOneFailing) {
  TempDir dir;
  WriteFile(dir / "a.pc2", MakePc2(0, 0, 0, 0, {}));
  WriteFile(dir / "b.pc2", Bytes{'n', 'o', 'p', 'e'});
  const RunResult run = RunConvert({"--info", "a.pc2", "b.pc2"}, InDir(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "ovrel-convert: b.pc2: not a PC2 file (bad signature)\n");
  EXPECT_EQ(run.out.rfind("a.pc2\n", 0), 0u) << run.out;
}

}  // namespace
}  // namespace ovrel::clitest
