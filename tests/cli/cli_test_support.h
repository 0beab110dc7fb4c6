// Fixtures and a process runner for the end-to-end tests of ovrel-convert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ovrel::clitest {

using Bytes = std::vector<unsigned char>;

// A folder of its own under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const noexcept { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // Names of the entries in the folder, sorted (temporary files included).
  std::vector<std::string> List() const;

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

// PC2 bytes: the header, then `floatBits` as little-endian 32-bit values.
Bytes MakePc2(std::uint32_t points, float startFrame, float sampleRate, std::uint32_t samples,
              const std::vector<std::uint32_t>& floatBits, std::uint32_t version = 1);
// MDD bytes: frames, points, the times, then `positionBits`, all big-endian.
Bytes MakeMdd(std::uint32_t frames, std::uint32_t points, const std::vector<float>& times,
              const std::vector<std::uint32_t>& positionBits);
// Appends `value` as four bytes, little- or big-endian.
void AppendU32(Bytes& bytes, std::uint32_t value, bool bigEndian);

// Float bit patterns every position test should carry: both zeros, both
// infinities, quiet and signalling NaNs with payloads and either sign,
// subnormals, the extremes and ordinary values.
std::vector<std::uint32_t> TrickyFloatBits();
// `count` pseudo-random bit patterns (NaNs included), the same for a seed.
std::vector<std::uint32_t> RandomFloatBits(std::size_t count, std::uint32_t seed);

struct RunOptions {
  // Working folder of the program ("" keeps the test's).
  std::string workDir;
  // RLIMIT_FSIZE for the program in bytes (0: none); SIGXFSZ is ignored so
  // that an oversized write fails with EFBIG instead of killing it.
  std::uint64_t fileSizeLimit = 0;
  // Receives standard output, which is a pipe, as it arrives. Without it the
  // output is kept in RunResult::out.
  std::function<void(const unsigned char*, std::size_t)> onOutput;
};

// Runs in `dir`, with an optional file size limit.
RunOptions InDir(const TempDir& dir, std::uint64_t fileSizeLimit = 0);

struct RunResult {
  int exitCode = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
  long maxRssKib = 0;  // peak resident memory of the program
};

// Runs the ovrel-convert of this build with `args`; standard input is /dev/null.
RunResult RunConvert(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace ovrel::clitest
