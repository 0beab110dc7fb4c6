// What the library's benchmarks share: where their files go, and the
// arithmetic of their timings.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ovrel::bench {

// /dev/shm where it is writable (no disk in the figures), else $TMPDIR or /tmp.
inline std::filesystem::path BaseFolder() {
  if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// Prints "PROGRAM: WHAT" to standard error, removes `folder` (the
// benchmark's files) and exits with status 1.
[[noreturn]] inline void FailAndRemove(const char* program, const std::filesystem::path& folder,
                                       const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::exit(1);
}

inline double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The median; of an even count the mean of the middle two.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace ovrel::bench
