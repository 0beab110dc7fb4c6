#include "positions_block.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <thread>

#include "ovrel/pc2.h"
#include "parallel.h"

namespace ovrel::internal {

void* AllocatePositions(std::size_t bytes) noexcept {
  if (bytes < kHugePageBytes) return std::malloc(bytes);
  void* block = nullptr;
  if (posix_memalign(&block, kHugePageBytes, bytes) != 0) return nullptr;
  // Only a hint: where the kernel refuses it, the block works with small pages.
  // The tail after the last whole 2 MiB stays in small pages, so the block
  // never becomes resident beyond its own size (rounded up to 4 KiB).
  (void)madvise(block, bytes / kHugePageBytes * kHugePageBytes, MADV_HUGEPAGE);
  return block;
}

namespace {

struct Share {
  std::uint64_t offset = 0;
  std::span<unsigned char> into;
  std::size_t got = 0;
  Status status;
};

// Reads one share with one request (the source reads it to its end, the end
// of the data or the first failure) and decodes it when it arrived whole.
void ReadShare(ByteSource& in, ByteOrder order, Share& share) {
  share.status = in.ReadAt(share.offset, share.into, share.got);
  if (!share.status.ok() || share.got != share.into.size()) return;
  // Where the host has the file's order every word already is its own value.
  if (order == kHostByteOrder) return;
  unsigned char* bytes = share.into.data();
  for (std::size_t i = 0; i < share.got; i += 4) {
    StoreU32(bytes + i, LoadU32(bytes + i, order), kHostByteOrder);
  }
}

}  // namespace

SharedRead ReadInShares(ByteSource& in, std::uint64_t offset, std::span<unsigned char> into, ByteOrder order,
                        unsigned threads) {
  assert(into.size() % 4 == 0);
  assert(threads <= 1 || in.readsInParallel());
  const std::size_t size = into.size();
  threads = std::clamp(threads, 1u, kMaxReadThreads);
  const std::size_t pieces = (size + kHugePageBytes - 1) / kHugePageBytes;
  const std::size_t perShare = std::max<std::size_t>(1, (pieces + threads - 1) / threads) * kHugePageBytes;
  std::array<Share, kMaxReadThreads> shares{};
  std::size_t count = 0;
  for (std::size_t start = 0; start < size; start += perShare) {
    Share& share = shares[count++];
    share.offset = offset + start;
    share.into = into.subspan(start, std::min(perShare, size - start));
  }

  std::array<std::thread, kMaxReadThreads> workers;
  std::size_t started = std::min<std::size_t>(count, 1);  // share 0: the calling thread
  try {
    for (; started < count; ++started) {
      workers[started] = std::thread(ReadShare, std::ref(in), order, std::ref(shares[started]));
    }
  } catch (const std::system_error&) {
    // No further thread: the calling thread reads the shares no thread took.
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (i == 0 || i >= started) ReadShare(in, order, shares[i]);
  }
  for (std::thread& worker : workers) {
    if (worker.joinable()) worker.join();
  }

  // The first share that is not whole decides, as one request for the whole
  // run would have ended there.
  SharedRead result;
  for (std::size_t i = 0; i < count; ++i) {
    result.got += shares[i].got;
    if (!shares[i].status.ok()) {
      result.status = shares[i].status;
      break;
    }
    if (shares[i].got != shares[i].into.size()) break;
  }
  return result;
}

unsigned WorkerThreads(std::size_t bytes) noexcept {
  const unsigned cores = CoreCount();
  const std::size_t wanted = std::max<std::size_t>(1, bytes / (std::size_t{16} << 20));
  return static_cast<unsigned>(std::min<std::size_t>({wanted, kMaxReadThreads, cores}));
}

}  // namespace ovrel::internal
