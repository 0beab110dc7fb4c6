#include "ovrel/gltf.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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
#include "file_bytes.h"
#include "gltf_constants.h"

#include <deque>
#include <meshoptimizer.h>


namespace ovrel {

using Json = nlohmann::ordered_json;
using namespace internal;

// --- Reading ---------------------------------------------------------------

namespace {

// An accessor, checked against its data: every byte it names lies inside
// its buffer.
struct Accessor {
  const unsigned char* data = nullptr;  // first element, or null: zeros
  std::uint64_t count = 0;
  std::uint64_t stride = 0;
  int componentType = kFloat;
  int components = 1;
  bool normalized = false;
  // Sparse substitution: `sparseCount` indices of `indexSize` bytes, values
  // tightly packed.
  std::uint64_t sparseCount = 0;
  const unsigned char* sparseIndices = nullptr;
  int indexSize = 0;
  const unsigned char* sparseValues = nullptr;

  bool plainFloats() const { return componentType == kFloat && sparseCount == 0 && data != nullptr; }
};

int ComponentSize(int type) {
  switch (type) {
    case 5120: case 5121: return 1;
    case 5122: case 5123: return 2;
    case 5125: case 5126: return 4;
    default: return 0;
  }
}

int ComponentsOf(const std::string& type) {
  if (type == "SCALAR") return 1;
  if (type == "VEC2") return 2;
  if (type == "VEC3") return 3;
  if (type == "VEC4") return 4;
  if (type == "MAT2") return 4;
  if (type == "MAT3") return 9;
  if (type == "MAT4") return 16;
  return 0;
}

float LoadComponent(const unsigned char* p, int type, bool normalized) {
  switch (type) {
    case 5126: return FloatFromBits(LoadU32(p, ByteOrder::kLittle));
    case 5125: return static_cast<float>(LoadU32(p, ByteOrder::kLittle));
    case 5120: {
      const auto v = static_cast<std::int8_t>(p[0]);
      return normalized ? std::max(static_cast<float>(v) / 127.0f, -1.0f) : static_cast<float>(v);
    }
    case 5121: return normalized ? static_cast<float>(p[0]) / 255.0f : static_cast<float>(p[0]);
    case 5122: {
      const auto v = static_cast<std::int16_t>(p[0] | p[1] << 8);
      return normalized ? std::max(static_cast<float>(v) / 32767.0f, -1.0f) : static_cast<float>(v);
    }
    case 5123: {
      const auto v = static_cast<std::uint16_t>(p[0] | p[1] << 8);
      return normalized ? static_cast<float>(v) / 65535.0f : static_cast<float>(v);
    }
    default: return 0.0f;
  }
}

std::uint64_t SparseIndex(const Accessor& a, std::uint64_t i) {
  const unsigned char* p = a.sparseIndices + i * static_cast<std::uint64_t>(a.indexSize);
  switch (a.indexSize) {
    case 1: return p[0];
    case 2: return static_cast<std::uint64_t>(p[0] | p[1] << 8);
    default: return LoadU32(p, ByteOrder::kLittle);
  }
}

// Element `i`, component `c` of the dense part (zeros without a buffer view).
float DenseValue(const Accessor& a, std::uint64_t i, int c) {
  if (a.data == nullptr) return 0.0f;
  return LoadComponent(a.data + i * a.stride + static_cast<std::uint64_t>(c) * ComponentSize(a.componentType),
                       a.componentType, a.normalized);
}

float SparseValue(const Accessor& a, std::uint64_t s, int c) {
  const std::uint64_t size = static_cast<std::uint64_t>(ComponentSize(a.componentType));
  return LoadComponent(a.sparseValues + (s * static_cast<std::uint64_t>(a.components) + c) * size, a.componentType,
                       a.normalized);
}

// The first `count` elements of `a` as floats.
void Decode(const Accessor& a, std::uint64_t count, float* out) {
  const int n = a.components;
  if (a.data == nullptr) {
    std::fill(out, out + count * n, 0.0f);
  } else {
    for (std::uint64_t i = 0; i < count; ++i) {
      for (int c = 0; c < n; ++c) out[i * n + c] = DenseValue(a, i, c);
    }
  }
  for (std::uint64_t s = 0; s < a.sparseCount; ++s) {
    const std::uint64_t i = SparseIndex(a, s);
    if (i >= count) break;  // indices increase
    for (int c = 0; c < n; ++c) out[i * n + c] = SparseValue(a, s, c);
  }
}

// Calls visit(index, value) for every non-zero value of the scalar accessor
// `a`, in index order.
template <typename Visit>
void ForEachNonZero(const Accessor& a, const Visit& visit) {
  std::uint64_t s = 0;
  if (a.data != nullptr) {
    for (std::uint64_t i = 0; i < a.count; ++i) {
      float value;
      if (s < a.sparseCount && SparseIndex(a, s) == i) {
        value = SparseValue(a, s++, 0);
      } else {
        value = DenseValue(a, i, 0);
      }
      if (value != 0.0f) visit(i, value);
    }
    return;
  }
  for (; s < a.sparseCount; ++s) {
    const float value = SparseValue(a, s, 0);
    if (value != 0.0f) visit(SparseIndex(a, s), value);
  }
}

const Json* Member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A non-negative integer member; `fallback` when absent; false when present
// and not a non-negative integer.
bool Unsigned(const Json& object, const char* key, std::uint64_t& value, std::optional<std::uint64_t> fallback) {
  const Json* member = Member(object, key);
  if (member == nullptr) {
    if (!fallback) return false;
    value = *fallback;
    return true;
  }
  if (member->is_number_unsigned()) {
    value = member->get<std::uint64_t>();
    return true;
  }
  if (member->is_number_integer() && member->get<std::int64_t>() >= 0) {
    value = static_cast<std::uint64_t>(member->get<std::int64_t>());
    return true;
  }
  return false;
}

// Element `index` of the array member `key`, or null.
const Json* Element(const Json& document, const char* key, std::uint64_t index) {
  const Json* array = Member(document, key);
  if (array == nullptr || !array->is_array() || index >= array->size()) return nullptr;
  return &(*array)[static_cast<std::size_t>(index)];
}

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

bool DecodeBase64(std::string_view text, std::vector<unsigned char>& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    const int v = Base64Value(static_cast<unsigned char>(text[i]));
    if (v < 0) return false;
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<unsigned char>(bits >> 16));
      out.push_back(static_cast<unsigned char>(bits >> 8));
      out.push_back(static_cast<unsigned char>(bits));
      bits = 0;
      count = 0;
    }
  }
  for (; i < text.size(); ++i) {
    if (text[i] != '=') return false;
  }
  if (count == 1) return false;
  if (count == 2) out.push_back(static_cast<unsigned char>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<unsigned char>(bits >> 10));
    out.push_back(static_cast<unsigned char>(bits >> 2));
  }
  return true;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto hex = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Opens `name` (relative, no ".." segment) for reading beneath the folder
// `folder`: no symbolic link may lead out of it, and a FIFO or device does
// not block the open. The descriptor, or -1 with errno (EXDEV when the name
// leads out of the folder). Where openat2 is not to be had, every component
// is opened in turn without following symbolic links (ELOOP at a link).
int OpenBeneath(int folder, const std::string& name) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  int at = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  std::size_t begin = 0;
  while (at >= 0) {
    const std::size_t slash = name.find('/', begin);
    const std::string part = name.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
    const bool last = slash == std::string::npos;
    const int next = part.empty() || part == "."
                         ? ::fcntl(at, F_DUPFD_CLOEXEC, 0)
                         : ::openat(at, part.c_str(),
                                    last ? O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW
                                         : O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    const int error = errno;
    ::close(at);
    errno = error;
    at = next;
    if (last) break;
    begin = slash + 1;
  }
  return at;
}

}  // namespace

GltfUriLoader GltfFileLoader(std::string_view gltfPath) {
  const std::size_t slash = gltfPath.rfind('/');
  const std::string folder = slash == std::string_view::npos ? std::string(".") : std::string(gltfPath.substr(0, slash + 1));
  return [folder](std::string_view uri, std::uint64_t byteLength, std::vector<unsigned char>& bytes) -> Status {
    const std::string name = PercentDecode(uri);
    const std::size_t colon = name.find(':');
    const bool scheme = colon != std::string::npos && name.find('/') > colon;
    if (name.empty() || name.front() == '/' || scheme || name.find('\0') != std::string::npos) {
      return Status(StatusCode::kGltfUnsupported);
    }
    for (std::size_t begin = 0;;) {
      const std::size_t end = std::min(name.find('/', begin), name.size());
      if (name.compare(begin, end - begin, "..") == 0) return Status(StatusCode::kGltfBufferOutside);
      if (end == name.size()) break;
      begin = end + 1;
    }
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Status::FromErrno(StatusCode::kGltfBufferMissing);
    const int fd = OpenBeneath(dir, name);
    const int openError = errno;
    ::close(dir);
    if (fd < 0) {
      return openError == EXDEV ? Status(StatusCode::kGltfBufferOutside)
                                : Status(StatusCode::kGltfBufferMissing, openError);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      const int error = S_ISREG(info.st_mode) ? errno : 0;
      ::close(fd);
      return error != 0 ? Status(StatusCode::kGltfBufferMissing, error) : Status(StatusCode::kGltfBufferNotFile);
    }
    // The declared length at most, and no more than the file holds: a file
    // that grows while it is read does not grow the memory.
    const std::uint64_t want = std::min<std::uint64_t>(byteLength, static_cast<std::uint64_t>(info.st_size));
    Status status;
    try {
      bytes.assign(static_cast<std::size_t>(want), 0);
    } catch (const std::bad_alloc&) {
      status = Status(StatusCode::kOutOfMemory);
    }
    std::size_t got = 0;
    while (status.ok() && got < bytes.size()) {
      const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) status = Status::FromErrno(StatusCode::kGltfBufferMissing);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);  // shorter than declared: the reader refuses it
    return status;
  };
}

struct GltfMorphReader::State {
  std::vector<unsigned char> file;                   // the .glb or .gltf itself
  std::vector<std::vector<unsigned char>> buffers;  // loaded buffers, by index
  std::vector<bool> loaded;
  std::span<const unsigned char> binChunk;
  Json document;
  const GltfUriLoader* load = nullptr;

  std::uint32_t points = 0;
  std::uint64_t vertices = 0;
  std::vector<float> times;
  std::optional<double> startFrame;  // the animation's extras.ovrelStartFrame
  GltfInterpolation interpolation = GltfInterpolation::kLinear;
  std::string name;
  Accessor base;
  std::vector<Accessor> targets;   // data null and no sparse: a zero target
  std::vector<std::vector<std::pair<std::uint32_t, float>>> keyWeights;  // per key: (target, weight) != 0
  std::deque<std::vector<unsigned char>> decoded;  // the decoded meshopt views
  std::map<std::uint64_t, std::size_t> decodedViews;  // view index -> its bytes in `decoded`
  // Quantized positions: the node's transform (3 x 4, row-major) that undoes it.
  bool dequantize = false;
  double transform[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

  Status Decompress(std::uint64_t index, const Json& extension, std::span<const unsigned char>& bytes);
  Status NodeTransform(const Json& node);

  Status Buffer(std::uint64_t index, std::span<const unsigned char>& bytes);
  Status View(std::uint64_t index, std::span<const unsigned char>& bytes, std::uint64_t& stride);
  Status Resolve(std::uint64_t index, Accessor& accessor);
  Status Parse();
};

Status GltfMorphReader::State::Buffer(std::uint64_t index, std::span<const unsigned char>& bytes) {
  const Json* buffer = Element(document, "buffers", index);
  std::uint64_t declared = 0;
  if (buffer == nullptr || !Unsigned(*buffer, "byteLength", declared, std::nullopt)) {
    return Status(StatusCode::kGltfBadAccessor);
  }
  if (buffers.size() <= index) {
    buffers.resize(static_cast<std::size_t>(index) + 1);
    loaded.resize(static_cast<std::size_t>(index) + 1, false);
  }
  const Json* uri = Member(*buffer, "uri");
  std::span<const unsigned char> data;
  if (uri == nullptr) {
    // The GLB's binary chunk; only buffer 0 may be it.
    if (index != 0 || binChunk.data() == nullptr) return Status(StatusCode::kGltfBadAccessor);
    data = binChunk;
  } else {
    if (!uri->is_string()) return Status(StatusCode::kGltfBadFile);
    const std::string& text = uri->get_ref<const std::string&>();
    std::vector<unsigned char>& owned = buffers[static_cast<std::size_t>(index)];
    if (!loaded[static_cast<std::size_t>(index)]) {
      if (text.rfind("data:", 0) == 0) {
        const std::size_t comma = text.find(',');
        if (comma == std::string::npos || comma < 7 || text.compare(comma - 7, 7, ";base64") != 0 ||
            !DecodeBase64(std::string_view(text).substr(comma + 1), owned)) {
          return Status(StatusCode::kGltfUnsupported);
        }
      } else if (load == nullptr || !*load) {
        return Status(StatusCode::kGltfUnsupported);
      } else if (Status status = (*load)(text, declared, owned); !status.ok()) {
        return status;
      }
      loaded[static_cast<std::size_t>(index)] = true;
    }
    data = owned;
  }
  if (data.size() < declared) return Status(StatusCode::kGltfBadAccessor);
  bytes = data.first(static_cast<std::size_t>(declared));
  return Status();
}

Status GltfMorphReader::State::View(std::uint64_t index, std::span<const unsigned char>& bytes, std::uint64_t& stride) {
  const Json* view = Element(document, "bufferViews", index);
  std::uint64_t buffer = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  if (view == nullptr || !Unsigned(*view, "buffer", buffer, std::nullopt) || !Unsigned(*view, "byteOffset", offset, 0) ||
      !Unsigned(*view, "byteLength", length, std::nullopt) || !Unsigned(*view, "byteStride", stride, 0)) {
    return Status(StatusCode::kGltfBadAccessor);
  }
  if (const Json* extensions = Member(*view, "extensions")) {
    if (const Json* meshopt = Member(*extensions, "EXT_meshopt_compression")) {
      if (Status status = Decompress(index, *meshopt, bytes); !status.ok()) return status;
      if (length > bytes.size()) return Status(StatusCode::kGltfBadAccessor);
      bytes = bytes.first(static_cast<std::size_t>(length));
      return Status();
    }
  }
  std::span<const unsigned char> data;
  if (Status status = Buffer(buffer, data); !status.ok()) return status;
  if (ExactSize{offset} + length > data.size()) return Status(StatusCode::kGltfBadAccessor);
  bytes = data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  return Status();
}

// An EXT_meshopt_compression view, decoded once: count elements of
// byteStride bytes from the compressed bytes its own buffer range holds,
// then its filter.
Status GltfMorphReader::State::Decompress(std::uint64_t index, const Json& extension, std::span<const unsigned char>& bytes) {
  if (const auto it = decodedViews.find(index); it != decodedViews.end()) {
    bytes = decoded[it->second];
    return Status();
  }
  std::uint64_t buffer = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t stride = 0;
  std::uint64_t count = 0;
  const Json* mode = Member(extension, "mode");
  if (!Unsigned(extension, "buffer", buffer, std::nullopt) || !Unsigned(extension, "byteOffset", offset, 0) ||
      !Unsigned(extension, "byteLength", length, std::nullopt) || !Unsigned(extension, "byteStride", stride, std::nullopt) ||
      !Unsigned(extension, "count", count, std::nullopt) || mode == nullptr || !mode->is_string()) {
    return Status(StatusCode::kGltfBadAccessor);
  }
  const std::string& how = mode->get_ref<const std::string&>();
  std::string filter = "NONE";
  if (const Json* f = Member(extension, "filter")) {
    if (!f->is_string()) return Status(StatusCode::kGltfBadAccessor);
    filter = f->get<std::string>();
  }
  const bool attributes = how == "ATTRIBUTES";
  if (!(attributes ? stride != 0 && stride % 4 == 0 && stride <= 256 : (how == "TRIANGLES" || how == "INDICES") && (stride == 2 || stride == 4))) {
    return Status(StatusCode::kGltfUnsupported);
  }
  std::span<const unsigned char> data;
  if (Status status = Buffer(buffer, data); !status.ok()) return status;
  if (ExactSize{offset} + length > data.size()) return Status(StatusCode::kGltfBadAccessor);
  const ExactSize size = ExactSize{count} * stride;
  // The vertex codec stores at least 2 bits per 16 bytes: a larger claim is no
  // meshopt data (and must not make this reader allocate it).
  if (size > ExactSize{length} * 64 + 4096) return Status(StatusCode::kGltfBadCompression);
  std::vector<unsigned char>& out = decoded.emplace_back(static_cast<std::size_t>(size));
  const unsigned char* source = data.data() + offset;
  int failed = 0;
  if (attributes) {
    failed = meshopt_decodeVertexBuffer(out.data(), count, stride, source, length);
  } else if (how == "TRIANGLES") {
    failed = count % 3 != 0 ? -1 : meshopt_decodeIndexBuffer(out.data(), count, stride, source, length);
  } else {
    failed = meshopt_decodeIndexSequence(out.data(), count, stride, source, length);
  }
  if (failed != 0) return Status(StatusCode::kGltfBadCompression);
  if (filter == "OCTAHEDRAL" && attributes && (stride == 4 || stride == 8)) {
    meshopt_decodeFilterOct(out.data(), count, stride);
  } else if (filter == "QUATERNION" && attributes && stride == 8) {
    meshopt_decodeFilterQuat(out.data(), count, stride);
  } else if (filter == "EXPONENTIAL" && attributes) {
    meshopt_decodeFilterExp(out.data(), count, stride);
  } else if (filter != "NONE") {
    return Status(StatusCode::kGltfUnsupported);
  }
  decodedViews[index] = decoded.size() - 1;
  bytes = out;
  return Status();
}

// The node's local transform: its matrix, or translation * rotation * scale.
Status GltfMorphReader::State::NodeTransform(const Json& node) {
  const auto numbers = [&](const char* key, std::size_t count, double* out) {
    const Json* member = Member(node, key);
    if (member == nullptr) return true;
    if (!member->is_array() || member->size() != count) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!(*member)[i].is_number()) return false;
      out[i] = (*member)[i].get<double>();
      if (!std::isfinite(out[i])) return false;
    }
    return true;
  };
  double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major
  double t[3] = {0, 0, 0};
  double r[4] = {0, 0, 0, 1};
  double sc[3] = {1, 1, 1};
  if (!numbers("matrix", 16, matrix) || !numbers("translation", 3, t) || !numbers("rotation", 4, r) ||
      !numbers("scale", 3, sc)) {
    return Status(StatusCode::kGltfBadFile);
  }
  if (Member(node, "matrix") != nullptr) {
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 4; ++col) transform[4 * row + col] = matrix[4 * col + row];
    }
    return Status();
  }
  const double x = r[0], y = r[1], z = r[2], w = r[3];
  const double rotation[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                              2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                              2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) transform[4 * row + col] = rotation[3 * row + col] * sc[col];
    transform[4 * row + 3] = t[row];
  }
  return Status();
}

Status GltfMorphReader::State::Resolve(std::uint64_t index, Accessor& accessor) {
  const Status bad(StatusCode::kGltfBadAccessor);
  const Json* a = Element(document, "accessors", index);
  std::uint64_t componentType = 0;
  std::uint64_t offset = 0;
  if (a == nullptr || !Unsigned(*a, "componentType", componentType, std::nullopt) ||
      !Unsigned(*a, "count", accessor.count, std::nullopt) || !Unsigned(*a, "byteOffset", offset, 0)) {
    return bad;
  }
  const Json* type = Member(*a, "type");
  if (type == nullptr || !type->is_string()) return bad;
  accessor.components = ComponentsOf(type->get_ref<const std::string&>());
  accessor.componentType = static_cast<int>(componentType);
  const int size = componentType <= 5126 ? ComponentSize(accessor.componentType) : 0;
  if (accessor.components == 0 || size == 0 || accessor.count == 0) return bad;
  if (const Json* normalized = Member(*a, "normalized")) accessor.normalized = normalized->is_boolean() && normalized->get<bool>();
  const std::uint64_t element = static_cast<std::uint64_t>(accessor.components) * size;
  if (Member(*a, "bufferView") != nullptr) {
    std::uint64_t viewIndex = 0;
    if (!Unsigned(*a, "bufferView", viewIndex, std::nullopt)) return bad;
    std::span<const unsigned char> view;
    std::uint64_t stride = 0;
    if (Status status = View(viewIndex, view, stride); !status.ok()) return status;
    accessor.stride = stride == 0 ? element : stride;
    if (accessor.stride < element) return bad;
    // offset + (count - 1) * stride + element <= view length, exactly.
    if (ExactSize{offset} + ExactSize{accessor.count - 1} * accessor.stride + element > view.size()) return bad;
    accessor.data = view.data() + offset;
  }
  if (const Json* sparse = Member(*a, "sparse")) {
    const Json* indices = Member(*sparse, "indices");
    const Json* values = Member(*sparse, "values");
    std::uint64_t indexType = 0;
    std::uint64_t indexView = 0;
    std::uint64_t indexOffset = 0;
    std::uint64_t valueView = 0;
    std::uint64_t valueOffset = 0;
    if (indices == nullptr || values == nullptr || !Unsigned(*sparse, "count", accessor.sparseCount, std::nullopt) ||
        !Unsigned(*indices, "bufferView", indexView, std::nullopt) ||
        !Unsigned(*indices, "componentType", indexType, std::nullopt) || !Unsigned(*indices, "byteOffset", indexOffset, 0) ||
        !Unsigned(*values, "bufferView", valueView, std::nullopt) || !Unsigned(*values, "byteOffset", valueOffset, 0)) {
      return bad;
    }
    if (accessor.sparseCount == 0 || accessor.sparseCount > accessor.count) return bad;
    if (indexType != 5121 && indexType != 5123 && indexType != 5125) return bad;
    accessor.indexSize = ComponentSize(static_cast<int>(indexType));
    std::span<const unsigned char> view;
    std::uint64_t stride = 0;
    if (Status status = View(indexView, view, stride); !status.ok()) return status;
    if (ExactSize{indexOffset} + ExactSize{accessor.sparseCount} * accessor.indexSize > view.size()) return bad;
    accessor.sparseIndices = view.data() + indexOffset;
    if (Status status = View(valueView, view, stride); !status.ok()) return status;
    if (ExactSize{valueOffset} + ExactSize{accessor.sparseCount} * element > view.size()) return bad;
    accessor.sparseValues = view.data() + valueOffset;
    // Indices increase strictly and stay below the count.
    std::uint64_t previous = 0;
    for (std::uint64_t s = 0; s < accessor.sparseCount; ++s) {
      const std::uint64_t i = SparseIndex(accessor, s);
      if (i >= accessor.count || (s > 0 && i <= previous)) return bad;
      previous = i;
    }
  }
  return Status();
}

Status GltfMorphReader::State::Parse() {
  const Status unsupported(StatusCode::kGltfUnsupported);
  if (!document.is_object()) return Status(StatusCode::kGltfBadFile);
  const Json* asset = Member(document, "asset");
  const Json* version = asset != nullptr ? Member(*asset, "version") : nullptr;
  if (version == nullptr || !version->is_string() || version->get_ref<const std::string&>().rfind("2.", 0) != 0) {
    return Status(StatusCode::kGltfBadFile);
  }
  // Quantized and meshopt-compressed files are read; any other required
  // extension changes what the data means.
  if (const Json* required = Member(document, "extensionsRequired"); required != nullptr) {
    if (!required->is_array()) return Status(StatusCode::kGltfBadFile);
    for (const Json& extension : *required) {
      if (!extension.is_string() || (extension != "KHR_mesh_quantization" && extension != "EXT_meshopt_compression")) {
        return unsupported;
      }
    }
  }
  if (const Json* nodes = Member(document, "nodes"); nodes != nullptr && nodes->is_array()) {
    for (const Json& node : *nodes) {
      if (Member(node, "skin") != nullptr) return Status(StatusCode::kGltfSkinned);
    }
  }
  // The one weights channel.
  const Json* channel = nullptr;
  const Json* animation = nullptr;
  if (const Json* animations = Member(document, "animations"); animations != nullptr && animations->is_array()) {
    for (const Json& a : *animations) {
      const Json* channels = Member(a, "channels");
      if (channels == nullptr || !channels->is_array()) continue;
      for (const Json& c : *channels) {
        const Json* target = Member(c, "target");
        const Json* path = target != nullptr ? Member(*target, "path") : nullptr;
        if (path == nullptr || !path->is_string() || path->get_ref<const std::string&>() != "weights") continue;
        if (channel != nullptr) return Status(StatusCode::kGltfAmbiguous);
        channel = &c;
        animation = &a;
      }
    }
  }
  if (channel == nullptr) return Status(StatusCode::kGltfNoMorphAnimation);
  std::uint64_t nodeIndex = 0;
  std::uint64_t meshIndex = 0;
  std::uint64_t samplerIndex = 0;
  const Json* node = Unsigned(*Member(*channel, "target"), "node", nodeIndex, std::nullopt)
                         ? Element(document, "nodes", nodeIndex)
                         : nullptr;
  if (node == nullptr) return Status(StatusCode::kGltfNoMorphAnimation);
  const Json* mesh = Unsigned(*node, "mesh", meshIndex, std::nullopt) ? Element(document, "meshes", meshIndex) : nullptr;
  if (mesh == nullptr) return Status(StatusCode::kGltfNoMorphAnimation);
  const Json* primitives = Member(*mesh, "primitives");
  if (primitives == nullptr || !primitives->is_array() || primitives->empty()) return Status(StatusCode::kGltfNoMorphAnimation);
  if (primitives->size() != 1) return Status(StatusCode::kGltfAmbiguous);
  const Json& primitive = (*primitives)[0];
  const Json* targetList = Member(primitive, "targets");
  if (targetList == nullptr || !targetList->is_array() || targetList->empty()) return Status(StatusCode::kGltfNoMorphAnimation);
  if (const Json* meshName = Member(*mesh, "name"); meshName != nullptr && meshName->is_string()) {
    name = meshName->get<std::string>();
  } else if (const Json* nodeName = Member(*node, "name"); nodeName != nullptr && nodeName->is_string()) {
    name = nodeName->get<std::string>();
  }

  // The base and the targets.
  std::uint64_t positionIndex = 0;
  const Json* attributes = Member(primitive, "attributes");
  if (attributes == nullptr || !Unsigned(*attributes, "POSITION", positionIndex, std::nullopt)) {
    return Status(StatusCode::kGltfBadAccessor);
  }
  if (Status status = Resolve(positionIndex, base); !status.ok()) return status;
  // The positions and key times come from data: an accessor without a
  // buffer view would let a few bytes of JSON describe billions of points.
  if (base.components != 3 || base.componentType == kUnsignedInt || base.data == nullptr) return unsupported;
  // Quantized positions (KHR_mesh_quantization) come with the node's transform that undoes the quantization.
  if (base.componentType != kFloat) {
    dequantize = true;
    if (Status status = NodeTransform(*node); !status.ok()) return status;
  }
  vertices = base.count;
  if (vertices > 0xFFFFFFFFu) return Status(StatusCode::kGltfTooLarge);
  points = static_cast<std::uint32_t>(vertices);
  if (const Json* extras = Member(*mesh, "extras")) {
    std::uint64_t own = 0;
    if (Member(*extras, "ovrelPoints") != nullptr && Unsigned(*extras, "ovrelPoints", own, std::nullopt) && own <= vertices) {
      points = static_cast<std::uint32_t>(own);
    }
  }
  const std::uint64_t targetCount = targetList->size();
  if (targetCount > 0xFFFFFFFFu) return Status(StatusCode::kGltfTooLarge);
  targets.resize(static_cast<std::size_t>(targetCount));
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const Json& target = (*targetList)[t];
    if (!target.is_object()) return Status(StatusCode::kGltfBadAccessor);
    if (Member(target, "POSITION") == nullptr) continue;  // moves no point
    std::uint64_t index = 0;
    if (!Unsigned(target, "POSITION", index, std::nullopt)) return Status(StatusCode::kGltfBadAccessor);
    if (Status status = Resolve(index, targets[t]); !status.ok()) return status;
    if (targets[t].components != 3 || targets[t].componentType == kUnsignedInt) return unsupported;
    if (targets[t].count != vertices) return Status(StatusCode::kGltfBadAccessor);
  }

  // The sampler: key times and weights.
  const Json* sampler = Unsigned(*channel, "sampler", samplerIndex, std::nullopt) && Member(*animation, "samplers") != nullptr
                            ? Element(*animation, "samplers", samplerIndex)
                            : nullptr;
  std::uint64_t inputIndex = 0;
  std::uint64_t outputIndex = 0;
  if (sampler == nullptr || !Unsigned(*sampler, "input", inputIndex, std::nullopt) ||
      !Unsigned(*sampler, "output", outputIndex, std::nullopt)) {
    return Status(StatusCode::kGltfBadAccessor);
  }
  int valuesPerKey = 1;
  if (const Json* mode = Member(*sampler, "interpolation")) {
    const std::string text = mode->is_string() ? mode->get<std::string>() : std::string();
    if (text == "LINEAR") {
      interpolation = GltfInterpolation::kLinear;
    } else if (text == "STEP") {
      interpolation = GltfInterpolation::kStep;
    } else if (text == "CUBICSPLINE") {
      interpolation = GltfInterpolation::kCubicSpline;
      valuesPerKey = 3;
    } else {
      return unsupported;
    }
  }
  Accessor input;
  Accessor output;
  if (Status status = Resolve(inputIndex, input); !status.ok()) return status;
  if (Status status = Resolve(outputIndex, output); !status.ok()) return status;
  if (input.components != 1 || input.componentType != kFloat || input.data == nullptr || output.components != 1) {
    return unsupported;
  }
  if (output.componentType != kFloat && !(output.normalized && output.componentType <= 5123)) return unsupported;
  const std::uint64_t keys = input.count;
  if (keys > 0xFFFFFFFFu) return Status(StatusCode::kGltfTooLarge);
  if (ExactSize{keys} * targetCount * valuesPerKey != output.count) return Status(StatusCode::kGltfBadAccessor);
  times.resize(static_cast<std::size_t>(keys));
  Decode(input, keys, times.data());
  for (std::size_t k = 0; k < times.size(); ++k) {
    if (!std::isfinite(times[k]) || (k > 0 && !(times[k] > times[k - 1]))) return Status(StatusCode::kGltfBadTimes);
  }
  // Ovrel's own files keep the frame of key 0 here; anything else is ignored.
  if (const Json* extras = Member(*animation, "extras"); extras != nullptr && extras->is_object()) {
    if (const Json* start = Member(*extras, "ovrelStartFrame"); start != nullptr && start->is_number()) {
      const double frame = start->get<double>();
      if (std::isfinite(frame)) startFrame = frame;
    }
  }
  keyWeights.assign(static_cast<std::size_t>(keys), {});
  ForEachNonZero(output, [&](std::uint64_t index, float weight) {
    const std::uint64_t slot = index / targetCount;  // key * valuesPerKey + (0, 1 or 2)
    if (valuesPerKey == 3 && slot % 3 != 1) return;  // tangents
    keyWeights[static_cast<std::size_t>(slot / valuesPerKey)].emplace_back(static_cast<std::uint32_t>(index % targetCount),
                                                                           weight);
  });
  return Status();
}

GltfMorphReader::GltfMorphReader() = default;
GltfMorphReader::~GltfMorphReader() = default;
GltfMorphReader::GltfMorphReader(GltfMorphReader&&) noexcept = default;
GltfMorphReader& GltfMorphReader::operator=(GltfMorphReader&&) noexcept = default;

Status GltfMorphReader::Open(std::vector<unsigned char> bytes, const GltfUriLoader& load) {
  state_.reset();
  auto state = std::make_unique<State>();
  state->file = std::move(bytes);
  state->load = &load;
  const std::vector<unsigned char>& file = state->file;
  std::span<const unsigned char> json(file);
  if (file.size() >= 4 && LoadU32(file.data(), ByteOrder::kLittle) == kGlbMagic) {
    // 12-byte header, then chunks of length, type, data.
    if (file.size() < 20 || LoadU32(file.data() + 4, ByteOrder::kLittle) != 2) return Status(StatusCode::kGltfBadFile);
    const std::uint64_t length = std::min<std::uint64_t>(LoadU32(file.data() + 8, ByteOrder::kLittle), file.size());
    const std::uint64_t jsonLength = LoadU32(file.data() + 12, ByteOrder::kLittle);
    if (LoadU32(file.data() + 16, ByteOrder::kLittle) != kChunkJson || 20 + jsonLength > length) {
      return Status(StatusCode::kGltfBadFile);
    }
    json = std::span(file).subspan(20, static_cast<std::size_t>(jsonLength));
    const std::uint64_t next = Align4(20 + jsonLength);
    if (next + 8 <= length && LoadU32(file.data() + next + 4, ByteOrder::kLittle) == kChunkBin) {
      const std::uint64_t binLength = LoadU32(file.data() + next, ByteOrder::kLittle);
      if (next + 8 + binLength > length) return Status(StatusCode::kGltfBadFile);
      state->binChunk = std::span(file).subspan(static_cast<std::size_t>(next + 8), static_cast<std::size_t>(binLength));
    }
  }
  Status status;
  try {
    state->document = Json::parse(json.begin(), json.end(), nullptr, false);
    if (state->document.is_discarded()) return Status(StatusCode::kGltfBadFile);
    status = state->Parse();
  } catch (const std::bad_alloc&) {
    return Status(StatusCode::kOutOfMemory);
  } catch (const std::exception&) {
    return Status(StatusCode::kGltfBadFile);
  }
  if (!status.ok()) return status;
  state->load = nullptr;  // every buffer needed is loaded
  state->document = Json();
  state_ = std::move(state);
  return Status();
}

Status GltfMorphReader::Open(const char* path) {
  std::vector<unsigned char> bytes;
  if (Status status = internal::ReadWholeFile(path, bytes); !status.ok()) return status;
  const GltfUriLoader load = GltfFileLoader(path);
  return Open(std::move(bytes), load);
}

std::uint32_t GltfMorphReader::numPoints() const noexcept { return state_ ? state_->points : 0; }
std::uint32_t GltfMorphReader::numSamples() const noexcept {
  return state_ ? static_cast<std::uint32_t>(state_->times.size()) : 0;
}
std::optional<double> GltfMorphReader::startFrame() const noexcept {
  return state_ ? state_->startFrame : std::nullopt;
}

Timing GltfMorphReader::FrameTiming(double fps) const noexcept {
  assert(fps > 0 && std::isfinite(fps));
  Timing timing;
  if (!state_ || state_->times.empty()) return timing;
  const std::vector<float>& t = state_->times;
  timing.startFrame = static_cast<float>(state_->startFrame.value_or(0.0) + static_cast<double>(t[0]) * fps);
  if (t.size() >= 2) {
    timing.sampleRate = static_cast<float>((static_cast<double>(t[1]) - static_cast<double>(t[0])) * fps);
  }
  return timing;
}

const std::vector<float>& GltfMorphReader::times() const noexcept {
  static const std::vector<float> kNone;
  return state_ ? state_->times : kNone;
}
bool GltfMorphReader::quantized() const noexcept { return state_ && state_->dequantize; }
bool GltfMorphReader::compressed() const noexcept { return state_ && !state_->decodedViews.empty(); }

GltfInterpolation GltfMorphReader::interpolation() const noexcept {
  return state_ ? state_->interpolation : GltfInterpolation::kLinear;
}
const std::string& GltfMorphReader::name() const noexcept {
  static const std::string kNone;
  return state_ ? state_->name : kNone;
}

Status GltfMorphReader::ReadSample(std::uint32_t sample, float* xyz) const {
  assert(state_ && sample < state_->times.size());
  const State& s = *state_;
  const std::uint64_t points = s.points;
  const std::size_t values = static_cast<std::size_t>(3 * points);
  Decode(s.base, points, xyz);
  std::vector<float> decoded;
  for (const auto& [target, weight] : s.keyWeights[sample]) {
    const Accessor& t = s.targets[target];
    if (t.data == nullptr && t.sparseCount == 0) continue;
    if (t.plainFloats() && t.stride == 12 && kHostByteOrder == ByteOrder::kLittle) {
      for (std::size_t i = 0; i < values; ++i) {
        float d;
        std::memcpy(&d, t.data + 4 * i, 4);
        xyz[i] = xyz[i] + weight * d;
      }
      continue;
    }
    decoded.resize(values);
    Decode(t, points, decoded.data());
    for (std::size_t i = 0; i < values; ++i) xyz[i] = xyz[i] + weight * decoded[i];
  }
  if (s.dequantize) {
    const double* m = s.transform;
    for (std::size_t i = 0; i < values; i += 3) {
      const double x = xyz[i], y = xyz[i + 1], z = xyz[i + 2];
      for (int row = 0; row < 3; ++row) {
        xyz[i + row] = static_cast<float>(m[4 * row] * x + m[4 * row + 1] * y + m[4 * row + 2] * z + m[4 * row + 3]);
      }
    }
  }
  return Status();
}

}  // namespace ovrel

