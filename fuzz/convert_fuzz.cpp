// libFuzzer target: the streaming conversion in both directions, MDD input
// (to PC2) as well as PC2 (to MDD), with options taken from the input's first
// bytes (fuzz_input.h), written through OutputFile to a real file that each
// input replaces.
//
// Besides the sanitizers: an input shorter than its header describes never
// converts; a conversion that succeeds wrote exactly the header, times and
// positions of the samples it reports, and, without an axis change, scale or
// sample selection, every position word of the input bit for bit in the
// other byte order. Any disagreement traps.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "byte_order.h"
#include "ovrel/byte_source.h"
#include "ovrel/convert.h"
#include "ovrel/output_file.h"
#include "ovrel/pc2.h"

namespace {

using ovrel::fuzz::Check;

// Outputs larger than this are left out (a header of billions of frames and
// no points is valid and writes gigabytes of times): the same loops, slower.
// Resampling two frames that lie millions of frames apart writes millions of
// samples too; a file-size limit of twice this ends such writes (EFBIG).
constexpr ovrel::ExactSize kMaxWrittenBytes = 256u << 10;

std::string outputFolder;
std::string outputPath;

std::vector<unsigned char> ReadBack() {
  std::vector<unsigned char> bytes;
  const int fd = open(outputPath.c_str(), O_RDONLY | O_CLOEXEC);
  Check(fd >= 0);
  unsigned char chunk[65536];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    Check(got >= 0);
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  close(fd);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  outputFolder = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/ovrel_convert_fuzz.XXXXXX");
  Check(mkdtemp(outputFolder.data()) != nullptr);
  outputPath = outputFolder + "/out";
  rlimit limit{};
  Check(getrlimit(RLIMIT_FSIZE, &limit) == 0);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2 * kMaxWrittenBytes);
  Check(setrlimit(RLIMIT_FSIZE, &limit) == 0);
  std::atexit([] {
    unlink(outputPath.c_str());
    rmdir(outputFolder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer takes SIGXFSZ for itself after LLVMFuzzerInitialize; a write
  // past the limit is to fail instead (EFBIG), as it does in ovrel-convert.
  static const bool ignored = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  Check(ignored);
  ovrel::fuzz::Control control({data, size});
  const bool mddInput = (control.Byte() & 1) != 0;
  bool identity = false;
  ovrel::ConvertOptions options = ovrel::fuzz::OptionsFrom(control, identity);
  options.output = mddInput ? ovrel::CacheFormat::kPc2 : ovrel::CacheFormat::kMdd;
  const std::span<const unsigned char> file = control.rest();

  ovrel::MemorySource in(file);
  ovrel::CacheInfo info;
  if (!ovrel::ReadCacheInfo(in, mddInput ? ovrel::InputFormat::kMdd : ovrel::InputFormat::kPc2, "", info).ok()) {
    return 0;
  }
  const ovrel::ExactSize points = info.numPoints;
  const ovrel::ExactSize samples = info.numSamples;
  // Resampling at half a frame per sample at most doubles the samples.
  if ((2 * samples + 2) * (points * 12 + 4) + 64 > kMaxWrittenBytes) return 0;

  ovrel::OutputFile out;
  Check(out.Open(outputPath.c_str(), {.sync = false}).ok());
  ovrel::ConvertReport report;
  ovrel::Status status = ovrel::Convert(in, info, out, options, &report);
  if (file.size() < info.describedBytes()) Check(!status.ok());
  if (!status.ok()) {
    out.Abort();
    return 0;
  }
  Check(out.Commit().ok());

  const std::vector<unsigned char> written = ReadBack();
  const ovrel::ExactSize positionBytes = ovrel::ExactSize{report.samples} * points * 12;
  const ovrel::ExactSize headerBytes = mddInput ? 32 : 8 + ovrel::ExactSize{report.samples} * 4;
  Check(written.size() == headerBytes + positionBytes);
  if (mddInput) {
    Check(std::memcmp(written.data(), "POINTCACHE2", 12) == 0 &&
          ovrel::LoadU32(written.data() + 16, ovrel::ByteOrder::kLittle) == info.numPoints &&
          ovrel::LoadU32(written.data() + 28, ovrel::ByteOrder::kLittle) == report.samples);
  } else {
    Check(ovrel::LoadU32(written.data(), ovrel::ByteOrder::kBig) == report.samples &&
          ovrel::LoadU32(written.data() + 4, ovrel::ByteOrder::kBig) == info.numPoints);
  }
  if (identity) {
    Check(report.samples == info.numSamples);
    const unsigned char* from = file.data() + info.headerBytes + static_cast<std::size_t>(info.timeBytes);
    const unsigned char* to = written.data() + static_cast<std::size_t>(headerBytes);
    const ovrel::ByteOrder inOrder = mddInput ? ovrel::ByteOrder::kBig : ovrel::ByteOrder::kLittle;
    const ovrel::ByteOrder outOrder = mddInput ? ovrel::ByteOrder::kLittle : ovrel::ByteOrder::kBig;
    for (std::size_t i = 0; i < static_cast<std::size_t>(positionBytes / 4); ++i) {
      Check(ovrel::LoadU32(from + 4 * i, inOrder) == ovrel::LoadU32(to + 4 * i, outOrder));
    }
  }
  return 0;
}
