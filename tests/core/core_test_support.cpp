#include "core_test_support.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "byte_order.h"

namespace ovrel::test {

namespace fs = std::filesystem;

void AppendLe32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void AppendBe32(Bytes& out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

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
              std::uint32_t numSamples, const std::vector<std::uint32_t>& positionBits) {
  Bytes out(std::begin(kPc2Signature), std::end(kPc2Signature));
  AppendLe32(out, 1);
  AppendLe32(out, numPoints);
  AppendLe32(out, startFrameBits);
  AppendLe32(out, sampleRateBits);
  AppendLe32(out, numSamples);
  for (std::uint32_t w : positionBits) AppendLe32(out, w);
  return out;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ovrel-core-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CachePtr FreshCache() { return CachePtr(new PointCache{}); }

CachePtr MakeCache(std::uint32_t numSamples, std::uint32_t numPoints, float startFrame,
                   float sampleRate, const std::vector<std::uint32_t>& positionBits) {
  CachePtr cache = FreshCache();
  cache->numSamples = numSamples;
  cache->numPoints = numPoints;
  cache->startFrame = startFrame;
  cache->sampleRate = sampleRate;
  if (!positionBits.empty()) {
    cache->positions = static_cast<float*>(std::malloc(positionBits.size() * sizeof(float)));
    if (!cache->positions) throw std::bad_alloc();
    for (std::size_t i = 0; i < positionBits.size(); ++i) {
      cache->positions[i] = FloatFromBits(positionBits[i]);
    }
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

}  // namespace ovrel::test
