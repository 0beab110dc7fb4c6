// The format readers and writers on byte sources: read errors in mid-file, a
// failed allocation, sizes known before reading, reads by position, headers
// both ways, the writers from blocks in memory, and the stream pipeline.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_order.h"
#include "ovrel/byte_source.h"
#include "ovrel/convert.h"
#include "ovrel/request.h"
#include "ovrel/mdd.h"
#include "ovrel/output_file.h"
#include "ovrel/pc2.h"
#include "ovrel/records.h"
#include "ovrel/point_cache.h"
#include "test_support.h"

namespace ovrel::test {
namespace {

constexpr std::uint32_t kOne = 0x3F800000;

// Bytes in memory whose reads fail with EIO from offset `failAt` on, and
// which may hide their size as a pipe does.
class FailingSource final : public ByteSource {
 public:
  FailingSource(const Bytes& bytes, std::uint64_t failAt, bool knowsSize = true)
      : memory_(bytes), failAt_(failAt), knowsSize_(knowsSize), size_(bytes.size()) {}
  Status ReadAt(std::uint64_t offset, std::span<unsigned char> into, std::size_t& got) override {
    got = 0;
    if (offset + into.size() > failAt_) {
      // The bytes before the failure arrive, then the system reports an error.
      if (offset < failAt_) memory_.ReadAt(offset, into.first(static_cast<std::size_t>(failAt_ - offset)), got);
      return Status(StatusCode::kReadError, EIO);
    }
    return memory_.ReadAt(offset, into, got);
  }
  std::optional<std::uint64_t> size() const noexcept override {
    if (knowsSize_) return size_;
    return std::nullopt;
  }

 private:
  MemorySource memory_;
  std::uint64_t failAt_;
  bool knowsSize_;
  std::uint64_t size_;
};

std::vector<std::uint32_t> Words(std::size_t count) {
  std::vector<std::uint32_t> words(count);
  for (std::size_t i = 0; i < count; ++i) words[i] = 0x3F800000u + static_cast<std::uint32_t>(i << 12);
  return words;
}

// 3 samples of 2 points: 72 bytes of positions.
const std::vector<std::uint32_t> kWords = Words(18);
const Bytes kPc2 = Pc2File(2, 0x41200000, 0x41C00000, 3, kWords);
const Bytes kMdd = MakeMdd(3, 2, {0.0f, 0.5f, 1.0f}, kWords);

void* NoMemory(std::size_t) { return nullptr; }

int allocations = 0;
void* CountedMalloc(std::size_t size) {
  ++allocations;
  return std::malloc(size);
}

using Reader = Status (*)(ByteSource&, PointCache&, BlockAllocator);
Status ReadPc2With(ByteSource& in, PointCache& cache, BlockAllocator allocate) { return ReadPc2(in, cache, allocate); }
Status ReadMddWith(ByteSource& in, PointCache& cache, BlockAllocator allocate) { return ReadMdd(in, cache, allocate); }

struct Format {
  const char* name;
  const Bytes& bytes;
  Reader read;
  std::uint64_t positionsAt;
};
const Format kFormats[] = {{"PC2", kPc2, ReadPc2With, 32}, {"MDD", kMdd, ReadMddWith, 8 + 12}};

TEST(FormatRead, WholeRecordFromMemory) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    MemorySource in(f.bytes);
    PointCachePtr cache = FreshCache();
    ASSERT_EQ(f.read(in, *cache, std::malloc), Status());
    EXPECT_EQ(cache->numSamples, 3u);
    EXPECT_EQ(cache->numPoints, 2u);
    EXPECT_EQ(PositionBits(*cache), kWords);
  }
  // MDD timing comes from the first two times: start 0, 1 / 0.5 samples per frame.
  MemorySource in(kMdd);
  PointCachePtr cache = FreshCache();
  ASSERT_EQ(ReadMdd(in, *cache), Status());
  EXPECT_EQ(cache->startFrame, 0.0f);
  EXPECT_EQ(cache->sampleRate, 2.0f);
}

// A read error anywhere is the system's reason, whoever reads; the record
// keeps its header values and the caller releases it.
TEST(FormatRead, ReadErrorInMidFile) {
  for (const Format& f : kFormats) {
    for (std::uint64_t failAt : {std::uint64_t{0}, f.positionsAt, f.positionsAt + 30, std::uint64_t{f.bytes.size() - 1}}) {
      SCOPED_TRACE(testing::Message() << f.name << " fails at " << failAt);
      FailingSource in(f.bytes, failAt);
      PointCachePtr cache = FreshCache();
      EXPECT_EQ(f.read(in, *cache, std::malloc), Status(StatusCode::kReadError, EIO));
      if (failAt >= f.positionsAt) {
        EXPECT_EQ(cache->numSamples, 3u);
        EXPECT_EQ(cache->numPoints, 2u);
      }
    }
  }
}

TEST(FormatRead, FailedAllocation) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    MemorySource in(f.bytes);
    PointCachePtr cache = FreshCache();
    EXPECT_EQ(f.read(in, *cache, NoMemory), Status(StatusCode::kOutOfMemory));
    EXPECT_EQ(cache->positions, nullptr);
    EXPECT_EQ(cache->numSamples, 3u);
    EXPECT_EQ(cache->numPoints, 2u);
  }
}

// A source that knows its size is found short before any block is obtained;
// one that does not (a pipe) finds it short while reading. Both give the
// sizes involved.
TEST(FormatRead, TruncatedWithTheSizesInvolved) {
  for (const Format& f : kFormats) {
    const Bytes shortBytes(f.bytes.begin(), f.bytes.end() - 5);
    for (bool knowsSize : {true, false}) {
      SCOPED_TRACE(testing::Message() << f.name << (knowsSize ? " known size" : " unknown size"));
      FailingSource in(shortBytes, UINT64_MAX, knowsSize);
      PointCachePtr cache = FreshCache();
      allocations = 0;
      const Status status = f.read(in, *cache, CountedMalloc);
      EXPECT_EQ(status, Status(StatusCode::kTruncated, 0, f.bytes.size(), shortBytes.size())) << status.Message();
      EXPECT_EQ(allocations, knowsSize ? 0 : 1);
    }
  }
}

TEST(FormatRead, SamplesByPosition) {
  MemorySource pc2(kPc2);
  Pc2Header header;
  ASSERT_EQ(ReadPc2Header(pc2, header), Status());
  MemorySource mdd(kMdd);
  MddHeader mddHeader;
  ASSERT_EQ(ReadMddHeader(mdd, mddHeader), Status());
  EXPECT_EQ(mddHeader.numFrames, 3u);
  EXPECT_EQ(mddHeader.numPoints, 2u);

  for (std::uint32_t first = 0; first < 3; ++first) {
    for (std::uint32_t count = 0; first + count <= 3; ++count) {
      SCOPED_TRACE(testing::Message() << "samples " << first << " + " << count);
      const std::vector<std::uint32_t> expected(kWords.begin() + 6 * first, kWords.begin() + 6 * (first + count));
      std::vector<float> fromPc2(6 * count), fromMdd(6 * count);
      ASSERT_EQ(ReadPc2Samples(pc2, header, first, count, fromPc2.data()), Status());
      ASSERT_EQ(ReadMddSamples(mdd, mddHeader, first, count, fromMdd.data()), Status());
      EXPECT_EQ(BitsOf(fromPc2), expected);
      EXPECT_EQ(BitsOf(fromMdd), expected);
    }
  }
  float time = 0.0f;
  ASSERT_EQ(ReadMddTimes(mdd, mddHeader, 2, 1, &time), Status());
  EXPECT_EQ(time, 1.0f);

  float unused[6];
  EXPECT_EQ(ReadPc2Samples(pc2, header, 3, 1, unused), Status(StatusCode::kOutOfRange));
  EXPECT_EQ(ReadPc2Samples(pc2, header, 0xFFFFFFFF, 2, unused), Status(StatusCode::kOutOfRange));
  EXPECT_EQ(ReadMddSamples(mdd, mddHeader, 2, 2, unused), Status(StatusCode::kOutOfRange));
  EXPECT_EQ(ReadMddTimes(mdd, mddHeader, 3, 1, unused), Status(StatusCode::kOutOfRange));
}

TEST(FormatHeaders, SerialiseMatchesTheBuildersAndParsesBack) {
  Pc2Header pc2;
  pc2.numPoints = 2;
  pc2.startFrame = FromBits(0x41200000);
  pc2.sampleRate = FromBits(0x41C00000);
  pc2.numSamples = 3;
  unsigned char bytes[kPc2HeaderSize];
  SerializePc2Header(pc2, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + kPc2HeaderSize), Bytes(kPc2.begin(), kPc2.begin() + 32));
  Pc2Header parsed;
  ASSERT_EQ(ParsePc2Header(bytes, parsed), Status());
  EXPECT_EQ(parsed.numPoints, 2u);
  EXPECT_EQ(parsed.numSamples, 3u);
  EXPECT_EQ(parsed.size, kPc2HeaderSize);

  unsigned char mdd[kMddHeaderSize];
  SerializeMddHeader({3, 2}, mdd);
  EXPECT_EQ(Bytes(mdd, mdd + kMddHeaderSize), Bytes(kMdd.begin(), kMdd.begin() + 8));
  MddHeader back;
  ASSERT_EQ(ParseMddHeader(mdd, back), Status());
  EXPECT_EQ(back.numFrames, 3u);
  EXPECT_EQ(ParseMddHeader(std::span(mdd, 7), back), Status(StatusCode::kMddHeaderTooShort, 0, 7));
}

TEST(FormatHeaders, CacheInfoTellsTheFormat) {
  const Bytes noSignature = MakeMdd(1, 1, {0.0f}, {kOne, kOne, kOne});
  const struct {
    const char* name;
    const Bytes& bytes;
    bool mddWithoutSignature;
    Status status;
    CacheFormat format;
  } cases[] = {
      {"PC2", kPc2, false, Status(), CacheFormat::kPc2},
      {"PC2 where MDD is allowed", kPc2, true, Status(), CacheFormat::kPc2},
      {"MDD", noSignature, true, Status(), CacheFormat::kMdd},
      {"MDD where only PC2 is allowed", noSignature, false, Status(StatusCode::kBadSignature), CacheFormat::kPc2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource in(c.bytes);
    CacheInfo info;
    ASSERT_EQ(ReadCacheInfo(in, InputFormat::kAuto, c.mddWithoutSignature ? "in.mdd" : "in", info), c.status);
    if (!c.status.ok()) continue;
    EXPECT_EQ(info.format, c.format);
    EXPECT_TRUE(info.describedBytes() == c.bytes.size());
  }
  const Bytes five = {1, 2, 3, 4, 5};
  MemorySource in(five);
  CacheInfo info;
  EXPECT_EQ(ReadCacheInfo(in, InputFormat::kAuto, "in.mdd", info), Status(StatusCode::kMddHeaderTooShort, 0, 5));
}

// The writers from blocks in memory with explicit header values, read back by
// the readers and compared with the independent builders.
TEST(FormatWrite, BlocksInMemoryRoundTrip) {
  TempDir dir;
  std::vector<float> positions(kWords.size());
  std::memcpy(positions.data(), kWords.data(), 4 * kWords.size());

  Pc2Header header;
  header.numPoints = 2;
  header.startFrame = FromBits(0x41200000);
  header.sampleRate = FromBits(0x41C00000);
  header.numSamples = 3;
  header.size = 20;  // not read: a written header is whole
  ASSERT_EQ(WritePc2(dir.File("w.pc2").c_str(), header, positions.data()), Status());
  EXPECT_EQ(ReadFile(dir.File("w.pc2")), kPc2);

  const float times[3] = {0.0f, 0.5f, 1.0f};
  OutputFile out;
  ASSERT_EQ(out.Open(dir.File("w.mdd").c_str()), Status());
  ASSERT_EQ(WriteMdd(out, MddHeader{3, 2}, times, positions.data()), Status());
  EXPECT_EQ(ReadFile(dir.File("w.mdd")), kMdd);
}

// The stream pipeline both ways through memory, and a read error in mid-file
// that leaves the target as it was.
TEST(FormatConvert, StreamsBothWaysAndStopsAtAReadError) {
  TempDir dir;
  // The same request both ways: its axes applied to the MDD, undone back to PC2.
  Request request;
  ASSERT_FALSE(SetOption(request, Option::kSwapYz));
  const ConvertOptions options = OptionsFor(request, CacheFormat::kPc2, CacheFormat::kMdd);
  const ConvertOptions back = OptionsFor(request, CacheFormat::kMdd, CacheFormat::kPc2);
  const std::string mddPath = dir.File("c.mdd");
  {
    MemorySource in(kPc2);
    CacheInfo info;
    ASSERT_EQ(ReadCacheInfo(in, InputFormat::kAuto, "in", info), Status());
    OutputFile out;
    ASSERT_EQ(out.Open(mddPath.c_str()), Status());
    ExactSize consumed = 0;
    ASSERT_EQ(Convert(in, info, out, options, nullptr, [&](ExactSize n) { consumed = n; }), Status());
    ASSERT_EQ(out.Commit(), Status());
    EXPECT_TRUE(consumed == kPc2.size());
  }
  // Frame times i / 24 + 10 of the PC2 timing; X, Z, Y.
  const Bytes mdd = ReadFile(mddPath);
  ASSERT_EQ(mdd.size(), kMdd.size());
  EXPECT_EQ(LoadU32(mdd.data() + 8 + 4, ByteOrder::kBig), BitsOf(1.0f / 24.0f + 10.0f));
  EXPECT_EQ(LoadU32(mdd.data() + 20 + 4, ByteOrder::kBig), kWords[2]);
  {
    MemorySource in(mdd);
    CacheInfo info;
    ASSERT_EQ(ReadCacheInfo(in, InputFormat::kAuto, "in.mdd", info), Status());
    ASSERT_EQ(info.format, CacheFormat::kMdd);
    OutputFile out;
    ASSERT_EQ(out.Open(dir.File("back.pc2").c_str()), Status());
    ConvertReport report;
    ASSERT_EQ(Convert(in, info, out, back, &report), Status());
    ASSERT_EQ(out.Commit(), Status());
    EXPECT_FALSE(report.unevenFrameTimes);
    const Bytes pc2 = ReadFile(dir.File("back.pc2"));
    EXPECT_EQ(Bytes(pc2.begin() + 32, pc2.end()), Bytes(kPc2.begin() + 32, kPc2.end()));
  }
  WriteFile(dir.File("kept.mdd"), {'o', 'l', 'd'});
  FailingSource in(kPc2, 40);
  CacheInfo info;
  ASSERT_EQ(ReadCacheInfo(in, InputFormat::kAuto, "in", info), Status());
  OutputFile out;
  ASSERT_EQ(out.Open(dir.File("kept.mdd").c_str()), Status());
  EXPECT_EQ(Convert(in, info, out, options), Status(StatusCode::kReadError, EIO));
  out.Abort();
  EXPECT_EQ(ReadFile(dir.File("kept.mdd")), (Bytes{'o', 'l', 'd'}));
}

// A source that knows its size and is shorter than its header describes is
// refused before a byte goes out, even to a stream that keeps what it gets.
TEST(FormatConvert, AShortSizedSourceWritesNothing) {
  const Bytes shortPc2(kPc2.begin(), kPc2.end() - 12);
  MemorySource in(shortPc2);
  CacheInfo info;
  ASSERT_EQ(ReadCacheInfo(in, InputFormat::kAuto, "in", info), Status());
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  OutputFile out;
  out.Adopt(stream, "stream");
  EXPECT_EQ(Convert(in, info, out, ConvertOptions{}),
            Status(StatusCode::kTruncated, 0, kPc2.size(), shortPc2.size()));
  out.Abort();
  EXPECT_EQ(std::fseek(stream, 0, SEEK_END), 0);
  EXPECT_EQ(std::ftell(stream), 0L);
  std::fclose(stream);
}

// A pipe serves its first bytes again (to tell the format, then read the
// header) and otherwise only the next ones.
TEST(FileSourceOnAPipe, HeadAgainThenInOrderOnly) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], kMdd.data(), kMdd.size()), static_cast<ssize_t>(kMdd.size()));
  close(fds[1]);
  FileSource in;
  ASSERT_EQ(in.Open(("/proc/self/fd/" + std::to_string(fds[0])).c_str()), Status());
  close(fds[0]);
  EXPECT_FALSE(in.size().has_value());
  unsigned char bytes[40];
  std::size_t got = 0;
  ASSERT_EQ(in.ReadAt(0, std::span(bytes, 32), got), Status());
  EXPECT_EQ(got, 32u);
  ASSERT_EQ(in.ReadAt(8, std::span(bytes, 4), got), Status());
  EXPECT_EQ(Bytes(bytes, bytes + 4), Bytes(kMdd.begin() + 8, kMdd.begin() + 12));
  EXPECT_EQ(in.ReadAt(40, std::span(bytes, 4), got), Status(StatusCode::kNotSeekable));
  ASSERT_EQ(in.ReadAt(28, std::span(bytes, 12), got), Status());  // 4 kept, 8 new
  EXPECT_EQ(got, 12u);
  EXPECT_EQ(Bytes(bytes, bytes + 12), Bytes(kMdd.begin() + 28, kMdd.begin() + 40));
}

}  // namespace
}  // namespace ovrel::test
