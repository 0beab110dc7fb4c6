// The command line of ovrel-convert, parsed in the GNU way (getopt_long):
// options and operands in any order, `--` ends the options, unambiguous
// abbreviations of long options are accepted, and a usage error is reported as
//   ovrel-convert: unrecognized option '--invrt-x'
//   Try 'ovrel-convert --help' for more information.
// with exit status 2. What an option means and how options combine is the
// library's request (<ovrel/request.h>); this file only names them.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ovrel/request.h"
#include "text.h"

namespace ovrel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Options {
  Request request;
  // Operands in the order given; "-" is standard input (at most once).
  std::vector<std::string> inputs;
};

// The flag that names `option` in messages: "--samples", "--output".
std::string FlagName(Option option);

// A refusal of the request in the command line's words.
std::string UsageText(const Refusal& refusal);

// For a conversion: the frame-rate refusal of the first regular input (its
// header read here) that needs --fps, or nothing. Inputs that cannot be read
// ahead (pipes) are checked by their conversion.
std::optional<Refusal> CheckFrameRates(const Options& options);

// Parses argv into `options`. Returns the exit status to stop with (0 after
// --help or --version, printed to `out`; 2 after a usage error, printed to
// `err` in the form above), or nothing when the program goes on.
std::optional<int> ParseCommandLine(int argc, const char* const* argv, Options& options, std::FILE* out,
                                    std::FILE* err);

// The option list of --help, made from the option table.
std::string OptionHelp();
// The Formats section of --help, one line per row of the format table.
std::string FormatHelp();

}  // namespace ovrel::cli
