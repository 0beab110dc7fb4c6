#include "ovrel/gltf.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "parallel.h"
#include "pipelined_sink.h"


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

// Makes target k of a sample (numPoints * 3 host floats) into `at`
// (targetBytes bytes, little-endian): sample - base for the points, then the
// seam vertices' copies. kGltfSourceChanged unless its bounds are `expected`.
Status MakeTarget(const float* sample, const float* base, std::uint32_t points, const std::vector<std::uint32_t>& extra,
                  const Bounds& expected, std::uint32_t k, unsigned char* at) {
  const Bounds again = BoundsOf<true, true>(sample, base, points, at);
  if (!SameBounds(again, expected)) return Status(StatusCode::kGltfSourceChanged, 0, k);
  const std::size_t pointValues = 3 * std::size_t{points};
  for (std::size_t e = 0; e < extra.size(); ++e) {
    std::memcpy(at + 4 * (pointValues + 3 * e), at + 12 * std::size_t{extra[e]}, 12);
  }
  if constexpr (kHostByteOrder != ByteOrder::kLittle) {
    const std::size_t bytes = 4 * (pointValues + 3 * extra.size());
    for (std::size_t i = 0; i < bytes; i += 4) StoreU32(at + i, LoadU32(at + i, kHostByteOrder), ByteOrder::kLittle);
  }
  return Status();
}

// The second pass on `threads` threads, this one among them: each makes
// whole targets into one of a ring of threads + 2 target buffers, and the
// thread that finds the next target in sample order made writes it and the
// ones after it that are ready: one writer at a time, in sample order. The
// first failure in sample order is returned, as a run on one thread would.
Status WriteTargetsInParallel(OutputFile& data, const SampleReader& read, std::uint32_t samples, std::uint32_t points,
                              const std::vector<float>& base, const std::vector<std::uint32_t>& extra,
                              const std::vector<Bounds>& bounds, std::size_t targetBytes, unsigned threads) {
  const std::size_t slots = std::size_t{threads} + 2;
  std::vector<std::vector<unsigned char>> ring(slots, std::vector<unsigned char>(targetBytes));
  std::vector<std::vector<float>> sampleOf(threads, std::vector<float>(3 * std::size_t{points}));
  std::vector<std::int64_t> made(slots, -1);  // the sample a slot holds, once made
  std::mutex mutex;
  std::condition_variable changed;
  std::uint32_t written = 0;  // targets in the file
  bool writing = false;       // a thread is writing targets
  Status writeFailed;
  std::uint32_t firstUnmade = samples;  // the lowest sample whose target failed
  Status unmade;
  const auto job = [&](std::size_t index, unsigned worker) -> Status {
    const auto k = static_cast<std::uint32_t>(index);
    const std::size_t slot = k % slots;
    {
      std::unique_lock lock(mutex);
      // The slot is free once the target `slots` before this one is written;
      // a failed write, or a failed target before this one, means never.
      changed.wait(lock, [&] { return k < written + slots || !writeFailed.ok() || firstUnmade < k; });
      if (!(k < written + slots)) return writeFailed.ok() ? unmade : writeFailed;
    }
    Status status = read(k, sampleOf[worker].data());
    if (status.ok()) status = MakeTarget(sampleOf[worker].data(), base.data(), points, extra, bounds[k], k, ring[slot].data());
    std::unique_lock lock(mutex);
    if (!status.ok()) {
      if (k < firstUnmade) {
        firstUnmade = k;
        unmade = status;
      }
      changed.notify_all();
      return status;
    }
    made[slot] = k;
    if (writing) return Status();  // the writing thread comes to it
    writing = true;
    while (writeFailed.ok() && written < samples && made[written % slots] == written) {
      const std::size_t at = written % slots;
      lock.unlock();
      Status wrote = data.Write(ring[at].data(), targetBytes);
      lock.lock();
      if (!wrote.ok()) {
        writeFailed = wrote;
        break;
      }
      ++written;
      changed.notify_all();
    }
    writing = false;
    changed.notify_all();
    return writeFailed;
  };
  const Status status = internal::ParallelFor(samples, threads, job);
  // A write fails only after every target before it was made.
  if (!writeFailed.ok()) return writeFailed;
  assert(!status.ok() || written == samples);
  return status;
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
  if (output.times.size() != samples) return Status(StatusCode::kGltfBadTimes);
  for (std::uint32_t k = 0; k < samples; ++k) {
    const float t = output.times[k];
    if (!std::isfinite(t) || t < 0.0f || (k > 0 && !(t > output.times[k - 1]))) return Status(StatusCode::kGltfBadTimes);
  }
  assert(output.targetNames.empty() || output.targetNames.size() == samples);
  return Status();
}

// Threads a pass may read on: 1 unless the source may be read in parallel.
unsigned ThreadsOf(const GltfOutput& output) {
  return !output.readInParallel ? 1
         : output.threads != 0  ? output.threads
                                : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
}

// What the first pass learns: the base positions of every glTF vertex (the
// mesh's, or sample 0, with the seam vertices' copies after the points), their
// bounds, and the bounds of every sample's target.
struct Measured {
  std::vector<float> base;    // 3 per glTF vertex
  Bounds baseBounds;
  std::vector<Bounds> bounds;  // one per sample
};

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
  std::vector<std::vector<float>> buffers(readers, std::vector<float>(pointValues));
  return internal::ParallelFor(samples, readers, [&](std::size_t index, unsigned worker) {
    const auto k = static_cast<std::uint32_t>(index);
    float* xyz = buffers[worker].data();
    if (Status status = read(k, xyz); !status.ok()) return status;
    bounds[k] = BoundsOf<true, false>(xyz, base.data(), points, nullptr);
    return bounds[k].finite ? Status() : Status(StatusCode::kGltfNotFinite, 0, k);
  });
}

// The binary buffer's small part (everything before the targets) and the
// buffer views and accessors that describe it, as they are added.
struct BufferHead {
  std::vector<unsigned char> bytes;
  Json bufferViews = Json::array();
  Json accessors = Json::array();

  // A view of `length` bytes at `offset` of the buffer; its index.
  std::size_t AddView(std::uint64_t offset, std::uint64_t length, int target, int stride) {
    Json view = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", length}};
    if (stride != 0) view["byteStride"] = stride;
    if (target != 0) view["target"] = target;
    bufferViews.push_back(std::move(view));
    return bufferViews.size() - 1;
  }
  // Appends `count` floats with a view of their own; the view's index.
  std::size_t AddFloats(const float* values, std::size_t count, int target) {
    const std::uint64_t at = bytes.size();
    PutFloats(bytes, values, count);
    return AddView(at, bytes.size() - at, target, 0);
  }
};

// The mesh's primitive without its targets: base POSITION, TEXCOORD_0 where
// the layout has UVs, the triangles' indices (TRIANGLES) or none (POINTS).
Json AddPrimitive(BufferHead& head, const VertexLayout& layout, const Measured& measured, std::uint64_t vertices) {
  const std::size_t positionView = head.AddFloats(measured.base.data(), measured.base.size(), kArrayBuffer);
  Json attributes = {{"POSITION", head.accessors.size()}};
  head.accessors.push_back({{"bufferView", positionView},
                            {"componentType", kFloat},
                            {"count", vertices},
                            {"type", "VEC3"},
                            {"min", measured.baseBounds.Min()},
                            {"max", measured.baseBounds.Max()}});
  if (!layout.uvs.empty()) {
    const std::size_t view = head.AddFloats(layout.uvs.data(), layout.uvs.size(), kArrayBuffer);
    attributes["TEXCOORD_0"] = head.accessors.size();
    head.accessors.push_back({{"bufferView", view}, {"componentType", kFloat}, {"count", vertices}, {"type", "VEC2"}});
  }
  Json primitive = {{"attributes", attributes}};
  if (!layout.triangles.empty()) {
    const std::uint64_t at = head.bytes.size();
    for (const std::uint32_t index : layout.triangles) PutU32(head.bytes, index);
    primitive["indices"] = head.accessors.size();
    head.accessors.push_back({{"bufferView", head.AddView(at, head.bytes.size() - at, kElementArrayBuffer, 0)},
                              {"componentType", kUnsignedInt},
                              {"count", layout.triangles.size()},
                              {"type", "SCALAR"}});
    primitive["mode"] = 4;
  } else {
    primitive["mode"] = 0;
  }
  return primitive;
}

// The accessors of the weights animation's sampler.
struct AnimationAccessors {
  std::size_t times = 0;
  std::size_t weights = 0;
};

// The key times and the weights (target k at 1 at key k, sparse).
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

// What the container step writes: the JSON text (padded to 4 bytes), the
// buffer's small part, and the size of each streamed target.
struct Document {
  std::string json;
  std::vector<unsigned char> head;
  std::uint64_t targetBytes = 0;  // bytes of one target in the buffer
  std::uint64_t binLength = 0;    // the whole buffer: head, then every target
};

// The JSON document step: the buffer's small part, one view over all the
// targets (one accessor each, byteOffset k * targetBytes), the mesh, node,
// scene and animation.
Document MakeDocument(const std::string& binPath, const GltfOutput& output, const VertexLayout& layout,
                      const Measured& measured) {
  const std::uint32_t samples = output.numSamples;
  const std::uint64_t vertices = std::uint64_t{output.numPoints} + layout.extraPoints.size();
  BufferHead head;
  Json primitive = AddPrimitive(head, layout, measured, vertices);
  const AnimationAccessors animation = AddAnimation(head, output);

  Document document;
  const std::uint64_t targetsAt = head.bytes.size();
  document.targetBytes = 12 * vertices;
  document.binLength = targetsAt + document.targetBytes * samples;
  const std::size_t targetsView = head.AddView(targetsAt, document.targetBytes * samples, kArrayBuffer, 12);
  Json targets = Json::array();
  Json names = Json::array();
  for (std::uint32_t k = 0; k < samples; ++k) {
    targets.push_back({{"POSITION", head.accessors.size()}});
    head.accessors.push_back({{"bufferView", targetsView},
                              {"byteOffset", document.targetBytes * k},
                              {"componentType", kFloat},
                              {"count", vertices},
                              {"type", "VEC3"},
                              {"min", measured.bounds[k].Min()},
                              {"max", measured.bounds[k].Max()}});
    names.push_back(output.targetNames.empty() ? "sample_" + std::to_string(k) : output.targetNames[k]);
  }
  primitive["targets"] = std::move(targets);

  Json buffer = {{"byteLength", document.binLength}};
  if (output.container == GltfContainer::kGltf) buffer["uri"] = UriOf(FileNameOf(binPath));
  Json json = {
      {"asset", {{"version", "2.0"}, {"generator", "Ovrel " OVREL_VERSION_STRING}}},
      {"scene", 0},
      {"scenes", Json::array({{{"name", output.name}, {"nodes", Json::array({0})}}})},
      {"nodes", Json::array({{{"name", output.name}, {"mesh", 0}}})},
      {"meshes", Json::array({{{"name", output.name},
                               {"primitives", Json::array({std::move(primitive)})},
                               {"extras", {{"targetNames", std::move(names)}, {"ovrelPoints", output.numPoints}}}}})},
      {"animations",
       Json::array({{{"name", output.name},
                     {"channels", Json::array({{{"sampler", 0}, {"target", {{"node", 0}, {"path", "weights"}}}}})},
                     {"samplers", Json::array({{{"input", animation.times},
                                                {"output", animation.weights},
                                                {"interpolation", "LINEAR"}}})}}})},
      {"accessors", std::move(head.accessors)},
      {"bufferViews", std::move(head.bufferViews)},
      {"buffers", Json::array({std::move(buffer)})},
  };
  document.json = json.dump();
  document.json.append(Align4(document.json.size()) - document.json.size(), ' ');
  document.head = std::move(head.bytes);
  return document;
}

// The targets step (the second pass): every sample's target in sample order,
// as little-endian floats, to `data`. In order on one thread, through buffers
// that a thread of their own writes while the next sample is made; or, when
// the source may be read on several threads, made by several threads and
// written here in order. The bounds are made again: a source that changed in
// between would give a file whose min/max lie.
Status StreamTargets(OutputFile& data, const GltfOutput& output, const VertexLayout& layout, const Measured& measured,
                     std::uint64_t targetBytes, const SampleReader& read) {
  const std::uint32_t samples = output.numSamples;
  const std::uint32_t points = output.numPoints;
  // At most kThreadBuffers bytes of samples in flight beyond the one sample
  // of the calling thread.
  const std::size_t budget = std::max<std::size_t>(1, kThreadBuffers / std::max<std::uint64_t>(targetBytes, 1));
  // Each thread holds a sample and a target; the ring two targets more.
  const unsigned makers =
      static_cast<unsigned>(std::min<std::size_t>(ThreadsOf(output), budget > 2 ? (budget - 2) / 2 : 0));
  if (makers > 1 && samples > 1) {
    return WriteTargetsInParallel(data, read, samples, points, measured.base, layout.extraPoints, measured.bounds,
                                  static_cast<std::size_t>(targetBytes), makers);
  }
  // Each sample's target goes straight into the sink's buffer.
  std::vector<float> sample(3 * std::size_t{points});
  Status streamed;
  PipelinedSink sink(data, std::max<std::size_t>(std::size_t{4} << 20, static_cast<std::size_t>(targetBytes)), 3);
  for (std::uint32_t k = 0; k < samples && streamed.ok(); ++k) {
    if (Status status = read(k, sample.data()); !status.ok()) {
      streamed = status;
      break;
    }
    std::size_t room = 0;
    unsigned char* at = sink.Reserve(static_cast<std::size_t>(targetBytes), room);
    if (at == nullptr) break;  // Finish tells why
    streamed = MakeTarget(sample.data(), measured.base.data(), points, layout.extraPoints, measured.bounds[k], k, at);
    if (streamed.ok()) sink.Advance(static_cast<std::size_t>(targetBytes));
  }
  if (!streamed.ok()) {
    sink.Stop();
    return streamed;
  }
  return sink.Finish();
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

// The container step: a .glb (header, JSON chunk, BIN chunk of the head and
// then `tail`) in one file, or a .gltf with this write's own buffer at
// `binPath`, the pair all or nothing: both are written and flushed under
// temporary names, the buffer takes its new name, then the .gltf takes its
// name, switching at once from the old buffer to the new one; when that
// fails the new buffer goes again (OutputFile::CommitTogether). The buffers
// the replaced .gltf named (Ovrel's own, beside it) are removed after.
// Writers of .gltf files in one folder take turns for the naming (a lock on
// the folder), so that each removes the buffer of the file it replaced.
// kGltfTooLarge for a .glb beyond 4 GiB, before anything is opened.
Status WriteContainer(const char* path, const std::string& binPath, const GltfOutput& output,
                      const Document& document, const BufferTail& tail, GltfWriteResult& result) {
  const bool glb = output.container == GltfContainer::kGlb;
  const std::uint64_t binChunk = Align4(document.binLength);
  const std::uint64_t total = 12 + 8 + document.json.size() + 8 + binChunk;
  if (glb && total > 0xFFFFFFFFu) return Status(StatusCode::kGltfTooLarge);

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
    std::vector<unsigned char> header;
    PutU32(header, kGlbMagic);
    PutU32(header, 2);
    PutU32(header, static_cast<std::uint32_t>(total));
    PutU32(header, static_cast<std::uint32_t>(document.json.size()));
    PutU32(header, kChunkJson);
    if (Status status = main.Write(header.data(), header.size()); !status.ok()) return status;
    if (Status status = main.Write(document.json.data(), document.json.size()); !status.ok()) return status;
    header.clear();
    PutU32(header, static_cast<std::uint32_t>(binChunk));
    PutU32(header, kChunkBin);
    if (Status status = main.Write(header.data(), header.size()); !status.ok()) return status;
  }
  if (Status status = data.Write(document.head.data(), document.head.size()); !status.ok()) return status;
  if (Status status = tail(data); !status.ok()) return status;
  if (glb) {
    struct stat old {};
    const bool existed = ::stat(path, &old) == 0;
    const Status status = main.Commit();
    if (status.ok() || status.committed()) {
      result.failedFile.clear();
      (existed ? result.replaced : result.written) = 1;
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
    result.replaced = replaced;
    result.written = 2 - replaced;
    const std::string own = FileNameOf(binPath);
    for (const std::string& name : old) {
      if (name == own) continue;
      const std::string at = FolderOf(path) + name;
      if (::unlink(at.c_str()) == 0) result.removed.push_back(at);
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

// The steps: the refusals, the vertex layout, the bounds pass, the JSON
// document, then the container with the targets streamed into its buffer.
Status WriteGltf(const char* path, const GltfOutput& output, const SampleReader& read, GltfWriteResult* written) {
  GltfWriteResult ignored;
  GltfWriteResult& result = written != nullptr ? *written : ignored;
  result = GltfWriteResult{};
  if (Status status = CheckOutput(output); !status.ok()) return status;
  const VertexLayout layout = output.mesh != nullptr ? LayOut(*output.mesh) : VertexLayout{};
  Measured measured;
  if (Status status = MeasureSamples(output, layout, read, measured); !status.ok()) return status;
  const std::string binPath = output.container == GltfContainer::kGltf ? FreshBinPath(path) : std::string();
  result.binPath = binPath;
  const Document document = MakeDocument(binPath, output, layout, measured);
  return WriteContainer(path, binPath, output, document, [&](OutputFile& data) {
    return StreamTargets(data, output, layout, measured, document.targetBytes, read);
  }, result);
}

}  // namespace ovrel
