// What the core, converter and window tests share: byte builders for PC2 and
// MDD files, bit helpers, private temporary folders, whole-file I/O and owned
// point-cache records. No test framework: failures throw.
#pragma once

#include "ovrel/packages.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ovrel/point_cache.h"
#include "ovrel/status.h"

namespace ovrel {
// How GoogleTest shows a Status in a failed expectation.
void PrintTo(const Status& status, std::ostream* out);
}  // namespace ovrel

namespace ovrel::test {

using Bytes = std::vector<unsigned char>;

// The window's four axis options, as the tests spell them.
struct AxisOptions {
  bool swapYZ = false;
  bool invertX = false;
  bool invertY = false;
  bool invertZ = false;
};

inline AxisPermutation AxesOf(const AxisOptions& o) {
  return AxisPermutation::FromOptions(o.swapYZ, o.invertX, o.invertY, o.invertZ);
}

// The IEEE-754 bit pattern of `value`, and back.
std::uint32_t BitsOf(float value);
float FromBits(std::uint32_t bits);
std::vector<std::uint32_t> BitsOf(const std::vector<float>& values);

// Appends `value` as four bytes, least or most significant first.
void AppendLe32(Bytes& out, std::uint32_t value);
void AppendBe32(Bytes& out, std::uint32_t value);
void AppendU32(Bytes& out, std::uint32_t value, bool bigEndian);
// The 32-bit words, each most significant byte first (the MDD order).
Bytes BigEndianWords(std::initializer_list<std::uint32_t> words);
Bytes BigEndianWords(const std::vector<std::uint32_t>& words);

// A PC2 file: signature, `version`, the four header fields (floats given as
// bit patterns) and the position words, all little-endian.
Bytes Pc2File(std::uint32_t numPoints, std::uint32_t startFrameBits, std::uint32_t sampleRateBits,
              std::uint32_t numSamples, const std::vector<std::uint32_t>& positionBits,
              std::uint32_t version = 1);
// The same with the timing as floats.
Bytes MakePc2(std::uint32_t points, float startFrame, float sampleRate, std::uint32_t samples,
              const std::vector<std::uint32_t>& positionBits, std::uint32_t version = 1);
// The same with the positions as floats too.
Bytes Pc2Bytes(std::uint32_t numPoints, float startFrame, float sampleRate, std::uint32_t numSamples,
               const std::vector<float>& positions, std::uint32_t version = 1);

// An MDD file: frames, points, the times, then the position words, all big-endian.
Bytes MakeMdd(std::uint32_t frames, std::uint32_t points, const std::vector<float>& times,
              const std::vector<std::uint32_t>& positionBits);
// The same with the positions as floats.
Bytes MddBytes(std::uint32_t frames, std::uint32_t points, const std::vector<float>& times,
               const std::vector<float>& positions);

// Float bit patterns every position test should carry: both zeros, both
// infinities, quiet and signalling NaNs with payloads and either sign,
// subnormals, the extremes and ordinary values (21 values: 7 points).
std::vector<std::uint32_t> TrickyFloatBits();
// `count` pseudo-random bit patterns (NaNs included), the same for a seed.
std::vector<std::uint32_t> RandomFloatBits(std::size_t count, std::uint32_t seed);

// A folder of its own under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string operator/(const std::string& name) const { return File(name); }
  // Names of the entries in the folder, sorted (temporary files included).
  std::vector<std::string> List() const;

 private:
  std::filesystem::path path_;
};

// Names of the entries of `folder` (no "." or "..").
std::set<std::string> Entries(const std::filesystem::path& folder);

// The whole file; both throw std::runtime_error when the file cannot be
// written or read.
void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

// A fresh record, as a caller hands it to the reader.
PointCachePtr FreshCache();
// A filled record as the reader would leave it; `positionBits` holds
// numSamples * numPoints * 3 words (positions stays null when empty).
PointCachePtr MakeCache(std::uint32_t numSamples, std::uint32_t numPoints, float startFrame,
                        float sampleRate, const std::vector<std::uint32_t>& positionBits);
// The positions of `cache` as bit patterns.
std::vector<std::uint32_t> PositionBits(const PointCache& cache);

// Bytes the process holds from the C heap now (the sanitizer's count in a
// sanitizer build, whose runtime then owns the heap).
std::size_t HeapBytesInUse();

// Runs `body` in a child process and returns its exit status, or -signal
// when it died of a signal (-1000 when no child could be had).
int InChild(const std::function<int()>& body);

// Limits this process's address space (RLIMIT_AS) to what it maps now plus
// `extra` bytes, so that a larger allocation fails; false when the limit
// cannot be set. For a child (InChild): the limit stays for the process.
bool LimitAddressSpace(std::uint64_t extra);

// Sets or clears the immutable inode flag; false when the file system or the
// process's capabilities do not allow it.
bool SetImmutable(const std::string& path, bool on);

// How many of the file's pages the kernel holds as dirty (not yet on the
// disk), from /proc/self/pagemap and /proc/kpageflags; -1 when this system
// does not tell (no root, no kpageflags, or a folder in memory).
int DirtyPages(const std::string& path);

// Makes `path` unwritable in a way that also binds root: write bits removed
// and, for root, the immutable flag. Restores both when destroyed.
class ReadOnlyGuard {
 public:
  explicit ReadOnlyGuard(std::string path);
  ~ReadOnlyGuard();
  ReadOnlyGuard(const ReadOnlyGuard&) = delete;
  ReadOnlyGuard& operator=(const ReadOnlyGuard&) = delete;
  // True when the path really refuses writes now (checked by trying).
  bool effective() const { return effective_; }

 private:
  std::string path_;
  std::filesystem::perms oldPerms_{};
  bool immutable_ = false;
  bool effective_ = false;
};

}  // namespace ovrel::test
