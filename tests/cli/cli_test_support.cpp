#include "cli_test_support.h"

#include <fcntl.h>
#include <termios.h>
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
#include <thread>

namespace ovrel::clitest {
namespace fs = std::filesystem;


ParsedCache ParseCache(const Bytes& bytes) {
  const auto word = [&](std::size_t at, bool big) {
    if (at + 4 > bytes.size()) throw std::runtime_error("cache too short");
    const unsigned char* p = bytes.data() + at;
    return big ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]
               : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  };
  ParsedCache cache;
  std::size_t at = 0;
  cache.mdd = bytes.size() < 12 || std::memcmp(bytes.data(), "POINTCACHE2", 12) != 0;
  if (cache.mdd) {
    cache.samples = word(0, true);
    cache.points = word(4, true);
    at = 8;
    for (std::uint32_t i = 0; i < cache.samples; ++i, at += 4) cache.timeBits.push_back(word(at, true));
  } else {
    cache.points = word(16, false);
    cache.startFrame = FromBits(word(20, false));
    cache.sampleRate = FromBits(word(24, false));
    cache.samples = word(28, false);
    at = 32;
  }
  for (; at + 4 <= bytes.size(); at += 4) cache.positionBits.push_back(word(at, cache.mdd));
  return cache;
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
  int inPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (options.stdinBytes && ::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (options.stdoutTerminal) {
    // The terminal's master side takes the place of the output pipe's read end.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("pty");
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave < 0 || ::tcgetattr(slave, &raw) != 0) throw std::runtime_error("pty");
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    outPipe[0] = master;
    outPipe[1] = slave;
  }
  int in = -1;
  if (!options.stdinFile.empty()) {
    in = ::open(options.stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 || ::lseek(in, static_cast<off_t>(options.stdinOffset), SEEK_SET) < 0) {
      throw std::runtime_error("cannot open " + options.stdinFile);
    }
  } else if (options.stdinBytes) {
    in = inPipe[0];
  } else {
    in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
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
  ::close(in);
  std::thread feeder;
  if (options.stdinBytes) {
    // Written from a thread of its own so that a program still busy with its
    // output never blocks the test; a program that stops reading ends it (EPIPE).
    feeder = std::thread([fd = inPipe[1], &bytes = *options.stdinBytes] {
      ::signal(SIGPIPE, SIG_IGN);
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
      ::close(fd);
    });
  }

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
      if (got < 0 && errno == EINTR) continue;
      // A terminal's master side reads EIO once the program has closed it.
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
  if (feeder.joinable()) feeder.join();
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.maxRssKib = usage.ru_maxrss;
  return result;
}

std::string WithoutNanWarnings(const std::string& err) {
  std::string kept;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(at, end - at);
    if (line.find(" NaN or infinite, the first at sample ") == std::string::npos) kept += line;
    at = end;
  }
  return kept;
}

}  // namespace ovrel::clitest
