#include "ovrel/vat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <csetjmp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <new>
#include <string>
#include <vector>

#include <openexr.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include "gltf_mesh.h"

namespace ovrel {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kSidecarExtension[] = ".vat.json";

bool EndsWithNoCaseAscii(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    const char a = text[text.size() - end.size() + i];
    const char lower = a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a;
    if (lower != end[i]) return false;
  }
  return true;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The bounds of the offsets so far, per axis.
struct Bounds {
  float min[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
  float max[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};

  bool operator==(const Bounds& other) const {
    return std::memcmp(min, other.min, sizeof min) == 0 && std::memcmp(max, other.max, sizeof max) == 0;
  }
};

// Turns a sample (points * 3 floats) into its offsets from `rest` in place
// and widens `bounds` by them. False when an offset is NaN or infinite.
bool MakeOffsets(float* xyz, const float* rest, std::size_t points, Bounds& bounds) {
  bool finite = true;
  float lo[3] = {bounds.min[0], bounds.min[1], bounds.min[2]};
  float hi[3] = {bounds.max[0], bounds.max[1], bounds.max[2]};
  for (std::size_t i = 0; i < points; ++i) {
    for (int c = 0; c < 3; ++c) {
      const float v = xyz[3 * i + c] - rest[3 * i + c];
      xyz[3 * i + c] = v;
      finite = finite && std::fabs(v) <= FLT_MAX;
      lo[c] = v < lo[c] ? v : lo[c];
      hi[c] = v > hi[c] ? v : hi[c];
    }
  }
  for (int c = 0; c < 3; ++c) {
    bounds.min[c] = lo[c];
    bounds.max[c] = hi[c];
  }
  return finite;
}

// --- The position texture's encoders --------------------------------------

// Takes the rows of one sample at a time, in order.
class TextureEncoder {
 public:
  virtual ~TextureEncoder() = default;
  // `texels` holds rowsPerFrame * width RGBA float texels (offsets, A = 1,
  // padding 0) of the next sample.
  virtual Status WriteSample(const float* texels, std::uint32_t sample) = 0;
  // After the last sample: the file's closing bytes.
  virtual Status Finish() = 0;
};

// The bits of the half float nearest to `value` (ties to even), as the EXR
// library's own conversion gives them; beyond 65,519.99 in magnitude,
// infinity.
std::uint16_t HalfBits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude > 0x7F800000u) return static_cast<std::uint16_t>(sign | 0x7E00u);  // NaN
  if (magnitude >= 0x477FF000u) return static_cast<std::uint16_t>(sign | 0x7C00u);  // 65,520 and up
  const std::uint32_t exponent = magnitude >> 23;
  std::uint32_t mantissa = magnitude & 0x7FFFFFu;
  std::uint32_t shift = 13;
  std::uint32_t half = 0;
  if (exponent >= 113) {  // a normal half: exponent - 112 in 1..30
    half = (exponent - 112) << 10;
  } else {  // a subnormal half or zero: m * 2^-24
    if (exponent < 102) return sign;  // below 2^-25: rounds to zero
    mantissa |= 0x800000u;
    shift = 126 - exponent;  // 14 to 24
  }
  const std::uint32_t kept = mantissa >> shift;
  const std::uint32_t rest = mantissa & ((1u << shift) - 1);
  const std::uint32_t tie = 1u << (shift - 1);
  half += kept;
  if (rest > tie || (rest == tie && (kept & 1u) != 0)) ++half;  // a carry moves into the exponent
  return static_cast<std::uint16_t>(sign | half);
}

// An encoding pipeline's wait and write steps that leave the compressed chunk
// in its buffer, for the thread that writes the chunks in order (the
// library's own wait insists on that order on the worker thread).
exr_result_t KeepChunk(exr_encode_pipeline_t*) { return EXR_ERR_SUCCESS; }

// Where the EXR library's writes go, and the first failure.
struct ExrSink {
  OutputFile* out = nullptr;
  std::uint64_t end = 0;  // bytes written so far
  Status status;
};

// The EXR library writes by offset: its chunk offset table is reserved after
// the header and filled in at the end, so an earlier offset is a positioned
// write; a gap before a later one is zeros.
std::int64_t ExrWrite(exr_const_context_t, void* user, const void* buffer, std::uint64_t size, std::uint64_t offset,
                      exr_stream_error_func_ptr_t) {
  auto* sink = static_cast<ExrSink*>(user);
  if (!sink->status.ok()) return -1;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::uint64_t left = size;
  if (offset < sink->end) {
    const std::uint64_t inside = std::min(left, sink->end - offset);
    sink->status = sink->out->WriteAt(offset, bytes, static_cast<std::size_t>(inside));
    bytes += inside;
    left -= inside;
    offset += inside;
  }
  static constexpr unsigned char kZeros[4096] = {};
  while (sink->status.ok() && left != 0 && offset > sink->end) {
    const std::uint64_t gap = std::min<std::uint64_t>(offset - sink->end, sizeof kZeros);
    sink->status = sink->out->Write(kZeros, static_cast<std::size_t>(gap));
    sink->end += gap;
  }
  if (sink->status.ok() && left != 0) {
    sink->status = sink->out->Write(bytes, static_cast<std::size_t>(left));
    sink->end += left;
  }
  return sink->status.ok() ? static_cast<std::int64_t>(size) : -1;
}

// The library's own messages are not printed: a failure comes back as a code.
void ExrQuiet(exr_const_context_t, exr_result_t, const char*) {}

// RGBA EXR through the OpenEXR core library (C): FLOAT or HALF channels, ZIP
// (16 scanlines per chunk, zlib level 4), increasing Y. A sample's rows are
// gathered into the chunk being filled; a full chunk is packed and compressed
// on a worker thread (pipelines on several threads are the library's own way
// to share a context) and written here in order, so that the bytes do not
// depend on the threads. A ring of threads + 2 chunks bounds the memory.
class ExrEncoder final : public TextureEncoder {
 public:
  ExrEncoder(OutputFile& out, const VatLayout& layout, bool halfFloats)
      : layout_(layout), half_(halfFloats), bytesPerValue_(halfFloats ? 2 : 4) {
    sink_.out = &out;
  }
  ~ExrEncoder() override {
    StopWorkers();
    for (Chunk& chunk : ring_) {
      if (chunk.initialized) exr_encoding_destroy(context_, &chunk.pipeline);
    }
    if (context_ != nullptr) exr_finish(&context_);
  }

  Status Open(const char* name) {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.user_data = &sink_;
    init.write_fn = ExrWrite;
    init.error_handler_fn = ExrQuiet;
    if (exr_start_write(&context_, name, EXR_WRITE_FILE_DIRECTLY, &init) != EXR_ERR_SUCCESS) return Failure();
    int part = 0;
    if (exr_add_part(context_, "vat", EXR_STORAGE_SCANLINE, &part) != EXR_ERR_SUCCESS ||
        exr_initialize_required_attr_simple(context_, part, static_cast<std::int32_t>(layout_.width),
                                            static_cast<std::int32_t>(layout_.height),
                                            EXR_COMPRESSION_ZIP) != EXR_ERR_SUCCESS ||
        exr_set_zip_compression_level(context_, part, 4) != EXR_ERR_SUCCESS) {
      return Failure();
    }
    for (const char* channel : {"R", "G", "B", "A"}) {
      if (exr_add_channel(context_, part, channel, half_ ? EXR_PIXEL_HALF : EXR_PIXEL_FLOAT,
                          EXR_PERCEPTUALLY_LINEAR, 1, 1) != EXR_ERR_SUCCESS) {
        return Failure();
      }
    }
    if (exr_write_header(context_) != EXR_ERR_SUCCESS) return Failure();
    int lines = 0;
    if (exr_get_scanlines_per_chunk(context_, part, &lines) != EXR_ERR_SUCCESS || lines <= 0) return Failure();
    linesPerChunk_ = static_cast<std::uint32_t>(lines);
    // One worker per core, at most 8, and no more than there are chunks.
    const std::uint64_t chunks = (layout_.height + linesPerChunk_ - 1) / linesPerChunk_;
    const unsigned workers = static_cast<unsigned>(
        std::min<std::uint64_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u), chunks));
    ring_ = std::vector<Chunk>(workers + 2);
    for (Chunk& chunk : ring_) chunk.rows.resize(std::size_t{linesPerChunk_} * RowBytes());
    try {
      for (unsigned t = 0; t < workers; ++t) pool_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Fewer threads (a process limit): those there are share the chunks;
      // with none, Submit compresses each chunk itself.
    }
    return Status();
  }

  Status WriteSample(const float* texels, std::uint32_t sample) override {
    (void)sample;
    const std::size_t values = 4 * std::size_t{layout_.width};
    for (std::uint32_t r = 0; r < layout_.rowsPerFrame; ++r) {
      Chunk& chunk = ring_[submitted_ % ring_.size()];
      unsigned char* row = chunk.rows.data() + std::size_t{filled_} * RowBytes();
      const float* from = texels + r * values;
      if (half_) {
        for (std::size_t i = 0; i < values; ++i) {
          const std::uint16_t bits = HalfBits(from[i]);
          std::memcpy(row + 2 * i, &bits, 2);
        }
      } else {
        std::memcpy(row, from, 4 * values);
      }
      if (++filled_ == linesPerChunk_) {
        if (Status status = Submit(); !status.ok()) return status;
      }
    }
    return Status();
  }

  Status Finish() override {
    if (filled_ != 0) {
      if (Status status = Submit(); !status.ok()) return status;
    }
    if (Status status = WriteDone(0); !status.ok()) return status;
    StopWorkers();
    for (Chunk& chunk : ring_) {
      if (chunk.initialized) exr_encoding_destroy(context_, &chunk.pipeline);
      chunk.initialized = false;
    }
    // The chunk offset table is written here.
    const exr_result_t finished = exr_finish(&context_);
    context_ = nullptr;
    if (!sink_.status.ok()) return sink_.status;
    return finished == EXR_ERR_SUCCESS ? Status() : Status(StatusCode::kVatEncodeFailed);
  }

 private:
  enum class State { kFilling, kQueued, kDone };
  struct Chunk {
    std::vector<unsigned char> rows;
    exr_encode_pipeline_t pipeline{};
    bool initialized = false;
    State state = State::kFilling;
    exr_result_t result = EXR_ERR_SUCCESS;
  };

  std::size_t RowBytes() const { return 4 * std::size_t{layout_.width} * bytesPerValue_; }
  Status Failure() const {
    if (!sink_.status.ok()) return sink_.status;
    return Status(StatusCode::kVatEncodeFailed);
  }

  // Hands the chunk being filled (the rows at scanline chunkY_) to the
  // workers, then makes room for the next one.
  Status Submit() {
    Chunk& chunk = ring_[submitted_ % ring_.size()];
    exr_chunk_info_t info{};
    if (exr_write_scanline_chunk_info(context_, 0, static_cast<int>(chunkY_), &info) != EXR_ERR_SUCCESS) {
      return Failure();
    }
    const exr_result_t prepared = chunk.initialized ? exr_encoding_update(context_, 0, &info, &chunk.pipeline)
                                                    : exr_encoding_initialize(context_, 0, &info, &chunk.pipeline);
    if (prepared != EXR_ERR_SUCCESS) return Failure();
    const bool first = !chunk.initialized;
    chunk.initialized = true;
    for (int c = 0; c < chunk.pipeline.channel_count; ++c) {
      exr_coding_channel_info_t& channel = chunk.pipeline.channels[c];
      // The file keeps its channels sorted (A, B, G, R); the rows hold RGBA.
      const char* name = channel.channel_name;
      const std::size_t component = name[0] == 'R' ? 0 : name[0] == 'G' ? 1 : name[0] == 'B' ? 2 : 3;
      channel.user_bytes_per_element = static_cast<std::int16_t>(bytesPerValue_);
      channel.user_data_type = static_cast<std::uint16_t>(half_ ? EXR_PIXEL_HALF : EXR_PIXEL_FLOAT);
      channel.user_pixel_stride = static_cast<std::int32_t>(4 * bytesPerValue_);
      channel.user_line_stride = static_cast<std::int32_t>(RowBytes());
      channel.encode_from_ptr = chunk.rows.data() + component * bytesPerValue_;
    }
    if (first) {
      if (exr_encoding_choose_default_routines(context_, 0, &chunk.pipeline) != EXR_ERR_SUCCESS) return Failure();
      chunk.pipeline.write_fn = KeepChunk;  // written by WriteDone, in order
      chunk.pipeline.yield_until_ready_fn = KeepChunk;
    }
    if (pool_.empty()) {
      chunk.result = exr_encoding_run(context_, 0, &chunk.pipeline);
      chunk.state = State::kDone;
    } else {
      {
        std::lock_guard lock(mutex_);
        chunk.state = State::kQueued;
        queue_.push_back(submitted_ % ring_.size());
      }
      changed_.notify_all();
    }
    ++submitted_;
    chunkY_ += filled_;
    filled_ = 0;
    // The next chunk's slot must be written out before it is filled again.
    return WriteDone(ring_.size() - 1);
  }

  // Writes compressed chunks in order until at most `pending` are in flight.
  Status WriteDone(std::size_t pending) {
    while (submitted_ - written_ > pending) {
      Chunk& chunk = ring_[written_ % ring_.size()];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return chunk.state == State::kDone; });
      }
      if (chunk.result != EXR_ERR_SUCCESS) return Failure();
      if (exr_write_scanline_chunk(context_, 0, chunk.pipeline.chunk.start_y, chunk.pipeline.compressed_buffer,
                                   chunk.pipeline.compressed_bytes) != EXR_ERR_SUCCESS) {
        return Failure();
      }
      if (!sink_.status.ok()) return sink_.status;
      chunk.state = State::kFilling;
      ++written_;
    }
    return Status();
  }

  // A worker: packs and compresses queued chunks.
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopped
      Chunk& chunk = ring_[queue_.front()];
      queue_.pop_front();
      lock.unlock();
      const exr_result_t result = exr_encoding_run(context_, 0, &chunk.pipeline);
      lock.lock();
      chunk.result = result;
      chunk.state = State::kDone;
      changed_.notify_all();
    }
  }

  // Ends the workers once the queue is empty.
  void StopWorkers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : pool_) thread.join();
    pool_.clear();
  }

  VatLayout layout_;
  bool half_;
  std::size_t bytesPerValue_;
  ExrSink sink_;
  exr_context_t context_ = nullptr;
  std::uint32_t linesPerChunk_ = 16;
  std::uint32_t filled_ = 0;   // rows of the chunk being filled
  std::uint64_t chunkY_ = 0;   // its first scanline
  std::vector<Chunk> ring_;
  std::uint64_t submitted_ = 0;  // chunks handed to the workers
  std::uint64_t written_ = 0;    // chunks written, in order
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> queue_;
  bool stop_ = false;
  std::vector<std::thread> pool_;
};

// libpng's state for one file: where the bytes go and the first failure.
struct PngSink {
  OutputFile* out = nullptr;
  Status status;
  bool failed = false;  // libpng reported an error of its own
};

void PngWrite(png_structp png, png_bytep data, std::size_t size) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->status.ok()) sink->status = sink->out->Write(data, size);
}
void PngFlush(png_structp) {}
void PngError(png_structp png, png_const_charp) {
  static_cast<PngSink*>(png_get_error_ptr(png))->failed = true;
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

enum class PngStep { kInfo, kRow, kEnd };

// One libpng call under its error jump. No object with a destructor lives in
// this frame, so libpng's longjmp skips none. False when libpng failed.
bool RunPng(png_structp png, png_infop info, PngStep step, png_const_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  switch (step) {
    case PngStep::kInfo: png_write_info(png, info); break;
    case PngStep::kRow: png_write_row(png, row); break;
    case PngStep::kEnd: png_write_end(png, info); break;
  }
  return true;
}

// 16-bit RGBA PNG, rows streamed as they come; each axis remapped from the
// bounds to [0, 65535], A = 65535, padding texels 0.
class PngEncoder final : public TextureEncoder {
 public:
  PngEncoder(OutputFile& out, const VatLayout& layout, const Bounds& bounds) : layout_(layout), bounds_(bounds) {
    sink_.out = &out;
    row_.resize(8 * std::size_t{layout.width});
  }
  ~PngEncoder() override {
    if (png_ != nullptr) png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr);
  }

  Status Open() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink_, PngError, PngWarning);
    if (png_ == nullptr) return Status(StatusCode::kOutOfMemory);
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) return Status(StatusCode::kOutOfMemory);
    png_set_write_fn(png_, &sink_, PngWrite, PngFlush);
    // The Sub filter and zlib level 4: a quarter of the default's time for a
    // file no larger, on smooth offsets (bench/vat_bench.cpp).
    png_set_compression_level(png_, 4);
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    if (!Header()) return Failure();
    return RunPng(png_, info_, PngStep::kInfo, nullptr) ? sink_.status : Failure();
  }

  Status WriteSample(const float* texels, std::uint32_t sample) override {
    (void)sample;
    double span[3];
    for (int c = 0; c < 3; ++c) span[c] = double{bounds_.max[c]} - bounds_.min[c];
    for (std::uint32_t r = 0; r < layout_.rowsPerFrame; ++r) {
      const float* row = texels + 4 * std::size_t{r} * layout_.width;
      for (std::uint32_t x = 0; x < layout_.width; ++x) {
        const float* texel = row + 4 * std::size_t{x};
        std::uint16_t q[4] = {0, 0, 0, 0};
        if (texel[3] != 0.0f) {  // a point's texel (padding has A = 0)
          for (int c = 0; c < 3; ++c) {
            // (v - min) / (max - min) * 65535, rounded to nearest, ties to even.
            const double at = span[c] > 0.0 ? (double{texel[c]} - bounds_.min[c]) / span[c] * 65535.0 : 0.0;
            q[c] = static_cast<std::uint16_t>(std::clamp(std::nearbyint(at), 0.0, 65535.0));
          }
          q[3] = 65535;
        }
        unsigned char* out = row_.data() + 8 * std::size_t{x};
        for (int c = 0; c < 4; ++c) {
          out[2 * c] = static_cast<unsigned char>(q[c] >> 8);  // PNG stores samples big-endian
          out[2 * c + 1] = static_cast<unsigned char>(q[c] & 0xFF);
        }
      }
      if (!RunPng(png_, info_, PngStep::kRow, row_.data())) return Failure();
      if (!sink_.status.ok()) return sink_.status;
    }
    return Status();
  }

  Status Finish() override {
    if (!RunPng(png_, info_, PngStep::kEnd, nullptr)) return Failure();
    return sink_.status;
  }

 private:
  bool Header() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_IHDR(png_, info_, layout_.width, static_cast<png_uint_32>(layout_.height), 16, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    return true;
  }
  Status Failure() const { return sink_.status.ok() ? Status(StatusCode::kVatEncodeFailed) : sink_.status; }

  VatLayout layout_;
  Bounds bounds_;
  PngSink sink_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::vector<unsigned char> row_;
};

// --- The three files together ----------------------------------------------

// Removes a file this call committed, when it is a plain file under that name
// (a symbolic link, a device or a descriptor's name was written through, not replaced).
void RemoveCommitted(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
}

Json Triple(const float v[3]) {
  return Json::array({static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2])});
}

}  // namespace

std::string_view VatEncodingName(VatEncoding encoding) noexcept {
  switch (encoding) {
    case VatEncoding::kFloat: return "float";
    case VatEncoding::kHalf: return "half";
    case VatEncoding::kRemap16: break;
  }
  return "remap16";
}

bool ParseVatEncoding(std::string_view name, VatEncoding& encoding) noexcept {
  for (const VatEncoding e : {VatEncoding::kFloat, VatEncoding::kHalf, VatEncoding::kRemap16}) {
    if (name == VatEncodingName(e)) {
      encoding = e;
      return true;
    }
  }
  return false;
}

VatLayout VatLayoutOf(std::uint32_t points, std::uint32_t frames, std::uint32_t maxWidth) noexcept {
  assert(points != 0 && maxWidth != 0);
  VatLayout layout;
  layout.rowsPerFrame = static_cast<std::uint32_t>((std::uint64_t{points} + maxWidth - 1) / maxWidth);
  layout.width = static_cast<std::uint32_t>((std::uint64_t{points} + layout.rowsPerFrame - 1) / layout.rowsPerFrame);
  layout.height = std::uint64_t{frames} * layout.rowsPerFrame;
  return layout;
}

VatFiles VatFilesOf(std::string_view sidecarPath, VatEncoding encoding) {
  const std::size_t slash = sidecarPath.rfind('/');
  const std::size_t nameAt = slash == std::string_view::npos ? 0 : slash + 1;
  std::string stem(sidecarPath);
  const std::size_t extension = std::char_traits<char>::length(kSidecarExtension);
  if (EndsWithNoCaseAscii(sidecarPath, kSidecarExtension) && sidecarPath.size() - nameAt > extension) {
    stem.resize(sidecarPath.size() - extension);
  }
  VatFiles files;
  files.sidecar = std::string(sidecarPath);
  files.mesh = stem + "_mesh.glb";
  files.texture = stem + (encoding == VatEncoding::kRemap16 ? "_pos.png" : "_pos.exr");
  return files;
}

Status WriteVat(const char* sidecarPath, const VatOutput& output, const SampleReader& read, VatReport* report) {
  const std::uint32_t points = output.numPoints;
  const std::uint32_t samples = output.numSamples;
  const BaseMesh* mesh = output.mesh;
  const VatEncoding encoding = output.vat.encoding;
  if (mesh != nullptr && mesh->numVertices() != points) {
    return Status(StatusCode::kMeshPointCount, 0, mesh->numVertices(), points);
  }
  if (points == 0 || samples == 0 || output.vat.maxWidth == 0 || output.vat.maxWidth > kMaxVatWidth) {
    return Status(StatusCode::kVatTooLarge);
  }
  const VatLayout layout = VatLayoutOf(points, samples, output.vat.maxWidth);
  if (layout.height > kMaxVatHeight) return Status(StatusCode::kVatTooLarge);
  const double rate = output.timing.sampleRate;
  const double fps = output.fps / rate;
  const double startTime = output.timing.startFrame / output.fps;
  if (!(rate > 0.0) || !std::isfinite(rate) || !(output.fps > 0.0) || !std::isfinite(fps) || !(fps > 0.0) ||
      !std::isfinite(startTime)) {
    return Status(StatusCode::kVatBadTiming);
  }
  const VatFiles files = VatFilesOf(sidecarPath, encoding);

  // The rest positions: the mesh's, or sample 0.
  const std::size_t values = 3 * std::size_t{points};
  std::vector<float> rest(values);
  if (mesh != nullptr) {
    std::copy(mesh->positions.begin(), mesh->positions.end(), rest.begin());
  } else if (Status status = read(0, rest.data()); !status.ok()) {
    return status;
  }
  for (const float v : rest) {
    if (!(std::fabs(v) <= FLT_MAX)) return Status(StatusCode::kVatNotFinite, 0, 0);
  }

  // remap16 needs the bounds before the first texel: a pass of its own.
  std::vector<float> sample(values);
  Bounds first;
  if (encoding == VatEncoding::kRemap16) {
    for (std::uint32_t k = 0; k < samples; ++k) {
      if (Status status = read(k, sample.data()); !status.ok()) return status;
      if (!MakeOffsets(sample.data(), rest.data(), points, first)) return Status(StatusCode::kVatNotFinite, 0, k);
    }
  }

  // Every file is opened before any is written, so that one that may not be
  // replaced stops the run before the work.
  OutputFile sidecar;
  OutputFile texture;
  OutputFile meshFile;
  if (Status status = sidecar.Open(files.sidecar.c_str(), output.options); !status.ok()) return status;
  if (Status status = texture.Open(files.texture.c_str(), output.options); !status.ok()) return status;
  if (Status status = meshFile.Open(files.mesh.c_str(), output.options); !status.ok()) return status;

  // The mesh: rest positions, and the texel centre of every point's sample 0.
  {
    std::vector<float> uvs(2 * std::size_t{points});
    for (std::uint32_t p = 0; p < points; ++p) {
      uvs[2 * std::size_t{p}] = static_cast<float>((p % layout.width + 0.5) / layout.width);
      uvs[2 * std::size_t{p} + 1] = static_cast<float>((p / layout.width + 0.5) / static_cast<double>(layout.height));
    }
    internal::GltfMeshOutput glb;
    glb.numPoints = points;
    glb.rest = rest.data();
    glb.mesh = mesh;
    glb.pointUvs = uvs.data();
    glb.name = output.name;
    glb.sidecar = FileNameOf(files.sidecar);
    if (Status status = internal::WriteGltfMesh(meshFile, glb); !status.ok()) {
      return status.code() == StatusCode::kGltfNotFinite ? Status(StatusCode::kVatNotFinite, 0, 0) : status;
    }
  }

  // The texture: one sample's rows at a time.
  std::unique_ptr<TextureEncoder> encoder;
  if (encoding == VatEncoding::kRemap16) {
    auto png = std::make_unique<PngEncoder>(texture, layout, first);
    if (Status status = png->Open(); !status.ok()) return status;
    encoder = std::move(png);
  } else {
    auto exr = std::make_unique<ExrEncoder>(texture, layout, encoding == VatEncoding::kHalf);
    if (Status status = exr->Open(files.texture.c_str()); !status.ok()) return status;
    encoder = std::move(exr);
  }
  std::vector<float> texels(4 * std::size_t{layout.width} * layout.rowsPerFrame, 0.0f);
  Bounds bounds;
  for (std::uint32_t k = 0; k < samples; ++k) {
    if (Status status = read(k, sample.data()); !status.ok()) return status;
    if (!MakeOffsets(sample.data(), rest.data(), points, bounds)) return Status(StatusCode::kVatNotFinite, 0, k);
    for (std::uint32_t p = 0; p < points; ++p) {
      float* texel = texels.data() + 4 * std::size_t{p};
      std::memcpy(texel, sample.data() + 3 * std::size_t{p}, 12);
      texel[3] = 1.0f;
      if (encoding == VatEncoding::kHalf) {
        for (int c = 0; c < 3; ++c) {
          // 65,520 and beyond round to infinity (HalfBits).
          if (std::fabs(texel[c]) >= 65520.0f) return Status(StatusCode::kVatHalfOverflow, 0, k);
        }
      }
    }
    if (Status status = encoder->WriteSample(texels.data(), k); !status.ok()) return status;
  }
  if (encoding == VatEncoding::kRemap16 && !(bounds == first)) {
    // A source that changed between the passes would give remapped texels
    // that the sidecar's bounds no longer describe.
    return Status(StatusCode::kGltfSourceChanged);
  }
  if (Status status = encoder->Finish(); !status.ok()) return status;
  encoder.reset();

  // The sidecar, last: it names the other two.
  Json json = {
      {"format", "ovrel-vat"},
      {"version", 1},
      {"mesh", FileNameOf(files.mesh)},
      {"position_texture", FileNameOf(files.texture)},
      {"encoding", VatEncodingName(encoding)},
      {"frames", samples},
      {"fps", fps},
      {"start_time", startTime},
      {"points", points},
      {"width", layout.width},
      {"height", layout.height},
      {"rows_per_frame", layout.rowsPerFrame},
      {"min", Triple(bounds.min)},
      {"max", Triple(bounds.max)},
      {"space", output.space},
      {"os-remap", {{"Min", Triple(bounds.min)}, {"Max", Triple(bounds.max)}, {"Frames", samples}}},
  };
  const std::string text = json.dump(2) + "\n";
  if (Status status = sidecar.Write(text.data(), text.size()); !status.ok()) return status;

  // Texture, mesh, sidecar: a failure removes what this call committed before.
  // A status after a file took its name (committed()) leaves it in place.
  OutputFile* order[3] = {&texture, &meshFile, &sidecar};
  const std::string* paths[3] = {&files.texture, &files.mesh, &files.sidecar};
  Status late;
  for (int i = 0; i < 3; ++i) {
    Status status = order[i]->Commit();
    if (status.ok()) continue;
    if (status.committed()) {
      if (late.ok()) late = status;
      continue;
    }
    for (int j = 0; j < i; ++j) RemoveCommitted(*paths[j]);
    return status;
  }
  if (report != nullptr) {
    report->files = files;
    report->layout = layout;
    std::memcpy(report->min, bounds.min, sizeof bounds.min);
    std::memcpy(report->max, bounds.max, sizeof bounds.max);
  }
  return late;
}

}  // namespace ovrel
