#include "ovrel/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

namespace ovrel {

namespace fs = std::filesystem;

namespace {

// Writes all `size` bytes to `fd`, at `offset` (pwrite) or at its position
// (write), through interruptions and short writes. False with errno set
// when the system refuses (EIO for a write that wrote nothing).
bool WriteFully(int fd, const unsigned char* bytes, std::size_t size, std::optional<std::uint64_t> offset) {
  while (size != 0) {
    const ssize_t done = offset ? ::pwrite(fd, bytes, size, static_cast<off_t>(*offset)) : ::write(fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return false;
    }
    bytes += done;
    size -= static_cast<std::size_t>(done);
    if (offset) *offset += static_cast<std::uint64_t>(done);
  }
  return true;
}

// Named temporary files of this process, for removal from a signal handler.
// A slot is free (0), being filled (1) or holds a complete path (2). Slot i
// is temporarySlots[i] for i below 32, then slot (i - 32) % 256 of chunk
// (i - 32) / 256: chunks are made as more files are pending at once (the
// files of a sequence waiting for their names) and kept for the process's
// life, so that a handler can walk them at any time.
struct TemporarySlot {
  std::atomic<int> state{0};
  char path[4096] = {};
};
constexpr int kStaticSlots = 32;
constexpr int kChunkSlots = 256;
constexpr int kChunks = 1024;
// Zero before the program starts (constinit): a dynamic initialiser would
// touch one page per slot, 32 page faults in every process.
constinit TemporarySlot temporarySlots[kStaticSlots];
constinit std::atomic<TemporarySlot*> temporaryChunks[kChunks] = {};

TemporarySlot* SlotAt(int i) noexcept {
  if (i < kStaticSlots) return &temporarySlots[i];
  TemporarySlot* chunk = temporaryChunks[(i - kStaticSlots) / kChunkSlots].load();
  return chunk == nullptr ? nullptr : &chunk[(i - kStaticSlots) % kChunkSlots];
}

int RegisterTemporary(const std::string& path) noexcept {
  if (path.size() >= sizeof temporarySlots[0].path) return -1;
  for (int i = 0; i < kStaticSlots + kChunks * kChunkSlots; ++i) {
    if (i >= kStaticSlots && (i - kStaticSlots) % kChunkSlots == 0) {
      std::atomic<TemporarySlot*>& chunk = temporaryChunks[(i - kStaticSlots) / kChunkSlots];
      if (chunk.load() == nullptr) {
        TemporarySlot* made = new (std::nothrow) TemporarySlot[kChunkSlots];
        if (made == nullptr) return -1;
        TemporarySlot* expected = nullptr;
        if (!chunk.compare_exchange_strong(expected, made)) delete[] made;
      }
    }
    TemporarySlot& slot = *SlotAt(i);
    int expected = 0;
    if (slot.state.compare_exchange_strong(expected, 1)) {
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.state.store(2);
      return i;
    }
  }
  return -1;  // no slot: not removed on a signal
}

void UnregisterTemporary(int& slot) noexcept {
  if (slot >= 0) SlotAt(slot)->state.store(0);
  slot = -1;
}

// Creations of temporary names in progress (registered, perhaps not yet
// made), and whether a signal is ending the process. The handler may run on
// one thread while others make files: it stops new creations, waits a
// moment for those in progress (whose names are registered), then removes
// every registered name.
std::atomic<int> creating{0};
std::atomic<bool> dying{false};

// Held around registering a temporary name and making the file, so that a
// signal's handler removes the file whichever thread it runs on.
class CreationGuard {
 public:
  CreationGuard() noexcept {
    creating.fetch_add(1);
    if (dying.load()) {
      creating.fetch_sub(1);
      for (;;) ::pause();  // the process is ending by a signal
    }
  }
  ~CreationGuard() { creating.fetch_sub(1); }
  CreationGuard(const CreationGuard&) = delete;
  CreationGuard& operator=(const CreationGuard&) = delete;
};

extern "C" void RemoveTemporariesAndDie(int signal) {
  dying.store(true);
  // At most 100 ms: the handler may have interrupted a creation of its own thread.
  for (int i = 0; i < 100 && creating.load() != 0; ++i) {
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  RemoveTemporariesNow();
  // SA_RESETHAND restored the default action and the signal stays blocked
  // until the handler returns: the raised one then ends the process.
  ::raise(signal);
}

// Blocks every signal that can be blocked in this thread for its lifetime,
// so that a handler never sees a commit half done.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Follows a chain of symbolic links to the path they finally name, which may
// not exist yet (a dangling link names the file to create). Relative link
// targets are taken relative to the link's folder.
fs::path FollowLinks(fs::path path, std::error_code& ec) {
  for (int hops = 0; hops < 40; ++hops) {
    const fs::file_status link = fs::symlink_status(path, ec);
    if (ec || !fs::is_symlink(link)) {
      if (ec && link.type() == fs::file_type::not_found) {
        ec.clear();
      }
      return path;
    }
    fs::path next = fs::read_symlink(path, ec);
    if (ec) {
      return path;
    }
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return path;
}

// The descriptor number when `path` is, or leads through symbolic links to,
// a name of one of this process's descriptors (/dev/fd/N, /proc/self/fd/N,
// /proc/thread-self/fd/N, /proc/PID/fd/N with this PID), else -1.
int NamedDescriptor(const char* path) {
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
  fs::path current(path);
  for (int hops = 0; hops < 40; ++hops) {
    const std::string text = current.lexically_normal().string();
    for (const std::string& prefix :
         {std::string("/dev/fd/"), std::string("/proc/self/fd/"), std::string("/proc/thread-self/fd/"), self}) {
      if (text.size() > prefix.size() && text.size() <= prefix.size() + 9 &&
          text.compare(0, prefix.size(), prefix) == 0 &&
          text.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
        int number = -1;
        std::from_chars(text.data() + prefix.size(), text.data() + text.size(), number);
        return number;
      }
    }
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec) return -1;
    const fs::path next = fs::read_symlink(current, ec);
    if (ec) return -1;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return -1;
}

// ---- Temporary names that say which process wrote them --------------------
//
// ".ovrel-PID-START-HOST-RANDOM.tmp": the writer's process ID, its start time
// (clock ticks after boot, from /proc/PID/stat), a hash of the boot ID, the
// PID namespace and the time namespace (12 hex digits: which kernel run, which
// set of process IDs PID belongs to, and which clock its start time is
// counted on), and 6 random characters. At most 59 bytes. START and HOST
// are 0 where /proc does not tell them; such names are never taken as gone.

// FNV-1a, 64 bits.
std::uint64_t Hash(std::string_view text, std::uint64_t hash = 0xCBF29CE484222325u) {
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3u;
  return hash;
}

// The start time of process `pid` in clock ticks after boot, and whether it
// has ended (a zombie or a dead task that its parent has not collected);
// nullopt when /proc cannot tell.
struct ProcessState {
  std::uint64_t start = 0;
  bool ended = false;
};
std::optional<ProcessState> StateOf(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[1024];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  (void)::close(fd);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  // "PID (COMM) STATE ..." where COMM may hold anything, ')' included: the
  // fields start after the last ')'. STATE is field 3, the start time field 22.
  const char* p = std::strrchr(text, ')');
  if (p == nullptr) return std::nullopt;
  ProcessState state;
  int field = 2;
  for (++p; *p != '\0' && field < 22; ++p) {
    if (*p != ' ') continue;
    ++field;
    if (field == 3) state.ended = p[1] == 'Z' || p[1] == 'X' || p[1] == 'x';
  }
  if (field != 22) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  state.start = std::strtoull(p, &end, 10);
  if (errno != 0 || end == p) return std::nullopt;
  return state;
}

// This process's PID, start time and HOST (see above); 0s for what /proc does
// not tell. Worked out again after a fork.
struct Writer {
  long pid = 0;
  std::uint64_t start = 0;
  std::uint64_t host = 0;  // 48 bits
};
Writer ThisWriter() {
  static std::mutex mutex;
  static Writer cached;
  std::lock_guard lock(mutex);
  const long pid = ::getpid();
  if (cached.pid == pid) return cached;
  Writer writer;
  writer.pid = pid;
  const std::optional<ProcessState> state = StateOf(pid);
  char boot[64] = {};
  const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd >= 0 ? ::read(fd, boot, sizeof boot - 1) : -1;
  if (fd >= 0) (void)::close(fd);
  struct stat ns {};
  if (state && state->start != 0 && got > 0 && ::stat("/proc/self/ns/pid", &ns) == 0) {
    writer.start = state->start;
    std::string identity = std::string(boot, static_cast<std::size_t>(got)) + ":" + std::to_string(ns.st_dev) +
                           ":" + std::to_string(ns.st_ino);
    // /proc shows start times shifted by the reader's time namespace: a
    // writer in another one records a start that this one never sees, so
    // each time namespace is a system of its own. A kernel without them has
    // no /proc/self/ns/time and a single clock.
    if (struct stat time {}; ::stat("/proc/self/ns/time", &time) == 0) {
      identity += ":" + std::to_string(time.st_dev) + ":" + std::to_string(time.st_ino);
    }
    writer.host = Hash(identity) & 0xFFFFFFFFFFFFu;
    if (writer.host == 0) writer.host = 1;
  }
  cached = writer;
  return writer;
}

std::string RandomTemporaryName() {
  static std::mt19937_64 random{std::random_device{}()};
  static std::mutex mutex;
  constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const Writer writer = ThisWriter();
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, ".ovrel-%ld-%llu-%012llx-", writer.pid,
                static_cast<unsigned long long>(writer.start), static_cast<unsigned long long>(writer.host));
  std::string name = prefix;
  {
    std::lock_guard lock(mutex);
    for (int i = 0; i < 6; ++i) name += kAlphabet[random() % (sizeof kAlphabet - 1)];
  }
  return name + ".tmp";
}

// Reads the unsigned number (decimal or lower-case hexadecimal) at the front
// of `text` up to the character `stop`, and drops both; false unless it has 1
// to 20 digits, fits 64 bits and `stop` follows.
bool ParseNumber(std::string_view& text, char stop, int base, std::uint64_t& value) {
  const std::size_t end = text.find(stop);
  if (end == 0 || end == std::string_view::npos || end > 20) return false;
  value = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return false;
    if (value > (UINT64_MAX - static_cast<unsigned>(digit)) / static_cast<unsigned>(base)) return false;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  text.remove_prefix(end + 1);
  return true;
}

// True when `name` is a temporary name of this program whose writer ran on
// this system (same boot, same PID and time namespaces) and has ended: its PID is gone,
// or belongs to a process that started at another time, or to one that ended
// and was not collected yet.
bool WriterIsGone(std::string_view name, const Writer& self) {
  constexpr std::string_view kPrefix = ".ovrel-";
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  std::uint64_t pid = 0, start = 0, host = 0;
  if (!ParseNumber(name, '-', 10, pid) || !ParseNumber(name, '-', 10, start) ||
      !ParseNumber(name, '-', 16, host) || name.size() != 6) {
    return false;
  }
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  // Another system's or an earlier boot's writer may still run elsewhere.
  if (self.host == 0 || host != self.host || start == 0 || pid == 0 || pid > INT32_MAX) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  const std::optional<ProcessState> state = StateOf(static_cast<long>(pid));
  if (!state) return false;  // alive, or /proc hides it: cannot tell
  return state->start != start || state->ended;
}

// Removes, in the folder `folder` (an open descriptor that may be read), the
// temporary files that writers which have ended left behind: only names of
// the pattern above, only regular files owned by this process's user. Each
// folder once per process (a folder of many outputs is listed once).
void RemoveLeftTemporaries(int folder) {
  struct statx info {};
  if (::statx(folder, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0) return;
  const Writer self = ThisWriter();
  if (self.host == 0) return;
  {
    // Device, inode and birth time: a folder made where a removed one was is
    // another folder.
    using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, std::int64_t, std::uint32_t>;
    static std::mutex mutex;
    static std::set<Key> seen;
    static long seenBy = 0;
    std::lock_guard lock(mutex);
    if (seenBy != self.pid) {
      seen.clear();
      seenBy = self.pid;
    }
    const Key key{info.stx_dev_major, info.stx_dev_minor, info.stx_ino,
                  (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : 0,
                  (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_nsec : 0};
    if (!seen.insert(key).second) return;
  }
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    (void)::close(listing);
    return;
  }
  const uid_t user = ::geteuid();
  while (const struct dirent* entry = ::readdir(dir)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (!WriterIsGone(entry->d_name, self)) continue;
    struct stat file {};
    if (::fstatat(folder, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(file.st_mode) || file.st_uid != user) continue;
    (void)::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

void RemoveTemporariesNow() noexcept {
  for (TemporarySlot& slot : temporarySlots) {
    if (slot.state.load() == 2) ::unlink(slot.path);
  }
  for (std::atomic<TemporarySlot*>& chunk : temporaryChunks) {
    TemporarySlot* slots = chunk.load();
    if (slots == nullptr) break;
    for (int i = 0; i < kChunkSlots; ++i) {
      if (slots[i].state.load() == 2) ::unlink(slots[i].path);
    }
  }
}

void RemoveTemporariesOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = RemoveTemporariesAndDie;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND;
      ::sigaction(signal, &action, nullptr);
    }
  });
}

OutputFile::~OutputFile() { Abort(); }

bool OutputFile::Check(bool ok, StatusCode code) {
  if (!ok && status_.ok()) {
    status_ = Status::FromErrno(code);
  }
  return status_.ok();
}

bool OutputFile::Fail(int error, StatusCode code) {
  errno = error;
  return Check(false, code);
}

bool OutputFile::Exists() {
  if (status_.ok()) status_ = Status(StatusCode::kOutputExists);
  return false;
}

Status OutputFile::Open(const char* path, const OutputOptions& options) {
  OpenTarget(path, options);
  return status_;
}

bool OutputFile::OpenTarget(const char* path, const OutputOptions& options) {
  assert(path != nullptr);
  Abort();
  status_ = Status();
  options_ = options;
  detachesLinks_ = false;
  if (*path == '\0') {
    return Fail(ENOENT, StatusCode::kOutputOpenFailed);
  }

  // A name of an open descriptor: write through it, as the shell set it up.
  if (const int named = NamedDescriptor(path); named >= 0) {
    const int flags = ::fcntl(named, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
      return Fail(EBADF, StatusCode::kOutputOpenFailed);
    }
    fd_ = ::fcntl(named, F_DUPFD_CLOEXEC, 3);
    return Check(fd_ >= 0, StatusCode::kOutputOpenFailed);
  }

  struct stat named {};
  bool exists = ::stat(path, &named) == 0;
  if (!exists && errno != ENOENT) {
    return Check(false, StatusCode::kOutputOpenFailed);
  }
  if (exists && S_ISDIR(named.st_mode)) {
    return Fail(EISDIR, StatusCode::kOutputOpenFailed);
  }
  if (exists && !S_ISREG(named.st_mode)) {
    // A device or FIFO cannot be replaced: write to it directly.
    fd_ = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    return Check(fd_ >= 0, StatusCode::kOutputOpenFailed);
  }
  // Only a regular file or a missing name needs the link chain spelled out,
  // to put the new file beside the real target.
  std::error_code ec;
  const fs::path target = FollowLinks(fs::path(path), ec);
  if (ec) {
    return Fail(ec.value(), StatusCode::kOutputOpenFailed);
  }
  if (!OpenReplaceable(target.string(), exists)) {
    Abort();
    return false;
  }
  return true;
}

bool OutputFile::OpenReplaceable(const std::string& target, bool exists) {
  const fs::path targetPath(target);
  const fs::path folder = targetPath.parent_path().empty() ? fs::path(".") : targetPath.parent_path();
  targetName_ = targetPath.filename().string();
  std::error_code ec;
  folderPath_ = fs::absolute(folder, ec).lexically_normal().string();
  // Read access lets Commit flush the folder; a folder that may be entered and
  // written but not listed is still used, without that flush.
  folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0 && errno == EACCES) folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!Check(folder_ >= 0, StatusCode::kCreateFailed)) return false;
  // What killed writers left in this folder goes first (a folder opened for
  // its path only cannot be listed).
  if (const int flags = ::fcntl(folder_, F_GETFL); flags >= 0 && (flags & O_PATH) == 0) {
    RemoveLeftTemporaries(folder_);
  }

  struct stat old {};
  if (exists) {
    if (!options_.replace) return Exists();
    // The target must be writable now, as a direct write would need; write
    // access alone is enough (a file of mode 0200 is writable).
    const int probe = ::openat(folder_, targetName_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (!Check(probe >= 0, StatusCode::kOutputOpenFailed)) return false;
    const bool known = ::fstat(probe, &old) == 0;
    (void)::close(probe);  // nothing was written through it
    if (!Check(known, StatusCode::kOutputOpenFailed)) return false;
    detachesLinks_ = old.st_nlink > 1;
  }

  // The new file is private until it has the old file's owner and mode.
  const mode_t createMode = exists ? 0600 : 0666;
  if (options_.unnamedTemporary && (::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0)) {
    fd_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
    if (fd_ >= 0) {
      unnamed_ = true;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return Check(false, StatusCode::kCreateFailed);
    }
  }
  if (!unnamed_ && !CreateNamed(createMode)) return false;
  replaceable_ = true;

  if (exists) {
    struct stat now {};
    if (!Check(::fstat(fd_, &now) == 0, StatusCode::kCreateFailed)) return false;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
      // Root may keep both; an ordinary user at least a group of its own.
      if (::fchown(fd_, old.st_uid, old.st_gid) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
      if (!Check(::fstat(fd_, &now) == 0, StatusCode::kCreateFailed)) return false;
    }
    mode_t mode = old.st_mode & 07777;
    if (now.st_uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    if (!Check(::fchmod(fd_, mode) == 0, StatusCode::kChmodFailed)) return false;
  }
  return true;
}

bool OutputFile::CreateNamed(int mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = RandomTemporaryName();
    const std::string path = folderPath_.empty() ? name : (fs::path(folderPath_) / name).string();
    // Registered before it exists, so that no signal can leave it behind.
    CreationGuard guard;
    slot_ = folderPath_.empty() ? -1 : RegisterTemporary(path);
    fd_ = ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd_ >= 0) {
      tempName_ = name;
      tempPath_ = path;
      return true;
    }
    const int error = errno;
    UnregisterTemporary(slot_);
    if (error != EEXIST) return Fail(error, StatusCode::kCreateFailed);
  }
  return Fail(EEXIST, StatusCode::kCreateFailed);
}

void OutputFile::Adopt(std::FILE* stream, const char* name) {
  assert(stream != nullptr && name != nullptr);
  Abort();
  status_ = Status();
  stream_ = stream;
  (void)name;
}

Status OutputFile::Write(const void* data, std::size_t size) {
  if (!status_.ok()) {
    return status_;
  }
  if (stream_ == nullptr && fd_ < 0) {
    errno = 0;
    Check(false, StatusCode::kWriteFailed);
    return status_;
  }
  if (size == 0) {
    return status_;
  }
  if (stream_ != nullptr) {
    errno = 0;
    Check(std::fwrite(data, 1, size, stream_) == size, StatusCode::kWriteFailed);
    return status_;
  }
  if (!WriteFully(fd_, static_cast<const unsigned char*>(data), size, std::nullopt)) {
    Check(false, StatusCode::kWriteFailed);
  }
  return status_;
}

// Gives the unnamed file fd_ the name `name` in folder_ (through /proc where
// the file system takes no AT_EMPTY_PATH link); false with errno.
static bool LinkUnnamed(int fd, int folder, const std::string& name) {
  if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  const int direct = errno;
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == ENOENT && ::access("/proc/self/fd", X_OK) != 0) errno = direct;
  return false;
}

// Links the unnamed file to a new temporary name beside the target,
// registered for removal on a signal before it exists.
bool OutputFile::LinkTemporary(StatusCode code) {
  for (int attempt = 0;; ++attempt) {
    const std::string name = RandomTemporaryName();
    const std::string path = folderPath_.empty() ? std::string() : (fs::path(folderPath_) / name).string();
    CreationGuard guard;
    if (!path.empty()) slot_ = RegisterTemporary(path);
    if (LinkUnnamed(fd_, folder_, name)) {
      tempName_ = name;
      tempPath_ = path;
      return true;
    }
    const int error = errno;
    UnregisterTemporary(slot_);
    if (error != EEXIST || attempt == 100) return Fail(error, code);
  }
}

// Opens the target's folder again for a staged file.
bool OutputFile::ReopenFolder() {
  if (folder_ >= 0) return true;
  folder_ = ::open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0 && errno == EACCES) folder_ = ::open(folderPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return Check(folder_ >= 0, StatusCode::kRenameFailed);
}

// Gives the new file the target's name (see Commit); signals are held.
bool OutputFile::Name(StatusCode code) {
  if (unnamed_) {
    // The unnamed file gets a name through its descriptor: directly the
    // target's when nothing may be replaced (the link fails if a file exists),
    // else a temporary name renamed over the target.
    if (!options_.replace) {
      if (LinkUnnamed(fd_, folder_, targetName_)) return true;
      return errno == EEXIST ? Exists() : Check(false, code);
    }
    if (!LinkTemporary(code)) return false;
  }
  if (options_.replace) {
    return Check(::renameat(folder_, tempName_.c_str(), folder_, targetName_.c_str()) == 0, code);
  }
  if (::renameat2(folder_, tempName_.c_str(), folder_, targetName_.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return Exists();
  if (errno != EINVAL && errno != ENOSYS) return Check(false, code);
  // No RENAME_NOREPLACE here: a hard link is refused just as atomically when
  // the name exists; the temporary name then goes.
  if (::linkat(folder_, tempName_.c_str(), folder_, targetName_.c_str(), 0) != 0) {
    return errno == EEXIST ? Exists() : Check(false, code);
  }
  (void)::unlinkat(folder_, tempName_.c_str(), 0);
  ForgetTemporary();
  return true;
}

void OutputFile::ForgetTemporary() {
  UnregisterTemporary(slot_);
  tempName_.clear();
  tempPath_.clear();
}

Status OutputFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  if (!status_.ok()) return status_;
  if (stream_ != nullptr || fd_ < 0 || !replaceable_) {
    errno = ESPIPE;
    Check(false, StatusCode::kWriteFailed);
    return status_;
  }
  if (!WriteFully(fd_, static_cast<const unsigned char*>(data), size, offset)) {
    Check(false, StatusCode::kWriteFailed);
  }
  return status_;
}

Status OutputFile::Commit() {
  if (stream_ != nullptr) {
    errno = 0;
    Check(std::fflush(stream_) == 0, StatusCode::kWriteFailed);
    stream_ = nullptr;
    return status_;
  }
  if (staged_) {
    // Flushed, closed and under its temporary name already.
    ReopenFolder();
  } else {
    if (fd_ < 0) {
      errno = 0;
      Check(false, StatusCode::kWriteFailed);
      return status_;
    }
    if (!replaceable_) {
      const int fd = fd_;
      fd_ = -1;
      Check(::close(fd) == 0 || errno == EINTR, StatusCode::kCloseFailed);
      return status_;
    }
    if (status_.ok() && options_.sync) {
      Check(::fsync(fd_) == 0 || errno == EINVAL, StatusCode::kWriteFailed);
    }
    if (status_.ok() && !unnamed_) {
      // A named file is closed before it gets its name, so that a failing close
      // (some network file systems report write errors only then) replaces nothing.
      const int fd = fd_;
      fd_ = -1;
      Check(::close(fd) == 0 || errno == EINTR, StatusCode::kCloseFailed);
    }
  }
  if (status_.ok()) {
    // Between naming an unnamed file and renaming it over the target only
    // those two system calls run; a SIGKILL there leaves the temporary name,
    // which the next open of an output in this folder removes.
    SignalsHeld held;
    if (Name(StatusCode::kRenameFailed)) ForgetTemporary();
  }
  if (!status_.ok()) {
    Abort();
    return status_;
  }
  return Finish();
}

// After the file took the target's name: closes it and flushes the folder.
// A failure now undoes nothing and is reported as what it is.
Status OutputFile::Finish() {
  if (fd_ >= 0) {
    const int fd = fd_;
    fd_ = -1;
    Check(::close(fd) == 0 || errno == EINTR, StatusCode::kOutputLateCloseFailed);
  }
  if (status_.ok() && options_.sync) {
    // A folder opened for its path only cannot be flushed.
    const int flags = ::fcntl(folder_, F_GETFL);
    if (flags >= 0 && (flags & O_PATH) == 0) {
      Check(::fsync(folder_) == 0 || errno == EINVAL, StatusCode::kOutputFolderNotSynced);
    }
  }
  (void)::close(folder_);
  folder_ = -1;
  replaceable_ = false;
  unnamed_ = false;
  staged_ = false;
  return status_;
}

Status OutputFile::Stage() {
  if (stream_ != nullptr || (fd_ >= 0 && !replaceable_)) return Commit();  // written in place: closed
  if (staged_) return status_;
  if (fd_ < 0) {
    errno = 0;
    Check(false, StatusCode::kWriteFailed);
    return status_;
  }
  if (status_.ok() && options_.sync) {
    Check(::fsync(fd_) == 0 || errno == EINVAL, StatusCode::kWriteFailed);
  }
  if (status_.ok() && unnamed_) LinkTemporary(StatusCode::kRenameFailed);
  if (status_.ok()) {
    const int fd = fd_;
    fd_ = -1;
    Check(::close(fd) == 0 || errno == EINTR, StatusCode::kCloseFailed);
  }
  if (!status_.ok()) {
    Abort();
    return status_;
  }
  unnamed_ = false;
  staged_ = true;
  // The folder is opened again to name the file; without its path it stays open.
  if (!folderPath_.empty() && !tempPath_.empty()) {
    (void)::close(folder_);
    folder_ = -1;
  }
  return status_;
}

Status OutputFile::CommitTogether(OutputFile* const* files, std::size_t count, std::size_t& failed,
                                  std::size_t& replaced) {
  failed = count;
  replaced = 0;
  // A replaced target's old file, under a temporary name until every file
  // has its name.
  struct Kept {
    std::string name;
    int slot = -1;
    bool existed = false;
  };
  std::vector<Kept> kept(count);
  std::size_t i = 0;
  {
    SignalsHeld held;
    for (; i < count; ++i) {
      OutputFile& f = *files[i];
      if (!f.staged_) {
        if (!f.status_.ok()) break;
        continue;  // written in place by Stage
      }
      if (!f.ReopenFolder()) break;
      if (f.options_.replace) {
        struct stat old {};
        kept[i].existed = ::fstatat(f.folder_, f.targetName_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        for (int attempt = 0; kept[i].existed && attempt < 100; ++attempt) {
          const std::string name = RandomTemporaryName();
          CreationGuard guard;
          if (!f.folderPath_.empty()) kept[i].slot = RegisterTemporary((fs::path(f.folderPath_) / name).string());
          if (::linkat(f.folder_, f.targetName_.c_str(), f.folder_, name.c_str(), 0) == 0) {
            kept[i].name = name;
            break;
          }
          const int error = errno;
          UnregisterTemporary(kept[i].slot);
          if (error != EEXIST) break;  // no hard links here: the old file cannot come back
        }
      }
      if (!f.Name(StatusCode::kRenameFailed)) break;
      f.ForgetTemporary();
    }
    if (i < count) {
      failed = i;
      for (std::size_t j = i; j-- > 0;) {
        OutputFile& f = *files[j];
        if (!f.staged_) continue;
        if (!kept[j].name.empty()) {
          if (::renameat(f.folder_, kept[j].name.c_str(), f.folder_, f.targetName_.c_str()) == 0) {
            kept[j].name.clear();
          }
        } else if (!kept[j].existed) {
          (void)::unlinkat(f.folder_, f.targetName_.c_str(), 0);
        }
      }
    }
    for (std::size_t j = 0; j < count; ++j) {
      if (!kept[j].name.empty()) (void)::unlinkat(files[j]->folder_, kept[j].name.c_str(), 0);
      UnregisterTemporary(kept[j].slot);
    }
  }
  if (i < count) {
    const Status status = files[i]->status_;
    for (std::size_t j = 0; j < count; ++j) files[j]->Abort();
    return status;
  }
  Status late;
  for (std::size_t j = 0; j < count; ++j) {
    OutputFile& f = *files[j];
    if (!f.staged_) continue;
    if (kept[j].existed) ++replaced;
    if (Status status = f.Finish(); !status.ok() && late.ok()) late = status;
  }
  return late;
}

void OutputFile::Abort() {
  if (fd_ >= 0) {
    (void)::close(fd_);  // abandoned: its result no longer matters
  }
  fd_ = -1;
  stream_ = nullptr;
  if (!tempName_.empty() && folder_ >= 0) {
    (void)::unlinkat(folder_, tempName_.c_str(), 0);
  } else if (!tempPath_.empty()) {
    (void)::unlink(tempPath_.c_str());  // staged: the folder is closed
  }
  ForgetTemporary();
  if (folder_ >= 0) {
    (void)::close(folder_);
  }
  folder_ = -1;
  unnamed_ = false;
  replaceable_ = false;
  staged_ = false;
}

}  // namespace ovrel
