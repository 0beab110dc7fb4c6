// A process runner for the end-to-end tests of ovrel-convert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace ovrel::clitest {

// The shared builders, bit helpers and TempDir.
using namespace ovrel::test;

struct RunOptions {
  // Working folder of the program ("" keeps the test's).
  std::string workDir;
  // RLIMIT_FSIZE for the program in bytes (0: none); SIGXFSZ is ignored so
  // that an oversized write fails with EFBIG instead of killing it.
  std::uint64_t fileSizeLimit = 0;
  // Receives standard output, which is a pipe, as it arrives. Without it the
  // output is kept in RunResult::out.
  std::function<void(const unsigned char*, std::size_t)> onOutput;
  // Standard input: /dev/null unless one of these is set. `stdinFile` is
  // opened and positioned at `stdinOffset`; `stdinBytes` arrive through a pipe.
  std::string stdinFile;
  std::uint64_t stdinOffset = 0;
  std::optional<Bytes> stdinBytes;
  // Standard output is a pseudo-terminal in raw mode instead of a pipe; what
  // the program writes there still arrives in RunResult::out.
  bool stdoutTerminal = false;
};

// Runs in `dir`, with an optional file size limit.
RunOptions InDir(const TempDir& dir, std::uint64_t fileSizeLimit = 0);

struct RunResult {
  int exitCode = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
  long maxRssKib = 0;  // peak resident memory of the program
};

// A written cache taken apart: PC2 when it starts with the signature, else MDD.
struct ParsedCache {
  bool mdd = false;
  std::uint32_t points = 0;
  std::uint32_t samples = 0;  // frames for MDD
  float startFrame = 0.0f;    // PC2 only
  float sampleRate = 0.0f;    // PC2 only
  std::vector<std::uint32_t> timeBits;      // MDD only
  std::vector<std::uint32_t> positionBits;  // every word after the header (and times)
};
ParsedCache ParseCache(const Bytes& bytes);

// `err` without the warning lines about NaN and infinite positions, which
// conversions of fixtures that carry them on purpose print.
std::string WithoutNanWarnings(const std::string& err);

// Runs the ovrel-convert of this build with `args`.
RunResult RunConvert(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace ovrel::clitest
