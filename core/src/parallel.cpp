#include "parallel.h"

#include <algorithm>
#include <atomic>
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

}  // namespace ovrel::internal
