// Reads a .glb or .gltf with GltfMorphReader and prints the cache it makes,
// for checks against the program that wrote the file (Blender's exporter).
//
// read_gltf_cache FILE   prints {"name", "points", "interpolation", "times":
//                        [...], "samples": [[x, y, z, ...] per sample]} and
//                        exits 0; prints the reason and exits 1 when refused.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "ovrel/gltf.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_gltf_cache FILE\n");
    return 2;
  }
  ovrel::GltfMorphReader reader;
  if (const ovrel::Status status = reader.Open(argv[1]); !status.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], status.Message().c_str());
    return 1;
  }
  nlohmann::ordered_json out;
  out["name"] = reader.name();
  out["points"] = reader.numPoints();
  const char* modes[] = {"LINEAR", "STEP", "CUBICSPLINE"};
  out["interpolation"] = modes[static_cast<int>(reader.interpolation())];
  out["times"] = nlohmann::ordered_json::array();
  for (const float t : reader.times()) out["times"].push_back(static_cast<double>(t));
  out["samples"] = nlohmann::ordered_json::array();
  std::vector<float> xyz(std::size_t{reader.numPoints()} * 3);
  for (std::uint32_t s = 0; s < reader.numSamples(); ++s) {
    if (const ovrel::Status status = reader.ReadSample(s, xyz.data()); !status.ok()) {
      std::fprintf(stderr, "%s: sample %u: %s\n", argv[1], s, status.Message().c_str());
      return 1;
    }
    nlohmann::ordered_json sample = nlohmann::ordered_json::array();
    for (const float v : xyz) sample.push_back(static_cast<double>(v));
    out["samples"].push_back(std::move(sample));
  }
  std::puts(out.dump().c_str());
  return 0;
}
