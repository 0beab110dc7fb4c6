// Benchmark of the VAT writer (WriteVat) on the cloth of a long cache:
// 50,176 points x 250 samples in memory (150 MB of positions), texture width
// capped at 2048 (25 rows of 2008 per sample, 6,250 rows), for each encoding:
//
//   - the time of WriteVat (sidecar, texture, mesh; not flushed to the disk)
//     against writing the same bytes (the three files' sizes) from memory
//     with write(2) into the same folder: what the encoder costs beyond the
//     bytes themselves;
//   - the writer's memory beyond the cache, in a child process of its own:
//     the resident high-water mark (VmHWM, reset through
//     /proc/self/clear_refs) minus the resident size before the write, for
//     250 samples and for 62: it does not grow with the samples (rows of one
//     sample; for EXR a ring of 16-scanline chunks, two more than the
//     compressing threads, with the library's buffers; for PNG one row).
//
// Usage: ovrel_vat_bench [runs]   (default 3). Files go to /dev/shm when
// present, else to $TMPDIR or /tmp, and are removed at the end. Each line
// shows the minimum and the median of the runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "ovrel/vat.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kGridWidth = 224;
constexpr std::uint32_t kGridHeight = 224;  // 50,176 points
constexpr std::uint32_t kSamples = 250;

fs::path folder;

[[noreturn]] void Fail(const std::string& what) { ovrel::bench::FailAndRemove("ovrel_vat_bench", folder, what); }

using ovrel::bench::BaseFolder;
using ovrel::bench::Median;
using ovrel::bench::Seconds;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

// Resets the resident high-water mark to the resident size now.
void ResetHighWater() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// A cloth that waves and falls: offsets up to about 3.2 m from its rest pose.
std::vector<float> Cloth(std::uint32_t samples) {
  const std::uint32_t points = kGridWidth * kGridHeight;
  std::vector<float> xyz(3 * std::size_t{points} * samples);
  for (std::uint32_t k = 0; k < samples; ++k) {
    const double t = static_cast<double>(k) / (samples - 1);
    for (std::uint32_t i = 0; i < points; ++i) {
      const double u = i % kGridWidth;
      const double v = i / kGridWidth;
      float* p = &xyz[3 * (std::size_t{k} * points + i)];
      p[0] = static_cast<float>(u * 0.01 - 1.1 + 0.15 * t * std::sin(v * 0.5));
      p[1] = static_cast<float>(2.0 + 0.4 * std::sin(u * 0.3 + 6 * t) * std::cos(v * 0.2 - 3 * t) -
                                2.8 * t * t * (0.5 + 0.5 * v / (kGridHeight - 1)));
      p[2] = static_cast<float>(v * 0.01 - 1.1 + 0.3 * t * std::cos(u * 0.25));
    }
  }
  return xyz;
}

// Writes `bytes` bytes from memory to `path` with write(2), as a file copy does.
void WriteBytes(const fs::path& path, std::uint64_t bytes, const std::vector<unsigned char>& buffer) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot write " + path.string());
  while (bytes != 0) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, buffer.size()));
    const ssize_t done = ::write(fd, buffer.data(), size);
    if (done <= 0) Fail("cannot write " + path.string());
    bytes -= static_cast<std::uint64_t>(done);
  }
  if (::close(fd) != 0) Fail("cannot close " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  folder = BaseFolder() / ("ovrel-vat-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::uint32_t points = kGridWidth * kGridHeight;
  std::printf("VAT of %u points x %u samples (%.0f MB of positions), width cap %u, in %s, %d runs\n", points,
              kSamples, 12.0 * points * kSamples / 1e6, ovrel::kDefaultVatWidth, folder.c_str(), runs);
  const std::vector<unsigned char> buffer(std::size_t{1} << 20, 0x5A);
  for (const ovrel::VatEncoding encoding :
       {ovrel::VatEncoding::kFloat, ovrel::VatEncoding::kHalf, ovrel::VatEncoding::kRemap16}) {
    std::vector<double> memoryMiB;
    double timeWrite = 0.0;
    double timeBytes = 0.0;
    std::uint64_t bytes = 0;
    ovrel::VatReport report;
    for (const std::uint32_t samples : {kSamples, kSamples / 4}) {
      const std::vector<float> cache = Cloth(samples);
      ovrel::VatOutput output;
      output.numPoints = points;
      output.numSamples = samples;
      output.timing = {1.0f, 1.0f};
      output.fps = 24.0;
      output.vat.encoding = encoding;
      output.options.sync = false;
      const auto read = [&](std::uint32_t k, float* xyz) {
        std::memcpy(xyz, cache.data() + 3 * std::size_t{k} * points, 12 * std::size_t{points});
        return ovrel::Status();
      };
      std::vector<double> writes;
      std::vector<double> plain;
      for (int run = 0; run < (samples == kSamples ? runs : 1); ++run) {
        const fs::path sidecar = folder / "cloth.vat.json";
        if (run == 0) {
          // The memory in a child of its own, whose heap has served no
          // earlier write: its high-water mark beyond the resident cache.
          int fds[2];
          if (::pipe(fds) != 0) Fail("pipe");
          const pid_t child = ::fork();
          if (child == 0) {
            ::close(fds[0]);
            ResetHighWater();
            const long before = StatusKiB("VmRSS");
            const ovrel::Status status = ovrel::WriteVat(sidecar.c_str(), output, read, nullptr);
            const double kib = status.ok() ? static_cast<double>(StatusKiB("VmHWM") - before) : -1.0;
            if (::write(fds[1], &kib, sizeof kib) != sizeof kib) _exit(1);
            _exit(0);
          }
          ::close(fds[1]);
          double kib = -1.0;
          if (child < 0 || ::read(fds[0], &kib, sizeof kib) != sizeof kib || kib < 0) Fail("the memory run failed");
          ::close(fds[0]);
          int wstatus = 0;
          ::waitpid(child, &wstatus, 0);
          memoryMiB.push_back(kib / 1024.0);
          for (const char* name : {"cloth.vat.json", "cloth_mesh.glb", "cloth_pos.exr", "cloth_pos.png"}) {
            fs::remove(folder / name);
          }
        }
        const auto start = std::chrono::steady_clock::now();
        const ovrel::Status status = ovrel::WriteVat(sidecar.c_str(), output, read, &report);
        writes.push_back(Seconds(std::chrono::steady_clock::now() - start));
        if (!status.ok()) Fail("WriteVat: " + status.Message());
        bytes = 0;
        for (const std::string* file : {&report.files.sidecar, &report.files.mesh, &report.files.texture}) {
          bytes += fs::file_size(*file);
        }
        if (samples == kSamples) {
          const auto copy = std::chrono::steady_clock::now();
          WriteBytes(folder / "same-bytes", bytes, buffer);
          plain.push_back(Seconds(std::chrono::steady_clock::now() - copy));
          fs::remove(folder / "same-bytes");
        }
        for (const std::string* file : {&report.files.sidecar, &report.files.mesh, &report.files.texture}) {
          fs::remove(*file);
        }
      }
      if (samples == kSamples) {
        timeWrite = Median(writes);
        timeBytes = Median(plain);
        std::printf("  %-7s %u x %llu texels: WriteVat min %.3f s median %.3f s (%.0f MB/s of positions); "
                    "%.1f MB written; the same bytes with write(2) %.3f s: %.1f x\n",
                    std::string(ovrel::VatEncodingName(encoding)).c_str(), report.layout.width,
                    static_cast<unsigned long long>(report.layout.height), *std::min_element(writes.begin(), writes.end()),
                    timeWrite, 12.0 * points * samples / timeWrite / 1e6, static_cast<double>(bytes) / 1e6, timeBytes,
                    timeWrite / timeBytes);
      }
    }
    std::printf("          writer memory beyond the cache: %.1f MiB for %u samples, %.1f MiB for %u samples\n",
                memoryMiB[0], kSamples, memoryMiB[1], kSamples / 4);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
