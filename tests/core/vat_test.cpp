// Vertex animation textures: the layout and names, every texel of the three
// encodings read back by other decoders (OpenEXR's C++ library, libpng), the
// sidecar's keys, the mesh's UVs and normals, the refusals, and that a
// failure anywhere leaves none of the three files.
#include <gtest/gtest.h>

#include <png.h>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>

#include <bit>
#include <cerrno>
#include <cfloat>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ovrel/obj.h"
#include "ovrel/vat.h"
#include "test_support.h"

namespace ovrel::test {
namespace {

using Json = nlohmann::ordered_json;

// RGBA float texels of an image, rows from the file's first.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> texels;  // 4 per texel; remap16 values as integers 0..65535
  std::string channelType;    // "float", "half" or "uint16"
};

Image ReadExr(const std::string& path) {
  Imf::InputFile file(path.c_str());
  const Imath::Box2i window = file.header().dataWindow();
  EXPECT_EQ(file.header().compression(), Imf::ZIP_COMPRESSION);
  EXPECT_EQ(window.min.x, 0);
  EXPECT_EQ(window.min.y, 0);
  Image image;
  image.width = static_cast<std::uint32_t>(window.max.x + 1);
  image.height = static_cast<std::uint32_t>(window.max.y + 1);
  const Imf::Channel* r = file.header().channels().findChannel("R");
  EXPECT_NE(r, nullptr);
  image.channelType = r != nullptr && r->type == Imf::HALF ? "half" : "float";
  for (const char* name : {"G", "B", "A"}) {
    const Imf::Channel* c = file.header().channels().findChannel(name);
    EXPECT_TRUE(c != nullptr && r != nullptr && c->type == r->type) << name;
  }
  image.texels.resize(4 * std::size_t{image.width} * image.height);
  Imf::FrameBuffer frame;
  const char* names[4] = {"R", "G", "B", "A"};
  for (int c = 0; c < 4; ++c) {
    frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(image.texels.data() + c), 16,
                                      16 * std::size_t{image.width}));
  }
  file.setFrameBuffer(frame);
  file.readPixels(0, window.max.y);
  return image;
}

Image ReadPng16(const std::string& path) {
  Image image;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return image;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_read_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  EXPECT_EQ(png_get_bit_depth(png, info), 16);
  EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_FALSE(png_get_valid(png, info, PNG_INFO_gAMA | PNG_INFO_sRGB | PNG_INFO_iCCP));  // data, not colour
  image.channelType = "uint16";
  std::vector<unsigned char> row(8 * std::size_t{image.width});
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (std::size_t i = 0; i < 4 * std::size_t{image.width}; ++i) {
      image.texels.push_back(static_cast<float>(row[2 * i] << 8 | row[2 * i + 1]));
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return image;
}

Json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

// The JSON chunk of a .glb and float i of an accessor.
struct Glb {
  Json json;
  std::vector<unsigned char> bin;
  float Float(int accessor, std::size_t i) const {
    const Json& a = json["accessors"][accessor];
    const Json& view = json["bufferViews"][a["bufferView"].get<std::size_t>()];
    float v = 0;
    std::memcpy(&v, bin.data() + view["byteOffset"].get<std::size_t>() + 4 * i, 4);
    return v;
  }
};
Glb ReadGlb(const std::string& path) {
  const Bytes file = ReadFile(path);
  std::uint32_t jsonLength = 0;
  std::memcpy(&jsonLength, file.data() + 12, 4);
  Glb glb;
  glb.json = Json::parse(file.begin() + 20, file.begin() + 20 + jsonLength);
  glb.bin.assign(file.begin() + 28 + jsonLength, file.end());
  return glb;
}

// A cache of `points` points and `samples` samples, moving in a pattern
// that gives every axis another range; sample 0 is the rest pose.
struct Cache {
  std::uint32_t points;
  std::uint32_t samples;
  std::vector<float> xyz;
  Cache(std::uint32_t p, std::uint32_t s) : points(p), samples(s), xyz(3 * std::size_t{p} * s) {
    for (std::uint32_t k = 0; k < s; ++k) {
      for (std::uint32_t i = 0; i < p; ++i) {
        float* v = &xyz[3 * (std::size_t{k} * p + i)];
        v[0] = static_cast<float>(i % 7) + 0.1f * static_cast<float>(k) * std::sin(static_cast<float>(i));
        v[1] = static_cast<float>(i / 7) - 0.37f * static_cast<float>(k);
        v[2] = 1.5f + 0.013f * static_cast<float>(k * i % 11);
      }
    }
  }
  SampleReader Reader() const {
    return [this](std::uint32_t k, float* out) {
      std::memcpy(out, xyz.data() + 3 * std::size_t{k} * points, 12 * std::size_t{points});
      return Status();
    };
  }
  float Offset(std::uint32_t k, std::uint32_t i, int c, const float* rest) const {
    return xyz[3 * (std::size_t{k} * points + i) + c] - rest[3 * std::size_t{i} + c];
  }
};

VatOutput OutputOf(const Cache& cache, VatEncoding encoding, std::uint32_t width) {
  VatOutput out;
  out.numPoints = cache.points;
  out.numSamples = cache.samples;
  out.timing = {3.0f, 0.5f};
  out.fps = 24.0;
  out.vat.encoding = encoding;
  out.vat.maxWidth = width;
  out.options.sync = false;
  return out;
}

TEST(VatLayout, RowsPerSampleAndTheNarrowestWidth) {
  const struct {
    std::uint32_t points, frames, cap, width, rows;
  } cases[] = {
      {1, 1, 2048, 1, 1},       {2048, 3, 2048, 2048, 1}, {2049, 3, 2048, 1025, 2},
      {50176, 250, 2048, 2008, 25}, {5, 2, 1, 1, 5},      {4097, 1, 2048, 1366, 3},
  };
  for (const auto& c : cases) {
    const VatLayout layout = VatLayoutOf(c.points, c.frames, c.cap);
    EXPECT_EQ(layout.width, c.width) << c.points;
    EXPECT_EQ(layout.rowsPerFrame, c.rows) << c.points;
    EXPECT_EQ(layout.height, std::uint64_t{c.frames} * c.rows) << c.points;
    EXPECT_GE(std::uint64_t{layout.width} * layout.rowsPerFrame, c.points);
    EXPECT_LT(std::uint64_t{layout.width} * layout.rowsPerFrame - c.points, layout.rowsPerFrame);
  }
  const struct {
    const char* sidecar;
    VatEncoding encoding;
    const char* mesh;
    const char* texture;
  } names[] = {
      {"a/walk.vat.json", VatEncoding::kFloat, "a/walk_mesh.glb", "a/walk_pos.exr"},
      {"WALK.VAT.JSON", VatEncoding::kRemap16, "WALK_mesh.glb", "WALK_pos.png"},
      {"walk", VatEncoding::kHalf, "walk_mesh.glb", "walk_pos.exr"},
      {"dir/.vat.json", VatEncoding::kFloat, "dir/.vat.json_mesh.glb", "dir/.vat.json_pos.exr"},
  };
  for (const auto& n : names) {
    const VatFiles files = VatFilesOf(n.sidecar, n.encoding);
    EXPECT_EQ(files.sidecar, n.sidecar);
    EXPECT_EQ(files.mesh, n.mesh);
    EXPECT_EQ(files.texture, n.texture);
  }
  VatEncoding e{};
  EXPECT_TRUE(ParseVatEncoding("remap16", e));
  EXPECT_EQ(e, VatEncoding::kRemap16);
  EXPECT_FALSE(ParseVatEncoding("Float", e));
}

// Every texel of every encoding against the offsets, with and without a mesh.
TEST(VatWrite, EveryTexelOfEveryEncoding) {
  const char* kObj =
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 0 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nvt 0.5 0.5\n"
      "f 1/1 2/2 4/4 3/3\nf 2/5 5/1 4/4\n";
  BaseMesh mesh;
  ASSERT_TRUE(ParseObj({reinterpret_cast<const unsigned char*>(kObj), std::strlen(kObj)}, mesh).ok());
  for (const VatEncoding encoding : {VatEncoding::kFloat, VatEncoding::kHalf, VatEncoding::kRemap16}) {
    for (const bool withMesh : {false, true}) {
      SCOPED_TRACE(std::string(VatEncodingName(encoding)) + (withMesh ? " with a mesh" : " without a mesh"));
      // 5 points in rows of 2 (3 rows per sample, one texel of padding) and
      // a texture taller than one EXR chunk of 16 scanlines.
      const Cache cache(5, 9);
      TempDir dir;
      VatOutput output = OutputOf(cache, encoding, 2);
      output.name = "sq";
      if (withMesh) output.mesh = &mesh;
      VatReport report;
      ASSERT_TRUE(WriteVat(dir.File("sq.vat.json").c_str(), output, cache.Reader(), &report).ok());
      const std::string texture = encoding == VatEncoding::kRemap16 ? "sq_pos.png" : "sq_pos.exr";
      EXPECT_EQ(dir.List(), (std::vector<std::string>{"sq.vat.json", "sq_mesh.glb", texture}));
      const float* rest = withMesh ? mesh.positions.data() : cache.xyz.data();

      // The sidecar: exactly these keys, in this order.
      const Json sidecar = ReadJson(dir.File("sq.vat.json"));
      std::vector<std::string> keys;
      for (const auto& item : sidecar.items()) keys.push_back(item.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "mesh", "position_texture", "encoding", "frames",
                                                "fps", "start_time", "points", "width", "height", "rows_per_frame",
                                                "min", "max", "space", "os-remap"}));
      EXPECT_EQ(sidecar["format"], "ovrel-vat");
      EXPECT_EQ(sidecar["version"], 1);
      EXPECT_EQ(sidecar["mesh"], "sq_mesh.glb");
      EXPECT_EQ(sidecar["position_texture"], texture);
      EXPECT_EQ(sidecar["encoding"], VatEncodingName(encoding));
      EXPECT_EQ(sidecar["frames"], 9);
      EXPECT_EQ(sidecar["fps"], 48.0);         // 24 fps at half a frame per sample
      EXPECT_EQ(sidecar["start_time"], 0.125);  // frame 3 at 24 fps
      EXPECT_EQ(sidecar["points"], 5);
      EXPECT_EQ(sidecar["width"], 2);
      EXPECT_EQ(sidecar["rows_per_frame"], 3);
      EXPECT_EQ(sidecar["height"], 27);
      EXPECT_EQ(sidecar["space"], "y-up-right");
      EXPECT_EQ(sidecar["os-remap"]["Min"], sidecar["min"]);
      EXPECT_EQ(sidecar["os-remap"]["Max"], sidecar["max"]);
      EXPECT_EQ(sidecar["os-remap"]["Frames"], 9);
      float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
      float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
      for (std::uint32_t k = 0; k < cache.samples; ++k) {
        for (std::uint32_t i = 0; i < cache.points; ++i) {
          for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], cache.Offset(k, i, c, rest));
            hi[c] = std::max(hi[c], cache.Offset(k, i, c, rest));
          }
        }
      }
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(sidecar["min"][c].get<double>(), lo[c]) << c;
        EXPECT_EQ(sidecar["max"][c].get<double>(), hi[c]) << c;
        EXPECT_EQ(report.min[c], lo[c]);
        EXPECT_EQ(report.max[c], hi[c]);
      }

      // The texels: point i of sample k at column i % 2, row 3k + i / 2.
      const Image image = encoding == VatEncoding::kRemap16 ? ReadPng16(dir.File(texture)) : ReadExr(dir.File(texture));
      ASSERT_EQ(image.width, 2u);
      ASSERT_EQ(image.height, 27u);
      EXPECT_EQ(image.channelType, encoding == VatEncoding::kFloat  ? "float"
                                   : encoding == VatEncoding::kHalf ? "half"
                                                                    : "uint16");
      for (std::uint32_t k = 0; k < cache.samples; ++k) {
        for (std::uint32_t i = 0; i < 6; ++i) {
          const float* texel = &image.texels[4 * ((3 * std::size_t{k} + i / 2) * 2 + i % 2)];
          if (i == 5) {  // padding
            for (int c = 0; c < 4; ++c) EXPECT_EQ(texel[c], 0.0f) << k;
            continue;
          }
          for (int c = 0; c < 3; ++c) {
            const float offset = cache.Offset(k, i, c, rest);
            float expected = offset;
            if (encoding == VatEncoding::kHalf) expected = static_cast<float>(Imath::half(offset));
            if (encoding == VatEncoding::kRemap16) {
              expected = hi[c] > lo[c] ? static_cast<float>(std::nearbyint((double{offset} - lo[c]) /
                                                                           (double{hi[c]} - lo[c]) * 65535.0))
                                       : 0.0f;
            }
            EXPECT_EQ(texel[c], expected) << "sample " << k << " point " << i << " axis " << c;
          }
          EXPECT_EQ(texel[3], encoding == VatEncoding::kRemap16 ? 65535.0f : 1.0f);
        }
      }

      // The mesh: rest positions, TEXCOORD_1 at each point's sample-0 texel centre.
      const Glb glb = ReadGlb(dir.File("sq_mesh.glb"));
      const Json& primitive = glb.json["meshes"][0]["primitives"][0];
      const Json& attributes = primitive["attributes"];
      EXPECT_EQ(glb.json["meshes"][0]["name"], "sq");
      EXPECT_EQ(glb.json["meshes"][0]["extras"]["vat"], "sq.vat.json");
      EXPECT_FALSE(glb.json.contains("animations"));
      EXPECT_FALSE(primitive.contains("targets"));
      const int uv1 = attributes["TEXCOORD_1"];
      const int position = attributes["POSITION"];
      const std::size_t vertices = glb.json["accessors"][position]["count"];
      // Point 1 has two UVs (corner UVs 2 and 5) and point 3 its seam copy: one extra vertex.
      EXPECT_EQ(vertices, withMesh ? 6u : 5u);
      EXPECT_EQ(primitive["mode"], withMesh ? 4 : 0);
      EXPECT_EQ(attributes.contains("NORMAL"), withMesh);
      for (std::size_t v = 0; v < vertices; ++v) {
        const std::uint32_t point = v < 5 ? static_cast<std::uint32_t>(v) : 1;
        EXPECT_EQ(glb.Float(uv1, 2 * v), static_cast<float>((point % 2 + 0.5) / 2)) << v;
        EXPECT_EQ(glb.Float(uv1, 2 * v + 1), static_cast<float>((point / 2 + 0.5) / 27)) << v;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(glb.Float(position, 3 * v + c), rest[3 * point + c]) << v;
      }
      if (withMesh) {
        // The mesh lies in z = 0, facing +z: every normal is (0, 0, 1).
        const int normal = attributes["NORMAL"];
        for (std::size_t v = 0; v < vertices; ++v) {
          EXPECT_EQ(glb.Float(normal, 3 * v), 0.0f);
          EXPECT_EQ(glb.Float(normal, 3 * v + 1), 0.0f);
          EXPECT_EQ(glb.Float(normal, 3 * v + 2), 1.0f) << v;
        }
        EXPECT_NE(attributes["TEXCOORD_0"], attributes["TEXCOORD_1"]);
      } else {
        EXPECT_EQ(attributes["TEXCOORD_0"], attributes["TEXCOORD_1"]);
      }
    }
  }
}

// Half floats round to nearest, ties to even, as OpenEXR's own conversion:
// the edges of the range, subnormals, ties; beyond 65,504 a refusal.
TEST(VatWrite, HalfFloatsRoundAsOpenExrDoes) {
  const float values[] = {0.0f,       -0.0f,      1.0f,        65504.0f,    -65504.0f,   65519.0f,
                          1.0f / 3,   5.96e-8f,   2.98023e-8f, 2.9802326e-8f, 6.1e-5f,   6.103515625e-05f,
                          1.00048828125f, 1.00146484375f, 3.2f, -2.5e-6f,    1e-30f,      0.1f};
  const std::uint32_t points = static_cast<std::uint32_t>(std::size(values));
  TempDir dir;
  VatOutput output;
  output.numPoints = points;
  output.numSamples = 2;
  output.fps = 30.0;
  output.vat.encoding = VatEncoding::kHalf;
  output.options.sync = false;
  const auto read = [&](std::uint32_t k, float* xyz) {
    for (std::uint32_t i = 0; i < points; ++i) {
      for (int c = 0; c < 3; ++c) xyz[3 * i + c] = k == 0 ? 0.0f : values[i] * (c == 1 ? -1.0f : 1.0f);
    }
    return Status();
  };
  ASSERT_TRUE(WriteVat(dir.File("h.vat.json").c_str(), output, read).ok());
  const Image image = ReadExr(dir.File("h_pos.exr"));
  for (std::uint32_t i = 0; i < points; ++i) {
    const float* texel = &image.texels[4 * (std::size_t{points} + i)];
    EXPECT_EQ(std::bit_cast<std::uint32_t>(texel[0]),
              std::bit_cast<std::uint32_t>(static_cast<float>(Imath::half(values[i]))))
        << values[i];
    EXPECT_EQ(texel[1], static_cast<float>(Imath::half(-values[i]))) << values[i];
  }
  // 65,520 rounds to infinity in half floats: refused, nothing written.
  const auto far = [](std::uint32_t k, float* xyz) {
    xyz[0] = xyz[1] = xyz[2] = 0.0f;
    if (k == 2) xyz[2] = 65520.0f;
    return Status();
  };
  output.numPoints = 1;
  output.numSamples = 4;
  const Status status = WriteVat(dir.File("far.vat.json").c_str(), output, far);
  EXPECT_EQ(status.code(), StatusCode::kVatHalfOverflow);
  EXPECT_EQ(status.first(), 2u);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"h.vat.json", "h_mesh.glb", "h_pos.exr"}));
}

// Every refusal and every failure leaves none of the three files; an
// existing file that may not be replaced is kept as it was.
TEST(VatWrite, AllOrNothing) {
  const Cache cache(40, 6);
  BaseMesh wrongMesh;
  wrongMesh.positions.assign(9, 0.0f);
  const struct {
    const char* what;
    VatOutput output;
    SampleReader read;
    StatusCode code;
  } cases[] = {
      {"no samples", [&] { auto o = OutputOf(cache, VatEncoding::kFloat, 8); o.numSamples = 0; return o; }(),
       cache.Reader(), StatusCode::kVatTooLarge},
      {"width 0", OutputOf(cache, VatEncoding::kFloat, 0), cache.Reader(), StatusCode::kVatTooLarge},
      {"too tall", [&] { auto o = OutputOf(cache, VatEncoding::kFloat, 1); o.numSamples = 60000000; return o; }(),
       cache.Reader(), StatusCode::kVatTooLarge},
      {"rate 0", [&] { auto o = OutputOf(cache, VatEncoding::kFloat, 8); o.timing.sampleRate = 0; return o; }(),
       cache.Reader(), StatusCode::kVatBadTiming},
      {"fps infinite",
       [&] { auto o = OutputOf(cache, VatEncoding::kHalf, 8); o.fps = std::numeric_limits<double>::infinity(); return o; }(),
       cache.Reader(), StatusCode::kVatBadTiming},
      {"mesh of 3 vertices", [&] { auto o = OutputOf(cache, VatEncoding::kFloat, 8); o.mesh = &wrongMesh; return o; }(),
       cache.Reader(), StatusCode::kMeshPointCount},
      {"read fails at sample 4", OutputOf(cache, VatEncoding::kFloat, 8),
       [&](std::uint32_t k, float* xyz) {
         return k == 4 ? Status(StatusCode::kReadError, 5) : cache.Reader()(k, xyz);
       },
       StatusCode::kReadError},
      {"NaN in sample 3", OutputOf(cache, VatEncoding::kRemap16, 8),
       [&](std::uint32_t k, float* xyz) {
         cache.Reader()(k, xyz);
         if (k == 3) xyz[7] = std::nanf("");
         return Status();
       },
       StatusCode::kVatNotFinite},
      {"infinite rest", OutputOf(cache, VatEncoding::kFloat, 8),
       [&](std::uint32_t k, float* xyz) {
         cache.Reader()(k, xyz);
         xyz[0] = INFINITY;
         return Status();
       },
       StatusCode::kVatNotFinite},
      {"changes between the passes", OutputOf(cache, VatEncoding::kRemap16, 8),
       [&, calls = std::make_shared<int>(0)](std::uint32_t k, float* xyz) {
         cache.Reader()(k, xyz);
         if (++*calls > 7 && k == 5) xyz[4] += 100.0f;  // the second pass only
         return Status();
       },
       StatusCode::kGltfSourceChanged},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const Status status = WriteVat(dir.File("a.vat.json").c_str(), c.output, c.read);
    EXPECT_EQ(status.code(), c.code) << c.what << ": " << status.Message();
    EXPECT_TRUE(dir.List().empty()) << c.what;
  }
  // An existing texture that may not be replaced: refused before any work.
  {
    TempDir dir;
    WriteFile(dir.File("a_pos.exr"), Bytes{'o', 'l', 'd'});
    VatOutput output = OutputOf(cache, VatEncoding::kFloat, 8);
    output.options.replace = false;
    int reads = 0;
    const Status status = WriteVat(dir.File("a.vat.json").c_str(), output, [&](std::uint32_t k, float* xyz) {
      ++reads;
      return cache.Reader()(k, xyz);
    });
    EXPECT_EQ(status.code(), StatusCode::kOutputExists);
    EXPECT_LE(reads, 1);  // the rest pose at most
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a_pos.exr"});
    EXPECT_EQ(ReadFile(dir.File("a_pos.exr")), (Bytes{'o', 'l', 'd'}));
  }
  // The sidecar's name taken while the texture is written: texture and mesh
  // were committed first and are removed again.
  for (const bool unnamed : {true, false}) {
    TempDir dir;
    VatOutput output = OutputOf(cache, VatEncoding::kHalf, 8);
    output.options.replace = false;
    output.options.unnamedTemporary = unnamed;
    const Status status = WriteVat(dir.File("a.vat.json").c_str(), output, [&](std::uint32_t k, float* xyz) {
      if (k == cache.samples - 1) WriteFile(dir.File("a.vat.json"), Bytes{'x'});
      return cache.Reader()(k, xyz);
    });
    EXPECT_EQ(status.code(), StatusCode::kOutputExists) << unnamed;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.vat.json"}) << unnamed;
    EXPECT_EQ(ReadFile(dir.File("a.vat.json")), Bytes{'x'});
  }
}

// A positioned write goes into a file of its own; a device takes none, so an
// EXR texture whose name leads to one fails and nothing else is left.
TEST(VatWrite, PositionedWritesNeedAFileOfItsOwn) {
  TempDir dir;
  OutputFile out;
  ASSERT_TRUE(out.Open(dir.File("f").c_str(), {.sync = false}).ok());
  ASSERT_TRUE(out.Write("abcdef", 6).ok());
  ASSERT_TRUE(out.WriteAt(1, "XY", 2).ok());
  ASSERT_TRUE(out.Write("g", 1).ok());
  ASSERT_TRUE(out.Commit().ok());
  EXPECT_EQ(ReadFile(dir.File("f")), (Bytes{'a', 'X', 'Y', 'd', 'e', 'f', 'g'}));
  OutputFile device;
  ASSERT_TRUE(device.Open("/dev/null").ok());
  const Status status = device.WriteAt(0, "x", 1);
  EXPECT_EQ(status.code(), StatusCode::kWriteFailed);
  EXPECT_EQ(status.systemError(), ESPIPE);
  std::filesystem::create_symlink("/dev/null", dir.File("d_pos.exr"));
  const Cache cache(3, 2);
  const Status vat = WriteVat(dir.File("d.vat.json").c_str(), OutputOf(cache, VatEncoding::kFloat, 8), cache.Reader());
  EXPECT_EQ(vat.code(), StatusCode::kWriteFailed);
  EXPECT_EQ(vat.systemError(), ESPIPE);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"d_pos.exr", "f"}));
}

}  // namespace
}  // namespace ovrel::test
