// glTF morph-target animation: the written file's structure (GLB chunks,
// accessors, the sparse one-hot weights, seams), the reader on Ovrel's own
// files (what a round trip holds, bit for bit) and on a hand-built file as
// Blender exports shape-key animation, and every refusal of both directions.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>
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

std::uint32_t Le32(const Bytes& bytes, std::size_t at) { return LoadU32(bytes.data() + at, ByteOrder::kLittle); }

// The JSON and binary chunks of a .glb, checked for the container's rules.
struct Glb {
  Json json;
  Bytes bin;
};
Glb SplitGlb(const Bytes& file) {
  Glb glb;
  EXPECT_GE(file.size(), 28u);
  EXPECT_EQ(Le32(file, 0), 0x46546C67u);
  EXPECT_EQ(Le32(file, 4), 2u);
  EXPECT_EQ(Le32(file, 8), file.size());
  const std::uint32_t jsonLength = Le32(file, 12);
  EXPECT_EQ(jsonLength % 4, 0u);
  EXPECT_EQ(Le32(file, 16), 0x4E4F534Au);
  glb.json = Json::parse(file.begin() + 20, file.begin() + 20 + jsonLength);
  const std::size_t bin = 20 + jsonLength;
  EXPECT_EQ(Le32(file, bin + 4), 0x004E4942u);
  EXPECT_EQ(bin + 8 + Le32(file, bin), file.size());
  glb.bin.assign(file.begin() + static_cast<std::ptrdiff_t>(bin + 8), file.end());
  return glb;
}

// Float `i` of accessor `a` (tightly packed floats).
float AccessorFloat(const Glb& glb, const Json& a, std::size_t i) {
  const Json& view = glb.json["bufferViews"][a["bufferView"].get<std::size_t>()];
  const std::size_t at = view.value("byteOffset", std::size_t{0}) + a.value("byteOffset", std::size_t{0}) + 4 * i;
  return FromBits(Le32(glb.bin, at));
}

std::vector<float> Sample(const std::vector<float>& all, std::uint32_t s, std::uint32_t points) {
  return std::vector<float>(all.begin() + 3 * s * points, all.begin() + 3 * (s + 1) * points);
}

SampleReader FromBlock(const std::vector<float>& all, std::uint32_t points) {
  return [&all, points](std::uint32_t s, float* xyz) {
    std::copy_n(all.begin() + 3 * std::size_t{s} * points, 3 * std::size_t{points}, xyz);
    return Status();
  };
}

// A quad and a triangle: point 1 carries two UVs (a seam), point 4 none.
BaseMesh SeamMesh() {
  BaseMesh mesh;
  const std::string text =
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 0.5\n"
      "f 1/1 2/2 3/3 4/4\nf 2/5 5 3/3\n";
  EXPECT_TRUE(ParseObj(Text(text), mesh).ok());
  return mesh;
}

TEST(GltfWriter, StructureOfAGlb) {
  TempDir dir;
  const BaseMesh mesh = SeamMesh();
  constexpr std::uint32_t kPoints = 5;
  constexpr std::uint32_t kSamples = 4;
  std::vector<float> all;
  for (std::uint32_t s = 0; s < kSamples; ++s) {
    for (std::size_t i = 0; i < 3 * kPoints; ++i) all.push_back(mesh.positions[i] + 0.25f * static_cast<float>(s * (i % 4)));
  }
  GltfOutput output;
  output.numPoints = kPoints;
  output.numSamples = kSamples;
  output.times = {0.0f, 1.0f / 30, 2.0f / 30, 0.1f};
  output.mesh = &mesh;
  output.name = "walk";
  ASSERT_TRUE(WriteGltf((dir / "walk.glb").c_str(), output, FromBlock(all, kPoints)).ok());
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"walk.glb"}));
  const Glb glb = SplitGlb(ReadFile(dir / "walk.glb"));
  const Json& j = glb.json;

  EXPECT_EQ(j["asset"]["version"], "2.0");
  EXPECT_EQ(j["asset"]["generator"].get<std::string>().rfind("Ovrel ", 0), 0u);
  EXPECT_FALSE(j.contains("extensionsUsed"));
  EXPECT_EQ(j["nodes"][0]["name"], "walk");
  EXPECT_EQ(j["meshes"][0]["name"], "walk");
  // The scene's name is not the node's (three.js r111 binds the clip by name).
  EXPECT_EQ(j["scenes"][0]["name"], "walk scene");
  // One material on the primitive: white, not metallic, double-sided.
  ASSERT_EQ(j["materials"].size(), 1u);
  EXPECT_EQ(j["materials"][0]["pbrMetallicRoughness"]["metallicFactor"], 0.0);
  EXPECT_EQ(j["materials"][0]["doubleSided"], true);
  EXPECT_EQ(j["meshes"][0]["primitives"][0]["material"], 0);
  // No start frame given: no extras on the animation.
  EXPECT_FALSE(j["animations"][0].contains("extras"));
  EXPECT_EQ(j["buffers"][0]["byteLength"].get<std::size_t>(), glb.bin.size());
  const Json& primitive = j["meshes"][0]["primitives"][0];
  EXPECT_EQ(primitive["mode"], 4);
  EXPECT_EQ(j["meshes"][0]["extras"]["targetNames"], Json({"sample_0", "sample_1", "sample_2", "sample_3"}));
  EXPECT_EQ(j["meshes"][0]["extras"]["ovrelPoints"], kPoints);

  // Six vertices: the five points, then point 1 again with its second UV.
  const Json& position = j["accessors"][primitive["attributes"]["POSITION"].get<std::size_t>()];
  ASSERT_EQ(position["count"], 6);
  for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(BitsOf(AccessorFloat(glb, position, i)), BitsOf(mesh.positions[i]));
  for (int c = 0; c < 3; ++c) EXPECT_EQ(AccessorFloat(glb, position, 15 + c), mesh.positions[3 + c]);
  EXPECT_EQ(position["min"], Json({0.0, 0.0, 0.0}));
  EXPECT_EQ(position["max"], Json({2.0, 1.0, 0.0}));
  const Json& uv = j["accessors"][primitive["attributes"]["TEXCOORD_0"].get<std::size_t>()];
  const std::vector<float> uvs = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0.5f, 0.5f};
  for (std::size_t i = 0; i < uvs.size(); ++i) EXPECT_EQ(AccessorFloat(glb, uv, i), uvs[i]) << i;
  // The quad as a fan from its first corner, the triangle through the seam vertex.
  const Json& indices = j["accessors"][primitive["indices"].get<std::size_t>()];
  ASSERT_EQ(indices["count"], 9);
  const std::vector<std::uint32_t> triangles = {0, 1, 2, 0, 2, 3, 5, 4, 2};
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    EXPECT_EQ(BitsOf(AccessorFloat(glb, indices, i)), triangles[i]) << i;
  }

  // One target per sample: sample - base, with exact min/max.
  ASSERT_EQ(primitive["targets"].size(), kSamples);
  for (std::uint32_t s = 0; s < kSamples; ++s) {
    const Json& target = j["accessors"][primitive["targets"][s]["POSITION"].get<std::size_t>()];
    EXPECT_EQ(target["count"], 6);
    float lo[3] = {INFINITY, INFINITY, INFINITY};
    float hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (std::size_t i = 0; i < 18; ++i) {
      const std::size_t point = i < 15 ? i : 3 + (i - 15);
      const float want = all[3 * kPoints * s + point] - mesh.positions[point];
      EXPECT_EQ(BitsOf(AccessorFloat(glb, target, i)), BitsOf(want)) << s << " " << i;
      lo[i % 3] = std::min(lo[i % 3], want);
      hi[i % 3] = std::max(hi[i % 3], want);
    }
    EXPECT_EQ(target["min"], Json({lo[0], lo[1], lo[2]}));
    EXPECT_EQ(target["max"], Json({hi[0], hi[1], hi[2]}));
  }

  // LINEAR weights, dense by default: S * S floats, 1 at k * S + k, 0 elsewhere.
  const Json& animation = j["animations"][0];
  EXPECT_EQ(animation["channels"][0]["target"], Json({{"node", 0}, {"path", "weights"}}));
  const Json& sampler = animation["samplers"][0];
  EXPECT_EQ(sampler["interpolation"], "LINEAR");
  const Json& times = j["accessors"][sampler["input"].get<std::size_t>()];
  for (std::uint32_t k = 0; k < kSamples; ++k) EXPECT_EQ(AccessorFloat(glb, times, k), output.times[k]);
  EXPECT_EQ(times["max"][0].get<double>(), static_cast<double>(0.1f));
  const Json& dense = j["accessors"][sampler["output"].get<std::size_t>()];
  EXPECT_FALSE(dense.contains("sparse"));
  ASSERT_EQ(dense["count"], kSamples * kSamples);
  for (std::uint32_t i = 0; i < kSamples * kSamples; ++i) {
    EXPECT_EQ(BitsOf(AccessorFloat(glb, dense, i)), BitsOf(i % (kSamples + 1) == 0 ? 1.0f : 0.0f)) << i;
  }

  // Sparse on request: S values of 1 at k * S + k over zeros, no buffer view;
  // the start frame, when given, in the animation's extras.
  output.encoding.weights = GltfWeights::kSparse;
  output.startFrame = 1001.0;
  ASSERT_TRUE(WriteGltf((dir / "sparse.glb").c_str(), output, FromBlock(all, kPoints)).ok());
  const Glb small = SplitGlb(ReadFile(dir / "sparse.glb"));
  EXPECT_EQ(small.json["animations"][0]["extras"]["ovrelStartFrame"], 1001.0);
  const Json& weights = small.json["accessors"][small.json["animations"][0]["samplers"][0]["output"].get<std::size_t>()];
  EXPECT_FALSE(weights.contains("bufferView"));
  EXPECT_EQ(weights["count"], kSamples * kSamples);
  const Json& sparse = weights["sparse"];
  EXPECT_EQ(sparse["count"], kSamples);
  const Json& indexView = small.json["bufferViews"][sparse["indices"]["bufferView"].get<std::size_t>()];
  const Json& valueView = small.json["bufferViews"][sparse["values"]["bufferView"].get<std::size_t>()];
  for (std::uint32_t k = 0; k < kSamples; ++k) {
    EXPECT_EQ(Le32(small.bin, indexView["byteOffset"].get<std::size_t>() + 4 * k), k * kSamples + k);
    EXPECT_EQ(FromBits(Le32(small.bin, valueView["byteOffset"].get<std::size_t>() + 4 * k)), 1.0f);
  }
  // Both forms read back as the same cache, the start frame with the sparse one.
  for (const char* name : {"walk.glb", "sparse.glb"}) {
    GltfMorphReader reader;
    ASSERT_TRUE(reader.Open((dir / name).c_str()).ok()) << name;
    ASSERT_EQ(reader.numSamples(), kSamples);
    std::vector<float> xyz(3 * kPoints);
    ASSERT_TRUE(reader.ReadSample(2, xyz.data()).ok());
    EXPECT_EQ(xyz, Sample(all, 2, kPoints)) << name;
    const Timing timing = reader.FrameTiming(30.0);
    EXPECT_EQ(timing.startFrame, std::string(name) == "walk.glb" ? 0.0f : 1001.0f) << name;
    EXPECT_EQ(timing.sampleRate, 1.0f);
  }
}

TEST(GltfWriter, PointsWithoutAMeshAndTheGltfWithItsBin) {
  TempDir dir;
  const std::vector<float> all = {1, 2, 3, 4, 5, 6, 1.5f, 2, 3, 4, 5, 7};
  GltfOutput output;
  output.numPoints = 2;
  output.numSamples = 2;
  output.times = {0.5f, 1.0f};
  output.container = GltfContainer::kGltf;
  output.name = "a b";
  GltfWritten written;
  ASSERT_TRUE(WriteGltf((dir / "a b.gltf").c_str(), output, FromBlock(all, 2), &written).ok());
  // The buffer's name is this write's own: "a b.TAG.bin".
  const std::string bin = std::filesystem::path(written.binPath).filename().string();
  ASSERT_EQ(bin.size(), std::string("a b.12345678.bin").size()) << bin;
  EXPECT_EQ(bin.substr(0, 4), "a b.");
  EXPECT_EQ(written.filesWritten, 2u);
  EXPECT_EQ(written.failedFile, "");
  const std::vector<std::string> listed = dir.List();
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), (std::set<std::string>{bin, "a b.gltf"}));
  const Bytes text = ReadFile(dir / "a b.gltf");
  const Json j = Json::parse(text.begin(), text.end());
  EXPECT_EQ(j["buffers"][0]["uri"], "a%20b." + bin.substr(4));
  EXPECT_EQ(j["buffers"][0]["byteLength"].get<std::size_t>(), ReadFile(dir / bin).size());
  const Json& primitive = j["meshes"][0]["primitives"][0];
  EXPECT_EQ(primitive["mode"], 0);
  EXPECT_FALSE(primitive.contains("indices"));
  EXPECT_FALSE(primitive["attributes"].contains("TEXCOORD_0"));
  // The base is sample 0, so target 0 is all zeros.
  EXPECT_EQ(j["accessors"][primitive["targets"][0]["POSITION"].get<std::size_t>()]["max"], Json({0.0, 0.0, 0.0}));
  EXPECT_EQ(GltfBinPath("x/y.z/walk.gltf", "k3f9x2ab"), "x/y.z/walk.k3f9x2ab.bin");
  EXPECT_EQ(GltfBinPath("x.y/walk", ""), "x.y/walk.bin");
}

// ---- A .gltf and its buffer are one pair ------------------------------------------------

struct PairCase {
  const char* name;
  const char* before;      // "": none; "ovrel": a pair Ovrel wrote; "legacy": Ovrel's old NAME.bin pair;
                           // "other": another program's .gltf naming NAME.bin; "stray": NAME.bin alone
  bool replace;
  const char* spoil;       // "": none; "folder": a folder takes shot.gltf's place while the targets stream;
                           // "file": a file does (without replace); "read": a sample cannot be read
  bool expectOk;
};

class GltfPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(GltfPair, TheGltfNamesItsOwnBufferOrTheOldPairStays) {
  const PairCase& c = GetParam();
  TempDir dir;
  const std::string gltf = dir / "shot.gltf";
  const std::vector<float> all = {1, 2, 3, 4, 5, 6, 1.5f, 2, 3, 4, 5, 7};
  GltfOutput output;
  output.numPoints = 2;
  output.numSamples = 2;
  output.times = {0.5f, 1.0f};
  output.container = GltfContainer::kGltf;
  output.options.replace = true;
  std::string oldBin;
  const std::string before = c.before;
  if (before == "ovrel") {
    GltfWritten first;
    ASSERT_EQ(WriteGltf(gltf.c_str(), output, FromBlock(all, 2), &first), Status());
    oldBin = std::filesystem::path(first.binPath).filename().string();
  } else if (before == "legacy" || before == "other") {
    ASSERT_EQ(WriteGltf(gltf.c_str(), output, FromBlock(all, 2)), Status());
    Bytes text = ReadFile(gltf);
    Json j = Json::parse(text.begin(), text.end());
    const std::string tagged = j["buffers"][0]["uri"];
    std::filesystem::rename(dir / tagged, dir / "shot.bin");
    j["buffers"][0]["uri"] = "shot.bin";
    if (before == "other") j["asset"]["generator"] = "Khronos glTF Blender I/O";
    const std::string dumped = j.dump();
    WriteFile(gltf, Bytes(dumped.begin(), dumped.end()));
    oldBin = "shot.bin";
  } else if (before == "stray") {
    WriteFile(dir / "shot.bin", Bytes{'m', 'i', 'n', 'e'});
  }
  std::map<std::string, Bytes> was;
  for (const std::string& name : dir.List()) was[name] = ReadFile(dir / name);

  output.options.replace = c.replace;
  const std::string spoil = c.spoil;
  int reads = 0;
  const SampleReader read = [&](std::uint32_t k, float* xyz) {
    // The second pass: the targets stream into the buffer, the .gltf is open.
    if (++reads == 4) {
      if (spoil == "read") return Status(StatusCode::kReadError, EIO);
      if (spoil == "folder") {
        std::filesystem::remove(gltf);
        std::filesystem::create_directory(gltf);
        was.erase("shot.gltf");
      }
      if (spoil == "file") {
        WriteFile(gltf, Bytes{'x'});
        was["shot.gltf"] = Bytes{'x'};
      }
    }
    return FromBlock(all, 2)(k, xyz);
  };
  GltfWritten result;
  const Status status = WriteGltf(gltf.c_str(), output, read, &result);
  std::map<std::string, Bytes> now;
  for (const std::string& name : dir.List()) {
    if (!std::filesystem::is_directory(dir / name)) now[name] = ReadFile(dir / name);
  }
  if (!c.expectOk) {
    EXPECT_FALSE(status.ok());
    if (spoil != "read") {
      EXPECT_EQ(result.failedFile, gltf);
    }
    EXPECT_EQ(result.filesWritten + result.filesReplaced, 0u);
    EXPECT_EQ(now, was) << "the old files changed, or a new one is left";
    return;
  }
  ASSERT_EQ(status, Status()) << status.Message();
  const std::string bin = std::filesystem::path(result.binPath).filename().string();
  EXPECT_NE(bin, "shot.bin");
  // The new .gltf reads back through its own buffer.
  GltfMorphReader reader;
  ASSERT_EQ(reader.Open(gltf.c_str()), Status());
  std::vector<float> got(6);
  ASSERT_EQ(reader.ReadSample(1, got.data()), Status());
  EXPECT_EQ(got, std::vector<float>(all.begin() + 6, all.end()));
  // The old buffer of an Ovrel pair goes; any other file stays as it was.
  const bool oldGoes = before == "ovrel" || before == "legacy";
  std::map<std::string, Bytes> expected = was;
  expected.erase("shot.gltf");
  if (oldGoes) expected.erase(oldBin);
  now.erase("shot.gltf");
  now.erase(bin);
  EXPECT_EQ(now, expected);
  EXPECT_EQ(result.removedBuffers, oldGoes ? std::vector<std::string>{dir / oldBin} : std::vector<std::string>{});
  EXPECT_EQ(result.filesReplaced, before == "" || before == "stray" ? 0u : 1u);
  EXPECT_EQ(result.filesWritten + result.filesReplaced, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GltfPair,
    ::testing::Values(PairCase{"New", "", false, "", true},
                      PairCase{"ReplacesOwnPair", "ovrel", true, "", true},
                      PairCase{"ReplacesOldStylePair", "legacy", true, "", true},
                      PairCase{"KeepsAnotherProgramsBuffer", "other", true, "", true},
                      PairCase{"KeepsAStrayBinOfTheSameName", "stray", true, "", true},
                      PairCase{"StrayBinWithoutReplace", "stray", false, "", true},
                      PairCase{"NamingTheGltfFails", "ovrel", true, "folder", false},
                      PairCase{"NamingANewGltfFails", "", true, "folder", false},
                      PairCase{"AGltfAppearsMeanwhile", "", false, "file", false},
                      PairCase{"ASampleCannotBeRead", "ovrel", true, "read", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(GltfPair, TwoWritersAtOnceLeaveOneWholePair) {
  TempDir dir;
  const std::string gltf = dir / "shot.gltf";
  std::vector<float> a(3 * 500), b(3 * 500);
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<float>(i);
    b[i] = -static_cast<float>(i);
  }
  const auto writer = [&](const std::vector<float>& values) {
    GltfOutput output;
    output.numPoints = 250;
    output.numSamples = 2;
    output.times = {0.0f, 1.0f};
    output.container = GltfContainer::kGltf;
    output.options = {.replace = true, .sync = false};
    for (int round = 0; round < 20; ++round) {
      const Status status = WriteGltf(gltf.c_str(), output, FromBlock(values, 250));
      EXPECT_EQ(status, Status()) << status.Message();
    }
  };
  std::thread one(writer, std::cref(a));
  std::thread two(writer, std::cref(b));
  one.join();
  two.join();
  GltfMorphReader reader;
  ASSERT_EQ(reader.Open(gltf.c_str()), Status());
  std::vector<float> got(750);
  ASSERT_EQ(reader.ReadSample(1, got.data()), Status());
  const bool isA = std::equal(got.begin(), got.end(), a.begin() + 750);
  const bool isB = std::equal(got.begin(), got.end(), b.begin() + 750);
  EXPECT_TRUE(isA || isB);
  EXPECT_EQ(dir.List().size(), 2u) << "a buffer of a replaced .gltf is left";
}

TEST(GltfWriter, Refusals) {
  TempDir dir;
  const BaseMesh mesh = SeamMesh();
  std::vector<float> all(3 * 5 * 3, 1.0f);
  struct Case {
    const char* name;
    std::function<void(GltfOutput&, std::vector<float>&)> change;
    StatusCode code;
    std::uint64_t first;
  };
  const std::vector<Case> cases = {
      {"times not increasing", [](GltfOutput& o, auto&) { o.times = {0, 1, 1}; }, StatusCode::kGltfBadTimes, 0},
      {"a negative time", [](GltfOutput& o, auto&) { o.times = {-1, 0, 1}; }, StatusCode::kGltfBadTimes, 0},
      {"a NaN time", [](GltfOutput& o, auto&) { o.times[2] = NAN; }, StatusCode::kGltfBadTimes, 0},
      {"fewer times", [](GltfOutput& o, auto&) { o.times.pop_back(); }, StatusCode::kGltfBadTimes, 0},
      {"no sample", [](GltfOutput& o, auto&) { o.numSamples = 0; o.times.clear(); }, StatusCode::kGltfTooLarge, 0},
      {"no point", [](GltfOutput& o, auto&) { o.mesh = nullptr; o.numPoints = 0; }, StatusCode::kGltfTooLarge, 0},
      {"too many samples", [](GltfOutput& o, auto&) { o.numSamples = kMaxGltfSamples + 1; }, StatusCode::kGltfTooLarge, 0},
      {"too many samples for dense weights",
       [](GltfOutput& o, auto&) { o.numSamples = kMaxDenseGltfSamples + 1; }, StatusCode::kGltfDenseTooLarge,
       kMaxDenseGltfSamples + 1},
      {"mesh of other points", [](GltfOutput& o, auto&) { o.numPoints = 4; }, StatusCode::kMeshPointCount, 5},
      {"a NaN in sample 2", [](GltfOutput&, auto& a) { a[31] = NAN; }, StatusCode::kGltfNotFinite, 2},
      {"an infinite delta",
       [](GltfOutput& o, auto& a) {
         o.mesh = nullptr;  // the base is sample 0
         a[1] = -3e38f;
         a[16] = 3e38f;
       },
       StatusCode::kGltfNotFinite, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> values = all;
    GltfOutput output;
    output.numPoints = 5;
    output.numSamples = 3;
    output.times = {0, 1, 2};
    output.mesh = &mesh;
    c.change(output, values);
    const Status status = WriteGltf((dir / "x.glb").c_str(), output, FromBlock(values, 5));
    EXPECT_EQ(status.code(), c.code) << status.Message();
    EXPECT_EQ(status.first(), c.first);
    EXPECT_TRUE(dir.List().empty());
  }
  // A source that gives other values the second time is caught; nothing stays.
  int calls = 0;
  GltfOutput output;
  output.numPoints = 5;
  output.numSamples = 3;
  output.times = {0, 1, 2};
  output.mesh = &mesh;
  const Status changed = WriteGltf((dir / "x.glb").c_str(), output, [&](std::uint32_t, float* xyz) {
    std::fill(xyz, xyz + 15, ++calls > 3 ? 9.0f : 1.0f);
    return Status();
  });
  EXPECT_EQ(changed.code(), StatusCode::kGltfSourceChanged);
  EXPECT_TRUE(dir.List().empty());
  // A failing read is passed on, for the .gltf and its .bin alike.
  output.container = GltfContainer::kGltf;
  EXPECT_EQ(WriteGltf((dir / "x.gltf").c_str(), output,
                      [](std::uint32_t s, float* xyz) {
                        std::fill(xyz, xyz + 15, 1.0f);
                        return s == 2 ? Status(StatusCode::kReadError, EIO) : Status();
                      }).code(),
            StatusCode::kReadError);
  EXPECT_TRUE(dir.List().empty());
}

TEST(GltfWriter, FirstPassOnThreadsWritesTheSameFile) {
  TempDir dir;
  constexpr std::uint32_t kPoints = 7;
  constexpr std::uint32_t kSamples = 40;
  std::vector<float> all(3 * kPoints * kSamples);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = std::sin(static_cast<float>(i)) * 3.0f;
  GltfOutput output;
  output.numPoints = kPoints;
  output.numSamples = kSamples;
  for (std::uint32_t k = 0; k < kSamples; ++k) output.times.push_back(static_cast<float>(k) * 0.04f);
  ASSERT_TRUE(WriteGltf((dir / "one.glb").c_str(), output, FromBlock(all, kPoints)).ok());
  output.readInParallel = true;
  output.threads = 5;
  ASSERT_TRUE(WriteGltf((dir / "many.glb").c_str(), output, FromBlock(all, kPoints)).ok());
  EXPECT_EQ(ReadFile(dir / "one.glb"), ReadFile(dir / "many.glb"));
  // Two bad samples: the earlier one is reported, as a run in order would.
  all[3 * kPoints * 31] = NAN;
  all[3 * kPoints * 12 + 4] = INFINITY;
  const Status status = WriteGltf((dir / "bad.glb").c_str(), output, FromBlock(all, kPoints));
  EXPECT_EQ(status.code(), StatusCode::kGltfNotFinite);
  EXPECT_EQ(status.first(), 12u);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"many.glb", "one.glb"}));
  // A failure in the second pass on threads: the read's status, no file.
  all[3 * kPoints * 31] = 1.0f;
  all[3 * kPoints * 12 + 4] = 1.0f;
  std::vector<std::atomic<int>> reads(kSamples);
  const SampleReader block = FromBlock(all, kPoints);
  const Status failed = WriteGltf((dir / "bad.glb").c_str(), output, [&](std::uint32_t s, float* xyz) {
    if (++reads[s] == 2 && s == 23) return Status(StatusCode::kReadError, EIO);
    return block(s, xyz);
  });
  EXPECT_EQ(failed.code(), StatusCode::kReadError);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"many.glb", "one.glb"}));
}

// --- Reading ----------------------------------------------------------------

// The next float up or down.
float Ulp(float v) { return std::nextafter(std::fabs(v), INFINITY) - std::fabs(v); }

TEST(GltfReader, RoundTripOfOwnFiles) {
  TempDir dir;
  const BaseMesh mesh = SeamMesh();
  constexpr std::uint32_t kPoints = 5;
  constexpr std::uint32_t kSamples = 6;
  // Samples near the base (exact subtraction), far from it (rounded), and
  // tricky values: -0.0, subnormals, large magnitudes.
  std::vector<float> all;
  for (std::uint32_t s = 0; s < kSamples; ++s) {
    for (std::size_t i = 0; i < 3 * kPoints; ++i) {
      const float b = mesh.positions[i];
      float v = b + 0.1f * static_cast<float>(s) * static_cast<float>(i);
      if (i == 1) v = s % 2 ? -0.0f : 1e-45f;
      if (i == 7) v = 1e30f * static_cast<float>(s + 1);
      if (i == 4) v = 1e-3f * static_cast<float>(s);  // base 0: exact
      all.push_back(v);
    }
  }
  for (const GltfContainer container : {GltfContainer::kGlb, GltfContainer::kGltf}) {
    for (const BaseMesh* base : {&mesh, static_cast<const BaseMesh*>(nullptr)}) {
      SCOPED_TRACE(std::string(container == GltfContainer::kGlb ? "glb" : "gltf") + (base ? " mesh" : " points"));
      const std::string path = dir / (container == GltfContainer::kGlb ? "r.glb" : "r.gltf");
      GltfOutput output;
      output.numPoints = kPoints;
      output.numSamples = kSamples;
      for (std::uint32_t s = 0; s < kSamples; ++s) output.times.push_back(static_cast<float>(s + 1) / 24.0f);
      output.mesh = base;
      output.container = container;
      output.name = "walk";
      ASSERT_TRUE(WriteGltf(path.c_str(), output, FromBlock(all, kPoints)).ok());
      GltfMorphReader reader;
      ASSERT_TRUE(reader.Open(path.c_str()).ok());
      EXPECT_EQ(reader.numPoints(), kPoints);  // the seam vertex is dropped
      EXPECT_EQ(reader.numSamples(), kSamples);
      EXPECT_EQ(reader.times(), output.times);
      EXPECT_EQ(reader.name(), "walk");
      EXPECT_EQ(reader.interpolation(), GltfInterpolation::kLinear);
      const std::vector<float> basePositions = base ? mesh.positions : Sample(all, 0, kPoints);
      for (std::uint32_t s = 0; s < kSamples; ++s) {
        std::vector<float> got(3 * kPoints);
        ASSERT_TRUE(reader.ReadSample(s, got.data()).ok());
        for (std::size_t i = 0; i < got.size(); ++i) {
          const float want = all[3 * kPoints * s + i];
          const float b = basePositions[i];
          // Always: base + (sample - base), rounded as float arithmetic rounds.
          EXPECT_EQ(BitsOf(got[i]), BitsOf(b + (want - b))) << s << " " << i;
          // Bit for bit where the subtraction is exact: same sign within a
          // factor of 2 (Sterbenz), a zero base, or sample 0 as the base.
          const bool exact = (b != 0 && want / b >= 0.5f && want / b <= 2.0f) || (b == 0 && want != 0) ||
                             (base == nullptr && s == 0);
          if (exact) {
            EXPECT_EQ(BitsOf(got[i]), BitsOf(want)) << s << " " << i;
          }
          EXPECT_LE(std::fabs(got[i] - want), Ulp(std::max(std::fabs(b), std::fabs(want)))) << s << " " << i;
        }
      }
    }
  }
  // One case that is not exact: a base of 1e6 and a sample of 1e-3 comes back
  // as 0 (the delta rounds to -1e6), within one ulp of 1e6.
  BaseMesh far;
  ASSERT_TRUE(ParseObj(Text("v 1000000 0 0\n"), far).ok());
  const std::vector<float> one = {1e-3f, 0, 0};
  GltfOutput output;
  output.numPoints = 1;
  output.numSamples = 1;
  output.times = {0};
  output.mesh = &far;
  ASSERT_TRUE(WriteGltf((dir / "far.glb").c_str(), output, FromBlock(one, 1)).ok());
  GltfMorphReader reader;
  ASSERT_TRUE(reader.Open((dir / "far.glb").c_str()).ok());
  float got[3];
  ASSERT_TRUE(reader.ReadSample(0, got).ok());
  EXPECT_EQ(got[0], 0.0f);
}

// A file as Blender's exporter writes shape-key animation: four vertices,
// two targets, dense weights at three keys, a translation channel beside it,
// the buffer as a data: URI (or the GLB's chunk).
struct Hand {
  Json json;
  Bytes bin;
};

void PutFloatsLe(Bytes& bin, std::initializer_list<float> values) {
  for (float v : values) AppendLe32(bin, BitsOf(v));
}

Hand BlenderLike(const std::string& interpolation = "LINEAR") {
  Hand h;
  PutFloatsLe(h.bin, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});          // 0: base, 48 bytes
  PutFloatsLe(h.bin, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});          // 48: target 0 lifts every vertex
  PutFloatsLe(h.bin, {0.5f, 0, 0, 0.5f, 0, 0, 0.5f, 0, 0, 0.5f, 0, 0});  // 96: target 1 shifts x
  PutFloatsLe(h.bin, {0, 0.5f, 1.25f});                              // 144: times
  if (interpolation == "CUBICSPLINE") {
    // in-tangent, value, out-tangent per key, two targets each
    PutFloatsLe(h.bin, {9, 9, 0, 0, 9, 9, 9, 9, 1, 0.5f, 9, 9, 9, 9, 0.25f, 1, 9, 9});
  } else {
    PutFloatsLe(h.bin, {0, 0, 1, 0.5f, 0.25f, 1});                 // 156: weights
  }
  PutFloatsLe(h.bin, {0, 0, 0, 1, 2, 3});                            // translations
  const std::size_t weightBytes = interpolation == "CUBICSPLINE" ? 72 : 24;
  h.json = {
      {"asset", {{"version", "2.0"}, {"generator", "Khronos glTF Blender I/O"}}},
      {"scene", 0},
      {"scenes", {{{"nodes", {0}}}}},
      {"nodes", {{{"name", "Cube"}, {"mesh", 0}}}},
      {"meshes", {{{"name", "CubeMesh"},
                   {"primitives", {{{"attributes", {{"POSITION", 0}}},
                                    {"targets", {{{"POSITION", 1}}, {{"POSITION", 2}}}}}}},
                   {"extras", {{"targetNames", {"Key 1", "Key 2"}}}}}}},
      {"animations", {{{"name", "KeyAction"},
                       {"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}},
                                     {{"sampler", 1}, {"target", {{"node", 0}, {"path", "weights"}}}}}},
                       {"samplers", {{{"input", 3}, {"output", 5}},
                                     {{"input", 3}, {"output", 4}, {"interpolation", interpolation}}}}}}},
      {"accessors",
       {{{"bufferView", 0}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"}},
        {{"bufferView", 1}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"}},
        {{"bufferView", 1}, {"byteOffset", 48}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"}},
        {{"bufferView", 2}, {"componentType", 5126}, {"count", 3}, {"type", "SCALAR"}},
        {{"bufferView", 3}, {"componentType", 5126}, {"count", weightBytes / 4}, {"type", "SCALAR"}},
        {{"bufferView", 4}, {"componentType", 5126}, {"count", 2}, {"type", "VEC3"}}}},
      {"bufferViews",
       {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 48}},
        {{"buffer", 0}, {"byteOffset", 48}, {"byteLength", 96}},
        {{"buffer", 0}, {"byteOffset", 144}, {"byteLength", 12}},
        {{"buffer", 0}, {"byteOffset", 156}, {"byteLength", weightBytes}},
        {{"buffer", 0}, {"byteOffset", 156 + weightBytes}, {"byteLength", 24}}}},
      {"buffers", {{{"byteLength", h.bin.size()}}}},
  };
  return h;
}

std::string Base64(const Bytes& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<std::uint32_t>(bytes[i]) << 16 |
                            (i + 1 < bytes.size() ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::vector<unsigned char> AsGltf(Hand h) {
  h.json["buffers"][0]["uri"] = "data:application/octet-stream;base64," + Base64(h.bin);
  const std::string text = h.json.dump();
  return {text.begin(), text.end()};
}

std::vector<unsigned char> AsGlb(const Hand& h) {
  std::string json = h.json.dump();
  json.append((4 - json.size() % 4) % 4, ' ');
  Bytes bin = h.bin;
  bin.resize((bin.size() + 3) / 4 * 4, 0);
  Bytes out;
  AppendLe32(out, 0x46546C67u);
  AppendLe32(out, 2);
  AppendLe32(out, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  AppendLe32(out, static_cast<std::uint32_t>(json.size()));
  AppendLe32(out, 0x4E4F534Au);
  out.insert(out.end(), json.begin(), json.end());
  AppendLe32(out, static_cast<std::uint32_t>(bin.size()));
  AppendLe32(out, 0x004E4942u);
  out.insert(out.end(), bin.begin(), bin.end());
  return out;
}

TEST(GltfReader, BlenderShapeKeyAnimation) {
  // Key 0: base; key 1: base + target 0 + 0.5 target 1; key 2: 0.25 t0 + t1.
  const std::vector<std::vector<float>> want = {
      {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0},
      {0.25f, 0, 1, 1.25f, 0, 1, 1.25f, 1, 1, 0.25f, 1, 1},
      {0.5f, 0, 0.25f, 1.5f, 0, 0.25f, 1.5f, 1, 0.25f, 0.5f, 1, 0.25f},
  };
  const GltfUriLoader none;
  for (const std::string mode : {"LINEAR", "STEP", "CUBICSPLINE"}) {
    for (const bool glb : {false, true}) {
      SCOPED_TRACE(mode + (glb ? " glb" : " gltf"));
      const Hand hand = BlenderLike(mode);
      GltfMorphReader reader;
      const Status status = reader.Open(glb ? AsGlb(hand) : AsGltf(hand), none);
      ASSERT_TRUE(status.ok()) << status.Message();
      EXPECT_EQ(reader.numPoints(), 4u);
      EXPECT_EQ(reader.numSamples(), 3u);
      EXPECT_EQ(reader.times(), (std::vector<float>{0, 0.5f, 1.25f}));
      EXPECT_EQ(reader.name(), "CubeMesh");
      EXPECT_EQ(reader.interpolation(), mode == "LINEAR"  ? GltfInterpolation::kLinear
                                        : mode == "STEP" ? GltfInterpolation::kStep
                                                         : GltfInterpolation::kCubicSpline);
      for (std::uint32_t k = 0; k < 3; ++k) {
        std::vector<float> got(12);
        ASSERT_TRUE(reader.ReadSample(k, got.data()).ok());
        EXPECT_EQ(got, want[k]) << k;
      }
    }
  }
}

TEST(GltfReader, ExternalBuffersThroughTheLoader) {
  TempDir dir;
  Hand hand = BlenderLike();
  hand.json["buffers"][0]["uri"] = "sub%20dir/mesh.bin";
  std::filesystem::create_directory(dir.path() / "sub dir");
  WriteFile(dir / "sub dir/mesh.bin", hand.bin);
  const std::string text = hand.json.dump();
  WriteFile(dir / "cube.gltf", Bytes(text.begin(), text.end()));
  GltfMorphReader reader;
  ASSERT_TRUE(reader.Open((dir / "cube.gltf").c_str()).ok());
  EXPECT_EQ(reader.numSamples(), 3u);
  // Without the file, or with a scheme, or absolute: refused.
  std::filesystem::remove(dir / "sub dir/mesh.bin");
  const Status missing = reader.Open((dir / "cube.gltf").c_str());
  EXPECT_EQ(missing.code(), StatusCode::kGltfBufferMissing);
  EXPECT_EQ(missing.systemError(), ENOENT);
  for (const char* uri : {"https://example.invalid/x.bin", "/etc/hostname"}) {
    hand.json["buffers"][0]["uri"] = uri;
    const std::string t = hand.json.dump();
    WriteFile(dir / "cube.gltf", Bytes(t.begin(), t.end()));
    EXPECT_EQ(reader.Open((dir / "cube.gltf").c_str()).code(), StatusCode::kGltfUnsupported) << uri;
  }
}

// ---- Buffers on disk: beneath the glTF file's folder, regular files, declared lengths ----

struct BufferUriCase {
  const char* name;
  const char* uri;
  StatusCode expect;
};

class BufferUris : public ::testing::TestWithParam<BufferUriCase> {};

// shots/cloth/cube.gltf beside its mesh.bin; shots/cloth/../outside.bin and
// /dev/zero are what a URI must not reach. Each case runs in a child with an
// alarm, so that an open that waits for a FIFO's writer fails the case.
TEST_P(BufferUris, OnlyRegularFilesBeneathTheFolder) {
  const BufferUriCase& c = GetParam();
  TempDir dir;
  const std::filesystem::path shots = dir.path() / "shots";
  const std::filesystem::path cloth = shots / "cloth";
  std::filesystem::create_directories(cloth / "sub");
  Hand hand = BlenderLike();
  WriteFile((cloth / "mesh.bin").string(), hand.bin);
  WriteFile((shots / "outside.bin").string(), hand.bin);
  std::filesystem::create_symlink("mesh.bin", cloth / "alias.bin");
  std::filesystem::create_symlink("../mesh.bin", cloth / "sub" / "up.bin");
  std::filesystem::create_symlink("../outside.bin", cloth / "escape.bin");
  std::filesystem::create_symlink((shots / "outside.bin").string(), cloth / "absolute.bin");
  std::filesystem::create_symlink("..", cloth / "parent");
  std::filesystem::create_symlink("/dev/zero", cloth / "zero.bin");
  ASSERT_EQ(mkfifo((cloth / "pipe.bin").c_str(), 0600), 0);
  hand.json["buffers"][0]["uri"] = c.uri;
  const std::string text = hand.json.dump();
  const std::string gltf = (cloth / "cube.gltf").string();
  WriteFile(gltf, Bytes(text.begin(), text.end()));
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    GltfMorphReader reader;
    const Status status = reader.Open(gltf.c_str());
    _exit(static_cast<int>(status.code()));
  }
  int wait = 0;
  ASSERT_EQ(waitpid(child, &wait, 0), child);
  ASSERT_TRUE(WIFEXITED(wait)) << "the open did not finish: signal " << WTERMSIG(wait);
  EXPECT_EQ(WEXITSTATUS(wait), static_cast<int>(c.expect)) << c.uri << ": " << Status(c.expect).Message();
}

INSTANTIATE_TEST_SUITE_P(
    Table, BufferUris,
    ::testing::Values(BufferUriCase{"Beside", "mesh.bin", StatusCode::kOk},
                      BufferUriCase{"Escaped", "%6D%65sh.bin", StatusCode::kOk},
                      BufferUriCase{"LinkBeside", "alias.bin", StatusCode::kOk},
                      BufferUriCase{"LinkUpButInside", "sub/up.bin", StatusCode::kOk},
                      BufferUriCase{"DotDot", "../outside.bin", StatusCode::kGltfBufferOutside},
                      BufferUriCase{"DotDotFarUp", "../../../../../../etc/passwd", StatusCode::kGltfBufferOutside},
                      BufferUriCase{"EscapedDotDot", "%2E%2E/outside.bin", StatusCode::kGltfBufferOutside},
                      BufferUriCase{"EscapedSlash", "..%2Foutside.bin", StatusCode::kGltfBufferOutside},
                      BufferUriCase{"DownThenUp", "sub/../../outside.bin", StatusCode::kGltfBufferOutside},
                      BufferUriCase{"LinkOut", "escape.bin", StatusCode::kGltfBufferOutside},
                      BufferUriCase{"AbsoluteLink", "absolute.bin", StatusCode::kGltfBufferOutside},
                      BufferUriCase{"FolderLinkOut", "parent/outside.bin", StatusCode::kGltfBufferOutside},
                      BufferUriCase{"DeviceLink", "zero.bin", StatusCode::kGltfBufferOutside},
                      BufferUriCase{"Fifo", "pipe.bin", StatusCode::kGltfBufferNotFile},
                      BufferUriCase{"Folder", "sub", StatusCode::kGltfBufferNotFile},
                      BufferUriCase{"EscapedNul", "mesh.bin%00.txt", StatusCode::kGltfUnsupported},
                      BufferUriCase{"Missing", "none.bin", StatusCode::kGltfBufferMissing}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(GltfReader, BufferReadsItsDeclaredLengthOnly) {
  // A buffer file 64 MiB longer than the 204 bytes the glTF declares: the
  // reader holds the declared bytes, not the file. One declared longer than
  // the file is refused.
  TempDir dir;
  Hand hand = BlenderLike();
  const std::string bin = dir / "mesh.bin";
  WriteFile(bin, hand.bin);
  std::filesystem::resize_file(bin, hand.bin.size() + (std::size_t{64} << 20));
  hand.json["buffers"][0]["uri"] = "mesh.bin";
  std::string text = hand.json.dump();
  WriteFile(dir / "cube.gltf", Bytes(text.begin(), text.end()));
  const std::size_t before = HeapBytesInUse();
  {
    GltfMorphReader reader;
    ASSERT_EQ(reader.Open((dir / "cube.gltf").c_str()), Status());
    EXPECT_LT(HeapBytesInUse(), before + (std::size_t{8} << 20));
    GltfMorphReader embedded;
    ASSERT_EQ(embedded.Open(AsGltf(hand), GltfUriLoader()), Status());
    std::vector<float> got(12), want(12);
    ASSERT_EQ(reader.ReadSample(2, got.data()), Status());
    ASSERT_EQ(embedded.ReadSample(2, want.data()), Status());
    EXPECT_EQ(got, want);
  }
  hand.json["buffers"][0]["byteLength"] = hand.bin.size() + (std::size_t{100} << 20);
  text = hand.json.dump();
  WriteFile(dir / "cube.gltf", Bytes(text.begin(), text.end()));
  std::filesystem::resize_file(bin, hand.bin.size());
  GltfMorphReader reader;
  EXPECT_EQ(reader.Open((dir / "cube.gltf").c_str()).code(), StatusCode::kGltfBadAccessor);
}

TEST(GltfReader, Refusals) {
  struct Case {
    const char* name;
    std::function<void(Hand&)> change;
    StatusCode code;
  };
  const std::vector<Case> cases = {
      {"no animation", [](Hand& h) { h.json.erase("animations"); }, StatusCode::kGltfNoMorphAnimation},
      {"translation only",
       [](Hand& h) { h.json["animations"][0]["channels"].erase(1); }, StatusCode::kGltfNoMorphAnimation},
      {"a skin", [](Hand& h) { h.json["nodes"][0]["skin"] = 0; }, StatusCode::kGltfSkinned},
      {"two weights channels",
       [](Hand& h) {
         h.json["animations"].push_back(h.json["animations"][0]);
       },
       StatusCode::kGltfAmbiguous},
      {"two primitives",
       [](Hand& h) {
         h.json["meshes"][0]["primitives"].push_back(h.json["meshes"][0]["primitives"][0]);
       },
       StatusCode::kGltfAmbiguous},
      {"no targets", [](Hand& h) { h.json["meshes"][0]["primitives"][0].erase("targets"); },
       StatusCode::kGltfNoMorphAnimation},
      {"node without mesh", [](Hand& h) { h.json["nodes"][0].erase("mesh"); }, StatusCode::kGltfNoMorphAnimation},
      {"count beyond its view", [](Hand& h) { h.json["accessors"][1]["count"] = 9; }, StatusCode::kGltfBadAccessor},
      {"offset beyond its view", [](Hand& h) { h.json["accessors"][2]["byteOffset"] = 52; },
       StatusCode::kGltfBadAccessor},
      {"offset that overflows 64 bits",
       [](Hand& h) { h.json["accessors"][2]["byteOffset"] = 18446744073709551600ull; }, StatusCode::kGltfBadAccessor},
      {"count that overflows 64 bits",
       [](Hand& h) { h.json["accessors"][1]["count"] = 18446744073709551615ull; }, StatusCode::kGltfBadAccessor},
      {"stride that overflows",
       [](Hand& h) { h.json["bufferViews"][1]["byteStride"] = 9223372036854775807ll; }, StatusCode::kGltfBadAccessor},
      {"stride below the element", [](Hand& h) { h.json["bufferViews"][1]["byteStride"] = 4; },
       StatusCode::kGltfBadAccessor},
      {"view beyond its buffer", [](Hand& h) { h.json["bufferViews"][3]["byteLength"] = 52; },
       StatusCode::kGltfBadAccessor},
      {"buffer longer than its data", [](Hand& h) { h.json["buffers"][0]["byteLength"] = 1000; },
       StatusCode::kGltfBadAccessor},
      {"a missing view", [](Hand& h) { h.json["accessors"][0]["bufferView"] = 9; }, StatusCode::kGltfBadAccessor},
      {"a missing accessor", [](Hand& h) { h.json["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = 99; },
       StatusCode::kGltfBadAccessor},
      {"a negative index", [](Hand& h) { h.json["accessors"][0]["bufferView"] = -1; }, StatusCode::kGltfBadAccessor},
      {"a fractional count", [](Hand& h) { h.json["accessors"][0]["count"] = 3.5; }, StatusCode::kGltfBadAccessor},
      {"a count of 0", [](Hand& h) { h.json["accessors"][0]["count"] = 0; }, StatusCode::kGltfBadAccessor},
      {"weights for other targets", [](Hand& h) { h.json["accessors"][4]["count"] = 4; }, StatusCode::kGltfBadAccessor},
      {"a target of other vertices", [](Hand& h) { h.json["accessors"][2]["count"] = 3; }, StatusCode::kGltfBadAccessor},
      {"times not increasing",
       [](Hand& h) { std::memcpy(h.bin.data() + 148, h.bin.data() + 144, 4); }, StatusCode::kGltfBadTimes},
      {"positions as 32-bit integers (which glTF does not allow)",
       [](Hand& h) { h.json["accessors"][0]["componentType"] = 5125; },
       StatusCode::kGltfUnsupported},
      {"positions without data (a zero-filled count from JSON alone)",
       [](Hand& h) {
         h.json["accessors"][0].erase("bufferView");
         h.json["accessors"][0]["count"] = 4000000000ull;
       },
       StatusCode::kGltfUnsupported},
      {"key times without data",
       [](Hand& h) {
         h.json["accessors"][3].erase("bufferView");
         h.json["accessors"][3]["sparse"] = {{"count", 1},
                                            {"indices", {{"bufferView", 2}, {"componentType", 5125}}},
                                            {"values", {{"bufferView", 2}}}};
         h.json["accessors"][3]["count"] = 1000000000;
       },
       StatusCode::kGltfUnsupported},
      {"an unknown interpolation", [](Hand& h) { h.json["animations"][0]["samplers"][1]["interpolation"] = "HERMITE"; },
       StatusCode::kGltfUnsupported},
      {"a required extension",
       [](Hand& h) { h.json["extensionsRequired"] = {"KHR_draco_mesh_compression"}; }, StatusCode::kGltfUnsupported},
      {"glTF 1.0", [](Hand& h) { h.json["asset"]["version"] = "1.0"; }, StatusCode::kGltfBadFile},
      {"a type that is not a string", [](Hand& h) { h.json["accessors"][0]["type"] = 3; }, StatusCode::kGltfBadAccessor},
      {"sparse indices not increasing",
       [](Hand& h) {
         h.json["accessors"][1]["sparse"] = {{"count", 2},
                                            {"indices", {{"bufferView", 2}, {"componentType", 5121}}},
                                            {"values", {{"bufferView", 1}}}};
         h.bin[144] = 3;
         h.bin[145] = 3;
       },
       StatusCode::kGltfBadAccessor},
      {"sparse index beyond the count",
       [](Hand& h) {
         h.json["accessors"][1]["sparse"] = {{"count", 1},
                                            {"indices", {{"bufferView", 2}, {"componentType", 5121}}},
                                            {"values", {{"bufferView", 1}}}};
         h.bin[144] = 4;
       },
       StatusCode::kGltfBadAccessor},
  };
  const GltfUriLoader none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hand hand = BlenderLike();
    c.change(hand);
    GltfMorphReader reader;
    const Status status = reader.Open(AsGlb(hand), none);
    EXPECT_EQ(status.code(), c.code) << status.Message();
    EXPECT_EQ(reader.numSamples(), 0u);
  }
  // Broken containers and JSON.
  GltfMorphReader reader;
  Bytes glb = AsGlb(BlenderLike());
  for (const std::size_t cut : {std::size_t{3}, std::size_t{19}, std::size_t{100}}) {
    EXPECT_EQ(reader.Open(Bytes(glb.begin(), glb.begin() + static_cast<std::ptrdiff_t>(cut)), none).code(),
              StatusCode::kGltfBadFile) << cut;
  }
  // The binary chunk cut short: its buffer no longer holds its byteLength.
  const Bytes shortBin(glb.begin(), glb.end() - 8);
  EXPECT_NE(reader.Open(shortBin, none).code(), StatusCode::kOk);
  for (const std::string text : {"", "{", "[]", "{\"asset\":{}}", "null", "{\"asset\":{\"version\":2}}"}) {
    EXPECT_EQ(reader.Open(Bytes(text.begin(), text.end()), none).code(), StatusCode::kGltfBadFile) << text;
  }
  // A GLB's buffer with a URI it cannot load, without a loader.
  Hand hand = BlenderLike();
  hand.json["buffers"][0]["uri"] = "mesh.bin";
  EXPECT_EQ(reader.Open(AsGlb(hand), none).code(), StatusCode::kGltfUnsupported);
}

TEST(GltfStatus, NewCodesHaveTheirOwnMessages) {
  std::set<std::string> messages;
  for (int code = static_cast<int>(StatusCode::kObjBadNumber); code <= static_cast<int>(StatusCode::kGltfBufferNotFile);
       ++code) {
    const Status status(static_cast<StatusCode>(code), 0, 1, 2);
    EXPECT_TRUE(messages.insert(status.Message()).second) << status.Message();
    EXPECT_FALSE(status.aboutOutput());
    EXPECT_STREQ(Reason(status.code()), Status(status.code()).Summary().c_str());
  }
}

}  // namespace
}  // namespace ovrel::test
