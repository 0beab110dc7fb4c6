// ovrel-convert never loses or misreports data: no output over an input of
// the run, names of open descriptors written through, a file-size limit as a
// failed write, no-clobber without a window, standard output checked at exit,
// long names, no helper thread, frame times paced by a pipe's input, and
// file names quoted in messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_support.h"
#include "text.h"

namespace ovrel::clitest {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

Bytes Walk() { return MakePc2(3, 1.0f, 1.0f, 2, RandomFloatBits(18, 1)); }
Bytes WalkMdd() { return MakeMdd(2, 3, {1.0f, 2.0f}, RandomFloatBits(18, 7)); }

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

struct Spawned {
  int exitCode = -1;  // -1 when it died of a signal
  int signal = 0;
  std::string out;    // empty when standard output was given
  std::string err;
};

struct SpawnSetup {
  std::string workDir = {};
  int stdinFd = -1;   // -1: /dev/null
  int stdoutFd = -1;  // -1: captured into Spawned::out; -2: closed
  int extraFd = -1;   // kept open in the child as descriptor 3
  // Runs in the child just before exec (system calls only); a false return
  // makes the child exit with 125.
  std::function<bool()> inChild = nullptr;
};

int MemoryFile(const char* name) { return memfd_create(name, MFD_CLOEXEC); }

std::string ReadAll(int fd) {
  std::string text;
  char buf[65536];
  ssize_t got;
  lseek(fd, 0, SEEK_SET);
  while ((got = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(got));
  return text;
}

pid_t Start(const std::vector<std::string>& args, const SpawnSetup& setup, int outFile, int errFile) {
  std::vector<std::string> all = {OVREL_CONVERT_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int in = setup.stdinFd >= 0 ? setup.stdinFd : open("/dev/null", O_RDONLY);
  dup2(in, STDIN_FILENO);
  if (setup.stdoutFd == -2) {
    close(STDOUT_FILENO);
  } else {
    dup2(setup.stdoutFd >= 0 ? setup.stdoutFd : outFile, STDOUT_FILENO);
  }
  dup2(errFile, STDERR_FILENO);
  if (setup.extraFd >= 0) {
    dup2(setup.extraFd, 3);
    fcntl(3, F_SETFD, 0);  // dup2 onto itself keeps close-on-exec
  }
  for (int s : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
  if (!setup.workDir.empty() && chdir(setup.workDir.c_str()) != 0) _exit(126);
  if (setup.inChild && !setup.inChild()) _exit(125);
  execv(argv[0], argv.data());
  _exit(127);
}

Spawned Finish(pid_t pid, int outFile, int errFile) {
  Spawned result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = ReadAll(outFile);
  result.err = ReadAll(errFile);
  close(outFile);
  close(errFile);
  return result;
}

Spawned Spawn(const std::vector<std::string>& args, const SpawnSetup& setup = {}) {
  const int outFile = MemoryFile("out");
  const int errFile = MemoryFile("err");
  return Finish(Start(args, setup, outFile, errFile), outFile, errFile);
}

// The reference conversion: the same input converted from a regular file.
Bytes Converted(const Bytes& pc2, const std::vector<std::string>& options = {}) {
  TempDir dir;
  WriteFile(dir / "ref.pc2", pc2);
  std::vector<std::string> args = options;
  args.push_back("ref.pc2");
  const Spawned run = Spawn(args, {.workDir = dir.path().string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return ReadFile(dir / "ref.mdd");
}

// ---- 1. An output naming an input of the same run ------------------------------------

struct InputCase {
  const char* name;
  std::function<void(const TempDir&)> setup;
  std::vector<std::string> args;
  const char* err;
  std::vector<std::string> unchanged;  // files that must keep their bytes
  std::vector<std::string> created;    // outputs that must exist afterwards
  friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<InputCase> InputCases() {
  const auto pair = [](const TempDir& dir) {
    WriteFile(dir / "walk.pc2", Walk());
    WriteFile(dir / "walk.mdd", WalkMdd());
  };
  return {
      {"BothWays", pair, {"walk.pc2", "walk.mdd"},
       "ovrel-convert: walk.pc2: cannot write walk.mdd: it is another input of this run\n"
       "ovrel-convert: walk.mdd: cannot write walk.pc2: it is another input of this run\n",
       {"walk.pc2", "walk.mdd"}, {}},
      {"OtherSpellings",
       [pair](const TempDir& dir) {
         pair(dir);
         fs::create_directory(dir / "sub");
       },
       {"./walk.pc2", "sub/../walk.mdd"},
       "ovrel-convert: ./walk.pc2: cannot write ./walk.mdd: it is another input of this run\n"
       "ovrel-convert: sub/../walk.mdd: cannot write sub/../walk.pc2: it is another input of this run\n",
       {"walk.pc2", "walk.mdd"}, {}},
      {"ThroughASymbolicLink",
       [](const TempDir& dir) {
         WriteFile(dir / "walk.pc2", Walk());
         WriteFile(dir / "real.mdd", WalkMdd());
         fs::create_symlink("real.mdd", dir / "walk.mdd");
       },
       {"walk.pc2", "real.mdd"},
       "ovrel-convert: walk.pc2: cannot write walk.mdd: it is another input of this run\n",
       {"walk.pc2", "real.mdd"}, {"real.pc2"}},
      {"ThroughAHardLink",
       [](const TempDir& dir) {
         WriteFile(dir / "walk.pc2", Walk());
         WriteFile(dir / "take.mdd", WalkMdd());
         fs::create_hard_link(dir / "take.mdd", dir / "walk.mdd");
       },
       {"walk.pc2", "take.mdd"},
       "ovrel-convert: walk.pc2: cannot write walk.mdd: it is another input of this run\n",
       {"walk.pc2", "take.mdd"}, {"take.pc2"}},
      {"OthersStillConvert",
       [pair](const TempDir& dir) {
         pair(dir);
         WriteFile(dir / "other.pc2", Walk());
       },
       {"walk.pc2", "other.pc2", "walk.mdd"},
       "ovrel-convert: walk.pc2: cannot write walk.mdd: it is another input of this run\n"
       "ovrel-convert: walk.mdd: cannot write walk.pc2: it is another input of this run\n",
       {"walk.pc2", "walk.mdd"}, {"other.mdd"}},
      {"IntoADirectory",
       [](const TempDir& dir) {
         fs::create_directory(dir / "out");
         WriteFile(dir / "a.pc2", Walk());
         WriteFile(dir / "out/a.mdd", WalkMdd());
       },
       {"-o", "out/", "a.pc2", "out/a.mdd"},
       "ovrel-convert: a.pc2: cannot write out/a.mdd: it is another input of this run\n",
       {"a.pc2", "out/a.mdd"}, {"out/a.pc2"}},
  };
}

class OutputNamingAnInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(OutputNamingAnInput, IsRefusedForThatInputOnly) {
  const InputCase& c = GetParam();
  TempDir dir;
  c.setup(dir);
  std::vector<Bytes> before;
  for (const std::string& name : c.unchanged) before.push_back(ReadFile(dir / name));
  const Spawned run = Spawn(c.args, {.workDir = dir.path().string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, c.err);
  for (std::size_t i = 0; i < c.unchanged.size(); ++i) {
    EXPECT_TRUE(ReadFile(dir / c.unchanged[i]) == before[i]) << c.unchanged[i] << " was changed";
  }
  for (const std::string& name : c.created) EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, OutputNamingAnInput, ::testing::ValuesIn(InputCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- 2. Names of open descriptors ----------------------------------------------------------

TEST(DescriptorNames, AppendToTheFileTheShellOpened) {
  // echo LOG > log; ovrel-convert -o NAME walk.pc2 >> log   (or 3>> log)
  const Bytes expected = Converted(Walk());
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/dev/fd/3"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    WriteFile(dir / "walk.pc2", Walk());
    WriteFile(dir / "log", {'L', 'O', 'G', '\n'});
    const int log = open((dir / "log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(log, 0);
    const bool third = std::string(name) == "/dev/fd/3";
    SpawnSetup setup{.workDir = dir.path().string()};
    (third ? setup.extraFd : setup.stdoutFd) = log;
    const Spawned run = Spawn({"-o", name, "walk.pc2"}, setup);
    close(log);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Text(ReadFile(dir / "log")), "LOG\n" + Text(expected));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"log", "walk.pc2"}));
  }
}

TEST(DescriptorNames, AStandardOutputThatIsASocket) {
  const Bytes expected = Converted(Walk());
  TempDir dir;
  WriteFile(dir / "walk.pc2", Walk());
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const Spawned run = Spawn({"-o", "/dev/stdout", "walk.pc2"}, {.workDir = dir.path().string(), .stdoutFd = pair[1]});
  close(pair[1]);
  const std::string received = ReadAll(pair[0]);
  close(pair[0]);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(received, Text(expected));
}

// ---- 6. A replaced output with other hard links -----------------------------------------

TEST(HardLinks, ADetachedLinkIsAWarning) {
  struct Case {
    bool quiet;
    bool fromStdin;  // the input is "-", named as in every other message
    const char* err;
  };
  const Case cases[] = {
      {false, false,
       "ovrel-convert: walk.pc2: warning: walk.mdd had other hard links; they keep the old content (the link is "
       "detached)\n"},
      {true, false, ""},
      {false, true,
       "ovrel-convert: standard input: warning: walk.mdd had other hard links; they keep the old content (the link "
       "is detached)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    TempDir dir;
    WriteFile(dir / "walk.pc2", Walk());
    WriteFile(dir / "walk.mdd", {'o', 'l', 'd'});
    fs::create_hard_link(dir / "walk.mdd", dir / "shot.mdd");
    std::vector<std::string> args = {"-f", "walk.pc2"};
    SpawnSetup setup{.workDir = dir.path().string()};
    if (c.fromStdin) {
      args = {"-f", "-o", "walk.mdd", "-"};
      setup.stdinFd = open((dir / "walk.pc2").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(setup.stdinFd, 0);
    }
    if (c.quiet) args.insert(args.begin(), "-q");
    const Spawned run = Spawn(args, setup);
    if (setup.stdinFd >= 0) close(setup.stdinFd);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(ReadFile(dir / "walk.mdd") == Converted(Walk()));
    EXPECT_EQ(Text(ReadFile(dir / "shot.mdd")), "old");
  }
}

// ---- 3. A file-size limit --------------------------------------------------------------

TEST(FileSizeLimit, IsAFailedWriteThatLeavesNothing) {
  // ulimit -f, with SIGXFSZ at its default action (which ends a process).
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an old output" : "new output");
    TempDir dir;
    WriteFile(dir / "walk.pc2", MakePc2(10000, 0.0f, 1.0f, 3, RandomFloatBits(90000, 2)));
    if (existing) WriteFile(dir / "walk.mdd", {'o', 'l', 'd'});
    const std::vector<std::string> before = dir.List();
    const Spawned run = Spawn({"-f", "walk.pc2"}, {.workDir = dir.path().string(), .inChild = [] {
                                               const rlimit limit{100000, 100000};
                                               return setrlimit(RLIMIT_FSIZE, &limit) == 0;
                                             }});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "ovrel-convert: walk.pc2: cannot write walk.mdd: File too large\n");
    EXPECT_EQ(dir.List(), before);
    if (existing) {
      EXPECT_EQ(Text(ReadFile(dir / "walk.mdd")), "old");
    }
  }
}

// ---- 5. Two no-clobber runs ------------------------------------------------------------

// True when process `pid` holds a file in `dir` open other than `input`.
bool HoldsOutputOpen(pid_t pid, const TempDir& dir, const std::string& input) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind(dir.path().string() + "/", 0) == 0 && target != input) return true;
  }
  return false;
}

TEST(NoClobber, OfTwoRunsWritingOneNewNameExactlyOneWins) {
  // Both runs read their input from a FIFO, so both have opened the output
  // before either finishes.
  TempDir dir;
  const Bytes input = Walk();
  pid_t pids[2];
  int outs[2];
  int errs[2];
  int writers[2];
  for (int i = 0; i < 2; ++i) {
    const std::string fifo = dir / (i == 0 ? "a.pc2" : "b.pc2");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    outs[i] = MemoryFile("out");
    errs[i] = MemoryFile("err");
    pids[i] = Start({"--no-clobber", "-o", "same.mdd", i == 0 ? "a.pc2" : "b.pc2"},
                    {.workDir = dir.path().string()}, outs[i], errs[i]);
    writers[i] = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writers[i], 0);
    ASSERT_EQ(write(writers[i], input.data(), 32), 32);  // the header only
  }
  for (int i = 0; i < 2; ++i) {
    bool open = false;
    for (int tries = 0; tries < 1000 && !open; ++tries) {
      open = HoldsOutputOpen(pids[i], dir, dir / (i == 0 ? "a.pc2" : "b.pc2"));
      if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(open) << "run " << i << " never opened its output";
  }
  Spawned runs[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(write(writers[i], input.data() + 32, input.size() - 32), static_cast<ssize_t>(input.size() - 32));
    close(writers[i]);
    runs[i] = Finish(pids[i], outs[i], errs[i]);
  }
  EXPECT_EQ((runs[0].exitCode == 0) + (runs[1].exitCode == 0), 1) << runs[0].err << runs[1].err;
  const int loser = runs[0].exitCode == 0 ? 1 : 0;
  EXPECT_EQ(runs[loser].exitCode, 1);
  EXPECT_EQ(runs[loser].err, std::string("ovrel-convert: ") + (loser == 0 ? "a" : "b") +
                                 ".pc2: cannot write same.mdd: the file exists (use --overwrite or -f to replace it)\n");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.pc2", "b.pc2", "same.mdd"}));
  EXPECT_TRUE(ReadFile(dir / "same.mdd") == Converted(input));
}

// ---- 7. Standard output checked at exit -----------------------------------------------------

struct StdoutCase {
  const char* name;
  std::vector<std::string> args;
};

class StandardOutput : public ::testing::TestWithParam<StdoutCase> {};

TEST_P(StandardOutput, AFullOrClosedOutputFails) {
  TempDir dir;
  WriteFile(dir / "walk.pc2", Walk());
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const Spawned intoFull = Spawn(GetParam().args, {.workDir = dir.path().string(), .stdoutFd = full});
  close(full);
  EXPECT_EQ(intoFull.exitCode, 1);
  EXPECT_NE(intoFull.err.find("cannot write standard output: No space left on device\n"), std::string::npos)
      << intoFull.err;
  EXPECT_EQ(std::count(intoFull.err.begin(), intoFull.err.end(), '\n'), 1) << intoFull.err;

  const Spawned intoClosed = Spawn(GetParam().args, {.workDir = dir.path().string(), .stdoutFd = -2});
  EXPECT_EQ(intoClosed.exitCode, 1);
  EXPECT_NE(intoClosed.err.find("cannot write standard output: Bad file descriptor\n"), std::string::npos)
      << intoClosed.err;
  EXPECT_EQ(dir.List(), std::vector<std::string>{"walk.pc2"});
}

INSTANTIATE_TEST_SUITE_P(Runs, StandardOutput,
                         ::testing::Values(StdoutCase{"Info", {"--info", "walk.pc2"}},
                                           StdoutCase{"Help", {"--help"}},
                                           StdoutCase{"Version", {"--version"}},
                                           StdoutCase{"Conversion", {"-o", "-", "walk.pc2"}},
                                           StdoutCase{"InfoJson", {"--info", "--json", "walk.pc2", "walk.pc2"}},
                                           StdoutCase{"CheckJson", {"--check", "--json", "walk.pc2"}}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(StandardOutput, AConversionsJsonReportIntoAFullOutputNamesTheFullDisk) {
  // The report is flushed after each input; the reason of that failed flush
  // is the one given, not a later close's "Input/output error".
  TempDir dir;
  WriteFile(dir / "walk.pc2", Walk());
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const Spawned run = Spawn({"--json", "-o", "out.mdd", "walk.pc2"}, {.workDir = dir.path().string(), .stdoutFd = full});
  close(full);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "ovrel-convert: cannot write standard output: No space left on device\n");
}

TEST(StandardOutput, AClosedOutputNothingIsWrittenToIsNoFailure) {
  // Nor does the output file take the closed descriptor's number.
  TempDir dir;
  WriteFile(dir / "walk.pc2", Walk());
  const Spawned run = Spawn({"walk.pc2"}, {.workDir = dir.path().string(), .stdoutFd = -2});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(ReadFile(dir / "walk.mdd") == Converted(Walk()));
}

// ---- 8. Long names -------------------------------------------------------------------------

TEST(LongNames, OutputsOf242To255BytesAreWritten) {
  for (std::size_t length : {std::size_t{242}, std::size_t{250}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const std::string stem(length - 4, 'w');
    WriteFile(dir / (stem + ".pc2"), Walk());
    WriteFile(dir / (stem + ".mdd"), {'o', 'l', 'd'});
    const Spawned run = Spawn({"-f", stem + ".pc2"}, {.workDir = dir.path().string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir / (stem + ".mdd")) == Converted(Walk()));
    EXPECT_EQ(dir.List().size(), 2u);
  }
}

// ---- 9. --no-sync ----------------------------------------------------------------------------

TEST(NoSync, OutputsAreOnTheDiskWhenReportedWrittenUnlessNoSync) {
  // 1.2 MB, to new names (see the core's durability test); the kernel's own
  // writeback waits far longer than this test.
  TempDir dir;
  WriteFile(dir / "walk.pc2", MakePc2(100000, 0.0f, 1.0f, 1, RandomFloatBits(300000, 5)));
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "default" : "--no-sync");
    const std::string name = sync ? "synced.mdd" : "unsynced.mdd";
    std::vector<std::string> args = {"-o", name, "walk.pc2"};
    if (!sync) args.insert(args.begin(), "--no-sync");
    const Spawned run = Spawn(args, {.workDir = dir.path().string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const int dirty = DirtyPages(dir / name);
    if (dirty < 0) GTEST_SKIP() << "this system does not show dirty pages of a disk-backed file";
    if (sync) {
      EXPECT_EQ(dirty, 0);
    } else {
      EXPECT_GT(dirty, 0) << "(the kernel wrote it back already: a busy machine)";
    }
  }
}

TEST(NoSync, WritesTheSameBytes) {
  TempDir dir;
  WriteFile(dir / "walk.pc2", Walk());
  const Spawned run = Spawn({"--no-sync", "walk.pc2"}, {.workDir = dir.path().string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(ReadFile(dir / "walk.mdd") == Converted(Walk()));
  const Spawned help = Spawn({"--help"});
  EXPECT_NE(help.out.find("--no-sync"), std::string::npos);
  EXPECT_EQ(Spawn({"--info", "--no-sync", "walk.pc2"}, {.workDir = dir.path().string()}).exitCode, 2);
}

// ---- 10. No thread for the writer ------------------------------------------------------------

TEST(NoThreads, EveryInputOfTheBatchStillConverts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to an ordinary user";
  TempDir dir;
  // More than one 1 MiB buffer each.
  const Bytes big = MakePc2(100000, 0.0f, 1.0f, 3, RandomFloatBits(900000, 9));
  WriteFile(dir / "a.pc2", big);
  WriteFile(dir / "b.pc2", Walk());
  ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNobody), 0);
  const Spawned run = Spawn({"a.pc2", "b.pc2"}, {.workDir = dir.path().string(), .inChild = [] {
                                                   const rlimit none{0, 0};
                                                   // LeakSanitizer needs a thread of its own at exit.
                                                   setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
                                                   return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 &&
                                                          setuid(kNobody) == 0 &&
                                                          setrlimit(RLIMIT_NPROC, &none) == 0;
                                                 }});
  if (run.exitCode == 125 || run.exitCode == 127) GTEST_SKIP() << "cannot run as an ordinary user here";
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(WithoutNanWarnings(run.err), "");
  EXPECT_TRUE(ReadFile(dir / "a.mdd") == Converted(big));
  EXPECT_TRUE(ReadFile(dir / "b.mdd") == Converted(Walk()));
}

TEST(NoThreads, EveryKindOfOutputStillConverts) {
  // An ordinary user who may start no thread: the OBJ sequence, glTF (also
  // quantized and compressed) and VAT outputs, which share their work out on
  // threads, run on the calling thread alone (no abort, no failure).
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to an ordinary user";
  TempDir dir;
  std::vector<std::uint32_t> bits(20000 * 3 * 12);
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = std::bit_cast<std::uint32_t>(static_cast<float>(i % 1013) * 0.5f);
  const Bytes big = MakePc2(20000, 0.0f, 1.0f, 12, bits);
  WriteFile(dir / "a.pc2", big);
  ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNobody), 0);
  const auto limited = [] {
    const rlimit none{0, 0};
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 &&
           setrlimit(RLIMIT_NPROC, &none) == 0;
  };
  const std::vector<std::vector<std::string>> runs = {
      {"-o", "f_%04d.obj", "a.pc2"},
      {"--from", "blender", "--fps", "24", "-o", "a.gltf", "a.pc2"},
      {"--from", "blender", "--fps", "24", "-o", "a.glb", "a.pc2"},
      {"--from", "blender", "--fps", "24", "-o", "a.vat.json", "a.pc2"},
      {"--from", "blender", "--fps", "24", "--quantize", "12", "--meshopt", "-o", "q.glb", "a.pc2"},
  };
  for (const auto& args : runs) {
    const Spawned run = Spawn(args, {.workDir = dir.path().string(), .inChild = limited});
    if (run.exitCode == 125 || run.exitCode == 127) GTEST_SKIP() << "cannot run as an ordinary user here";
    EXPECT_EQ(run.exitCode, 0) << args[1] << ": " << run.err;
  }
  for (int k = 0; k < 12; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "f_%04d.obj", k);
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
  for (const char* name : {"a.glb", "a.vat.json", "a_pos.exr", "a_mesh.glb", "q.glb"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
}

// ---- 11. A truncated stream declaring many frames -----------------------------------------------

// Runs with `input` fed through a pipe as standard input ("-" is not a
// name: the input is /dev/stdin), closed after the bytes.
Spawned ThroughAPipe(const Bytes& input, const std::vector<std::string>& args, SpawnSetup setup) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  setup.stdinFd = fds[0];
  const int outFile = setup.stdoutFd >= 0 ? -1 : MemoryFile("out");
  const int errFile = MemoryFile("err");
  const pid_t pid = Start(args, setup, outFile, errFile);
  close(fds[0]);
  std::thread feeder([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  feeder.join();
  return Finish(pid, outFile >= 0 ? outFile : MemoryFile("none"), errFile);
}

TEST(PipedInput, ATruncatedStreamWritesBoundedOutput) {
  // 32 bytes declaring 2^24 frames of one point: a 64 MiB time table, whole
  // or (a slice, a resampling) in part.
  const Bytes header = MakePc2(1, 0.0f, 1.0f, 1u << 24, {});
  TempDir dir;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--samples", "0:100000000"},
        std::vector<std::string>{"--samples", "::2"}, std::vector<std::string>{"--samples", "::-1"},
        std::vector<std::string>{"--rate", "2"}, std::vector<std::string>{"--rate", "0.5"}}) {
    SCOPED_TRACE(options.empty() ? "plain" : options[0] + " " + options[1]);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", "-", "/dev/stdin"});
    const Spawned run = ThroughAPipe(header, args, {.workDir = dir.path().string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("ovrel-convert: /dev/stdin: truncated: the header describes ", 0), 0u) << run.err;
    EXPECT_LE(run.out.size(), std::size_t{2} << 20) << "written past what the input delivered";
  }

  // Into a file: refused, nothing left.
  const Spawned toFile = ThroughAPipe(header, {"-o", "out.mdd", "/dev/stdin"}, {.workDir = dir.path().string()});
  EXPECT_EQ(toFile.exitCode, 1);
  EXPECT_TRUE(dir.List().empty());
}

TEST(PipedInput, ManyFramesThroughAPipeGiveTheSameBytes) {
  // 400,000 frames (1.6 MB of times, more than one chunk) of two points:
  // the positions that arrive while the table is written are held back and
  // must come out in order, whole, sliced (chunks of one sample) or resampled.
  const Bytes input = MakePc2(2, 3.0f, 0.5f, 400000, RandomFloatBits(2400000, 11));
  TempDir dir;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--no-swap-yz", "--invert-z", "--fps", "24"},
        std::vector<std::string>{"--samples", "1:399999:3"}, std::vector<std::string>{"--rate", "1"}}) {
    SCOPED_TRACE(options.empty() ? "plain" : options[0]);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", "-", "/dev/stdin"});
    const Spawned run = ThroughAPipe(input, args, {.workDir = dir.path().string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out == Text(Converted(input, options)));
  }
}

// ---- 15. File names with control characters ---------------------------------------------------

TEST(QuotedNames, AsLsShellEscapeQuotesThem) {
  // The names are made as files and listed by coreutils' ls.
  const std::vector<std::string> names = {"a\nb.pc2", "\x1b[31mred", "it's\ttab", "x\x7fy", "\x01",
                                          "trail\n", "caf\xc3\xa9\r", "plain name.pc2", "no'control"};
  TempDir dir;
  for (const std::string& name : names) WriteFile(dir / name, {});
  for (const std::string& name : names) {
    SCOPED_TRACE(cli::QuoteName(name));
    const std::string command = "cd '" + dir.path().string() +
                                "' && LC_ALL=C.UTF-8 ls -d --quoting-style=shell-escape -- \"$NAME\"";
    setenv("NAME", name.c_str(), 1);
    FILE* ls = popen(command.c_str(), "r");
    ASSERT_NE(ls, nullptr);
    std::string listed;
    char buf[512];
    while (std::fgets(buf, sizeof buf, ls) != nullptr) listed += buf;
    pclose(ls);
    ASSERT_FALSE(listed.empty());
    listed.pop_back();  // ls's newline
    const bool hasControl = name.find_first_of(std::string("\x01\x1b\t\n\r\x7f", 6)) != std::string::npos;
    EXPECT_EQ(cli::QuoteName(name), hasControl ? listed : name);
  }
}

TEST(QuotedNames, EveryMessageKeepsToOneLine) {
  TempDir dir;
  WriteFile(dir / "ok\n.pc2", Walk());
  fs::create_directory(dir / "in\nthe way.mdd");
  WriteFile(dir / "in\nthe way.pc2", Walk());
  const Spawned run = Spawn({"missing\x1b[2J.pc2", "in\nthe way.pc2", "ok\n.pc2"}, {.workDir = dir.path().string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "ovrel-convert: 'missing'$'\\033''[2J.pc2': cannot open: No such file or directory\n"
            "ovrel-convert: 'in'$'\\n''the way.pc2': cannot write 'in'$'\\n''the way.mdd': Is a directory\n");
  const Spawned info = Spawn({"--info", "ok\n.pc2"}, {.workDir = dir.path().string()});
  EXPECT_EQ(info.out.rfind("'ok'$'\\n''.pc2'\n", 0), 0u) << info.out;
}

}  // namespace
}  // namespace ovrel::clitest
