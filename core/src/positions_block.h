// Filling a long run of 32-bit words (a record's positions) from a byte
// source, in several shares at once where the source allows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "byte_order.h"
#include "ovrel/byte_source.h"
#include "ovrel/status.h"

namespace ovrel::internal {

// The allocator of the whole-record readers: `bytes` bytes that free()
// releases, or null when memory runs out. A block of 2 MiB or more starts on a
// 2 MiB boundary and its whole 2 MiB pieces are marked for transparent huge
// pages, so that filling it takes one page fault per 2 MiB instead of one per
// 4 KiB (and walking it fewer TLB misses); the tail after the last whole 2 MiB
// keeps small pages, so the block is never resident beyond its own size
// rounded up to 4 KiB. A smaller block comes from malloc.
void* AllocatePositions(std::size_t bytes) noexcept;

// The size of a transparent huge page, and of the pieces a run is shared in.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// The most threads one read uses.
inline constexpr unsigned kMaxReadThreads = 8;

// How a read in shares ended.
struct SharedRead {
  // kOk, or the failure of the first share (in file order) that failed.
  Status status;
  // Bytes from the start of the run that arrived without a gap before the
  // first missing one; the whole run arrived when status is kOk and got equals
  // its size.
  std::size_t got = 0;
};

// Reads into.size() bytes (a multiple of 4) of `in` from `offset` into
// `into` and turns every word from `order` into the host's order, in up to
// `threads` (clamped to 1..kMaxReadThreads) contiguous shares of whole 2 MiB
// pieces, so that no huge page of a 2 MiB aligned block is filled by two
// threads. The calling thread takes the first share, one further thread each
// of the others; where no further thread can be started the calling thread
// reads the rest itself. More than one thread only for a source whose
// readsInParallel() is true: its ReadAt is then called from several threads at
// once, each for its own range. A share is decoded only when it arrived whole.
SharedRead ReadInShares(ByteSource& in, std::uint64_t offset, std::span<unsigned char> into, ByteOrder order,
                        unsigned threads);

// The number of threads worth using for `bytes` of reading: one per 16 MiB, at
// least 1, at most kMaxReadThreads and at most the number of cores.
unsigned WorkerThreads(std::size_t bytes) noexcept;

}  // namespace ovrel::internal
