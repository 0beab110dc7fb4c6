#include "ovrel/mdd.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "byte_order.h"
#include "sample_reader.h"

namespace ovrel {

Status ParseMddHeader(std::span<const unsigned char> prefix, MddHeader& header) noexcept {
  if (prefix.size() < kMddHeaderSize) return Status(StatusCode::kMddHeaderTooShort, 0, prefix.size());
  header.numFrames = LoadU32(prefix.data(), ByteOrder::kBig);
  header.numPoints = LoadU32(prefix.data() + 4, ByteOrder::kBig);
  return Status();
}

void SerializeMddHeader(const MddHeader& header, std::span<unsigned char, kMddHeaderSize> out) noexcept {
  StoreU32(out.data(), header.numFrames, ByteOrder::kBig);
  StoreU32(out.data() + 4, header.numPoints, ByteOrder::kBig);
}

float MddFrameTime(std::uint32_t frame, float startFrame, float sampleRate) noexcept {
  const double quotient = static_cast<double>(frame) / static_cast<double>(sampleRate);
  return static_cast<float>(quotient + static_cast<double>(startFrame));
}

Timing TimingFromMddTimes(std::uint32_t frames, float time0, float time1,
                             std::optional<double> fps) noexcept {
  Timing timing;
  if (frames == 0) return timing;
  const double scale = fps ? *fps : 1.0;
  timing.startFrame = static_cast<float>(static_cast<double>(time0) * scale);
  if (frames >= 2) {
    const double interval = static_cast<double>(time1) - static_cast<double>(time0);
    timing.sampleRate = static_cast<float>(fps ? interval * scale : 1.0 / interval);
  }
  return timing;
}

Status ReadMddHeader(ByteSource& in, MddHeader& header) {
  unsigned char prefix[kMddHeaderSize];
  std::size_t got = 0;
  if (Status status = in.ReadAt(0, prefix, got); !status.ok()) return status;
  return ParseMddHeader({prefix, got}, header);
}

Status ReadMddTimes(ByteSource& in, const MddHeader& header, std::uint32_t first, std::uint32_t count,
                    float* out) {
  if (std::uint64_t{first} + count > header.numFrames) return Status(StatusCode::kOutOfRange);
  return internal::ReadWords(in, kMddHeaderSize + 4 * std::uint64_t{first}, ExactSize{count},
                             ByteOrder::kBig, MddFileSize(header), out);
}

Status ReadMddSamples(ByteSource& in, const MddHeader& header, std::uint32_t first, std::uint32_t count,
                      float* out) {
  if (std::uint64_t{first} + count > header.numFrames) return Status(StatusCode::kOutOfRange);
  const ExactSize offset = MddPositionsOffset(header) + ExactSize{first} * header.numPoints * 12;
  return internal::ReadWords(in, offset, ExactSize{count} * header.numPoints * 3, ByteOrder::kBig,
                             MddFileSize(header), out);
}

}  // namespace ovrel
