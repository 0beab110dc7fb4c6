// libFuzzer target: arbitrary bytes as a .glb or .gltf through the glTF
// morph reader, with a loader that serves every external URI from the same
// bytes (so that a .gltf's buffers can be anything the fuzzer makes).
//
// Besides the sanitizers (every accessor, buffer view and buffer is bounds
// checked before any read), a file the reader opens must give a cache it can
// read: at least one sample, increasing finite times, and every sample read
// without failure (reading is skipped above a few million values to keep the
// executions per second up).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ovrel/gltf.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr std::uint64_t kMaxValues = 1u << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> bytes(data, data + size);
  const ovrel::GltfUriLoader load = [&bytes](std::string_view, std::uint64_t, std::vector<unsigned char>& out) {
    out = bytes;
    return ovrel::Status();
  };
  ovrel::GltfMorphReader reader;
  if (!reader.Open(bytes, load).ok()) {
    Check(reader.numSamples() == 0);
    return 0;
  }
  Check(reader.numSamples() > 0 && reader.times().size() == reader.numSamples());
  for (std::size_t k = 0; k < reader.times().size(); ++k) {
    Check(std::isfinite(reader.times()[k]) && (k == 0 || reader.times()[k] > reader.times()[k - 1]));
  }
  if (std::uint64_t{reader.numPoints()} * 3 * reader.numSamples() > kMaxValues) return 0;
  std::vector<float> xyz(std::size_t{reader.numPoints()} * 3);
  for (std::uint32_t s = 0; s < reader.numSamples(); ++s) Check(reader.ReadSample(s, xyz.data()).ok());
  return 0;
}
