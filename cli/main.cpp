// ovrel-convert: converts PC2 point caches to MDD (and back) from the command
// line, streaming in constant memory.
#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "check.h"
#include "convert.h"
#include "info.h"
#include "options.h"
#include "text.h"

namespace {

// Descriptors 0 to 2 that the caller left closed are opened on /dev/null for
// reading: no output file can then take their numbers, and a write to a
// closed standard output still fails (EBADF) instead of reaching a file.
void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// Flushes and closes standard output; a failure of either (a full disk, a
// closed or broken output) is reported once and makes the run fail. A closed
// standard output that nothing was written to is no failure.
bool CloseStandardOutput() {
  errno = 0;
  std::cout.flush();  // also flushes stdout, which std::cout writes through
  if (std::fflush(stdout) != 0 && errno == 0) errno = EIO;
  // A write that failed earlier (its buffer then dropped) gives the reason.
  int code = ovrel::cli::StandardOutputError() != 0 ? ovrel::cli::StandardOutputError() : errno;
  bool failed = !std::cout.good() || std::ferror(stdout) != 0;
  const bool pending = __fpending(stdout) != 0;
  errno = 0;
  if (std::fclose(stdout) != 0) {
    if (pending || errno != EBADF) failed = true;
    if (code == 0) code = errno;
  }
  if (!failed) return true;
  std::fprintf(stderr, "ovrel-convert: cannot write standard output: %s\n",
               std::strerror(code != 0 ? code : EIO));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using ovrel::Job;
  HoldStandardDescriptors();
  // A reader that leaves early (`| head`) is a failed write, reported once
  // and exit status 1 (2 for --diff), for every job alike: no death by SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  int status = ovrel::cli::kExitFailed;
  ovrel::cli::Options options;
  try {
    // --help and --version text goes out through stdout's own buffer, so
    // that a failed write keeps its reason for CloseStandardOutput.
    const auto parsed = ovrel::cli::ParseCommandLine(argc, argv, options, stdout, stderr);
    if (parsed) {
      status = *parsed;
    } else {
      switch (options.request.job) {
        case Job::kInfo:
          status = ovrel::cli::RunInfo(options);
          break;
        case Job::kCheck:
          status = ovrel::cli::RunCheck(options);
          break;
        case Job::kDiff:
          status = ovrel::cli::RunDiff(options);
          break;
        case Job::kConvert:
          status = ovrel::cli::RunConversions(options);
          break;
      }
    }
  } catch (const std::exception& e) {
    // Out of memory before any input: nothing the user can fix per file.
    std::fprintf(stderr, "ovrel-convert: %s\n", e.what());
    status = ovrel::cli::kExitFailed;
  }
  // A conversion to standard output has reported its own failed write.
  bool toStdout = options.request.output == ovrel::cli::kStandardStream;
  for (const std::string& input : options.inputs) {
    toStdout = toStdout || (options.request.output.empty() && input == ovrel::cli::kStandardStream);
  }
  const bool reported = options.request.job == Job::kConvert && toStdout && status != ovrel::cli::kExitOk &&
                        std::ferror(stdout) != 0;
  if (reported) {
    (void)std::fclose(stdout);
    return status;
  }
  if (!CloseStandardOutput() && status == ovrel::cli::kExitOk) {
    // --diff keeps 1 for "they differ": a report that could not be written is trouble.
    status = options.request.job == Job::kDiff ? ovrel::cli::kExitUsage : ovrel::cli::kExitFailed;
  }
  return status;
}
