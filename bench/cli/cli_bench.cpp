// Times ovrel-convert, plain and with presets (--from max --to threejs --fps 30,
// a signed permutation with a negation), against `cat in > out` on one
// generated PC2, alternating in one run, and reports the times, their ratios
// and the peak resident memory of each (from wait4's rusage).
//
//   ovrel_cli_bench [--mib N] [--dir DIR] [--runs N] [--convert PATH]
//
// Defaults: a 1 GiB PC2 in /dev/shm, 5 runs of each, alternating, and the
// ovrel-convert of this build. Outputs are removed before every run, so each
// writes a new file.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

using ovrel::bench::Median;
using ovrel::bench::Run;
using ovrel::bench::Spawn;
using ovrel::bench::WritePc2;

int main(int argc, char** argv) {
  std::uint64_t mib = 1024;
  std::string dir = "/dev/shm";
  int runs = 5;
  std::string convert = OVREL_CONVERT_PATH;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--mib") mib = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--dir") dir = argv[i + 1];
    else if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--convert") convert = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: %s [--mib N] [--dir DIR] [--runs N] [--convert PATH]\n", argv[0]);
      return 2;
    }
  }
  const std::uint32_t one = 1;
  if (*reinterpret_cast<const unsigned char*>(&one) != 1) {
    std::fprintf(stderr, "the generator writes host floats and needs a little-endian host\n");
    return 1;
  }

  const std::string input = dir + "/ovrel_cli_bench." + std::to_string(::getpid()) + ".pc2";
  const std::string catOut = input + ".cat";
  const std::string convertOut = input + ".mdd";
  WritePc2(input, mib << 20, 65536);

  std::vector<double> catTimes;
  std::vector<double> convertTimes;
  std::vector<double> presetTimes;
  std::vector<double> noSyncTimes;
  long catRss = 0;
  long convertRss = 0;
  long presetRss = 0;
  for (int r = 0; r < runs; ++r) {
    ::unlink(catOut.c_str());
    const Run c = Spawn({"cat", input}, catOut);
    ::unlink(convertOut.c_str());
    const Run o = Spawn({convert, "--quiet", "-o", convertOut, input}, "");
    ::unlink(convertOut.c_str());
    // Without the flush to the disk, as cat (which never syncs) writes.
    const Run n = Spawn({convert, "--quiet", "--no-sync", "-o", convertOut, input}, "");
    ::unlink(convertOut.c_str());
    // A preset trip: Z-up to Y-up right-handed, (x, y, z) -> (x, z, -y), times in seconds.
    const Run p = Spawn({convert, "--quiet", "--from", "max", "--to", "threejs", "--fps", "30", "-o", convertOut,
                         input},
                        "");
    catTimes.push_back(c.seconds);
    convertTimes.push_back(o.seconds);
    noSyncTimes.push_back(n.seconds);
    presetTimes.push_back(p.seconds);
    catRss = std::max(catRss, c.maxRssKib);
    convertRss = std::max({convertRss, o.maxRssKib, n.maxRssKib});
    presetRss = std::max(presetRss, p.maxRssKib);
    std::printf("run %d: cat %.3f s, ovrel-convert %.3f s, --no-sync %.3f s, with presets %.3f s\n", r + 1,
                c.seconds, o.seconds, n.seconds, p.seconds);
  }
  ::unlink(catOut.c_str());
  ::unlink(convertOut.c_str());
  ::unlink(input.c_str());

  const double catMedian = Median(catTimes);
  const double convertMedian = Median(convertTimes);
  const double noSyncMedian = Median(noSyncTimes);
  std::printf("input: %llu MiB PC2 in %s, %d runs each (median)\n",
              static_cast<unsigned long long>(mib), dir.c_str(), runs);
  std::printf("cat in > out:    %.3f s  peak RSS %ld KiB\n", catMedian, catRss);
  std::printf("ovrel-convert:   %.3f s  peak RSS %ld KiB (target < 16 MiB): %s\n", convertMedian, convertRss,
              convertRss < 16 * 1024 ? "met" : "MISSED");
  std::printf("  --no-sync:     %.3f s  (the flush of file and folder costs %.3f s)\n", noSyncMedian,
              convertMedian - noSyncMedian);
  const double ratio = convertMedian / catMedian;
  std::printf("ratio:           %.2f x cat (target <= 1.00): %s; %.2f x with --no-sync\n", ratio,
              ratio <= 1.0 ? "met" : "MISSED", noSyncMedian / catMedian);
  const double presetMedian = Median(presetTimes);
  std::printf("with presets:    %.3f s  peak RSS %ld KiB (target < 16 MiB): %s\n", presetMedian, presetRss,
              presetRss < 16 * 1024 ? "met" : "MISSED");
  const double presetRatio = presetMedian / catMedian;
  std::printf("ratio:           %.2f x cat (target <= 1.00): %s\n", presetRatio, presetRatio <= 1.0 ? "met" : "MISSED");
  return 0;
}
