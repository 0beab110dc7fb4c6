// libFuzzer target: the core of --diff. The input holds two caches A and B
// (its first bytes give B's offset, the format rule of each, the options and
// a tolerance) compared by DiffCaches.
//
// Besides the sanitizers: a cache compared with itself matches, with any
// tolerance, positions NaN or not, as long as its header and times are
// finite; two caches of one format compare the same both ways round without
// options (counts, timing found or not, differing points); no distance is
// negative; a cache that ends early is a failure (kTruncated), never a match.
// Any disagreement traps.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "byte_order.h"
#include "fuzz_input.h"
#include "ovrel/byte_source.h"
#include "ovrel/diff.h"
#include "ovrel/convert.h"

namespace {

using ovrel::fuzz::Check;

// Large caches are left out to keep the executions per second up.
constexpr ovrel::ExactSize kMaxPositionBytes = 1u << 20;

bool Read(std::span<const unsigned char> bytes, std::uint8_t how, ovrel::CacheInfo& info) {
  ovrel::MemorySource in(bytes);
  const bool ok = how & 1 ? ovrel::ReadCacheInfo(in, ovrel::InputFormat::kMdd, "", info).ok()
                          : ovrel::ReadCacheInfo(in, ovrel::InputFormat::kAuto, (how & 2) != 0 ? "in.mdd" : "in", info).ok();
  return ok && info.positionBytes <= kMaxPositionBytes && info.timeBytes <= kMaxPositionBytes;
}

void CheckReport(const ovrel::DiffReport& report) {
  if (!report.positions) return;
  Check(report.positions->maxDistance() >= 0 && !(report.positions->rmsDistance() < 0));
  Check(report.positions->differing() <= report.positions->compared());
  Check((report.positions->differing() == 0) == !report.positions->first().has_value());
}

// The header values and times of a cache, as a comparison reads them.
bool FiniteTiming(std::span<const unsigned char> bytes, const ovrel::CacheInfo& info) {
  if (info.format == ovrel::CacheFormat::kPc2) {
    return std::isfinite(info.timing.startFrame) && std::isfinite(info.timing.sampleRate);
  }
  for (ovrel::ExactSize at = info.headerBytes; at < info.headerBytes + info.timeBytes; at += 4) {
    if (at + 4 > bytes.size()) return false;
    const std::uint32_t bits = ovrel::LoadU32(bytes.data() + static_cast<std::size_t>(at), ovrel::ByteOrder::kBig);
    float time;
    std::memcpy(&time, &bits, sizeof time);
    if (!std::isfinite(time)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovrel::fuzz::Control control({data, size});
  const std::uint8_t split = control.Byte();
  const std::uint8_t howA = control.Byte();
  const std::uint8_t howB = control.Byte();
  static constexpr double kTolerances[4] = {0.0, 1e-6, 0.5, 5.0};
  const double tolerance = kTolerances[control.Byte() & 3];
  bool identity = false;
  const ovrel::ConvertOptions options = ovrel::fuzz::OptionsFrom(control, identity);
  const std::span<const unsigned char> rest = control.rest();
  const std::size_t at = rest.empty() ? 0 : split % (rest.size() + 1);
  const std::span<const unsigned char> bytesA = rest.first(at);
  const std::span<const unsigned char> bytesB = rest.subspan(at);

  ovrel::CacheInfo infoA, infoB;
  const bool readA = Read(bytesA, howA, infoA);
  const bool readB = Read(bytesB, howB, infoB);

  if (readA) {
    // A against itself.
    ovrel::MemorySource a(bytesA), a2(bytesA);
    ovrel::DiffReport report;
    const ovrel::Status status = ovrel::DiffCaches(a, infoA, a2, infoA, ovrel::ConvertOptions{}, tolerance, report);
    if (bytesA.size() < infoA.describedBytes()) {
      Check(!status.ok());
    } else {
      Check(status.ok());
      CheckReport(report);
      Check(report.countsMatch() && (!report.positions || report.positions->differing() == 0));
      if (FiniteTiming(bytesA, infoA)) Check(!report.timing.has_value());
    }
  }
  if (!readA || !readB) return 0;

  ovrel::MemorySource a(bytesA), b(bytesB);
  ovrel::DiffReport forward;
  const ovrel::Status status = ovrel::DiffCaches(a, infoA, b, infoB, options, tolerance, forward);
  if (bytesA.size() < infoA.describedBytes() || bytesB.size() < infoB.describedBytes()) {
    Check(!status.ok());
    return 0;
  }
  if (!status.ok()) return 0;  // a refusal of the options, such as a rate
  CheckReport(forward);
  if (infoA.format == infoB.format) {
    ovrel::MemorySource a2(bytesA), b2(bytesB), a3(bytesA), b3(bytesB);
    ovrel::DiffReport ab, ba;
    Check(ovrel::DiffCaches(a2, infoA, b2, infoB, ovrel::ConvertOptions{}, tolerance, ab).ok());
    Check(ovrel::DiffCaches(b3, infoB, a3, infoA, ovrel::ConvertOptions{}, tolerance, ba).ok());
    Check(ab.countsMatch() == ba.countsMatch() && ab.timing.has_value() == ba.timing.has_value());
    Check(ab.positions.has_value() == ba.positions.has_value());
    if (ab.positions) Check(ab.positions->differing() == ba.positions->differing());
  }
  return 0;
}
