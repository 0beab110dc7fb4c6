// What the command-line benchmarks share: running a program as the shell
// would (timed, with its peak memory), and a generated PC2 to feed it.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ovrel::bench {

struct Run {
  double seconds = 0;
  long maxRssKib = 0;
};

// Runs argv[0] with stdout sent to `stdoutPath` (or left alone when empty).
inline Run Spawn(const std::vector<std::string>& args, const std::string& stdoutPath) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    if (!stdoutPath.empty()) {
      const int fd = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) _exit(126);
      ::close(fd);
    }
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
    std::exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

// A PC2 of `points` points and enough samples for `bytes` bytes of positions,
// filled with pseudo-random finite floats.
inline void WritePc2(const std::string& path, std::uint64_t bytes, std::uint32_t points) {
  const std::uint64_t sampleBytes = 12ull * points;
  const auto samples = static_cast<std::uint32_t>((bytes + sampleBytes - 1) / sampleBytes);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  unsigned char header[32] = {'P', 'O', 'I', 'N', 'T', 'C', 'A', 'C', 'H', 'E', '2', 0, 1, 0, 0, 0};
  const float startFrame = 1.0f;
  const float sampleRate = 1.0f;
  // The host is little-endian like PC2 (checked in main).
  std::memcpy(header + 16, &points, 4);
  std::memcpy(header + 20, &startFrame, 4);
  std::memcpy(header + 24, &sampleRate, 4);
  std::memcpy(header + 28, &samples, 4);
  std::fwrite(header, 1, sizeof header, file);
  std::vector<float> sample(std::size_t{points} * 3);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::uint32_t s = 0; s < samples; ++s) {
    for (float& v : sample) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      v = static_cast<float>(static_cast<std::int32_t>(state >> 40) - (1 << 23)) / 4096.0f;
    }
    std::fwrite(sample.data(), 4, sample.size(), file);
  }
  if (std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace ovrel::bench
