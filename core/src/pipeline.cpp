#include "pipeline.h"

#include <cassert>
#include <cstring>

namespace ovrel::internal {
namespace {

// How many of `words` 32-bit floats in byte order `order` are infinite or
// NaN: their exponent bits are all ones.
std::size_t NonFinite(const unsigned char* p, std::size_t words, ByteOrder order) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < words; ++i, p += 4) count += (LoadU32(p, order) & 0x7F800000u) == 0x7F800000u;
  return count;
}

}  // namespace

Status WriteBytes(PipelinedSink& sink, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    std::size_t room = 0;
    unsigned char* p = sink.Reserve(1, room);
    if (p == nullptr) return sink.Finish();
    const std::size_t count = std::min(room, bytes.size());
    std::memcpy(p, bytes.data(), count);
    sink.Advance(count);
    bytes = bytes.subspan(count);
  }
  return Status();
}

Status WritePositions(PipelinedSink& sink, PositionChunks& positions, ByteOrder to,
                      const PointTransform& transform) {
  for (;;) {
    std::span<const unsigned char> chunk;
    if (Status status = positions.Next(chunk); !status.ok()) return status;
    if (chunk.empty()) return Status();
    assert(chunk.size() % 12 == 0);
    const unsigned char* src = chunk.data();
    std::size_t points = chunk.size() / 12;
    while (points != 0) {
      std::size_t room = 0;
      unsigned char* dst = sink.Reserve(12, room);
      if (dst == nullptr) return sink.Finish();
      const std::size_t count = std::min(points, room / 12);
      TransformPoints(src, positions.order(), dst, to, count, transform);
      // A scale may take a finite value beyond single precision: every
      // written position is finite where its input was.
      if (transform.scale != 1.0 && NonFinite(dst, count * 3, to) > NonFinite(src, count * 3, positions.order())) {
        return Status(StatusCode::kNotFinite);
      }
      sink.Advance(count * 12);
      src += count * 12;
      points -= count;
    }
  }
}

Status WritePc2Body(PipelinedSink& sink, const Pc2Header& header, PositionChunks& positions,
                    const PointTransform& transform) {
  unsigned char head[kPc2HeaderSize];
  SerializePc2Header(header, head);
  if (Status status = WriteBytes(sink, head); !status.ok()) return status;
  return WritePositions(sink, positions, ByteOrder::kLittle, transform);
}

Status CommitOrAbort(OutputFile& out, const Status& status) {
  if (!status.ok()) {
    out.Abort();
    return status;
  }
  return out.Commit();
}

}  // namespace ovrel::internal
