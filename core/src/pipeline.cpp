#include "pipeline.h"

#include "kernels.h"

#include <cassert>
#include <cstring>

namespace ovrel::internal {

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
      const NonFinite found = FindNonFinite(src, count * 3, positions.order());
      const std::uint64_t given = found.count;
      if (given != 0 && positions.nonFinite == 0) positions.firstNonFinite = positions.delivered + found.first;
      positions.nonFinite += given;
      positions.delivered += count * 3;
      if (transform.scale != 1.0 && FindNonFinite(dst, count * 3, to).count > given) {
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
