#include "ovrel/request.h"

#include "ovrel/gltf.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "ovrel/formats.h"
#include "ovrel/obj.h"
#include "ovrel/paths.h"
#include "c_locale.h"
#include "ovrel/preview.h"

namespace ovrel {
namespace {

using enum Option;

constexpr OptionInfo kOptionInfos[] = {
    {kOutput, nullptr, OptionValue::kName, "PATH", true},
    {kOverwrite, "overwrite", OptionValue::kFlag, "", true},
    {kNoClobber, nullptr, OptionValue::kFlag, "", true},
    {kNoSync, "sync", OptionValue::kFlag, "", true},  // sync=False
    {kInputFormat, "input_format", OptionValue::kName, "FMT", false},
    {kOutputFormat, "output_format", OptionValue::kName, "FMT", true},
    {kSwapYz, "swap_yz", OptionValue::kFlag, "", false},
    {kNoSwapYz, nullptr, OptionValue::kFlag, "", false},
    {kInvertX, "invert_x", OptionValue::kFlag, "", false},
    {kInvertY, "invert_y", OptionValue::kFlag, "", false},
    {kInvertZ, "invert_z", OptionValue::kFlag, "", false},
    {kFrom, "from_package", OptionValue::kName, "PACKAGE", false},
    {kTo, "to_package", OptionValue::kName, "PACKAGE", false},
    {kFromAxes, "from_axes", OptionValue::kName, "SPACE", false},
    {kToAxes, "to_axes", OptionValue::kName, "SPACE", false},
    {kFps, "fps", OptionValue::kNumber, "N", false},
    {kSamples, "samples", OptionValue::kSlice, "START:STOP[:STEP]", true},
    {kRate, "rate", OptionValue::kNumber, "R", true},
    {kScale, "scale", OptionValue::kNumber, "S", false},
    {kInfo, nullptr, OptionValue::kFlag, "", false},
    {kCheck, nullptr, OptionValue::kFlag, "", false},
    {kDiff, nullptr, OptionValue::kFlag, "", false},
    {kStrict, "strict", OptionValue::kFlag, "", false},
    {kTolerance, "tolerance", OptionValue::kNumber, "T", false},
    {kQuiet, "quiet", OptionValue::kFlag, "", false},
    {kJson, nullptr, OptionValue::kFlag, "", false},
    {kUpdate, "update", OptionValue::kFlag, "", true},
    {kStartFrame, "start_frame", OptionValue::kNumber, "F", true},
    {kTimeTolerance, "time_tolerance", OptionValue::kNumber, "T", false},
    {kMesh, "mesh", OptionValue::kName, "BASE.obj", false},
    {kSequence, nullptr, OptionValue::kFlag, "", true},
    {kMatchMesh, "match_mesh", OptionValue::kName, "TARGET.obj", false},
    {kMatchTolerance, "match_tolerance", OptionValue::kNumber, "D", false},
    {kQuantize, "quantize", OptionValue::kNumber, "BITS", true},
    {kMeshopt, "meshopt", OptionValue::kFlag, "", true},
    {kMaxError, "max_error", OptionValue::kNumber, "D", true},
    {kMaxTargets, "max_targets", OptionValue::kNumber, "K", true},
    {kGltfWeights, "gltf_weights", OptionValue::kName, "FORM", true},
    {kVatEncoding, "vat_encoding", OptionValue::kName, "ENC", true},
    {kVatWidth, "vat_width", OptionValue::kNumber, "W", true},
    {kPreview, "preview", OptionValue::kName, "NAME", true},
};
static_assert(std::size(kOptionInfos) == static_cast<std::size_t>(kCount));

constexpr bool InOptionOrder() {
  for (std::size_t i = 0; i < std::size(kOptionInfos); ++i) {
    if (static_cast<std::size_t>(kOptionInfos[i].option) != i) return false;
  }
  return true;
}
static_assert(InOptionOrder());

Refusal Refuse(Rule rule, Option option, Option other = kCount, std::string value = {}) {
  return Refusal{rule, option, other, std::move(value), {}};
}

Refusal Bad(Option option, std::string_view value, std::string why) {
  return Refusal{Rule::kBadValue, option, kCount, std::string(value), std::move(why)};
}

// A number in strtod's syntax with nothing after it, finite and within the
// option's range.
std::optional<Refusal> ParseNumber(Option option, std::string_view text, std::optional<double>& out) {
  const char* why = nullptr;
  bool (*accept)(double) = nullptr;
  switch (option) {
    case kFps:
      why = "N must be a positive finite number of frames per second";
      accept = [](double v) { return v > 0; };
      break;
    case kRate:
      why = "R must be a positive finite number of frames per sample";
      accept = [](double v) { return v > 0; };
      break;
    case kScale:
      why = "S must be a finite number";
      accept = [](double) { return true; };
      break;
    case kStartFrame:
      why = "F must be a finite number of frames";
      accept = [](double) { return true; };
      break;
    case kTimeTolerance:
      why = "T must be a finite number, 0 or more";
      accept = [](double v) { return v >= 0; };
      break;
    case kMatchTolerance:
    case kMaxError:
      why = "D must be a finite distance, 0 or more";
      accept = [](double v) { return v >= 0; };
      break;
    case kQuantize:
      // 16 bits would overflow the SHORT of a morph delta (a difference of two positions).
      why = "BITS must be a whole number from 1 to 15 (a 16-bit morph delta would overflow)";
      accept = [](double v) { return v >= 1 && v <= kMaxGltfQuantizeBits && v == std::floor(v); };
      break;
    case kMaxTargets:
      why = "K must be a whole number of morph targets from 2 to 65,536";
      accept = [](double v) { return v >= 2 && v <= kMaxGltfSamples && v == std::floor(v); };
      break;
    default:
      assert(option == kTolerance);
      why = "T must be a finite number, 0 or more";
      accept = [](double v) { return v >= 0; };
      break;
  }
  double value = 0.0;
  if (!ParseNumberText(text, value) || !std::isfinite(value) || !accept(value)) {
    return Bad(option, text, why);
  }
  // Values that single precision cannot hold: a rate or start frame in the
  // PC2 header, and a scale that would make every position but 0 infinite.
  if ((option == kRate || option == kScale || option == kStartFrame) &&
      std::fabs(value) > std::numeric_limits<float>::max()) {
    return Bad(option, text, std::string(InfoOf(option).placeholder) + " must be at most 3.4e38 in magnitude (single precision)");
  }
  out = value;
  return std::nullopt;
}

std::optional<Refusal> ParseFormat(Option option, std::string_view text, CacheFormat& format) {
  const bool output = option == kOutputFormat;
  const std::optional<CacheFormat> named = FormatNamed(text);
  if (!named || (!output && !FormatOf(*named).inputOption)) {
    return Bad(option, text, "FMT is " + FormatList(output ? Writable : InputOption));
  }
  format = *named;
  return std::nullopt;
}

// `name` with the extension of `format`: the extension of a format that
// names files by extension (any case) is replaced, any other name gets the
// extension appended.
std::string WithExtension(const std::string& name, CacheFormat format) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  // "dir/.pc2" has no stem to keep: append rather than leave "dir/.mdd".
  for (const FormatInfo& row : Formats()) {
    if (row.pattern) continue;
    const std::size_t size = std::char_traits<char>::length(row.extension);
    if (EndsWithNoCase(name, row.extension) && name.size() - base > size) {
      return name.substr(0, name.size() - size) + FormatOf(format).extension;
    }
  }
  return name + FormatOf(format).extension;
}

bool IsSwap(Option o) { return o == kSwapYz || o == kNoSwapYz; }

std::optional<Option> WindowAxisGiven(const Request& request) {
  // As the messages have always named it: a swap option before the inversions.
  if (request.Given(kSwapYz)) return kSwapYz;
  if (request.Given(kNoSwapYz)) return kNoSwapYz;
  return request.FirstGiven({kInvertX, kInvertY, kInvertZ});
}

Option JobOption(Job job) {
  switch (job) {
    case Job::kInfo: return kInfo;
    case Job::kCheck: return kCheck;
    case Job::kDiff: return kDiff;
    case Job::kConvert: break;
  }
  return kCount;
}

// The axis spaces of the two sides; glTF's own is fixed, and a side not
// given is the other side's.
AxisSpace FromSpace(const Request& request, CacheFormat input) {
  if (IsGltf(input)) return AxisSpace::kYUpRight;
  if (request.from.package) return WriterSpace(*request.from.package, input);
  return request.from.axes ? *request.from.axes : AxisSpace::kYUpRight;
}

AxisSpace ToSpace(const Request& request, CacheFormat output, AxisSpace from) {
  if (InGltfSpace(output)) return AxisSpace::kYUpRight;
  if (request.to.package) return ReaderSpace(*request.to.package, output);
  return request.to.axes ? *request.to.axes : from;
}

}  // namespace

bool ParseNumberText(std::string_view text, double& value) noexcept {
  if (text.empty() || text.size() > 4096 || text.find('\0') != std::string_view::npos) return false;
  char copy[4097];
  text.copy(copy, text.size());
  copy[text.size()] = '\0';
  char* end = nullptr;
  value = internal::StrtodC(copy, &end);
  return end == copy + text.size();
}

std::span<const OptionInfo> Options() noexcept { return kOptionInfos; }

const OptionInfo& InfoOf(Option option) noexcept {
  assert(option < kCount);
  return kOptionInfos[static_cast<std::size_t>(option)];
}

bool Request::Given(Option option) const noexcept {
  for (Option o : given) {
    if (o == option) return true;
  }
  return false;
}

std::optional<Option> Request::FirstGiven(std::initializer_list<Option> options) const noexcept {
  for (Option o : given) {
    for (Option wanted : options) {
      if (o == wanted) return o;
    }
  }
  return std::nullopt;
}

std::string RefusalText(const Refusal& r, const std::function<std::string(Option)>& name) {
  switch (r.rule) {
    case Rule::kExclusive:
      return name(r.option) + " and " + name(r.other) + " exclude each other";
    case Rule::kNeedsOtherSide: {
      const bool from = r.option == kFrom || r.option == kFromAxes;
      return name(r.option) + " needs the other side: " + name(from ? kTo : kFrom) + " PACKAGE or " +
             name(from ? kToAxes : kFromAxes) + " SPACE";
    }
    case Rule::kPresetsSetAxes:
      return name(r.option) + " cannot be combined with " + name(kFrom) + "/" + name(kTo) +
             ": the presets set the axes";
    case Rule::kOnlyWith:
      return name(r.option) + " goes with " + name(r.other) + (r.value.empty() ? "" : " and " + r.value) + " only";
    case Rule::kJobTakesNo:
      return name(r.other) + " takes no " + name(r.option) + " option";
    case Rule::kFpsForTarget:
      return name(kTo) + " " + r.value + " reads MDD times as seconds: " + name(kFps) +
             " N is required (PC2 stores no frame rate)";
    case Rule::kFpsForSource:
      return name(kFrom) + " " + r.value + " wrote the MDD times as seconds: " + name(kFps) +
             " N is required to turn them into frames";
    case Rule::kBadValue:
      return "invalid argument '" + r.value + "' for '" + name(r.option) + "': " + r.why;
    case Rule::kGltfNeeds:
      if (r.option == kFps) {
        if (r.value == "vat") return "VAT output needs " + name(kFps) + " N: its frames play in seconds";
        return std::string(r.value == "input" ? "a glTF input" : "glTF output") + " needs " + name(kFps) +
               " N: its animation runs in seconds";
      }
      if (r.value == "vat") {
        return "VAT output needs the cache's axes: " + name(kFrom) + " PACKAGE or " + name(kFromAxes) +
               " SPACE (its mesh is glTF: Y up, right-handed)";
      }
      return "glTF output needs the cache's axes: " + name(kFrom) + " PACKAGE or " + name(kFromAxes) +
             " SPACE (glTF is Y up, right-handed)";
    case Rule::kGltfTakesNo:
      if (r.value == "vat") {
        return name(r.option) + " cannot be combined with VAT output: its mesh and offsets are in glTF's axes "
               "(Y up, right-handed)";
      }
      return name(r.option) + " cannot be combined with glTF output: glTF's axes are its own (Y up, right-handed)";
    case Rule::kVatOnly:
      return name(r.option) + " sets the texture of VAT output only (" + name(kOutputFormat) + " vat, or a " +
             "NAME.vat.json output)";
    case Rule::kGltfOnly:
      return name(r.option) + " is for glTF output only (" + name(kOutputFormat) + " glb or gltf, or " +
             name(kOutput) + " NAME.glb)";
    case Rule::kNeedsFramePattern:
      return name(r.option) + " " + r.value +
             ": an OBJ sequence is one file per sample, so its name needs a frame field (walk_%04d.obj or "
             "walk_####.obj)";
    case Rule::kSceneOnly:
      return name(r.option) + " gives faces to glTF, OBJ and VAT outputs only (or to " + name(kPreview) +
             ", or rest positions to " + name(kMatchMesh) + ")";
  }
  return {};
}

std::optional<Refusal> SetOption(Request& request, Option option, std::string_view value) {
  request.given.push_back(option);
  switch (option) {
    case kOutput:
      if (value.empty()) return Bad(option, value, "PATH is empty");
      request.output = value;
      break;
    case kOverwrite: request.overwrite = true; break;
    case kNoSync: request.noSync = true; break;
    case kInputFormat: {
      CacheFormat format{};
      if (auto refused = ParseFormat(option, value, format)) return refused;
      request.inputFormat = format == CacheFormat::kPc2 ? InputFormat::kPc2 : InputFormat::kMdd;
      break;
    }
    case kOutputFormat: {
      CacheFormat format{};
      if (auto refused = ParseFormat(option, value, format)) return refused;
      request.outputFormat = format;
      break;
    }
    case kInvertX: request.invertX = true; break;
    case kInvertY: request.invertY = true; break;
    case kInvertZ: request.invertZ = true; break;
    case kFrom:
    case kTo: {
      const std::optional<Package> package = ParsePackage(value);
      if (!package) return Bad(option, value, "PACKAGE is one of " + std::string(PackageNames()));
      (option == kFrom ? request.from : request.to).package = package;
      break;
    }
    case kFromAxes:
    case kToAxes: {
      const std::optional<AxisSpace> space = ParseAxisSpace(value);
      if (!space) return Bad(option, value, "SPACE is one of " + std::string(AxisSpaceNames()));
      (option == kFromAxes ? request.from : request.to).axes = space;
      break;
    }
    case kFps: return ParseNumber(option, value, request.fps);
    case kRate: return ParseNumber(option, value, request.rate);
    case kScale: return ParseNumber(option, value, request.scale);
    case kTolerance: return ParseNumber(option, value, request.tolerance);
    case kTimeTolerance: return ParseNumber(option, value, request.timeTolerance);
    case kStartFrame: return ParseNumber(option, value, request.startFrame);
    case kUpdate: request.update = true; break;
    case kMesh:
      if (value.empty()) return Bad(option, value, "BASE.obj is empty");
      request.mesh = value;
      break;
    case kSequence: request.sequence = true; break;
    case kMatchMesh:
      if (value.empty()) return Bad(option, value, "TARGET.obj is empty");
      request.matchMesh = value;
      break;
    case kMatchTolerance: return ParseNumber(option, value, request.matchTolerance);
    case kQuantize: return ParseNumber(option, value, request.quantize);
    case kMeshopt: request.meshopt = true; break;
    case kMaxError: return ParseNumber(option, value, request.maxError);
    case kMaxTargets: return ParseNumber(option, value, request.maxTargets);
    case kGltfWeights:
      if (value != "dense" && value != "sparse") return Bad(option, value, "FORM is dense or sparse");
      request.sparseGltfWeights = value == "sparse";
      break;
    case kVatEncoding: {
      VatEncoding encoding{};
      if (!ParseVatEncoding(value, encoding)) return Bad(option, value, "ENC is float, half or remap16");
      request.vatEncoding = encoding;
      break;
    }
    case kVatWidth: {
      const std::string copy(value);
      char* end = nullptr;
      errno = 0;
      const unsigned long long width = std::strtoull(copy.c_str(), &end, 10);
      if (copy.empty() || copy[0] < '0' || copy[0] > '9' || end != copy.c_str() + copy.size() || errno != 0 ||
          width < 1 || width > kMaxVatWidth) {
        return Bad(option, value, "W must be a whole number of texels from 1 to 65536");
      }
      request.vatWidth = static_cast<std::uint32_t>(width);
      break;
    }
    case kPreview:
      if (!PreviewKindOf(value)) return Bad(option, value, "NAME ends in .html (a page) or .png (a strip of frames)");
      request.preview = value;
      break;
    case kSamples: {
      SampleSlice slice;
      const Status status = ParseSlice(value, slice);
      if (status.code() == StatusCode::kSliceNotInteger) {
        const auto at = static_cast<std::size_t>(status.first());
        const auto size = static_cast<std::size_t>(status.second());
        return Bad(option, value, "'" + std::string(value.substr(at, size)) + "' is not an integer");
      }
      if (!status.ok()) return Bad(option, value, status.Message());
      request.samples = slice;
      break;
    }
    case kInfo: request.job = Job::kInfo; break;
    case kCheck: request.job = Job::kCheck; break;
    case kDiff: request.job = Job::kDiff; break;
    case kStrict: request.strict = true; break;
    case kQuiet: request.quiet = true; break;
    case kJson: request.json = true; break;
    case kNoClobber:
    case kSwapYz:
    case kNoSwapYz:
    case kCount:
      break;
  }
  return std::nullopt;
}

bool KnowAxes(const Request& request, const std::vector<std::string>& inputs) {
  if (inputs.empty() || request.sequence || request.inputFormat != InputFormat::kAuto) return false;
  for (const std::string& input : inputs) {
    if (!GltfByName(input)) return false;
  }
  return true;
}

std::optional<Refusal> CheckRequest(const Request& request) {
  // The jobs exclude each other.
  if (const auto first = request.FirstGiven({kInfo, kCheck, kDiff})) {
    for (Option o : request.given) {
      if ((o == kInfo || o == kCheck || o == kDiff) && o != *first) return Refuse(Rule::kExclusive, *first, o);
    }
  }
  // The axis options, alone or against the presets.
  if (request.Given(kSwapYz) && request.Given(kNoSwapYz)) return Refuse(Rule::kExclusive, kSwapYz, kNoSwapYz);
  if (request.from.package && request.from.axes) return Refuse(Rule::kExclusive, kFrom, kFromAxes);
  if (request.to.package && request.to.axes) return Refuse(Rule::kExclusive, kTo, kToAxes);
  const std::optional<CacheFormat> requested = RequestedFormat(request);
  const bool gltf = request.job == Job::kConvert && requested && InGltfSpace(*requested);
  if (gltf) {
    // glTF's space is fixed (Y up, right-handed): the input's axes decide the change.
    const std::string which = *requested == CacheFormat::kVat ? "vat" : "";
    if (request.to.given()) return Refuse(Rule::kGltfTakesNo, request.to.package ? kTo : kToAxes, kCount, which);
    if (!request.from.given() && !request.inputsKnowAxes) return Refuse(Rule::kGltfNeeds, kFrom, kCount, which);
    if (!request.fps) return Refuse(Rule::kGltfNeeds, kFps, kCount, which);
  } else if (request.from.given() != request.to.given() &&
             !(request.job == Job::kCheck && request.to.package && !request.from.given()) &&
             !(request.inputsKnowAxes && request.to.given())) {
    const Option side = request.from.given() ? (request.from.package ? kFrom : kFromAxes)
                                             : (request.to.package ? kTo : kToAxes);
    return Refuse(Rule::kNeedsOtherSide, side);
  }
  const std::optional<Option> windowAxis = WindowAxisGiven(request);
  if (request.presets() && windowAxis) return Refuse(Rule::kPresetsSetAxes, *windowAxis);

  if (request.overwrite && request.Given(kNoClobber)) return Refuse(Rule::kExclusive, kOverwrite, kNoClobber);
  // The encodings of glTF output.
  if (request.job == Job::kConvert && !gltf) {
    if (const auto encoding = request.FirstGiven({kQuantize, kMeshopt, kMaxError, kMaxTargets, kGltfWeights})) {
      return Refuse(Rule::kGltfOnly, *encoding);
    }
  }
  // An OBJ sequence is one file per sample: its name needs a frame field.
  if (request.job == Job::kConvert && requested == CacheFormat::kObj && !request.output.empty() &&
      request.output != "-" && request.output.back() != '/' && !IsFolder(request.output) &&
      !IsFramePattern(request.output)) {
    return Refuse(Rule::kNeedsFramePattern, kOutput, kCount, request.output);
  }
  // With a preview, a mesh gives the preview of a PC2 or MDD output its faces.
  if (!request.mesh.empty() && request.matchMesh.empty() && request.preview.empty() && request.job == Job::kConvert &&
      requested && IsPointCache(*requested)) {
    return Refuse(Rule::kSceneOnly, kMesh);
  }
  // A mesh is faces for a conversion, or the rest positions of a match.
  if (!request.mesh.empty() && request.job != Job::kConvert &&
      !(request.job == Job::kCheck && !request.matchMesh.empty())) {
    return Refuse(Rule::kJobTakesNo, kMesh, JobOption(request.job));
  }
  if (request.samples && request.rate) return Refuse(Rule::kExclusive, kSamples, kRate);
  if (request.job == Job::kConvert && !(requested && *requested == CacheFormat::kVat)) {
    if (const auto vat = request.FirstGiven({kVatEncoding, kVatWidth})) return Refuse(Rule::kVatOnly, *vat);
  }
  if (request.strict && request.job != Job::kCheck && request.job != Job::kConvert) {
    return Refuse(Rule::kOnlyWith, kStrict, kCheck, "conversions");
  }
  if (request.tolerance && request.job != Job::kDiff) return Refuse(Rule::kOnlyWith, kTolerance, kDiff);
  if (request.timeTolerance && request.job != Job::kDiff) return Refuse(Rule::kOnlyWith, kTimeTolerance, kDiff);
  if (request.update && request.overwrite) return Refuse(Rule::kExclusive, kUpdate, kOverwrite);
  if (request.matchTolerance && request.matchMesh.empty()) return Refuse(Rule::kOnlyWith, kMatchTolerance, kMatchMesh);
  if (!request.matchMesh.empty() && (request.job == Job::kInfo || request.job == Job::kDiff)) {
    return Refuse(Rule::kJobTakesNo, kMatchMesh, JobOption(request.job));
  }
  if (request.job != Job::kConvert) {
    std::optional<Option> notForJob;
    for (Option o : request.given) {
      if (InfoOf(o).convertOnly) {
        notForJob = o;
        break;
      }
    }
    if (request.job != Job::kDiff) {
      // A check may name the receiving package (and its frame rate): the
      // file is judged by what that package reads.
      const bool target = request.job == Job::kCheck && request.to.package && !request.from.given();
      if (!notForJob) notForJob = windowAxis;
      if (!notForJob && request.presets() && !target) {
        notForJob = request.from.package ? kFrom : request.from.axes ? kFromAxes : request.to.package ? kTo : kToAxes;
      }
      if (!notForJob && request.scale) notForJob = kScale;
      if (!notForJob && request.fps && !target) notForJob = kFps;
    }
    if (notForJob) return Refuse(Rule::kJobTakesNo, *notForJob, JobOption(request.job));
  }
  return std::nullopt;
}

AxisPermutation WindowAxes(const Request& request, bool acrossFormats) noexcept {
  if (request.presets()) return AxisPermutation::Identity();
  // The last of kSwapYz and kNoSwapYz decides; the Y/Z swap is the
  // default of a conversion between PC2 and MDD only (as the window's).
  bool swap = request.job == Job::kConvert && acrossFormats;
  for (Option o : request.given) {
    if (IsSwap(o)) swap = o == kSwapYz;
  }
  return AxisPermutation::FromOptions(swap, request.invertX, request.invertY, request.invertZ);
}

OutputChoice ChooseOutput(const Request& request, const std::string& input, CacheFormat inputFormat,
                          bool intoFolder) {
  const std::string& output = request.output;
  const bool toStdout = output == "-" || (output.empty() && input == "-");
  const bool folder = !toStdout && !output.empty() && (intoFolder || output.back() == '/');
  const bool file = !toStdout && !output.empty() && !folder;
  OutputChoice choice;
  if (request.outputFormat) {
    choice.format = *request.outputFormat;
  } else if (const std::optional<CacheFormat> named = file ? RequestedFormat(request) : std::nullopt) {
    choice.format = *named;
  } else {
    choice.format = inputFormat == CacheFormat::kPc2 ? CacheFormat::kMdd : CacheFormat::kPc2;
  }
  if (toStdout) {
    choice.path = "-";
  } else if (file) {
    choice.path = output;
  } else if (folder) {
    const std::size_t slash = input.find_last_of('/');
    const std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    choice.path = output + (output.back() == '/' ? "" : "/") + WithExtension(base, choice.format);
  } else {
    choice.path = WithExtension(input, choice.format);
  }
  return choice;
}

std::optional<Refusal> CheckFrameRate(const Request& request, CacheFormat input, CacheFormat output) {
  if (request.fps) return std::nullopt;
  const bool mddIn = input == CacheFormat::kMdd;
  const bool mddOut = output == CacheFormat::kMdd;
  if (!mddIn && mddOut && request.to.package && !ConventionsOf(*request.to.package).mddReaderIgnoresTimes) {
    return Refuse(Rule::kFpsForTarget, kTo, kCount, std::string(PackageName(*request.to.package)));
  }
  if (mddIn && request.from.package) {
    const MddTimeBase wrote = ConventionsOf(*request.from.package).mddTimes;
    const bool rebased = request.to.package && ConventionsOf(*request.to.package).mddTimes != wrote;
    if (!mddOut || request.rate || rebased) {
      return Refuse(Rule::kFpsForSource, kFrom, kCount, std::string(PackageName(*request.from.package)));
    }
  }
  return std::nullopt;
}

ConvertOptions OptionsFor(const Request& request, CacheFormat input, CacheFormat output) {
  ConvertOptions options;
  options.output = output;
  options.fps = request.fps;
  options.samples = request.samples;
  options.rate = request.rate;
  options.scale = request.scale.value_or(1.0);
  if (request.startFrame) options.startFrame = static_cast<float>(*request.startFrame);
  if (request.quantize) options.gltf.quantizeBits = static_cast<unsigned>(*request.quantize);
  options.gltf.meshopt = request.meshopt;
  options.gltf.weights = request.sparseGltfWeights ? GltfWeights::kSparse : GltfWeights::kDense;
  options.gltf.maxError = request.maxError;
  if (request.maxTargets) options.gltf.maxTargets = static_cast<std::uint32_t>(*request.maxTargets);
  if (request.vatEncoding) options.vat.encoding = *request.vatEncoding;
  if (request.vatWidth) options.vat.maxWidth = *request.vatWidth;
  if (!request.presets()) {
    // The window's options name axes of the written MDD: applied from PC2 to
    // MDD, undone from MDD to PC2, so that the same options convert back and
    // forth; within one format they are applied.
    const AxisPermutation axes =
        WindowAxes(request, IsPointCache(input) && IsPointCache(output) && input != output);
    options.axes = input == CacheFormat::kMdd && output == CacheFormat::kPc2 ? axes.Inverse() : axes;
    return options;
  }
  const AxisSpace from = FromSpace(request, input);
  options.axes = PermutationBetween(from, ToSpace(request, output, from));
  if (request.to.package) {
    // Times as the package reads them: seconds with fps, else frames.
    options.writeTimes = {true, ConventionsOf(*request.to.package).mddTimes};
    options.readTimes.frames = true;
  }
  // MDD times read back into frames: seconds as the exporter wrote them.
  if (request.from.package) options.readTimes.base = ConventionsOf(*request.from.package).mddTimes;
  if (!request.fps) {
    // Without a frame rate there are no seconds, so no time base.
    options.readTimes.base = options.writeTimes.base = MddTimeBase::kSecondsFromFrameZero;
  }
  return options;
}

AxisSpace ReceivingSpace(const Request& request, CacheFormat output) noexcept {
  if (FormatOf(output).fixedAxes) return AxisSpace::kYUpRight;  // glTF's own
  if (request.to.package) return ReaderSpace(*request.to.package, output);
  if (request.to.axes) return *request.to.axes;
  switch (output) {
    case CacheFormat::kMdd: return AxisSpace::kYUpLeft;
    case CacheFormat::kPc2: return AxisSpace::kZUpRight;
    default: return AxisSpace::kYUpRight;
  }
}

ConvertOptions DiffOptionsFor(const Request& request, CacheFormat a, CacheFormat b) {
  ConvertOptions options = OptionsFor(request, a, b);
  // A diff applies the window's options to A as they are.
  if (!request.presets()) options.axes = WindowAxes(request, a != b);
  return options;
}

std::optional<CacheFormat> RequestedFormat(const Request& request) {
  if (request.outputFormat) return request.outputFormat;
  const std::string& output = request.output;
  if (output.empty() || output == "-" || output.back() == '/') return std::nullopt;
  return FormatOfName(output);
}

std::string_view FormatName(CacheFormat format) noexcept { return FormatOf(format).name; }

}  // namespace ovrel
