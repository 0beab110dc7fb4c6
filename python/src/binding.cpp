// ovrel._ovrel: the extension under the Python package `ovrel`. This is the one
// file that calls into the library, and it holds no format knowledge: headers,
// byte order, sizes and reasons all come from the core (<ovrel/...>) and, for
// convert, from ovrel-convert's own converter (cli/). The package's Python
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

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "ovrel/byte_source.h"
#include "ovrel/convert.h"
#include "ovrel/mdd.h"
#include "ovrel/output_file.h"
#include "ovrel/pc2.h"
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
      // A refusal, not a failure of the system; FileExistsError says what it is.
      RaiseOsError(EEXIST, status.Message(), output);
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
  return ovrel::MddHeader{info.pc2.numSamples, info.pc2.numPoints};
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

// ---- info -------------------------------------------------------------------

py::dict InfoDict(const ovrel::CacheInfo& info, const ovrel::FileSource& in) {
  const bool pc2 = info.format == CacheFormat::kPc2;
  py::dict result;
  result["format"] = pc2 ? "pc2" : "mdd";
  result["num_samples"] = info.pc2.numSamples;
  result["num_points"] = info.pc2.numPoints;
  result["start_frame"] = pc2 ? py::object(py::float_(info.pc2.startFrame)) : py::object(py::none());
  result["sample_rate"] = pc2 ? py::object(py::float_(info.pc2.sampleRate)) : py::object(py::none());
  result["version"] = pc2 ? py::object(py::int_(info.pc2.version)) : py::object(py::none());
  result["header_bytes"] = py::int_(info.headerBytes);
  result["time_bytes"] = ToInt(info.timeBytes);
  result["position_bytes"] = ToInt(info.positionBytes);
  result["described_bytes"] = ToInt(info.describedBytes());
  result["file_bytes"] = in.isRegular() ? py::object(py::int_(*in.size())) : py::object(py::none());
  return result;
}

py::dict Info(const std::string& path) {
  ovrel::FileSource in;
  ovrel::CacheInfo info;
  Status status;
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
  explicit Reader(const std::string& path) : path_(path) {
    auto open = std::make_shared<Open>();
    Status status;
    Block times;
    {
      py::gil_scoped_release unlocked;
      status = OpenCache(path, open->in, info_);
      if (status.ok()) status = CheckComplete(open->in, info_);
      if (status.ok() && info_.format == CacheFormat::kMdd) {
        status = ReadTimes(open->in, info_, 0, info_.pc2.numSamples, times);
      }
    }
    if (!status.ok()) Raise(status, path);
    if (info_.format == CacheFormat::kMdd) times_ = ArrayOwning({py::ssize_t{info_.pc2.numSamples}}, std::move(times));
    info_dict_ = InfoDict(info_, open->in);
    open_ = std::move(open);
  }

  py::dict info() const { return info_dict_; }
  py::object times() const { return times_; }
  bool closed() const noexcept { return open_ == nullptr; }
  void Close() noexcept { open_.reset(); }

  // Positions of samples [first, first + count) as a fresh (count, points, 3)
  // float32 array. The caller checked the range against the header.
  py::array_t<float> ReadSamples(std::uint32_t first, std::uint32_t count) {
    std::shared_ptr<Open> open = open_;
    if (!open) throw py::value_error("I/O operation on a closed cache");
    const std::uint32_t points = info_.pc2.numPoints;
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
      const ovrel::Pc2Header& header = info_.pc2;
      status = info_.format == CacheFormat::kPc2
                   ? ovrel::ReadPc2Samples(open->in, header, first, count, data)
                   : ovrel::ReadMddSamples(open->in, MddHeaderOf(info_), first, count, data);
    }
    if (!status.ok()) Raise(status, path_);
    return out;
  }

 private:
  struct Open {
    std::mutex mutex;
    ovrel::FileSource in;
  };
  std::string path_;
  ovrel::CacheInfo info_;
  py::dict info_dict_;
  py::object times_ = py::none();
  std::shared_ptr<Open> open_;
};

// ---- write ------------------------------------------------------------------

// The arrays come from the package's Python layer, which has already checked
// and converted them: C-contiguous native float32 of shape (samples, points, 3)
// and, for MDD, (samples,). py::array_t without forcecast refuses anything else.
using FloatArray = py::array_t<float, py::array::c_style>;

std::pair<std::uint32_t, std::uint32_t> Counts(const FloatArray& positions) {
  if (positions.ndim() != 3 || positions.shape(2) != 3) throw py::value_error("positions: expected shape (samples, points, 3)");
  constexpr py::ssize_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (positions.shape(0) > kMax || positions.shape(1) > kMax) {
    throw py::value_error("positions: more than 4,294,967,295 samples or points");
  }
  return {static_cast<std::uint32_t>(positions.shape(0)), static_cast<std::uint32_t>(positions.shape(1))};
}

void WritePc2(const std::string& path, const FloatArray& positions, float startFrame, float sampleRate) {
  const auto [samples, points] = Counts(positions);
  ovrel::Pc2Header header;
  header.numSamples = samples;
  header.numPoints = points;
  header.startFrame = startFrame;
  header.sampleRate = sampleRate;
  const float* data = positions.data();
  Status status;
  {
    py::gil_scoped_release unlocked;
    status = ovrel::WritePc2(path.c_str(), header, data);
  }
  if (!status.ok()) Raise(status, path, path);
}

void WriteMdd(const std::string& path, const FloatArray& positions, const FloatArray& times) {
  const auto [samples, points] = Counts(positions);
  if (times.ndim() != 1 || times.shape(0) != positions.shape(0)) throw py::value_error("times: expected one time per sample");
  const float* data = positions.data();
  const float* timeData = times.data();
  Status status;
  {
    py::gil_scoped_release unlocked;
    ovrel::OutputFile out;
    status = out.Open(path.c_str());
    if (status.ok()) status = ovrel::WriteMdd(out, ovrel::MddHeader{samples, points}, timeData, data);
  }
  if (!status.ok()) Raise(status, path, path);
}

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
    default: break;
  }
  const char* keyword = ovrel::SpecOf(option).keyword;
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
  char* end = nullptr;
  const double parsed = std::strtod(shown.c_str(), &end);
  if (end == shown.c_str() + shown.size() && (parsed == number || (std::isnan(parsed) && std::isnan(number)))) {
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
ovrel::Request RequestFrom(const py::dict& keywords, const char* function) {
  using ovrel::Option;
  ovrel::Request request;
  for (const auto& [key, value] : keywords) {
    const std::string name = py::str(key).cast<std::string>();
    const ovrel::OptionSpec* spec = nullptr;
    for (const ovrel::OptionSpec& s : ovrel::Options()) {
      if (s.keyword != nullptr && name == s.keyword && s.option != Option::kInfo && s.option != Option::kCheck &&
          s.option != Option::kDiff) {
        spec = &s;
      }
    }
    if (spec == nullptr) {
      throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" + name + "'");
    }
    if (value.is_none() && spec->value != ovrel::OptionValue::kFlag) continue;  // not given
    switch (spec->value) {
      case ovrel::OptionValue::kFlag: {
        const bool on = Flag(value, name);
        if (spec->option == Option::kSwapYz) {
          RaiseIf(ovrel::SetOption(request, on ? Option::kSwapYz : Option::kNoSwapYz));
        } else if (spec->option == Option::kNoSync) {
          if (!on) RaiseIf(ovrel::SetOption(request, Option::kNoSync));
        } else if (on) {  // False is the flag not given, the default
          RaiseIf(ovrel::SetOption(request, spec->option));
        }
        break;
      }
      case ovrel::OptionValue::kNumber:
        RaiseIf(ovrel::SetOption(request, spec->option, NumberText(value, name)));
        break;
      case ovrel::OptionValue::kSlice:
        RaiseIf(ovrel::SetOption(request, spec->option, SliceText(value, name)));
        break;
      case ovrel::OptionValue::kName: {
        // Names of files (mesh, match_mesh) may be any path-like object.
        py::object text = py::reinterpret_borrow<py::object>(value);
        if (!PyUnicode_Check(text.ptr()) && py::hasattr(text, "__fspath__")) text = text.attr("__fspath__")();
        if (!PyUnicode_Check(text.ptr())) throw py::type_error(name + ": expected a str, got " + Repr(value));
        RaiseIf(ovrel::SetOption(request, spec->option, text.cast<std::string>()));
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

py::list KeywordNames() {
  py::list names;
  for (const ovrel::OptionSpec& spec : ovrel::Options()) {
    if (spec.keyword == nullptr || !(spec.option < ovrel::Option::kInfo || spec.option > ovrel::Option::kDiff)) {
      continue;
    }
    if (spec.option == ovrel::Option::kStrict || spec.option == ovrel::Option::kTolerance ||
        spec.option == ovrel::Option::kTimeTolerance) {
      continue;
    }
    names.append(spec.keyword);
  }
  return names;
}

// The run registers the output's temporary file in one process-wide slot for
// its interrupt handler, so conversions in one process run one at a time.
std::mutex convertMutex;

// Converts `src` as ovrel-convert does; `output` is the output ("" for beside
// the input, a file, or a folder with `into_directory`). Returns (output
// path, warnings as one text or None, load hint or None).
py::tuple Convert(const std::string& src, const std::string& output, bool intoDirectory, const py::dict& keywords) {
  std::string target = output;
  if (intoDirectory && !target.empty() && target.back() != '/') target += '/';
  const ovrel::Request request = ConvertRequest(keywords, {src}, target);
  Status status;
  ovrel::ConvertResult result;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(convertMutex);
    ovrel::ConversionRun run(request);
    status = run.Convert(src, result);
  }
  if (status.code() == StatusCode::kFpsRequired && result.refusal) RaiseIf(result.refusal);
  if (!status.ok()) Raise(status, src, result.output);
  std::string warning;
  for (const std::string& text : result.warnings) warning += text + "\n";
  const auto textOrNone = [](const std::string& text) {
    return text.empty() ? py::object(py::none()) : py::object(py::str(text));
  };
  return py::make_tuple(result.output, textOrNone(warning), textOrNone(result.loadHint));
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
  m.def("read", &Read, py::arg("path"));
  m.def("info", &Info, py::arg("path"));
  py::class_<Reader>(m, "Reader")
      .def(py::init<const std::string&>(), py::arg("path"))
      .def("info", &Reader::info)
      .def_property_readonly("times", &Reader::times)
      .def_property_readonly("closed", &Reader::closed)
      .def("close", &Reader::Close)
      .def("read_samples", &Reader::ReadSamples, py::arg("first"), py::arg("count"));
  m.def("write_pc2", &WritePc2, py::arg("path"), py::arg("positions").noconvert(), py::arg("start_frame"),
        py::arg("sample_rate"));
  m.def("write_mdd", &WriteMdd, py::arg("path"), py::arg("positions").noconvert(), py::arg("times").noconvert());
  m.def("convert", &Convert, py::arg("src"), py::arg("output"), py::arg("into_directory"), py::arg("options"));
  m.def("check_options", &CheckOptions, py::arg("options"), py::arg("inputs"));
  m.attr("CONVERT_KEYWORDS") = KeywordNames();
}
