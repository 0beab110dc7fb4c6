// ParallelFor: every index once, the lowest failing index reported, and a
// thread that cannot start costing speed only; then the library's parallel
// parts (OBJ sequences both ways, glTF targets, the match) under a process
// limit that refuses every thread.
#include <sys/resource.h>
#include <sys/wait.h>
#include <grp.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovrel/gltf.h"
#include "ovrel/match.h"
#include "ovrel/obj.h"
#include "parallel.h"
#include "test_support.h"

namespace ovrel::test {
namespace {

using internal::ParallelFor;
using internal::ParallelForStartingWith;
using internal::ThreadStarter;

// Starts `allowed` threads, then refuses as a process limit does.
ThreadStarter Refusing(unsigned allowed, std::atomic<unsigned>& asked) {
  return [allowed, &asked](std::function<void()> body) {
    if (asked.fetch_add(1) >= allowed) throw std::system_error(EAGAIN, std::generic_category(), "thread");
    return std::thread(std::move(body));
  };
}

struct ForCase {
  const char* name;
  std::size_t count;
  unsigned threads;
  unsigned startable;           // extra threads that can start
  std::set<std::size_t> fails;  // indexes whose job fails
  std::size_t slow;             // an index whose job takes 50 ms (count: none)
  std::size_t expectFailed;
};

class ParallelForCases : public ::testing::TestWithParam<ForCase> {};

TEST_P(ParallelForCases, RunsEveryIndexOnceOrReportsTheLowestFailure) {
  const ForCase& c = GetParam();
  std::atomic<unsigned> asked{0};
  std::mutex mutex;
  std::vector<int> runs(c.count, 0);
  std::set<std::thread::id> threadsSeen;
  std::set<unsigned> workersSeen;
  std::size_t failed = 12345;
  const Status status = ParallelForStartingWith(
      Refusing(c.startable, asked), c.count, c.threads,
      [&](std::size_t i, unsigned worker) {
        if (i == c.slow) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(mutex);
        ++runs[i];
        threadsSeen.insert(std::this_thread::get_id());
        workersSeen.insert(worker);
        return c.fails.count(i) != 0 ? Status(StatusCode::kReadError, 5, i) : Status();
      },
      &failed);
  EXPECT_EQ(failed, c.expectFailed);
  if (c.expectFailed == c.count) {
    EXPECT_EQ(status, Status());
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i], 1) << "index " << i;
  } else {
    EXPECT_EQ(status, Status(StatusCode::kReadError, 5, c.expectFailed));
    // Every index before the failure ran, once.
    for (std::size_t i = 0; i <= c.expectFailed; ++i) EXPECT_EQ(runs[i], 1) << "index " << i;
  }
  for (int n : runs) EXPECT_LE(n, 1);
  const std::size_t workers = std::min<std::size_t>(std::max(c.threads, 1u), std::max<std::size_t>(c.count, 1));
  EXPECT_LE(threadsSeen.size(), std::min<std::size_t>(workers, c.startable + 1));
  for (unsigned w : workersSeen) EXPECT_LT(w, workers);
}

const std::size_t kNone = 1000;
INSTANTIATE_TEST_SUITE_P(
    Table, ParallelForCases,
    ::testing::Values(ForCase{"Nothing", 0, 4, 8, {}, kNone, 0},
                      ForCase{"OneThread", 100, 1, 8, {}, kNone, 100},
                      ForCase{"ZeroThreadsIsOne", 10, 0, 8, {}, kNone, 10},
                      ForCase{"AllThreadsStart", 1000, 8, 8, {}, kNone, 1000},
                      ForCase{"MoreThreadsThanIndexes", 3, 16, 16, {}, kNone, 3},
                      ForCase{"NoThreadStarts", 1000, 8, 0, {}, kNone, 1000},
                      ForCase{"TwoOfSevenStart", 1000, 8, 2, {}, kNone, 1000},
                      ForCase{"FailureOnTheCallerAlone", 100, 8, 0, {40, 60}, kNone, 40},
                      // Index 9 fails first by time; 5, slower, is reported.
                      ForCase{"LowestIndexNotFirstInTime", 100, 4, 4, {5, 9}, 5, 5},
                      ForCase{"LastIndexFails", 50, 4, 4, {49}, kNone, 49},
                      ForCase{"FirstIndexFails", 50, 4, 1, {0, 1, 2}, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Free CPUs ---------------------------------------------------------------------------

TEST(FreeCpus, TheCpusOtherTasksLeaveUnlessTheMachineIsFull) {
  struct Case {
    unsigned cores, runnable, threads;
  };
  const Case cases[] = {
      {15, 0, 15},   // unknown
      {15, 1, 15},   // the caller alone
      {15, 5, 11},   // four others
      {15, 6, 10},   // five: a third of the CPUs
      {15, 7, 15},   // six: full enough that all CPUs are the larger share
      {15, 40, 15},
      {2, 1, 2},
      {2, 2, 2},     // one other is more than a third of two
      {1, 1, 1},
      {0, 1, 1},
      {3, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::FreeCpus(c.cores, c.runnable), c.threads) << c.cores << " CPUs, " << c.runnable << " runnable";
  }
}

// Threads that are always ready to run are in the kernel's count.
TEST(FreeCpus, RunnableTasksCountsSpinningThreads) {
  const unsigned spinners = 3;
  std::atomic<bool> stop{false};
  std::vector<std::thread> spinning;
  for (unsigned i = 0; i < spinners; ++i) {
    spinning.emplace_back([&stop] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const unsigned runnable = internal::RunnableTasks();
  stop = true;
  for (std::thread& thread : spinning) thread.join();
  EXPECT_GE(runnable, spinners + 1);  // and the caller
  const unsigned free = internal::FreeCoreCount();
  EXPECT_GE(free, 1u);
  EXPECT_LE(free, internal::CoreCount());
}

// ---- Under a process limit ------------------------------------------------------------

// Runs `body` in a child that may start no thread (as nobody, RLIMIT_NPROC
// 0); 77 when no such limit can be set here, -signal when the child died.
int WithoutThreads(const std::string& folder, const std::function<int()>& body) {
  std::fflush(nullptr);
  if (geteuid() == 0 && chown(folder.c_str(), 65534, 65534) != 0) return 77;
  const pid_t child = fork();
  if (child < 0) return 77;
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(77);
    pthread_t probe;
    if (pthread_create(&probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
      pthread_join(probe, nullptr);
      _exit(77);
    }
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

int Report(const Status& status) {
  if (status.ok()) return 0;
  std::fprintf(stderr, "%s\n", status.Message().c_str());
  return 1;
}

TEST(NoThreads, EveryParallelPartFinishesOnTheCallingThread) {
  TempDir dir;
  constexpr std::uint32_t kPoints = 3000;
  constexpr std::uint32_t kSamples = 12;
  std::vector<float> positions(std::size_t{kPoints} * 3 * kSamples);
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<float>(i % 977) * 0.25f;
  const SampleReader read = [&](std::uint32_t k, float* xyz) {
    std::copy_n(positions.begin() + std::size_t{k} * kPoints * 3, kPoints * 3, xyz);
    return Status();
  };
  struct Part {
    const char* name;
    std::function<Status()> run;
  };
  const std::string pattern = dir.File("w_%03d.obj");
  const std::vector<Part> parts = {
      {"ParallelFor", [] {
         std::vector<int> seen(500, 0);
         const Status s = ParallelFor(500, 8, [&](std::size_t i, unsigned) {
           ++seen[i];
           return Status();
         });
         for (int n : seen) {
           if (n != 1) return Status(StatusCode::kReadError, 0, 1);
         }
         return s;
       }},
      {"ObjSequenceOut", [&] {
         ObjSequenceOutput out;
         out.pattern = pattern;
         for (std::uint32_t k = 0; k < kSamples; ++k) out.frames.push_back(k);
         out.numPoints = kPoints;
         out.threads = 4;
         out.readInParallel = true;
         std::size_t failed = 0;
         return WriteObjSequence(out, read, failed);
       }},
      {"ObjSequenceIn", [&] {
         std::vector<std::string> names;
         for (std::uint32_t k = 0; k < kSamples; ++k) {
           std::string name;
           if (Status s = ExpandFramePattern(pattern, k, name); !s.ok()) return s;
           names.push_back(name);
         }
         ObjSequenceReader reader;
         if (Status s = reader.Open(names); !s.ok()) return s;
         std::vector<float> all(positions.size());
         std::uint32_t failed = 0;
         if (Status s = reader.ReadAll(all.data(), 4, failed); !s.ok()) return s;
         return all == positions ? Status() : Status(StatusCode::kReadError, 0, 2);
       }},
      {"Gltf", [&] {
         GltfOutput out;
         out.numPoints = kPoints;
         out.numSamples = kSamples;
         for (std::uint32_t k = 0; k < kSamples; ++k) out.times.push_back(static_cast<float>(k) / 24.0f);
         out.readInParallel = true;
         out.threads = 4;
         return WriteGltf(dir.File("walk.glb").c_str(), out, read);
       }},
      {"Match", [&] {
         std::vector<float> rest(positions.begin(), positions.begin() + kPoints * 3);
         const std::vector<float> target(rest.rbegin(), rest.rend());  // other points, some far
         MatchResult result;
         MatchOptions options;
         options.threads = 4;
         return MatchPoints(rest, target, options, result);
       }},
  };
  for (const Part& part : parts) {
    const int status = WithoutThreads(dir.path().string(), [&] { return Report(part.run()); });
    if (status == 77) GTEST_SKIP() << "no thread limit can be set here";
    EXPECT_EQ(status, 0) << part.name;
  }
}

}  // namespace
}  // namespace ovrel::test
