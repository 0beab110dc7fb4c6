// Previews: the strip (what it draws and how a wrong conversion shows), its
// PNG, the page's data block, and the preview of a conversion run.
#include <gtest/gtest.h>
#include <png.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ovrel/obj.h"
#include "ovrel/preview.h"
#include "ovrel/request.h"
#include "ovrel/run.h"
#include "preview_internal.h"
#include "test_support.h"

namespace ovrel {
namespace {

using test::TempDir;

// A box in 3ds Max's axes (Z up, right-handed) from (1, 0, 0) to (2, 1, 3),
// off the origin along +X so that a mirror image lies elsewhere, its six
// faces wound counter-clockwise seen from outside; sample k moves it by
// `step` * k along X.
struct BoxCache {
  static constexpr std::uint32_t kPoints = 8;
  std::uint32_t samples = 6;
  float step = 0.5f;
  std::array<float, 3> offset{1.0f, 0.0f, 0.0f};

  std::vector<float> Sample(std::uint32_t k) const {
    std::vector<float> xyz;
    for (std::uint32_t i = 0; i < kPoints; ++i) {
      xyz.push_back(offset[0] + float(i & 1) + step * float(k));
      xyz.push_back(offset[1] + float(i >> 1 & 1));
      xyz.push_back(offset[2] + 3.0f * float(i >> 2 & 1));
    }
    return xyz;
  }
  std::vector<float> All() const {
    std::vector<float> all;
    for (std::uint32_t k = 0; k < samples; ++k) {
      const std::vector<float> one = Sample(k);
      all.insert(all.end(), one.begin(), one.end());
    }
    return all;
  }
  static std::string Obj() {
    std::ostringstream text;
    for (int i = 0; i < 8; ++i) text << "v " << (i & 1) << ' ' << (i >> 1 & 1) << ' ' << (i >> 2 & 1) << '\n';
    // Vertex i: x = bit 0, y = bit 1, z = bit 2; outward normals by the right-hand rule.
    text << "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
    return text.str();
  }
  static BaseMesh Mesh() {
    BaseMesh mesh;
    const std::string text = Obj();
    EXPECT_TRUE(ParseObj({reinterpret_cast<const unsigned char*>(text.data()), text.size()}, mesh).ok());
    return mesh;
  }
  PreviewInput Input(const BaseMesh* mesh, AxisSpace space = AxisSpace::kZUpRight) const {
    PreviewInput input;
    input.numPoints = kPoints;
    input.numSamples = samples;
    input.timing = {1.0f, 1.0f};
    input.mesh = mesh;
    input.space = space;
    input.read = [this](std::uint32_t k, float* xyz) {
      const std::vector<float> one = Sample(k);
      std::copy(one.begin(), one.end(), xyz);
      return Status();
    };
    return input;
  }
};

constexpr int kTile = 256;
constexpr int kGap = 4;

// Pixels of tile `j` of a strip.
std::vector<unsigned char> TilePixels(const PreviewImage& image, int j) {
  std::vector<unsigned char> pixels;
  const int left = kGap + j * (kTile + kGap);
  for (int y = kGap; y < kGap + kTile; ++y) {
    const unsigned char* row = image.rgb.data() + (std::size_t(y) * image.width + std::size_t(left)) * 3;
    pixels.insert(pixels.end(), row, row + kTile * 3);
  }
  return pixels;
}

// Pixels of the front colour (grey-blue, lit or shaded) and of the back colour (red).
struct Colours {
  int front = 0;
  int back = 0;
};
Colours CountColours(const std::vector<unsigned char>& pixels) {
  Colours counts;
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
    const int r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
    if (b > 70 && b >= r && g > 60 && b - r < 60 && std::abs(g - b) < 40) ++counts.front;
    if (r > 60 && r > 4 * b && r > 2 * g) ++counts.back;  // not the X axis's (232, 85, 74)
  }
  return counts;
}

PreviewImage DecodePng(const std::string& path) {
  PreviewImage image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
    ADD_FAILURE() << "not a PNG: " << path;
    return image;
  }
  png.format = PNG_FORMAT_RGB;
  image.width = png.width;
  image.height = png.height;
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  EXPECT_NE(png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr), 0);
  return image;
}

TEST(PreviewStrip, ShowsTheFramesSpreadOverTheSamples) {
  const BoxCache box;
  const BaseMesh mesh = BoxCache::Mesh();
  PreviewImage image;
  ASSERT_EQ(RenderPreviewStrip(box.Input(&mesh), image), Status());
  EXPECT_EQ(image.width, std::uint32_t(5 * kTile + 6 * kGap));
  EXPECT_EQ(image.rgb.size(), std::size_t{image.width} * image.height * 3);
  // The box moves: every frame differs from every other.
  for (int a = 0; a < 5; ++a) {
    for (int b = a + 1; b < 5; ++b) EXPECT_NE(TilePixels(image, a), TilePixels(image, b)) << a << " " << b;
  }
  // Right way out: front faces, no back face.
  const Colours first = CountColours(TilePixels(image, 0));
  EXPECT_GT(first.front, 1500);
  EXPECT_EQ(first.back, 0);

  // A still cache: every frame alike but for the caption (frame number) below.
  BoxCache still;
  still.step = 0.0f;
  ASSERT_EQ(RenderPreviewStrip(still.Input(&mesh), image), Status());
  for (int j = 1; j < 5; ++j) EXPECT_EQ(TilePixels(image, 0), TilePixels(image, j)) << j;

  // Fewer samples than frames: one frame per sample.
  BoxCache two;
  two.samples = 2;
  ASSERT_EQ(RenderPreviewStrip(two.Input(&mesh), image), Status());
  EXPECT_EQ(image.width, std::uint32_t(2 * kTile + 3 * kGap));
}

TEST(PreviewStrip, SpreadSamplesKeepsTheFirstAndTheLast) {
  using internal::SpreadSamples;
  EXPECT_EQ(SpreadSamples(40, 5), (std::vector<std::uint32_t>{0, 10, 20, 29, 39}));
  EXPECT_EQ(SpreadSamples(3, 5), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(SpreadSamples(1, 5), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(SpreadSamples(0xFFFFFFFFu, 2), (std::vector<std::uint32_t>{0, 0xFFFFFFFEu}));
  EXPECT_TRUE(SpreadSamples(0, 5).empty());
}

TEST(PreviewStrip, PointsAreDrawnWithoutFaces) {
  const BoxCache box;
  PreviewImage image;
  ASSERT_EQ(RenderPreviewStrip(box.Input(nullptr), image), Status());
  const Colours colours = CountColours(TilePixels(image, 0));
  EXPECT_GE(colours.front, 8 * 4);  // 8 points of at least 2 x 2 pixels (some may overlap the grid)
  EXPECT_EQ(colours.back, 0);
}

TEST(PreviewStrip, FramesThePositionsRealExtentWherever) {
  // A box 1 unit wide far from the origin still fills its frame.
  BoxCache far;
  far.offset = {5000.0f, -7000.0f, 3000.0f};
  far.step = 0.0f;
  const BaseMesh mesh = BoxCache::Mesh();
  PreviewImage image;
  ASSERT_EQ(RenderPreviewStrip(far.Input(&mesh), image), Status());
  EXPECT_GT(CountColours(TilePixels(image, 0)).front, kTile * kTile / 10);
  // NaN and infinite points are left out, not drawn and not framed.
  PreviewInput input = far.Input(&mesh);
  input.read = [&far](std::uint32_t k, float* xyz) {
    const std::vector<float> one = far.Sample(k);
    std::copy(one.begin(), one.end(), xyz);
    xyz[0] = std::numeric_limits<float>::infinity();
    return Status();
  };
  ASSERT_EQ(RenderPreviewStrip(input, image), Status());
  EXPECT_GT(CountColours(TilePixels(image, 0)).front, kTile * kTile / 20);
}

// The preview of a conversion run, for each way of taking the same PC2: the
// window's default (the Y/Z swap, seen as LightWave reads an MDD), mirrored,
// not swapped (lying down), and for Blender; a strip and a page each.
class PreviewRun : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFile(dir_ / "box.pc2", test::Pc2Bytes(BoxCache::kPoints, 1.0f, 1.0f, box_.samples, box_.All()));
    std::ofstream(dir_ / "box.obj") << BoxCache::Obj();
  }

  // Converts box.pc2 with `options` (option, value) and a preview named
  // `preview`; returns the status, with the result in `result_`.
  Status Convert(const std::vector<std::pair<Option, std::string>>& options, const std::string& preview,
                 const std::string& output = "box.mdd") {
    Request request;
    for (const auto& [option, value] : options) EXPECT_FALSE(SetOption(request, option, value));
    EXPECT_FALSE(SetOption(request, Option::kOutput, dir_ / output));
    EXPECT_FALSE(SetOption(request, Option::kPreview, dir_ / preview));
    EXPECT_FALSE(SetOption(request, Option::kOverwrite));
    EXPECT_EQ(CheckRequest(request), std::nullopt);
    ConversionRun run(request);
    result_ = ConvertResult{};
    return run.Convert(dir_ / "box.pc2", result_);
  }

  TempDir dir_;
  BoxCache box_;
  ConvertResult result_;
};

TEST_F(PreviewRun, AWrongConversionLooksDifferent) {
  const std::string mesh = dir_ / "box.obj";
  struct Case {
    const char* name;
    std::vector<std::pair<Option, std::string>> options;
    bool inside_out;
  };
  const std::vector<Case> cases = {
      {"plain", {{Option::kMesh, mesh}}, false},
      {"invert-x", {{Option::kMesh, mesh}, {Option::kInvertX, ""}}, true},
      {"no-swap", {{Option::kMesh, mesh}, {Option::kNoSwapYz, ""}}, true},
      {"blender", {{Option::kMesh, mesh}, {Option::kFrom, "max"}, {Option::kTo, "blender"}}, false},
  };
  std::vector<PreviewImage> strips;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = std::string(c.name) + ".png";
    ASSERT_EQ(Convert(c.options, png), Status());
    EXPECT_TRUE(result_.previewWritten);
    EXPECT_EQ(result_.preview, dir_ / png);
    strips.push_back(DecodePng(dir_ / png));
    const Colours colours = CountColours(TilePixels(strips.back(), 0));
    if (c.inside_out) {
      EXPECT_GT(colours.back, colours.front);
    } else {
      EXPECT_GT(colours.front, 1500);
      EXPECT_EQ(colours.back, 0);
    }
    // The strip's frames differ where the cache moves.
    EXPECT_NE(TilePixels(strips.back(), 0), TilePixels(strips.back(), 4));
  }
  EXPECT_NE(strips[0].rgb, strips[1].rgb);  // --invert-x mirrors it
  EXPECT_NE(strips[0].rgb, strips[2].rgb);  // unswapped, it lies on its side
  // The same box seen in Blender's Z-up axes looks as it does in LightWave's
  // (but for the names of the axes).
  const int lightwave = CountColours(TilePixels(strips[0], 0)).front;
  const int blender = CountColours(TilePixels(strips[3], 0)).front;
  EXPECT_NEAR(lightwave, blender, lightwave / 50);
}

TEST_F(PreviewRun, APageCarriesTheViewerAndTheWrittenPositions) {
  if (internal::PreviewViewerScript().empty()) {
    // A build without the viewer (OVREL_PREVIEW_PAGE=OFF) refuses pages and writes no file.
    EXPECT_EQ(Convert({{Option::kMesh, dir_ / "box.obj"}}, "box.html"), Status(StatusCode::kPreviewNoViewer));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "box.html"));
    return;
  }
  ASSERT_EQ(Convert({{Option::kMesh, dir_ / "box.obj"}}, "box.html"), Status());
  const test::Bytes bytes = test::ReadFile(dir_ / "box.html");
  const std::string page(bytes.begin(), bytes.end());
  ASSERT_NE(internal::PreviewViewerScript().size(), 0u);
  EXPECT_NE(page.find(internal::PreviewViewerScript()), std::string::npos);
  // Nothing is fetched: no element names a source of its own.
  EXPECT_EQ(page.find("<script src"), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);
  const std::string open = "<script id=\"ovrel-meta\" type=\"application/json\">";
  const std::size_t at = page.find(open);
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = page.find("</script>", at);
  const nlohmann::json meta = nlohmann::json::parse(page.substr(at + open.size(), end - at - open.size()));
  EXPECT_EQ(meta["points"], 8);
  EXPECT_EQ(meta["writtenSamples"], 6);
  EXPECT_EQ(meta["shownSamples"], nlohmann::json({0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(meta["frames"], nlohmann::json({"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(meta["up"], "Y");
  EXPECT_EQ(meta["space"], "y-up-left");
  // The bounds of every position in three.js's frame: the MDD holds (x, z, y)
  // of the box, LightWave's Y-up left-handed space puts it at (x, z, -y), not
  // the sum of the samples' extents.
  EXPECT_EQ(meta["bounds"]["min"], nlohmann::json({1.0, 0.0, -1.0}));
  EXPECT_EQ(meta["bounds"]["max"], nlohmann::json({2.0 + 0.5 * 5, 3.0, 0.0}));
  // 12 triangles of the box's 6 quads: 144 bytes, 192 in base64.
  const std::string indices = "<script id=\"ovrel-indices\" type=\"application/octet-stream\">";
  const std::size_t from = page.find(indices) + indices.size();
  EXPECT_EQ(page.find("</script>", from) - from, 192u);
}

TEST(PreviewPage, ThinsOutALargeCacheKeepingTheLastSample) {
  PreviewInput input;
  input.numPoints = 1u << 19;  // 6 MiB a sample: 8 fit in kPreviewPageBytes
  input.numSamples = 20;
  input.timing = {0.0f, 2.0f};
  input.read = [&input](std::uint32_t k, float* xyz) {
    std::fill(xyz, xyz + std::size_t{input.numPoints} * 3, float(k));
    return Status();
  };
  TempDir dir;
  if (internal::PreviewViewerScript().empty()) GTEST_SKIP() << "built with OVREL_PREVIEW_PAGE=OFF: no pages to thin";
  ASSERT_EQ(WritePreview((dir / "big.html").c_str(), input), Status());
  const test::Bytes bytes = test::ReadFile(dir / "big.html");
  const std::string page(bytes.begin(), bytes.end());
  const std::string open = "<script id=\"ovrel-meta\" type=\"application/json\">";
  const std::size_t at = page.find(open);
  const nlohmann::json meta = nlohmann::json::parse(page.substr(at + open.size(), page.find("</script>", at) - at - open.size()));
  EXPECT_EQ(meta["shownSamples"], nlohmann::json({0, 3, 5, 8, 11, 14, 16, 19}));
  EXPECT_EQ(meta["frames"].back(), "38");
  EXPECT_LE(page.size(), kPreviewPageBytes / 3 * 4 + 2 * 1024 * 1024);
}

// The meta block of a page written of `input`.
nlohmann::json PageMeta(const PreviewInput& input) {
  TempDir dir;
  EXPECT_EQ(WritePreview((dir / "p.html").c_str(), input), Status());
  const test::Bytes bytes = test::ReadFile(dir / "p.html");
  const std::string page(bytes.begin(), bytes.end());
  const std::string open = "<script id=\"ovrel-meta\" type=\"application/json\">";
  const std::size_t at = page.find(open);
  if (at == std::string::npos) return {};
  return nlohmann::json::parse(page.substr(at + open.size(), page.find("</script>", at) - at - open.size()));
}

TEST(PreviewPage, PlaysEachSampleFromItsOwnFrame) {
  if (internal::PreviewViewerScript().empty()) GTEST_SKIP() << "built with OVREL_PREVIEW_PAGE=OFF";
  BoxCache box;
  box.samples = 4;
  PreviewInput input = box.Input(nullptr);
  input.fps = 24.0;
  // Keys that are not evenly spaced (a glTF with fewer targets): their own frames.
  input.frames = {1.0, 11.0, 28.0, 40.0};
  nlohmann::json meta = PageMeta(input);
  EXPECT_EQ(meta["frames"], nlohmann::json({"1", "11", "28", "40"}));
  EXPECT_EQ(meta["starts"], nlohmann::json({0.0, 10.0 / 24, 27.0 / 24, 39.0 / 24}));
  EXPECT_DOUBLE_EQ(meta["sampleSeconds"].get<double>(), 13.0 / 24);
  PreviewImage image;
  ASSERT_EQ(RenderPreviewStrip(input, image), Status());
  EXPECT_EQ(image.width, std::uint32_t(4 * kTile + 5 * kGap));
  // Evenly spaced by the timing: frame 1 + 0.5 k at 24 fps, without fps at 24 too.
  input.frames.clear();
  input.timing = {1.0f, 0.5f};
  meta = PageMeta(input);
  EXPECT_EQ(meta["frames"], nlohmann::json({"1", "1.5", "2", "2.5"}));
  EXPECT_DOUBLE_EQ(meta["sampleSeconds"].get<double>(), 0.5 / 24);
  // A sample rate of 0 gives no increasing times: one sample per frame.
  input.timing = {1.0f, 0.0f};
  meta = PageMeta(input);
  EXPECT_EQ(meta["starts"], nlohmann::json({0.0, 1.0 / 24, 2.0 / 24, 3.0 / 24}));
}

TEST(PreviewPng, EncodesTheImageAsItIs) {
  PreviewImage image;
  image.width = 3;
  image.height = 2;
  image.rgb = {0, 1, 2, 3, 4, 5, 250, 251, 252, 9, 8, 7, 100, 0, 200, 255, 255, 255};
  std::vector<unsigned char> png;
  ASSERT_EQ(EncodePng(image, png), Status());
  TempDir dir;
  test::WriteFile(dir / "a.png", test::Bytes(png.begin(), png.end()));
  const PreviewImage back = DecodePng(dir / "a.png");
  EXPECT_EQ(back.width, 3u);
  EXPECT_EQ(back.height, 2u);
  EXPECT_EQ(back.rgb, image.rgb);
  image.rgb.pop_back();  // a size that does not fit the image
  EXPECT_EQ(EncodePng(image, png).code(), StatusCode::kPngFailed);
}

TEST(PreviewErrors, RefusedBeforeAnythingIsWritten) {
  const BoxCache box;
  const BaseMesh mesh = BoxCache::Mesh();
  BaseMesh other = mesh;
  other.positions.resize(7 * 3);
  struct Case {
    const char* name;
    std::string file;
    std::function<void(PreviewInput&)> change;
    Status expected;
  };
  const std::vector<Case> cases = {
      {"no samples", "a.png", [](PreviewInput& in) { in.numSamples = 0; }, Status(StatusCode::kPreviewEmpty)},
      {"no points", "a.png", [](PreviewInput& in) { in.numPoints = 0; }, Status(StatusCode::kPreviewEmpty)},
      {"mesh of 7", "a.png", [&](PreviewInput& in) { in.mesh = &other; }, Status(StatusCode::kMeshPointCount, 0, 7, 8)},
      {"mesh of 7, page", "a.html", [&](PreviewInput& in) { in.mesh = &other; },
       Status(StatusCode::kMeshPointCount, 0, 7, 8)},
      {"read fails", "a.png",
       [](PreviewInput& in) { in.read = [](std::uint32_t, float*) { return Status(StatusCode::kReadError, 5); }; },
       Status(StatusCode::kReadError, 5)},
      {"read fails, page", "a.html",
       [](PreviewInput& in) { in.read = [](std::uint32_t, float*) { return Status(StatusCode::kReadError, 5); }; },
       Status(StatusCode::kReadError, 5)},
      {"jpeg", "a.jpg", [](PreviewInput&) {}, Status(StatusCode::kPreviewBadName)},
      {"only the extension", ".png", [](PreviewInput&) {}, Status(StatusCode::kPreviewBadName)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PreviewInput input = box.Input(&mesh);
    c.change(input);
    // A build without the viewer refuses a page before it reads a sample.
    const bool noViewer = internal::PreviewViewerScript().empty() && c.file.ends_with(".html") &&
                          c.expected.code() == StatusCode::kReadError;
    EXPECT_EQ(WritePreview((dir / c.file).c_str(), input), noViewer ? Status(StatusCode::kPreviewNoViewer) : c.expected);
    EXPECT_TRUE(dir.List().empty());
  }
}

TEST_F(PreviewRun, FailuresNameThePreview) {
  // An existing preview is kept without overwrite, and the message names it.
  std::ofstream(dir_ / "kept.png") << "old";
  Request request;
  EXPECT_FALSE(SetOption(request, Option::kPreview, dir_ / "kept.png"));
  EXPECT_FALSE(SetOption(request, Option::kOutput, dir_ / "box.mdd"));
  ConversionRun run(request);
  ConvertResult result;
  const Status status = run.Convert(dir_ / "box.pc2", result);
  EXPECT_EQ(status.code(), StatusCode::kOutputExists);
  EXPECT_FALSE(result.previewWritten);
  EXPECT_EQ(ConversionRun::Reason(status, result).rfind("cannot write preview " + dir_ / "kept.png" + ": the file exists", 0), 0u)
      << ConversionRun::Reason(status, result);
  EXPECT_EQ(test::ReadFile(dir_ / "kept.png"), test::Bytes({'o', 'l', 'd'}));

  // One preview for two inputs: the second is refused, the first stays.
  test::WriteFile(dir_ / "two.pc2", test::ReadFile(dir_ / "box.pc2"));
  Request twice;
  EXPECT_FALSE(SetOption(twice, Option::kPreview, dir_ / "one.png"));
  EXPECT_FALSE(SetOption(twice, Option::kOutput, dir_.path().string()));
  EXPECT_FALSE(SetOption(twice, Option::kOverwrite));
  ConversionRun both(twice);
  EXPECT_EQ(both.Convert(dir_ / "box.pc2", result), Status());
  EXPECT_TRUE(result.previewWritten);
  EXPECT_EQ(both.Convert(dir_ / "two.pc2", result).code(), StatusCode::kOutputReused);

  // A mesh of another vertex count: the output is written, the preview is not.
  std::ofstream(dir_ / "tri.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  const Status mesh = Convert({{Option::kMesh, dir_ / "tri.obj"}}, "tri.png");
  EXPECT_EQ(mesh, Status(StatusCode::kMeshPointCount, 0, 3, 8));
  EXPECT_EQ(ConversionRun::Reason(mesh, result_),
            "cannot write preview " + dir_ / "tri.png" + ": the mesh has 3 vertices, the cache has 8 points");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "tri.png"));
}

TEST(PreviewRequest, TheOptionTakesAPageOrAStrip) {
  Request request;
  EXPECT_EQ(SetOption(request, Option::kPreview, "walk.PNG"), std::nullopt);
  EXPECT_EQ(request.preview, "walk.PNG");
  EXPECT_EQ(SetOption(request, Option::kPreview, "walk.htm"), std::nullopt);
  const auto refused = SetOption(request, Option::kPreview, "walk.jpg");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rule, Rule::kBadValue);
  EXPECT_EQ(request.preview, "walk.htm");
  // A mesh gives a PC2 or MDD output's preview its faces; without a preview it is refused.
  Request mesh;
  EXPECT_FALSE(SetOption(mesh, Option::kMesh, "base.obj"));
  EXPECT_FALSE(SetOption(mesh, Option::kOutput, "walk.mdd"));
  EXPECT_EQ(CheckRequest(mesh)->rule, Rule::kSceneOnly);
  EXPECT_FALSE(SetOption(mesh, Option::kPreview, "walk.png"));
  EXPECT_EQ(CheckRequest(mesh), std::nullopt);
  // Conversions only.
  Request info;
  EXPECT_FALSE(SetOption(info, Option::kInfo));
  EXPECT_FALSE(SetOption(info, Option::kPreview, "walk.png"));
  EXPECT_EQ(CheckRequest(info)->rule, Rule::kJobTakesNo);
  // The receiving side's axes.
  Request plain;
  EXPECT_EQ(ReceivingSpace(plain, CacheFormat::kMdd), AxisSpace::kYUpLeft);
  EXPECT_EQ(ReceivingSpace(plain, CacheFormat::kPc2), AxisSpace::kZUpRight);
  EXPECT_EQ(ReceivingSpace(plain, CacheFormat::kGlb), AxisSpace::kYUpRight);
  EXPECT_FALSE(SetOption(plain, Option::kTo, "blender"));
  EXPECT_EQ(ReceivingSpace(plain, CacheFormat::kMdd), AxisSpace::kZUpRight);
}

}  // namespace
}  // namespace ovrel
