// One progress line per file on standard error: percent, MB/s and time left,
// redrawn in place at most four times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ovrel::cli {

// Inputs above this size show progress when standard error is a terminal.
inline constexpr std::uint64_t kProgressThreshold = 64ull << 20;

// True when standard error is a terminal.
bool StderrIsTerminal() noexcept;

class Progress {
 public:
  // Inactive (every call does nothing) unless `enabled`; `total` in bytes.
  Progress(bool enabled, std::string name, std::uint64_t total, std::FILE* stream = stderr);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Ends the line if it was drawn.
  ~Progress();

  // `done` bytes of `total` have been read.
  void Update(std::uint64_t done);
  // Draws the final state and ends the line.
  void Finish();

 private:
  void Draw(std::uint64_t done, bool final);

  bool enabled_;
  bool drawn_ = false;
  std::string name_;
  std::uint64_t total_;
  std::FILE* stream_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace ovrel::cli
