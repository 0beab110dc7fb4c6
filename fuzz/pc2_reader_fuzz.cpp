// libFuzzer target: arbitrary bytes through both format readers, straight
// from memory, and, when the PC2 read succeeds, WriteMddFile to a real file
// (replacing the one the previous input wrote: an unnamed new file, flushed,
// named over the old one), whose size and first 8 bytes are then checked.
//
// Besides the sanitizers, each input is checked against what its bytes say:
// a read succeeds exactly when the header parses, the samples stay within the
// size limit and the bytes hold all of them; then the record holds the header
// values and the samples bit for bit, and the write succeeds. Any
// disagreement traps, so libFuzzer keeps the input as a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <cstdint>
#include <cstring>
#include <span>

#include "byte_order.h"
#include "ovrel/byte_source.h"
#include "ovrel/mdd.h"
#include "ovrel/pc2.h"
#include "ovrel/records.h"
#include "ovrel/point_cache.h"

namespace {

// A header of billions of frames and no points is valid and writes gigabytes
// of frame times: the same loop as a short one, only slower. Such outputs are
// left out to keep the executions per second up.
constexpr std::uint64_t kMaxWrittenBytes = 2u << 20;

// The written file, in a folder of its own (in memory where possible).
std::string outputPath;
std::string outputFolder;

bool SameFloatBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void FuzzPc2(std::span<const unsigned char> bytes) {
  ovrel::Pc2Header header;
  const bool parsed = ovrel::ParsePc2Header(bytes.first(std::min(bytes.size(), ovrel::kPc2HeaderSize)), header).ok();
  const ovrel::ExactSize sampleBytes = parsed ? ovrel::Pc2PositionBytes(header) : 0;
  const bool expectOk =
      parsed && sampleBytes <= ovrel::kMaxCacheBytes && bytes.size() - header.size >= sampleBytes;

  ovrel::MemorySource in(bytes);
  PointCachePtr cache(new PointCache{});
  const bool ok = ovrel::ReadPc2(in, *cache).ok();
  Check(ok == expectOk);
  if (!ok) return;
  Check(cache->numPoints == header.numPoints && cache->numSamples == header.numSamples &&
        SameFloatBits(cache->startFrame, header.startFrame) && SameFloatBits(cache->sampleRate, header.sampleRate));
  // PC2 is little-endian, and so is every host this target builds on.
  Check(sampleBytes == 0 ||
        std::memcmp(cache->positions, bytes.data() + header.size, static_cast<std::size_t>(sampleBytes)) == 0);
  const unsigned options = bytes.empty() ? 0 : bytes.back();  // one of the 16 combinations
  if (ovrel::MddFileSize(cache->numSamples, cache->numPoints) <= kMaxWrittenBytes) {
    Check(WriteMddFile(outputPath.c_str(), cache.get(), options & 1, options & 2, options & 4, options & 8));
    struct stat info {};
    unsigned char head[8] = {};
    const int fd = open(outputPath.c_str(), O_RDONLY | O_CLOEXEC);
    Check(fd >= 0 && fstat(fd, &info) == 0 &&
          static_cast<std::uint64_t>(info.st_size) == ovrel::MddFileSize(cache->numSamples, cache->numPoints) &&
          pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head));
    close(fd);
    // Frame count, then point count, big-endian.
    Check(ovrel::LoadU32(head, ovrel::ByteOrder::kBig) == cache->numSamples &&
          ovrel::LoadU32(head + 4, ovrel::ByteOrder::kBig) == cache->numPoints);
  }
}

void FuzzMdd(std::span<const unsigned char> bytes) {
  ovrel::MddHeader header;
  const bool parsed = ovrel::ParseMddHeader(bytes.first(std::min(bytes.size(), ovrel::kMddHeaderSize)), header).ok();
  const ovrel::ExactSize positionBytes = parsed ? ovrel::MddPositionBytes(header) : 0;
  const ovrel::ExactSize described = ovrel::kMddHeaderSize + ovrel::MddTimeBytes(header) + positionBytes;
  const bool expectOk = parsed && positionBytes <= ovrel::kMaxCacheBytes && bytes.size() >= described;

  ovrel::MemorySource in(bytes);
  PointCachePtr cache(new PointCache{});
  const bool ok = ovrel::ReadMdd(in, *cache).ok();
  Check(ok == expectOk);
  if (!ok) return;
  Check(cache->numPoints == header.numPoints && cache->numSamples == header.numFrames);
  const unsigned char* words = bytes.data() + ovrel::MddPositionsOffset(header);
  const auto count = static_cast<std::size_t>(positionBytes / 4);
  for (std::size_t i = 0; i < count; ++i) {
    Check(ovrel::FloatBits(cache->positions[i]) == ovrel::LoadU32(words + 4 * i, ovrel::ByteOrder::kBig));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  outputFolder = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/ovrel_fuzz.XXXXXX");
  Check(mkdtemp(outputFolder.data()) != nullptr);
  outputPath = outputFolder + "/out.mdd";
  std::atexit([] {
    unlink(outputPath.c_str());
    rmdir(outputFolder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  FuzzPc2(bytes);
  FuzzMdd(bytes);
  return 0;
}
