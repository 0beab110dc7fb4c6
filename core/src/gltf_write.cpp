#include "ovrel/gltf.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <optional>
#include <random>
#include <nlohmann/json.hpp>
#include <utility>

#include "byte_order.h"
#include "ovrel/byte_source.h"
#include "ovrel/version.h"
#include "gltf_constants.h"
#include "gltf_mesh.h"
#include "parallel.h"
#include "held_input.h"
#include "pipelined_sink.h"

#include <meshoptimizer.h>


namespace ovrel {

using Json = nlohmann::ordered_json;
using namespace internal;

namespace {

// --- Writing ---------------------------------------------------------------

// The glTF vertices of a cache: point i for i < numPoints, then the extra
// vertices of UV seams, each with its point; the UV of every vertex; the
// triangles as vertex indices.
struct VertexLayout {
  std::vector<std::uint32_t> extraPoints;  // the point of vertex numPoints + i
  std::vector<float> uvs;                  // 2 per vertex, when the mesh has UVs
  std::vector<std::uint32_t> triangles;    // 3 per triangle
};

VertexLayout LayOut(const BaseMesh& mesh) {
  VertexLayout layout;
  const std::uint32_t points = mesh.numVertices();
  const bool uvs = mesh.hasUvs() && !mesh.cornerUvs.empty();
  std::vector<std::uint32_t> firstUv(uvs ? points : 0, kNoUv);
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> extra;  // (point, uv) -> vertex
  std::vector<std::uint32_t> cornerVertex(mesh.cornerPositions.size());
  for (std::size_t c = 0; c < mesh.cornerPositions.size(); ++c) {
    const std::uint32_t p = mesh.cornerPositions[c];
    const std::uint32_t uv = uvs ? mesh.cornerUvs[c] : kNoUv;
    std::uint32_t vertex = p;
    if (uv != kNoUv) {
      if (firstUv[p] == kNoUv) {
        firstUv[p] = uv;
      } else if (firstUv[p] != uv) {
        const auto [it, added] = extra.try_emplace({p, uv}, static_cast<std::uint32_t>(points + layout.extraPoints.size()));
        if (added) layout.extraPoints.push_back(p);
        vertex = it->second;
      }
    }
    cornerVertex[c] = vertex;
  }
  if (uvs) {
    layout.uvs.assign(2 * (std::size_t{points} + layout.extraPoints.size()), 0.0f);
    for (std::uint32_t p = 0; p < points; ++p) {
      if (firstUv[p] == kNoUv) continue;
      layout.uvs[2 * std::size_t{p}] = mesh.uvs[2 * std::size_t{firstUv[p]}];
      layout.uvs[2 * std::size_t{p} + 1] = mesh.uvs[2 * std::size_t{firstUv[p]} + 1];
    }
    for (const auto& [key, vertex] : extra) {
      layout.uvs[2 * std::size_t{vertex}] = mesh.uvs[2 * std::size_t{key.second}];
      layout.uvs[2 * std::size_t{vertex} + 1] = mesh.uvs[2 * std::size_t{key.second} + 1];
    }
  }
  for (std::uint32_t f = 0; f < mesh.numFaces(); ++f) {
    const std::uint32_t first = mesh.faceStarts[f];
    for (std::uint32_t c = first + 1; c + 1 < mesh.faceStarts[f + 1]; ++c) {
      layout.triangles.insert(layout.triangles.end(), {cornerVertex[first], cornerVertex[c], cornerVertex[c + 1]});
    }
  }
  return layout;
}

// A float as the JSON number of its exact value (the shortest double text
// that reads back as it), so that a reader in double precision compares
// min/max with the data exactly.
Json Number(float value) { return Json(static_cast<double>(value)); }

struct Bounds {
  float min[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
  float max[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  bool finite = true;

  Json Min() const { return Json::array({Number(min[0]), Number(min[1]), Number(min[2])}); }
  Json Max() const { return Json::array({Number(max[0]), Number(max[1]), Number(max[2])}); }
};

// Four floats in one vector register, and their bits.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

// The bounds of a[i] - b[i] (of a[i] without subtraction) over `points` xyz
// triples, stored to `out` (host floats) when asked. Four points (12 floats, 3 vectors) at a
// time; lane j of the 12 holds component j % 3. A value is finite when its
// bits without the sign are at most those of FLT_MAX.
template <bool kSubtract, bool kStore>
Bounds BoundsOf(const float* a, const float* b, std::size_t points, unsigned char* out) {
  F4 lo[3];
  F4 hi[3];
  I4 bad[3];
  for (int q = 0; q < 3; ++q) {
    lo[q] = F4{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    hi[q] = -lo[q];
    bad[q] = I4{0, 0, 0, 0};
  }
  const I4 magnitude = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
  const I4 largest = {0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF};
  const std::size_t values = 3 * points;
  std::size_t i = 0;
  for (; i + 12 <= values; i += 12) {
    for (int q = 0; q < 3; ++q) {
      F4 v;
      std::memcpy(&v, a + i + 4 * q, sizeof v);
      if constexpr (kSubtract) {
        F4 w;
        std::memcpy(&w, b + i + 4 * q, sizeof w);
        v = v - w;
      }
      if constexpr (kStore) std::memcpy(out + 4 * (i + 4 * q), &v, sizeof v);
      const I4 bits = std::bit_cast<I4>(v);
      bad[q] |= (bits & magnitude) > largest;
      const I4 below = v < lo[q];
      const I4 above = v > hi[q];
      lo[q] = std::bit_cast<F4>((below & bits) | (~below & std::bit_cast<I4>(lo[q])));
      hi[q] = std::bit_cast<F4>((above & bits) | (~above & std::bit_cast<I4>(hi[q])));
    }
  }
  float low[12];
  float high[12];
  std::int32_t nonFinite[12];
  std::memcpy(low, lo, sizeof low);
  std::memcpy(high, hi, sizeof high);
  std::memcpy(nonFinite, bad, sizeof nonFinite);
  for (int j = 0; i < values; ++i, ++j) {
    const float v = kSubtract ? a[i] - b[i] : a[i];
    if constexpr (kStore) std::memcpy(out + 4 * i, &v, sizeof v);
    nonFinite[j] |= !(std::fabs(v) <= FLT_MAX);
    low[j] = v < low[j] ? v : low[j];
    high[j] = v > high[j] ? v : high[j];
  }
  Bounds bounds;
  for (int j = 0; j < 12; ++j) {
    bounds.min[j % 3] = std::min(bounds.min[j % 3], low[j]);
    bounds.max[j % 3] = std::max(bounds.max[j % 3], high[j]);
    bounds.finite = bounds.finite && nonFinite[j] == 0;
  }
  return bounds;
}

bool SameBounds(const Bounds& a, const Bounds& b) {
  return std::memcmp(a.min, b.min, sizeof a.min) == 0 && std::memcmp(a.max, b.max, sizeof a.max) == 0 &&
         a.finite == b.finite;
}

// Percent-escapes a file name for a relative URI.
std::string UriOf(std::string_view name) {
  std::string uri;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      uri += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[u >> 4];
      uri += kHex[u & 15];
    }
  }
  return uri;
}

std::string FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Appends `value` as 4 little-endian bytes.
void PutU32(std::vector<unsigned char>& out, std::uint32_t value) {
  unsigned char bytes[4];
  StoreU32(bytes, value, ByteOrder::kLittle);
  out.insert(out.end(), bytes, bytes + 4);
}
void PutFloats(std::vector<unsigned char>& out, const float* values, std::size_t count) {
  const std::size_t at = out.size();
  out.resize(at + 4 * count);
  for (std::size_t i = 0; i < count; ++i) StoreU32(out.data() + at + 4 * i, FloatBits(values[i]), ByteOrder::kLittle);
}

// --- Normals ---------------------------------------------------------------

// Smooth vertex normals of a mesh's triangles: the area-weighted sum of the
// normals of the triangles around a point, summed over every point at the
// same base position (bit for bit), so that the copies a UV seam or an
// exporter's split makes share one normal.
class SmoothNormals {
 public:
  SmoothNormals() = default;
  SmoothNormals(const VertexLayout& layout, const float* base, std::uint32_t points) {
    group_.resize(points);
    std::vector<std::uint32_t> order(points);
    for (std::uint32_t p = 0; p < points; ++p) order[p] = p;
    const auto key = [&](std::uint32_t p) {
      return std::array<std::uint32_t, 3>{FloatBits(base[3 * std::size_t{p}]), FloatBits(base[3 * std::size_t{p} + 1]),
                                          FloatBits(base[3 * std::size_t{p} + 2])};
    };
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    for (std::uint32_t i = 0; i < points; ++i) {
      if (i == 0 || key(order[i]) != key(order[i - 1])) ++groups_;
      group_[order[i]] = groups_ - 1;
    }
    const auto pointOf = [&](std::uint32_t v) { return v < points ? v : layout.extraPoints[v - points]; };
    triangles_.reserve(layout.triangles.size());
    for (const std::uint32_t v : layout.triangles) triangles_.push_back(pointOf(v));
    vertexGroup_.resize(std::size_t{points} + layout.extraPoints.size());
    for (std::size_t v = 0; v < vertexGroup_.size(); ++v) vertexGroup_[v] = group_[pointOf(static_cast<std::uint32_t>(v))];
  }

  bool empty() const noexcept { return triangles_.empty(); }

  // The unit normal of every glTF vertex (3 floats each) of the points `xyz`;
  // (0, 0, 0) where the faces around a point have no area. `sums` is scratch.
  void Compute(const float* xyz, float* out, std::vector<double>& sums) const {
    sums.assign(3 * std::size_t{groups_}, 0.0);
    for (std::size_t t = 0; t + 2 < triangles_.size(); t += 3) {
      const float* a = xyz + 3 * std::size_t{triangles_[t]};
      const float* b = xyz + 3 * std::size_t{triangles_[t + 1]};
      const float* c = xyz + 3 * std::size_t{triangles_[t + 2]};
      const double u[3] = {double{b[0]} - a[0], double{b[1]} - a[1], double{b[2]} - a[2]};
      const double w[3] = {double{c[0]} - a[0], double{c[1]} - a[1], double{c[2]} - a[2]};
      const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      for (std::size_t k = 0; k < 3; ++k) {
        double* sum = sums.data() + 3 * std::size_t{group_[triangles_[t + k]]};
        sum[0] += n[0];
        sum[1] += n[1];
        sum[2] += n[2];
      }
    }
    for (std::size_t v = 0; v < vertexGroup_.size(); ++v) {
      const double* n = sums.data() + 3 * std::size_t{vertexGroup_[v]};
      const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (int c = 0; c < 3; ++c) {
        out[3 * v + c] = length > 0 && std::isfinite(length) ? static_cast<float>(n[c] / length) : 0.0f;
      }
    }
  }

 private:
  std::vector<std::uint32_t> group_;        // per point: its position's group
  std::uint32_t groups_ = 0;
  std::vector<std::uint32_t> triangles_;    // 3 points per triangle
  std::vector<std::uint32_t> vertexGroup_;  // per glTF vertex
};

// --- Quantization ----------------------------------------------------------

// The grid of quantized positions: value q (0 to 2^bits - 1) of axis c plays
// as origin[c] + scale * q / 32767 (a normalized SHORT, then the node's
// translation and scale), in float for a reader, in double here.
struct Grid {
  unsigned bits = 0;
  float origin[3] = {0, 0, 0};
  float scale = 1.0f;

  double step() const { return double{scale} / 32767.0; }
  std::int32_t Quantize(float v, int c) const {
    const double q = std::nearbyint((double{v} - origin[c]) / step());
    const double top = static_cast<double>((1u << bits) - 1);
    return static_cast<std::int32_t>(std::clamp(q, 0.0, top));
  }
  double Value(std::int32_t q, int c) const { return double{origin[c]} + double{scale} * q / 32767.0; }
};

// The grid over `box` (the base's and every sample's bounds) with 2^bits - 1
// steps over its longest side; the scale rounded up so that the far corner
// stays on the grid.
Grid GridOver(const Bounds& box, unsigned bits) {
  Grid grid;
  grid.bits = bits;
  double extent = 0;
  for (int c = 0; c < 3; ++c) {
    grid.origin[c] = box.min[c];
    extent = std::max(extent, double{box.max[c]} - box.min[c]);
  }
  const double levels = static_cast<double>((1u << bits) - 1);
  if (extent == 0) extent = levels / 32767.0;  // one point everywhere: any step
  float scale = static_cast<float>(extent / levels * 32767.0);
  while (double{scale} / 32767.0 * levels < extent) scale = std::nextafter(scale, FLT_MAX);
  grid.scale = scale;
  return grid;
}

// A normal as normalized BYTEs.
std::int32_t NormalByte(float v) { return static_cast<std::int32_t>(std::nearbyint(std::clamp(v, -1.0f, 1.0f) * 127.0f)); }

// --- Targets ---------------------------------------------------------------

// What making one target found: the integer bounds of its quantized deltas,
// and the largest distance of a point of its key from the sample.
struct TargetFigures {
  std::int32_t min[3] = {0, 0, 0};
  std::int32_t max[3] = {0, 0, 0};
  double keyError = 0.0;
};

// Per-thread buffers of making targets.
struct TargetScratch {
  std::vector<float> sample;
  std::vector<float> normals;
  std::vector<double> sums;
};

// Makes the bytes of a target: its POSITION deltas, then (with normals) its
// NORMAL deltas, each a region of its own: float: 12 bytes a vertex each;
// quantized: 8 (three SHORTs and a pad) and 4 (three BYTEs and a pad).
class TargetMaker {
 public:
  TargetMaker(const VertexLayout& layout, const std::vector<float>& base, std::uint32_t points,
              const SmoothNormals& normals, const std::vector<float>& baseNormals, const Grid* grid)
      : layout_(layout), base_(base), points_(points), normals_(normals), baseNormals_(baseNormals), grid_(grid) {
    vertices_ = std::size_t{points} + layout.extraPoints.size();
    if (grid != nullptr) {
      baseQ_.resize(3 * vertices_);
      for (std::size_t i = 0; i < baseQ_.size(); ++i) baseQ_[i] = grid->Quantize(base[i], static_cast<int>(i % 3));
      baseNormalQ_.resize(baseNormals.size());
      for (std::size_t i = 0; i < baseNormals.size(); ++i) baseNormalQ_[i] = NormalByte(baseNormals[i]);
    }
  }

  std::size_t positionStride() const { return grid_ != nullptr ? 8 : 12; }
  std::size_t normalStride() const { return grid_ != nullptr ? 4 : 12; }
  std::size_t positionBytes() const { return positionStride() * vertices_; }
  std::size_t normalBytes() const { return normals_.empty() ? 0 : normalStride() * vertices_; }
  std::size_t bytes() const { return positionBytes() + normalBytes(); }
  const std::vector<std::int32_t>& baseQ() const { return baseQ_; }
  const std::vector<std::int32_t>& baseNormalQ() const { return baseNormalQ_; }

  // Target of sample `k` (scratch.sample holds it) into `at` (bytes()
  // bytes); kGltfSourceChanged unless the sample's delta bounds are
  // `expected`, as the first pass found them.
  Status Make(std::uint32_t k, const Bounds& expected, unsigned char* at, TargetScratch& scratch,
              TargetFigures& figures) const {
    const float* sample = scratch.sample.data();
    const std::size_t pointValues = 3 * std::size_t{points_};
    if (grid_ == nullptr) {
      const Bounds again = BoundsOf<true, true>(sample, base_.data(), points_, at);
      if (!SameBounds(again, expected)) return Status(StatusCode::kGltfSourceChanged, 0, k);
      for (std::size_t e = 0; e < layout_.extraPoints.size(); ++e) {
        std::memcpy(at + 4 * (pointValues + 3 * e), at + 12 * std::size_t{layout_.extraPoints[e]}, 12);
      }
      ToLittleEndian(at, positionBytes());
    } else {
      const Bounds again = BoundsOf<true, false>(sample, base_.data(), points_, nullptr);
      if (!SameBounds(again, expected)) return Status(StatusCode::kGltfSourceChanged, 0, k);
      figures = TargetFigures{};
      for (std::size_t v = 0; v < vertices_; ++v) {
        const std::size_t p = v < points_ ? v : layout_.extraPoints[v - points_];
        unsigned char* out = at + 8 * v;
        double squared = 0;
        for (int c = 0; c < 3; ++c) {
          const float value = sample[3 * p + c];
          const std::int32_t q = grid_->Quantize(value, c);
          const std::int32_t delta = q - baseQ_[3 * v + c];
          const double off = grid_->Value(q, c) - value;
          squared += off * off;
          StoreU16(out + 2 * c, static_cast<std::uint16_t>(static_cast<std::int16_t>(delta)));
          figures.min[c] = v == 0 ? delta : std::min(figures.min[c], delta);
          figures.max[c] = v == 0 ? delta : std::max(figures.max[c], delta);
        }
        StoreU16(out + 6, 0);
        figures.keyError = std::max(figures.keyError, std::sqrt(squared));
      }
    }
    if (normals_.empty()) return Status();
    scratch.normals.resize(3 * vertices_);
    normals_.Compute(sample, scratch.normals.data(), scratch.sums);
    unsigned char* out = at + positionBytes();
    for (std::size_t v = 0; v < vertices_; ++v) {
      const float* n = scratch.normals.data() + 3 * v;
      const float* b = baseNormals_.data() + 3 * v;
      // A sample whose faces have no area around the point keeps the base's.
      const bool none = n[0] == 0 && n[1] == 0 && n[2] == 0;
      if (grid_ == nullptr) {
        for (int c = 0; c < 3; ++c) StoreU32(out + 12 * v + 4 * c, FloatBits(none ? 0.0f : n[c] - b[c]), ByteOrder::kLittle);
        continue;
      }
      std::int32_t delta[3];
      std::int32_t largest = 0;
      for (int c = 0; c < 3; ++c) {
        delta[c] = none ? 0 : NormalByte(n[c]) - baseNormalQ_[3 * v + c];
        largest = std::max(largest, std::abs(delta[c]));
      }
      for (int c = 0; c < 3; ++c) {
        // Beyond one unit: shortened along its direction, so the blend still
        // turns the normal towards the sample's.
        const std::int32_t d = largest > 127 ? static_cast<std::int32_t>(std::nearbyint(delta[c] * 127.0 / largest)) : delta[c];
        out[4 * v + c] = static_cast<unsigned char>(static_cast<std::int8_t>(d));
      }
      out[4 * v + 3] = 0;
    }
    return Status();
  }

 private:
  static void StoreU16(unsigned char* at, std::uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
  }
  static void ToLittleEndian(unsigned char* at, std::size_t bytes) {
    if constexpr (kHostByteOrder != ByteOrder::kLittle) {
      for (std::size_t i = 0; i < bytes; i += 4) StoreU32(at + i, LoadU32(at + i, kHostByteOrder), ByteOrder::kLittle);
    } else {
      (void)at;
      (void)bytes;
    }
  }

  const VertexLayout& layout_;
  const std::vector<float>& base_;
  std::uint32_t points_;
  std::size_t vertices_ = 0;
  const SmoothNormals& normals_;
  const std::vector<float>& baseNormals_;
  const Grid* grid_;
  std::vector<std::int32_t> baseQ_;
  std::vector<std::int32_t> baseNormalQ_;
};

// Runs make(j, worker, bytes) for every j below `count` on `threads`
// threads (ParallelFor, this one among them), each into one of a ring of
// threads + 2 byte buffers, and put(j, bytes) in order of j, one at a time:
// the thread that finds the next j in order made puts it and the ones after
// it that are ready. Each thread makes its Worker with newWorker() once. The
// first failure in order of j is returned, as a run on one thread would.
template <typename Worker, typename Make, typename Put>
Status RunInOrder(std::uint32_t count, unsigned threads, const std::function<Worker()>& newWorker, const Make& make,
                  const Put& put) {
  threads = std::max(1u, std::min<unsigned>(threads, std::max(count, 1u)));
  const std::size_t slots = std::size_t{threads} + 2;
  std::vector<std::vector<unsigned char>> ring(slots);
  std::vector<std::optional<Worker>> workers(threads);
  std::vector<std::int64_t> made(slots, -1);  // the index a slot holds, once made
  std::mutex mutex;
  std::condition_variable changed;
  std::uint32_t written = 0;  // indexes put
  bool writing = false;       // a thread is putting
  Status putFailed;
  std::uint32_t firstUnmade = count;  // the lowest index whose make failed
  Status unmade;
  const auto job = [&](std::size_t index, unsigned w) -> Status {
    const auto j = static_cast<std::uint32_t>(index);
    const std::size_t slot = j % slots;
    {
      std::unique_lock lock(mutex);
      // The slot is free once the index `slots` before this one is put; a
      // failed put, or a failed make before this one, means never.
      changed.wait(lock, [&] { return j < written + slots || !putFailed.ok() || firstUnmade < j; });
      if (!(j < written + slots)) return putFailed.ok() ? unmade : putFailed;
    }
    if (!workers[w]) workers[w].emplace(newWorker());
    Status status = make(j, *workers[w], ring[slot]);
    std::unique_lock lock(mutex);
    if (!status.ok()) {
      if (j < firstUnmade) {
        firstUnmade = j;
        unmade = status;
      }
      changed.notify_all();
      return status;
    }
    made[slot] = j;
    if (writing) return Status();  // the putting thread comes to it
    writing = true;
    while (putFailed.ok() && written < count && made[written % slots] == written) {
      const std::uint32_t at = written;
      lock.unlock();
      Status wrote = put(at, ring[at % slots]);
      lock.lock();
      if (!wrote.ok()) {
        putFailed = wrote;
        break;
      }
      ++written;
      changed.notify_all();
    }
    writing = false;
    changed.notify_all();
    return putFailed;
  };
  const Status status = internal::ParallelFor(count, threads, job);
  // A put fails only after every index before it was made.
  if (!putFailed.ok()) return putFailed;
  assert(!status.ok() || written == count);
  return status;
}

// --- Choosing keys ---------------------------------------------------------

// The keys of a reduction: which samples become targets so that the linear
// blend between two keys stays near every sample between them. Reads
// samples through `read`, three at a time.
class KeyChooser {
 public:
  KeyChooser(const SampleReader& read, const std::vector<float>& times, std::uint32_t points, const Grid* grid)
      : read_(read), times_(times), points_(points), grid_(grid), values_(3 * std::size_t{points}) {}

  // The fewest keys the greedy search finds within `limit`, stopping once
  // there are more than `cap`; `reached` the largest error of its segments.
  Status Greedy(double limit, std::uint32_t cap, std::vector<std::uint32_t>& keys, double& reached) {
    const std::uint32_t last = static_cast<std::uint32_t>(times_.size() - 1);
    keys.assign(1, 0);
    double first = 0;
    if (Status status = KeyError(0, a_, first); !status.ok()) return status;
    loadedA_ = 0;
    reached = first;
    std::uint32_t a = 0;
    while (a < last && keys.size() <= cap) {
      // Farthest b with the segment (a, b] within the limit: doubling, then halving.
      std::uint32_t good = a + 1;
      double goodError = 0;
      if (Status status = Segment(a, good, HUGE_VAL, goodError); !status.ok()) return status;
      std::uint32_t bad = last + 1;
      for (std::uint64_t probe = a + 2; good < last;) {
        const auto b = static_cast<std::uint32_t>(std::min<std::uint64_t>(probe, last));
        double error = 0;
        if (Status status = Segment(a, b, limit, error); !status.ok()) return status;
        if (error > limit) {
          bad = b;
          break;
        }
        good = b;
        goodError = error;
        probe = a + 2 * (std::uint64_t{b} - a);
      }
      while (bad - good > 1 && bad <= last) {
        const std::uint32_t b = good + (bad - good) / 2;
        double error = 0;
        if (Status status = Segment(a, b, limit, error); !status.ok()) return status;
        if (error > limit) {
          bad = b;
        } else {
          good = b;
          goodError = error;
        }
      }
      keys.push_back(good);
      reached = std::max(reached, goodError);
      a = good;
    }
    return Status();
  }

  // The keys of every sample (no reduction), and the largest error of a
  // segment of the first and last sample alone.
  Status WholeSpan(double& error) { return Segment(0, static_cast<std::uint32_t>(times_.size() - 1), HUGE_VAL, error); }

 private:
  // What a reader plays at key k, in double.
  Status Played(std::uint32_t k, std::vector<double>& out) {
    if (Status status = read_(k, values_.data()); !status.ok()) return status;
    out.resize(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i) {
      const int c = static_cast<int>(i % 3);
      out[i] = grid_ != nullptr ? grid_->Value(grid_->Quantize(values_[i], c), c) : double{values_[i]};
    }
    return Status();
  }
  // What a reader plays at key k into `out`, and its largest distance from the sample.
  Status KeyError(std::uint32_t k, std::vector<double>& out, double& error) {
    if (Status status = Played(k, out); !status.ok()) return status;
    error = 0;
    for (std::size_t i = 0; i < values_.size(); i += 3) {
      double squared = 0;
      for (int c = 0; c < 3; ++c) squared += (out[i + c] - values_[i + c]) * (out[i + c] - values_[i + c]);
      error = std::max(error, squared);
    }
    error = std::sqrt(error);
    return Status();
  }
  // The largest distance at the samples after a up to b (b's own key error
  // included), stopping early once beyond `limit`.
  Status Segment(std::uint32_t a, std::uint32_t b, double limit, double& error) {
    if (loadedB_ != b) {
      if (Status status = KeyError(b, b_, keyErrorB_); !status.ok()) return status;
      loadedB_ = b;
    }
    if (loadedA_ != a) {
      if (a == loadedB_) {
        a_ = b_;
      } else if (Status status = Played(a, a_); !status.ok()) {
        return status;
      }
      loadedA_ = a;
    }
    error = keyErrorB_;
    const double squaredLimit = limit * limit;
    double squaredError = error * error;
    for (std::uint32_t k = a + 1; k < b && squaredError <= squaredLimit; ++k) {
      if (Status status = read_(k, values_.data()); !status.ok()) return status;
      const double t = (double{times_[k]} - times_[a]) / (double{times_[b]} - times_[a]);
      for (std::size_t i = 0; i < values_.size(); i += 3) {
        double squared = 0;
        for (int c = 0; c < 3; ++c) {
          const double played = a_[i + c] + t * (b_[i + c] - a_[i + c]);
          squared += (played - values_[i + c]) * (played - values_[i + c]);
        }
        squaredError = std::max(squaredError, squared);
      }
    }
    error = std::sqrt(squaredError);
    return Status();
  }

  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  const SampleReader& read_;
  const std::vector<float>& times_;
  std::uint32_t points_;
  const Grid* grid_;
  std::vector<float> values_;
  std::vector<double> a_;
  std::vector<double> b_;
  std::uint32_t loadedA_ = kNone;
  std::uint32_t loadedB_ = kNone;
  double keyErrorB_ = 0;
};

// The keys of a reduction and the largest error they reach (see
// GltfEncoding).
Status ChooseKeys(const GltfOutput& output, const SampleReader& read, const Grid* grid, std::vector<std::uint32_t>& keys,
                  double& reached) {
  const GltfEncoding& e = output.encoding;
  const std::uint32_t samples = output.numSamples;
  KeyChooser chooser(read, output.times, output.numPoints, grid);
  if (e.maxError) {
    const std::uint32_t cap = e.maxTargets ? *e.maxTargets : samples;
    if (Status status = chooser.Greedy(*e.maxError, cap, keys, reached); !status.ok()) return status;
    if (keys.size() > cap) {
      // How many the error takes, to say so.
      if (Status status = chooser.Greedy(*e.maxError, samples, keys, reached); !status.ok()) return status;
      return Status(StatusCode::kGltfTargetsOverBudget, 0, keys.size(), cap);
    }
    return Status();
  }
  const std::uint32_t cap = std::max<std::uint32_t>(2, *e.maxTargets);
  if (cap >= samples) {
    // Every sample a key: only the keys' own errors, which making them finds.
    keys.resize(samples);
    for (std::uint32_t k = 0; k < samples; ++k) keys[k] = k;
    reached = 0;
    return Status();
  }
  // The smallest limit whose keys are at most `cap`, by bisection: the two
  // ends alone reach `high`.
  double high = 0;
  if (Status status = chooser.WholeSpan(high); !status.ok()) return status;
  keys = {0, samples - 1};
  reached = high;
  double low = 0;
  std::vector<std::uint32_t> trial;
  for (int i = 0; i < 40 && high - low > 1e-4 * high; ++i) {
    const double middle = 0.5 * (low + high);
    double error = 0;
    if (Status status = chooser.Greedy(middle, cap, trial, error); !status.ok()) return status;
    if (trial.size() <= cap && trial.back() == samples - 1) {
      high = middle;
      keys = trial;
      reached = error;
    } else {
      low = middle;
    }
  }
  return Status();
}

// --- The steps of a write -------------------------------------------------

// The refusals of an output before anything is read.
Status CheckOutput(const GltfOutput& output) {
  const std::uint32_t points = output.numPoints;
  const std::uint32_t samples = output.numSamples;
  if (output.mesh != nullptr && output.mesh->numVertices() != points) {
    return Status(StatusCode::kMeshPointCount, 0, output.mesh->numVertices(), points);
  }
  if (samples == 0 || samples > kMaxGltfSamples || points == 0) return Status(StatusCode::kGltfTooLarge);
  if (output.encoding.weights == GltfWeights::kDense && !output.encoding.reduces() && samples > kMaxDenseGltfSamples) {
    return Status(StatusCode::kGltfDenseTooLarge, 0, samples);
  }
  assert(!output.startFrame || std::isfinite(*output.startFrame));
  if (output.times.size() != samples) return Status(StatusCode::kGltfBadTimes);
  for (std::uint32_t k = 0; k < samples; ++k) {
    const float t = output.times[k];
    if (!std::isfinite(t) || t < 0.0f || (k > 0 && !(t > output.times[k - 1]))) return Status(StatusCode::kGltfBadTimes);
  }
  assert(output.targetNames.empty() || output.targetNames.size() == samples);
  assert(output.encoding.quantizeBits <= kMaxGltfQuantizeBits);
  assert(!output.encoding.maxError || (std::isfinite(*output.encoding.maxError) && *output.encoding.maxError >= 0));
  return Status();
}

// Threads a pass may read on: 1 unless the source may be read in parallel.
unsigned ThreadsOf(const GltfOutput& output) {
  return !output.readInParallel ? 1
         : output.threads != 0  ? output.threads
                                : std::min(8u, internal::CoreCount());
}

// What the first pass learns: the base positions of every glTF vertex (the
// mesh's, or sample 0, with the seam vertices' copies after the points), their
// bounds, the bounds of every sample's target, and the box of the base and
// every sample.
struct Measured {
  std::vector<float> base;    // 3 per glTF vertex
  Bounds baseBounds;
  std::vector<Bounds> bounds;  // one per sample
  Bounds box;
};

Bounds Union(const Bounds& a, const Bounds& b) {
  Bounds u;
  for (int c = 0; c < 3; ++c) {
    u.min[c] = std::min(a.min[c], b.min[c]);
    u.max[c] = std::max(a.max[c], b.max[c]);
  }
  u.finite = a.finite && b.finite;
  return u;
}

// The bounds pass: reads every sample once. The seam vertices repeat their
// points' deltas, so the points' deltas alone give the bounds; a NaN or
// infinite sample gives a NaN or infinite delta (kGltfNotFinite with the
// earliest such sample, as a run in order would report it).
Status MeasureSamples(const GltfOutput& output, const VertexLayout& layout, const SampleReader& read,
                      Measured& measured) {
  const std::uint32_t points = output.numPoints;
  const std::uint32_t samples = output.numSamples;
  const std::uint64_t vertices = std::uint64_t{points} + layout.extraPoints.size();
  const std::size_t pointValues = 3 * std::size_t{points};
  const bool box = output.encoding.quantizeBits != 0;
  std::vector<float>& base = measured.base;
  base.assign(3 * vertices, 0.0f);
  if (output.mesh != nullptr) {
    std::copy(output.mesh->positions.begin(), output.mesh->positions.end(), base.begin());
  } else if (Status status = read(0, base.data()); !status.ok()) {
    return status;
  }
  for (std::size_t e = 0; e < layout.extraPoints.size(); ++e) {
    for (int c = 0; c < 3; ++c) base[pointValues + 3 * e + c] = base[3 * std::size_t{layout.extraPoints[e]} + c];
  }
  measured.baseBounds = BoundsOf<false, false>(base.data(), nullptr, vertices, nullptr);
  if (!measured.baseBounds.finite) return Status(StatusCode::kGltfNotFinite, 0, 0);

  std::vector<Bounds>& bounds = measured.bounds;
  bounds.assign(samples, Bounds{});
  const unsigned readers = static_cast<unsigned>(std::clamp<std::uint64_t>(
      kThreadBuffers / std::max<std::uint64_t>(12 * std::uint64_t{points}, 1), 1, ThreadsOf(output)));
  const std::size_t used = std::min<std::size_t>(readers, std::max<std::uint32_t>(samples, 1));
  std::vector<std::vector<float>> buffers(used, std::vector<float>(pointValues));
  std::vector<Bounds> seen(used, measured.baseBounds);  // of the positions each thread read
  // The earliest failing sample, as a run in order would report it.
  const Status first = internal::ParallelFor(samples, readers, [&](std::size_t index, unsigned worker) {
    const auto k = static_cast<std::uint32_t>(index);
    float* xyz = buffers[worker].data();
    if (Status status = read(k, xyz); !status.ok()) return status;
    bounds[k] = BoundsOf<true, false>(xyz, base.data(), points, nullptr);
    if (!bounds[k].finite) return Status(StatusCode::kGltfNotFinite, 0, k);
    if (box) seen[worker] = Union(seen[worker], BoundsOf<false, false>(xyz, nullptr, points, nullptr));
    return Status();
  });
  measured.box = measured.baseBounds;
  for (const Bounds& part : seen) measured.box = Union(measured.box, part);
  return first;
}

// How a buffer view is compressed with meshopt: its element size and codec.
struct ViewCodec {
  std::uint64_t stride = 0;
  bool triangles = false;  // the index codec (TRIANGLES), else the vertex codec (ATTRIBUTES)
};

// The binary buffer's small part (everything before the targets) and the
// buffer views and accessors that describe it, as they are added.
struct BufferHead {
  std::vector<unsigned char> bytes;
  Json bufferViews = Json::array();
  Json accessors = Json::array();
  std::vector<ViewCodec> codecs;  // one per view

  // A view of `length` bytes at `offset` of the buffer; its index. `element`
  // is the size of one element (the meshopt stride), `stride` the view's
  // byteStride (0: none).
  std::size_t AddView(std::uint64_t offset, std::uint64_t length, int target, int stride, std::uint64_t element = 4,
                      bool triangles = false) {
    Json view = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", length}};
    if (stride != 0) view["byteStride"] = stride;
    if (target != 0) view["target"] = target;
    bufferViews.push_back(std::move(view));
    codecs.push_back({stride != 0 ? static_cast<std::uint64_t>(stride) : element, triangles});
    return bufferViews.size() - 1;
  }
  // Appends `count` floats with a view of their own (elements of `element`
  // bytes); the view's index.
  std::size_t AddFloats(const float* values, std::size_t count, int target, std::uint64_t element = 4) {
    const std::uint64_t at = bytes.size();
    PutFloats(bytes, values, count);
    return AddView(at, bytes.size() - at, target, 0, element);
  }
  // The primitive's faces: TRIANGLES with an index accessor of their own
  // (the index codec when compressed), or POINTS without triangles.
  void AddFaces(Json& primitive, const std::vector<std::uint32_t>& triangles) {
    if (triangles.empty()) {
      primitive["mode"] = 0;
      return;
    }
    const std::uint64_t at = bytes.size();
    for (const std::uint32_t index : triangles) PutU32(bytes, index);
    primitive["indices"] = accessors.size();
    accessors.push_back({{"bufferView", AddView(at, bytes.size() - at, kElementArrayBuffer, 0, 4, true)},
                         {"componentType", kUnsignedInt},
                         {"count", triangles.size()},
                         {"type", "SCALAR"}});
    primitive["mode"] = 4;
  }
};

void PutU16(std::vector<unsigned char>& out, std::int32_t value) {
  out.push_back(static_cast<unsigned char>(value & 0xFF));
  out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

Json IntArray(const std::int32_t* v) { return Json::array({v[0], v[1], v[2]}); }

// The mesh's primitive without its targets: base POSITION (and NORMAL),
// TEXCOORD_0 where the layout has UVs, the triangles' indices (TRIANGLES) or
// none (POINTS).
Json AddPrimitive(BufferHead& head, const VertexLayout& layout, const Measured& measured, std::uint64_t vertices,
                  const TargetMaker& maker, const Grid* grid, const std::vector<float>& baseNormals) {
  Json attributes = Json::object();
  if (grid == nullptr) {
    const std::size_t positionView = head.AddFloats(measured.base.data(), measured.base.size(), kArrayBuffer, 12);
    attributes["POSITION"] = head.accessors.size();
    head.accessors.push_back({{"bufferView", positionView},
                              {"componentType", kFloat},
                              {"count", vertices},
                              {"type", "VEC3"},
                              {"min", measured.baseBounds.Min()},
                              {"max", measured.baseBounds.Max()}});
  } else {
    const std::uint64_t at = head.bytes.size();
    std::int32_t low[3] = {0x7FFF, 0x7FFF, 0x7FFF};
    std::int32_t high[3] = {0, 0, 0};
    const std::vector<std::int32_t>& q = maker.baseQ();
    for (std::size_t v = 0; v < vertices; ++v) {
      for (int c = 0; c < 3; ++c) {
        PutU16(head.bytes, q[3 * v + c]);
        low[c] = std::min(low[c], q[3 * v + c]);
        high[c] = std::max(high[c], q[3 * v + c]);
      }
      PutU16(head.bytes, 0);
    }
    attributes["POSITION"] = head.accessors.size();
    head.accessors.push_back({{"bufferView", head.AddView(at, head.bytes.size() - at, kArrayBuffer, 8)},
                              {"componentType", kShort},
                              {"normalized", true},
                              {"count", vertices},
                              {"type", "VEC3"},
                              {"min", IntArray(low)},
                              {"max", IntArray(high)}});
  }
  if (!baseNormals.empty()) {
    attributes["NORMAL"] = head.accessors.size();
    if (grid == nullptr) {
      head.accessors.push_back({{"bufferView", head.AddFloats(baseNormals.data(), baseNormals.size(), kArrayBuffer, 12)},
                                {"componentType", kFloat},
                                {"count", vertices},
                                {"type", "VEC3"}});
    } else {
      const std::uint64_t at = head.bytes.size();
      const std::vector<std::int32_t>& q = maker.baseNormalQ();
      for (std::size_t v = 0; v < vertices; ++v) {
        for (int c = 0; c < 3; ++c) head.bytes.push_back(static_cast<unsigned char>(static_cast<std::int8_t>(q[3 * v + c])));
        head.bytes.push_back(0);
      }
      head.accessors.push_back({{"bufferView", head.AddView(at, head.bytes.size() - at, kArrayBuffer, 4)},
                                {"componentType", kByte},
                                {"normalized", true},
                                {"count", vertices},
                                {"type", "VEC3"}});
    }
  }
  if (!layout.uvs.empty()) {
    const std::size_t view = head.AddFloats(layout.uvs.data(), layout.uvs.size(), kArrayBuffer, 8);
    attributes["TEXCOORD_0"] = head.accessors.size();
    head.accessors.push_back({{"bufferView", view}, {"componentType", kFloat}, {"count", vertices}, {"type", "VEC2"}});
  }
  Json primitive = {{"attributes", attributes}};
  head.AddFaces(primitive, layout.triangles);
  return primitive;
}

// The accessors of the weights animation's sampler.
struct AnimationAccessors {
  std::size_t times = 0;
  std::size_t weights = 0;
};

// The key times and the weights: target k at 1 at key k, 0 elsewhere; dense
// (S * S floats) or sparse (S indices k * S + k and S values over zeros).
AnimationAccessors AddAnimation(BufferHead& head, const GltfOutput& output) {
  const std::uint32_t samples = output.numSamples;
  AnimationAccessors animation;
  animation.times = head.accessors.size();
  head.accessors.push_back({{"bufferView", head.AddFloats(output.times.data(), samples, 0)},
                            {"componentType", kFloat},
                            {"count", samples},
                            {"type", "SCALAR"},
                            {"min", Json::array({Number(output.times.front())})},
                            {"max", Json::array({Number(output.times.back())})}});
  animation.weights = head.accessors.size();
  if (output.encoding.weights == GltfWeights::kDense) {
    const std::uint64_t at = head.bytes.size();
    const std::uint64_t count = std::uint64_t{samples} * samples;  // <= 4096^2: checked by CheckOutput
    head.bytes.resize(static_cast<std::size_t>(at + 4 * count), 0);  // +0.0f is all zero bits
    for (std::uint32_t k = 0; k < samples; ++k) {
      StoreU32(head.bytes.data() + at + 4 * (std::uint64_t{k} * samples + k), FloatBits(1.0f), ByteOrder::kLittle);
    }
    head.accessors.push_back({{"bufferView", head.AddView(at, 4 * count, 0, 0)},
                              {"componentType", kFloat},
                              {"count", count},
                              {"type", "SCALAR"}});
    return animation;
  }
  const std::uint64_t indicesAt = head.bytes.size();
  for (std::uint32_t k = 0; k < samples; ++k) {
    PutU32(head.bytes, static_cast<std::uint32_t>(std::uint64_t{k} * samples + k));
  }
  const std::uint64_t valuesAt = head.bytes.size();
  for (std::uint32_t k = 0; k < samples; ++k) PutU32(head.bytes, FloatBits(1.0f));
  const std::size_t indicesView = head.AddView(indicesAt, valuesAt - indicesAt, 0, 0);
  const std::size_t valuesView = head.AddView(valuesAt, head.bytes.size() - valuesAt, 0, 0);
  head.accessors.push_back({{"componentType", kFloat},
                            {"count", std::uint64_t{samples} * samples},
                            {"type", "SCALAR"},
                            {"sparse",
                             {{"count", samples},
                              {"indices", {{"bufferView", indicesView}, {"componentType", kUnsignedInt}}},
                              {"values", {{"bufferView", valuesView}}}}}});
  return animation;
}

// Where the targets' bytes lie: streamed as one view of `count` targets of
// `targetBytes` each (float output), or made into a spool file first, each
// target's regions with their (compressed) lengths.
struct SpooledTarget {
  std::uint64_t at = 0;              // offset in the spool
  std::uint64_t positionLength = 0;  // bytes of the POSITION region
  std::uint64_t normalAt = 0;        // offset of the NORMAL region after `at` (4-aligned)
  std::uint64_t normalLength = 0;    // bytes of the NORMAL region
  std::uint64_t length = 0;          // bytes of both, padded to 4
  TargetFigures figures;
};

// Meshopt compression of `size` bytes of elements of `stride` bytes.
std::vector<unsigned char> Compress(const unsigned char* data, std::size_t size, std::size_t stride, bool triangles,
                                    std::size_t vertices) {
  std::vector<unsigned char> out;
  if (triangles) {
    const std::size_t count = size / 4;
    std::vector<unsigned int> indices(count);
    for (std::size_t i = 0; i < count; ++i) indices[i] = LoadU32(data + 4 * i, ByteOrder::kLittle);
    out.resize(meshopt_encodeIndexBufferBound(count, vertices));
    out.resize(meshopt_encodeIndexBuffer(out.data(), out.size(), indices.data(), count));
  } else {
    const std::size_t count = size / stride;
    out.resize(meshopt_encodeVertexBufferBound(count, stride));
    out.resize(meshopt_encodeVertexBuffer(out.data(), out.size(), data, count, stride));
  }
  return out;
}

// Appends `data` and zeros up to a multiple of 4 bytes (a compressed view's
// byteLength is exact: the decoder reads its last bytes as the tail).
void AppendAligned(std::vector<unsigned char>& out, const std::vector<unsigned char>& data) {
  out.insert(out.end(), data.begin(), data.end());
  out.resize(Align4(out.size()), 0);
}

Json MeshoptView(std::uint64_t offset, std::uint64_t length, std::uint64_t stride, std::uint64_t count, bool triangles) {
  return {{"buffer", 0},
          {"byteOffset", offset},
          {"byteLength", length},
          {"byteStride", stride},
          {"mode", triangles ? "TRIANGLES" : "ATTRIBUTES"},
          {"count", count}};
}

// Compresses every view of the head: the bytes become the compressed ones
// (buffer 0), each view the same place in the fallback buffer 1 with the
// extension naming its compressed data.
void CompressHead(BufferHead& head, std::uint64_t vertices) {
  std::vector<unsigned char> compressed;
  for (std::size_t i = 0; i < head.codecs.size(); ++i) {
    Json& view = head.bufferViews[i];
    const auto offset = view["byteOffset"].get<std::uint64_t>();
    const auto length = view["byteLength"].get<std::uint64_t>();
    const ViewCodec& codec = head.codecs[i];
    const std::vector<unsigned char> data =
        Compress(head.bytes.data() + offset, static_cast<std::size_t>(length), static_cast<std::size_t>(codec.stride),
                 codec.triangles, static_cast<std::size_t>(vertices));
    view["buffer"] = 1;
    view["extensions"] = {{"EXT_meshopt_compression",
                           MeshoptView(compressed.size(), data.size(), codec.stride, length / codec.stride, codec.triangles)}};
    AppendAligned(compressed, data);
  }
  head.bytes = std::move(compressed);
}

// What the container step writes: the JSON text (padded to 4 bytes), the
// buffer's small part, and the size of each streamed target.
struct Document {
  std::string json;
  std::vector<unsigned char> head;
  std::uint64_t targetBytes = 0;  // bytes of one target in the buffer (streamed float targets)
  std::uint64_t binLength = 0;    // the whole buffer: head, then every target
};

// The JSON document step: the buffer's small part, the targets' views (one
// over all the streamed targets, an accessor each at byteOffset k *
// targetBytes; or one per spooled region), the mesh, node, scene and
// animation. `output` is the output as its keys: one sample per target.
Document MakeDocument(const std::string& binPath, const GltfOutput& output, const VertexLayout& layout,
                      const Measured& measured,
                      const TargetMaker& maker, const Grid* grid, const std::vector<float>& baseNormals,
                      const std::vector<SpooledTarget>* spool) {
  const std::uint32_t samples = output.numSamples;
  const std::uint64_t vertices = std::uint64_t{output.numPoints} + layout.extraPoints.size();
  const bool meshopt = output.encoding.meshopt;
  const bool normals = !baseNormals.empty();
  BufferHead head;
  Json primitive = AddPrimitive(head, layout, measured, vertices, maker, grid, baseNormals);
  const AnimationAccessors animation = AddAnimation(head, output);
  const std::uint64_t uncompressedHead = head.bytes.size();
  if (meshopt) CompressHead(head, vertices);

  Document document;
  const std::uint64_t targetsAt = head.bytes.size();
  Json targets = Json::array();
  Json names = Json::array();
  const auto vec3 = [&](std::size_t view, std::uint64_t offset, int type, bool normalized) {
    Json a = {{"bufferView", view}, {"byteOffset", offset}, {"componentType", type}};
    if (normalized) a["normalized"] = true;
    a["count"] = vertices;
    a["type"] = "VEC3";
    return a;
  };
  if (spool == nullptr) {
    document.targetBytes = maker.bytes();
    document.binLength = targetsAt + document.targetBytes * samples;
    const std::size_t targetsView = head.AddView(targetsAt, document.targetBytes * samples, kArrayBuffer, 12);
    for (std::uint32_t k = 0; k < samples; ++k) {
      Json target = {{"POSITION", head.accessors.size()}};
      Json position = vec3(targetsView, document.targetBytes * k, kFloat, false);
      position["min"] = measured.bounds[k].Min();
      position["max"] = measured.bounds[k].Max();
      head.accessors.push_back(std::move(position));
      if (normals) {
        target["NORMAL"] = head.accessors.size();
        head.accessors.push_back(vec3(targetsView, document.targetBytes * k + maker.positionBytes(), kFloat, false));
      }
      targets.push_back(std::move(target));
    }
  } else {
    std::uint64_t fallbackAt = uncompressedHead;
    const auto addRegion = [&](std::uint64_t spoolAt, std::uint64_t length, std::uint64_t rawLength, int stride) {
      if (!meshopt) return head.AddView(targetsAt + spoolAt, rawLength, kArrayBuffer, stride);
      Json view = {{"buffer", 1}, {"byteOffset", fallbackAt}, {"byteLength", rawLength}, {"byteStride", stride},
                   {"target", kArrayBuffer}};
      view["extensions"] = {{"EXT_meshopt_compression",
                             MeshoptView(targetsAt + spoolAt, length, static_cast<std::uint64_t>(stride), vertices, false)}};
      fallbackAt += Align4(rawLength);
      head.bufferViews.push_back(std::move(view));
      return head.bufferViews.size() - 1;
    };
    const int positionStride = static_cast<int>(maker.positionStride());
    const int normalStride = static_cast<int>(maker.normalStride());
    const int type = grid != nullptr ? kShort : kFloat;
    for (std::uint32_t k = 0; k < samples; ++k) {
      const SpooledTarget& t = (*spool)[k];
      Json target = {{"POSITION", head.accessors.size()}};
      Json position = vec3(addRegion(t.at, t.positionLength, maker.positionBytes(), positionStride), 0, type, grid != nullptr);
      if (grid != nullptr) {
        position["min"] = IntArray(t.figures.min);
        position["max"] = IntArray(t.figures.max);
      } else {
        position["min"] = measured.bounds[k].Min();
        position["max"] = measured.bounds[k].Max();
      }
      head.accessors.push_back(std::move(position));
      if (normals) {
        target["NORMAL"] = head.accessors.size();
        head.accessors.push_back(vec3(addRegion(t.at + t.normalAt, t.normalLength, maker.normalBytes(), normalStride), 0,
                                      grid != nullptr ? kByte : kFloat, grid != nullptr));
      }
      targets.push_back(std::move(target));
    }
    const SpooledTarget& last = spool->back();
    document.binLength = targetsAt + last.at + last.length;
    if (meshopt) document.targetBytes = fallbackAt;  // the fallback buffer's length, for its declaration
  }
  for (std::uint32_t k = 0; k < samples; ++k) {
    names.push_back(output.targetNames.empty() ? "sample_" + std::to_string(k) : output.targetNames[k]);
  }
  primitive["targets"] = std::move(targets);

  Json buffer = {{"byteLength", document.binLength}};
  if (output.container == GltfContainer::kGltf) buffer["uri"] = UriOf(FileNameOf(binPath));
  Json buffers = Json::array({std::move(buffer)});
  Json node = {{"name", output.name}, {"mesh", 0}};
  Json used = Json::array();
  if (grid != nullptr) {
    node["translation"] = Json::array({Number(grid->origin[0]), Number(grid->origin[1]), Number(grid->origin[2])});
    node["scale"] = Json::array({Number(grid->scale), Number(grid->scale), Number(grid->scale)});
    used.push_back("KHR_mesh_quantization");
  }
  if (meshopt) {
    buffers.push_back({{"byteLength", document.targetBytes},
                       {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}});
    used.push_back("EXT_meshopt_compression");
  }
  Json json = {
      {"asset", {{"version", "2.0"}, {"generator", "Ovrel " OVREL_VERSION_STRING}}},
  };
  if (!used.empty()) {
    json["extensionsUsed"] = used;
    json["extensionsRequired"] = used;
  }
  json["scene"] = 0;
  // The scene's name is not the node's: three.js r111 binds the clip to the
  // scene when they share one.
  json["scenes"] = Json::array({{{"name", output.name + " scene"}, {"nodes", Json::array({0})}}});
  json["nodes"] = Json::array({std::move(node)});
  // One plain material in place of glTF's default (fully metallic, one-sided).
  primitive["material"] = 0;
  json["materials"] = Json::array({{{"name", output.name},
                                    {"pbrMetallicRoughness", {{"baseColorFactor", Json::array({1.0, 1.0, 1.0, 1.0})},
                                                              {"metallicFactor", 0.0},
                                                              {"roughnessFactor", 0.5}}},
                                    {"doubleSided", true}}});
  json["meshes"] = Json::array({{{"name", output.name},
                                 {"primitives", Json::array({std::move(primitive)})},
                                 {"extras", {{"targetNames", std::move(names)}, {"ovrelPoints", output.numPoints}}}}});
  Json clip = {{"name", output.name},
               {"channels", Json::array({{{"sampler", 0}, {"target", {{"node", 0}, {"path", "weights"}}}}})},
               {"samplers", Json::array({{{"input", animation.times},
                                          {"output", animation.weights},
                                          {"interpolation", "LINEAR"}}})}};
  if (output.startFrame) clip["extras"] = {{"ovrelStartFrame", *output.startFrame}};
  json["animations"] = Json::array({std::move(clip)});
  json["accessors"] = std::move(head.accessors);
  json["bufferViews"] = std::move(head.bufferViews);
  json["buffers"] = std::move(buffers);
  document.json = json.dump();
  document.json.append(Align4(document.json.size()) - document.json.size(), ' ');
  document.head = std::move(head.bytes);
  return document;
}

// The targets step for float output (the second pass): every key's target
// in key order, as little-endian floats, to `data`. In order on one thread,
// through buffers that a thread of their own writes while the next sample is
// made; or, when the source may be read on several threads, made by several
// threads and written here in order. The bounds are made again: a source that
// changed in between would give a file whose min/max lie.
Status StreamTargets(OutputFile& data, const GltfOutput& output, const std::vector<std::uint32_t>& keys,
                     const Measured& measured, const TargetMaker& maker, const SampleReader& read) {
  const auto count = static_cast<std::uint32_t>(keys.size());
  const std::size_t targetBytes = maker.bytes();
  const std::size_t pointValues = 3 * std::size_t{output.numPoints};
  // At most kThreadBuffers bytes of samples in flight beyond the one sample
  // of the calling thread.
  const std::size_t budget = std::max<std::size_t>(1, kThreadBuffers / std::max<std::uint64_t>(targetBytes, 1));
  // Each thread holds a sample and a target; the ring two targets more.
  const unsigned makers =
      static_cast<unsigned>(std::min<std::size_t>(ThreadsOf(output), budget > 2 ? (budget - 2) / 2 : 0));
  const auto make = [&](std::uint32_t j, TargetScratch& scratch, unsigned char* at) {
    scratch.sample.resize(pointValues);
    if (Status status = read(keys[j], scratch.sample.data()); !status.ok()) return status;
    TargetFigures unused;
    return maker.Make(keys[j], measured.bounds[keys[j]], at, scratch, unused);
  };
  if (makers > 1 && count > 1) {
    return RunInOrder<TargetScratch>(
        count, makers, [] { return TargetScratch{}; },
        [&](std::uint32_t j, TargetScratch& scratch, std::vector<unsigned char>& bytes) {
          bytes.resize(targetBytes);
          return make(j, scratch, bytes.data());
        },
        [&](std::uint32_t, const std::vector<unsigned char>& bytes) { return data.Write(bytes.data(), bytes.size()); });
  }
  // Each key's target goes straight into the sink's buffer.
  TargetScratch scratch;
  Status streamed;
  PipelinedSink sink(data, std::max<std::size_t>(std::size_t{4} << 20, targetBytes), 3);
  for (std::uint32_t j = 0; j < count && streamed.ok(); ++j) {
    std::size_t room = 0;
    unsigned char* at = sink.Reserve(targetBytes, room);
    if (at == nullptr) break;  // Finish tells why
    streamed = make(j, scratch, at);
    if (streamed.ok()) sink.Advance(targetBytes);
  }
  if (!streamed.ok()) {
    sink.Stop();
    return streamed;
  }
  return sink.Finish();
}

// The targets step for quantized or compressed output: every key's target
// made (and compressed) on up to ThreadsOf(output) threads, or one when the
// source may not be read on several (the reads then take turns and the rest
// runs in parallel), written in key order to a spool file whose regions
// `spooled` records.
Status SpoolTargets(HeldInput& spool, const GltfOutput& output, const std::vector<std::uint32_t>& keys,
                    const Measured& measured, const TargetMaker& maker, const SampleReader& read,
                    std::vector<SpooledTarget>& spooled) {
  const auto count = static_cast<std::uint32_t>(keys.size());
  const std::size_t pointValues = 3 * std::size_t{output.numPoints};
  const std::size_t vertices = measured.base.size() / 3;
  const std::size_t budget = std::max<std::size_t>(1, kThreadBuffers / std::max<std::size_t>(2 * maker.bytes() + 4 * pointValues, 1));
  const unsigned asked = output.readInParallel ? ThreadsOf(output)
                                               : std::min(8u, internal::CoreCount());
  const unsigned threads = static_cast<unsigned>(std::clamp<std::size_t>(budget > 2 ? budget - 2 : 1, 1, asked));
  std::mutex turns;  // the reads' turns when the source takes one at a time
  spooled.assign(count, SpooledTarget{});
  struct Worker {
    TargetScratch scratch;
    std::vector<unsigned char> raw;
  };
  std::uint64_t at = 0;
  Status status = RunInOrder<Worker>(
      count, threads, [] { return Worker{}; },
      [&](std::uint32_t j, Worker& worker, std::vector<unsigned char>& bytes) {
        worker.scratch.sample.resize(pointValues);
        {
          std::unique_lock lock(turns, std::defer_lock);
          if (!output.readInParallel) lock.lock();
          if (Status s = read(keys[j], worker.scratch.sample.data()); !s.ok()) return s;
        }
        worker.raw.resize(maker.bytes());
        if (Status s = maker.Make(keys[j], measured.bounds[keys[j]], worker.raw.data(), worker.scratch, spooled[j].figures);
            !s.ok()) {
          return s;
        }
        SpooledTarget& t = spooled[j];
        if (output.encoding.meshopt) {
          bytes.clear();
          const std::vector<unsigned char> positions =
              Compress(worker.raw.data(), maker.positionBytes(), maker.positionStride(), false, vertices);
          t.positionLength = positions.size();
          AppendAligned(bytes, positions);
          t.normalAt = bytes.size();
          if (maker.normalBytes() != 0) {
            const std::vector<unsigned char> normals = Compress(worker.raw.data() + maker.positionBytes(), maker.normalBytes(),
                                                                maker.normalStride(), false, vertices);
            t.normalLength = normals.size();
            AppendAligned(bytes, normals);
          }
        } else {
          bytes.assign(worker.raw.begin(), worker.raw.end());
          t.positionLength = maker.positionBytes();
          t.normalAt = t.positionLength;
          t.normalLength = maker.normalBytes();
        }
        t.length = bytes.size();
        return Status();
      },
      [&](std::uint32_t j, const std::vector<unsigned char>& bytes) {
        spooled[j].at = at;
        at += bytes.size();
        return spool.Write(bytes);
      });
  if (status.ok()) status = spool.Flush();
  if (status.code() == StatusCode::kHoldFailed) return Status(StatusCode::kGltfSpoolFailed, status.systemError());
  return status;
}

// Copies `length` bytes of the spool to `data`.
Status CopySpool(HeldInput& spool, std::uint64_t length, OutputFile& data) {
  std::vector<unsigned char> chunk(std::size_t{4} << 20);
  for (std::uint64_t done = 0; done < length;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - done));
    if (Status status = spool.ReadAt(done, chunk.data(), size); !status.ok()) {
      return Status(StatusCode::kGltfSpoolFailed, status.systemError());
    }
    if (Status status = data.Write(chunk.data(), size); !status.ok()) return status;
    done += size;
  }
  return Status();
}

// Streams the buffer's large part into the data file of the container.
using BufferTail = std::function<Status(OutputFile& data)>;

// A name for this write's own buffer beside the .gltf at `path`:
// GltfBinPath(path, TAG) with 8 random characters that no file has now.
std::string FreshBinPath(const char* path) {
  static std::mt19937_64 random{std::random_device{}()};
  static std::mutex mutex;
  constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (;;) {
    std::string tag;
    {
      std::lock_guard lock(mutex);
      for (int i = 0; i < 8; ++i) tag += kAlphabet[random() % (sizeof kAlphabet - 1)];
    }
    std::string bin = GltfBinPath(path, tag);
    struct stat info {};
    if (::lstat(bin.c_str(), &info) != 0 && errno == ENOENT) return bin;
  }
}

// The folder part of `path` with its slash ("./" for a bare name).
std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string("./") : std::string(path.substr(0, slash + 1));
}

// The buffers of Ovrel's own .gltf at `path` that lie beside it under the
// names Ovrel gives them (NAME.bin, NAME.TAG.bin): what the file being
// replaced leaves behind. Empty for a file of another program.
std::vector<std::string> OwnBuffersOf(const char* path) {
  std::vector<std::string> names;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return names;
  struct stat info {};
  std::string text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < (std::int64_t{64} << 20)) {
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    for (ssize_t n; got < text.size() && (n = ::pread(fd, text.data() + got, text.size() - got,
                                                       static_cast<off_t>(got))) > 0;) {
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  const Json document = Json::parse(text, nullptr, false);
  if (!document.is_object()) return names;
  const Json* generator = nullptr;
  if (auto asset = document.find("asset"); asset != document.end() && asset->is_object()) {
    if (auto g = asset->find("generator"); g != asset->end() && g->is_string()) generator = &*g;
  }
  if (generator == nullptr || generator->get_ref<const std::string&>().rfind("Ovrel ", 0) != 0) return names;
  const auto buffers = document.find("buffers");
  if (buffers == document.end() || !buffers->is_array()) return names;
  const std::string plainName = FileNameOf(GltfBinPath(path, ""));  // NAME.bin
  const std::string name = plainName.substr(0, plainName.size() - 4);
  // UriOf leaves letters, digits and '.' as they are.
  const std::string prefix = UriOf(name) + ".";
  for (const Json& buffer : *buffers) {
    if (!buffer.is_object()) continue;
    const auto found = buffer.find("uri");
    if (found == buffer.end() || !found->is_string()) continue;
    const std::string& uri = found->get_ref<const std::string&>();
    if (uri == UriOf(plainName)) {
      names.push_back(plainName);
      continue;
    }
    const bool tagged = uri.size() == prefix.size() + 8 + 4 && uri.compare(0, prefix.size(), prefix) == 0 &&
                        uri.compare(uri.size() - 4, 4, ".bin") == 0 &&
                        std::all_of(uri.begin() + static_cast<std::ptrdiff_t>(prefix.size()), uri.end() - 4,
                                    [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
    if (tagged) names.push_back(name + "." + uri.substr(prefix.size(), 8) + ".bin");
  }
  return names;
}

// The bytes of a .glb of `document`: header, JSON chunk, BIN chunk.
std::uint64_t GlbSize(const Document& document) {
  return 12 + 8 + document.json.size() + 8 + Align4(document.binLength);
}

// Writes the GLB header, the JSON chunk and the BIN chunk's header to `out`;
// the caller checked GlbSize against 4 GiB.
Status WriteGlbHead(OutputFile& out, const Document& document) {
  std::vector<unsigned char> header;
  PutU32(header, kGlbMagic);
  PutU32(header, 2);
  PutU32(header, static_cast<std::uint32_t>(GlbSize(document)));
  PutU32(header, static_cast<std::uint32_t>(document.json.size()));
  PutU32(header, kChunkJson);
  if (Status status = out.Write(header.data(), header.size()); !status.ok()) return status;
  if (Status status = out.Write(document.json.data(), document.json.size()); !status.ok()) return status;
  header.clear();
  PutU32(header, static_cast<std::uint32_t>(Align4(document.binLength)));
  PutU32(header, kChunkBin);
  return out.Write(header.data(), header.size());
}

// The container step: a .glb (header, JSON chunk, BIN chunk of the head and
// then `tail`) in one file, or a .gltf with this write's own buffer at
// `binPath`, the pair all or nothing: both are written and flushed under
// temporary names, the buffer takes its new name, then the .gltf takes its
// name, switching at once from the old buffer to the new one; when that
// fails the new buffer goes again (OutputFile::CommitTogether). The buffers
// the replaced .gltf named (Ovrel's own, beside it) are removed after.
// Writers of .gltf files in one folder take turns for the naming (a lock on
// the folder), so that each removes the buffer of the file it replaced.
// kGltfTooLarge for a .glb beyond 4 GiB, before anything is opened. `bytes`:
// what was written in all; `result`: the files.
Status WriteContainer(const char* path, const std::string& binPath, const GltfOutput& output,
                      const Document& document, const BufferTail& tail, std::uint64_t& bytes, GltfWritten& result) {
  const bool glb = output.container == GltfContainer::kGlb;
  const std::uint64_t binChunk = Align4(document.binLength);
  const std::uint64_t total = GlbSize(document);
  if (glb && total > 0xFFFFFFFFu) return Status(StatusCode::kGltfTooLarge);
  bytes = glb ? total : document.json.size() + document.binLength;

  OutputFile bin;
  OutputFile main;
  result.failedFile = path;
  if (Status status = main.Open(path, output.options); !status.ok()) return status;
  if (!glb) {
    // A name of its own: never a file that is there.
    OutputOptions own = output.options;
    own.replace = false;
    result.failedFile = binPath;
    if (Status status = bin.Open(binPath.c_str(), own); !status.ok()) return status;
  }
  OutputFile& data = glb ? main : bin;
  result.failedFile = glb ? path : binPath;
  if (glb) {
    if (Status status = WriteGlbHead(main, document); !status.ok()) return status;
  }
  if (Status status = data.Write(document.head.data(), document.head.size()); !status.ok()) return status;
  if (Status status = tail(data); !status.ok()) return status;
  if (glb && binChunk != document.binLength) {
    static constexpr unsigned char kZeros[4] = {0, 0, 0, 0};
    if (Status status = data.Write(kZeros, binChunk - document.binLength); !status.ok()) return status;
  }
  if (glb) {
    struct stat old {};
    const bool existed = ::stat(path, &old) == 0;
    const Status status = main.Commit();
    if (status.ok() || status.committed()) {
      result.failedFile.clear();
      (existed ? result.filesReplaced : result.filesWritten) = 1;
    }
    return status;
  }
  if (Status status = bin.Stage(); !status.ok()) return status;
  result.failedFile = path;
  if (Status status = main.Write(document.json.data(), document.json.size()); !status.ok()) return status;
  if (Status status = main.Stage(); !status.ok()) return status;
  const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    while (::flock(folder, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  const std::vector<std::string> old = OwnBuffersOf(path);
  OutputFile* pair[] = {&bin, &main};
  std::size_t failed = 0, replaced = 0;
  const Status status = OutputFile::CommitTogether(pair, 2, failed, replaced);
  if (failed == 2) {
    result.failedFile.clear();
    result.filesReplaced = replaced;
    result.filesWritten = 2 - replaced;
    const std::string own = FileNameOf(binPath);
    for (const std::string& name : old) {
      if (name == own) continue;
      const std::string at = FolderOf(path) + name;
      if (::unlink(at.c_str()) == 0) result.removedBuffers.push_back(at);
    }
  } else {
    result.failedFile = failed == 0 ? binPath : path;
  }
  if (folder >= 0) ::close(folder);  // and the lock with it
  return status;
}

}  // namespace

std::string GltfBinPath(std::string_view gltfPath, std::string_view tag) {
  const std::size_t slash = gltfPath.rfind('/');
  const std::size_t dot = gltfPath.rfind('.');
  const bool hasExtension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash + 1);
  std::string bin(hasExtension ? gltfPath.substr(0, dot) : gltfPath);
  if (!tag.empty()) (bin += '.') += tag;
  return bin + ".bin";
}

// The steps: the refusals, the vertex layout, the bounds pass, the normals
// and the grid, the keys, the targets (spooled when quantized or
// compressed), the JSON document, then the container with the targets
// streamed or copied into its buffer.
Status WriteGltf(const char* path, const GltfOutput& output, const SampleReader& read, GltfWritten* written) {
  GltfWritten ignored;
  GltfWritten& files = written != nullptr ? *written : ignored;
  files = GltfWritten{};
  if (Status status = CheckOutput(output); !status.ok()) return status;
  const GltfEncoding& encoding = output.encoding;
  const VertexLayout layout = output.mesh != nullptr ? LayOut(*output.mesh) : VertexLayout{};
  Measured measured;
  if (Status status = MeasureSamples(output, layout, read, measured); !status.ok()) return status;
  const std::uint32_t points = output.numPoints;
  const std::size_t vertices = measured.base.size() / 3;

  const SmoothNormals normals =
      layout.triangles.empty() ? SmoothNormals() : SmoothNormals(layout, measured.base.data(), points);
  std::vector<float> baseNormals;
  if (!normals.empty()) {
    baseNormals.resize(3 * vertices);
    std::vector<double> sums;
    normals.Compute(measured.base.data(), baseNormals.data(), sums);
    // A point without area around it gets an upward normal (glTF's normals are unit vectors).
    for (std::size_t v = 0; v < vertices; ++v) {
      float* n = baseNormals.data() + 3 * v;
      if (n[0] == 0 && n[1] == 0 && n[2] == 0) n[1] = 1.0f;
    }
  }
  std::optional<Grid> grid;
  if (encoding.quantizeBits != 0) grid = GridOver(measured.box, encoding.quantizeBits);
  const Grid* gridOrNull = grid ? &*grid : nullptr;

  // The keys: every sample, or the reduction's.
  std::vector<std::uint32_t> keys;
  double reached = 0;
  if (encoding.reduces()) {
    if (Status status = ChooseKeys(output, read, gridOrNull, keys, reached); !status.ok()) return status;
  } else {
    keys.resize(output.numSamples);
    for (std::uint32_t k = 0; k < output.numSamples; ++k) keys[k] = k;
  }
  if (encoding.weights == GltfWeights::kDense && keys.size() > kMaxDenseGltfSamples) {
    return Status(StatusCode::kGltfDenseTooLarge, 0, keys.size());
  }
  // The output as its keys.
  GltfOutput keyed;
  keyed.numPoints = points;
  keyed.numSamples = static_cast<std::uint32_t>(keys.size());
  keyed.name = output.name;
  keyed.container = output.container;
  keyed.encoding = encoding;
  keyed.startFrame = output.startFrame;
  for (const std::uint32_t k : keys) {
    keyed.times.push_back(output.times[k]);
    if (!output.targetNames.empty()) keyed.targetNames.push_back(output.targetNames[k]);
  }
  Measured keyedMeasured;
  keyedMeasured.baseBounds = measured.baseBounds;
  for (const std::uint32_t k : keys) keyedMeasured.bounds.push_back(measured.bounds[k]);

  const TargetMaker maker(layout, measured.base, points, normals, baseNormals, gridOrNull);
  const bool spooled = grid.has_value() || encoding.meshopt;
  HeldInput spool;
  std::vector<SpooledTarget> regions;
  if (spooled) {
    if (Status status = SpoolTargets(spool, output, keys, measured, maker, read, regions); !status.ok()) return status;
    for (const SpooledTarget& t : regions) reached = std::max(reached, t.figures.keyError);
  }
  keyedMeasured.base = std::move(measured.base);
  const std::string binPath = output.container == GltfContainer::kGltf ? FreshBinPath(path) : std::string();
  files.binPath = binPath;
  const Document document = MakeDocument(binPath, keyed, layout, keyedMeasured, maker, gridOrNull, baseNormals,
                                         spooled ? &regions : nullptr);
  measured.base = std::move(keyedMeasured.base);
  std::uint64_t bytes = 0;
  const Status status = WriteContainer(
      path, binPath, output, document,
      [&](OutputFile& data) {
        if (spooled) return CopySpool(spool, document.binLength - document.head.size(), data);
        return StreamTargets(data, output, keys, measured, maker, read);
      },
      bytes, files);
  if (status.ok() || status.committed()) {
    files.bytes = bytes;
    files.targets = static_cast<std::uint32_t>(keys.size());
    files.maxError = reached;
    files.step = grid ? grid->step() : 0.0;
    files.normals = !normals.empty();
  }
  return status;
}

}  // namespace ovrel

namespace ovrel::internal {
namespace {

// `perPoint` (`width` floats per point) for every glTF vertex: the points',
// then each seam copy's point's.
std::vector<float> PerVertex(const float* perPoint, std::uint32_t points, const VertexLayout& layout, int width) {
  std::vector<float> values(perPoint, perPoint + std::size_t{points} * width);
  for (const std::uint32_t point : layout.extraPoints) {
    values.insert(values.end(), perPoint + std::size_t{point} * width, perPoint + (std::size_t{point} + 1) * width);
  }
  return values;
}

}  // namespace

// The glTF writer's steps for a mesh without targets: its vertex layout, its
// smooth normals (a normal of no area is (0, 1, 0), which glTF's unit rule
// allows), the buffer head and the GLB container.
Status WriteGltfMesh(OutputFile& out, const GltfMeshOutput& output) {
  const std::uint32_t points = output.numPoints;
  assert(output.mesh == nullptr || output.mesh->numVertices() == points);
  const VertexLayout layout = output.mesh != nullptr ? LayOut(*output.mesh) : VertexLayout{};
  const std::uint64_t vertices = std::uint64_t{points} + layout.extraPoints.size();
  const std::vector<float> base = PerVertex(output.rest, points, layout, 3);
  const Bounds bounds = BoundsOf<false, false>(base.data(), nullptr, vertices, nullptr);
  if (!bounds.finite) return Status(StatusCode::kGltfNotFinite, 0, 0);

  BufferHead head;
  Json attributes = Json::object();
  const auto addVectors = [&](const std::vector<float>& values, const char* type, int element) {
    const std::size_t view = head.AddFloats(values.data(), values.size(), kArrayBuffer, element);
    head.accessors.push_back({{"bufferView", view}, {"componentType", kFloat}, {"count", vertices}, {"type", type}});
    return head.accessors.size() - 1;
  };
  attributes["POSITION"] = addVectors(base, "VEC3", 12);
  head.accessors.back()["min"] = bounds.Min();
  head.accessors.back()["max"] = bounds.Max();
  if (!layout.triangles.empty()) {
    const SmoothNormals smooth(layout, output.rest, points);
    std::vector<float> normals(3 * vertices);
    std::vector<double> sums;
    smooth.Compute(output.rest, normals.data(), sums);
    for (std::size_t v = 0; v < vertices; ++v) {
      if (normals[3 * v] == 0.0f && normals[3 * v + 1] == 0.0f && normals[3 * v + 2] == 0.0f) normals[3 * v + 1] = 1.0f;
    }
    attributes["NORMAL"] = addVectors(normals, "VEC3", 12);
  }
  if (!layout.uvs.empty()) attributes["TEXCOORD_0"] = addVectors(layout.uvs, "VEC2", 8);
  const std::size_t textureUvs = addVectors(PerVertex(output.pointUvs, points, layout, 2), "VEC2", 8);
  if (!attributes.contains("TEXCOORD_0")) attributes["TEXCOORD_0"] = textureUvs;
  attributes["TEXCOORD_1"] = textureUvs;
  Json primitive = {{"attributes", std::move(attributes)}};
  head.AddFaces(primitive, layout.triangles);

  Document document;
  document.binLength = head.bytes.size();
  Json json = {
      {"asset", {{"version", "2.0"}, {"generator", "Ovrel " OVREL_VERSION_STRING}}},
      {"scene", 0},
      {"scenes", Json::array({{{"name", output.name}, {"nodes", Json::array({0})}}})},
      {"nodes", Json::array({{{"name", output.name}, {"mesh", 0}}})},
      {"meshes", Json::array({{{"name", output.name},
                               {"primitives", Json::array({std::move(primitive)})},
                               {"extras", {{"ovrelPoints", points}, {"vat", output.sidecar}}}}})},
      {"accessors", std::move(head.accessors)},
      {"bufferViews", std::move(head.bufferViews)},
      {"buffers", Json::array({{{"byteLength", document.binLength}}})},
  };
  document.json = json.dump();
  document.json.append(Align4(document.json.size()) - document.json.size(), ' ');
  document.head = std::move(head.bytes);
  if (GlbSize(document) > 0xFFFFFFFFu) return Status(StatusCode::kGltfTooLarge);
  if (Status status = WriteGlbHead(out, document); !status.ok()) return status;
  return out.Write(document.head.data(), document.head.size());
}

}  // namespace ovrel::internal
