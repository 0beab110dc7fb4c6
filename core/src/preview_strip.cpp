// The strip: a few frames of a cache drawn side by side by a small software
// rasterizer (orthographic, z-buffered, flat shaded), and its PNG through
// libpng.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <string>

#include "ovrel/preview.h"
#include "preview_internal.h"

namespace ovrel {
namespace {

using internal::Bounds;

constexpr int kTile = 256;        // pixels of one frame's square
constexpr int kGap = 4;           // between tiles and around them
constexpr int kCaption = 24;      // below each tile: "frame N"
constexpr int kGlyphScale = 2;    // caption glyphs are 5 x 7 cells of 2 x 2 pixels

using Rgb = std::array<unsigned char, 3>;
constexpr Rgb kBackground{30, 34, 40};
constexpr Rgb kTileBackground{38, 43, 51};
constexpr Rgb kGridMinor{56, 62, 72};
constexpr Rgb kGridMajor{92, 100, 114};
constexpr Rgb kFront{184, 198, 218};
constexpr Rgb kBack{224, 69, 47};
constexpr Rgb kText{210, 214, 220};
constexpr Rgb kAxisColours[3] = {{232, 85, 74}, {92, 194, 106}, {79, 143, 240}};  // X, Y, Z of the receiving side

// 5 x 7 glyphs, one byte per row, bit 4 the leftmost cell.
struct Glyph {
  char c;
  std::array<unsigned char, 7> rows;
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}}, {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}}, {'f', {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}},
    {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}}, {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}},
    {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}}, {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}}, {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}},
    {'p', {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}},
};

// One frame's square of the image, with its depth buffer.
class Tile {
 public:
  Tile(PreviewImage& image, int left, int top)
      : image_(image), left_(left), top_(top),
        depth_(std::size_t{kTile} * kTile, -std::numeric_limits<float>::infinity()) {
    for (int y = 0; y < kTile; ++y) {
      for (int x = 0; x < kTile; ++x) Put(x, y, kTileBackground);
    }
  }

  void Put(int x, int y, const Rgb& colour) {
    if (x < 0 || y < 0 || x >= kTile || y >= kTile) return;
    unsigned char* pixel =
        image_.rgb.data() + (std::size_t(top_ + y) * image_.width + std::size_t(left_ + x)) * 3;
    std::memcpy(pixel, colour.data(), 3);
  }

  // A pixel kept only when nearer (larger depth) than what is there.
  void PutNearer(int x, int y, float depth, const Rgb& colour) {
    if (x < 0 || y < 0 || x >= kTile || y >= kTile) return;
    float& there = depth_[std::size_t(y) * kTile + std::size_t(x)];
    if (!(depth > there)) return;
    there = depth;
    Put(x, y, colour);
  }

  // A line without depth, `width` pixels wide (drawn before the cache).
  void Line(float x0, float y0, float x1, float y1, const Rgb& colour, int width = 1) {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    // Clip far-away ends to a box around the tile so the step count stays small.
    const float limit = 4.0f * kTile;
    if (std::fabs(x0) > limit || std::fabs(y0) > limit || std::fabs(x1) > limit || std::fabs(y1) > limit) {
      if (!ClipToBox(x0, y0, x1, y1, -limit, limit)) return;
    }
    const float steps = std::max({std::fabs(x1 - x0), std::fabs(y1 - y0), 1.0f});
    const int count = static_cast<int>(std::ceil(steps));
    for (int i = 0; i <= count; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(count);
      const int x = static_cast<int>(std::floor(x0 + (x1 - x0) * t));
      const int y = static_cast<int>(std::floor(y0 + (y1 - y0) * t));
      for (int dy = 0; dy < width; ++dy) {
        for (int dx = 0; dx < width; ++dx) Put(x + dx, y + dy, colour);
      }
    }
  }

  // A triangle with depth: screen positions (x, y) and depths z per corner.
  void Triangle(const std::array<float, 3>& xs, const std::array<float, 3>& ys, const std::array<float, 3>& zs,
                const Rgb& colour) {
    const float area = (xs[1] - xs[0]) * (ys[2] - ys[0]) - (ys[1] - ys[0]) * (xs[2] - xs[0]);
    if (!(std::fabs(area) > 0.0f)) return;
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({xs[0], xs[1], xs[2]}))));
    const int x1 = std::min(kTile - 1, static_cast<int>(std::ceil(std::max({xs[0], xs[1], xs[2]}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({ys[0], ys[1], ys[2]}))));
    const int y1 = std::min(kTile - 1, static_cast<int>(std::ceil(std::max({ys[0], ys[1], ys[2]}))));
    for (int y = y0; y <= y1; ++y) {
      const float py = static_cast<float>(y) + 0.5f;
      for (int x = x0; x <= x1; ++x) {
        const float px = static_cast<float>(x) + 0.5f;
        // Barycentric weights from the edge functions, signed like the area.
        const float w0 = ((xs[2] - xs[1]) * (py - ys[1]) - (ys[2] - ys[1]) * (px - xs[1])) / area;
        const float w1 = ((xs[0] - xs[2]) * (py - ys[2]) - (ys[0] - ys[2]) * (px - xs[2])) / area;
        const float w2 = 1.0f - w0 - w1;
        if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
        PutNearer(x, y, w0 * zs[0] + w1 * zs[1] + w2 * zs[2], colour);
      }
    }
  }

 private:
  // Liang-Barsky against [low, high] on both axes; false when nothing is left.
  static bool ClipToBox(float& x0, float& y0, float& x1, float& y1, float low, float high) {
    float t0 = 0.0f;
    float t1 = 1.0f;
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    const float p[4] = {-dx, dx, -dy, dy};
    const float q[4] = {x0 - low, high - x0, y0 - low, high - y0};
    for (int i = 0; i < 4; ++i) {
      if (p[i] == 0.0f) {
        if (q[i] < 0.0f) return false;
        continue;
      }
      const float t = q[i] / p[i];
      if (p[i] < 0.0f) {
        t0 = std::max(t0, t);
      } else {
        t1 = std::min(t1, t);
      }
      if (t0 > t1) return false;
    }
    const float sx = x0;
    const float sy = y0;
    x0 = sx + dx * t0;
    y0 = sy + dy * t0;
    x1 = sx + dx * t1;
    y1 = sy + dy * t1;
    return true;
  }

  PreviewImage& image_;
  int left_;
  int top_;
  std::vector<float> depth_;
};

void Text(PreviewImage& image, int left, int top, const std::string& text, const Rgb& colour, int scale) {
  int x = left;
  for (const char c : text) {
    for (const Glyph& glyph : kGlyphs) {
      if (glyph.c != c) continue;
      for (int row = 0; row < 7; ++row) {
        for (int cell = 0; cell < 5; ++cell) {
          if ((glyph.rows[std::size_t(row)] >> (4 - cell) & 1) == 0) continue;
          for (int dy = 0; dy < scale; ++dy) {
            for (int dx = 0; dx < scale; ++dx) {
              const int px = x + cell * scale + dx;
              const int py = top + row * scale + dy;
              if (px < 0 || py < 0 || px >= int(image.width) || py >= int(image.height)) continue;
              std::memcpy(image.rgb.data() + (std::size_t(py) * image.width + std::size_t(px)) * 3, colour.data(), 3);
            }
          }
        }
      }
    }
    x += 6 * scale;
  }
}

int TextWidth(const std::string& text, int scale) { return static_cast<int>(text.size()) * 6 * scale - scale; }

Rgb Shade(const Rgb& colour, float light) {
  Rgb out{};
  for (int k = 0; k < 3; ++k) out[std::size_t(k)] = static_cast<unsigned char>(std::clamp(colour[std::size_t(k)] * light, 0.0f, 255.0f));
  return out;
}

// The orthographic camera of every tile: from the front, 35 degrees to the
// right and 20 degrees above, looking at the centre of the bounds.
struct Camera {
  std::array<double, 3> centre{};
  std::array<double, 3> right{};
  std::array<double, 3> up{};
  std::array<double, 3> toward{};  // from the centre toward the camera
  double scale = 1.0;              // pixels per unit

  explicit Camera(const Bounds& bounds) {
    const double yaw = 35.0 * M_PI / 180.0;
    const double pitch = 20.0 * M_PI / 180.0;
    toward = {std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
    right = {std::cos(yaw), 0.0, -std::sin(yaw)};
    // up = toward x right
    up = {toward[1] * right[2] - toward[2] * right[1], toward[2] * right[0] - toward[0] * right[2],
          toward[0] * right[1] - toward[1] * right[0]};
    double radius = 0.0;
    for (int k = 0; k < 3; ++k) {
      centre[std::size_t(k)] = (double(bounds.min[std::size_t(k)]) + bounds.max[std::size_t(k)]) / 2.0;
      const double half = (double(bounds.max[std::size_t(k)]) - bounds.min[std::size_t(k)]) / 2.0;
      radius += half * half;
    }
    radius = std::sqrt(radius);
    if (!(radius > 1e-30) || !std::isfinite(radius)) radius = 1.0;
    scale = 0.46 * kTile / radius;
  }

  // Screen x, y (pixels in the tile, y down) and depth (larger is nearer).
  void Project(const float* v, float& x, float& y, float& depth) const {
    const double d[3] = {v[0] - centre[0], v[1] - centre[1], v[2] - centre[2]};
    const double cx = d[0] * right[0] + d[1] * right[1] + d[2] * right[2];
    const double cy = d[0] * up[0] + d[1] * up[1] + d[2] * up[2];
    const double cz = d[0] * toward[0] + d[1] * toward[1] + d[2] * toward[2];
    x = static_cast<float>(kTile / 2.0 + cx * scale);
    y = static_cast<float>(kTile / 2.0 - cy * scale);
    depth = static_cast<float>(cz);
  }
  std::array<double, 3> ToCamera(const std::array<double, 3>& v) const {
    return {v[0] * right[0] + v[1] * right[1] + v[2] * right[2], v[0] * up[0] + v[1] * up[1] + v[2] * up[2],
            v[0] * toward[0] + v[1] * toward[1] + v[2] * toward[2]};
  }
};

// The receiving side's ground (its up axis is the view frame's Y) as a grid
// through its origin and its axes from the origin (before the cache), or the
// axes' names (after it, so that the cache never hides them).
void DrawGround(Tile& tile, const Camera& camera, const Bounds& bounds, const AxisPermutation& toView, bool names) {
  const double reach = std::max({std::fabs(double(bounds.min[0])), std::fabs(double(bounds.max[0])),
                                 std::fabs(double(bounds.min[2])), std::fabs(double(bounds.max[2])),
                                 0.46 * kTile / camera.scale});
  const double step = std::pow(10.0, std::floor(std::log10(reach / 2.0)));
  const int lines = static_cast<int>(std::ceil(reach / step));
  const double half = lines * step;
  for (int i = -lines; i <= lines && !names; ++i) {
    const auto offset = static_cast<float>(i * step);
    const auto h = static_cast<float>(half);
    const Rgb& colour = i == 0 ? kGridMajor : kGridMinor;
    const float a[3] = {offset, 0.0f, -h};
    const float b[3] = {offset, 0.0f, h};
    const float c[3] = {-h, 0.0f, offset};
    const float d[3] = {h, 0.0f, offset};
    float x0, y0, x1, y1, z;
    camera.Project(a, x0, y0, z);
    camera.Project(b, x1, y1, z);
    tile.Line(x0, y0, x1, y1, colour);
    camera.Project(c, x0, y0, z);
    camera.Project(d, x1, y1, z);
    tile.Line(x0, y0, x1, y1, colour);
  }
  const float length = static_cast<float>(0.3 * kTile / camera.scale);
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  float ox, oy, oz;
  camera.Project(origin, ox, oy, oz);
  for (int axis = 0; axis < 3; ++axis) {
    float unit[3] = {0.0f, 0.0f, 0.0f};
    unit[axis] = length;
    float tip[3];
    toView.Apply(unit, tip);
    float tx, ty, tz;
    camera.Project(tip, tx, ty, tz);
    if (!names) {
      tile.Line(ox, oy, tx, ty, kAxisColours[axis], 2);
      continue;
    }
    // The label a little beyond the tip, its 5 x 7 cells centred there.
    const float lx = tx + (tx - ox) * 0.12f - 5.0f;
    const float ly = ty + (ty - oy) * 0.12f - 7.0f;
    if (std::isfinite(lx) && std::isfinite(ly) && std::fabs(lx) < 4 * kTile && std::fabs(ly) < 4 * kTile) {
      for (int row = 0; row < 7; ++row) {
        for (int cell = 0; cell < 5; ++cell) {
          const Glyph& glyph = kGlyphs[14 + axis];  // X, Y, Z
          if ((glyph.rows[std::size_t(row)] >> (4 - cell) & 1) == 0) continue;
          for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
              tile.Put(static_cast<int>(lx) + cell * 2 + dx, static_cast<int>(ly) + row * 2 + dy, kAxisColours[axis]);
            }
          }
        }
      }
    }
  }
}

void DrawSample(Tile& tile, const Camera& camera, const std::vector<float>& view, std::uint32_t points,
                const std::vector<std::uint32_t>& triangles) {
  std::vector<float> xs(points), ys(points), zs(points);
  for (std::uint32_t i = 0; i < points; ++i) camera.Project(view.data() + std::size_t{i} * 3, xs[i], ys[i], zs[i]);
  const auto finite = [&](std::uint32_t i) {
    const float* p = view.data() + std::size_t{i} * 3;
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
  };
  if (triangles.empty()) {
    // Points: nearer ones brighter, 1 to 3 pixels square by their number.
    const int size = points > 40000 ? 1 : points > 2000 ? 2 : 3;
    const double radius = 0.46 * kTile / camera.scale;
    for (std::uint32_t i = 0; i < points; ++i) {
      if (!finite(i)) continue;
      const float light = static_cast<float>(0.55 + 0.45 * std::clamp((zs[i] / radius + 1.0) / 2.0, 0.0, 1.0));
      const Rgb colour = Shade(kFront, light);
      const int x = static_cast<int>(std::floor(xs[i]));
      const int y = static_cast<int>(std::floor(ys[i]));
      for (int dy = 0; dy < size; ++dy) {
        for (int dx = 0; dx < size; ++dx) tile.PutNearer(x + dx, y + dy, zs[i], colour);
      }
    }
    return;
  }
  // The light comes from above, to the right and in front of the camera.
  const std::array<double, 3> light = [] {
    const double l[3] = {0.35, 0.75, 0.55};
    const double n = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
    return std::array<double, 3>{l[0] / n, l[1] / n, l[2] / n};
  }();
  for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const std::uint32_t a = triangles[t];
    const std::uint32_t b = triangles[t + 1];
    const std::uint32_t c = triangles[t + 2];
    if (!finite(a) || !finite(b) || !finite(c)) continue;
    const float* pa = view.data() + std::size_t{a} * 3;
    const float* pb = view.data() + std::size_t{b} * 3;
    const float* pc = view.data() + std::size_t{c} * 3;
    const std::array<double, 3> e1{double(pb[0]) - pa[0], double(pb[1]) - pa[1], double(pb[2]) - pa[2]};
    const std::array<double, 3> e2{double(pc[0]) - pa[0], double(pc[1]) - pa[1], double(pc[2]) - pa[2]};
    const std::array<double, 3> normal{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                       e1[0] * e2[1] - e1[1] * e2[0]};
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (!(length > 0.0)) continue;
    // Counter-clockwise seen from the camera (the normal toward it) is the front.
    const std::array<double, 3> seen = camera.ToCamera(normal);
    const bool front = seen[2] > 0.0;
    const double sign = front ? 1.0 : -1.0;
    const double lit = sign * (normal[0] * light[0] + normal[1] * light[1] + normal[2] * light[2]) / length;
    const float brightness = static_cast<float>(0.35 + 0.65 * std::max(0.0, lit));
    tile.Triangle({xs[a], xs[b], xs[c]}, {ys[a], ys[b], ys[c]}, {zs[a], zs[b], zs[c]},
                  Shade(front ? kFront : kBack, brightness));
  }
}

// libpng reports errors by a jump back to the setjmp of EncodeRows; nothing
// with a destructor lives between the two.
[[noreturn]] void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

struct PngSink {
  std::vector<unsigned char>* bytes;
  bool full;
};

void PngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  // The vector's capacity was reserved beforehand: appending never allocates.
  if (sink->bytes->size() + size > sink->bytes->capacity()) {
    sink->full = true;
    png_error(png, "out of room");
  }
  sink->bytes->insert(sink->bytes->end(), data, data + size);
}
void PngFlush(png_structp) {}

bool EncodeRows(const PreviewImage& image, PngSink& sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, PngWrite, PngFlush);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < image.height; ++y) {
    png_write_row(png, image.rgb.data() + std::size_t{y} * image.width * 3);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Status RenderPreviewStrip(const PreviewInput& input, PreviewImage& image) {
  image = PreviewImage{};
  if (input.numPoints == 0 || input.numSamples == 0) return Status(StatusCode::kPreviewEmpty);
  if (input.mesh != nullptr && input.mesh->numVertices() != input.numPoints) {
    return Status(StatusCode::kMeshPointCount, 0, input.mesh->numVertices(), input.numPoints);
  }
  const std::vector<std::uint32_t> shown = internal::SpreadSamples(input.numSamples, kPreviewStripFrames);
  const AxisPermutation toView = internal::ViewFrameOf(input.space);
  // Every shown sample in the view frame, then one framing for all of them,
  // so that movement between the tiles shows.
  const std::size_t values = std::size_t{input.numPoints} * 3;
  std::vector<std::vector<float>> views(shown.size());
  std::vector<float> read(values);
  Bounds bounds;
  for (std::size_t j = 0; j < shown.size(); ++j) {
    if (Status status = input.read(shown[j], read.data()); !status.ok()) return status;
    views[j].resize(values);
    for (std::uint32_t i = 0; i < input.numPoints; ++i) toView.Apply(&read[std::size_t{i} * 3], &views[j][std::size_t{i} * 3]);
    bounds.Add(views[j].data(), input.numPoints);
  }
  const std::vector<std::uint32_t> triangles = input.mesh ? internal::Triangles(*input.mesh) : std::vector<std::uint32_t>{};
  const auto count = static_cast<int>(shown.size());
  image.width = static_cast<std::uint32_t>(count * kTile + (count + 1) * kGap);
  image.height = static_cast<std::uint32_t>(kTile + kCaption + 2 * kGap);
  image.rgb.resize(std::size_t{image.width} * image.height * 3);
  for (std::size_t p = 0; p < image.rgb.size(); p += 3) std::memcpy(&image.rgb[p], kBackground.data(), 3);
  const Camera camera(bounds);
  for (int j = 0; j < count; ++j) {
    const int left = kGap + j * (kTile + kGap);
    Tile tile(image, left, kGap);
    DrawGround(tile, camera, bounds, toView, false);
    DrawSample(tile, camera, views[std::size_t(j)], input.numPoints, triangles);
    DrawGround(tile, camera, bounds, toView, true);
    const double frame = internal::FrameOfSample(input, shown[std::size_t(j)]);
    const std::string caption = "frame " + FormatFloat(static_cast<float>(frame));
    Text(image, left + (kTile - TextWidth(caption, kGlyphScale)) / 2, kGap + kTile + (kCaption - 7 * kGlyphScale) / 2,
         caption, kText, kGlyphScale);
  }
  return Status();
}

Status EncodePng(const PreviewImage& image, std::vector<unsigned char>& png) {
  png.clear();
  if (image.width == 0 || image.height == 0 || image.rgb.size() != std::size_t{image.width} * image.height * 3) {
    return Status(StatusCode::kPngFailed);
  }
  // Deflate never grows data by more than a few bytes per 16 KiB block; the
  // rows carry one filter byte each, and the chunks a few hundred bytes.
  const std::size_t raw = (std::size_t{image.width} * 3 + 1) * image.height;
  png.reserve(raw + raw / 1000 + 4096);
  PngSink sink{&png, false};
  if (!EncodeRows(image, sink)) {
    png.clear();
    return Status(StatusCode::kPngFailed);
  }
  return Status();
}

namespace internal {

Status MakePreviewStrip(const PreviewInput& input, std::vector<unsigned char>& png) {
  PreviewImage image;
  if (Status status = RenderPreviewStrip(input, image); !status.ok()) return status;
  return EncodePng(image, png);
}

}  // namespace internal
}  // namespace ovrel
