// MatchPoints on two point sets read from files (raw little-endian float32,
// x y z per point), as bench/match_bench.py runs it beside SciPy's cKDTree.
// Not a test: it prints figures.
//
//   ovrel_match_bench REST.f32 TARGET.f32 [--runs N] [--threads T] [--index OUT.u32]
//
// Prints one "key value" line per figure: the best and median seconds of
// MatchPoints over the runs (tree built and queried each time), of
// GatherPoints of one sample of the rest's size, the resident sizes at the
// start, after a small match that pages in the code, and at the peak after
// the first run and after all (KiB, VmRSS and VmHWM), the bytes of the point sets,
// the tree and the map, and the counts MatchPoints found. --index writes the
// map of the last run (uint32 per target vertex).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ovrel/match.h"

namespace {

// A line of /proc/self/status in KiB: "VmRSS:" (resident now) or "VmHWM:"
// (the peak). The peak of this program's own image: getrusage's ru_maxrss
// would include the parent's size at the fork before exec.
long StatusKiB(const char* key) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  const std::size_t length = std::strlen(key);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, key, length) == 0) kib = std::strtol(line + length, nullptr, 10);
  }
  std::fclose(status);
  return kib;
}

std::vector<float> ReadFloats(const char* path) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    std::perror(path);
    std::exit(2);
  }
  std::fseek(in, 0, SEEK_END);
  const long bytes = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  if (bytes < 0 || bytes % 12 != 0) {
    std::fprintf(stderr, "%s: not a whole number of points\n", path);
    std::exit(2);
  }
  std::vector<float> values(static_cast<std::size_t>(bytes) / 4);
  if (std::fread(values.data(), 1, static_cast<std::size_t>(bytes), in) != static_cast<std::size_t>(bytes)) {
    std::fprintf(stderr, "%s: short read\n", path);
    std::exit(2);
  }
  std::fclose(in);
  return values;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s REST.f32 TARGET.f32 [--runs N] [--threads T] [--index OUT.u32]\n", argv[0]);
    return 2;
  }
  int runs = 5;
  unsigned threads = 0;
  const char* indexPath = nullptr;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (option == "--threads") {
      threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
    } else if (option == "--index") {
      indexPath = argv[i + 1];
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }

  ovrel::MatchOptions options;
  options.threads = threads;
  // A small match first pages in the code and starts the threads once (the
  // C library keeps their stacks for the next), so that what follows is what
  // grows with the point sets.
  const long atStart = StatusKiB("VmRSS:");
  {
    std::vector<float> small(3 * 100000);
    for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<float>(i % 1000) * 0.001f;
    ovrel::MatchResult warm;
    if (!ovrel::MatchPoints(small, small, options, warm).ok()) return 1;
  }
  const long before = StatusKiB("VmRSS:");
  const std::vector<float> rest = ReadFloats(argv[1]);
  const std::vector<float> target = ReadFloats(argv[2]);
  const std::size_t n = rest.size() / 3, m = target.size() / 3;

  std::vector<double> times;
  std::vector<std::uint32_t> index;
  ovrel::MatchResult last;
  long firstPeak = 0;
  for (int run = 0; run < runs; ++run) {
    last = {};  // the previous map is released before the next is made
    const auto start = std::chrono::steady_clock::now();
    const ovrel::Status status = ovrel::MatchPoints(rest, target, options, last);
    times.push_back(Seconds(start));
    if (!status.ok()) {
      std::fprintf(stderr, "MatchPoints: %s\n", status.Message().c_str());
      return 1;
    }
    // Later runs reuse heap the previous one left to the C library, which
    // may add a little.
    if (run == 0) firstPeak = StatusKiB("VmHWM:");
  }
  const long peak = StatusKiB("VmHWM:");

  // One sample of rest-sized raw points, reordered by the map.
  std::vector<double> gatherTimes;
  {
    std::vector<unsigned char> in(rest.size() * 4), out(m * 12);
    std::memcpy(in.data(), rest.data(), in.size());
    for (int run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      ovrel::GatherPoints(in, last.index, out);
      gatherTimes.push_back(Seconds(start));
    }
  }

  if (indexPath != nullptr) {
    std::FILE* out = std::fopen(indexPath, "wb");
    if (out == nullptr || std::fwrite(last.index.data(), 4, m, out) != m || std::fclose(out) != 0) {
      std::perror(indexPath);
      return 1;
    }
  }

  std::printf("rest_points %zu\ntarget_vertices %zu\n", n, m);
  std::printf("match_best %.4f\nmatch_median %.4f\n", *std::min_element(times.begin(), times.end()), Median(times));
  std::printf("gather_best %.4f\ngather_median %.4f\n", *std::min_element(gatherTimes.begin(), gatherTimes.end()),
              Median(gatherTimes));
  std::printf("rss_start_kib %ld\nrss_before_kib %ld\nrss_first_peak_kib %ld\nrss_peak_kib %ld\n", atStart, before,
              firstPeak, peak);
  std::printf("points_bytes %zu\ntree_bytes %llu\nmap_bytes %zu\n", (rest.size() + target.size()) * 4,
              static_cast<unsigned long long>(ovrel::MatchTreeBytes(n)), m * 4);
  std::printf("tolerance %.6g\nfar %llu\ntied %llu\nmax_distance %.6g\n", last.tolerance,
              static_cast<unsigned long long>(last.farVertices), static_cast<unsigned long long>(last.tiedVertices),
              last.maxDistance);
  return 0;
}
