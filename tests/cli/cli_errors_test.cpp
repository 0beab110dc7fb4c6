// ovrel-convert's failures: one line on standard error naming the file and
// the reason, exit status 1 (2 for usage errors), nothing half-written left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "cli_test_support.h"

namespace ovrel::clitest {
namespace {

// Three points over two samples make 3 * 2 * 3 = 18 floats, 72 bytes behind the 32-byte header.
// Cases that need a sound input use it as it is. Those about a damaged signature or header start
// from it and change or cut only that place, so the damage is the one reason to fail.
Bytes Walk() { return MakePc2(3, 1.0f, 1.0f, 2, RandomFloatBits(18, 1)); }

// Large enough that a file size limit of 100,000 bytes stops it midway.
Bytes BigWalk() { return MakePc2(10000, 0.0f, 1.0f, 3, RandomFloatBits(90000, 2)); }

// An MDD header alone takes eight bytes, so no conversion can produce these three. Finding them
// again proves that the old output was left alone, and any longer file proves that it was
// replaced.
const Bytes kOld = {'o', 'l', 'd'};

// One run that must fail: how to fill the directory, what to pass, and what has to be seen
// afterwards. Cases() fills the members by position, so a field inserted in the middle shifts the
// values of every row.
struct ErrorCase {
  const char* name;
  // Called from the test body, long after Cases() has returned, so it must own whatever it needs
  // and may not refer to locals of Cases().
  std::function<void(const TempDir&)> setup;
  std::vector<std::string> args;
  // In bytes, handed on through InDir(). Rows that fail for another reason pass 0. The
  // WriteFailsMidway rows pass 100000, well below the 8 + 3 * 4 + 3 * 10000 * 12 = 360,020 bytes
  // of BigWalk() as MDD.
  std::uint64_t fileSizeLimit;
  // The whole of standard error including the newline, compared for equality, so an additional
  // warning fails the row as well. Reasons such as "No such file or directory" are the system's
  // own English texts.
  const char* err;
  // Names directly in the directory, in the order dir.List() gives them, since the vectors are
  // compared element by element. A folder appears as one name without its contents.
  std::vector<std::string> filesAfter;
  // Stays false where walk.mdd is a folder or where the old output lies in out/, which the test
  // body looks at separately.
  bool oldOutputKept;  // walk.mdd still holds kOld
  // gtest finds this by argument-dependent lookup and uses it to show the parameter of a failed
  // test. Without it the struct would be printed as raw bytes.
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

// The damaged inputs are built first and then copied into the rows that use them. The rows go from
// inputs that cannot be read, through outputs that cannot be placed, to writes that break off.
// Each row should hold a single reason to fail, because err allows for one message only.
std::vector<ErrorCase> Cases() {
  // The closure copies the bytes, since the parameters are gone by the time it runs. Of name it
  // copies just the pointer, so callers have to pass a string literal or something else that lives
  // as long as the tests.
  auto file = [](const char* name, Bytes bytes) {
    return [=](const TempDir& dir) { WriteFile(dir / name, bytes); };
  };
  // Runs a before b. ExistingOutputInADirectory depends on that order: the folder out must exist
  // before out/walk.mdd can be written into it. Calls can be nested when a case needs three steps.
  auto both = [](std::function<void(const TempDir&)> a, std::function<void(const TempDir&)> b) {
    return [=](const TempDir& dir) { a(dir); b(dir); };
  };
  // Serves as a destination for -o when named out, and as an obstacle when named walk.mdd, where
  // the converter would put its file.
  auto folder = [](const char* name) {
    return [=](const TempDir& dir) { std::filesystem::create_directory(dir / name); };
  };
  Bytes badSignature = Walk();
  // Byte 10 is the 2 that ends the letters POINTCACHE2. The first ten letters still match, so a
  // check of the beginning alone would let this file through.
  badSignature[10] = '3';
  Bytes shortSignature = Walk();
  // The signature is twelve bytes, eleven letters and a closing zero at index 11. A comparison
  // that stops after the letters would accept the space.
  shortSignature[11] = ' ';
  // The header promises 32 + 1000 * 250 * 12 bytes, but no positions are passed, so the large size
  // exists only as a claim. The amounts have four digits or more to show the thousands separators
  // in the message.
  Bytes truncatedTo1234 = MakePc2(250, 0, 1, 1000, {});  // describes 3,000,032 bytes
  truncatedTo1234.resize(1234, 0);
  Bytes header14 = Walk();
  // Fourteen bytes hold the signature and half of the version field. The message therefore counts
  // the 16 bytes up to the end of the version, not the 32 of a whole header.
  header14.resize(14);
  // Two samples of one point: 8 bytes of counts, 2 * 4 of times and 2 * 12 of positions make the
  // 40 bytes named in the message.
  Bytes mdd20 = MakeMdd(2, 1, {0, 1}, {1, 2, 3, 4, 5, 6});
  // Leaves the counts, both times and one float, so the header can be read in full and only the
  // positions are short.
  mdd20.resize(20);
  return {
      {"BadSignature", file("walk.pc2", badSignature), {"walk.pc2"}, 0,
       "ovrel-convert: walk.pc2: not a PC2 file (bad signature)\n", {"walk.pc2"}, false},
      {"SpaceForTheZeroByte", file("walk.pc2", shortSignature), {"walk.pc2"}, 0,
       "ovrel-convert: walk.pc2: not a PC2 file (bad signature)\n", {"walk.pc2"}, false},
      {"NeitherPc2NorMdd", file("notes.txt", {'h', 'i'}), {"notes.txt"}, 0,
       "ovrel-convert: notes.txt: not a PC2 file (bad signature)\n", {"notes.txt"}, false},
      {"BadVersion", file("walk.pc2", MakePc2(3, 1, 1, 2, RandomFloatBits(18, 1), 2)), {"walk.pc2"}, 0,
       "ovrel-convert: walk.pc2: unsupported PC2 version 2\n", {"walk.pc2"}, false},
      {"Truncated", file("walk.pc2", truncatedTo1234), {"walk.pc2"}, 0,
       "ovrel-convert: walk.pc2: truncated: the header describes 3,000,032 bytes, the file has 1,234\n",
       {"walk.pc2"}, false},
      {"TruncatedHeader", file("walk.pc2", header14), {"walk.pc2"}, 0,
       "ovrel-convert: walk.pc2: truncated: a PC2 header takes at least 16 bytes, the file has 14\n",
       {"walk.pc2"}, false},
      {"TruncatedMdd", file("walk.mdd", mdd20), {"walk.mdd"}, 0,
       "ovrel-convert: walk.mdd: truncated: the header describes 40 bytes, the file has 20\n",
       {"walk.mdd"}, false},
      {"MissingFile", [](const TempDir&) {}, {"walk.pc2"}, 0,
       "ovrel-convert: walk.pc2: cannot open: No such file or directory\n", {}, false},
      {"DirectoryBehindASlashMissing", file("walk.pc2", Walk()), {"-o", "out/", "walk.pc2"}, 0,
       "ovrel-convert: walk.pc2: cannot write out/walk.mdd: No such file or directory\n", {"walk.pc2"}, false},
      {"DirectoryInTheOutputsPlace", both(file("walk.pc2", Walk()), folder("walk.mdd")), {"walk.pc2"}, 0,
       "ovrel-convert: walk.pc2: cannot write walk.mdd: Is a directory\n", {"walk.mdd", "walk.pc2"}, false},
      {"DevFull", file("walk.pc2", Walk()), {"-o", "/dev/full", "walk.pc2"}, 0,
       "ovrel-convert: walk.pc2: cannot write /dev/full: No space left on device\n", {"walk.pc2"}, false},
      // An existing output is kept unless --overwrite or -f; --no-clobber
      // spells out that default.
      {"ExistingOutput", both(file("walk.pc2", Walk()), file("walk.mdd", kOld)), {"walk.pc2"}, 0,
       "ovrel-convert: walk.pc2: cannot write walk.mdd: the file exists (use --overwrite or -f to replace it)\n",
       {"walk.mdd", "walk.pc2"}, true},
      {"NoClobber", both(file("walk.pc2", Walk()), file("walk.mdd", kOld)), {"--no-clobber", "walk.pc2"}, 0,
       "ovrel-convert: walk.pc2: cannot write walk.mdd: the file exists (use --overwrite or -f to replace it)\n",
       {"walk.mdd", "walk.pc2"}, true},
      {"ExistingOutputGivenByName", both(file("walk.pc2", Walk()), file("walk.mdd", kOld)),
       {"-o", "walk.mdd", "walk.pc2"}, 0,
       "ovrel-convert: walk.pc2: cannot write walk.mdd: the file exists (use --overwrite or -f to replace it)\n",
       {"walk.mdd", "walk.pc2"}, true},
      {"ExistingOutputInADirectory",
       both(both(file("walk.pc2", Walk()), folder("out")), file("out/walk.mdd", kOld)), {"-o", "out", "walk.pc2"}, 0,
       "ovrel-convert: walk.pc2: cannot write out/walk.mdd: the file exists (use --overwrite or -f to replace it)\n",
       {"out", "walk.pc2"}, false},
      {"OutputIsTheInput", file("walk.pc2", Walk()), {"-o", "walk.pc2", "walk.pc2"}, 0,
       "ovrel-convert: walk.pc2: cannot write walk.pc2: it is the input itself\n", {"walk.pc2"}, false},
      {"WriteFailsMidway", file("walk.pc2", BigWalk()), {"walk.pc2"}, 100000,
       "ovrel-convert: walk.pc2: cannot write walk.mdd: File too large\n", {"walk.pc2"}, false},
      {"WriteFailsMidwayOverAnOldOutput", both(file("walk.pc2", BigWalk()), file("walk.mdd", kOld)),
       {"-f", "walk.pc2"}, 100000, "ovrel-convert: walk.pc2: cannot write walk.mdd: File too large\n",
       {"walk.mdd", "walk.pc2"}, true},
  };
}

// Holds nothing but the parameter. The directory is created in the test body, so rows cannot see
// each other's files.
class Failure : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Failure, IsOneLineAndLeavesNothingHalfWritten) {
  const ErrorCase& c = GetParam();
  TempDir dir;
  c.setup(dir);
  // InDir() makes the fresh directory the place of the run, which is why the arguments and the
  // expected messages can use bare names such as walk.pc2.
  const RunResult run =
      RunConvert(c.args, InDir(dir, c.fileSizeLimit));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.out, "");
  // A temporary file that was not removed shows up here as an extra name, whatever it is called,
  // and a deleted input as a missing one.
  EXPECT_EQ(dir.List(), c.filesAfter);
  if (c.oldOutputKept) {
    // Compared inside EXPECT_TRUE, so a failure does not print the bytes of both files.
    EXPECT_TRUE(ReadFile(dir / "walk.mdd") == kOld);
  }
  // Among the rows just ExistingOutputInADirectory creates this folder, and dir.List() shows no
  // more of it than its name.
  if (std::filesystem::is_directory(dir / "out")) {
    // Nothing new in it; an old output there is kept.
    std::vector<std::string> inOut;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
      inOut.push_back(entry.path().filename().string());
    }
    if (!inOut.empty()) {
      // A leftover next to the old output makes the list longer than one name. With a single
      // expected entry the unspecified order of directory_iterator does not matter.
      EXPECT_EQ(inOut, std::vector<std::string>{"walk.mdd"});
      EXPECT_TRUE(ReadFile(dir / "out/walk.mdd") == kOld);
    }
  }
}

// The name of the row becomes the last part of the test name, as in
// Errors/Failure.IsOneLineAndLeavesNothingHalfWritten/BadSignature. gtest accepts only letters,
// digits and underscores there and requires names to be unique.
INSTANTIATE_TEST_SUITE_P(Errors, Failure, ::testing::ValuesIn(Cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// --overwrite and -f replace an existing output, also one reached through
// -o DIR; devices are not files that could be replaced and need neither.
TEST(Overwrite, ForcedByOverwriteOrF) {
  // The size of Walk() as MDD: two 4-byte counts, two sample times, and two samples of three
  // points at 12 bytes, 88 in all. It has to follow if Walk() changes.
  const std::size_t mddSize = 8u + 2 * 4 + 2 * 3 * 12;
  // The long and the short spelling, the option behind the operand, -f bundled with -q, and an
  // output directory with and without a closing slash.
  const std::vector<std::string> cases[] = {
      {"--overwrite", "walk.pc2"}, {"-f", "walk.pc2"}, {"walk.pc2", "-f"}, {"-qf", "walk.pc2"},
      {"-f", "-o", "out", "walk.pc2"}, {"--overwrite", "-o", "out/", "walk.pc2"}};
  for (const std::vector<std::string>& args : cases) {
    // A new directory for each spelling, because the run before it has replaced one of the old
    // outputs.
    TempDir dir;
    WriteFile(dir / "walk.pc2", Walk());
    std::filesystem::create_directory(dir / "out");
    // Both places where the output could land hold an old file. Each run can then show that it
    // replaced the right one and left the other untouched.
    WriteFile(dir / "walk.mdd", kOld);
    WriteFile(dir / "out/walk.mdd", kOld);
    const RunResult run = RunConvert(args, InDir(dir));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const bool intoOut = std::find(args.begin(), args.end(), "-o") != args.end();
    // The size is enough to tell the cases apart, 88 bytes for a new output against 3 for kOld.
    EXPECT_EQ(ReadFile(dir / (intoOut ? "out/walk.mdd" : "walk.mdd")).size(), mddSize) << args[0];
    EXPECT_TRUE(ReadFile(dir / (intoOut ? "walk.mdd" : "out/walk.mdd")) == kOld) << args[0];
  }
  TempDir dir;
  WriteFile(dir / "walk.pc2", Walk());
  // /dev/null exists already, yet without -f the run must succeed instead of reporting that the
  // file exists.
  const RunResult toNull = RunConvert({"-o", "/dev/null", "walk.pc2"}, InDir(dir));
  EXPECT_EQ(toNull.exitCode, 0) << toNull.err;
}

// True when process `pid` holds a file in `dir` open other than `input`:
// the new output, named or not ("dir/#123 (deleted)" for an unnamed one).
bool HoldsOutputOpen(pid_t pid, const TempDir& dir, const std::string& input) {
  // With an error code the iterator does not throw when the process or its fd directory cannot be
  // read. It starts at its end, and the function returns false.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    // A descriptor may be closed between listing and reading its link, and ec then skips it.
    // rfind(..., 0) == 0 tests for a prefix, and the added slash keeps /tmp/ab from matching
    // /tmp/a. The comparison is textual, so dir.path() must be the absolute path without symbolic
    // links that the kernel reports.
    if (!ec && target.rfind(dir.path().string() + "/", 0) == 0 && target != input) return true;
  }
  return false;
}

// A conversion stopped by any signal while its output is half written (the
// input is a FIFO that stalls) leaves no file behind and dies of the signal:
// the new file has no name until it is complete, and where it has one the
// handlers of SIGINT, SIGTERM and SIGHUP remove it.
class Interrupted : public ::testing::TestWithParam<int> {};

// The test plays the writer of the FIFO: it delivers the header and one sample, waits until the
// output is open, and sends the signal while the converter is waiting for more. Two things are
// then checked, how the process died and what is left in the directory.
TEST_P(Interrupted, LeavesNoTemporaryFileBehind) {
  const int signal = GetParam();
  TempDir dir;
  const std::string fifo = dir / "walk.pc2";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, as SIGHUP does under nohup. Resetting it to the
  // default in the child keeps the result independent of how the tests were started.
  sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // argv takes pointers to non-const char, so the path and the input need writable copies that
  // live until posix_spawn has returned.
  std::string program = OVREL_CONVERT_PATH;
  std::string input = fifo;
  char* argv[] = {program.data(), input.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] has to be a path. It returns the error number
  // itself instead of setting errno.
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);

  const int writer = ::open(fifo.c_str(), O_WRONLY);  // waits for the converter to open it
  ASSERT_GE(writer, 0);
  // 32 + 1000 * 12 = 12,032 bytes out of the 12,000,032 the header describes. That fits into the
  // usual 64 KiB of a Linux pipe, so the write does not depend on how fast the converter reads.
  const Bytes head = MakePc2(1000, 0, 1, 1000, RandomFloatBits(3000, 4));  // 1 of 1,000 samples
  ASSERT_EQ(::write(writer, head.data(), head.size()), static_cast<ssize_t>(head.size()));

  // The temporary output appears once the header has been read.
  bool outputOpen = false;
  // Polls up to 1000 times with 10 ms between, about ten seconds, and goes on as soon as the
  // output is seen.
  for (int i = 0; i < 1000 && !outputOpen; ++i) {
    outputOpen = HoldsOutputOpen(pid, dir, fifo);
    if (!outputOpen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An EXPECT rather than an ASSERT, so that the child is still killed and collected when no
  // output appeared.
  EXPECT_TRUE(outputOpen);
  // Let it get from creating the file to waiting for the next sample.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(pid, signal);
  int status = 0;
  // The writing end stays open until the process is gone. Closed earlier, it would give the
  // converter an end of file, and the run would end as a truncated input instead of by the signal.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(writer);
  // A handler that cleans up and then calls exit() would fail here. The process has to end by the
  // signal itself, so that a calling shell or script can see it.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
  EXPECT_EQ(dir.List(), std::vector<std::string>{"walk.pc2"});
}

// SIGKILL cannot be caught, so no handler can clean up for it. Without a name generator the tests
// are numbered from 0 in this order, which makes /3 the SIGKILL one.
INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU));

// A FIFO whose reader leaves halfway: a failed write with its reason, not a
// death by SIGPIPE.
TEST(Failure, ReaderLeavingAFifoIsAFailedWrite) {
  TempDir dir;
  // The MDD is 360,020 bytes, far more than a pipe usually buffers, so the converter still has
  // data to write when the reader leaves.
  WriteFile(dir / "walk.pc2", BigWalk());
  ASSERT_EQ(::mkfifo((dir / "out.mdd").c_str(), 0600), 0);
  RunResult run;
  // Opening a FIFO waits for the other end, so the converter and the reader must run side by side.
  // run belongs to the thread until join() and may be read only after it.
  std::thread converter([&] { run = RunConvert({"-o", "out.mdd", "walk.pc2"}, InDir(dir)); });
  const int reader = ::open((dir / "out.mdd").c_str(), O_RDONLY);
  EXPECT_GE(reader, 0);  // (if not, the converter waits for a reader until the timeout)
  if (reader >= 0) {
    unsigned char some[100];
    // Receiving these bytes proves that writing has begun. The close that follows therefore hits a
    // write in progress, not the opening.
    EXPECT_EQ(::read(reader, some, sizeof some), static_cast<ssize_t>(sizeof some));
    ::close(reader);
  }
  converter.join();
  EXPECT_EQ(run.exitCode, 1);
  // out.mdd existed before the run and -f was not given, so this reason also shows that a FIFO is
  // not refused as an existing file.
  EXPECT_EQ(run.err, "ovrel-convert: walk.pc2: cannot write out.mdd: Broken pipe\n");
}

// One command line that is refused as such. The message names options by their long form even when
// typed otherwise: --fp is reported as --fps, and -f together with --no-clobber as --overwrite.
struct UsageCase {
  // Without the program name. An empty list is a case of its own and ends in "missing INPUT
  // operand".
  std::vector<std::string> args;
  // The first line of standard error without "ovrel-convert: "; the second
  // is always the pointer to --help.
  const char* message;
};

class Usage : public ::testing::TestWithParam<UsageCase> {};

// Both inputs are sound and out exists, so a refusal can come from the command line alone. Several
// rows name a valid input next to the mistake, and the empty directory afterwards shows that it
// was not converted first.
TEST_P(Usage, IsTheGnuFormExitsWithTwoAndWritesNothing) {
  const UsageCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "a.pc2", Walk());
  WriteFile(dir / "b.pc2", Walk());
  std::filesystem::create_directory(dir / "out");
  const RunResult run = RunConvert(c.args, InDir(dir));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, std::string("ovrel-convert: ") + c.message +
                         "\nTry 'ovrel-convert --help' for more information.\n");
  EXPECT_EQ(run.out, "");
  // The list needs the outer parentheses, since the preprocessor would take the commas between the
  // braces as separating macro arguments.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.pc2", "b.pc2", "out"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

// The first messages are glibc's own getopt_long texts, word for word.
INSTANTIATE_TEST_SUITE_P(
    Errors, Usage,
    ::testing::Values(
        UsageCase{{"--invrt-x", "a.pc2"}, "unrecognized option '--invrt-x'"},
        UsageCase{{"a.pc2", "--bogus=1"}, "unrecognized option '--bogus=1'"},
        UsageCase{{"-k", "a.pc2"}, "invalid option -- 'k'"},
        UsageCase{{"-qk", "a.pc2"}, "invalid option -- 'k'"},
        UsageCase{{"a.pc2", "--fps"}, "option '--fps' requires an argument"},
        UsageCase{{"a.pc2", "--fp"}, "option '--fps' requires an argument"},
        UsageCase{{"a.pc2", "-o"}, "option requires an argument -- 'o'"},
        UsageCase{{"--info=yes", "a.pc2"}, "option '--info' doesn't allow an argument"},
        UsageCase{{"--quiet=1", "a.pc2"}, "option '--quiet' doesn't allow an argument"},
        UsageCase{{"--inv", "a.pc2"},
                  "option '--inv' is ambiguous; possibilities: '--invert-x' '--invert-y' '--invert-z'"},
        UsageCase{{}, "missing INPUT operand"},
        UsageCase{{"-q"}, "missing INPUT operand"},
        UsageCase{{"-o", "one.mdd", "a.pc2", "b.pc2"}, "-o one.mdd: several inputs need an existing directory"},
        UsageCase{{"-o", "-", "a.pc2", "b.pc2"}, "-o -: standard output takes a single INPUT"},
        UsageCase{{"-o", "", "a.pc2"}, "invalid argument '' for '--output': PATH is empty"},
        UsageCase{{"-", "a.pc2", "-"}, "standard input (-) can be read only once"},
        UsageCase{{"-o", "out", "-"}, "-o out: standard input has no name to write in a directory"},
        UsageCase{{"-o", "new/", "-"}, "-o new/: standard input has no name to write in a directory"},
        UsageCase{{"--fps", "0", "a.pc2"},
                  "invalid argument '0' for '--fps': N must be a positive finite number of frames per second"},
        UsageCase{{"--fps=nan", "a.pc2"},
                  "invalid argument 'nan' for '--fps': N must be a positive finite number of frames per second"},
        UsageCase{{"--fps", "fast", "a.pc2"},
                  "invalid argument 'fast' for '--fps': N must be a positive finite number of frames per second"},
        UsageCase{{"--fps", "24fps", "a.pc2"},
                  "invalid argument '24fps' for '--fps': N must be a positive finite number of frames per second"},
        UsageCase{{"--input-format", "obj", "a.pc2"}, "invalid argument 'obj' for '--input-format': FMT is pc2 or mdd"},
        UsageCase{{"--swap-yz", "--no-swap-yz", "a.pc2"}, "--swap-yz and --no-swap-yz exclude each other"},
        UsageCase{{"--overwrite", "--no-clobber", "a.pc2"}, "--overwrite and --no-clobber exclude each other"},
        UsageCase{{"-f", "--no-clobber", "a.pc2"}, "--overwrite and --no-clobber exclude each other"},
        UsageCase{{"--info", "-o", "x.mdd", "a.pc2"}, "--info takes no --output option"},
        UsageCase{{"--info", "--invert-y", "--invert-x", "a.pc2"}, "--info takes no --invert-y option"},
        UsageCase{{"--info", "-f", "a.pc2"}, "--info takes no --overwrite option"},
        // Presets.
        UsageCase{{"--from", "blendr", "--to", "max", "a.pc2"},
                  "invalid argument 'blendr' for '--from': PACKAGE is one of blender, max, maya, houdini, lightwave, "
                  "cinema4d, threejs"},
        UsageCase{{"--from-axes", "z-up-right", "--to-axes", "up", "a.pc2"},
                  "invalid argument 'up' for '--to-axes': SPACE is one of z-up-right, z-up-left, y-up-right, "
                  "y-up-left"},
        UsageCase{{"--from", "max", "a.pc2"}, "--from needs the other side: --to PACKAGE or --to-axes SPACE"},
        UsageCase{{"--to-axes", "y-up-left", "a.pc2"},
                  "--to-axes needs the other side: --from PACKAGE or --from-axes SPACE"},
        UsageCase{{"--from", "max", "--from-axes", "z-up-right", "--to", "maya", "a.pc2"},
                  "--from and --from-axes exclude each other"},
        UsageCase{{"--from", "max", "--to", "maya", "--to-axes", "y-up-right", "a.pc2"},
                  "--to and --to-axes exclude each other"},
        UsageCase{{"--from", "max", "--to", "maya", "--invert-x", "a.pc2"},
                  "--invert-x cannot be combined with --from/--to: the presets set the axes"},
        UsageCase{{"--no-swap-yz", "--from-axes", "z-up-right", "--to-axes", "y-up-left", "a.pc2"},
                  "--no-swap-yz cannot be combined with --from/--to: the presets set the axes"},
        UsageCase{{"--swap-yz", "--from", "max", "--to", "maya", "a.pc2"},
                  "--swap-yz cannot be combined with --from/--to: the presets set the axes"},
        // Retiming and scale.
        UsageCase{{"--samples", "1:2:0", "a.pc2"}, "invalid argument '1:2:0' for '--samples': STEP must not be 0"},
        UsageCase{{"--samples", "x", "a.pc2"}, "invalid argument 'x' for '--samples': expected START:STOP[:STEP]"},
        UsageCase{{"--samples", "a:b", "a.pc2"}, "invalid argument 'a:b' for '--samples': 'a' is not an integer"},
        UsageCase{{"--rate", "0", "a.pc2"},
                  "invalid argument '0' for '--rate': R must be a positive finite number of frames per sample"},
        UsageCase{{"--scale", "inf", "a.pc2"}, "invalid argument 'inf' for '--scale': S must be a finite number"},
        UsageCase{{"--samples", "1:", "--rate", "2", "a.pc2"}, "--samples and --rate exclude each other"},
        // --check and --diff.
        UsageCase{{"--check", "--diff", "a.pc2", "b.pc2"}, "--check and --diff exclude each other"},
        UsageCase{{"--info", "--check", "a.pc2"}, "--info and --check exclude each other"},
        UsageCase{{"--info", "--strict", "a.pc2"}, "--strict goes with --check and conversions only"},
        UsageCase{{"--tolerance", "1", "a.pc2"}, "--tolerance goes with --diff only"},
        UsageCase{{"--diff", "--tolerance", "-1", "a.pc2", "b.pc2"},
                  "invalid argument '-1' for '--tolerance': T must be a finite number, 0 or more"},
        UsageCase{{"--diff", "a.pc2", "b.pc2", "a.pc2"}, "--diff compares two files, A and B; 3 given"},
        UsageCase{{"--check", "--fps", "24", "a.pc2"}, "--check takes no --fps option"},
        UsageCase{{"--check", "--from", "max", "--to", "maya", "a.pc2"}, "--check takes no --from option"},
        UsageCase{{"--info", "--scale", "2", "a.pc2"}, "--info takes no --scale option"},
        UsageCase{{"--diff", "-o", "x", "a.pc2", "b.pc2"}, "--diff takes no --output option"},
        UsageCase{{"--diff", "--samples", "1:", "a.pc2", "b.pc2"}, "--diff takes no --samples option"}));

TEST(Usage, HelpAndVersionExitWithZero) {
  const RunResult help = RunConvert({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // Searched for as plain pieces of standard output, so the layout of the help may change, but
  // these spellings may not. A new option needs an entry here to be covered.
  for (const char* text : {"--no-swap-yz", "--fps", "--info", "--no-clobber", "not evenly spaced",
                           "-f, --overwrite", "--input-format=FMT", "INPUT - reads standard input",
                           "(earlier versions replaced it", "--from=PACKAGE", "--to=PACKAGE",
                           "--from-axes=SPACE", "--to-axes=SPACE", "--samples=START:STOP[:STEP]", "--rate=R",
                           "--scale=S", "--check", "--strict", "--diff", "--tolerance=T", "threejs", "y-up-left"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  const RunResult version = RunConvert({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind with position 0 matches only at the very start. The version behind the name is left
  // open, so a release does not break the test.
  EXPECT_EQ(version.out.rfind("ovrel-convert ", 0), 0u) << version.out;
}

}  // namespace
}  // namespace ovrel::clitest
