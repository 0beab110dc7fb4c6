// PC2 reading: header parsing on bytes, and the whole-file read into a
// PointCache. PC2 is little-endian throughout:
//   0  12 bytes  "POINTCACHE2\0"
//   12 u32       version, must be 1
//   16 u32       numPoints
//   20 f32       startFrame
//   24 f32       sampleRate
//   28 u32       numSamples
//   32 f32[numSamples][numPoints][3]  positions; anything after them is ignored
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "io_error.h"

struct PointCache;

namespace ovrel {

inline constexpr unsigned char kPc2Signature[12] = {'P', 'O', 'I', 'N', 'T', 'C',
                                                    'A', 'C', 'H', 'E', '2', 0};
inline constexpr std::size_t kPc2HeaderSize = 32;
inline constexpr std::uint32_t kPc2Version = 1;
// Largest positions block a PointCache may hold, in bytes.
inline constexpr std::uint64_t kMaxCacheBytes = 0xFFFFFFFFu;

enum class Pc2Status {
  kOk,
  kOpenFailed,       // the file cannot be opened (IoError says why)
  kBadSignature,     // the first 12 bytes are not "POINTCACHE2\0", or fewer than 12
  kBadVersion,       // the version is not 1, or fewer than 4 version bytes
  kTruncatedHeader,  // the file ends inside a header field (1 to 3 of its 4 bytes)
  kTooLarge,         // numSamples * numPoints * 12 exceeds kMaxCacheBytes
  kOutOfMemory,      // the positions block could not be allocated
  kTruncated,        // the file ends before the last float of the samples
  kReadError,        // the system reported a read error (IoError says why)
};

// A short English reason, e.g. "not a PC2 file (bad signature)".
const char* Describe(Pc2Status status) noexcept;

struct Pc2Header {
  std::uint32_t version = 0;
  std::uint32_t numPoints = 0;
  float startFrame = 0.0f;
  float sampleRate = 0.0f;
  std::uint32_t numSamples = 0;
  // Bytes of the file the header takes: 16 to 32. A file that ends right after
  // the version or after a whole header field is valid; the missing fields are 0.
  std::size_t size = 0;
};

// Parses a PC2 header from the first bytes of a file. `prefix` holds
// min(32, file size) bytes. Only the first 12 bytes are compared for the
// signature. Returns kOk, kBadSignature, kBadVersion or kTruncatedHeader;
// `header` is written only on kOk.
Pc2Status ParsePc2Header(std::span<const unsigned char> prefix, Pc2Header& header) noexcept;

// Bytes of positions the header describes: numSamples * numPoints * 12, exact.
constexpr std::uint64_t Pc2SampleBytes(const Pc2Header& header) noexcept {
  // Each factor is below 2^32 and the product of the counts below 2^64, but the
  // product times 12 may not be: compare before multiplying.
  const std::uint64_t points = std::uint64_t{header.numSamples} * header.numPoints;
  return points > UINT64_MAX / 12 ? UINT64_MAX : points * 12;
}

// ReadPc2File with the reason. On kOk the record holds the header and every
// position; on any other status the caller releases it with FreePointCache.
// The record is not touched for kOpenFailed, kBadSignature and kBadVersion.
// `error` (may be null) receives the system reason for kOpenFailed and kReadError.
Pc2Status ReadPc2(const char* path, PointCache& cache, IoError* error = nullptr);

}  // namespace ovrel
