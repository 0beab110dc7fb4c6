// Writing a file all or nothing: the temporary file and its rename, failures
// that leave the target as it was, permission bits, symbolic links and
// targets that are written directly (devices, FIFOs, adopted streams).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovrel/convert.h"
#include "ovrel/mdd.h"
#include "ovrel/records.h"
#include "ovrel/output_file.h"
#include "ovrel/point_cache.h"
#include "test_support.h"

// Failures the system gives only on a failing disk or network file system,
// injected for the calls of this program (the library is linked statically
// into it): once armed, the next fsync of a folder, or the next close of a
// regular file, does its work and then fails with EIO. Unarmed, both are the
// system calls themselves.
namespace {
std::atomic<bool> failFolderSync{false};
std::atomic<bool> failFileClose{false};
}  // namespace

extern "C" int fsync(int fd) {
  struct stat st {};
  const int done = static_cast<int>(::syscall(SYS_fsync, fd));
  if (done == 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && failFolderSync.exchange(false)) {
    errno = EIO;
    return -1;
  }
  return done;
}

extern "C" int close(int fd) {
  struct stat st {};
  const bool regular = failFileClose.load() && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const int done = static_cast<int>(::syscall(SYS_close, fd));
  if (done == 0 && regular && failFileClose.exchange(false)) {
    errno = EIO;
    return -1;
  }
  return done;
}

namespace ovrel::test {
namespace {

namespace fs = std::filesystem;

// Two samples of one point, start 1, rate 1, no options: 40 bytes.
PointCachePtr SmallCache() {
  return MakeCache(2, 1, 1.0f, 1.0f,
                   {0x3F800000, 0x40000000, 0x40400000, 0x40800000, 0x40A00000, 0x40C00000});
}
const Bytes kSmallMdd = BigEndianWords({2, 1, 0x3F800000, 0x40000000, 0x3F800000, 0x40000000,
                                        0x40400000, 0x40800000, 0x40A00000, 0x40C00000});

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// Everything a failed write must leave as it was: each entry's type, mode,
// and content (file bytes, link target or the names in a folder).
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> result;
  for (const std::string& name : Entries(folder)) {
    const std::string path = (folder / name).string();
    const mode_t mode = ModeOf(path);
    std::string desc = std::to_string(mode) + ":";
    if (S_ISREG(mode)) {
      // Short contents as they are, longer ones as size and FNV-1a hash.
      const Bytes b = ReadFile(path);
      if (b.size() <= 64) {
        desc.append(b.begin(), b.end());
      } else {
        std::uint64_t hash = 0xCBF29CE484222325u;
        for (unsigned char c : b) hash = (hash ^ c) * 0x100000001B3u;
        desc += std::to_string(b.size()) + " bytes, hash " + std::to_string(hash);
      }
    } else if (S_ISLNK(mode)) {
      desc += fs::read_symlink(path).string();
    } else if (S_ISDIR(mode)) {
      for (const std::string& inner : Entries(path)) desc += inner + "/";
    }
    result[name] = desc;
  }
  return result;
}

// Both entry points refuse the target with a reason among `codes`.
void ExpectRefused(const std::string& path, const std::set<int>& codes) {
  PointCachePtr cache = SmallCache();
  const Status error = WriteMdd(path.c_str(), *cache, {});
  EXPECT_FALSE(error.ok()) << "written although it should fail: " << path;
  EXPECT_TRUE(error.aboutOutput()) << error.Message();
  EXPECT_TRUE(codes.count(error.systemError())) << error.Message();
  EXPECT_FALSE(WriteMddFile(path.c_str(), cache.get(), true, true, false, false));
}

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(umask(mask)) {}
  ~UmaskGuard() { umask(old_); }

 private:
  mode_t old_;
};

// Lowers the file-size limit so that writes beyond `bytes` fail with EFBIG
// (the signal that would otherwise end the process is ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  bool active() const { return active_; }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
  bool active_ = false;
};

TEST(OutputFile, NewFileGetsTheUsualModeAndNothingElseStays) {
  for (mode_t mask : {mode_t{022}, mode_t{002}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    UmaskGuard guard(mask);
    TempDir dir;
    PointCachePtr cache = SmallCache();
    ASSERT_TRUE(WriteMddFile(dir.File("new.mdd").c_str(), cache.get(), false, false, false, false));
    EXPECT_EQ(ReadFile(dir.File("new.mdd")), kSmallMdd);
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"new.mdd"});
    // As a file created with fopen "wb" would be.
    EXPECT_EQ(ModeOf(dir.File("new.mdd")) & 07777, 0666 & ~mask);
  }
}

TEST(OutputFile, ExistingFileIsReplacedWholeAndKeepsItsMode) {
  for (mode_t mode : {mode_t{0600}, mode_t{0604}, mode_t{0640}, mode_t{0755}}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    TempDir dir;
    const std::string path = dir.File("old.mdd");
    WriteFile(path, Bytes(1000, 0xEE));  // longer than the new content
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    PointCachePtr cache = SmallCache();
    ASSERT_TRUE(WriteMddFile(path.c_str(), cache.get(), false, false, false, false));
    EXPECT_EQ(ReadFile(path), kSmallMdd);
    EXPECT_EQ(ModeOf(path) & 07777, mode);
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"old.mdd"});
  }
}

TEST(OutputFile, SymbolicLinksAreFollowed) {
  // a/outer -> ../b/inner -> real.mdd, both relative to their own folders.
  TempDir dir;
  fs::create_directory(dir.path() / "a");
  fs::create_directory(dir.path() / "b");
  const std::string real = dir.File("b/real.mdd");
  WriteFile(real, Text("old content"));
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  fs::create_symlink("real.mdd", dir.path() / "b/inner");
  fs::create_symlink("../b/inner", dir.path() / "a/outer");

  PointCachePtr cache = SmallCache();
  ASSERT_TRUE(WriteMddFile(dir.File("a/outer").c_str(), cache.get(), false, false, false, false));
  EXPECT_EQ(ReadFile(real), kSmallMdd);
  EXPECT_EQ(ModeOf(real) & 07777, 0640u);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "a/outer"));
  EXPECT_EQ(fs::read_symlink(dir.path() / "a/outer"), "../b/inner");
  EXPECT_EQ(fs::read_symlink(dir.path() / "b/inner"), "real.mdd");
  EXPECT_EQ(Entries(dir.path() / "a"), std::set<std::string>{"outer"});
  EXPECT_EQ(Entries(dir.path() / "b"), (std::set<std::string>{"inner", "real.mdd"}));
}

// Until Commit the target keeps what it held. The new file has no name (the
// folder shows nothing new), or, as on a file system without unnamed files, a
// temporary name in the target's folder; either is gone after Commit, Abort
// or destruction.
TEST(OutputFile, TemporaryFileLifecycle) {
  enum class End { kCommit, kAbort, kDestroy };
  for (bool unnamed : {true, false}) {
    for (bool existing : {true, false}) {
      for (End end : {End::kCommit, End::kAbort, End::kDestroy}) {
        SCOPED_TRACE(testing::Message() << "unnamed " << unnamed << " existing " << existing << " ending "
                                        << static_cast<int>(end));
        TempDir dir;
        const std::string target = dir.File("t.mdd");
        if (existing) WriteFile(target, Text("old"));
        const std::set<std::string> before = Entries(dir.path());
        std::string temp;
        {
          OutputFile out;
          ASSERT_EQ(out.Open(target.c_str(), {.unnamedTemporary = unnamed}), Status());
          temp = out.temporaryPath();
          if (unnamed) {
            EXPECT_EQ(temp, "");
            EXPECT_EQ(Entries(dir.path()), before);
          } else {
            ASSERT_FALSE(temp.empty());
            EXPECT_EQ(fs::path(temp).parent_path(), dir.path());
            EXPECT_TRUE(fs::is_regular_file(temp));
            EXPECT_EQ(Entries(dir.path()).size(), before.size() + 1);
          }
          ASSERT_EQ(out.Write("new!", 4), Status());
          EXPECT_EQ(fs::exists(target), existing);
          if (existing) {
            EXPECT_EQ(ReadFile(target), Text("old"));
          }
          if (end == End::kCommit) {
            EXPECT_EQ(out.Commit(), Status());
            EXPECT_EQ(out.temporaryPath(), "");
          } else if (end == End::kAbort) {
            out.Abort();
            out.Abort();
            EXPECT_EQ(out.temporaryPath(), "");
          }
        }
        if (!temp.empty()) {
          EXPECT_FALSE(fs::exists(temp));
        }
        if (end == End::kCommit) {
          EXPECT_EQ(ReadFile(target), Text("new!"));
        } else if (existing) {
          EXPECT_EQ(ReadFile(target), Text("old"));
        }
        const bool targetThere = existing || end == End::kCommit;
        EXPECT_EQ(Entries(dir.path()), targetThere ? std::set<std::string>{"t.mdd"} : std::set<std::string>{});
      }
    }
  }
}

// Targets that cannot be written: false with a reason, and the folder exactly
// as before (no temporary file, the old file intact).
TEST(OutputFileFailure, Directory) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  WriteFile(dir.File("sub/keep"), Text("keep"));
  const auto before = Snapshot(dir.path());
  const auto inside = Snapshot(dir.path() / "sub");
  ExpectRefused(dir.File("sub"), {EISDIR});
  EXPECT_EQ(Snapshot(dir.path()), before);
  EXPECT_EQ(Snapshot(dir.path() / "sub"), inside);
}

TEST(OutputFileFailure, MissingFolder) {
  TempDir dir;
  ExpectRefused(dir.File("missing/out.mdd"), {ENOENT});
  EXPECT_TRUE(Entries(dir.path()).empty());
}

TEST(OutputFileFailure, ReadOnlyFile) {
  TempDir dir;
  const std::string path = dir.File("ro.mdd");
  WriteFile(path, Text("old content"));
  ReadOnlyGuard guard(path);
  if (!guard.effective()) GTEST_SKIP() << "nothing here makes a file read-only for this user";
  const auto before = Snapshot(dir.path());
  ExpectRefused(path, {EACCES, EPERM, EROFS});
  EXPECT_EQ(Snapshot(dir.path()), before);
}

enum class UserRun { kTrue, kFalse, kImpossible };

// Runs `body` as an ordinary user when this process is root (in a child that
// gives up root and owns `folder`), else directly. kImpossible when root could
// not be given up or the ordinary user cannot reach the folder.
UserRun AsOrdinaryUser(const fs::path& folder, const std::function<bool()>& body) {
  if (geteuid() != 0) return body() ? UserRun::kTrue : UserRun::kFalse;
  constexpr uid_t kNobody = 65534;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) return UserRun::kImpossible;
  }
  if (chown(folder.c_str(), kNobody, kNobody) != 0) return UserRun::kImpossible;
  const pid_t child = fork();
  if (child < 0) return UserRun::kImpossible;
  if (child == 0) {
    const bool dropped = setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
    if (!dropped || access(folder.c_str(), W_OK | X_OK) != 0) _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return UserRun::kImpossible;
  switch (WEXITSTATUS(status)) {
    case 0: return UserRun::kTrue;
    case 1: return UserRun::kFalse;
    default: return UserRun::kImpossible;
  }
}

TEST(OutputFileFailure, ReadOnlyFileOfAnOrdinaryUser) {
  // The folder would let the file be renamed over: only the check that the
  // file itself is writable refuses it.
  TempDir dir;
  const std::string path = dir.File("ro.mdd");
  WriteFile(path, Text("old content"));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const auto before = Snapshot(dir.path());
  const UserRun refused = AsOrdinaryUser(dir.path(), [&] {
    PointCachePtr cache = SmallCache();
    const Status error = WriteMdd(path.c_str(), *cache, {});
    return error == Status(StatusCode::kOutputOpenFailed, EACCES) &&
           !WriteMddFile(path.c_str(), cache.get(), false, false, false, false);
  });
  if (refused == UserRun::kImpossible) GTEST_SKIP() << "cannot run as an ordinary user here";
  EXPECT_EQ(refused, UserRun::kTrue) << "a read-only file was written, or refused for another reason";
  EXPECT_EQ(Snapshot(dir.path()), before);  // mode and content; the owner changed above
}

TEST(OutputFileFailure, FailedCommitRemovesTheTemporaryFileAtOnce) {
  TempDir dir;
  const std::string target = dir.File("t.mdd");
  WriteFile(target, Text("old"));
  OutputFile out;
  ASSERT_EQ(out.Open(target.c_str(), {.unnamedTemporary = false}), Status());
  const std::string temp = out.temporaryPath();
  ASSERT_FALSE(temp.empty());
  Status committed;
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.active());
    const Bytes block(8192, 0x55);
    out.Write(block.data(), block.size());
    committed = out.Commit();
  }
  EXPECT_EQ(committed, Status(StatusCode::kWriteFailed, EFBIG));
  EXPECT_EQ(out.temporaryPath(), "");
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(out.Write("x", 1), committed);  // the first failure, once anything failed
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"t.mdd"});
  EXPECT_EQ(ReadFile(target), Text("old"));
}

// A fault after the new file took the target's name (the folder's flush, the
// close of an unnamed file) is reported as what it is: the target holds the
// new file. The same fault before the name (the close of a named temporary
// file) leaves the old file, as any failure before the commit does.
TEST(OutputFileFailure, FaultsAfterTheCommitSayTheFileIsInPlace) {
  struct Case {
    const char* name;
    bool unnamed;
    bool existing;
    std::atomic<bool>* fault;
    Status expected;
    bool inPlace;
  };
  const Case cases[] = {
      {"folder flush, unnamed, replacing", true, true, &failFolderSync, Status(StatusCode::kOutputFolderNotSynced, EIO),
       true},
      {"folder flush, unnamed, new file", true, false, &failFolderSync, Status(StatusCode::kOutputFolderNotSynced, EIO),
       true},
      {"folder flush, named, replacing", false, true, &failFolderSync, Status(StatusCode::kOutputFolderNotSynced, EIO),
       true},
      {"close after naming, unnamed", true, true, &failFileClose, Status(StatusCode::kOutputLateCloseFailed, EIO), true},
      {"close before naming, named", false, true, &failFileClose, Status(StatusCode::kCloseFailed, EIO), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.File("t.mdd");
    if (c.existing) WriteFile(target, Text("old"));
    OutputFile out;
    ASSERT_EQ(out.Open(target.c_str(), {.unnamedTemporary = c.unnamed}), Status());
    if (c.unnamed && !out.temporaryPath().empty()) GTEST_SKIP() << "this file system has no unnamed files";
    ASSERT_EQ(out.Write("new!", 4), Status());
    c.fault->store(true);
    const Status committed = out.Commit();
    const bool injected = !c.fault->exchange(false);
    ASSERT_TRUE(injected) << "the armed call never ran";
    EXPECT_EQ(committed, c.expected) << committed.Message();
    EXPECT_EQ(committed.committed(), c.inPlace);
    EXPECT_EQ(committed.aboutOutput(), !c.inPlace);  // "cannot write NAME: " only when nothing was written
    EXPECT_EQ(Entries(dir.path()), (c.existing || c.inPlace) ? std::set<std::string>{"t.mdd"} : std::set<std::string>{});
    if (c.inPlace) {
      EXPECT_EQ(ReadFile(target), Text("new!"));
      EXPECT_EQ(committed.Message().rfind("the output is in place, but ", 0), 0u) << committed.Message();
    } else {
      EXPECT_EQ(ReadFile(target), Text("old"));
    }
  }
}

TEST(OutputFileFailure, WritableFileInReadOnlyFolderAndFailingWrite) {
  // No temporary file can be made beside the target, and the writes fail part
  // way (a file-size limit of 4 KiB against a 24 KB cache). Whether the writer
  // refuses such a folder or writes in place, a failure must leave the old
  // bytes where they were.
  TempDir dir;
  fs::create_directory(dir.path() / "locked");
  const std::string path = dir.File("locked/out.mdd");
  WriteFile(path, Text("old content"));
  ReadOnlyGuard guard(dir.File("locked"));
  if (!guard.effective()) GTEST_SKIP() << "nothing here makes a folder read-only for this user";
  const auto before = Snapshot(dir.path() / "locked");
  PointCachePtr cache = MakeCache(1, 2000, 0.0f, 1.0f, std::vector<std::uint32_t>(6000, 0x3F800000));
  bool written = true;
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.active());
    written = WriteMddFile(path.c_str(), cache.get(), false, false, false, false);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(Snapshot(dir.path() / "locked"), before);
}

TEST(OutputFileFailure, WriteFailsHalfway) {
  // A file-size limit of 4 KiB fails the writes part way: once among the
  // positions (2,000 points), once among the frame times (300,000 frames).
  TempDir dir;
  const std::string path = dir.File("out.mdd");
  WriteFile(path, Text("old content"));
  const auto before = Snapshot(dir.path());
  PointCachePtr points = MakeCache(1, 2000, 0.0f, 1.0f, std::vector<std::uint32_t>(6000, 0x3F800000));
  PointCachePtr frames = MakeCache(300000, 0, 0.0f, 1.0f, {});
  for (const PointCache* cache : {points.get(), frames.get()}) {
    SCOPED_TRACE(testing::Message() << cache->numSamples << " frames");
    Status error;
    bool plain = true;
    {
      FileSizeLimit limit(4096);
      ASSERT_TRUE(limit.active());
      error = WriteMdd(path.c_str(), *cache, {});
      plain = WriteMddFile(path.c_str(), cache, false, false, false, false);
    }
    EXPECT_EQ(error, Status(StatusCode::kWriteFailed, EFBIG));
    EXPECT_FALSE(plain);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// A private device node of the given kind when this process may make and open
// one, else "".
std::string PrivateDevice(const TempDir& dir, const char* name, unsigned minor) {
  const std::string path = dir.File(name);
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return "";
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    unlink(path.c_str());
    return "";
  }
  close(fd);
  return path;
}

// Character devices are written directly and stay what they are. A private
// node is tried first, so a writer that would replace the device never gets
// at the system's own.
TEST(OutputTargets, DevNullIsWrittenDirectly) {
  TempDir dir;
  PointCachePtr cache = SmallCache();
  std::vector<std::string> targets;
  if (std::string own = PrivateDevice(dir, "null", 3); !own.empty()) targets.push_back(own);
  targets.push_back("/dev/null");
  for (const std::string& path : targets) {
    SCOPED_TRACE(path);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const Status error = WriteMdd(path.c_str(), *cache, AxesOf({.swapYZ = true}));
    ASSERT_EQ(error, Status());
    ASSERT_TRUE(WriteMddFile(path.c_str(), cache.get(), false, false, false, false));
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    ASSERT_TRUE(S_ISCHR(after.st_mode));
    ASSERT_EQ(after.st_rdev, before.st_rdev);
    if (path != "/dev/null") {
      ASSERT_EQ(Entries(dir.path()), std::set<std::string>{"null"});
    }
  }
}

TEST(OutputTargets, DevFullReportsTheFailedWrite) {
  // 40 bytes may sit in a buffer until the flush or the close: that failure
  // counts too.
  TempDir dir;
  std::vector<std::string> targets;
  if (std::string own = PrivateDevice(dir, "full", 7); !own.empty()) targets.push_back(own);
  targets.push_back("/dev/full");
  // Megabytes, more than the writer can hold back: the failure must stop it.
  PointCachePtr large = MakeCache(5, 40000, 0.0f, 1.0f, std::vector<std::uint32_t>(600000, 0x40000000));
  for (const std::string& path : targets) {
    SCOPED_TRACE(path);
    ExpectRefused(path, {ENOSPC});
    const Status error = WriteMdd(path.c_str(), *large, AxesOf({.invertX = true}));
    EXPECT_EQ(error, Status(StatusCode::kWriteFailed, ENOSPC));
    ASSERT_TRUE(S_ISCHR(ModeOf(path)));
    if (path != "/dev/full") {
      ASSERT_EQ(Entries(dir.path()), std::set<std::string>{"full"});
    }
  }
}

TEST(OutputTargets, FifoIsWrittenDirectly) {
  TempDir dir;
  const std::string path = dir.File("pipe");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  Bytes received;
  std::thread reader([&] {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    unsigned char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) received.insert(received.end(), buf, buf + n);
    close(fd);
  });
  PointCachePtr cache = SmallCache();
  const bool ok = WriteMddFile(path.c_str(), cache.get(), false, false, false, false);
  // Releases the reader when the writer never opened the FIFO.
  if (const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) close(fd);
  reader.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(received, kSmallMdd);
  EXPECT_TRUE(S_ISFIFO(ModeOf(path)));
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"pipe"});
}

TEST(OutputTargets, FifoWhoseReaderLeavesIsAFailedWrite) {
  // The reader takes 4 bytes and closes its end: the rest of a 2.4 MB file
  // cannot be written. That is a failed write (EPIPE), reported as false.
  // Both programs ignore SIGPIPE, as any program that writes to pipes must;
  // the child does the same. The write runs in a child process so that a
  // death shows as this test's failure.
  TempDir dir;
  const std::string path = dir.File("pipe");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGPIPE, SIG_IGN);
    PointCachePtr cache = MakeCache(1, 200000, 0.0f, 1.0f, std::vector<std::uint32_t>(600000, 0x3F800000));
    const Status error = WriteMdd(path.c_str(), *cache, {});
    _exit(error == Status(StatusCode::kWriteFailed, EPIPE) ? 0 : 1);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  unsigned char head[4];
  EXPECT_EQ(read(fd, head, sizeof head), 4);
  close(fd);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(WIFSIGNALED(status)) << "the writer died of signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not reported as EPIPE";
}

TEST(OutputTargets, DevStdoutOnAPipe) {
  // /dev/stdout names a pipe through /proc/self/fd/1: the bytes go into the
  // pipe, as `ovrel-convert in.pc2 /dev/stdout | ...` needs.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    if (dup2(fds[1], STDOUT_FILENO) < 0) _exit(2);
    close(fds[1]);
    PointCachePtr cache = SmallCache();
    _exit(WriteMddFile("/dev/stdout", cache.get(), false, false, false, false) ? 0 : 1);
  }
  close(fds[1]);
  Bytes received;
  unsigned char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) received.insert(received.end(), buf, buf + n);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "WriteMddFile returned false";
  EXPECT_EQ(received, kSmallMdd);
}

TEST(OutputTargets, AdoptedStreamStaysOpen) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    OutputFile out;
    out.Adopt(stream, "scratch");
    EXPECT_EQ(out.Write("abc", 3), Status());
    EXPECT_EQ(out.Commit(), Status());
  }
  EXPECT_GE(std::fputs("def", stream), 0);
  std::rewind(stream);
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, stream), 6u);
  EXPECT_STREQ(text, "abcdef");
  std::fclose(stream);

  // A failing adopted stream: the flush failure is reported, the stream left to its owner.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  {
    OutputFile out;
    out.Adopt(full, "/dev/full");
    out.Write("abc", 3);
    EXPECT_EQ(out.Commit(), Status(StatusCode::kWriteFailed, ENOSPC));
  }
  std::fclose(full);
}


// ---- Files that take their names together ---------------------------------------------------

struct TogetherCase {
  const char* name;
  bool unnamed;
  bool replace;
  std::vector<bool> existing;  // a file of that name before
  int spoilAt;                 // -1, or the file whose name is taken (a folder put there) after staging
};

class Together : public ::testing::TestWithParam<TogetherCase> {};

TEST_P(Together, EveryFileGetsItsNameOrTheFolderIsAsItWas) {
  const TogetherCase& c = GetParam();
  TempDir dir;
  const std::size_t n = c.existing.size();
  const auto nameOf = [&](std::size_t i) { return dir.File("f" + std::to_string(i) + ".obj"); };
  for (std::size_t i = 0; i < n; ++i) {
    if (c.existing[i]) WriteFile(nameOf(i), Text("old"));
  }
  std::vector<std::unique_ptr<OutputFile>> files;
  for (std::size_t i = 0; i < n; ++i) {
    files.push_back(std::make_unique<OutputFile>());
    ASSERT_EQ(files[i]->Open(nameOf(i).c_str(), {.replace = c.replace, .unnamedTemporary = c.unnamed}), Status());
    const std::string text = "new " + std::to_string(i);
    ASSERT_EQ(files[i]->Write(text.data(), text.size()), Status());
    ASSERT_EQ(files[i]->Stage(), Status());
  }
  // Staged: the targets hold what they held; the new files wait under
  // temporary names.
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(fs::exists(nameOf(i)), static_cast<bool>(c.existing[i]));
  std::map<std::string, std::string> before;
  if (c.spoilAt >= 0) {
    const std::string spoiled = nameOf(static_cast<std::size_t>(c.spoilAt));
    fs::remove(spoiled);
    fs::create_directory(spoiled);
  }
  // The temporaries of the staged files aside.
  const auto targets = [&] {
    std::map<std::string, std::string> all = Snapshot(dir.path());
    std::erase_if(all, [](const auto& entry) { return entry.first.rfind(".ovrel-", 0) == 0; });
    return all;
  };
  before = targets();
  std::vector<OutputFile*> pointers;
  for (auto& f : files) pointers.push_back(f.get());
  std::size_t failed = 0, replaced = 0;
  const Status status = OutputFile::CommitTogether(pointers.data(), n, failed, replaced);
  if (c.spoilAt < 0) {
    EXPECT_EQ(status, Status());
    EXPECT_EQ(failed, n);
    std::size_t existed = 0;
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(ReadFile(nameOf(i)), Text(("new " + std::to_string(i)).c_str())) << i;
      existed += c.existing[i] ? 1 : 0;
    }
    EXPECT_EQ(replaced, existed);
    EXPECT_EQ(Entries(dir.path()).size(), n) << "a temporary or a kept old file is left";
  } else {
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(failed, static_cast<std::size_t>(c.spoilAt));
    // Every target as before the commit: old files back, new names gone,
    // no temporary left.
    EXPECT_EQ(targets(), before);
    EXPECT_EQ(Snapshot(dir.path()).size(), before.size()) << "a temporary is left";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Together,
    ::testing::Values(TogetherCase{"NewNames", true, false, {false, false, false}, -1},
                      TogetherCase{"NewNamesNamedTemporaries", false, false, {false, false, false}, -1},
                      TogetherCase{"SomeReplaced", true, true, {true, false, true, false}, -1},
                      TogetherCase{"AllReplacedNamedTemporaries", false, true, {true, true, true}, -1},
                      TogetherCase{"ThirdNameTaken", true, false, {false, false, false, false}, 2},
                      TogetherCase{"ThirdNameTakenNamedTemporaries", false, false, {false, false, false, false}, 2},
                      TogetherCase{"ReplacingLastFails", true, true, {true, false, true, true}, 3},
                      TogetherCase{"ReplacingFirstFails", false, true, {true, true}, 0},
                      TogetherCase{"ReplacedThenFails", true, true, {true, true, false, true, true}, 4}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Together, HundredsOfStagedFilesGoOnASignal) {
  // More staged files than the fixed slots: each is still removed by what a
  // signal runs, and nothing was named.
  TempDir dir;
  std::vector<std::unique_ptr<OutputFile>> files;
  for (int i = 0; i < 600; ++i) {
    files.push_back(std::make_unique<OutputFile>());
    ASSERT_EQ(files.back()->Open(dir.File("f" + std::to_string(i) + ".obj").c_str(), {.sync = false}), Status());
    ASSERT_EQ(files.back()->Write("x", 1), Status());
    ASSERT_EQ(files.back()->Stage(), Status());
  }
  EXPECT_EQ(Entries(dir.path()).size(), 600u);
  RemoveTemporariesNow();
  EXPECT_TRUE(Entries(dir.path()).empty());
}

}  // namespace
}  // namespace ovrel::test
