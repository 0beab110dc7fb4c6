#include "ovrel/gltf_cache.h"

#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <cstring>

#include "byte_order.h"
#include "ovrel/cache_info.h"
#include "ovrel/gltf.h"
#include "ovrel/pc2.h"
#include "ovrel/timing.h"

namespace ovrel {

Status GltfAsPc2(const std::string& path, double fps, std::vector<unsigned char>& bytes) {
  GltfMorphReader reader;
  if (Status status = reader.Open(path.c_str()); !status.ok()) return status;
  // Ovrel's own files keep the shot's first frame (their keys start at 0 s).
  const Timing timing = reader.FrameTiming(fps);
  if (!IsFinite(timing)) return Status(StatusCode::kTimingNotFinite);
  const std::uint64_t values = std::uint64_t{reader.numPoints()} * 3;
  const std::uint64_t total = kPc2HeaderSize + values * 4 * reader.numSamples();
  if (total > bytes.max_size() || total > SIZE_MAX / 2) return Status(StatusCode::kTooLarge);
  bytes.assign(static_cast<std::size_t>(total), 0);
  Pc2Header header;
  header.numPoints = reader.numPoints();
  header.numSamples = reader.numSamples();
  header.startFrame = timing.startFrame;
  header.sampleRate = timing.sampleRate;
  SerializePc2Header(header, std::span<unsigned char, kPc2HeaderSize>(bytes.data(), kPc2HeaderSize));
  std::vector<float> xyz(static_cast<std::size_t>(values));
  unsigned char* at = bytes.data() + kPc2HeaderSize;
  for (std::uint32_t k = 0; k < reader.numSamples(); ++k) {
    if (Status status = reader.ReadSample(k, xyz.data()); !status.ok()) return status;
    for (const float v : xyz) {
      StoreU32(at, std::bit_cast<std::uint32_t>(v), ByteOrder::kLittle);
      at += 4;
    }
  }
  return Status();
}

Status DescribeGltfCache(const std::string& path, std::vector<CacheFact>& out, std::vector<Finding>* findings) {
  GltfMorphReader reader;
  if (Status status = reader.Open(path.c_str()); !status.ok()) return status;
  const std::vector<float>& times = reader.times();
  const auto add = [&](const char* label, std::string text, std::string json = {}) {
    out.push_back({label, std::move(text), std::move(json)});
  };
  add("format:", std::string("glTF 2.0, morph targets driven by a weights animation") +
                     (EndsWithNoCase(path, ".glb") ? " (.glb)" : " (.gltf)"));
  add("points:", GroupDigits(reader.numPoints()), JsonNumber(ExactSize{reader.numPoints()}));
  add("samples:", GroupDigits(reader.numSamples()), JsonNumber(ExactSize{reader.numSamples()}));
  const auto seconds = [&](const char* label, bool known, float value) {
    if (!known) return add(label, "none", "null");
    add(label, FormatFloat(value) + " s", JsonNumber(value));
  };
  seconds("first time:", !times.empty(), times.empty() ? 0.0f : times.front());
  seconds("last time:", !times.empty(), times.empty() ? 0.0f : times.back());
  seconds("duration:", !times.empty(), times.empty() ? 0.0f : times.back() - times.front());
  if (const std::optional<double> start = reader.startFrame()) {
    // Ovrel's own files keep the shot's first frame; their keys start at 0 s.
    add("start frame:", FormatDistance(*start) + " (kept in the file)", FormatDistance(*start));
  }
  const char* interpolation = reader.interpolation() == GltfInterpolation::kLinear ? "LINEAR"
                              : reader.interpolation() == GltfInterpolation::kStep ? "STEP"
                                                                                   : "CUBICSPLINE";
  add("blend:", interpolation);
  add("encoding:", std::string(reader.quantized() ? "quantized positions (KHR_mesh_quantization)" : "float positions") +
                       (reader.compressed() ? ", compressed (EXT_meshopt_compression)" : ""));
  if (struct stat file {}; ::stat(path.c_str(), &file) == 0) {
    add("size:", GroupDigits(static_cast<std::uint64_t>(file.st_size)) + " bytes" +
                     (EndsWithNoCase(path, ".gltf") ? " (without its buffers)" : ""));
  }
  if (findings == nullptr) return Status();
  if (reader.interpolation() != GltfInterpolation::kLinear) {
    findings->push_back({Severity::kWarning, std::string("the weights are ") + interpolation +
                                                 ": between keys the file plays otherwise than a cache's linear blend"});
  }
  PositionCheck positions(reader.numPoints());
  std::vector<float> xyz(std::size_t{reader.numPoints()} * 3);
  for (std::uint32_t k = 0; k < reader.numSamples(); ++k) {
    if (Status status = reader.ReadSample(k, xyz.data()); !status.ok()) return status;
    positions.Add(xyz);
  }
  positions.Finish(*findings);
  return Status();
}

}  // namespace ovrel
