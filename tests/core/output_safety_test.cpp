// What the output and the reader must never lose or misreport: no name left
// by a killed writer, no-clobber without a window, owner and group kept,
// long target names, data on the disk at commit, write-only targets, reading
// without obtaining memory for samples a file does not hold, and writing on
// without a helper thread.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovrel/convert.h"
#include "ovrel/mdd.h"
#include "ovrel/output_file.h"
#include "ovrel/pc2.h"
#include "ovrel/records.h"
#include "ovrel/point_cache.h"
#include "test_support.h"

namespace ovrel::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

PointCachePtr SmallCache() {
  return MakeCache(2, 1, 1.0f, 1.0f,
                   {0x3F800000, 0x40000000, 0x40400000, 0x40800000, 0x40A00000, 0x40C00000});
}
const Bytes kSmallMdd = BigEndianWords({2, 1, 0x3F800000, 0x40000000, 0x3F800000, 0x40000000,
                                        0x40400000, 0x40800000, 0x40A00000, 0x40C00000});

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// In a child: gives up root for `kNobody` (whose folder `folder` becomes),
// then runs `body`. 77 when that cannot be done here.
int AsNobody(const fs::path& folder, const std::function<int()>& body) {
  if (geteuid() != 0) return 77;
  if (chown(folder.c_str(), kNobody, kNobody) != 0) return 77;
  return InChild([&] {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 77;
    if (access(folder.c_str(), W_OK | X_OK) != 0) return 77;
    return body();
  });
}

// ---- A killed writer leaves no name ----------------------------------------

struct KillCase {
  const char* name;
  bool unnamed;
  int signal;
};

class KilledWriter : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledWriter, LeavesTheFolderAsItWas) {
  // The child opens the target, writes part of it and is stopped by the
  // signal before Commit. An unnamed file goes with the process whatever the
  // signal; a named one is removed by the handlers for SIGINT, SIGTERM, SIGHUP.
  const KillCase& c = GetParam();
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "new file");
    TempDir dir;
    const std::string target = dir.File("walk.mdd");
    if (existing) WriteFile(target, Text("old"));
    const std::set<std::string> before = Entries(dir.path());
    const int status = InChild([&] {
      RemoveTemporariesOnSignals();
      OutputFile out;
      if (!out.Open(target.c_str(), {.unnamedTemporary = c.unnamed}).ok()) return 1;
      const Bytes half(100000, 0x42);
      if (!out.Write(half.data(), half.size()).ok()) return 2;
      ::raise(c.signal);
      return 3;
    });
    EXPECT_EQ(status, -c.signal);
    EXPECT_EQ(Entries(dir.path()), before);
    if (existing) {
      EXPECT_EQ(ReadFile(target), Text("old"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledWriter,
                         ::testing::Values(KillCase{"UnnamedKill", true, SIGKILL},
                                           KillCase{"UnnamedQuit", true, SIGQUIT},
                                           KillCase{"UnnamedUsr1", true, SIGUSR1},
                                           KillCase{"UnnamedAlarm", true, SIGALRM},
                                           KillCase{"UnnamedCpuLimit", true, SIGXCPU},
                                           KillCase{"UnnamedTerm", true, SIGTERM},
                                           KillCase{"NamedTerm", false, SIGTERM},
                                           KillCase{"NamedInt", false, SIGINT},
                                           KillCase{"NamedHup", false, SIGHUP}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(KilledWriter, RemoveTemporariesNowClearsNamedFiles) {
  // For a program that ends at once while another thread writes.
  TempDir dir;
  OutputFile out;
  ASSERT_EQ(out.Open(dir.File("walk.mdd").c_str(), {.unnamedTemporary = false}), Status());
  ASSERT_EQ(Entries(dir.path()).size(), 1u);
  RemoveTemporariesNow();
  EXPECT_TRUE(Entries(dir.path()).empty());
  out.Abort();
}

// ---- What a SIGKILL leaves, the next open removes ---------------------------

// The parts of a temporary name: ".ovrel-PID-START-HOST-RANDOM.tmp".
struct TemporaryName {
  std::string pid, start, host, random;
};
std::optional<TemporaryName> SplitTemporaryName(const std::string& name) {
  std::smatch m;
  static const std::regex pattern(R"(^\.ovrel-([0-9]+)-([0-9]+)-([0-9a-f]{12})-([a-z0-9]{6})\.tmp$)");
  if (!std::regex_match(name, m, pattern)) return std::nullopt;
  return TemporaryName{m[1], m[2], m[3], m[4]};
}

// The named temporary files in `folder`.
std::set<std::string> Temporaries(const fs::path& folder) {
  std::set<std::string> found;
  for (const std::string& name : Entries(folder)) {
    if (name.rfind(".ovrel-", 0) == 0) found.insert(name);
  }
  return found;
}

// In a fresh process (each process lists a folder once): opens and abandons
// an output in `folder`, as the next run would.
void OpenAnOutputIn(const fs::path& folder) {
  const std::string target = (folder / "next.mdd").string();
  EXPECT_EQ(InChild([&] {
              OutputFile out;
              return out.Open(target.c_str()).ok() ? 0 : 1;
            }),
            0);
}

TEST(KilledWriter, ASigkilledReplacementIsRemovedByTheNextOpen) {
  // A writer on a file system without unnamed files has its temporary name
  // while it writes; SIGKILL from outside, mid-write, leaves the part written.
  // The name says which process wrote it, and the next open in that folder
  // removes it; the target keeps the old content throughout.
  TempDir dir;
  const std::string target = dir.File("walk.mdd");
  WriteFile(target, Text("old"));
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OutputFile out;
    if (!out.Open(target.c_str(), {.unnamedTemporary = false}).ok()) _exit(1);
    const Bytes block(1 << 20, 0x42);
    if (!out.Write(block.data(), block.size()).ok()) _exit(2);
    (void)!write(ready[1], "w", 1);
    char byte;
    (void)!read(hold[0], &byte, 1);  // until killed
    _exit(3);
  }
  close(ready[1]);
  close(hold[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the writer did not get to write";
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  close(ready[0]);
  close(hold[1]);

  const std::set<std::string> left = Temporaries(dir.path());
  ASSERT_EQ(left.size(), 1u);
  const std::optional<TemporaryName> name = SplitTemporaryName(*left.begin());
  ASSERT_TRUE(name.has_value()) << *left.begin();
  EXPECT_EQ(name->pid, std::to_string(child));
  EXPECT_EQ(fs::file_size(dir.path() / *left.begin()), 1u << 20);
  EXPECT_EQ(ReadFile(target), Text("old"));

  OpenAnOutputIn(dir.path());
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"walk.mdd"});
  EXPECT_EQ(ReadFile(target), Text("old"));
}

TEST(KilledWriter, OnlyTemporariesWhoseWriterEndedAreRemoved) {
  // The names of this process's own temporary file give the parts that a
  // writer on this system has (start time and system hash); leftovers are
  // made with them and varied.
  TempDir dir;
  OutputFile own;
  ASSERT_EQ(own.Open(dir.File("own.mdd").c_str(), {.unnamedTemporary = false}), Status());
  const std::string ownName = fs::path(own.temporaryPath()).filename().string();
  const std::optional<TemporaryName> self = SplitTemporaryName(ownName);
  ASSERT_TRUE(self.has_value()) << ownName;
  ASSERT_EQ(self->pid, std::to_string(getpid()));
  if (self->host == "000000000000") GTEST_SKIP() << "/proc does not tell this process's start time";

  // A child that has exited and been collected: its PID is gone.
  const pid_t exited = fork();
  ASSERT_GE(exited, 0);
  if (exited == 0) _exit(0);
  ASSERT_EQ(waitpid(exited, nullptr, 0), exited);
  // A child that has ended and is not collected yet (a zombie).
  const pid_t zombie = fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0) _exit(0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  // A live process: this one, with its own start time.
  const auto nameOf = [&](const std::string& pid, const std::string& start, const std::string& host,
                          const std::string& random = "abc123") {
    return ".ovrel-" + pid + "-" + start + "-" + host + "-" + random + ".tmp";
  };
  const std::string me = std::to_string(getpid());
  const std::string otherStart = std::to_string(std::stoull(self->start) + 1);
  const std::string otherHost = self->host == "0000000000aa" ? "0000000000bb" : "0000000000aa";
  struct Leftover {
    const char* why;
    std::string name;
    bool removed;
  };
  const std::vector<Leftover> leftovers = {
      {"writer exited", nameOf(std::to_string(exited), self->start, self->host), true},
      {"writer a zombie", nameOf(std::to_string(zombie), self->start, self->host, "zzz123"), true},
      {"PID now another process (start time differs)", nameOf(me, otherStart, self->host), true},
      {"writer alive", nameOf(me, self->start, self->host, "live01"), false},
      {"another system or boot", nameOf(std::to_string(exited), self->start, otherHost, "host01"), false},
      {"start time unknown", nameOf(std::to_string(exited), "0", self->host, "zero01"), false},
      {"not the pattern: upper case", nameOf(std::to_string(exited), self->start, self->host, "ABC123"), false},
      {"not the pattern: longer", nameOf(std::to_string(exited), self->start, self->host, "abc1234"), false},
      {"not the pattern: old style", ".ovrel-abcdefghij.tmp", false},
      {"not the pattern: other suffix", nameOf(std::to_string(exited), self->start, self->host) + "x", false},
  };
  for (const Leftover& l : leftovers) WriteFile(dir.File(l.name), Text(l.why));
  // Not regular files, with names of an exited writer: left alone.
  const std::string linkName = nameOf(std::to_string(exited), self->start, self->host, "link01");
  const std::string folderName = nameOf(std::to_string(exited), self->start, self->host, "fold01");
  fs::create_symlink("own.mdd", dir.path() / linkName);
  fs::create_directory(dir.path() / folderName);
  // Another user's file (root can make one): left alone.
  std::string foreignName;
  if (geteuid() == 0) {
    foreignName = nameOf(std::to_string(exited), self->start, self->host, "user01");
    WriteFile(dir.File(foreignName), Text("nobody's"));
    ASSERT_EQ(chown(dir.File(foreignName).c_str(), kNobody, kNobody), 0);
  }

  OpenAnOutputIn(dir.path());
  const std::set<std::string> after = Entries(dir.path());
  for (const Leftover& l : leftovers) {
    EXPECT_EQ(after.count(l.name) == 0, l.removed) << l.why << ": " << l.name;
  }
  EXPECT_TRUE(after.count(linkName)) << "a symbolic link was removed";
  EXPECT_TRUE(after.count(folderName)) << "a folder was removed";
  EXPECT_TRUE(after.count(ownName)) << "the live writer's own file was removed";
  if (!foreignName.empty()) {
    EXPECT_TRUE(after.count(foreignName)) << "another user's file was removed";
  }
  ASSERT_EQ(waitpid(zombie, nullptr, 0), zombie);
  own.Abort();
}

TEST(KilledWriter, AWriterInAnotherTimeNamespaceKeepsItsTemporary) {
  // /proc shifts start times by the reader's time namespace: a writer whose
  // clock is 1000 s ahead records a start time that no process outside sees
  // for its PID. Its live temporary must survive an open in another
  // namespace, and its commit must then succeed.
  TempDir dir;
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  std::fflush(nullptr);
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    // The writer's parent: unshares the time namespace for its children.
    if (unshare(CLONE_NEWTIME) != 0) _exit(77);
    {
      std::ofstream offsets("/proc/self/timens_offsets");
      offsets << "boottime 1000 0\nmonotonic 1000 0\n";
      offsets.flush();
      if (!offsets) _exit(77);
    }
    const pid_t writer = fork();
    if (writer < 0) _exit(77);
    if (writer == 0) {
      OutputFile out;
      if (!out.Open(dir.File("walk.mdd").c_str(), {.unnamedTemporary = false}).ok()) _exit(3);
      const std::string temporary = out.temporaryPath();
      (void)!write(ready[1], temporary.c_str(), temporary.size());
      close(ready[1]);
      char byte = 0;
      if (read(go[0], &byte, 1) != 1) _exit(4);
      if (!out.Write("cache", 5).ok()) _exit(5);
      _exit(out.Commit().ok() ? 0 : 6);
    }
    int status = 0;
    waitpid(writer, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
  }
  close(ready[1]);
  close(go[0]);
  char name[4096] = {};
  const ssize_t got = read(ready[0], name, sizeof name - 1);
  close(ready[0]);
  if (got <= 0) {
    close(go[1]);
    int status = 0;
    waitpid(parent, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no time namespace can be made here";
    FAIL() << "the writer did not start: " << status;
  }
  const std::string temporary(name, static_cast<std::size_t>(got));
  ASSERT_TRUE(fs::exists(temporary));
  // This process's own open in that folder removes what ended writers left.
  OpenAnOutputIn(dir.path());
  EXPECT_TRUE(fs::exists(temporary)) << "a live writer's temporary was removed";
  ASSERT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  int status = 0;
  ASSERT_EQ(waitpid(parent, &status, 0), parent);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer's commit failed";
  EXPECT_EQ(ReadFile(dir.File("walk.mdd")), Text("cache"));
}

// ---- No clobber ------------------------------------------------------------

class NoClobber : public ::testing::TestWithParam<bool> {};

TEST_P(NoClobber, AnExistingFileIsRefusedAtOpen) {
  TempDir dir;
  const std::string target = dir.File("walk.mdd");
  WriteFile(target, Text("old"));
  OutputFile out;
  EXPECT_EQ(out.Open(target.c_str(), {.replace = false, .unnamedTemporary = GetParam()}),
            Status(StatusCode::kOutputExists));
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"walk.mdd"});
  EXPECT_EQ(ReadFile(target), Text("old"));
}

TEST_P(NoClobber, AFileThatAppearsWhileWritingIsKept) {
  TempDir dir;
  const std::string target = dir.File("walk.mdd");
  OutputFile out;
  ASSERT_EQ(out.Open(target.c_str(), {.replace = false, .unnamedTemporary = GetParam()}), Status());
  ASSERT_EQ(out.Write("new!", 4), Status());
  WriteFile(target, Text("someone else's"));
  EXPECT_EQ(out.Commit(), Status(StatusCode::kOutputExists));
  EXPECT_EQ(ReadFile(target), Text("someone else's"));
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"walk.mdd"});
}

TEST_P(NoClobber, OfTwoWritersOfOneNewNameExactlyOneWins) {
  // Both open while the name is free, both write, both commit.
  TempDir dir;
  const std::string target = dir.File("walk.mdd");
  OutputFile first;
  OutputFile second;
  const OutputOptions options{.replace = false, .unnamedTemporary = GetParam()};
  ASSERT_EQ(first.Open(target.c_str(), options), Status());
  ASSERT_EQ(second.Open(target.c_str(), options), Status());
  ASSERT_EQ(first.Write("first", 5), Status());
  ASSERT_EQ(second.Write("second", 6), Status());
  const Status firstCommit = first.Commit();
  const Status secondCommit = second.Commit();
  const bool firstWon = firstCommit.ok();
  EXPECT_NE(firstWon, secondCommit.ok());
  EXPECT_EQ(firstWon ? secondCommit : firstCommit, Status(StatusCode::kOutputExists));
  EXPECT_EQ(ReadFile(target), Text(firstWon ? "first" : "second"));
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"walk.mdd"});
}

INSTANTIATE_TEST_SUITE_P(Temporaries, NoClobber, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Unnamed" : "Named"; });

// ---- Owner, group, special bits and hard links ---------------------------------

TEST(Ownership, RootKeepsOwnerGroupAndSpecialBits) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another owner";
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    TempDir dir;
    const std::string target = dir.File("walk.mdd");
    WriteFile(target, Text("old"));
    ASSERT_EQ(chown(target.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(target.c_str(), 06750), 0);
    OutputFile out;
    ASSERT_EQ(out.Open(target.c_str(), {.unnamedTemporary = unnamed}), Status());
    ASSERT_EQ(out.Write(kSmallMdd.data(), kSmallMdd.size()), Status());
    ASSERT_EQ(out.Commit(), Status());
    const struct stat after = StatOf(target);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    EXPECT_EQ(after.st_mode & 07777, 06750u);
    EXPECT_EQ(ReadFile(target), kSmallMdd);
  }
}

TEST(Ownership, AnOrdinaryUserDropsSetIdBitsOfAFileItCannotKeep) {
  // nobody may write the file (mode 06777) and the folder, but cannot give
  // the new file the owner 1234: the set-user/group-ID bits must not come
  // with it to a file nobody owns. (The kernel also clears them when an
  // ordinary user writes; the root case above has no such net.)
  TempDir dir;
  const std::string target = dir.File("walk.mdd");
  WriteFile(target, Text("old"));
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set the scene";
  ASSERT_EQ(chown(target.c_str(), 1234, 1234), 0);
  ASSERT_EQ(chmod(target.c_str(), 06777), 0);
  const int status = AsNobody(dir.path(), [&] {
    PointCachePtr cache = SmallCache();
    return WriteMdd(target.c_str(), *cache, {}).ok() ? 0 : 1;
  });
  if (status == 77) GTEST_SKIP() << "cannot run as an ordinary user here";
  ASSERT_EQ(status, 0);
  const struct stat after = StatOf(target);
  EXPECT_EQ(after.st_uid, kNobody);
  EXPECT_EQ(after.st_mode & 07777, 0777u);
  EXPECT_EQ(ReadFile(target), kSmallMdd);
}

// Takes CAP_CHOWN from this process (root keeps CAP_FSETID, so the kernel
// does not clear set-ID bits on write for it); false when that cannot be done.
bool GiveUpChangingOwners() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_CHOWN);
  data[0].permitted &= ~(1u << CAP_CHOWN);
  return syscall(SYS_capset, &header, data) == 0;
}

TEST(Ownership, ARootWriterThatMayNotChangeOwnersDropsSetIdBits) {
  // The new file stays root's: it must not become a set-user-ID root file.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  const std::string target = dir.File("walk.mdd");
  WriteFile(target, Text("old"));
  ASSERT_EQ(chown(target.c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod(target.c_str(), 06755), 0);
  const int status = InChild([&] {
    if (!GiveUpChangingOwners()) return 77;
    PointCachePtr cache = SmallCache();
    return WriteMdd(target.c_str(), *cache, {}).ok() ? 0 : 1;
  });
  if (status == 77) GTEST_SKIP() << "cannot give up CAP_CHOWN here";
  ASSERT_EQ(status, 0);
  const struct stat after = StatOf(target);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_EQ(ReadFile(target), kSmallMdd);
}

TEST(Ownership, AHardLinkedTargetIsDetachedAndSaysSo) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "two links" : "one link");
    TempDir dir;
    const std::string target = dir.File("walk.mdd");
    WriteFile(target, Text("old"));
    if (linked) {
      ASSERT_EQ(link(target.c_str(), dir.File("other.mdd").c_str()), 0);
    }
    OutputFile out;
    ASSERT_EQ(out.Open(target.c_str()), Status());
    EXPECT_EQ(out.detachesHardLinks(), linked);
    ASSERT_EQ(out.Write("new!", 4), Status());
    ASSERT_EQ(out.Commit(), Status());
    EXPECT_EQ(ReadFile(target), Text("new!"));
    if (linked) {
      EXPECT_EQ(ReadFile(dir.File("other.mdd")), Text("old"));
    }
  }
}

// ---- Long names ------------------------------------------------------------------

TEST(LongNames, EveryNameTheFolderTakesCanBeWritten) {
  for (bool unnamed : {true, false}) {
    for (std::size_t length : {std::size_t{200}, std::size_t{242}, std::size_t{250}, std::size_t{255}}) {
      for (bool existing : {false, true}) {
        SCOPED_TRACE(testing::Message() << (unnamed ? "unnamed " : "named ") << length << " bytes"
                                        << (existing ? ", existing" : ""));
        TempDir dir;
        const std::string target = dir.File(std::string(length - 4, 'n') + ".mdd");
        if (existing) WriteFile(target, Text("old"));
        OutputFile out;
        ASSERT_EQ(out.Open(target.c_str(), {.unnamedTemporary = unnamed}), Status());
        ASSERT_EQ(out.Write(kSmallMdd.data(), kSmallMdd.size()), Status());
        ASSERT_EQ(out.Commit(), Status());
        EXPECT_EQ(ReadFile(target), kSmallMdd);
        EXPECT_EQ(Entries(dir.path()).size(), 1u);
        // And through the window's entry point.
        PointCachePtr cache = SmallCache();
        EXPECT_TRUE(WriteMddFile(target.c_str(), cache.get(), false, false, false, false));
      }
    }
  }
}

// ---- On the disk at commit ----------------------------------------------------------

TEST(Durability, CommitLeavesNoDirtyPageUnlessSyncIsOff) {
  // 1 MiB, and the kernel's own writeback waits far longer than this test.
  // New names only: ext4 starts writing back a file renamed over another
  // (auto_da_alloc) by itself, which would hide a missing flush.
  TempDir dir;
  const Bytes data(1 << 20, 0x5A);
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "sync" : "no sync");
    const std::string target = dir.File(sync ? "synced.mdd" : "unsynced.mdd");
    OutputFile out;
    ASSERT_EQ(out.Open(target.c_str(), {.sync = sync}), Status());
    ASSERT_EQ(out.Write(data.data(), data.size()), Status());
    ASSERT_EQ(out.Commit(), Status());
    const int dirty = DirtyPages(target);
    if (dirty < 0) GTEST_SKIP() << "this system does not show dirty pages of a disk-backed file";
    if (sync) {
      EXPECT_EQ(dirty, 0);
    } else {
      EXPECT_GT(dirty, 0) << "(the kernel wrote it back already: a busy machine)";
    }
  }
}

// ---- Write-only targets ---------------------------------------------------------

TEST(WriteOnly, AFileOfMode0200IsReplacedAndKeepsItsMode) {
  TempDir dir;
  const std::string target = dir.File("walk.mdd");
  WriteFile(target, Text("old"));
  ASSERT_EQ(chmod(target.c_str(), 0200), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
  }
  const auto write = [&] {
    PointCachePtr cache = SmallCache();
    const Status status = WriteMdd(target.c_str(), *cache, {});
    if (!status.ok()) std::fprintf(stderr, "%s\n", status.Message().c_str());
    return status.ok() ? 0 : 1;
  };
  // root reads any file: only an ordinary user shows the fault.
  const int status = geteuid() == 0 ? AsNobody(dir.path(), write) : write();
  if (status == 77) GTEST_SKIP() << "cannot run as an ordinary user here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(StatOf(target).st_mode & 07777, 0200u);
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  EXPECT_EQ(ReadFile(target), kSmallMdd);
}

// ---- Reading checks the size before it allocates ------------------------------------

TEST(ReadLimits, AShortFileDeclaringGigabytesIsTruncatedNotOutOfMemory) {
  // 32 bytes declaring 65,536 points x 5,461 samples (4,294,705,152 bytes,
  // within the window's limit). Under an address-space limit 1 GiB above
  // what the process uses, a reader that allocates first fails for memory.
  TempDir dir;
  const std::string path = dir.File("short.pc2");
  WriteFile(path, Pc2File(65536, 0, 0x3F800000, 5461, {}));
  const int status = InChild([&] {
    if (!LimitAddressSpace(1ull << 30)) return 100;
    PointCachePtr cache = FreshCache();
    return static_cast<int>(ReadPc2(path.c_str(), *cache).code());
  });
  EXPECT_EQ(status, static_cast<int>(StatusCode::kTruncated));
}

// ---- No thread for the writer -----------------------------------------------------------

TEST(NoThreads, TheWriterWritesOnTheCallingThread) {
  // nobody may start no process or thread at all (RLIMIT_NPROC 0, which
  // binds every user but root). The file is still written, byte for byte.
  TempDir dir;
  const std::string target = dir.File("walk.mdd");
  // Three buffers' worth, so that the sink hands over more than once.
  std::vector<std::uint32_t> bits(3 * 200000);
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint32_t>(i * 2654435761u);
  PointCachePtr cache = MakeCache(2, 100000, 0.0f, 1.0f, bits);
  const std::string reference = dir.File("reference.mdd");
  ASSERT_EQ(WriteMdd(reference.c_str(), *cache, AxesOf({.swapYZ = true})), Status());
  const auto write = [&] {
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return 77;
    // The limit must really refuse a thread here.
    pthread_t probe;
    if (pthread_create(&probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
      pthread_join(probe, nullptr);
      return 77;
    }
    const Status written = WriteMdd(target.c_str(), *cache, AxesOf({.swapYZ = true}));
    if (!written.ok()) std::fprintf(stderr, "%s\n", written.Message().c_str());
    return written.ok() ? 0 : 1;
  };
  const int status = geteuid() == 0 ? AsNobody(dir.path(), write) : InChild(write);
  if (status == 77) GTEST_SKIP() << "no thread limit can be set here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(target), ReadFile(reference));
}

}  // namespace
}  // namespace ovrel::test
