// The scene writers' reads: a source read on several threads writes the same
// glTF, glb and OBJ files as one read in order (with a slice, a resampling
// and a scale between), and the runs of BatchedSamples give every sample
// whatever the order it is asked in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "parallel.h"
#include "scene.h"
#include "test_support.h"

namespace ovrel::test {
namespace {

constexpr std::uint32_t kPoints = 1000;
constexpr std::uint32_t kSamples = 40;

float ValueOf(std::uint32_t sample, std::size_t i) {
  return std::sin(static_cast<float>(i) * 0.37f + static_cast<float>(sample) * 0.11f) * 3.0f +
         static_cast<float>(sample % 7);
}

// A source whose reads count how many run at once.
struct CountingSource {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  internal::SampleSource Make(bool parallel) {
    internal::SampleSource source;
    source.numPoints = kPoints;
    source.numSamples = kSamples;
    source.timing = {1.0f, 1.0f};
    source.readInParallel = parallel;
    source.read = [this](std::uint32_t sample, float* xyz) {
      const int now = ++inside;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      for (std::size_t i = 0; i < 3 * std::size_t{kPoints}; ++i) xyz[i] = ValueOf(sample, i);
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // long enough to overlap another
      --inside;
      return Status();
    };
    return source;
  }
};

TEST(SceneWriters, ReadOnThreadsWriteTheSameFilesAsReadInOrder) {
  struct Case {
    const char* name;
    CacheFormat format;
    const char* path;  // in the folder
    ConvertOptions options;
  };
  ConvertOptions sliced;
  sliced.samples = SampleSlice{std::nullopt, std::nullopt, -2};
  sliced.scale = 0.01;
  ConvertOptions resampled;
  resampled.rate = 0.75;
  const std::vector<Case> cases = {
      {"glb", CacheFormat::kGlb, "walk.glb", {}},
      {"glb of a backward slice, scaled", CacheFormat::kGlb, "walk.glb", sliced},
      {"gltf of a resampling", CacheFormat::kGltf, "walk.gltf", resampled},
      {"OBJ sequence of a resampling", CacheFormat::kObj, "walk_%04d.obj", resampled},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    c.options.output = c.format;
    c.options.fps = 24.0;
    std::vector<std::vector<std::pair<std::string, Bytes>>> written;
    for (const bool parallel : {false, true}) {
      TempDir dir;
      CountingSource counting;
      const internal::SampleSource source = counting.Make(parallel);
      ConvertReport report;
      const Status status =
          internal::WriteScene(source, dir / c.path, nullptr, "walk", c.options, OutputOptions{}, report);
      ASSERT_TRUE(status.ok()) << status.Message();
      if (!parallel) {
        EXPECT_EQ(counting.most.load(), 1);
      } else if (internal::CoreCount() > 1) {
        EXPECT_GT(counting.most.load(), 1);  // the reads did overlap
      }
      // A .gltf's buffer has a name of its own each write (walk.TAG.bin, which
      // the .gltf names): the same files but for TAG.
      std::string tag;
      for (const std::string& name : dir.List()) {
        if (name.size() == std::string("walk.12345678.bin").size() && name.ends_with(".bin")) tag = name.substr(5, 8);
      }
      const auto untagged = [&](std::string text) {
        for (std::size_t at; !tag.empty() && (at = text.find(tag)) != std::string::npos;) text.replace(at, tag.size(), "TAG");
        return text;
      };
      std::vector<std::pair<std::string, Bytes>> files;
      for (const std::string& name : dir.List()) {
        const Bytes bytes = ReadFile(dir / name);
        const std::string text = untagged(std::string(bytes.begin(), bytes.end()));
        files.emplace_back(untagged(name), Bytes(text.begin(), text.end()));
      }
      std::sort(files.begin(), files.end());
      written.push_back(std::move(files));
    }
    ASSERT_FALSE(written[0].empty());
    EXPECT_TRUE(written[0] == written[1]);
  }
}

TEST(BatchedSamples, EverySampleInAnyOrderFromRunsOfTheBudget) {
  constexpr std::uint32_t kSmall = 4;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  const auto readRun = [&](std::uint32_t first, std::uint32_t count, float* xyz, std::uint32_t&) {
    runs.emplace_back(first, count);
    for (std::uint32_t s = 0; s < count; ++s) {
      for (std::size_t i = 0; i < 3 * std::size_t{kSmall}; ++i) xyz[s * 3 * kSmall + i] = ValueOf(first + s, i);
    }
    return Status();
  };
  const std::uint64_t budget = 5 * 12 * kSmall;  // five samples a run
  const auto check = [&](internal::BatchedSamples& batches, std::uint32_t sample) {
    float xyz[3 * kSmall];
    ASSERT_TRUE(batches.Read(sample, xyz).ok());
    for (std::size_t i = 0; i < 3 * kSmall; ++i) ASSERT_EQ(xyz[i], ValueOf(sample, i)) << sample;
  };
  // Each object is gone (and its read-ahead thread joined) before the runs
  // it read are compared: a run read ahead but never used counts too.
  {
    internal::BatchedSamples forward(kSmall, 12, readRun, budget);
    for (std::uint32_t s = 0; s < 12; ++s) check(forward, s);
  }
  EXPECT_EQ(runs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 5}, {5, 5}, {10, 2}}));
  runs.clear();
  {
    // Backwards: each run ends at the sample asked for, and none is read ahead.
    internal::BatchedSamples backward(kSmall, 12, readRun, budget);
    for (std::uint32_t s = 12; s-- > 0;) check(backward, s);
  }
  EXPECT_EQ(runs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{11, 1}, {6, 5}, {1, 5}, {0, 1}}));
  runs.clear();
  {
    // A resampling asks for pairs; the second of a pair at a run's end starts the next run.
    internal::BatchedSamples pairs(kSmall, 12, readRun, budget);
    for (std::uint32_t s = 0; s + 1 < 12; s += 2) {
      check(pairs, s);
      check(pairs, s + 1);
    }
  }
  EXPECT_EQ(runs.size(), 3u);
  // A failed run is passed on, and nothing of it is held.
  int calls = 0;
  internal::BatchedSamples failing(kSmall, 12, [&](std::uint32_t first, std::uint32_t, float*, std::uint32_t& failed) {
    ++calls;
    failed = first + 1;
    return Status(StatusCode::kReadError, 5);
  }, budget);
  float xyz[3 * kSmall];
  EXPECT_FALSE(failing.failedSample());
  EXPECT_EQ(failing.Read(3, xyz).code(), StatusCode::kReadError);
  EXPECT_EQ(failing.Read(3, xyz).code(), StatusCode::kReadError);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(failing.failedSample(), std::optional<std::uint32_t>(4));
  // A run read ahead that fails counts only once it is asked for.
  internal::BatchedSamples ahead(kSmall, 12, [&](std::uint32_t first, std::uint32_t count, float* values,
                                                 std::uint32_t& failed) {
    if (first + count > 5) {
      failed = 7;
      return Status(StatusCode::kReadError, 5);
    }
    return readRun(first, count, values, failed);
  }, budget);
  for (std::uint32_t s = 0; s < 5; ++s) check(ahead, s);
  EXPECT_FALSE(ahead.failedSample());
  EXPECT_EQ(ahead.Read(5, xyz).code(), StatusCode::kReadError);
  EXPECT_EQ(ahead.failedSample(), std::optional<std::uint32_t>(7));
}

}  // namespace
}  // namespace ovrel::test
