#include "ovrel/gltf.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <optional>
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

}  // namespace

std::string GltfBinPath(std::string_view gltfPath) {
  const std::size_t slash = gltfPath.rfind('/');
  const std::size_t dot = gltfPath.rfind('.');
  const bool hasExtension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash + 1);
  return std::string(hasExtension ? gltfPath.substr(0, dot) : gltfPath) + ".bin";
}

Status WriteGltf(const char* path, const GltfOutput& output, const SampleReader& read) {
  const std::uint32_t points = output.numPoints;
  const std::uint32_t samples = output.numSamples;
  const BaseMesh* mesh = output.mesh;
  if (mesh != nullptr && mesh->numVertices() != points) {
    return Status(StatusCode::kMeshPointCount, 0, mesh->numVertices(), points);
  }
  if (samples == 0 || samples > kMaxGltfSamples || points == 0) return Status(StatusCode::kGltfTooLarge);
  if (output.times.size() != samples) return Status(StatusCode::kGltfBadTimes);
  for (std::uint32_t k = 0; k < samples; ++k) {
    const float t = output.times[k];
    if (!std::isfinite(t) || t < 0.0f || (k > 0 && !(t > output.times[k - 1]))) return Status(StatusCode::kGltfBadTimes);
  }
  assert(output.targetNames.empty() || output.targetNames.size() == samples);

  const VertexLayout layout = mesh != nullptr ? LayOut(*mesh) : VertexLayout{};
  const std::uint64_t vertices = std::uint64_t{points} + layout.extraPoints.size();
  const std::size_t pointValues = 3 * std::size_t{points};

  // The base: the mesh's positions, or sample 0.
  std::vector<float> base(3 * vertices);
  std::vector<float> sample(pointValues);
  if (mesh != nullptr) {
    std::copy(mesh->positions.begin(), mesh->positions.end(), base.begin());
  } else if (Status status = read(0, base.data()); !status.ok()) {
    return status;
  }
  for (std::size_t e = 0; e < layout.extraPoints.size(); ++e) {
    for (int c = 0; c < 3; ++c) base[pointValues + 3 * e + c] = base[3 * std::size_t{layout.extraPoints[e]} + c];
  }
  const Bounds baseBounds = BoundsOf<false, false>(base.data(), nullptr, vertices, nullptr);
  if (!baseBounds.finite) return Status(StatusCode::kGltfNotFinite, 0, 0);

  // First pass: the bounds of every target. The seam vertices repeat their
  // points' deltas, so the points' deltas alone give the bounds; a NaN or
  // infinite sample gives a NaN or infinite delta.
  std::vector<Bounds> bounds(samples);
  {
    const unsigned asked = !output.readInParallel ? 1
                           : output.threads != 0 ? output.threads
                                                 : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const unsigned readers = static_cast<unsigned>(std::clamp<std::uint64_t>(
        kThreadBuffers / std::max<std::uint64_t>(12 * std::uint64_t{points}, 1), 1, asked));
    std::vector<std::vector<float>> buffers(readers - 1, std::vector<float>(pointValues));
    // The earliest failing sample, as a run in order would report it.
    const Status first = internal::ParallelFor(samples, readers, [&](std::size_t index, unsigned worker) {
      const auto k = static_cast<std::uint32_t>(index);
      float* xyz = worker == 0 ? sample.data() : buffers[worker - 1].data();
      if (Status status = read(k, xyz); !status.ok()) return status;
      bounds[k] = BoundsOf<true, false>(xyz, base.data(), points, nullptr);
      return bounds[k].finite ? Status() : Status(StatusCode::kGltfNotFinite, 0, k);
    });
    if (!first.ok()) return first;
  }

  // The binary buffer: everything small first, the targets last.
  std::vector<unsigned char> head;
  Json bufferViews = Json::array();
  Json accessors = Json::array();
  const auto addView = [&](std::uint64_t offset, std::uint64_t length, int target, int stride) {
    Json view = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", length}};
    if (stride != 0) view["byteStride"] = stride;
    if (target != 0) view["target"] = target;
    bufferViews.push_back(std::move(view));
    return bufferViews.size() - 1;
  };
  PutFloats(head, base.data(), base.size());
  const std::size_t positionView = addView(0, head.size(), kArrayBuffer, 0);
  accessors.push_back({{"bufferView", positionView},
                       {"componentType", kFloat},
                       {"count", vertices},
                       {"type", "VEC3"},
                       {"min", baseBounds.Min()},
                       {"max", baseBounds.Max()}});
  Json attributes = {{"POSITION", 0}};
  if (!layout.uvs.empty()) {
    const std::uint64_t at = head.size();
    PutFloats(head, layout.uvs.data(), layout.uvs.size());
    attributes["TEXCOORD_0"] = accessors.size();
    accessors.push_back({{"bufferView", addView(at, head.size() - at, kArrayBuffer, 0)},
                         {"componentType", kFloat},
                         {"count", vertices},
                         {"type", "VEC2"}});
  }
  Json primitive = {{"attributes", attributes}};
  if (!layout.triangles.empty()) {
    const std::uint64_t at = head.size();
    for (const std::uint32_t index : layout.triangles) PutU32(head, index);
    primitive["indices"] = accessors.size();
    accessors.push_back({{"bufferView", addView(at, head.size() - at, kElementArrayBuffer, 0)},
                         {"componentType", kUnsignedInt},
                         {"count", layout.triangles.size()},
                         {"type", "SCALAR"}});
    primitive["mode"] = 4;
  } else {
    primitive["mode"] = 0;
  }
  const std::size_t timesAccessor = accessors.size();
  {
    const std::uint64_t at = head.size();
    PutFloats(head, output.times.data(), samples);
    accessors.push_back({{"bufferView", addView(at, head.size() - at, 0, 0)},
                         {"componentType", kFloat},
                         {"count", samples},
                         {"type", "SCALAR"},
                         {"min", Json::array({Number(output.times.front())})},
                         {"max", Json::array({Number(output.times.back())})}});
  }
  const std::size_t weightsAccessor = accessors.size();
  {
    const std::uint64_t indicesAt = head.size();
    for (std::uint32_t k = 0; k < samples; ++k) PutU32(head, static_cast<std::uint32_t>(std::uint64_t{k} * samples + k));
    const std::uint64_t valuesAt = head.size();
    for (std::uint32_t k = 0; k < samples; ++k) PutU32(head, FloatBits(1.0f));
    const std::size_t indicesView = addView(indicesAt, valuesAt - indicesAt, 0, 0);
    const std::size_t valuesView = addView(valuesAt, head.size() - valuesAt, 0, 0);
    accessors.push_back(
        {{"componentType", kFloat},
         {"count", std::uint64_t{samples} * samples},
         {"type", "SCALAR"},
         {"sparse",
          {{"count", samples},
           {"indices", {{"bufferView", indicesView}, {"componentType", kUnsignedInt}}},
           {"values", {{"bufferView", valuesView}}}}}});
  }
  const std::uint64_t targetsAt = head.size();
  const std::uint64_t targetBytes = 12 * vertices;
  const std::uint64_t binLength = targetsAt + targetBytes * samples;
  const std::size_t targetsView = addView(targetsAt, targetBytes * samples, kArrayBuffer, 12);
  Json targets = Json::array();
  Json names = Json::array();
  for (std::uint32_t k = 0; k < samples; ++k) {
    targets.push_back({{"POSITION", accessors.size()}});
    accessors.push_back({{"bufferView", targetsView},
                         {"byteOffset", targetBytes * k},
                         {"componentType", kFloat},
                         {"count", vertices},
                         {"type", "VEC3"},
                         {"min", bounds[k].Min()},
                         {"max", bounds[k].Max()}});
    names.push_back(output.targetNames.empty() ? "sample_" + std::to_string(k) : output.targetNames[k]);
  }
  primitive["targets"] = std::move(targets);

  const bool glb = output.container == GltfContainer::kGlb;
  const std::string binPath = glb ? std::string() : GltfBinPath(path);
  Json buffer = {{"byteLength", binLength}};
  if (!glb) buffer["uri"] = UriOf(FileNameOf(binPath));
  Json document = {
      {"asset", {{"version", "2.0"}, {"generator", "Ovrel " OVREL_VERSION_STRING}}},
      {"scene", 0},
      {"scenes", Json::array({{{"name", output.name}, {"nodes", Json::array({0})}}})},
      {"nodes", Json::array({{{"name", output.name}, {"mesh", 0}}})},
      {"meshes", Json::array({{{"name", output.name},
                               {"primitives", Json::array({std::move(primitive)})},
                               {"extras", {{"targetNames", std::move(names)}, {"ovrelPoints", points}}}}})},
      {"animations",
       Json::array({{{"name", output.name},
                     {"channels", Json::array({{{"sampler", 0}, {"target", {{"node", 0}, {"path", "weights"}}}}})},
                     {"samplers", Json::array({{{"input", timesAccessor},
                                                {"output", weightsAccessor},
                                                {"interpolation", "LINEAR"}}})}}})},
      {"accessors", std::move(accessors)},
      {"bufferViews", std::move(bufferViews)},
      {"buffers", Json::array({std::move(buffer)})},
  };
  std::string json = document.dump();
  json.append(Align4(json.size()) - json.size(), ' ');
  const std::uint64_t binChunk = Align4(binLength);
  const std::uint64_t total = 12 + 8 + json.size() + 8 + binChunk;
  if (glb && total > 0xFFFFFFFFu) return Status(StatusCode::kGltfTooLarge);

  OutputFile bin;
  OutputFile main;
  if (Status status = main.Open(path, output.options); !status.ok()) return status;
  if (!glb) {
    if (Status status = bin.Open(binPath.c_str(), output.options); !status.ok()) return status;
  }
  OutputFile& data = glb ? main : bin;
  if (glb) {
    std::vector<unsigned char> header;
    PutU32(header, kGlbMagic);
    PutU32(header, 2);
    PutU32(header, static_cast<std::uint32_t>(total));
    PutU32(header, static_cast<std::uint32_t>(json.size()));
    PutU32(header, kChunkJson);
    if (Status status = main.Write(header.data(), header.size()); !status.ok()) return status;
    if (Status status = main.Write(json.data(), json.size()); !status.ok()) return status;
    header.clear();
    PutU32(header, static_cast<std::uint32_t>(binChunk));
    PutU32(header, kChunkBin);
    if (Status status = main.Write(header.data(), header.size()); !status.ok()) return status;
  }
  if (Status status = data.Write(head.data(), head.size()); !status.ok()) return status;
  // Second pass: the targets in sample order, as little-endian floats. In
  // order on one thread, through buffers that a thread of their own writes
  // while the next sample is made; or, when the source may be read on
  // several threads, made by several threads and written here in order. The
  // bounds are made again: a source that changed in between would give a
  // file whose min/max lie.
  Status streamed;
  const unsigned threads = !output.readInParallel ? 1
                           : output.threads != 0 ? output.threads
                                                 : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  // At most kThreadBuffers bytes of samples in flight beyond the one sample
  // of the calling thread.
  const std::size_t budget = std::max<std::size_t>(1, kThreadBuffers / std::max<std::uint64_t>(targetBytes, 1));
  // Each thread holds a sample and a target; the ring two targets more.
  const unsigned makers = static_cast<unsigned>(std::min<std::size_t>(threads, budget > 2 ? (budget - 2) / 2 : 0));
  if (makers > 1 && samples > 1) {
    streamed = WriteTargetsInParallel(data, read, samples, points, base, layout.extraPoints, bounds,
                                      static_cast<std::size_t>(targetBytes), makers);
  } else {
    // Each sample's target goes straight into the sink's buffer.
    PipelinedSink sink(data, std::max<std::size_t>(std::size_t{4} << 20, static_cast<std::size_t>(targetBytes)), 3);
    for (std::uint32_t k = 0; k < samples && streamed.ok(); ++k) {
      if (Status status = read(k, sample.data()); !status.ok()) {
        streamed = status;
        break;
      }
      std::size_t room = 0;
      unsigned char* at = sink.Reserve(static_cast<std::size_t>(targetBytes), room);
      if (at == nullptr) break;  // Finish tells why
      streamed = MakeTarget(sample.data(), base.data(), points, layout.extraPoints, bounds[k], k, at);
      if (streamed.ok()) sink.Advance(static_cast<std::size_t>(targetBytes));
    }
    if (streamed.ok()) {
      streamed = sink.Finish();
    } else {
      sink.Stop();
    }
  }
  if (!streamed.ok()) return streamed;
  if (!glb) {
    if (Status status = main.Write(json.data(), json.size()); !status.ok()) return status;
    if (Status status = bin.Commit(); !status.ok()) return status;
  }
  return main.Commit();
}

}  // namespace ovrel
