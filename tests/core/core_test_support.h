// Shared helpers of the core's tests: byte builders for PC2 and MDD files,
// private temporary folders, whole-file I/O and owned point-cache records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "point_cache.h"

namespace ovrel::test {

using Bytes = std::vector<unsigned char>;

void AppendLe32(Bytes& out, std::uint32_t value);
void AppendBe32(Bytes& out, std::uint32_t value);
// The 32-bit words, each most significant byte first (the MDD order).
Bytes BigEndianWords(std::initializer_list<std::uint32_t> words);
Bytes BigEndianWords(const std::vector<std::uint32_t>& words);

// A complete PC2 file: signature, version 1, the four header fields (floats
// given as bit patterns) and the position words, all little-endian.
Bytes Pc2File(std::uint32_t numPoints, std::uint32_t startFrameBits, std::uint32_t sampleRateBits,
              std::uint32_t numSamples, const std::vector<std::uint32_t>& positionBits);

// A folder of its own under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Names of the entries of `folder` (no "." or "..").
std::set<std::string> Entries(const std::filesystem::path& folder);

void WriteBytes(const std::string& path, const Bytes& bytes);
// The whole file; fails the current test when it cannot be read.
Bytes ReadBytes(const std::string& path);

struct CacheDeleter {
  void operator()(PointCache* cache) const { FreePointCache(cache); }
};
using CachePtr = std::unique_ptr<PointCache, CacheDeleter>;

// A fresh record, as a caller hands it to the reader.
CachePtr FreshCache();
// A filled record as the reader would leave it; `positionBits` holds
// numSamples * numPoints * 3 words (positions stays null when empty).
CachePtr MakeCache(std::uint32_t numSamples, std::uint32_t numPoints, float startFrame,
                   float sampleRate, const std::vector<std::uint32_t>& positionBits);
// The positions of `cache` as bit patterns.
std::vector<std::uint32_t> PositionBits(const PointCache& cache);

// Sets or clears the immutable inode flag; false when the file system or the
// process's capabilities do not allow it.
bool SetImmutable(const std::string& path, bool on);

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
