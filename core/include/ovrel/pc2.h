// The PC2 format, both directions. PC2 is little-endian throughout:
//   0  12 bytes  "POINTCACHE2\0"
//   12 u32       version, must be 1
//   16 u32       numPoints
//   20 f32       startFrame
//   24 f32       sampleRate
//   28 u32       numSamples
//   32 f32[numSamples][numPoints][3]  positions; anything after them is ignored
// A file may end right after the version or after any whole header field; the
// fields it does not reach are 0 and it holds no sample then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "ovrel/byte_source.h"
#include "ovrel/status.h"

struct PointCache;

namespace ovrel {

class OutputFile;

inline constexpr unsigned char kPc2Signature[12] = {'P', 'O', 'I', 'N', 'T', 'C',
                                                    'A', 'C', 'H', 'E', '2', 0};
inline constexpr std::size_t kPc2HeaderSize = 32;
inline constexpr std::uint32_t kPc2Version = 1;
// Largest positions block a PointCache may hold, in bytes.
inline constexpr std::uint64_t kMaxCacheBytes = 0xFFFFFFFFu;

struct Pc2Header {
  std::uint32_t version = kPc2Version;
  std::uint32_t numPoints = 0;
  float startFrame = 0.0f;
  float sampleRate = 0.0f;
  std::uint32_t numSamples = 0;
  // Bytes of the file the header takes: 16 to 32 when parsed, 32 when written.
  std::size_t size = kPc2HeaderSize;
};

// True when `prefix` starts with the 12 signature bytes.
bool HasPc2Signature(std::span<const unsigned char> prefix) noexcept;

// For a header that ends before its 32 bytes (`headerBytes` 16 to 31, as a
// parsed Pc2Header::size): "ends after 20 of 32 bytes"; nothing for a whole one.
std::optional<std::string> ShortPc2HeaderNote(std::size_t headerBytes);

// Parses a header from the first min(32, file size) bytes of a file. Only the
// first 12 bytes are compared for the signature. kOk, kBadSignature,
// kBadVersion (detail: the version), kPc2HeaderTooShort or kTruncatedHeader
// (detail: the prefix size); `header` is written only on kOk.
Status ParsePc2Header(std::span<const unsigned char> prefix, Pc2Header& header) noexcept;

// The 32 bytes of a complete header with `header`'s values (its version and
// size are not read: a written header is always version 1, 32 bytes).
void SerializePc2Header(const Pc2Header& header, std::span<unsigned char, kPc2HeaderSize> out) noexcept;

// Bytes of positions the header describes: numSamples * numPoints * 12, exact.
constexpr ExactSize Pc2PositionBytes(const Pc2Header& header) noexcept {
  return ExactSize{header.numSamples} * header.numPoints * 12;
}
// The whole file as the header describes it.
constexpr ExactSize Pc2FileSize(const Pc2Header& header) noexcept {
  return header.size + Pc2PositionBytes(header);
}

// Reads and parses the header at the start of `in`.
Status ReadPc2Header(ByteSource& in, Pc2Header& header);

// Reads `count` samples from sample `first` on into `out` (count * numPoints *
// 3 host floats), by position. kOutOfRange when first + count exceeds
// numSamples, kTruncated (described: the file size the header describes,
// present: where the data ends) when the data ends before.
Status ReadPc2Samples(ByteSource& in, const Pc2Header& header, std::uint32_t first, std::uint32_t count,
                      float* out);

}  // namespace ovrel
