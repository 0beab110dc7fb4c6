// libFuzzer target: OBJ sequences on disk with their names. The input's
// first bytes choose a frame pattern (a prefix, a field %d, %0Nd, %Nd or a
// run of #, a suffix, ".obj"), frames start + k * step (negative ones
// included: a pre-roll), the point count, the write's options and whether a
// frame's name is taken before; the rest are the positions' float bits.
// The sequence is written by WriteObjSequence into a folder of its own and
// read back from the names in that folder (SortSequence, ObjSequenceReader).
//
// Checks, besides the sanitizers: a write into a taken name fails for that
// frame and leaves the folder as it was (no frame of the run, no temporary);
// any other write leaves exactly one file per frame; the names sort back to
// the frames written (but where the names cannot tell a sign from a
// separator: a letter before every field's '-', or a '-' of the pattern's own
// right before the field), and every position reads back bit for bit (NaN as
// NaN of the same sign).
#include <stdlib.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "ovrel/obj.h"

namespace {

namespace fs = std::filesystem;
using ovrel::fuzz::Check;
using ovrel::fuzz::Control;

struct Folder {
  fs::path path;
  Folder() {
    char name[] = "/tmp/ovrel-obj-fuzz-XXXXXX";
    Check(::mkdtemp(name) != nullptr);
    path = name;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().string());
    return names;
  }
  void Empty() const {
    for (const auto& entry : fs::directory_iterator(path)) fs::remove_all(entry.path());
  }
};

// Text of `length` characters from `alphabet`.
std::string Literal(Control& control, const char* alphabet) {
  const std::size_t size = std::strlen(alphabet);
  std::string text;
  for (std::uint8_t length = control.Byte() % 6; length > 0; --length) text += alphabet[control.Byte() % size];
  return text;
}

bool SameBits(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folder folder;
  folder.Empty();
  Control control({data, size});
  const std::uint32_t count = 1 + control.Byte() % 8;
  const std::int64_t start = static_cast<std::int8_t>(control.Byte()) % 40;
  const std::int64_t step = 1 + control.Byte() % 4;
  const std::uint8_t flags = control.Byte();
  const std::uint8_t field = control.Byte();
  const std::string prefix = Literal(control, "ab_-.xZ ");
  const std::string suffix = Literal(control, "ab_-.xZ");
  std::string fieldText;
  switch (field % 4) {
    case 0: fieldText = "%d"; break;
    case 1: fieldText = "%0" + std::to_string(1 + field / 4 % 6) + "d"; break;
    case 2: fieldText = "%" + std::to_string(1 + field / 4 % 6) + "d"; break;
    default: fieldText = std::string(1 + field / 4 % 6, '#'); break;
  }
  ovrel::ObjSequenceOutput output;
  output.pattern = (folder.path / (prefix + fieldText + suffix + ".obj")).string();
  output.numPoints = 1 + control.Byte() % 4;
  for (std::uint32_t k = 0; k < count; ++k) output.frames.push_back(start + static_cast<std::int64_t>(k) * step);
  output.options = {.replace = (flags & 2) != 0, .sync = false, .unnamedTemporary = (flags & 4) == 0};
  output.readInParallel = (flags & 8) != 0;
  output.threads = 1 + (flags >> 4 & 3);
  std::vector<float> positions(std::size_t{count} * output.numPoints * 3);
  for (float& value : positions) value = control.Float();

  // A frame's name taken before the write.
  const bool taken = (flags & 1) != 0;
  const std::size_t takenSample = (flags >> 6) % count;
  std::string takenName;
  if (taken) {
    Check(ovrel::ExpandFramePattern(output.pattern, output.frames[takenSample], takenName).ok());
    std::FILE* file = std::fopen(takenName.c_str(), "wb");
    Check(file != nullptr && std::fputs("taken\n", file) >= 0 && std::fclose(file) == 0);
  }
  const std::size_t values = std::size_t{output.numPoints} * 3;
  ovrel::ObjSequenceResult result;
  const ovrel::Status status = ovrel::WriteObjSequence(output, [&](std::uint32_t s, float* xyz) {
    std::memcpy(xyz, positions.data() + s * values, values * sizeof(float));
    return ovrel::Status();
  }, result);
  std::vector<std::string> names = folder.Names();
  if (taken && !output.options.replace) {
    Check(status.code() == ovrel::StatusCode::kOutputExists);
    Check(result.failedSample == takenSample && result.failedFile == takenName);
    Check(names.size() == 1 && names[0] == takenName);
    return 0;
  }
  Check(status.ok());
  Check(names.size() == count);
  Check(result.written + result.replaced == count && result.replaced == (taken ? 1u : 0u));

  // "w-3" alone cannot say whether '-' is a sign; beside "w0" it can. A
  // pattern's own '-' before the field ("w_-%d": "w_-3" for frame 3) reads
  // as the sign of a field without one.
  const bool letterBefore = !prefix.empty() && std::isalnum(static_cast<unsigned char>(prefix.back()));
  const bool ambiguous = (letterBefore && output.frames.back() < 0) || (!prefix.empty() && prefix.back() == '-');
  ovrel::SequenceOrder order;
  std::size_t failed = 0;
  if (!ovrel::SortSequence(names, order, failed).ok()) {
    Check(ambiguous);
    return 0;
  }
  std::vector<std::string> sorted;
  for (const std::size_t i : order.order) sorted.push_back(names[i]);
  if (!ambiguous) {
    Check(order.startFrame == start && (count == 1 || order.step == step));
    for (std::uint32_t k = 0; k < count; ++k) {
      std::string name;
      Check(ovrel::ExpandFramePattern(output.pattern, output.frames[k], name).ok());
      Check(sorted[k] == name);
    }
  }
  ovrel::ObjSequenceReader reader;
  Check(reader.Open(sorted).ok());
  Check(reader.numPoints() == output.numPoints && reader.numSamples() == count);
  std::vector<float> back(positions.size());
  std::uint32_t failedSample = 0;
  Check(reader.ReadAll(back.data(), 2, failedSample).ok());
  if (!ambiguous) {
    for (std::size_t i = 0; i < positions.size(); ++i) Check(SameBits(back[i], positions[i]));
  }
  return 0;
}
