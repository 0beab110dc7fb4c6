// The conversions of a command line: each INPUT through the library's
// ConversionRun, with progress on a terminal, warnings, load hints and
// failures printed as ovrel-convert prints them (or as JSON Lines).
#pragma once

#include "options.h"

namespace ovrel::cli {

// The reason of a failed input for messages, after "INPUT: ": the library's,
// with a hint at --input-format for standard input that is not PC2.
std::string InputReason(const std::string& input, const Status& status);

// Converts every input of `options`; failures are reported on stderr as
// "ovrel-convert: INPUT: reason". Returns kExitOk or kExitFailed.
int RunConversions(const Options& options);

}  // namespace ovrel::cli
