// libFuzzer target: arbitrary bytes as a PC2 file through ReadPc2File and,
// when the read succeeds, WriteMddFile to /dev/null.
//
// Besides the sanitizers, each input is checked against what its bytes say:
// the read succeeds exactly when the header parses, the samples stay within
// the size limit and the file holds all of them; then the record holds the
// header values and the samples bit for bit, and the write succeeds. Any
// disagreement traps, so libFuzzer keeps the input as a crash.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "point_cache.h"

namespace {

int memoryFile = -1;  // the input's bytes, as a file the reader can open by path
std::string memoryPath;

// A valid header may declare up to 4 GiB of samples in a file of a few
// bytes; the reader then obtains the block before it finds the file short.
// Under ASan every such block costs a shadow fill of an eighth of its size
// when released, which drags the fuzzer down to a few hundred executions a
// second, so inputs declaring more than this many bytes beyond what they hold
// are left out (the unit tests read a truncated file with a 4 GiB block). No
// input the fuzzer keeps can then make the reader ask for more than this, so
// libFuzzer's default malloc limit never mistakes the block for a fault.
constexpr std::uint64_t kMaxMissingBytes = 1u << 20;
constexpr std::uint64_t kMaxWrittenBytes = 2u << 20;

bool SameFloatBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memoryFile = memfd_create("pc2-input", MFD_CLOEXEC);
  if (memoryFile < 0) std::abort();
  memoryPath = "/proc/self/fd/" + std::to_string(memoryFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (ftruncate(memoryFile, 0) != 0) std::abort();
  if (size != 0 && pwrite(memoryFile, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  ovrel::Pc2Header header;
  const ovrel::Pc2Status parsed =
      ovrel::ParsePc2Header(std::span(data, std::min(size, ovrel::kPc2HeaderSize)), header);
  const std::uint64_t sampleBytes = parsed == ovrel::Pc2Status::kOk ? ovrel::Pc2SampleBytes(header) : 0;
  const bool expectOk = parsed == ovrel::Pc2Status::kOk && sampleBytes <= ovrel::kMaxCacheBytes &&
                        size - header.size >= sampleBytes;

  if (parsed == ovrel::Pc2Status::kOk && sampleBytes <= ovrel::kMaxCacheBytes &&
      sampleBytes > size - header.size + kMaxMissingBytes) {
    return -1;  // not added to the corpus
  }

  PointCache* cache = new PointCache{};
  const bool ok = ReadPc2File(memoryPath.c_str(), cache);
  if (ok != expectOk) __builtin_trap();
  if (ok) {
    if (cache->numPoints != header.numPoints || cache->numSamples != header.numSamples ||
        !SameFloatBits(cache->startFrame, header.startFrame) ||
        !SameFloatBits(cache->sampleRate, header.sampleRate)) {
      __builtin_trap();
    }
    // PC2 is little-endian, and so is every host this target builds on.
    if (sampleBytes != 0 && std::memcmp(cache->positions, data + header.size, sampleBytes) != 0) {
      __builtin_trap();
    }
    // A header of billions of frames and no points is valid and writes
    // gigabytes of frame times: the same loop as a short one, only slower.
    // Such outputs are left out to keep the executions per second up.
    const unsigned options = size != 0 ? data[size - 1] : 0;  // one of the 16 combinations
    if (ovrel::MddFileSize(cache->numSamples, cache->numPoints) <= kMaxWrittenBytes &&
        !WriteMddFile("/dev/null", cache, options & 1, options & 2, options & 4, options & 8)) {
      __builtin_trap();
    }
  }
  FreePointCache(cache);
  return 0;
}
