#include "progress.h"

#include <unistd.h>

#include <utility>

namespace ovrel::cli {

bool StderrIsTerminal() noexcept { return ::isatty(STDERR_FILENO) == 1; }

Progress::Progress(bool enabled, std::string name, std::uint64_t total, std::FILE* stream)
    : enabled_(enabled), name_(std::move(name)), total_(total), stream_(stream),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

Progress::~Progress() {
  if (enabled_ && drawn_) std::fputc('\n', stream_);
}

void Progress::Update(std::uint64_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDraw_ < std::chrono::milliseconds(250)) return;
  lastDraw_ = now;
  Draw(done, false);
}

void Progress::Finish() {
  if (!enabled_) return;
  Draw(total_, true);
  std::fputc('\n', stream_);
  enabled_ = false;
}

void Progress::Draw(std::uint64_t done, bool final) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  const int percent = total_ == 0 ? 100 : static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total_));
  char left[32] = "";
  if (final) {
    std::snprintf(left, sizeof left, "done in %.1f s", seconds);
  } else if (rate > 0) {
    const auto remaining = static_cast<long long>(static_cast<double>(total_ - done) / rate + 0.5);
    std::snprintf(left, sizeof left, "%lld:%02lld left", remaining / 60, remaining % 60);
  }
  // \r returns to the line start, ESC [K clears what a longer line left.
  std::fprintf(stream_, "\rovrel-convert: %s: %3d%% %8.1f MB/s %s\033[K", name_.c_str(), percent,
               rate / 1e6, left);
  std::fflush(stream_);
  drawn_ = true;
}

}  // namespace ovrel::cli
