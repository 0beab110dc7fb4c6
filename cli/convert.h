// Streaming conversion of whole files, PC2 to MDD and MDD back to PC2.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "cache_header.h"
#include "mdd_writer.h"
#include "options.h"

namespace ovrel::cli {

// Bytes read or written per system call: just under 1 MiB, a multiple of 12
// (one point). Smaller chunks cost more system calls than they save in cache.
inline constexpr std::size_t kChunkBytes = 12 * 87381;
// Output buffers of kChunkBytes in flight between converting and writing.
inline constexpr std::size_t kOutputBuffers = 4;

// The output name for `input` written as `to` under the -o value `output`
// ("" beside the input, "-", a file, or a directory when it ends in '/' or
// `intoDirectory` is set). The extension .pc2 / .mdd (any case) is replaced,
// any other name gets the new extension appended.
std::string OutputPathFor(const std::string& input, CacheFormat to, const std::string& output,
                          bool intoDirectory);

struct ConvertSettings {
  AxisOptions axes;
  std::optional<double> fps;
  bool noClobber = false;
  bool quiet = false;
  // Show a progress line for inputs above kProgressThreshold.
  bool progress = false;
};

// Converts files one after another through fixed buffers.
class Converter {
 public:
  explicit Converter(ConvertSettings settings);

  // Converts `input` to the path that OutputPathFor gives. Returns "" on
  // success, else the reason ("cannot write out.mdd: No space left on
  // device"). Nothing half-written is left behind for a regular output.
  // Warnings go to `warnings` unless quiet.
  std::string Convert(const std::string& input, const std::string& output, bool intoDirectory,
                      std::FILE* warnings = stderr);

 private:
  ConvertSettings settings_;
  std::unique_ptr<unsigned char[]> in_;
  // Regular outputs written so far in this run, so that two inputs never
  // silently write the same output.
  std::set<std::string> written_;
};

// Converts every input of `options`; failures are reported on stderr as
// "ovrel-convert: INPUT: reason". Returns kExitOk or kExitFailed.
int RunConversions(const Options& options);

}  // namespace ovrel::cli
