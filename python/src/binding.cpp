// ovrel._ovrel: the extension under the Python package `ovrel`. This is the one
// file that calls into the library, and it holds no format knowledge: headers,
// byte order, sizes, reasons, the conversion request and the texts of checks
// and comparisons all come from the library (<ovrel/...>). The package's Python
// layer (ovrel/__init__.py) gives these functions their public names,
// checks the arguments and documents them.
//
// Errors: a failure with a system reason raises OSError(errno, strerror,
// filename); a file the library refuses raises ovrel.FormatError (a
// ValueError) with the reason text ovrel-convert prints for it
// (Status::Message()). The GIL is released while files are read, written or
// converted.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <tuple>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ovrel/byte_source.h"
#include "ovrel/check.h"
#include "ovrel/convert.h"
#include "ovrel/diff.h"
#include "ovrel/formats.h"
#include "ovrel/gltf_cache.h"
#include "ovrel/mdd.h"
#include "ovrel/output_file.h"
#include "ovrel/pc2.h"
#include "ovrel/records.h"
#include "ovrel/gltf.h"
#include "ovrel/gltf_cache.h"
#include "ovrel/obj.h"
#include "ovrel/point_cache.h"
#include "ovrel/request.h"
#include "ovrel/run.h"
#include "ovrel/status.h"

namespace py = pybind11;

namespace {

using ovrel::CacheFormat;
using ovrel::Status;
using ovrel::StatusCode;

// ovrel.FormatError, created at import (a subclass of ValueError).
PyObject* formatError = nullptr;

[[noreturn]] void RaiseOsError(int code, const std::string& text, const std::string& filename) {
  // OSError(errno, strerror, filename) picks the subclass for the errno
  // (FileNotFoundError for ENOENT, ...).
  py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
      code != 0 ? py::object(py::int_(code)) : py::object(py::none()), text, filename);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// Raises the Python exception for a failed `status` about the input `input`
// or, for the output codes, the output `output`.
[[noreturn]] void Raise(const Status& status, const std::string& input, const std::string& output = {}) {
  const int code = status.systemError();
  switch (status.code()) {
    case StatusCode::kOutOfMemory:
      PyErr_SetString(PyExc_MemoryError, status.Message().c_str());
      throw py::error_already_set();
    case StatusCode::kOpenFailed:
    case StatusCode::kReadError:
    case StatusCode::kNotSeekable:
      RaiseOsError(code, code != 0 ? std::strerror(code) : status.Message(), input);
    case StatusCode::kOutputExists:
      // A refusal, not a failure of the system; FileExistsError says what it
      // is, in Python's words (the library's names the command line's flags).
      RaiseOsError(EEXIST, "the file exists (overwrite=True replaces it)", output);
    default:
      break;
  }
  if (status.aboutOutput()) RaiseOsError(code, code != 0 ? std::strerror(code) : status.Message(), output);
  PyErr_SetString(formatError, status.Message().c_str());
  throw py::error_already_set();
}

// A byte count the header describes (up to 2^128) as a Python int.
py::int_ ToInt(ovrel::ExactSize value) {
  const auto high = static_cast<unsigned long long>(value >> 64);
  const auto low = static_cast<unsigned long long>(value);
  py::int_ result(high);
  result = py::reinterpret_steal<py::int_>(PyNumber_Lshift(result.ptr(), py::int_(64).ptr()));
  return py::reinterpret_steal<py::int_>(PyNumber_Or(result.ptr(), py::int_(low).ptr()));
}

// A float32 array of `shape` over `data`, which `owner` releases when numpy
// drops the last view of it.
py::array_t<float> ArrayOver(std::vector<py::ssize_t> shape, float* data, py::capsule owner) {
  return py::array_t<float>(std::move(shape), data, std::move(owner));
}

// Releases a block from malloc (the times of an MDD).
struct FreeBlock {
  void operator()(float* block) const noexcept { std::free(block); }
};
using Block = std::unique_ptr<float, FreeBlock>;

py::array_t<float> ArrayOwning(std::vector<py::ssize_t> shape, Block block) {
  if (!block) return py::array_t<float>(std::move(shape));
  float* data = block.get();
  py::capsule owner(data, [](void* p) { std::free(p); });
  block.release();  // the capsule owns it from here on
  return ArrayOver(std::move(shape), data, std::move(owner));
}

// Opens `path` and reads its header the way ovrel-convert does: PC2 by its
// signature, MDD (which has none) by a ".mdd" name.
Status OpenCache(const std::string& path, ovrel::FileSource& in, ovrel::CacheInfo& info) {
  if (Status status = in.Open(path.c_str()); !status.ok()) return status;
  return ovrel::ReadCacheInfo(in, ovrel::InputFormat::kAuto, path, info);
}

// The describedBytes check of ovrel-convert: a regular file shorter than its
// header describes is refused before anything else is read.
Status CheckComplete(const ovrel::FileSource& in, const ovrel::CacheInfo& info) {
  if (in.isRegular() && *in.size() < info.describedBytes()) {
    return Status(StatusCode::kTruncated, 0, info.describedBytes(), *in.size());
  }
  return Status();
}

ovrel::MddHeader MddHeaderOf(const ovrel::CacheInfo& info) {
  return ovrel::MddHeader{info.numSamples, info.numPoints};
}

// Reads `count` MDD times from `first` on into a fresh block.
Status ReadTimes(ovrel::ByteSource& in, const ovrel::CacheInfo& info, std::uint32_t first, std::uint32_t count,
                 Block& times) {
  if (count == 0) return Status();
  times.reset(static_cast<float*>(std::malloc(std::size_t{count} * sizeof(float))));
  if (!times) return Status(StatusCode::kOutOfMemory);
  return ovrel::ReadMddTimes(in, MddHeaderOf(info), first, count, times.get());
}

// ---- read -------------------------------------------------------------------

// (format, positions, start_frame, sample_rate, times) of the cache at `path`.
// positions is a float32 array (samples, points, 3) over the record's own
// block: the capsule releases the record with FreePointCache when numpy drops
// the array, so the block is never copied and its free is the core's.
py::tuple Read(const std::string& path) {
  Status status;
  PointCachePtr cache(new PointCache{});
  ovrel::CacheInfo info;
  Block times;
  {
    py::gil_scoped_release unlocked;
    ovrel::FileSource in;
    status = OpenCache(path, in, info);
    if (status.ok()) status = CheckComplete(in, info);
    if (status.ok()) {
      status = info.format == CacheFormat::kPc2 ? ovrel::ReadPc2(in, *cache) : ovrel::ReadMdd(in, *cache);
    }
    if (status.ok() && info.format == CacheFormat::kMdd) {
      status = ReadTimes(in, info, 0, cache->numSamples, times);
    }
  }
  if (!status.ok()) Raise(status, path);

  const py::ssize_t samples = cache->numSamples;
  const py::ssize_t points = cache->numPoints;
  const bool pc2 = info.format == CacheFormat::kPc2;
  const py::object startFrame = pc2 ? py::object(py::float_(cache->startFrame)) : py::object(py::none());
  const py::object sampleRate = pc2 ? py::object(py::float_(cache->sampleRate)) : py::object(py::none());
  py::array_t<float> positions;
  if (samples == 0 || points == 0 || cache->positions == nullptr) {
    positions = py::array_t<float>({samples, points, py::ssize_t{3}});
  } else {
    float* data = cache->positions;
    py::capsule owner(cache.get(), [](void* record) { FreePointCache(static_cast<PointCache*>(record)); });
    cache.release();  // the capsule owns the record from here on
    positions = ArrayOver({samples, points, py::ssize_t{3}}, data, std::move(owner));
  }
  const py::object timeArray = pc2 ? py::object(py::none()) : py::object(ArrayOwning({samples}, std::move(times)));
  return py::make_tuple(pc2 ? "pc2" : "mdd", positions, startFrame, sampleRate, timeArray);
}

// The samples of a glTF morph animation or an OBJ sequence as a float32
// array (samples, points, 3), read on this thread without the GIL.
// A failure is about the file of the sample that failed (`nameOf`); with
// `nameFile` (a sequence of files) its message starts with that file.
template <typename Reader, typename NameOf>
py::array_t<float> ScenePositions(const Reader& reader, const std::string& path, NameOf nameOf, bool nameFile) {
  const std::uint64_t values = std::uint64_t{reader.numSamples()} * reader.numPoints() * 3;
  if (values > std::uint64_t{ovrel::kMaxCacheBytes} / 4) Raise(Status(StatusCode::kTooLarge), path);
  py::array_t<float> positions({py::ssize_t{reader.numSamples()}, py::ssize_t{reader.numPoints()}, py::ssize_t{3}});
  float* data = positions.mutable_data();
  Status status;
  std::uint32_t failed = 0;
  {
    py::gil_scoped_release unlocked;
    const std::size_t stride = std::size_t{reader.numPoints()} * 3;
    for (std::uint32_t k = 0; k < reader.numSamples() && status.ok(); ++k) {
      status = reader.ReadSample(k, data + k * stride);
      failed = k;
    }
  }
  if (!status.ok()) {
    // One of many files: the message names it, as ovrel-convert's line does.
    if (nameFile) {
      PyErr_SetString(formatError, (nameOf(failed) + ": " + status.Message()).c_str());
      throw py::error_already_set();
    }
    Raise(status, nameOf(failed));
  }
  return positions;
}

// (positions, key times in seconds, start frame, frames per sample at `fps`)
// of the glTF file at `path`.
py::tuple ReadGltf(const std::string& path, double fps) {
  ovrel::GltfMorphReader reader;
  Status status;
  {
    py::gil_scoped_release unlocked;
    status = reader.Open(path.c_str());
  }
  if (!status.ok()) Raise(status, path);
  py::array_t<float> times(py::ssize_t(reader.times().size()));
  std::copy(reader.times().begin(), reader.times().end(), times.mutable_data());
  const ovrel::Timing timing = reader.FrameTiming(fps);
  return py::make_tuple(ScenePositions(reader, path, [&](std::uint32_t) { return path; }, false), times,
                        static_cast<double>(timing.startFrame), static_cast<double>(timing.sampleRate));
}

// (positions, start frame, frames per sample, the paths in frame order) of
// the OBJ files `paths`, ordered by the frame numbers in their names.
py::tuple ReadSequence(const std::vector<std::string>& paths) {
  ovrel::SequenceOrder order;
  std::size_t failed = 0;
  Status status = ovrel::SortSequence(paths, order, failed);
  if (!status.ok()) Raise(status, failed < paths.size() ? paths[failed] : std::string());
  std::vector<std::string> ordered;
  for (std::size_t i : order.order) ordered.push_back(paths[i]);
  ovrel::ObjSequenceReader reader;
  {
    py::gil_scoped_release unlocked;
    status = reader.Open(ordered);
  }
  if (!status.ok()) Raise(status, ordered.empty() ? std::string() : ordered.front());
  return py::make_tuple(ScenePositions(reader, ordered.front(), [&](std::uint32_t k) { return ordered[k]; }, true),
                        static_cast<double>(order.startFrame),
                        static_cast<double>(order.step), ordered);
}

// ---- info -------------------------------------------------------------------

py::dict InfoDict(const ovrel::CacheInfo& info, std::optional<std::uint64_t> fileBytes, const char* format = nullptr) {
  const bool pc2 = info.format == CacheFormat::kPc2;
  py::dict result;
  result["format"] = format != nullptr ? format : pc2 ? "pc2" : "mdd";
  result["num_samples"] = info.numSamples;
  result["num_points"] = info.numPoints;
  result["start_frame"] = pc2 ? py::object(py::float_(info.timing.startFrame)) : py::object(py::none());
  result["sample_rate"] = pc2 ? py::object(py::float_(info.timing.sampleRate)) : py::object(py::none());
  result["version"] = pc2 ? py::object(py::int_(info.pc2Version)) : py::object(py::none());
  result["header_bytes"] = py::int_(info.headerBytes);
  result["time_bytes"] = ToInt(info.timeBytes);
  result["position_bytes"] = ToInt(info.positionBytes);
  result["described_bytes"] = ToInt(info.describedBytes());
  result["file_bytes"] = fileBytes ? py::object(py::int_(*fileBytes)) : py::object(py::none());
  return result;
}

py::dict InfoDict(const ovrel::CacheInfo& info, const ovrel::FileSource& in) {
  return InfoDict(info, in.isRegular() ? std::optional<std::uint64_t>(*in.size()) : std::nullopt);
}

// A glTF file as the PC2 it converts to at `fps`: its bytes and header. The
// name of the format as the table gives it ("glb", "gltf") in `format`.
Status OpenGltfAsCache(const std::string& path, double fps, std::vector<unsigned char>& bytes,
                       ovrel::CacheInfo& info, const char*& format) {
  if (Status status = ovrel::GltfAsPc2(path, fps, bytes); !status.ok()) return status;
  format = ovrel::FormatOf(*ovrel::FormatOfName(path)).name;
  ovrel::MemorySource memory(bytes);
  return ovrel::ReadCacheInfo(memory, ovrel::InputFormat::kPc2, path, info);
}

std::optional<std::uint64_t> FileBytes(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

py::dict Info(const std::string& path, std::optional<double> fps) {
  ovrel::FileSource in;
  ovrel::CacheInfo info;
  Status status;
  if (ovrel::GltfByName(path)) {
    // Its keys are seconds: the timing in frames needs fps.
    if (!fps) throw py::value_error("fps: a glTF input needs a frame rate (its animation runs in seconds)");
    std::vector<unsigned char> bytes;
    const char* format = nullptr;
    {
      py::gil_scoped_release unlocked;
      status = OpenGltfAsCache(path, *fps, bytes, info, format);
    }
    if (!status.ok()) Raise(status, path);
    return InfoDict(info, FileBytes(path), format);
  }
  {
    py::gil_scoped_release unlocked;
    status = OpenCache(path, in, info);
  }
  if (!status.ok()) Raise(status, path);
  return InfoDict(info, in);
}

// ---- open -------------------------------------------------------------------

// An open cache for reads by position. The source is shared with every read in
// progress, so that close() in one thread never pulls it from under a read in
// another; reads of one reader take turns (a pipe's source is not shared-safe).
class Reader {
 public:
  Reader(const std::string& path, std::optional<double> fps) : path_(path) {
    // Reads go by position: a pipe, FIFO, socket or device cannot serve them,
    // and opening a FIFO would wait for its writer. Refused before opening.
    struct stat kind {};
    if (::stat(path.c_str(), &kind) == 0 && !S_ISREG(kind.st_mode) && !S_ISDIR(kind.st_mode)) {
      RaiseOsError(ESPIPE,
                   std::string(S_ISFIFO(kind.st_mode) ? "a pipe" : "not a regular file") +
                       ": ovrel.open reads samples by position and needs a regular file "
                       "(ovrel.read and ovrel.convert read pipes front to back)",
                   path);
    }
    auto open = std::make_shared<Open>();
    Status status;
    Block times;
    if (ovrel::GltfByName(path)) {
      // A glTF file, read once as the PC2 it converts to at fps, kept in memory.
      if (!fps) throw py::value_error("fps: a glTF input needs a frame rate (its animation runs in seconds)");
      const char* format = nullptr;
      {
        py::gil_scoped_release unlocked;
        status = OpenGltfAsCache(path, *fps, open->bytes, info_, format);
      }
      if (!status.ok()) Raise(status, path);
      open->memory.emplace(open->bytes);
      info_dict_ = InfoDict(info_, FileBytes(path), format);
      open_ = std::move(open);
      return;
    }
    {
      py::gil_scoped_release unlocked;
      status = OpenCache(path, open->in, info_);
      if (status.ok()) status = CheckComplete(open->in, info_);
      if (status.ok() && info_.format == CacheFormat::kMdd) {
        status = ReadTimes(open->in, info_, 0, info_.numSamples, times);
      }
    }
    if (!status.ok()) Raise(status, path);
    if (info_.format == CacheFormat::kMdd) times_ = ArrayOwning({py::ssize_t{info_.numSamples}}, std::move(times));
    info_dict_ = InfoDict(info_, open->in);
    open_ = std::move(open);
  }

  py::dict info() const { return info_dict_; }
  const std::string& path() const noexcept { return path_; }
  ovrel::ExactSize describedBytes() const noexcept { return info_.describedBytes(); }
  py::object times() const { return times_; }
  bool closed() const noexcept { return open_ == nullptr; }
  void Close() noexcept { open_.reset(); }

  // Positions of samples [first, first + count) as a fresh (count, points, 3)
  // float32 array. The caller checked the range against the header.
  py::array_t<float> ReadSamples(std::uint32_t first, std::uint32_t count) {
    std::shared_ptr<Open> open = open_;
    if (!open) throw py::value_error("I/O operation on a closed cache");
    const std::uint32_t points = info_.numPoints;
    // Sizes in 128 bits before any allocation: count * points * 3 floats.
    const ovrel::ExactSize bytes = ovrel::ExactSize{count} * points * 12;
    if (bytes > static_cast<ovrel::ExactSize>(std::numeric_limits<py::ssize_t>::max())) {
      PyErr_SetString(PyExc_MemoryError, "the samples asked for do not fit in memory");
      throw py::error_already_set();
    }
    py::array_t<float> out({py::ssize_t{count}, py::ssize_t{points}, py::ssize_t{3}});
    if (bytes == 0) return out;
    float* data = out.mutable_data();
    Status status;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(open->mutex);
      const ovrel::Pc2Header& header = info_.Pc2();
      ovrel::ByteSource& in = open->memory ? static_cast<ovrel::ByteSource&>(*open->memory) : open->in;
      status = info_.format == CacheFormat::kPc2 ? ovrel::ReadPc2Samples(in, header, first, count, data)
                                                 : ovrel::ReadMddSamples(in, MddHeaderOf(info_), first, count, data);
    }
    if (!status.ok()) Raise(status, path_);
    return out;
  }

 private:
  struct Open {
    std::mutex mutex;
    ovrel::FileSource in;
    // A glTF file: the PC2 bytes it converts to, read from memory.
    std::vector<unsigned char> bytes;
    std::optional<ovrel::MemorySource> memory;
  };
  std::string path_;
  ovrel::CacheInfo info_;
  py::dict info_dict_;
  py::object times_ = py::none();
  std::shared_ptr<Open> open_;
};

// ---- write ------------------------------------------------------------------

// A cache written in pieces, all or nothing: the header at once, then the MDD
// times, then the positions in the order of the file. Each piece is a
// C-contiguous float32 array already in the file's byte order (the Python
// layer converts a chunk of the caller's array into it in one numpy cast, so a
// huge or broadcast array is never copied whole; the library has no public
// writer by pieces). commit() names the file once every value was written;
// abort(), a failure, or dropping the writer leaves the target as it was.
class CacheWriter {
 public:
  CacheWriter(const std::string& path, const std::string& format, std::uint32_t samples, std::uint32_t points,
              float startFrame, float sampleRate, bool overwrite)
      : path_(path) {
    if (format != "pc2" && format != "mdd") throw py::value_error("format: expected 'pc2' or 'mdd'");
    const bool pc2 = format == "pc2";
    bigEndian_ = ovrel::StoresBigEndian(pc2 ? ovrel::CacheFormat::kPc2 : ovrel::CacheFormat::kMdd);
    timesLeft_ = pc2 ? 0 : samples;
    valuesLeft_ = std::uint64_t{samples} * points * 3;
    unsigned char head[ovrel::kPc2HeaderSize];
    std::size_t headBytes = 0;
    if (pc2) {
      ovrel::Pc2Header header;
      header.numSamples = samples;
      header.numPoints = points;
      header.startFrame = startFrame;
      header.sampleRate = sampleRate;
      ovrel::SerializePc2Header(header, std::span<unsigned char, ovrel::kPc2HeaderSize>(head));
      headBytes = ovrel::kPc2HeaderSize;
    } else {
      ovrel::SerializeMddHeader(ovrel::MddHeader{samples, points},
                                std::span<unsigned char, ovrel::kMddHeaderSize>(head, ovrel::kMddHeaderSize));
      headBytes = ovrel::kMddHeaderSize;
    }
    Status status;
    {
      py::gil_scoped_release unlocked;
      status = out_.Open(path.c_str(), {.replace = overwrite});
      if (status.ok()) status = out_.Write(head, headBytes);
    }
    if (!status.ok()) Fail(status);
    open_ = true;
  }

  // The byte order the values are given in, the file's: numpy's "<" or ">".
  const char* ByteOrder() const noexcept { return bigEndian_ ? ">" : "<"; }

  // The next MDD times, 4 bytes each in the file's order.
  void WriteTimes(const py::buffer& values) {
    const std::uint64_t count = Floats(values, "times");
    if (count > timesLeft_) throw py::value_error("times: more times than samples");
    Put(values, count);
    timesLeft_ -= count;
  }

  // The next positions, after every time; whole points.
  void WritePositions(const py::buffer& values) {
    if (timesLeft_ != 0) throw py::value_error("positions: the times come first");
    const std::uint64_t count = Floats(values, "positions");
    if (count > valuesLeft_ || count % 3 != 0) throw py::value_error("positions: more values than the header describes");
    Put(values, count);
    valuesLeft_ -= count;
  }

  void Commit() {
    if (!open_) throw py::value_error("the file was already committed or abandoned");
    if (timesLeft_ != 0 || valuesLeft_ != 0) throw py::value_error("the file is incomplete: not every value was written");
    Status status;
    {
      py::gil_scoped_release unlocked;
      status = out_.Commit();
    }
    open_ = false;
    if (!status.ok()) Fail(status);
  }

  void Abort() noexcept {
    out_.Abort();
    open_ = false;
  }

 private:
  // The number of 4-byte values of a C-contiguous buffer.
  static std::uint64_t Floats(const py::buffer& values, const char* name) {
    const py::buffer_info info = values.request();
    if (info.itemsize != 4 || !PyBuffer_IsContiguous(static_cast<Py_buffer*>(info.view()), 'C')) {
      throw py::value_error(std::string(name) + ": expected a C-contiguous array of 4-byte values");
    }
    return static_cast<std::uint64_t>(info.size);
  }

  void Put(const py::buffer& values, std::uint64_t count) {
    if (!open_) throw py::value_error("the file was already committed or abandoned");
    const py::buffer_info info = values.request();
    Status status;
    {
      py::gil_scoped_release unlocked;
      status = out_.Write(info.ptr, static_cast<std::size_t>(count * 4));
    }
    if (!status.ok()) Fail(status);
  }

  [[noreturn]] void Fail(const Status& status) {
    out_.Abort();
    open_ = false;
    Raise(status, path_, path_);
  }

  std::string path_;
  std::uint64_t timesLeft_ = 0;
  std::uint64_t valuesLeft_ = 0;
  bool open_ = false;
  bool bigEndian_ = false;
  ovrel::OutputFile out_;
};

// ---- convert ----------------------------------------------------------------

std::string Repr(py::handle value) { return py::repr(value).cast<std::string>(); }

// The keyword that names `option` in messages: the request's own keyword, or
// the keyword whose False value stands for it (swap_yz=False is
// --no-swap-yz, overwrite=False --no-clobber).
std::string KeywordOf(ovrel::Option option) {
  using ovrel::Option;
  switch (option) {
    case Option::kNoSwapYz: return "swap_yz";
    case Option::kNoClobber: return "overwrite";
    case Option::kOutput: return "dst";
    case Option::kInfo: return "info";
    case Option::kCheck: return "check";
    case Option::kDiff: return "diff";
    default: break;
  }
  const char* keyword = ovrel::InfoOf(option).keyword;
  return keyword != nullptr ? keyword : "?";
}

// A refusal of the request as a ValueError in Python's words:
// "samples and rate exclude each other".
void RaiseIf(const std::optional<ovrel::Refusal>& refusal) {
  if (refusal) throw py::value_error(ovrel::RefusalText(*refusal, KeywordOf));
}

bool Flag(py::handle value, const std::string& name) {
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  // numpy.bool_ and other bool-like scalars, but not ints or strings.
  if (py::hasattr(value, "dtype") && py::str(value.attr("dtype").attr("kind")).cast<std::string>() == "b") {
    return value.cast<bool>();
  }
  throw py::type_error(name + ": expected True or False, got " + Repr(value));
}

// A number as Python prints it ("0", "-2.5", "inf"), which the request parses
// back to the same double and names in its refusals.
std::string NumberText(py::handle value, const std::string& name) {
  if (PyBool_Check(value.ptr()) || !PyNumber_Check(value.ptr()) || PyComplex_Check(value.ptr()) ||
      PyUnicode_Check(value.ptr())) {
    throw py::type_error(name + ": expected a number, got " + Repr(value));
  }
  const double number = py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
  // The value as given when it reads back as the same double (0, -2.5, inf),
  // else the double's own repr (a float32 scalar's text is shorter than its value).
  const std::string shown = py::str(value).cast<std::string>();
  double parsed = 0.0;
  if (ovrel::ParseNumberText(shown, parsed) && (parsed == number || (std::isnan(parsed) && std::isnan(number)))) {
    return shown;
  }
  return py::repr(py::float_(number)).cast<std::string>();
}

// A slice object (None or integer parts) in START:STOP[:STEP] form, or the text as it is.
std::string SliceText(py::handle value, const std::string& name) {
  if (PyUnicode_Check(value.ptr())) return value.cast<std::string>();
  if (!PySlice_Check(value.ptr())) throw py::type_error(name + ": expected a str or a slice, got " + Repr(value));
  const auto part = [&](const char* attribute) -> std::string {
    const py::object item = value.attr(attribute);
    if (item.is_none()) return "";
    if (PyBool_Check(item.ptr()) || !PyIndex_Check(item.ptr())) {
      throw py::type_error(name + ": slice indices must be integers or None, got " + Repr(value));
    }
    return py::str(py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()))).cast<std::string>();
  };
  std::string text = part("start") + ":" + part("stop");
  if (!value.attr("step").is_none()) text += ":" + part("step");
  return text;
}

// The request of a conversion with `keywords`, refused as the library
// refuses it: TypeError for a value of the wrong type or an unknown keyword,
// ValueError with the refusal in keyword names. The keywords are the
// request's own (ovrel::Options()).
// The keywords each function takes: conversions every option but the
// check's and the diff's own; check its strictness and the input format; diff
// every option that is not a conversion's alone, and its tolerance.
bool TakesKeyword(ovrel::Job job, const ovrel::OptionInfo& entry) {
  using ovrel::Option;
  if (entry.keyword == nullptr) return false;
  switch (job) {
    case ovrel::Job::kConvert:
      return entry.option != Option::kTolerance && entry.option != Option::kTimeTolerance;
    case ovrel::Job::kCheck: return entry.option == Option::kInputFormat || entry.option == Option::kStrict;
    case ovrel::Job::kDiff:
      return !entry.convertOnly && entry.option != Option::kStrict && entry.option != Option::kQuiet &&
             entry.option != Option::kMesh && entry.option != Option::kMatchMesh &&
             entry.option != Option::kMatchTolerance;
    case ovrel::Job::kInfo: return entry.option == Option::kInputFormat;
  }
  return false;
}

ovrel::Request RequestFrom(const py::dict& keywords, const char* function, ovrel::Job job = ovrel::Job::kConvert) {
  using ovrel::Option;
  ovrel::Request request;
  if (job == ovrel::Job::kCheck) RaiseIf(ovrel::SetOption(request, Option::kCheck));
  if (job == ovrel::Job::kDiff) RaiseIf(ovrel::SetOption(request, Option::kDiff));
  for (const auto& [key, value] : keywords) {
    const std::string name = py::str(key).cast<std::string>();
    const ovrel::OptionInfo* entry = nullptr;
    for (const ovrel::OptionInfo& s : ovrel::Options()) {
      if (TakesKeyword(job, s) && name == s.keyword) entry = &s;
    }
    if (entry == nullptr) {
      throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" + name + "'");
    }
    if (value.is_none() && entry->value != ovrel::OptionValue::kFlag) continue;  // not given
    switch (entry->value) {
      case ovrel::OptionValue::kFlag: {
        const bool on = Flag(value, name);
        if (entry->option == Option::kSwapYz) {
          RaiseIf(ovrel::SetOption(request, on ? Option::kSwapYz : Option::kNoSwapYz));
        } else if (entry->option == Option::kNoSync) {
          if (!on) RaiseIf(ovrel::SetOption(request, Option::kNoSync));
        } else if (on) {  // False is the flag not given, the default
          RaiseIf(ovrel::SetOption(request, entry->option));
        }
        break;
      }
      case ovrel::OptionValue::kNumber:
        RaiseIf(ovrel::SetOption(request, entry->option, NumberText(value, name)));
        break;
      case ovrel::OptionValue::kSlice:
        RaiseIf(ovrel::SetOption(request, entry->option, SliceText(value, name)));
        break;
      case ovrel::OptionValue::kName: {
        // Names of files (mesh, match_mesh) may be any path-like object.
        py::object text = py::reinterpret_borrow<py::object>(value);
        if (!PyUnicode_Check(text.ptr()) && py::hasattr(text, "__fspath__")) text = text.attr("__fspath__")();
        if (!PyUnicode_Check(text.ptr())) throw py::type_error(name + ": expected a str, got " + Repr(value));
        const std::string given = text.cast<std::string>();
        // A NUL would cut a path short in the system's calls: refused as open() refuses it.
        if ((entry->option == Option::kMesh || entry->option == Option::kMatchMesh) &&
            given.find('\0') != std::string::npos) {
          throw py::value_error(name + ": embedded null character in path");
        }
        RaiseIf(ovrel::SetOption(request, entry->option, given));
        break;
      }
    }
  }
  return request;
}

// The request of converting `inputs` with `keywords` into `output`, checked
// whole: the rules of the request, and the frame rate each regular input needs.
ovrel::Request ConvertRequest(const py::dict& keywords, const std::vector<std::string>& inputs,
                              const std::string& output) {
  ovrel::Request request = RequestFrom(keywords, "convert");
  if (!output.empty()) RaiseIf(ovrel::SetOption(request, ovrel::Option::kOutput, output));
  request.inputsKnowAxes = ovrel::KnowAxes(request, inputs);
  RaiseIf(ovrel::CheckRequest(request));
  std::optional<ovrel::Refusal> refusal;
  {
    py::gil_scoped_release unlocked;  // reads the inputs' headers
    for (const std::string& input : inputs) {
      struct stat info {};
      if (::stat(input.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      ovrel::FileSource in;
      ovrel::CacheInfo header;
      if (!in.Open(input.c_str()).ok() || !ovrel::ReadCacheInfo(in, request.inputFormat, input, header).ok()) continue;
      const ovrel::OutputChoice choice =
          ovrel::ChooseOutput(request, input, header.format, ovrel::IsFolder(request.output));
      refusal = ovrel::CheckFrameRate(request, header.format, choice.format);
      if (refusal) break;
    }
  }
  RaiseIf(refusal);
  return request;
}

void CheckOptions(const py::dict& keywords, const std::vector<std::string>& inputs) {
  (void)ConvertRequest(keywords, inputs, "");
}

// The keywords of `job`, in the library's order of options.
py::list KeywordNames(ovrel::Job job) {
  py::list names;
  for (const ovrel::OptionInfo& entry : ovrel::Options()) {
    if (TakesKeyword(job, entry)) names.append(entry.keyword);
  }
  return names;
}

// Refuses `keywords` for `inputs` as CheckOptions does (the options, then
// the first input that needs a frame rate they lack), then gives the first
// two of `inputs` that lead to one output, or an input whose output is one
// of the inputs, when converted into `folder` (as convert_many converts
// them), reading each header once: ("same", i, j, output) for inputs i < j
// writing one output, ("input", i, j, output) for input i writing input j
// (the last input naming that file), None when there is neither. Paths are
// compared as the files they name: an existing one by device and inode
// (symbolic links followed), another by its resolved folder and its name.
// An input whose header cannot be read has no output here.
py::object CollisionOf(const py::dict& keywords, const std::vector<std::string>& inputs, const std::string& folder) {
  std::string target = folder;
  if (!target.empty() && target.back() != '/') target += '/';
  // The request as ConvertRequest makes it for all the inputs.
  ovrel::Request request = RequestFrom(keywords, "convert");
  if (!target.empty()) RaiseIf(ovrel::SetOption(request, ovrel::Option::kOutput, target));
  request.inputsKnowAxes = ovrel::KnowAxes(request, inputs);
  RaiseIf(ovrel::CheckRequest(request));
  std::vector<std::optional<std::string>> named(inputs.size());
  std::optional<ovrel::Refusal> refusal;  // of the first input that needs a frame rate
  std::optional<std::tuple<const char*, std::size_t, std::size_t>> found;
  {
    py::gil_scoped_release unlocked;
    // One header read an input, for its output and its frame-rate check.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      struct stat kind {};
      if (::stat(inputs[i].c_str(), &kind) != 0 || !S_ISREG(kind.st_mode)) continue;
      ovrel::FileSource in;
      ovrel::CacheInfo header;
      if (!in.Open(inputs[i].c_str()).ok() || !ovrel::ReadCacheInfo(in, request.inputFormat, inputs[i], header).ok()) {
        // glTF, which the library names by its own reader.
        if (const std::optional<ovrel::OutputChoice> choice = ovrel::OutputOf(request, inputs[i], true)) {
          named[i] = choice->path;
        }
        continue;
      }
      const ovrel::OutputChoice choice = ovrel::ChooseOutput(request, inputs[i], header.format, true);
      if (!refusal) refusal = ovrel::CheckFrameRate(request, header.format, choice.format);
      named[i] = choice.path;
    }
  }
  RaiseIf(refusal);
  {
    py::gil_scoped_release unlocked;
    const auto keyOf = [](const std::string& path) {
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0) {
        return "@" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
      }
      return ovrel::ResolvedFolder(path);
    };
    std::map<std::string, std::size_t> inputAt;  // key -> the last input naming it
    for (std::size_t i = 0; i < inputs.size(); ++i) inputAt[keyOf(inputs[i])] = i;
    std::map<std::string, std::size_t> seen;  // output key -> its input
    for (std::size_t i = 0; i < inputs.size() && !found; ++i) {
      if (!named[i]) continue;
      const std::string key = keyOf(*named[i]);
      if (const auto before = seen.find(key); before != seen.end()) {
        found = std::make_tuple("same", before->second, i);
      } else if (const auto input = inputAt.find(key); input != inputAt.end()) {
        found = std::make_tuple("input", i, input->second);
      } else {
        seen.emplace(key, i);
      }
    }
  }
  if (!found) return py::none();
  const auto& [kind, first, second] = *found;
  const std::size_t writer = std::string_view(kind) == "same" ? second : first;  // whose output it is
  return py::make_tuple(kind, first, second, *named[writer]);
}

// The run registers the output's temporary file in one process-wide slot for
// its interrupt handler, so conversions in one process run one at a time.
std::mutex convertMutex;

// Ctrl-C during a conversion. The input of a regular file never keeps a
// read waiting, so its conversion runs on the calling thread (no thread per
// file) and the progress callback, called for every chunk, looks for
// Python's signals at most every 50 ms. Any other input (a pipe, a FIFO)
// may keep the run in read(2): its conversion runs on a thread of its own
// while the calling thread looks for signals every 50 ms. On a
// KeyboardInterrupt (or any exception a signal handler raises) the run is
// stopped at its next read: the progress callback throws, the library's
// output file is abandoned and its temporary removed, and the exception is
// raised here. A pipe that delivers nothing is fed zeros through a
// descriptor of its own (a FIFO or /dev/fd/N opened for writing) until the
// abandoned run reads on, so that the interrupt never waits for the writer.
class Interruptible {
 public:
  // Runs `work` (with the GIL released) and returns when it is done; throws
  // py::error_already_set when a signal handler raised meanwhile.
  template <typename Work>
  void Run(const std::string& input, Work work) {
    struct stat kind {};
    if (input != "-" && ::stat(input.c_str(), &kind) == 0 && S_ISREG(kind.st_mode)) {
      RunHere(work);
      return;
    }
    bool finished = false;
    std::mutex mutex;
    std::condition_variable done;
    std::exception_ptr failure;
    {
      py::gil_scoped_release unlocked;
      const auto body = [&] {
        try {
          work();
        } catch (...) {
          failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_all();
      };
      std::thread worker;
      try {
        worker = std::thread(body);
      } catch (const std::system_error&) {
        // No thread to be had (a process limit): the run goes on this
        // thread, and Ctrl-C waits for its end.
        body();
      }
      std::unique_lock<std::mutex> lock(mutex);
      while (!finished) {
        const auto tick = std::chrono::milliseconds(stop_.load() ? 2 : 50);
        if (done.wait_for(lock, tick, [&] { return finished; })) break;
        if (stop_.load()) {
          lock.unlock();
          Unblock(input);
          lock.lock();
          continue;
        }
        lock.unlock();
        bool raised = false;
        {
          py::gil_scoped_acquire locked;
          raised = PyErr_CheckSignals() != 0;
          if (raised) PyErr_Fetch(&type_, &value_, &trace_);
        }
        if (raised) stop_.store(true);
        lock.lock();
      }
      lock.unlock();
      if (worker.joinable()) worker.join();
      if (feed_ >= 0) ::close(feed_);
      feed_ = -1;
    }
    if (type_ != nullptr) {
      PyErr_Restore(type_, value_, trace_);
      type_ = value_ = trace_ = nullptr;
      throw py::error_already_set();
    }
    if (failure) std::rethrow_exception(failure);
  }

  // For the run's progress callback: throws once the run is to stop. On the
  // calling thread it looks for Python's signals first, at most every 50 ms.
  void ThrowIfStopped() {
    if (here_ && !stop_.load()) {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastLook_ >= std::chrono::milliseconds(50)) {
        lastLook_ = now;
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() != 0) {
          PyErr_Fetch(&type_, &value_, &trace_);
          stop_.store(true);
        }
      }
    }
    if (stop_.load()) throw std::system_error(EINTR, std::generic_category(), "interrupted");
  }
  bool stopped() const noexcept { return stop_.load(); }

 private:
  // Runs `work` on this thread with the GIL released; the progress callback
  // looks for signals.
  template <typename Work>
  void RunHere(Work& work) {
    here_ = true;
    lastLook_ = std::chrono::steady_clock::now();
    std::exception_ptr failure;
    {
      py::gil_scoped_release unlocked;
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    here_ = false;
    if (type_ != nullptr) {
      PyErr_Restore(type_, value_, trace_);
      type_ = value_ = trace_ = nullptr;
      throw py::error_already_set();
    }
    if (failure) std::rethrow_exception(failure);
  }

  void Unblock(const std::string& input) {
    if (feed_ < 0) {
      struct stat kind {};
      if (input == "-" || ::stat(input.c_str(), &kind) != 0 || !S_ISFIFO(kind.st_mode)) return;
      feed_ = ::open(input.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (feed_ < 0) return;
      (void)::fcntl(feed_, F_SETPIPE_SZ, 1 << 20);  // one read of the run at once, where allowed
    }
    static const unsigned char zeros[65536] = {};
    while (::write(feed_, zeros, sizeof zeros) > 0) {
    }
  }

  std::atomic<bool> stop_{false};
  bool here_ = false;  // the run is on the calling thread
  std::chrono::steady_clock::time_point lastLook_;
  int feed_ = -1;
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* trace_ = nullptr;
};

py::dict ConvertedDict(const ovrel::ConvertResult& result);

// Converts `src` as ovrel-convert does; `output` is the output ("" for beside
// the input, a file, or a folder with `into_directory`). Returns a dict:
// output, format, samples, start_frame, sample_rate, warnings (a list of
// sentences), hint (or None).
py::dict Convert(const std::string& src, const std::string& output, bool intoDirectory, const py::dict& keywords) {
  std::string target = output;
  if (intoDirectory && !target.empty() && target.back() != '/') target += '/';
  const ovrel::Request request = ConvertRequest(keywords, {src}, target);
  Status status;
  ovrel::ConvertResult result;
  Interruptible interruptible;
  interruptible.Run(src, [&] {
    std::lock_guard<std::mutex> lock(convertMutex);
    ovrel::ConversionRun run(request);
    status = run.Convert(src, result, [&](std::uint64_t, std::uint64_t) { interruptible.ThrowIfStopped(); });
  });
  if (status.code() == StatusCode::kRefused && result.refusal) RaiseIf(result.refusal);
  if (status.code() == StatusCode::kMatchFar) {
    // The match's own words: how many vertices are far, and the first.
    PyErr_SetString(formatError, result.match.c_str());
    throw py::error_already_set();
  }
  if (status.code() == StatusCode::kStrictFindings) {
    std::string text = status.Message() + ":";
    for (const std::string& warning : result.warnings) text += " " + warning + ";";
    text.pop_back();
    PyErr_SetString(formatError, text.c_str());
    throw py::error_already_set();
  }
  // A file of several (an OBJ sequence's frame, a .gltf's buffer) is named by itself.
  if (!status.ok()) Raise(status, src, result.failedFile.empty() ? result.output : result.failedFile);
  return ConvertedDict(result);
}

// The dict of a conversion that succeeded, as Convert returns it.
py::dict ConvertedDict(const ovrel::ConvertResult& result) {
  py::list warnings;
  for (const std::string& text : result.warnings) warnings.append(text);
  py::dict converted;
  converted["output"] = result.output;
  // An output kept by the update option was not written: no format or count of this run.
  converted["format"] = result.skipped ? py::object(py::none()) : py::object(py::str(std::string(ovrel::FormatName(result.format))));
  converted["samples"] = result.skipped ? py::object(py::none()) : py::object(py::int_(result.samples));
  converted["start_frame"] = result.timing.startFrame;
  converted["sample_rate"] = result.timing.sampleRate;
  converted["warnings"] = warnings;
  converted["hint"] = result.loadHint.empty() ? py::object(py::none()) : py::object(py::str(result.loadHint));
  return converted;
}

// Converts each of `inputs` into the folder `folder` as Convert(input,
// folder, true, keywords) does, with the options read once, on the calling
// thread (no thread per file), calling `done(index, dict)` after each file:
// the dict Convert returns, or None where the conversion failed, the input
// is not a regular file (whose conversion may wait in read(2)) or is glTF
// (whose request differs), for the caller to convert through Convert, which
// raises the reason. Ctrl-C
// (any exception a signal handler raises) stops the batch at its next
// chunk or file, as for Convert; so does an exception `done` raises.
void ConvertBatch(const std::vector<std::string>& inputs, const std::string& folder, const py::dict& keywords,
                  const py::function& done) {
  std::string target = folder;
  if (!target.empty() && target.back() != '/') target += '/';
  // The request Convert makes for an input that is not glTF (whose axes the
  // request knows: those go through Convert); options it refuses are refused
  // there, file by file.
  std::optional<ovrel::Request> request;
  try {
    request = ConvertRequest(keywords, {}, target);
  } catch (const py::error_already_set&) {
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& src = inputs[i];
    struct stat kind {};
    bool converted = false;
    ovrel::ConvertResult result;
    if (request && !ovrel::GltfByName(src) && ::stat(src.c_str(), &kind) == 0 && S_ISREG(kind.st_mode)) {
      Status status;
      Interruptible interruptible;
      interruptible.Run(src, [&] {
        std::lock_guard<std::mutex> lock(convertMutex);
        ovrel::ConversionRun run(*request);
        status = run.Convert(src, result, [&](std::uint64_t, std::uint64_t) { interruptible.ThrowIfStopped(); });
      });
      converted = status.ok();
    }
    done(i, converted ? py::object(ConvertedDict(result)) : py::object(py::none()));
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

// ---- check ------------------------------------------------------------------

// A label of ovrel-convert's reports as its JSON key: "start frame:" -> "start_frame".
std::string KeyOf(std::string label) {
  if (!label.empty() && label.back() == ':') label.pop_back();
  for (char& c : label) {
    if (c == ' ') c = '_';
  }
  return label;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// A line of ovrel-convert's report as its JSON report gives it: a number
// (int for counts and byte sizes, float for header values and times), None
// for an unknown number, else the text.
py::object ValueOf(const ovrel::CacheFact& fact) {
  if (fact.json.empty()) return py::str(fact.text);
  if (fact.json == "null") return py::none();
  if (fact.json.find_first_not_of("0123456789") == std::string::npos) return py::int_(py::str(fact.json));
  double value = 0.0;
  ovrel::ParseNumberText(fact.json, value);  // '.' whatever the locale
  return py::float_(value);
}

// The reason ovrel-convert gives for an input it cannot read.
std::string InputReason(const std::string& input, const Status& status) {
  std::string reason = status.Message();
  if (status.code() == StatusCode::kBadSignature && input == "-") {
    reason += "; an MDD on standard input needs input_format='mdd'";
  }
  return reason;
}

// ovrel-convert --check of one file: (fields, findings, passed), the fields
// as (key, value) in the order and with the values of its JSON report, the findings as
// (severity, text). A file that cannot be read as a cache is an error finding.
py::tuple Check(const std::string& path, const py::dict& keywords) {
  ovrel::Request request = RequestFrom(keywords, "check", ovrel::Job::kCheck);
  RaiseIf(ovrel::CheckRequest(request));
  std::vector<ovrel::CacheFact> fields;
  std::vector<ovrel::Finding> findings;
  {
    py::gil_scoped_release unlocked;
    ovrel::FileSource in;
    ovrel::CacheInfo info;
    Status status;
    if (request.inputFormat == ovrel::InputFormat::kAuto && ovrel::GltfByName(path)) {
      // A glTF cache, as ovrel-convert --check reports it.
      status = ovrel::DescribeGltfCache(path, fields, &findings);
    } else {
      status = in.Open(path.c_str());
      if (status.ok()) status = ovrel::ReadCacheInfo(in, request.inputFormat, path, info);
      if (status.ok()) {
        fields = ovrel::DescribeCache(in, info);
        status = ovrel::CheckCache(in, info, findings);
      }
      if (status.ok() && request.to.package) ovrel::JudgeFor(*request.to.package, info.format, findings);
    }
    if (!status.ok()) findings.push_back({ovrel::Severity::kError, InputReason(path, status)});
  }
  bool passed = true;
  py::list found;
  for (const ovrel::Finding& finding : findings) {
    const bool error = finding.severity == ovrel::Severity::kError;
    found.append(py::make_tuple(error ? "error" : "warning", finding.text));
    if (error || request.strict) passed = false;
  }
  py::list members;
  for (const ovrel::CacheFact& fact : fields) members.append(py::make_tuple(KeyOf(fact.label), ValueOf(fact)));
  return py::make_tuple(members, found, passed);
}

// ---- diff -------------------------------------------------------------------

py::object MismatchOf(const std::optional<ovrel::PointMismatch>& m) {
  if (!m) return py::none();
  py::dict d;
  d["sample"] = m->sample;
  d["point"] = m->point;
  d["a"] = py::make_tuple(m->a[0], m->a[1], m->a[2]);
  d["b"] = py::make_tuple(m->b[0], m->b[1], m->b[2]);
  d["distance"] = m->distance;
  return d;
}

// ovrel-convert --diff A B: a dict of the report's texts (as its JSON report
// names them) under "texts" and the figures beside them.
py::dict Diff(const std::string& pathA, const std::string& pathB, const py::dict& keywords) {
  ovrel::Request request = RequestFrom(keywords, "diff", ovrel::Job::kDiff);
  RaiseIf(ovrel::CheckRequest(request));
  const std::string paths[2] = {pathA, pathB};
  ovrel::FileSource sources[2];
  // A glTF side is compared as the PC2 it converts to at fps.
  std::vector<unsigned char> gltfBytes[2];
  std::optional<ovrel::MemorySource> gltfSources[2];
  bool gltf[2] = {false, false};
  ovrel::CacheInfo infos[2];
  ovrel::DiffReport report;
  for (int i = 0; i < 2; ++i) {
    gltf[i] = request.inputFormat == ovrel::InputFormat::kAuto && ovrel::GltfByName(paths[i]);
    if (gltf[i] && !request.fps) throw py::value_error(paths[i] + ": a glTF file's keys are seconds: diff needs fps");
  }
  Status status;
  int failed = -1;
  {
    py::gil_scoped_release unlocked;
    for (int i = 0; i < 2 && status.ok(); ++i) {
      if (gltf[i]) {
        status = ovrel::GltfAsPc2(paths[i], *request.fps, gltfBytes[i]);
        if (status.ok()) {
          gltfSources[i].emplace(gltfBytes[i]);
          status = ovrel::ReadCacheInfo(*gltfSources[i], ovrel::InputFormat::kPc2, paths[i], infos[i]);
        }
      } else {
        status = sources[i].Open(paths[i].c_str());
        if (status.ok()) status = ovrel::ReadCacheInfo(sources[i], request.inputFormat, paths[i], infos[i]);
      }
      if (!status.ok()) failed = i;
    }
    if (status.ok()) {
      const ovrel::ConvertOptions convert = ovrel::DiffOptionsFor(request, infos[0].format, infos[1].format);
      ovrel::ByteSource& a = gltf[0] ? static_cast<ovrel::ByteSource&>(*gltfSources[0]) : sources[0];
      ovrel::ByteSource& b = gltf[1] ? static_cast<ovrel::ByteSource&>(*gltfSources[1]) : sources[1];
      status = ovrel::DiffCaches(a, infos[0], b, infos[1], convert, request.tolerance.value_or(0.0), report,
                                 request.timeTolerance.value_or(0.0));
      if (!status.ok()) {
        failed = status.code() == StatusCode::kTruncated && a.size() && *a.size() >= infos[0].describedBytes() ? 1 : 0;
      }
    }
  }
  if (!status.ok()) Raise(status, paths[failed]);

  Fields texts;
  for (int i = 0; i < 2; ++i) {
    const std::string kind =
        gltf[i] ? "glTF (as PC2 at " + ovrel::FormatFloat(static_cast<float>(*request.fps)) + " fps)"
                : std::string(infos[i].format == CacheFormat::kPc2 ? "PC2" : "MDD");
    const std::string shown = paths[i] == "-" ? std::string("standard input") : ovrel::QuoteName(paths[i]);
    texts.emplace_back(i == 0 ? "a_summary" : "b_summary", ovrel::DiffSummary(shown, kind, report, i == 0));
  }
  for (auto& [label, text] : ovrel::DiffLines(report)) texts.emplace_back(KeyOf(label), std::move(text));
  py::object timing = py::none();
  if (report.timing) {
    const ovrel::TimingDifference& t = *report.timing;
    py::dict d;
    switch (t.kind) {
      case ovrel::TimingDifference::Kind::kStartFrame:
        d["kind"] = "start_frame";
        d["frame"] = py::none();
        break;
      case ovrel::TimingDifference::Kind::kSampleRate:
        d["kind"] = "sample_rate";
        d["frame"] = py::none();
        break;
      case ovrel::TimingDifference::Kind::kTime:
        d["kind"] = "time";
        d["frame"] = t.frame;
        break;
    }
    d["a"] = t.a;
    d["b"] = t.b;
    timing = d;
  }
  py::dict figures;
  if (!report.positions) {
    figures["positions_compared"] = 0;
    figures["positions_differing"] = 0;
    figures["samples_differing"] = 0;
    figures["max_distance"] = py::none();
    figures["rms_distance"] = py::none();
    figures["largest_difference"] = py::none();
    figures["first_difference"] = py::none();
  } else {
    const ovrel::PositionDiff& p = *report.positions;
    figures["positions_compared"] = p.compared();
    figures["positions_differing"] = p.differing();
    figures["samples_differing"] = p.differingSamples();
    figures["max_distance"] = p.maxDistance();
    figures["rms_distance"] = p.rmsDistance();
    figures["largest_difference"] = MismatchOf(p.largest());
    figures["first_difference"] = MismatchOf(p.first());
  }
  py::list members;
  for (const auto& [key, value] : texts) members.append(py::make_tuple(key, value));
  figures["texts"] = members;
  figures["match"] = report.matches();
  figures["points_a"] = report.pointsA;
  figures["points_b"] = report.pointsB;
  figures["samples_a"] = report.samplesA;
  figures["samples_b"] = report.samplesB;
  figures["timing_difference"] = timing;
  return figures;
}

// CacheReader.read's reads: a read that finds the file shorter than its header
// describes says how long the file is now (it changed after it was opened),
// not where the read stopped.
py::array_t<float> ReadSamplesOf(Reader& reader, std::uint32_t first, std::uint32_t count) {
  try {
    return reader.ReadSamples(first, count);
  } catch (py::error_already_set& error) {
    if (!error.matches(formatError)) throw;
    struct stat now {};
    if (::stat(reader.path().c_str(), &now) != 0 || !S_ISREG(now.st_mode) ||
        static_cast<ovrel::ExactSize>(now.st_size) >= reader.describedBytes()) {
      throw;
    }
    const std::string text = "truncated: the header describes " + ovrel::GroupDigits(reader.describedBytes()) +
                             " bytes, the file has " + ovrel::GroupDigits(static_cast<ovrel::ExactSize>(now.st_size)) +
                             " now (it was cut after it was opened)";
    PyErr_SetString(formatError, text.c_str());
    throw py::error_already_set();
  }
}

}  // namespace

PYBIND11_MODULE(_ovrel, m) {
  m.doc() = "The library under the Python package ovrel; use the package, not this module.";
  formatError = PyErr_NewExceptionWithDoc(
      "ovrel.FormatError",
      "A file the library refuses: not a point cache, an unsupported version, or truncated. "
      "The message is the reason ovrel-convert prints.",
      PyExc_ValueError, nullptr);
  m.attr("FormatError") = py::reinterpret_borrow<py::object>(formatError);
  // The library's format table: what a name says a file is.
  m.def(
      "format_of_name",
      [](const std::string& name) -> py::object {
        const std::optional<ovrel::CacheFormat> format = ovrel::FormatOfName(name);
        // A format that is only written (a VAT's sidecar) tells nothing about an input.
        if (!format || !ovrel::FormatOf(*format).reads) return py::none();
        const ovrel::FormatInfo& row = ovrel::FormatOf(*format);
        py::dict d;
        d["name"] = row.name;
        d["cache"] = row.cache;
        d["seconds"] = row.seconds;
        d["pattern"] = row.pattern;
        return d;
      },
      py::arg("name"));
  m.def("read", &Read, py::arg("path"));
  m.def("read_gltf", &ReadGltf, py::arg("path"), py::arg("fps"));
  m.def("read_sequence", &ReadSequence, py::arg("paths"));
  m.def("info", &Info, py::arg("path"), py::arg("fps") = py::none());
  py::class_<Reader>(m, "Reader")
      .def(py::init<const std::string&, std::optional<double>>(), py::arg("path"), py::arg("fps") = py::none())
      .def("info", &Reader::info)
      .def_property_readonly("times", &Reader::times)
      .def_property_readonly("closed", &Reader::closed)
      .def("close", &Reader::Close)
      .def("read_samples", &ReadSamplesOf, py::arg("first"), py::arg("count"));
  py::class_<CacheWriter>(m, "CacheWriter")
      .def(py::init<const std::string&, const std::string&, std::uint32_t, std::uint32_t, float, float, bool>(),
           py::arg("path"), py::arg("format"), py::arg("samples"), py::arg("points"), py::arg("start_frame"),
           py::arg("sample_rate"), py::arg("overwrite"))
      .def_property_readonly("byte_order", &CacheWriter::ByteOrder)
      .def("write_times", &CacheWriter::WriteTimes, py::arg("times").noconvert())
      .def("write_positions", &CacheWriter::WritePositions, py::arg("positions").noconvert())
      .def("commit", &CacheWriter::Commit)
      .def("abort", &CacheWriter::Abort);
  m.def("convert", &Convert, py::arg("src"), py::arg("output"), py::arg("into_directory"), py::arg("options"));
  m.def("convert_batch", &ConvertBatch, py::arg("inputs"), py::arg("folder"), py::arg("options"), py::arg("done"));
  m.def("check_options", &CheckOptions, py::arg("options"), py::arg("inputs"));
  m.def("collision_of", &CollisionOf, py::arg("options"), py::arg("inputs"), py::arg("folder"));
  m.def("check", &Check, py::arg("path"), py::arg("options"));
  m.def("diff", &Diff, py::arg("a"), py::arg("b"), py::arg("options"));
  m.attr("CONVERT_KEYWORDS") = KeywordNames(ovrel::Job::kConvert);
  m.attr("CHECK_KEYWORDS") = KeywordNames(ovrel::Job::kCheck);
  m.attr("DIFF_KEYWORDS") = KeywordNames(ovrel::Job::kDiff);
}
