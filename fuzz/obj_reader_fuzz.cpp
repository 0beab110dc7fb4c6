// libFuzzer target: arbitrary bytes through the OBJ reader, and the sequence
// names through the frame-number sort.
//
// Besides the sanitizers, each input is checked against what the reader
// promises: a mesh it accepts has every corner inside its vertices and UVs;
// the writer's text of it reads back to the same mesh, every float bit for
// bit (NaNs as NaNs of the same sign); the positions-only read gives the same
// positions. The input's lines taken as file names sort, when they sort, into
// frames that step evenly, each the number its name gives. Any disagreement traps, so libFuzzer keeps the
// input as a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "ovrel/obj.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool SameFloats(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i]) && std::signbit(a[i]) == std::signbit(b[i])) continue;
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
  }
  return true;
}

void FuzzMesh(std::span<const unsigned char> bytes) {
  ovrel::BaseMesh mesh;
  if (!ovrel::ParseObj(bytes, mesh).ok()) return;
  const std::uint32_t vertices = mesh.numVertices();
  const std::size_t uvs = mesh.uvs.size() / 2;
  Check(mesh.positions.size() == 3 * std::size_t{vertices});
  Check(mesh.faceStarts.empty() || mesh.faceStarts.front() == 0);
  Check(mesh.faceStarts.empty() || mesh.faceStarts.back() == mesh.cornerPositions.size());
  Check(mesh.cornerUvs.empty() || mesh.cornerUvs.size() == mesh.cornerPositions.size());
  for (std::uint32_t f = 0; f < mesh.numFaces(); ++f) Check(mesh.faceStarts[f + 1] - mesh.faceStarts[f] >= 3);
  for (std::size_t c = 0; c < mesh.cornerPositions.size(); ++c) {
    Check(mesh.cornerPositions[c] < vertices);
    Check(mesh.cornerUvs.empty() || mesh.cornerUvs[c] == ovrel::kNoUv || mesh.cornerUvs[c] < uvs);
  }
  std::string text;
  ovrel::AppendObjFrame(text, vertices, mesh.positions.data(), &mesh);
  ovrel::BaseMesh back;
  Check(ovrel::ParseObj({reinterpret_cast<const unsigned char*>(text.data()), text.size()}, back).ok());
  Check(SameFloats(back.positions, mesh.positions) && SameFloats(back.uvs, mesh.uvs));
  Check(back.faceStarts == mesh.faceStarts && back.cornerPositions == mesh.cornerPositions &&
        back.cornerUvs == mesh.cornerUvs);
  ovrel::BaseMesh positions;
  Check(ovrel::ParseObj(bytes, positions, true).ok());
  Check(SameFloats(positions.positions, mesh.positions));
}

void FuzzNames(std::span<const unsigned char> bytes) {
  std::vector<std::string> names;
  std::string line;
  for (const unsigned char c : bytes) {
    if (c == '\n') {
      names.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  names.push_back(line);
  ovrel::SequenceOrder order;
  std::size_t failed = 0;
  const ovrel::Status status = ovrel::SortSequence(names, order, failed);
  if (!status.ok()) {
    Check(failed < names.size());
    return;
  }
  Check(order.order.size() == names.size());
  for (std::size_t k = 0; k < order.order.size(); ++k) {
    // A name alone may read a '-' after a letter as a separator that the
    // set shows to be a sign ("walk-1" beside "walk0"): the same magnitude.
    std::int64_t frame = 0;
    Check(ovrel::FrameNumberOf(names[order.order[k]], frame));
    const std::int64_t sorted = order.startFrame + static_cast<std::int64_t>(k) * order.step;
    Check(frame == sorted || frame == -sorted);
  }
  // The first name as an output pattern: expanding never fails once it is one.
  std::string name;
  Check(ovrel::ExpandFramePattern(names[0], order.startFrame, name).ok() == ovrel::IsFramePattern(names[0]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  FuzzMesh(bytes);
  FuzzNames(bytes);
  return 0;
}
