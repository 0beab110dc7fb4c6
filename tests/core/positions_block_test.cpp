// The positions block: its allocation, the read in shares that fills it (file
// ends and failures in any share, decoding across share ends), and the
// whole-record readers choosing parallel or in-order reads by their source.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "byte_order.h"
#include "ovrel/byte_source.h"
#include "ovrel/mdd.h"
#include "ovrel/pc2.h"
#include "ovrel/records.h"
#include "ovrel/point_cache.h"
#include "positions_block.h"
#include "test_support.h"

namespace ovrel::test {
namespace {

using internal::ReadInShares;
using internal::SharedRead;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::uint64_t kNever = UINT64_MAX;

// Bytes that differ at every position within a long stretch, so that a share
// read from the wrong offset, into the wrong place or decoded twice shows.
Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t state = 12345;
  for (unsigned char& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<unsigned char>(state >> 24);
  }
  return bytes;
}

// Wraps a source and records every ReadAt: its range and its thread. Reads fail with EIO from offset `failAt` on, after the bytes
// before it arrived. Says it reads in parallel only when the wrapped source
// does and `inOrder` is false.
class RecordingSource final : public ByteSource {
 public:
  RecordingSource(ByteSource& inner, bool inOrder = false, std::uint64_t failAt = kNever)
      : inner_(inner), inOrder_(inOrder), failAt_(failAt) {}

  Status ReadAt(std::uint64_t offset, std::span<unsigned char> into, std::size_t& got) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads_.insert(std::this_thread::get_id());
      calls_.emplace_back(offset, into.size());
    }
    Status status;
    got = 0;
    if (offset + into.size() > failAt_) {
      if (offset < failAt_) status = inner_.ReadAt(offset, into.first(static_cast<std::size_t>(failAt_ - offset)), got);
      if (status.ok()) status = Status(StatusCode::kReadError, EIO);
    } else {
      status = inner_.ReadAt(offset, into, got);
    }
    return status;
  }
  std::optional<std::uint64_t> size() const noexcept override { return inner_.size(); }
  bool readsInParallel() const noexcept override { return !inOrder_ && inner_.readsInParallel(); }

  std::size_t threads() const { return threads_.size(); }
  // Offset and size of every read, by offset.
  std::vector<std::pair<std::uint64_t, std::size_t>> calls() const {
    std::vector<std::pair<std::uint64_t, std::size_t>> calls = calls_;
    std::sort(calls.begin(), calls.end());
    return calls;
  }

 private:
  ByteSource& inner_;
  bool inOrder_;
  std::uint64_t failAt_;
  std::mutex mutex_;
  std::set<std::thread::id> threads_;
  std::vector<std::pair<std::uint64_t, std::size_t>> calls_;
};

TEST(PositionsBlock, AllocationIsAlignedAndReleasedWithFree) {
  for (const std::size_t size : {std::size_t{12}, 2 * kMiB - 4, 2 * kMiB, 5 * kMiB + 12}) {
    auto* block = static_cast<unsigned char*>(internal::AllocatePositions(size));
    ASSERT_NE(block, nullptr) << size;
    if (size >= 2 * kMiB) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (2 * kMiB), 0u) << size;
    }
    std::memset(block, 0xA5, size);  // every byte is ours (ASan checks the ends)
    std::free(block);
  }
}

TEST(PositionsBlock, ReadInSharesFillsEveryShareInPlace) {
  // The file: a prefix that is skipped, then the run to read: 5 pieces of 2 MiB,
  // the last one short.
  constexpr std::uint64_t kOffset = 32;
  const std::size_t kRun = 9 * kMiB + 20;
  const Bytes file = Pattern(kOffset + kRun);
  const ByteOrder kSwapped = kHostByteOrder == ByteOrder::kLittle ? ByteOrder::kBig : ByteOrder::kLittle;
  struct Case {
    const char* name;
    std::uint64_t fileLength;  // bytes of `file` present
    std::uint64_t failAt;      // offset from which reads fail
    unsigned threads;
    ByteOrder order;
    std::size_t shares;        // threads that read: one per share
    Status status;
    std::size_t got;
  };
  const Status kOk;
  const Status kEio(StatusCode::kReadError, EIO);
  const Case cases[] = {
      {"whole, one thread", kOffset + kRun, kNever, 1, kHostByteOrder, 1, kOk, kRun},
      {"whole, one thread, decoded", kOffset + kRun, kNever, 1, kSwapped, 1, kOk, kRun},
      {"whole, three threads, decoded", kOffset + kRun, kNever, 3, kSwapped, 3, kOk, kRun},
      {"whole, four threads make three shares of two pieces", kOffset + kRun, kNever, 4, kSwapped, 3, kOk, kRun},
      {"whole, more threads than pieces", kOffset + kRun, kNever, 8, kSwapped, 5, kOk, kRun},
      {"ends in the first share", kOffset + kMiB + 8, kNever, 4, kSwapped, 3, kOk, kMiB + 8},
      {"ends in a later share", kOffset + 6 * kMiB + 4, kNever, 4, kSwapped, 3, kOk, 6 * kMiB + 4},
      {"ends at a share boundary", kOffset + 4 * kMiB, kNever, 3, kSwapped, 3, kOk, 4 * kMiB},
      {"ends before the run", kOffset / 2, kNever, 4, kSwapped, 3, kOk, 0},
      {"fails in the first share, later shares whole", kOffset + kRun, kOffset + 100, 4, kSwapped, 3, kEio, 100},
      {"fails in a later share", kOffset + kRun, kOffset + 5 * kMiB, 4, kSwapped, 3, kEio, 5 * kMiB},
      {"fails in the last share", kOffset + kRun, kOffset + kRun - 4, 8, kSwapped, 5, kEio, kRun - 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes present(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.fileLength));
    MemorySource memory(present);
    RecordingSource in(memory, false, c.failAt);
    Bytes into(kRun, 0);
    const SharedRead read = ReadInShares(in, kOffset, into, c.order, c.threads);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.got, c.got);
    EXPECT_EQ(in.threads(), c.shares);
    // Each share starts on a 2 MiB piece of the run, so no huge page of an
    // aligned block is filled by two threads; together they cover the run.
    std::uint64_t next = kOffset;
    for (const auto& [offset, size] : in.calls()) {
      EXPECT_EQ((offset - kOffset) % (2 * kMiB), 0u) << offset;
      EXPECT_EQ(offset, next);
      next = offset + size;
    }
    EXPECT_EQ(next, kOffset + kRun);
    if (read.status.ok() && read.got == kRun) {
      // Every word in the host's order, also across the ends of the shares.
      Bytes expected(file.begin() + kOffset, file.end());
      if (c.order != kHostByteOrder) {
        for (std::size_t i = 0; i < kRun; i += 4) std::reverse(expected.begin() + i, expected.begin() + i + 4);
      }
      EXPECT_TRUE(into == expected);
    }
  }
}

// 786,432 points x 4 samples: 36 MiB of positions, enough for the readers to
// use more than one thread.
constexpr std::uint32_t kPoints = 786432;
constexpr std::uint32_t kSamples = 4;

std::vector<std::uint32_t> LargeWords() {
  std::vector<std::uint32_t> words(std::size_t{kPoints} * kSamples * 3);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i * 2654435761u);
  return words;
}

using Reader = Status (*)(ByteSource&, PointCache&);
Status ReadPc2Default(ByteSource& in, PointCache& cache) { return ReadPc2(in, cache); }
Status ReadMddDefault(ByteSource& in, PointCache& cache) { return ReadMdd(in, cache); }

// Whole-record reads with the default allocator: a source that reads in
// parallel (a regular file, memory) is read by several threads, one that does
// not (a pipe, or any source that keeps state between reads) by one thread at
// a time; the record is exact either way and its block 2 MiB aligned.
TEST(PositionsBlock, WholeRecordReadsInParallelOnlyWhereTheSourceAllows) {
  const std::vector<std::uint32_t> words = LargeWords();
  std::vector<float> times(kSamples);
  for (std::uint32_t s = 0; s < kSamples; ++s) times[s] = static_cast<float>(s) / 24.0f;
  struct Format {
    const char* name;
    Bytes bytes;
    Reader read;
  };
  const Format formats[] = {
      {"PC2", Pc2File(kPoints, 0, 0x41C00000, kSamples, words), ReadPc2Default},
      {"MDD", MakeMdd(kSamples, kPoints, times, words), ReadMddDefault},
  };
  const bool severalCores = std::thread::hardware_concurrency() > 1;
  TempDir dir;
  for (const Format& f : formats) {
    const std::string path = dir / "record";
    WriteFile(path, f.bytes);
    struct Source {
      const char* name;
      bool file;
      bool inOrder;
    };
    for (const Source s : {Source{"regular file", true, false}, Source{"memory", false, false},
                           Source{"in-order source", false, true}}) {
      SCOPED_TRACE(testing::Message() << f.name << " from " << s.name);
      FileSource file;
      ASSERT_EQ(file.Open(path.c_str()), Status());
      MemorySource memory(f.bytes);
      RecordingSource in(s.file ? static_cast<ByteSource&>(file) : memory, s.inOrder);
      PointCachePtr cache = FreshCache();
      ASSERT_EQ(f.read(in, *cache), Status());
      ASSERT_EQ(cache->numSamples, kSamples);
      ASSERT_EQ(cache->numPoints, kPoints);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cache->positions) % (2 * kMiB), 0u);
      EXPECT_TRUE(PositionBits(*cache) == words);
      if (s.inOrder) {
        EXPECT_EQ(in.threads(), 1u);
      } else if (severalCores) {
        EXPECT_GT(in.threads(), 1u);
      }
    }
  }
}

}  // namespace
}  // namespace ovrel::test
