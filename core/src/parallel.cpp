#include "parallel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace ovrel::internal {

Status ParallelForStartingWith(const ThreadStarter& start, std::size_t count, unsigned threads,
                               const ParallelJob& job, std::size_t* failedIndex) {
  if (failedIndex != nullptr) *failedIndex = count;
  if (count == 0) return Status();
  const auto workers = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, count));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  Status first;
  std::size_t firstIndex = count;
  const auto work = [&](unsigned worker) {
    while (!stop.load(std::memory_order_relaxed)) {
      // Every index below a failing one was handed out before it, so the
      // lowest failing index is among those run.
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      Status status = job(i, worker);
      if (!status.ok()) {
        std::lock_guard lock(mutex);
        if (i < firstIndex) {
          first = std::move(status);
          firstIndex = i;
        }
        stop.store(true, std::memory_order_relaxed);
      }
    }
  };
  std::vector<std::thread> started;
  started.reserve(workers - 1);
  try {
    for (unsigned w = 1; w < workers; ++w) started.push_back(start([&work, w] { work(w); }));
  } catch (const std::system_error&) {
    // No further thread: the indexes are handed out as threads ask, so the
    // threads there are (the calling one at least) do them all.
  }
  work(0);
  for (std::thread& thread : started) thread.join();
  if (failedIndex != nullptr) *failedIndex = firstIndex;
  return first;
}

Status ParallelFor(std::size_t count, unsigned threads, const ParallelJob& job, std::size_t* failedIndex) {
  static const ThreadStarter kStart = [](std::function<void()> body) { return std::thread(std::move(body)); };
  return ParallelForStartingWith(kStart, count, threads, job, failedIndex);
}

unsigned CoreCount() noexcept {
  static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return cores;
}

unsigned RunnableTasks() noexcept {
  // "0.52 0.58 0.59 3/1034 12345": the 3.
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  (void)::close(fd);  // read-only: nothing to lose
  if (got <= 0) return 0;
  const char* const begin = text;
  const char* const end = text + got;
  const char* slash = std::find(begin, end, '/');
  const char* start = slash;
  while (start != begin && start[-1] >= '0' && start[-1] <= '9') --start;
  unsigned runnable = 0;
  const auto parsed = std::from_chars(start, slash, runnable);
  return parsed.ec == std::errc() && parsed.ptr == slash ? runnable : 0;
}

unsigned FreeCpus(unsigned cores, unsigned runnable) noexcept {
  cores = std::max(cores, 1u);
  const unsigned others = runnable > 1 ? runnable - 1 : 0;
  if (runnable == 0 || others > cores / 3) return cores;
  return std::max(cores - others, 1u);
}

unsigned FreeCoreCount() noexcept {
  using Clock = std::chrono::steady_clock;
  static std::atomic<std::int64_t> askedAt{0};
  static std::atomic<unsigned> free{0};  // 0: not asked yet
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  const std::int64_t last = askedAt.load(std::memory_order_relaxed);
  if (free.load(std::memory_order_relaxed) == 0 || now - last >= 250) {
    free.store(FreeCpus(CoreCount(), RunnableTasks()), std::memory_order_relaxed);
    askedAt.store(now, std::memory_order_relaxed);
  }
  return free.load(std::memory_order_relaxed);
}

}  // namespace ovrel::internal
