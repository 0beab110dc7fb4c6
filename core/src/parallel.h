// ParallelFor: one job over a range of indexes on several threads, the
// calling thread among them.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

#include "ovrel/status.h"

namespace ovrel::internal {

// One job: does index `index` on worker `worker`. Worker 0 is the calling
// thread; a worker runs its jobs one after another, so scratch memory kept
// per worker needs no lock. A job must not throw.
using ParallelJob = std::function<Status(std::size_t index, unsigned worker)>;

// Runs job(i, w) for every i in [0, count) on up to `threads` threads (0
// counts as 1; never more threads than indexes, and worker numbers stay
// below that many). Indexes are handed out in increasing order; once a job
// fails no further index is handed out and the jobs running finish. Returns
// the Status of the lowest failing index and stores that index in
// *failedIndex (count when every job succeeded); that is the failure a run
// in order on one thread would have stopped at.
//
// A thread that cannot be started (std::system_error: a process or thread
// limit, no memory for a stack) is not a failure: the jobs run on the
// threads that did start, at worst on the calling thread alone. Returns
// once every started job has finished.
Status ParallelFor(std::size_t count, unsigned threads, const ParallelJob& job, std::size_t* failedIndex = nullptr);

// Starts one extra thread running `body`, or throws std::system_error. The
// library always starts std::threads; this seam lets a test refuse some.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// ParallelFor with the extra threads started by `start`.
Status ParallelForStartingWith(const ThreadStarter& start, std::size_t count, unsigned threads,
                               const ParallelJob& job, std::size_t* failedIndex = nullptr);

// The number of CPUs online (std::thread::hardware_concurrency,
// at least 1), asked of the system once per process.
unsigned CoreCount() noexcept;

// The tasks of the system ready to run, the caller among them (the kernel's
// count, from /proc/loadavg); 0 when it cannot be read.
unsigned RunnableTasks() noexcept;

// The threads to give CPU-bound work on `cores` CPUs when `runnable` tasks
// are ready to run, the caller among them (0: unknown, all CPUs). A few
// other tasks: the CPUs they leave (more threads would wait for the slowest
// one the scheduler sets aside). Many (more than a third of the CPUs): all
// CPUs, since on a machine that full more threads are a larger share of it.
// At least 1.
unsigned FreeCpus(unsigned cores, unsigned runnable) noexcept;

// FreeCpus of CoreCount and RunnableTasks, asked of the system at most
// every quarter second.
unsigned FreeCoreCount() noexcept;

}  // namespace ovrel::internal
