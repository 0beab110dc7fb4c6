// Times each per-point mode of ovrel-convert against the command that does
// the same input and output with no work at all, in the same rounds:
//
//   --scale 0.01 (PC2 -> MDD)         against cat in > out
//   --rate 0.5 (twice the samples)    against cat in in > out (the same bytes out)
//   --check                           against cat in > /dev/null (a plain read)
//   --diff A B of two equal files     against cmp A B
//   the plain conversion, for scale   against cat in > out
//
// and reports, per mode, the minimum and the median of the per-round ratios,
// the median times and the peak resident memory (from wait4's rusage).
//
//   ovrel_modes_bench [--mib N] [--dir DIR] [--runs N] [--convert PATH]
//
// Defaults: a 1 GiB PC2 (65,536 points a sample) in /dev/shm and a PC2 of
// half that size for --rate (whose output is twice its input), 5 rounds, the
// ovrel-convert of this build. At most 2.5 times N MiB are on disk at once.
// Conversions run with --no-sync, as cat never flushes (on tmpfs the flush
// costs nothing anyway).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

using ovrel::bench::Median;
using ovrel::bench::Run;
using ovrel::bench::Spawn;
using ovrel::bench::WritePc2;

namespace {

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Mode {
  const char* name;
  const char* floor;
  double target;  // at most this many times the floor
  std::vector<double> times;
  std::vector<double> floorTimes;
  std::vector<double> ratios;
  long maxRssKib = 0;

  void Add(const Run& run, const Run& floorRun) {
    times.push_back(run.seconds);
    floorTimes.push_back(floorRun.seconds);
    ratios.push_back(run.seconds / floorRun.seconds);
    maxRssKib = std::max(maxRssKib, run.maxRssKib);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = 1024;
  std::string dir = "/dev/shm";
  int runs = 5;
  std::string convert = OVREL_CONVERT_PATH;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = i + 1 < argc ? argv[i] : "";  // a flag without its value is none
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

  const std::string base = dir + "/ovrel_modes_bench." + std::to_string(::getpid());
  const std::string input = base + ".pc2";
  const std::string rateInput = base + ".half.pc2";
  const std::string copy = base + ".copy.pc2";
  const std::string out = base + ".out";
  WritePc2(input, mib << 20, 65536);
  WritePc2(rateInput, mib << 19, 65536);
  const std::string loadBefore = LoadAverage();

  Mode plain{"plain conversion", "cat in > out", 1.0, {}, {}, {}, 0};
  Mode scale{"--scale 0.01", "cat in > out", 1.1, {}, {}, {}, 0};
  Mode rate{"--rate 0.5", "cat in in > out", 1.3, {}, {}, {}, 0};
  Mode check{"--check", "cat in > /dev/null", 2.0, {}, {}, {}, 0};
  Mode diff{"--diff A A'", "cmp A A'", 1.2, {}, {}, {}, 0};
  long catRss = 0;
  const auto conversion = [&](std::vector<std::string> args) {
    ::unlink(out.c_str());
    args.insert(args.begin(), {convert, "--quiet", "--no-sync", "-o", out});
    const Run run = Spawn(args, "");
    ::unlink(out.c_str());
    return run;
  };
  for (int r = 0; r < runs; ++r) {
    const Run read = Spawn({"cat", input}, "/dev/null");
    const Run checked = Spawn({convert, "--check", "--quiet", input}, "/dev/null");
    check.Add(checked, read);

    ::unlink(copy.c_str());
    const Run cat = Spawn({"cat", input}, copy);
    catRss = std::max(catRss, cat.maxRssKib);
    const Run cmp = Spawn({"cmp", input, copy}, "/dev/null");
    const Run diffed = Spawn({convert, "--diff", input, copy}, "/dev/null");
    diff.Add(diffed, cmp);
    ::unlink(copy.c_str());

    scale.Add(conversion({"--scale", "0.01", input}), cat);
    plain.Add(conversion({input}), cat);

    ::unlink(out.c_str());
    const Run cat2 = Spawn({"cat", rateInput, rateInput}, out);
    ::unlink(out.c_str());
    rate.Add(conversion({"--rate", "0.5", rateInput}), cat2);

    std::printf("round %d: check %.3f / read %.3f, diff %.3f / cmp %.3f, scale %.3f / cat %.3f, plain %.3f, "
                "rate %.3f / cat twice %.3f s\n",
                r + 1, checked.seconds, read.seconds, diffed.seconds, cmp.seconds, scale.times.back(), cat.seconds,
                plain.times.back(), rate.times.back(), cat2.seconds);
  }
  ::unlink(out.c_str());
  ::unlink(copy.c_str());
  ::unlink(input.c_str());
  ::unlink(rateInput.c_str());

  std::printf("input: %llu MiB PC2 in %s (--rate: %llu MiB), %d rounds; load average %s before, %s after\n",
              static_cast<unsigned long long>(mib), dir.c_str(), static_cast<unsigned long long>(mib / 2), runs,
              loadBefore.c_str(), LoadAverage().c_str());
  std::printf("%-18s %-20s %9s %9s %7s %7s %8s %s\n", "mode", "floor", "median s", "floor s", "min x", "median x",
              "peak RSS", "target");
  for (Mode* m : {&plain, &scale, &rate, &check, &diff}) {
    const double minRatio = *std::min_element(m->ratios.begin(), m->ratios.end());
    const double medianRatio = Median(m->ratios);
    const bool met = medianRatio <= m->target && m->maxRssKib < 16 * 1024;
    std::printf("%-18s %-20s %9.3f %9.3f %7.2f %7.2f %6.1f Mi <= %.1fx, < 16 MiB: %s\n", m->name, m->floor,
                Median(m->times), Median(m->floorTimes), minRatio, medianRatio, static_cast<double>(m->maxRssKib) / 1024.0, m->target,
                met ? "met" : "MISSED");
  }
  std::printf("cat's peak RSS %ld KiB\n", catRss);
  return 0;
}
