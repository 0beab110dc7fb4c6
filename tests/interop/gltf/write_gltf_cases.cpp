// Writes the glTF files the interop probe checks, with WriteGltf, and a
// manifest of what a client must see in them.
//
// write_gltf_cases FOLDER   writes FOLDER/<case>.glb|.gltf(+.bin),
//                           FOLDER/cases.json and FOLDER/tampered.json
//
// cases.json: [{"file", "name", "points", "mode", "weights" (dense or sparse), "fps", "times": [...],
// "base": [...], "samples": [[x, y, z, ...] per sample]}], every number the
// float value the file holds; times are (start frame + k) / fps. tampered.json is the same with one sample moved by a small amount:
// the probe must tell it apart.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ovrel/gltf.h"
#include "ovrel/obj.h"

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void Fail(const std::string& what, const ovrel::Status& status) {
  std::fprintf(stderr, "write_gltf_cases: %s: %s\n", what.c_str(), status.Message().c_str());
  std::exit(2);
}

// A wave over the mesh: every sample moves every point, both up and down.
std::vector<float> Wave(const std::vector<float>& base, std::uint32_t samples, float amplitude) {
  const std::size_t values = base.size();
  std::vector<float> all(values * samples);
  for (std::uint32_t s = 0; s < samples; ++s) {
    for (std::size_t i = 0; i < values; i += 3) {
      const float phase = static_cast<float>(s) * 0.7f + static_cast<float>(i) * 0.05f;
      all[s * values + i] = base[i] + amplitude * 0.3f * std::cos(phase);
      all[s * values + i + 1] = base[i + 1] + amplitude * std::sin(phase);
      all[s * values + i + 2] = base[i + 2] - amplitude * 0.5f * std::sin(2 * phase);
    }
  }
  return all;
}

// A grid of w x h points in the XY plane, as quads (with UVs when asked);
// with `seam` column 0's points carry two UVs, u = 0 and u = 1.
std::string GridObj(int w, int h, bool uvs, bool seam) {
  std::string text;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) text += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
  }
  if (uvs) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        text += "vt " + std::to_string(static_cast<float>(x) / static_cast<float>(w - 1)) + " " +
                std::to_string(static_cast<float>(y) / static_cast<float>(h - 1)) + "\n";
      }
    }
  }
  const auto corner = [&](int x, int y, int uvX) {
    const std::string v = std::to_string(y * w + x + 1);
    return uvs ? v + "/" + std::to_string(y * w + uvX + 1) : v;
  };
  for (int y = 0; y + 1 < h; ++y) {
    for (int x = 0; x + 1 < w; ++x) {
      // With a seam the last quad of a row closes the cylinder: its right
      // corners are column 0's points with the last column's UVs.
      const int right = seam && x + 2 == w ? 0 : x + 1;
      text += "f " + corner(x, y, x) + " " + corner(right, y, x + 1) + " " + corner(right, y + 1, x + 1) + " " +
              corner(x, y + 1, x) + "\n";
    }
  }
  if (!uvs) {
    // One pentagon to show that polygons become fans.
    text += "f 1 2 " + std::to_string(w + 2) + " " + std::to_string(w + 1) + " " + std::to_string(w * 2) + "\n";
  }
  return text;
}

Json Floats(const float* values, std::size_t count) {
  Json array = Json::array();
  for (std::size_t i = 0; i < count; ++i) array.push_back(static_cast<double>(values[i]));
  return array;
}

struct Case {
  std::string file;
  std::string name;
  std::string obj;  // empty: points only
  std::uint32_t points;
  std::uint32_t samples;
  double fps;
  double startFrame;
  float amplitude;
  ovrel::GltfWeights weights = ovrel::GltfWeights::kDense;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_gltf_cases FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::vector<Case> cases = {
      {"seam.glb", "cloth", GridObj(6, 4, true, true), 24, 7, 24.0, 1.0, 0.25f},
      {"points.gltf", "points", "", 40, 5, 30.0, 0.0, 1.5f},
      {"polygons.glb", "no uvs", GridObj(5, 3, false, false), 15, 4, 25.0, 10.0, 0.1f},
      // Many targets: the dense weights of 300 keys (90,000 weights).
      {"many.glb", "many", GridObj(4, 4, true, false), 16, 300, 30.0, 1.0, 2.0f},
      // The sparse form of the weights (300 values and 300 indices in the
      // file, 90,000 weights in a client), read by all but Godot 3.
      {"sparse.glb", "sparse", GridObj(4, 4, true, false), 16, 300, 30.0, 1.0, 2.0f, ovrel::GltfWeights::kSparse},
      {"sparse_small.gltf", "sparse small", GridObj(6, 4, true, true), 24, 7, 24.0, 1.0, 0.25f,
       ovrel::GltfWeights::kSparse},
  };
  Json manifest = Json::array();
  for (const Case& c : cases) {
    ovrel::BaseMesh mesh;
    std::vector<float> base;
    if (!c.obj.empty()) {
      const ovrel::Status status =
          ovrel::ParseObj({reinterpret_cast<const unsigned char*>(c.obj.data()), c.obj.size()}, mesh);
      if (!status.ok()) Fail(c.file, status);
      base = mesh.positions;
    } else {
      for (std::uint32_t p = 0; p < c.points; ++p) {
        base.insert(base.end(), {static_cast<float>(p) * 0.5f, static_cast<float>(p % 7), -static_cast<float>(p % 3)});
      }
    }
    const std::vector<float> all = Wave(base, c.samples, c.amplitude);
    ovrel::GltfOutput output;
    output.numPoints = c.points;
    output.numSamples = c.samples;
    for (std::uint32_t k = 0; k < c.samples; ++k) {
      output.times.push_back(static_cast<float>((c.startFrame + k) / c.fps));
    }
    output.mesh = c.obj.empty() ? nullptr : &mesh;
    output.name = c.name;
    output.encoding.weights = c.weights;
    output.container = c.file.ends_with(".glb") ? ovrel::GltfContainer::kGlb : ovrel::GltfContainer::kGltf;
    const std::size_t values = 3 * std::size_t{c.points};
    const ovrel::Status status = ovrel::WriteGltf((folder + "/" + c.file).c_str(), output, [&](std::uint32_t s, float* xyz) {
      std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(s * values), values, xyz);
      return ovrel::Status();
    });
    if (!status.ok()) Fail(c.file, status);
    Json samples = Json::array();
    for (std::uint32_t s = 0; s < c.samples; ++s) samples.push_back(Floats(all.data() + s * values, values));
    manifest.push_back({{"file", c.file},
                        {"name", c.name},
                        {"points", c.points},
                        {"mode", c.obj.empty() ? "points" : "triangles"},
                        {"weights", c.weights == ovrel::GltfWeights::kDense ? "dense" : "sparse"},
                        {"fps", c.fps},
                        {"times", Floats(output.times.data(), output.times.size())},
                        {"base", c.obj.empty() ? Floats(all.data(), values) : Floats(base.data(), values)},
                        {"samples", std::move(samples)}});
  }
  const auto save = [&](const std::string& name, const Json& json) {
    std::FILE* out = std::fopen((folder + "/" + name).c_str(), "w");
    const std::string text = json.dump();
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
      std::fprintf(stderr, "write_gltf_cases: cannot write %s\n", name.c_str());
      std::exit(2);
    }
  };
  save("cases.json", manifest);
  // One point of one sample off by a thousandth: a probe that passes this
  // does not look closely enough.
  Json tampered = manifest;
  double& value = tampered[0]["samples"][3][4].get_ref<double&>();
  value += 1e-3;
  save("tampered.json", tampered);
  return 0;
}
