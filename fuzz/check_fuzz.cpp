// libFuzzer target: the core of --check. Arbitrary bytes as a PC2 or MDD
// cache (the first byte chooses: PC2 or MDD by signature, or MDD whatever the
// bytes) through CheckCache, and the first bytes as frame times and
// positions through TimeCheck and PositionCheck on their own.
//
// Besides the sanitizers: a cache shorter than its header describes has an
// error finding, and so has a non-finite time or position; every finding has
// a text; the same bytes give the same findings twice. Any disagreement traps.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "ovrel/byte_source.h"
#include "ovrel/check.h"
#include "ovrel/convert.h"

namespace {

using ovrel::fuzz::Check;
using ovrel::Finding;
using ovrel::Severity;

bool HasError(const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) {
    if (finding.severity == Severity::kError) return true;
  }
  return false;
}

void CheckTexts(const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) Check(!finding.text.empty());
}

void FuzzPieces(ovrel::fuzz::Control control) {
  const std::uint8_t count = control.Byte();
  ovrel::TimeCheck times;
  bool finiteTimes = true;
  std::vector<float> values;
  for (int i = 0; i < count % 64; ++i) {
    const float time = control.Float();
    finiteTimes = finiteTimes && std::isfinite(time);
    times.Add(time);
    values.push_back(time);
  }
  std::vector<Finding> findings;
  times.Finish(findings);
  CheckTexts(findings);
  if (!finiteTimes) Check(HasError(findings));

  // The same words as positions of one point per sample.
  values.resize(values.size() / 3 * 3);
  ovrel::PositionCheck positions(1);
  positions.Add(values);
  findings.clear();
  positions.Finish(findings);
  CheckTexts(findings);
  bool finitePositions = true;
  for (float value : values) finitePositions = finitePositions && std::isfinite(value);
  Check(finitePositions != HasError(findings));

  findings.clear();
  const float startFrame = control.Float();
  const float sampleRate = control.Float();
  ovrel::CheckPc2Header(startFrame, sampleRate, 16 + control.Byte() % 17, findings);
  CheckTexts(findings);
  if (!std::isfinite(startFrame) || !std::isfinite(sampleRate) || !(sampleRate > 0)) Check(HasError(findings));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovrel::fuzz::Control control({data, size});
  FuzzPieces(control);

  const std::uint8_t how = control.Byte();
  const std::span<const unsigned char> file = control.rest();
  ovrel::MemorySource in(file);
  ovrel::CacheInfo info;
  const bool read = how & 1 ? ovrel::ReadCacheInfo(in, ovrel::InputFormat::kMdd, "", info).ok()
                            : ovrel::ReadCacheInfo(in, ovrel::InputFormat::kAuto, (how & 2) != 0 ? "in.mdd" : "in", info).ok();
  if (!read) return 0;
  std::vector<Finding> findings;
  Check(ovrel::CheckCache(in, info, findings).ok());  // memory never fails to read
  CheckTexts(findings);
  if (file.size() < info.describedBytes()) Check(HasError(findings));
  std::vector<Finding> again;
  ovrel::MemorySource second(file);
  Check(ovrel::CheckCache(second, info, again).ok());
  Check(again == findings);
  return 0;
}
