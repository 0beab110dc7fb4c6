// ovrel-convert: converts PC2 point caches to MDD (and back) from the command
// line, streaming in constant memory.
#include <iostream>

#include "convert.h"
#include "info.h"
#include "options.h"

int main(int argc, char** argv) {
  ovrel::cli::Options options;
  if (const auto status = ovrel::cli::ParseCommandLine(argc, argv, options, std::cout, std::cerr)) {
    return *status;
  }
  return options.info ? ovrel::cli::RunInfo(options.inputs) : ovrel::cli::RunConversions(options);
}
