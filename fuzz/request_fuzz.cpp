// The conversion request from outside data: options with any text as their
// values, in any order, then the rules, the output choice and the pipeline
// options for every pair of formats. Checks that a refusal always has words,
// that a sound request leads to an output path, and that nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ovrel/request.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string Name(ovrel::Option option) { return "<" + std::to_string(static_cast<int>(option)) + ">"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovrel;
  Request request;
  std::size_t at = 0;
  // Each option: one byte of which, one byte of length, then its text.
  while (at + 2 <= size) {
    const auto option = static_cast<Option>(data[at] % static_cast<unsigned>(Option::kCount));
    const std::size_t length = std::min<std::size_t>(data[at + 1] % 24, size - at - 2);
    const std::string value(reinterpret_cast<const char*>(data) + at + 2, length);
    at += 2 + length;
    if (const auto refused = SetOption(request, option, value)) {
      Check(!RefusalText(*refused, Name).empty());
      return 0;
    }
  }
  if (const auto refused = CheckRequest(request)) {
    Check(!RefusalText(*refused, Name).empty());
    return 0;
  }
  const CacheFormat formats[] = {CacheFormat::kPc2, CacheFormat::kMdd, CacheFormat::kGlb, CacheFormat::kGltf,
                                 CacheFormat::kObj, CacheFormat::kVat};
  for (const char* input : {"walk.pc2", "-", "dir/x.MDD", ".pc2"}) {
    for (CacheFormat in : {CacheFormat::kPc2, CacheFormat::kMdd}) {
      for (bool folder : {false, true}) {
        const OutputChoice choice = ChooseOutput(request, input, in, folder);
        Check(!choice.path.empty());
      }
    }
  }
  for (CacheFormat in : formats) {
    for (CacheFormat out : formats) {
      if (const auto refused = CheckFrameRate(request, in, out)) Check(!RefusalText(*refused, Name).empty());
      const ConvertOptions options = OptionsFor(request, in, out);
      Check(options.output == out);
      (void)DiffOptionsFor(request, in, out);
    }
  }
  return 0;
}
