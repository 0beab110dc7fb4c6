// Benchmark of the glTF and OBJ-sequence writers and the OBJ-sequence reader
// against `cat` of the same bytes.
//
//   glTF: a 1 GiB cache in memory (256 samples of 349,525 points) written as
//   a .glb with WriteGltf (two passes over the samples: min/max, then the
//   data) vs `cat` of the same 1 GiB from a file to a file; the writer's
//   memory beyond the cache (resident high-water mark).
//   OBJ: 240 samples of 20,000 points written as an OBJ sequence with
//   WriteObjSequence on 1, 4 and 8 threads, and read back with
//   ObjSequenceReader::ReadAll on 1, 4 and 8 threads, vs `cat` of the same
//   text files to one file (writing) and to /dev/null (reading).
//
// Usage: ovrel_gltf_obj_bench [runs]   (default 3). Files go to /dev/shm when
// present, else to $TMPDIR or /tmp, and are removed at the end. Each line
// shows the minimum and the median of the runs.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ovrel/gltf.h"
#include "ovrel/obj.h"

#include "bench_common.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kGltfSamples = 256;
constexpr std::uint32_t kGltfPoints = 349525;
constexpr std::uint32_t kObjSamples = 240;
constexpr std::uint32_t kObjPoints = 20000;

fs::path folder;

[[noreturn]] void Fail(const std::string& what) { ovrel::bench::FailAndRemove("ovrel_gltf_obj_bench", folder, what); }

using ovrel::bench::BaseFolder;
using ovrel::bench::Median;
using ovrel::bench::Seconds;

double Time(const std::function<void()>& job) {
  const auto start = std::chrono::steady_clock::now();
  job();
  return Seconds(std::chrono::steady_clock::now() - start);
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) Fail("failed: " + command);
}

long RssKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

long MaxRssKiB() {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void Report(const char* what, const std::vector<double>& seconds, double bytes) {
  const double best = *std::min_element(seconds.begin(), seconds.end());
  std::printf("  %-34s min %7.3f s  median %7.3f s  %8.0f MB/s\n", what, best, Median(seconds), bytes / best / 1e6);
}

void WriteRaw(const fs::path& path, const std::vector<float>& values) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out || std::fwrite(values.data(), 4, values.size(), out) != values.size() || std::fclose(out) != 0) {
    Fail("cannot write " + path.string());
  }
}

void BenchGltf(int runs) {
  const std::size_t values = std::size_t{kGltfSamples} * kGltfPoints * 3;
  std::vector<float> cache(values);
  for (std::size_t i = 0; i < values; ++i) cache[i] = static_cast<float>(i % 4093) * 0.25f + static_cast<float>(i / (3 * std::size_t{kGltfPoints}));
  const fs::path raw = folder / "cache.raw";
  WriteRaw(raw, cache);
  ovrel::GltfOutput output;
  output.numPoints = kGltfPoints;
  output.numSamples = kGltfSamples;
  for (std::uint32_t k = 0; k < kGltfSamples; ++k) output.times.push_back(static_cast<float>(k) / 24.0f);
  output.name = "bench";
  output.readInParallel = true;
  const ovrel::SampleReader read = [&](std::uint32_t s, float* xyz) {
    std::memcpy(xyz, cache.data() + std::size_t{s} * kGltfPoints * 3, std::size_t{kGltfPoints} * 12);
    return ovrel::Status();
  };
  const fs::path glb = folder / "out.glb";
  const fs::path copy = folder / "copy.raw";
  std::vector<double> writes, cats, ratios;
  long extraKiB = 0;
  for (int r = 0; r < runs; ++r) {
    fs::remove(glb);
    fs::remove(copy);
    const long before = RssKiB();
    const double w = Time([&] {
      const ovrel::Status status = ovrel::WriteGltf(glb.c_str(), output, read);
      if (!status.ok()) Fail("WriteGltf: " + status.Message());
    });
    if (r == 0) extraKiB = MaxRssKiB() - before;
    const double c = Time([&] { Shell("cat '" + raw.string() + "' > '" + copy.string() + "'"); });
    writes.push_back(w);
    cats.push_back(c);
    ratios.push_back(w / c);
  }
  const double bytes = static_cast<double>(values) * 4;
  std::printf("glTF: %u samples of %u points (%.0f MiB), .glb of %.0f MiB\n", kGltfSamples, kGltfPoints,
              bytes / (1 << 20), static_cast<double>(fs::file_size(glb)) / (1 << 20));
  Report("WriteGltf (.glb, two passes)", writes, bytes);
  Report("cat of the same bytes", cats, bytes);
  std::printf("  ratio (median of runs): %.2f x cat; writer memory beyond the cache: %.1f MiB\n", Median(ratios),
              static_cast<double>(extraKiB) / 1024);
  fs::remove(glb);
  fs::remove(copy);
  fs::remove(raw);
}

void BenchObj(int runs) {
  const std::size_t values = std::size_t{kObjSamples} * kObjPoints * 3;
  std::vector<float> cache(values);
  // Values of every length: small, large, fractions with many digits.
  for (std::size_t i = 0; i < values; ++i) cache[i] = std::sin(static_cast<float>(i) * 0.001f) * 37.5f;
  const fs::path seq = folder / "seq";
  const fs::path back = folder / "back";
  fs::create_directory(seq);
  const ovrel::SampleReader read = [&](std::uint32_t s, float* xyz) {
    std::memcpy(xyz, cache.data() + std::size_t{s} * kObjPoints * 3, std::size_t{kObjPoints} * 12);
    return ovrel::Status();
  };
  ovrel::ObjSequenceOutput output;
  output.pattern = (seq / "walk_%04d.obj").string();
  for (std::uint32_t s = 0; s < kObjSamples; ++s) output.frames.push_back(s + 1);
  output.numPoints = kObjPoints;
  output.readInParallel = true;
  std::vector<std::string> names;
  for (std::uint32_t s = 0; s < kObjSamples; ++s) {
    std::string name;
    (void)ovrel::ExpandFramePattern(output.pattern, s + 1, name);
    names.push_back(name);
  }
  double textBytes = 0;
  std::printf("OBJ sequence: %u files of %u points\n", kObjSamples, kObjPoints);
  for (const unsigned threads : {1u, 4u, 8u}) {
    output.threads = threads;
    std::vector<double> seconds;
    for (int r = 0; r < runs; ++r) {
      seconds.push_back(Time([&] {
        std::size_t failed = 0;
        const ovrel::Status status = ovrel::WriteObjSequence(output, read, failed);
        if (!status.ok()) Fail("WriteObjSequence: " + status.Message());
      }));
    }
    if (textBytes == 0) {
      for (const std::string& name : names) textBytes += static_cast<double>(fs::file_size(name));
      std::printf("  %.0f MiB of text\n", textBytes / (1 << 20));
    }
    Report(("write on " + std::to_string(threads) + " threads").c_str(), seconds, textBytes);
  }
  std::vector<double> cats;
  for (int r = 0; r < runs; ++r) {
    cats.push_back(Time([&] { Shell("cat '" + seq.string() + "'/*.obj > '" + (folder / "all.obj").string() + "'"); }));
  }
  Report("cat of the text to one file", cats, textBytes);
  fs::remove(folder / "all.obj");

  ovrel::ObjSequenceReader reader;
  if (!reader.Open(names).ok()) Fail("ObjSequenceReader::Open");
  std::vector<float> got(values);
  for (const unsigned threads : {1u, 4u, 8u}) {
    std::vector<double> seconds;
    for (int r = 0; r < runs; ++r) {
      seconds.push_back(Time([&] {
        std::uint32_t failed = 0;
        const ovrel::Status status = reader.ReadAll(got.data(), threads, failed);
        if (!status.ok()) Fail("ReadAll: " + status.Message());
      }));
    }
    Report(("read on " + std::to_string(threads) + " threads").c_str(), seconds, textBytes);
  }
  if (std::memcmp(got.data(), cache.data(), values * 4) != 0) Fail("the sequence did not read back bit for bit");
  cats.clear();
  for (int r = 0; r < runs; ++r) cats.push_back(Time([&] { Shell("cat '" + seq.string() + "'/*.obj > /dev/null"); }));
  Report("cat of the text to /dev/null", cats, textBytes);
  (void)back;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  folder = BaseFolder() / ("ovrel_gltf_obj_bench." + std::to_string(getpid()));
  fs::create_directories(folder);
  BenchGltf(runs);
  BenchObj(runs);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
