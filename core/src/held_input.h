// Positions of a source held back on disk while the MDD time table goes out:
// the pacing of a conversion from a pipe.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "pipeline.h"

namespace ovrel::internal {

// Input held back on disk: an unnamed file in $TMPDIR (else /tmp), gone with
// the process whatever ends it. Writes gather in memory up to one chunk, so
// that small chunks (a sample of a few points) cost no system call each.
class HeldInput {
 public:
  HeldInput() = default;
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;
  ~HeldInput();

  // Appends `data`; the file is made on the first call. kHoldFailed with
  // errno when the file cannot be made or written.
  Status Write(std::span<const unsigned char> data);
  // Writes what Write gathered; call before ReadAt.
  Status Flush();
  // Reads exactly `size` bytes at `offset` of what was flushed.
  Status ReadAt(std::uint64_t offset, unsigned char* data, std::size_t size);

 private:
  Status Open();

  int fd_ = -1;
  std::unique_ptr<unsigned char[]> pending_;
  std::size_t fill_ = 0;  // bytes of pending_ not yet written
};

// The positions of another source, paced by its input. From a pipe the MDD
// time table, which comes before the positions, would otherwise go out before
// a single position has arrived: 32 bytes declaring billions of frames would
// write gigabytes of times before the input turns out short. So while the
// times are written (Arrived), the source's chunks are taken and held back on
// disk, at most as many bytes as the time table has (each frame has at least
// one point: 12 bytes of positions per 4 of time), and delivered first. A
// source that cannot be read from a pipe (a backward slice, interpolation)
// fails there too, before the table goes out.
class HeldBackPositions final : public PositionChunks {
 public:
  explicit HeldBackPositions(PositionChunks& source) noexcept : PositionChunks(source.order()), source_(source) {}

  Status Arrived(std::uint64_t bytes) override;
  Status Next(std::span<const unsigned char>& chunk) override;

 private:
  PositionChunks& source_;
  HeldInput store_;
  bool drained_ = false;     // the source has given all it has
  std::uint64_t held_ = 0;   // bytes held back
  std::uint64_t given_ = 0;  // of those, delivered again
  std::unique_ptr<unsigned char[]> back_;
};

}  // namespace ovrel::internal
