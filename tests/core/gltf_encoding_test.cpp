// glTF output encodings: smooth normals and their morph deltas, quantized
// positions (KHR_mesh_quantization), meshopt compression and fewer targets,
// each read back through Ovrel's own reader and checked against the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "byte_order.h"
#include "ovrel/gltf.h"
#include "ovrel/obj.h"
#include "test_support.h"

namespace ovrel::test {
namespace {

using Json = nlohmann::json;

std::span<const unsigned char> Text(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

struct Glb {
  Json json;
  Bytes bin;
};
Glb SplitGlb(const Bytes& file) {
  Glb glb;
  const std::uint32_t jsonLength = LoadU32(file.data() + 12, ByteOrder::kLittle);
  glb.json = Json::parse(file.begin() + 20, file.begin() + 20 + jsonLength);
  glb.bin.assign(file.begin() + 28 + jsonLength, file.end());
  return glb;
}

// The three floats of element `i` of a float VEC3 accessor.
std::array<float, 3> Vec3(const Glb& glb, const Json& a, std::size_t i) {
  const Json& view = glb.json["bufferViews"][a["bufferView"].get<std::size_t>()];
  const std::size_t stride = view.value("byteStride", std::size_t{12});
  const std::size_t at = view.value("byteOffset", std::size_t{0}) + a.value("byteOffset", std::size_t{0}) + stride * i;
  std::array<float, 3> v{};
  for (int c = 0; c < 3; ++c) v[c] = FromBits(LoadU32(glb.bin.data() + at + 4 * c, ByteOrder::kLittle));
  return v;
}

SampleReader FromBlock(const std::vector<float>& all, std::uint32_t points) {
  return [&all, points](std::uint32_t s, float* xyz) {
    std::copy_n(all.begin() + 3 * std::size_t{s} * points, 3 * std::size_t{points}, xyz);
    return Status();
  };
}

// A wavy sheet of 5 x 5 points with UVs (a seam down the middle column) moving
// over `samples` samples at 24 fps: first slowly and smoothly, then a jump.
struct Sheet {
  BaseMesh mesh;
  std::vector<float> all;  // samples x points x 3
  std::vector<float> times;
  std::uint32_t points = 25;
  std::uint32_t samples = 0;
};
Sheet MakeSheet(std::uint32_t samples) {
  Sheet sheet;
  sheet.samples = samples;
  std::string obj;
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) obj += "v " + std::to_string(x * 0.25) + " 0 " + std::to_string(y * 0.25) + "\n";
  }
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) obj += "vt " + std::to_string(x * 0.25) + " " + std::to_string(y * 0.25) + "\n";
  }
  obj += "vt 0.9 0.9\n";  // UV 26: the seam's second UV
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int a = y * 5 + x + 1;
      const auto corner = [&](int p) {
        // The right half of the sheet uses another UV for the middle column.
        const bool seam = x >= 2 && (p - 1) % 5 == 2;
        return std::to_string(p) + "/" + std::to_string(seam ? 26 : p);
      };
      obj += "f " + corner(a) + " " + corner(a + 1) + " " + corner(a + 6) + " " + corner(a + 5) + "\n";
    }
  }
  EXPECT_TRUE(ParseObj(Text(obj), sheet.mesh).ok());
  for (std::uint32_t s = 0; s < samples; ++s) {
    const double t = s / 24.0;
    sheet.times.push_back(static_cast<float>(t));
    for (std::uint32_t p = 0; p < sheet.points; ++p) {
      const float x = sheet.mesh.positions[3 * p];
      const float z = sheet.mesh.positions[3 * p + 2];
      const double jump = s >= samples * 3 / 4 ? 0.3 : 0.0;
      sheet.all.push_back(x);
      sheet.all.push_back(static_cast<float>(0.2 * std::sin(3.0 * x + 2.0 * t) * z + jump));
      sheet.all.push_back(z);
    }
  }
  return sheet;
}

GltfOutput OutputOf(const Sheet& sheet, GltfContainer container = GltfContainer::kGlb) {
  GltfOutput output;
  output.numPoints = sheet.points;
  output.numSamples = sheet.samples;
  output.times = sheet.times;
  output.mesh = &sheet.mesh;
  output.container = container;
  return output;
}

double Distance(const float* a, const float* b) {
  return std::sqrt(double{a[0] - b[0]} * (a[0] - b[0]) + double{a[1] - b[1]} * (a[1] - b[1]) +
                   double{a[2] - b[2]} * (a[2] - b[2]));
}

TEST(GltfNormals, SmoothBaseNormalsAndADeltaPerTarget) {
  TempDir dir;
  // A roof: two triangles hinged on the ridge p0-p1, the right one with its
  // own copies of the ridge (p3, p4: split vertices at the same positions).
  // Sample 1 folds the roof flat.
  BaseMesh roof;
  ASSERT_TRUE(ParseObj(Text("v 0 0 0\nv 0 0 1\nv -1 -1 0\nv 0 0 0\nv 0 0 1\nv 1 -1 0\n"
                            "f 1 3 2\nf 5 6 4\n"),
                       roof)
                  .ok());
  const std::vector<float> all = {0, 0, 0, 0, 0, 1, -1, -1, 0, 0, 0, 0, 0, 0, 1, 1, -1, 0,
                                  0, 0, 0, 0, 0, 1, -1, 0,  0, 0, 0, 0, 0, 0, 1, 1, 0,  0};
  GltfOutput output;
  output.numPoints = 6;
  output.numSamples = 2;
  output.times = {0, 1};
  output.mesh = &roof;
  GltfWritten written;
  ASSERT_TRUE(WriteGltf((dir / "roof.glb").c_str(), output, FromBlock(all, 6), &written).ok());
  EXPECT_TRUE(written.normals);
  const Glb glb = SplitGlb(ReadFile(dir / "roof.glb"));
  const Json& primitive = glb.json["meshes"][0]["primitives"][0];
  const Json& base = glb.json["accessors"][primitive["attributes"]["NORMAL"].get<std::size_t>()];
  // The ridge is shared by position: p0 and its copy p3 get the average of
  // both faces' normals, (0, 1, 0) (both triangles have the same area).
  for (const std::size_t v : {0u, 1u, 3u, 4u}) {
    const auto n = Vec3(glb, base, v);
    EXPECT_NEAR(n[0], 0.0f, 1e-6f) << v;
    EXPECT_NEAR(n[1], 1.0f, 1e-6f) << v;
  }
  // The eaves have their own face's normal, unit length.
  const auto left = Vec3(glb, base, 2);
  EXPECT_NEAR(left[0], -std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(left[1], std::sqrt(0.5f), 1e-6f);
  // Folded flat (sample 1) every normal is (0, 1, 0): the target's delta is
  // that minus the base.
  const Json& target = glb.json["accessors"][primitive["targets"][1]["NORMAL"].get<std::size_t>()];
  const auto delta = Vec3(glb, target, 2);
  EXPECT_NEAR(left[0] + delta[0], 0.0f, 1e-6f);
  EXPECT_NEAR(left[1] + delta[1], 1.0f, 1e-6f);
  // Sample 0 is the base: no delta.
  const Json& first = glb.json["accessors"][primitive["targets"][0]["NORMAL"].get<std::size_t>()];
  for (std::size_t v = 0; v < 6; ++v) {
    EXPECT_EQ(Vec3(glb, first, v), (std::array<float, 3>{0, 0, 0})) << v;
  }

  // Without faces, no normals.
  output.mesh = nullptr;
  ASSERT_TRUE(WriteGltf((dir / "points.glb").c_str(), output, FromBlock(all, 6), &written).ok());
  EXPECT_FALSE(written.normals);
  EXPECT_FALSE(SplitGlb(ReadFile(dir / "points.glb")).json["meshes"][0]["primitives"][0]["attributes"].contains("NORMAL"));
}

TEST(GltfQuantize, EveryPointWithinHalfAStepAndVertexOrderKept) {
  TempDir dir;
  const Sheet sheet = MakeSheet(12);
  for (const unsigned bits : {1u, 8u, 14u, 15u}) {
    for (const bool meshopt : {false, true}) {
      for (const GltfContainer container : {GltfContainer::kGlb, GltfContainer::kGltf}) {
        SCOPED_TRACE(std::to_string(bits) + " bits" + (meshopt ? " meshopt" : "") +
                     (container == GltfContainer::kGlb ? " glb" : " gltf"));
        GltfOutput output = OutputOf(sheet, container);
        output.encoding.quantizeBits = bits;
        output.encoding.meshopt = meshopt;
        const std::string path = dir / (container == GltfContainer::kGlb ? "q.glb" : "q.gltf");
        GltfWritten written;
        ASSERT_TRUE(WriteGltf(path.c_str(), output, FromBlock(sheet.all, sheet.points), &written).ok());
        EXPECT_EQ(written.targets, sheet.samples);
        EXPECT_GT(written.step, 0.0);
        std::uintmax_t size = std::filesystem::file_size(path);
        if (container == GltfContainer::kGltf) size += std::filesystem::file_size(written.binPath);
        EXPECT_EQ(written.bytes, size);
        GltfMorphReader reader;
        const Status opened = reader.Open(path.c_str());
        ASSERT_TRUE(opened.ok()) << opened.Message();
        ASSERT_EQ(reader.numPoints(), sheet.points);
        ASSERT_EQ(reader.numSamples(), sheet.samples);
        double largest = 0;
        for (std::uint32_t s = 0; s < sheet.samples; ++s) {
          std::vector<float> got(3 * sheet.points);
          ASSERT_TRUE(reader.ReadSample(s, got.data()).ok());
          for (std::size_t i = 0; i < got.size(); ++i) {
            const float want = sheet.all[3 * sheet.points * s + i];
            // Half a step, and the reader's float rounding of a value near 1.
            EXPECT_LE(std::fabs(got[i] - want), 0.5 * written.step + 1e-6) << s << " " << i;
          }
          for (std::uint32_t p = 0; p < sheet.points; ++p) {
            largest = std::max(largest, Distance(got.data() + 3 * p, sheet.all.data() + 3 * (sheet.points * s + p)));
          }
        }
        // The reported error is the distance reached, in exact arithmetic.
        EXPECT_NEAR(largest, written.maxError, 1e-6);
        EXPECT_LE(written.maxError, std::sqrt(3.0) * 0.5 * written.step + 1e-9);
      }
    }
  }
}

TEST(GltfQuantize, TheFileSaysSoAndTheBoxHoldsEverySample) {
  TempDir dir;
  const Sheet sheet = MakeSheet(8);
  GltfOutput output = OutputOf(sheet);
  output.encoding.quantizeBits = 10;
  ASSERT_TRUE(WriteGltf((dir / "q.glb").c_str(), output, FromBlock(sheet.all, sheet.points)).ok());
  const Glb glb = SplitGlb(ReadFile(dir / "q.glb"));
  const Json& j = glb.json;
  EXPECT_EQ(j["extensionsRequired"], Json::array({"KHR_mesh_quantization"}));
  const Json& primitive = j["meshes"][0]["primitives"][0];
  const Json& position = j["accessors"][primitive["attributes"]["POSITION"].get<std::size_t>()];
  EXPECT_EQ(position["componentType"], 5122);
  EXPECT_EQ(position["normalized"], true);
  EXPECT_EQ(j["bufferViews"][position["bufferView"].get<std::size_t>()]["byteStride"], 8);
  const Json& normal = j["accessors"][primitive["attributes"]["NORMAL"].get<std::size_t>()];
  EXPECT_EQ(normal["componentType"], 5120);
  // The grid starts at the box's low corner (the sheet's y dips below the
  // base): scale * 1023 / 32767 covers the longest side.
  float low = 0;
  for (std::size_t i = 1; i < sheet.all.size(); i += 3) low = std::min(low, sheet.all[i]);
  EXPECT_EQ(j["nodes"][0]["translation"][1].get<float>(), low);
  const double scale = j["nodes"][0]["scale"][0].get<double>();
  EXPECT_GE(scale * 1023 / 32767, 1.0);
  EXPECT_LT(scale * 1023 / 32767, 1.0 + 1e-6);
  // Each target's min/max are its integer deltas' bounds, within +-1023.
  for (const Json& target : primitive["targets"]) {
    const Json& a = j["accessors"][target["POSITION"].get<std::size_t>()];
    for (int c = 0; c < 3; ++c) {
      EXPECT_LE(a["min"][c].get<int>(), a["max"][c].get<int>());
      EXPECT_GE(a["min"][c].get<int>(), -1023);
      EXPECT_LE(a["max"][c].get<int>(), 1023);
    }
  }
}

TEST(GltfMeshopt, CompressionLosesNothing) {
  TempDir dir;
  const Sheet sheet = MakeSheet(10);
  for (const unsigned bits : {0u, 12u}) {
    SCOPED_TRACE(bits);
    GltfOutput output = OutputOf(sheet);
    output.encoding.quantizeBits = bits;
    ASSERT_TRUE(WriteGltf((dir / "plain.glb").c_str(), output, FromBlock(sheet.all, sheet.points)).ok());
    output.encoding.meshopt = true;
    GltfWritten written;
    ASSERT_TRUE(WriteGltf((dir / "m.glb").c_str(), output, FromBlock(sheet.all, sheet.points), &written).ok());
    const Glb glb = SplitGlb(ReadFile(dir / "m.glb"));
    EXPECT_EQ(glb.json["extensionsRequired"].back(), "EXT_meshopt_compression");
    EXPECT_EQ(glb.json["buffers"][1]["extensions"]["EXT_meshopt_compression"]["fallback"], true);
    for (const Json& view : glb.json["bufferViews"]) {
      EXPECT_TRUE(view.contains("extensions"));
    }
    GltfMorphReader plain;
    GltfMorphReader compressed;
    ASSERT_TRUE(plain.Open((dir / "plain.glb").c_str()).ok());
    const Status opened = compressed.Open((dir / "m.glb").c_str());
    ASSERT_TRUE(opened.ok()) << opened.Message();
    EXPECT_EQ(compressed.times(), plain.times());
    for (std::uint32_t s = 0; s < sheet.samples; ++s) {
      std::vector<float> a(3 * sheet.points);
      std::vector<float> b(3 * sheet.points);
      ASSERT_TRUE(plain.ReadSample(s, a.data()).ok());
      ASSERT_TRUE(compressed.ReadSample(s, b.data()).ok());
      EXPECT_EQ(BitsOf(a), BitsOf(b)) << s;
    }
  }
}

TEST(GltfMeshopt, ABrokenStreamIsAnErrorOfItsOwn) {
  TempDir dir;
  const Sheet sheet = MakeSheet(3);
  GltfOutput output = OutputOf(sheet);
  output.encoding.meshopt = true;
  ASSERT_TRUE(WriteGltf((dir / "m.glb").c_str(), output, FromBlock(sheet.all, sheet.points)).ok());
  Bytes file = ReadFile(dir / "m.glb");
  const Glb glb = SplitGlb(file);
  const std::uint32_t jsonLength = LoadU32(file.data() + 12, ByteOrder::kLittle);
  // The first view's compressed stream, its first byte (the header) broken.
  const Json& meshopt = glb.json["bufferViews"][0]["extensions"]["EXT_meshopt_compression"];
  file[28 + jsonLength + meshopt["byteOffset"].get<std::size_t>()] ^= 0xFF;
  GltfMorphReader reader;
  EXPECT_EQ(reader.Open(std::move(file), {}).code(), StatusCode::kGltfBadCompression);
}

// Plays a reduced file as a reader does at every original sample time: the
// linear blend of the two keys around it.
double LargestError(const GltfMorphReader& reader, const Sheet& sheet) {
  const std::vector<float>& keys = reader.times();
  std::vector<std::vector<float>> played(keys.size(), std::vector<float>(3 * sheet.points));
  for (std::uint32_t k = 0; k < keys.size(); ++k) EXPECT_TRUE(reader.ReadSample(k, played[k].data()).ok());
  double largest = 0;
  for (std::uint32_t s = 0; s < sheet.samples; ++s) {
    const float t = sheet.times[s];
    std::size_t b = std::lower_bound(keys.begin(), keys.end(), t) - keys.begin();
    b = std::min(b, keys.size() - 1);
    const std::size_t a = keys[b] == t ? b : b - 1;
    const double w = a == b ? 0.0 : (double{t} - keys[a]) / (double{keys[b]} - keys[a]);
    for (std::uint32_t p = 0; p < sheet.points; ++p) {
      float at[3];
      for (int c = 0; c < 3; ++c) {
        at[c] = static_cast<float>((1 - w) * played[a][3 * p + c] + w * played[b][3 * p + c]);
      }
      largest = std::max(largest, Distance(at, sheet.all.data() + 3 * (sheet.points * s + p)));
    }
  }
  return largest;
}

TEST(GltfReduction, KeysHoldTheLargestErrorAtEverySampleTime) {
  TempDir dir;
  const Sheet sheet = MakeSheet(48);
  struct Case {
    const char* name;
    std::optional<double> maxError;
    std::optional<std::uint32_t> maxTargets;
    unsigned bits;
  };
  const Case cases[] = {
      {"1 mm", 1e-3, std::nullopt, 0},
      {"1 cm", 1e-2, std::nullopt, 0},
      {"1 cm quantized", 1e-2, std::nullopt, 14},
      {"8 targets", std::nullopt, 8u, 0},
      {"8 targets quantized and compressed", std::nullopt, 8u, 12},
      {"as many targets as samples", std::nullopt, 48u, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GltfOutput output = OutputOf(sheet);
    output.encoding.maxError = c.maxError;
    output.encoding.maxTargets = c.maxTargets;
    output.encoding.quantizeBits = c.bits;
    output.encoding.meshopt = c.bits == 12;
    GltfWritten written;
    ASSERT_TRUE(WriteGltf((dir / "r.glb").c_str(), output, FromBlock(sheet.all, sheet.points), &written).ok());
    GltfMorphReader reader;
    ASSERT_TRUE(reader.Open((dir / "r.glb").c_str()).ok());
    EXPECT_EQ(reader.numSamples(), written.targets);
    // The first and last samples are keys; the keys are sample times.
    EXPECT_EQ(reader.times().front(), sheet.times.front());
    EXPECT_EQ(reader.times().back(), sheet.times.back());
    for (const float t : reader.times()) {
      EXPECT_EQ(std::count(sheet.times.begin(), sheet.times.end(), t), 1) << t;
    }
    const double largest = LargestError(reader, sheet);
    // What the report says is what a player reaches (the reader's float
    // rounding apart).
    EXPECT_NEAR(largest, written.maxError, 1e-5);
    if (c.maxError) {
      EXPECT_LE(written.maxError, *c.maxError);
      EXPECT_LT(written.targets, sheet.samples);
    }
    if (c.maxTargets) {
      EXPECT_LE(written.targets, *c.maxTargets);
      if (*c.maxTargets >= sheet.samples) {
        EXPECT_EQ(written.targets, sheet.samples);
      }
    }
    // Every weight is 1 at its key and 0 elsewhere: within [0, 1], summing to 1,
    // dense over the keys.
    const Glb glb = SplitGlb(ReadFile(dir / "r.glb"));
    const Json& weights = glb.json["accessors"][glb.json["animations"][0]["samplers"][0]["output"].get<std::size_t>()];
    EXPECT_FALSE(weights.contains("sparse"));
    EXPECT_EQ(weights["count"], std::uint64_t{written.targets} * written.targets);
    const Json& view = glb.json["bufferViews"][weights["bufferView"].get<std::size_t>()];
    if (!view.contains("extensions")) {
      for (std::uint32_t k = 0; k < written.targets; ++k) {
        float sum = 0;
        for (std::uint32_t t = 0; t < written.targets; ++t) {
          const float w = FromBits(LoadU32(glb.bin.data() + view["byteOffset"].get<std::size_t>() +
                                               4 * (std::size_t{k} * written.targets + t),
                                           ByteOrder::kLittle));
          EXPECT_TRUE(w >= 0.0f && w <= 1.0f) << k << " " << t;
          sum += w;
        }
        EXPECT_EQ(sum, 1.0f) << k;
      }
    }
  }
  // Fewer targets than the error takes: refused, with how many it takes.
  GltfOutput output = OutputOf(sheet);
  output.encoding.maxError = 1e-4;
  output.encoding.maxTargets = 3;
  const Status status = WriteGltf((dir / "over.glb").c_str(), output, FromBlock(sheet.all, sheet.points));
  EXPECT_EQ(status.code(), StatusCode::kGltfTargetsOverBudget);
  EXPECT_GT(status.first(), 3u);
  EXPECT_EQ(status.second(), 3u);
  EXPECT_FALSE(std::filesystem::exists(dir / "over.glb"));
}

}  // namespace
}  // namespace ovrel::test
