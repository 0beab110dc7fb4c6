#include "cli_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace ovrel::clitest {
namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ovrel-cli-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) throw std::runtime_error("cannot read " + path);
  Bytes bytes(static_cast<std::size_t>(file.tellg()));
  file.seekg(0);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot read " + path);
  return bytes;
}

void AppendU32(Bytes& bytes, std::uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
    bytes.push_back(static_cast<unsigned char>(value >> shift));
  }
}

namespace {
std::uint32_t Bits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}
}  // namespace

Bytes MakePc2(std::uint32_t points, float startFrame, float sampleRate, std::uint32_t samples,
              const std::vector<std::uint32_t>& floatBits, std::uint32_t version) {
  Bytes bytes = {'P', 'O', 'I', 'N', 'T', 'C', 'A', 'C', 'H', 'E', '2', 0};
  AppendU32(bytes, version, false);
  AppendU32(bytes, points, false);
  AppendU32(bytes, Bits(startFrame), false);
  AppendU32(bytes, Bits(sampleRate), false);
  AppendU32(bytes, samples, false);
  bytes.reserve(bytes.size() + 4 * floatBits.size());
  for (std::uint32_t bits : floatBits) AppendU32(bytes, bits, false);
  return bytes;
}

Bytes MakeMdd(std::uint32_t frames, std::uint32_t points, const std::vector<float>& times,
              const std::vector<std::uint32_t>& positionBits) {
  Bytes bytes;
  AppendU32(bytes, frames, true);
  AppendU32(bytes, points, true);
  for (float time : times) AppendU32(bytes, Bits(time), true);
  for (std::uint32_t bits : positionBits) AppendU32(bytes, bits, true);
  return bytes;
}

std::vector<std::uint32_t> TrickyFloatBits() {
  return {
      0x00000000, 0x80000000,              // +0, -0
      0x7F800000, 0xFF800000,              // +inf, -inf
      0x7FC00000, 0xFFC00001, 0x7FC12345,  // quiet NaNs, payloads, either sign
      0x7F800001, 0xFFA00005,              // signalling NaNs
      0x00000001, 0x807FFFFF,              // subnormals
      0x7F7FFFFF, 0xFF7FFFFF, 0x00800000,  // largest finite, smallest normal
      0x3F800000, 0xC0000000, 0x40400000,  // 1, -2, 3
      0x3DCCCCCD, 0xBEAAAAAB, 0x12345678,  // 0.1, -1/3, an arbitrary pattern
      0x3F000000,                          // 0.5 (21 values: 7 points)
  };
}

std::vector<std::uint32_t> RandomFloatBits(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint32_t> bits(count);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint32_t& b : bits) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = state;
  }
  return bits;
}

RunOptions InDir(const TempDir& dir, std::uint64_t fileSizeLimit) {
  RunOptions options;
  options.workDir = dir.path().string();
  options.fileSizeLimit = fileSizeLimit;
  return options;
}

RunResult RunConvert(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> all = {OVREL_CONVERT_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) _exit(126);
    if (options.fileSizeLimit != 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  RunResult result;
  std::vector<unsigned char> buffer(1 << 20);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll");
    }
    for (pollfd& fd : fds) {
      if (fd.fd < 0 || fd.revents == 0) continue;
      const ssize_t got = ::read(fd.fd, buffer.data(), buffer.size());
      if (got <= 0) {
        ::close(fd.fd);
        fd.fd = -1;
        --open;
      } else if (&fd == &fds[1]) {
        result.err.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
      } else if (options.onOutput) {
        options.onOutput(buffer.data(), static_cast<std::size_t>(got));
      } else {
        result.out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
      }
    }
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.maxRssKib = usage.ru_maxrss;
  return result;
}

}  // namespace ovrel::clitest
