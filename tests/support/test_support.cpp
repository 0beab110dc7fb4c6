#include "test_support.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace ovrel {

void PrintTo(const Status& status, std::ostream* out) {
  *out << "Status(code " << static_cast<int>(status.code()) << ", errno " << status.systemError() << ": "
       << status.Message() << ")";
}

}  // namespace ovrel

namespace ovrel::test {

namespace fs = std::filesystem;

std::uint32_t BitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }
float FromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

std::vector<std::uint32_t> BitsOf(const std::vector<float>& values) {
  std::vector<std::uint32_t> bits;
  bits.reserve(values.size());
  for (float value : values) bits.push_back(BitsOf(value));
  return bits;
}

void AppendU32(Bytes& out, std::uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
    out.push_back(static_cast<unsigned char>(value >> shift));
  }
}

void AppendLe32(Bytes& out, std::uint32_t value) { AppendU32(out, value, false); }
void AppendBe32(Bytes& out, std::uint32_t value) { AppendU32(out, value, true); }

Bytes BigEndianWords(std::initializer_list<std::uint32_t> words) {
  return BigEndianWords(std::vector<std::uint32_t>(words));
}

Bytes BigEndianWords(const std::vector<std::uint32_t>& words) {
  Bytes out;
  out.reserve(words.size() * 4);
  for (std::uint32_t w : words) AppendBe32(out, w);
  return out;
}

Bytes Pc2File(std::uint32_t numPoints, std::uint32_t startFrameBits, std::uint32_t sampleRateBits,
              std::uint32_t numSamples, const std::vector<std::uint32_t>& positionBits, std::uint32_t version) {
  // Spelled out here rather than taken from the library, so that a wrong
  // signature in the library cannot hide in both.
  Bytes out = {'P', 'O', 'I', 'N', 'T', 'C', 'A', 'C', 'H', 'E', '2', 0};
  out.reserve(32 + 4 * positionBits.size());
  AppendLe32(out, version);
  AppendLe32(out, numPoints);
  AppendLe32(out, startFrameBits);
  AppendLe32(out, sampleRateBits);
  AppendLe32(out, numSamples);
  for (std::uint32_t w : positionBits) AppendLe32(out, w);
  return out;
}

Bytes MakePc2(std::uint32_t points, float startFrame, float sampleRate, std::uint32_t samples,
              const std::vector<std::uint32_t>& positionBits, std::uint32_t version) {
  return Pc2File(points, BitsOf(startFrame), BitsOf(sampleRate), samples, positionBits, version);
}

Bytes Pc2Bytes(std::uint32_t numPoints, float startFrame, float sampleRate, std::uint32_t numSamples,
               const std::vector<float>& positions, std::uint32_t version) {
  return MakePc2(numPoints, startFrame, sampleRate, numSamples, BitsOf(positions), version);
}

Bytes MakeMdd(std::uint32_t frames, std::uint32_t points, const std::vector<float>& times,
              const std::vector<std::uint32_t>& positionBits) {
  Bytes out;
  out.reserve(8 + 4 * times.size() + 4 * positionBits.size());
  AppendBe32(out, frames);
  AppendBe32(out, points);
  for (float time : times) AppendBe32(out, BitsOf(time));
  for (std::uint32_t bits : positionBits) AppendBe32(out, bits);
  return out;
}

Bytes MddBytes(std::uint32_t frames, std::uint32_t points, const std::vector<float>& times,
               const std::vector<float>& positions) {
  return MakeMdd(frames, points, times, BitsOf(positions));
}

std::vector<std::uint32_t> TrickyFloatBits() {
  return {
      0x00000000, 0x80000000,              // +0, -0
      0x7F800000, 0xFF800000,              // +inf, -inf
      0x7FC00000, 0xFFC00001, 0x7FC12345,  // quiet NaNs, payloads, either sign
      0x7F800001, 0xFFA00005,              // signalling NaNs
      0x00000001, 0x807FFFFF,              // subnormals
      0x7F7FFFFF, 0xFF7FFFFF, 0x00800000,  // largest finite, smallest normal
      0x3F800000, 0xC0000000, 0x40400000,  // 1, -2, 3
      0x3DCCCCCD, 0xBEAAAAAB, 0x12345678,  // 0.1, -1/3, an arbitrary pattern
      0x3F000000,                          // 0.5 (21 values: 7 points)
  };
}

std::vector<std::uint32_t> RandomFloatBits(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint32_t> bits(count);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint32_t& b : bits) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = state;
  }
  return bits;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ovrel-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::List() const {
  const std::set<std::string> names = Entries(path_);
  return {names.begin(), names.end()};
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw std::runtime_error("cannot read " + path);
  return bytes;
}

PointCachePtr FreshCache() { return PointCachePtr(new PointCache{}); }

PointCachePtr MakeCache(std::uint32_t numSamples, std::uint32_t numPoints, float startFrame, float sampleRate,
                        const std::vector<std::uint32_t>& positionBits) {
  PointCachePtr cache = FreshCache();
  cache->numSamples = numSamples;
  cache->numPoints = numPoints;
  cache->startFrame = startFrame;
  cache->sampleRate = sampleRate;
  if (!positionBits.empty()) {
    cache->positions = static_cast<float*>(std::malloc(positionBits.size() * sizeof(float)));
    if (!cache->positions) throw std::bad_alloc();
    // memcpy, not float stores: a signalling NaN must arrive unchanged.
    std::memcpy(cache->positions, positionBits.data(), positionBits.size() * 4);
  }
  return cache;
}

std::vector<std::uint32_t> PositionBits(const PointCache& cache) {
  const std::size_t count = std::size_t{cache.numSamples} * cache.numPoints * 3;
  std::vector<std::uint32_t> bits(count);
  // memcpy, not float loads: a signalling NaN must arrive unchanged.
  if (count != 0) std::memcpy(bits.data(), cache.positions, count * 4);
  return bits;
}

std::size_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

int InChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1000;
  if (child == 0) _exit(body());
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

bool LimitAddressSpace(std::uint64_t extra) {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(statm >> pages)) return false;
  const rlim_t limit = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + extra;
  const rlimit space{limit, limit};
  return setrlimit(RLIMIT_AS, &space) == 0;
}

bool SetImmutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

namespace {

// Whether a write into `path` (a file) or into it (a folder) is refused now.
bool RefusesWrites(const std::string& path) {
  if (fs::is_directory(path)) {
    std::string probe = path + "/probe-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) return true;
    close(fd);
    unlink(probe.c_str());
    return false;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return true;
  close(fd);
  return false;
}

}  // namespace

ReadOnlyGuard::ReadOnlyGuard(std::string path) : path_(std::move(path)) {
  oldPerms_ = fs::status(path_).permissions();
  fs::permissions(path_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Root ignores the mode bits; the immutable flag binds root as well.
  if (!RefusesWrites(path_)) immutable_ = SetImmutable(path_, true);
  effective_ = RefusesWrites(path_);
}

ReadOnlyGuard::~ReadOnlyGuard() {
  if (immutable_) SetImmutable(path_, false);
  std::error_code ec;
  fs::permissions(path_, oldPerms_, ec);
}

int DirtyPages(const std::string& path) {
  struct statfs fsInfo {};
  constexpr long kTmpfsMagic = 0x01021994;
  if (statfs(path.c_str(), &fsInfo) != 0 || fsInfo.f_type == kTmpfsMagic) return -1;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const off_t size = lseek(fd, 0, SEEK_END);
  const long page = sysconf(_SC_PAGESIZE);
  void* map = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return -1;
  const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  const int flags = open("/proc/kpageflags", O_RDONLY | O_CLOEXEC);
  int dirty = 0;
  for (off_t at = 0; dirty >= 0 && at < size; at += page) {
    const volatile unsigned char touch = static_cast<const unsigned char*>(map)[at];
    (void)touch;
    std::uint64_t entry = 0;
    std::uint64_t bits = 0;
    const auto index = (reinterpret_cast<std::uintptr_t>(map) + static_cast<std::uintptr_t>(at)) / page;
    if (pagemap < 0 || flags < 0 ||
        pread(pagemap, &entry, 8, static_cast<off_t>(index * 8)) != 8 || (entry >> 63) == 0 ||
        (entry & ((1ull << 55) - 1)) == 0 ||
        pread(flags, &bits, 8, static_cast<off_t>((entry & ((1ull << 55) - 1)) * 8)) != 8) {
      dirty = -1;
      break;
    }
    if (bits & (1u << 4)) ++dirty;  // KPF_DIRTY
  }
  if (pagemap >= 0) close(pagemap);
  if (flags >= 0) close(flags);
  munmap(map, static_cast<std::size_t>(size));
  return dirty;
}

}  // namespace ovrel::test
