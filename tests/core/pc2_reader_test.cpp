// PC2 reading: header parsing on bytes, ReadPc2 with its reasons, and the
// boolean ReadPc2File that callers outside the project use.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_order.h"
#include "ovrel/pc2.h"
#include "ovrel/records.h"
#include "ovrel/point_cache.h"
#include "test_support.h"

namespace ovrel::test {
namespace {

constexpr std::uint32_t kOne = 0x3F800000;  // 1.0f

// Values no reader would produce by accident, to see that a record is untouched.
constexpr std::uint32_t kSentinelPoints = 0xA5A5A5A5;
constexpr std::uint32_t kSentinelSamples = 0x5A5A5A5A;
constexpr std::uint32_t kSentinelFloatBits = 0x7FC0BEEF;

PointCachePtr SentinelCache() {
  PointCachePtr cache = FreshCache();
  cache->numPoints = kSentinelPoints;
  cache->numSamples = kSentinelSamples;
  cache->startFrame = FloatFromBits(kSentinelFloatBits);
  cache->sampleRate = FloatFromBits(kSentinelFloatBits);
  return cache;
}

void ExpectUntouched(const PointCache& cache) {
  EXPECT_EQ(cache.numPoints, kSentinelPoints);
  EXPECT_EQ(cache.numSamples, kSentinelSamples);
  EXPECT_EQ(FloatBits(cache.startFrame), kSentinelFloatBits);
  EXPECT_EQ(FloatBits(cache.sampleRate), kSentinelFloatBits);
  EXPECT_EQ(cache.positions, nullptr);
}

// Reads `bytes` from a file of their own through both entry points; they must agree.
struct ReadResult {
  StatusCode status;
  PointCachePtr cache;
  Status full;
};

ReadResult ReadFromBytes(const TempDir& dir, const Bytes& bytes, PointCachePtr cache = FreshCache()) {
  const std::string path = dir.File("in.pc2");
  WriteFile(path, bytes);
  ReadResult result{StatusCode::kOk, std::move(cache), {}};
  result.full = ReadPc2(path.c_str(), *result.cache);
  result.status = result.full.code();
  PointCachePtr again = FreshCache();
  EXPECT_EQ(ReadPc2File(path.c_str(), again.get()), result.full.ok())
      << "ReadPc2File disagrees with ReadPc2 (" << result.full.Message() << ")";
  return result;
}

// The 44-byte file: one sample of the point (1, 2, 3), start frame 0, rate 1.
const Bytes kGolden44 = {
    'P', 'O', 'I', 'N', 'T', 'C', 'A', 'C', 'H', 'E', '2', 0x00,  // signature
    0x01, 0x00, 0x00, 0x00,                                      // version 1
    0x01, 0x00, 0x00, 0x00,                                      // numPoints 1
    0x00, 0x00, 0x00, 0x00,                                      // startFrame 0.0
    0x00, 0x00, 0x80, 0x3F,                                      // sampleRate 1.0
    0x01, 0x00, 0x00, 0x00,                                      // numSamples 1
    0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40,  // 1, 2, 3
};

TEST(Pc2Read, GoldenFileAndAnyTrailingBytes) {
  ASSERT_EQ(kGolden44.size(), 44u);
  TempDir dir;
  // Bytes after the samples are never read, whatever they hold.
  for (std::size_t extra : {0u, 1u, 3u, 4u, 12u, 1000u}) {
    SCOPED_TRACE("trailing bytes: " + std::to_string(extra));
    Bytes bytes = kGolden44;
    for (std::size_t i = 0; i < extra; ++i) bytes.push_back(static_cast<unsigned char>(0xFF - i));
    ReadResult r = ReadFromBytes(dir, bytes);
    ASSERT_EQ(r.status, StatusCode::kOk) << r.full.Message();
    EXPECT_EQ(r.cache->numPoints, 1u);
    EXPECT_EQ(FloatBits(r.cache->startFrame), 0u);
    EXPECT_EQ(FloatBits(r.cache->sampleRate), kOne);
    EXPECT_EQ(r.cache->numSamples, 1u);
    ASSERT_NE(r.cache->positions, nullptr);
    EXPECT_EQ(PositionBits(*r.cache), (std::vector<std::uint32_t>{kOne, 0x40000000, 0x40400000}));
  }
}

TEST(Pc2Read, SamplesLandInFileOrderAndTwoReadsAgree) {
  TempDir dir;
  // Two samples of two points; every word distinct so a misplaced one shows.
  const std::vector<std::uint32_t> words = {0x3F800000, 0x40000000, 0x40400000, 0x40800000,
                                            0x40A00000, 0x40C00000, 0x40E00000, 0x41000000,
                                            0x41100000, 0x41200000, 0x41300000, 0x41400000};
  const Bytes bytes = Pc2File(2, 0x41200000, 0x41C00000, 2, words);
  ReadResult first = ReadFromBytes(dir, bytes);
  ReadResult second = ReadFromBytes(dir, bytes);
  ASSERT_EQ(first.status, StatusCode::kOk);
  ASSERT_EQ(second.status, StatusCode::kOk);
  EXPECT_EQ(PositionBits(*first.cache), words);
  EXPECT_EQ(PositionBits(*second.cache), words);
  EXPECT_EQ(first.cache->numPoints, second.cache->numPoints);
  EXPECT_EQ(first.cache->numSamples, second.cache->numSamples);
  EXPECT_EQ(FloatBits(first.cache->startFrame), FloatBits(second.cache->startFrame));
  EXPECT_EQ(FloatBits(first.cache->sampleRate), FloatBits(second.cache->sampleRate));
}

TEST(Pc2Read, LargeFileArrivesWhole) {
  // Several megabytes, so a bulk read crosses every buffer size the reader may use.
  constexpr std::uint32_t kSamples = 5, kPoints = 40009;
  std::vector<std::uint32_t> words(std::size_t{kSamples} * kPoints * 3);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i * 2654435761u);
  TempDir dir;
  ReadResult r = ReadFromBytes(dir, Pc2File(kPoints, 0, kOne, kSamples, words));
  ASSERT_EQ(r.status, StatusCode::kOk) << r.full.Message();
  EXPECT_EQ(r.cache->numPoints, kPoints);
  EXPECT_EQ(r.cache->numSamples, kSamples);
  EXPECT_TRUE(PositionBits(*r.cache) == words);
}

// Header floats and positions are taken over bit for bit, NaN payloads and
// signalling NaNs included.
TEST(Pc2Read, FloatsKeepEveryBit) {
  const std::vector<std::uint32_t> patterns = {
      0x00000000, 0x80000000,  // +0.0, -0.0
      0x7FC12345, 0xFFC00001,  // quiet NaNs with payloads
      0x7FA00001, 0xFF812345,  // signalling NaNs
      0x7F800000, 0xFF800000,  // infinities
      0x00000001, 0x807FFFFF,  // subnormals
      0xC2F6E979,              // an ordinary negative value (-123.456)
  };
  TempDir dir;
  for (std::uint32_t start : patterns) {
    for (std::uint32_t rate : {patterns[0], patterns[3], patterns[4]}) {
      SCOPED_TRACE(testing::Message() << std::hex << "start " << start << " rate " << rate);
      ReadResult r = ReadFromBytes(dir, Pc2File(1, start, rate, 1, {start, rate, 0x3F800000}));
      ASSERT_EQ(r.status, StatusCode::kOk);
      EXPECT_EQ(FloatBits(r.cache->startFrame), start);
      EXPECT_EQ(FloatBits(r.cache->sampleRate), rate);
      EXPECT_EQ(PositionBits(*r.cache), (std::vector<std::uint32_t>{start, rate, 0x3F800000}));
    }
  }
}

// Wrong signatures and versions: false, with the record untouched.
TEST(Pc2Read, SignatureAndVersionRefusals) {
  struct Case {
    const char* name;
    Bytes bytes;
    StatusCode status;
  };
  auto withPrefix = [](std::initializer_list<unsigned char> prefix) {
    Bytes bytes = kGolden44;
    std::copy(prefix.begin(), prefix.end(), bytes.begin());
    return bytes;
  };
  auto withVersion = [](std::uint32_t b0, std::uint32_t b1, std::uint32_t b2, std::uint32_t b3) {
    Bytes bytes = kGolden44;
    bytes[12] = static_cast<unsigned char>(b0);
    bytes[13] = static_cast<unsigned char>(b1);
    bytes[14] = static_cast<unsigned char>(b2);
    bytes[15] = static_cast<unsigned char>(b3);
    return bytes;
  };
  auto prefixOf = [](std::size_t n) { return Bytes(kGolden44.begin(), kGolden44.begin() + n); };
  const std::vector<Case> cases = {
      {"lower case", withPrefix({'p', 'o', 'i', 'n', 't', 'c', 'a', 'c', 'h', 'e', '2', 0}),
       StatusCode::kBadSignature},
      {"mixed case", withPrefix({'P', 'o', 'i', 'n', 't', 'C', 'a', 'c', 'h', 'e', '2', 0}),
       StatusCode::kBadSignature},
      {"space for the zero byte", withPrefix({'P', 'O', 'I', 'N', 'T', 'C', 'A', 'C', 'H', 'E', '2', ' '}),
       StatusCode::kBadSignature},
      {"shorter text", withPrefix({'P', 'O', 'I', 'N', 'T', 'C', 'A', 'C', 'H', 'E', 0, 0}),
       StatusCode::kBadSignature},
      {"other digit", withPrefix({'P', 'O', 'I', 'N', 'T', 'C', 'A', 'C', 'H', 'E', '3', 0}),
       StatusCode::kBadSignature},
      {"first byte wrong", withPrefix({'Q'}), StatusCode::kBadSignature},
      {"empty file", {}, StatusCode::kBadSignature},
      {"one byte", prefixOf(1), StatusCode::kBadSignature},
      {"11 bytes POINTCACHE2", prefixOf(11), StatusCode::kBadSignature},
      // The signature is judged first: a bad version behind it does not matter.
      {"bad signature and bad version",
       [&] { Bytes b = withVersion(2, 0, 0, 0); b[11] = ' '; return b; }(), StatusCode::kBadSignature},
      {"version 00 00 00 01 (16777216)", withVersion(0, 0, 0, 1), StatusCode::kBadVersion},
      {"version 2", withVersion(2, 0, 0, 0), StatusCode::kBadVersion},
      {"version 0", withVersion(0, 0, 0, 0), StatusCode::kBadVersion},
      {"version 0x00000101", withVersion(1, 1, 0, 0), StatusCode::kBadVersion},
      {"version 0x01000001", withVersion(1, 0, 0, 1), StatusCode::kBadVersion},
      {"version -1", withVersion(0xFF, 0xFF, 0xFF, 0xFF), StatusCode::kBadVersion},
      {"12 bytes: no version", prefixOf(12), StatusCode::kPc2HeaderTooShort},
      {"13 bytes", prefixOf(13), StatusCode::kPc2HeaderTooShort},
      {"15 bytes", prefixOf(15), StatusCode::kPc2HeaderTooShort},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r = ReadFromBytes(dir, c.bytes, SentinelCache());
    EXPECT_EQ(r.status, c.status) << r.full.Message();
    ExpectUntouched(*r.cache);

    Pc2Header header;
    header.numPoints = kSentinelPoints;
    const std::size_t n = std::min<std::size_t>(c.bytes.size(), kPc2HeaderSize);
    EXPECT_EQ(ParsePc2Header(std::span<const unsigned char>(c.bytes.data(), n), header).code(), c.status);
    EXPECT_EQ(header.numPoints, kSentinelPoints) << "header written although refused";
  }
}

// A file that stops after the version or after a whole header field is valid,
// the fields it does not reach being zero; one that stops inside a field is not.
TEST(Pc2Read, ShortHeaders) {
  // numPoints 5, startFrame 1.5, sampleRate 24, numSamples 7: the samples are
  // never reached, since the file ends before numSamples is complete.
  const Bytes full = Pc2File(5, 0x3FC00000, 0x41C00000, 7, {});
  TempDir dir;
  for (std::size_t length = 16; length < kPc2HeaderSize; ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    const Bytes bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    const bool whole = length % 4 == 0;

    Pc2Header header;
    const StatusCode parsed = ParsePc2Header(bytes, header).code();
    ReadResult r = ReadFromBytes(dir, bytes, SentinelCache());
    if (!whole) {
      EXPECT_EQ(parsed, StatusCode::kTruncatedHeader);
      EXPECT_EQ(r.status, StatusCode::kTruncatedHeader) << r.full.Message();
      continue;
    }
    ASSERT_EQ(parsed, StatusCode::kOk);
    ASSERT_EQ(r.status, StatusCode::kOk) << r.full.Message();
    EXPECT_EQ(header.size, length);
    EXPECT_EQ(header.version, 1u);
    for (const auto& [numPoints, start, rate] :
         {std::tuple{header.numPoints, FloatBits(header.startFrame), FloatBits(header.sampleRate)},
          std::tuple{r.cache->numPoints, FloatBits(r.cache->startFrame),
                     FloatBits(r.cache->sampleRate)}}) {
      EXPECT_EQ(numPoints, length >= 20 ? 5u : 0u);
      EXPECT_EQ(start, length >= 24 ? 0x3FC00000u : 0u);
      EXPECT_EQ(rate, length >= 28 ? 0x41C00000u : 0u);
    }
    EXPECT_EQ(header.numSamples, 0u);
    EXPECT_EQ(r.cache->numSamples, 0u);
  }
}

// Every length short of a small valid file is refused, except the lengths that
// end after the version or a whole header field; ASan's leak checker sees that
// every refused record is released in full.
TEST(Pc2Read, EveryTruncationLength) {
  std::vector<std::uint32_t> words;
  for (std::uint32_t i = 0; i < 12; ++i) words.push_back(0x3F800000 + (i << 20));
  const Bytes full = Pc2File(2, 0, kOne, 2, words);
  ASSERT_EQ(full.size(), 80u);
  TempDir dir;
  for (std::size_t length = 0; length < full.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    StatusCode expected;
    if (length < 12) {
      expected = StatusCode::kBadSignature;
    } else if (length < 16) {
      expected = StatusCode::kPc2HeaderTooShort;
    } else if (length < kPc2HeaderSize) {
      expected = length % 4 == 0 ? StatusCode::kOk : StatusCode::kTruncatedHeader;
    } else {
      expected = StatusCode::kTruncated;
    }
    ReadResult r =
        ReadFromBytes(dir, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length)));
    EXPECT_EQ(r.status, expected) << r.full.Message();
    if (r.status == StatusCode::kOk) {
      EXPECT_EQ(r.cache->numSamples, 0u);
    }
  }
  EXPECT_EQ(ReadFromBytes(dir, full).status, StatusCode::kOk);
}

// numSamples * numPoints * 12 may not exceed 4,294,967,295 bytes; the product
// is formed in 64 bits, and any value is fine when a count is 0. Each file is
// the header alone.
TEST(Pc2Read, SizeLimit) {
  struct Case {
    std::uint32_t samples, points;
    bool tooLarge;
  };
  const Case cases[] = {
      {65536, 65536, true},           // 51,539,607,552 bytes; the count product wraps to 0 in 32 bits
      {357913942, 1, true},           // 4,294,967,304 bytes: one point beyond the limit
      {1, 357913942, true},
      {0xFFFFFFFF, 0xFFFFFFFF, true}, // the byte count does not even fit in 64 bits
      {0x80000000, 2, true},          // top bit set: a large count, not a negative one
      {0, 0xFFFFFFFF, false},
      {0xFFFFFFFF, 0, false},
      {3, 0, false},
      {0, 0, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "S=" << c.samples << " P=" << c.points);
    ReadResult r = ReadFromBytes(dir, Pc2File(c.points, 0, kOne, c.samples, {}));
    EXPECT_EQ(r.cache->numSamples, c.samples);
    EXPECT_EQ(r.cache->numPoints, c.points);
    if (c.tooLarge) {
      // Refused before any block is obtained: an allocation first would show
      // as kOutOfMemory (or as an allocator abort under ASan).
      EXPECT_EQ(r.status, StatusCode::kTooLarge) << r.full.Message();
      EXPECT_EQ(r.cache->positions, nullptr);
    } else {
      EXPECT_EQ(r.status, StatusCode::kOk) << r.full.Message();
    }
  }
}

TEST(Pc2Read, LargestAllowedSizeIsNotTooLarge) {
  // 357,913,941 points of 12 bytes: 4,294,967,292 bytes, within the limit. The
  // file holds no samples, so the read fails, but not for the size.
  TempDir dir;
  ReadResult r = ReadFromBytes(dir, Pc2File(1, 0, kOne, 357913941, {}));
  EXPECT_TRUE(r.status == StatusCode::kTruncated || r.status == StatusCode::kOutOfMemory)
      << r.full.Message();
}

TEST(Pc2Read, SampleByteCountIsExact) {
  auto bytes = [](std::uint32_t samples, std::uint32_t points) {
    Pc2Header h;
    h.numSamples = samples;
    h.numPoints = points;
    return Pc2PositionBytes(h);
  };
  EXPECT_TRUE(bytes(65536, 65536) == 51539607552u);
  EXPECT_TRUE(bytes(357913941, 1) == 4294967292u);
  EXPECT_TRUE(bytes(0, 0xFFFFFFFF) == 0u);
  // 12 * (2^32 - 1)^2 does not fit in 64 bits and is still exact.
  EXPECT_TRUE(bytes(0xFFFFFFFF, 0xFFFFFFFF) == ExactSize{0xFFFFFFFFu} * 0xFFFFFFFFu * 12);
  EXPECT_EQ(GroupDigits(bytes(0xFFFFFFFF, 0xFFFFFFFF)), "221,360,928,781,435,404,300");
}

TEST(Pc2Read, FilesThatCannotBeRead) {
  TempDir dir;
  // A missing file and a folder (which opens on Linux but cannot be read) are
  // both paths that cannot be opened: one status each, whoever asks.
  const struct {
    const char* name;
    std::string path;
    Status status;
    const char* summary;
  } cases[] = {
      {"missing", dir.File("missing.pc2"), Status(StatusCode::kOpenFailed, ENOENT),
       "cannot open the file (open: No such file or directory)"},
      {"folder", dir.path().string(), Status(StatusCode::kOpenFailed, EISDIR),
       "cannot open the file (open: Is a directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointCachePtr cache = SentinelCache();
    const Status status = ReadPc2(c.path.c_str(), *cache);
    EXPECT_EQ(status, c.status) << status.Message();
    EXPECT_EQ(status.Summary(), c.summary);
    ExpectUntouched(*cache);
    EXPECT_FALSE(ReadPc2File(c.path.c_str(), cache.get()));
    ExpectUntouched(*cache);
  }
}

// FreePointCache releases the record and its block in every state a holder
// can have: none, fresh, filled, and a block of zero bytes.
TEST(PointCacheRecord, ReleaseOfEveryState) {
  FreePointCache(nullptr);
  constexpr std::uint32_t kPoints = 1 << 18;  // 3 MiB of positions: well above heap noise
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = HeapBytesInUse();
    FreePointCache(new PointCache{});  // fresh: the record alone
    PointCache* filled = MakeCache(1, kPoints, 0.0f, 1.0f, std::vector<std::uint32_t>(3 * kPoints, kOne)).release();
    const std::size_t holding = HeapBytesInUse();
    EXPECT_GE(holding, before + std::size_t{12} * kPoints);
    FreePointCache(filled);
    PointCache* empty = new PointCache{};
    empty->positions = static_cast<float*>(std::malloc(0));  // a block of zero bytes
    FreePointCache(empty);
    // Everything is back: a record or block left behind would stay counted.
    EXPECT_LE(HeapBytesInUse(), before);
  }
}

}  // namespace
}  // namespace ovrel::test
