// A conversion request: everything a caller may ask of a run (convert, info,
// check, diff), the rules of asking, and what a request leads to for each
// input: the output's path and format, and the ConvertOptions of the
// pipeline. Front ends only translate names: an Option is a meaning, and a
// Refusal names Options, so the command line renders it with its flags
// ("--samples and --rate exclude each other") and Python with its keywords
// ("samples and rate exclude each other").
//
// Use: SetOption for every option given (in the order given), CheckRequest
// once, then per input ChooseOutput, CheckFrameRate and OptionsFor (or a
// ConversionRun of <ovrel/run.h>, which does all of it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovrel/cache_format.h"
#include "ovrel/cache_info.h"
#include "ovrel/convert.h"
#include "ovrel/packages.h"
#include "ovrel/retime.h"
#include "ovrel/vat.h"

namespace ovrel {

enum class Job { kConvert, kInfo, kCheck, kDiff };

// Every option of a request, by meaning.
enum class Option : std::uint8_t {
  kOutput,        // where outputs go: "" beside each input, "-" standard output, a folder, a file
  kOverwrite,     // replace an existing output file, write binary data to a terminal
  kNoClobber,     // never replace an existing output (the default)
  kNoSync,        // do not flush outputs to the disk before naming them
  kInputFormat,   // pc2 or mdd: how every input is read
  kOutputFormat,  // pc2 or mdd: what every output is
  kSwapYz,        // the window's axis options
  kNoSwapYz,
  kInvertX,
  kInvertY,
  kInvertZ,
  kFrom,          // the package whose default exporter wrote the input
  kTo,            // the package whose default reader takes the output
  kFromAxes,      // the input's axis space
  kToAxes,        // the output's axis space
  kFps,           // frames per second of MDD times
  kSamples,       // START:STOP[:STEP]
  kRate,          // frames per output sample
  kScale,         // every position times S
  kInfo,          // the jobs
  kCheck,
  kDiff,
  kStrict,        // check: warnings count as errors
  kTolerance,     // diff: the largest distance that still matches
  kQuiet,         // print nothing but errors
  kJson,          // reports as JSON Lines
  kUpdate,        // convert only inputs whose output is missing or older
  kStartFrame,    // the frame of the first sample
  kTimeTolerance, // diff: the largest difference of times (frames, seconds) that still matches
  kMesh,          // an OBJ whose vertex i is point i: faces and UVs for glTF and OBJ outputs
  kSequence,      // the operands are the OBJ files of one cache, one per sample
  kMatchMesh,     // an OBJ whose vertex order the output takes: each vertex the nearest rest point
  kMatchTolerance,// the largest distance of a matched vertex from its rest point
  kQuantize,      // glTF: positions and deltas as BITS-bit integers (KHR_mesh_quantization)
  kMeshopt,       // glTF: EXT_meshopt_compression of every buffer view
  kMaxError,      // glTF: fewer morph targets, every point within D of the cache at every sample time
  kMaxTargets,    // glTF: at most K morph targets, the smallest error found
  kGltfWeights,   // glTF output: the weights accessor dense (every client) or sparse (all but Godot 3)
  kVatEncoding,   // float, half or remap16: the position texture of a VAT output
  kVatWidth,      // the widest a VAT output's texture may be, in texels
  kPreview,       // a page (.html) or a strip (.png) of what was written, as the receiving side reads it
  kCount
};

// What an option takes: nothing (a flag), a number, a name, or a slice.
enum class OptionValue { kFlag, kNumber, kName, kSlice };

struct OptionInfo {
  Option option;
  // The Python keyword ("samples", "from_package"); nullptr where Python has
  // none (the jobs are functions there). Two keywords stand for their
  // option's opposite when False: swap_yz=False is kNoSwapYz, and "sync"
  // (kNoSync) is sync=False.
  const char* keyword;
  OptionValue value;
  // The placeholder of the value in texts ("N", "PACKAGE"), "" for a flag.
  const char* placeholder;
  // Conversions only (refused with info, check and diff).
  bool convertOnly;
};

// Every option, in the order of Option.
std::span<const OptionInfo> Options() noexcept;
const OptionInfo& InfoOf(Option option) noexcept;

// One side of a preset trip: a package or a plain axis space.
struct AxisSide {
  std::optional<Package> package;
  std::optional<AxisSpace> axes;
  bool given() const noexcept { return package || axes; }
};

struct Request {
  Job job = Job::kConvert;
  std::string output;
  InputFormat inputFormat = InputFormat::kAuto;
  std::optional<CacheFormat> outputFormat;
  bool invertX = false;
  bool invertY = false;
  bool invertZ = false;
  AxisSide from;
  AxisSide to;
  std::optional<double> fps;
  std::optional<SampleSlice> samples;
  std::optional<double> rate;
  std::optional<double> scale;
  std::optional<double> tolerance;
  std::optional<double> timeTolerance;
  std::optional<double> startFrame;
  bool update = false;
  std::string mesh;
  bool sequence = false;
  std::string matchMesh;
  std::optional<double> matchTolerance;
  std::optional<double> quantize;  // BITS, a whole number from 1 to kMaxGltfQuantizeBits
  bool meshopt = false;
  std::optional<double> maxError;
  std::optional<double> maxTargets;  // K, a whole number of 2 or more
  bool sparseGltfWeights = false;  // --gltf-weights sparse
  std::optional<VatEncoding> vatEncoding;
  std::optional<std::uint32_t> vatWidth;
  std::string preview;
  bool strict = false;
  bool overwrite = false;
  bool noSync = false;
  bool quiet = false;
  bool json = false;
  // Every input is a glTF file, whose axes are its own (Y up, right-handed):
  // a to side alone converts from them, and glTF output needs no from side.
  // The caller sets it from the operands (KnowAxes).
  bool inputsKnowAxes = false;
  // Every option given, in the order given (an option given twice, twice).
  std::vector<Option> given;

  bool Given(Option option) const noexcept;
  // The first of `options` that was given, in the order given.
  std::optional<Option> FirstGiven(std::initializer_list<Option> options) const noexcept;
  // With a from and a to side (packages or axis spaces): the presets set the axes.
  bool presets() const noexcept { return from.given() || to.given(); }
};

// Why a request is refused, as data; RefusalText gives its words.
enum class Rule {
  kExclusive,       // `option` and `other` exclude each other
  kNeedsOtherSide,  // `option` (a from or to side) needs the other side
  kPresetsSetAxes,  // a window axis option with the presets
  kOnlyWith,        // `option` goes with the job `other` only
  kJobTakesNo,      // the job `other` takes no `option`
  kFpsForTarget,    // PC2 to MDD for a package that reads seconds, without fps
  kFpsForSource,    // MDD times a package wrote in seconds, to be read as frames, without fps
  kBadValue,        // `value` does not suit `option`: `why`
  kGltfNeeds,       // glTF output without `option` (the input's axes, or the frame rate); `value`
                    // "input" for a glTF input, "vat" for VAT output
  kGltfTakesNo,     // glTF (or VAT, `value` "vat") output with a to side: its axes are glTF's own
  kSceneOnly,       // `option` (a mesh) with an output that is no scene (glTF, OBJ)
  kGltfOnly,        // `option` (an encoding of glTF) with an output that is not glTF
  kNeedsFramePattern,  // an OBJ output file name (`value`) without a frame field
  kVatOnly,         // `option` (a VAT setting) with an output that is no VAT
};

struct Refusal {
  Rule rule;
  Option option;
  Option other = Option::kCount;
  std::string value;  // the value as given (kBadValue), the package name (kFps*)
  std::string why;    // kBadValue: the value's rule, "N must be a positive finite number of frames per second"

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The text of a refusal with options named by `name` ("--samples" or
// "samples"); the command line's: "--samples and --rate exclude each other".
std::string RefusalText(const Refusal& refusal, const std::function<std::string(Option)>& name);

// A number in strtod's syntax (leading blanks, a sign, decimal or hex digits,
// inf, nan) read in the C locale whatever the process's locale ('.' is the
// point); false unless the whole text is that number.
bool ParseNumberText(std::string_view text, double& value) noexcept;

// Records `option` as given, with its value as text (numbers as
// ParseNumberText reads them, names, slices; ignored for flags). A value the option does not take
// is refused (kBadValue) and leaves the request as it was but for `given`.
std::optional<Refusal> SetOption(Request& request, Option option, std::string_view value = {});

// True when every one of `inputs` is read as glTF (named .glb or .gltf, no
// --input-format, no --sequence): what Request::inputsKnowAxes says.
bool KnowAxes(const Request& request, const std::vector<std::string>& inputs);

// The rules that combine options, in a fixed order: the first refusal, or
// nothing when the request is sound.
std::optional<Refusal> CheckRequest(const Request& request);

// The axis change of a conversion as the window's options give it (before
// any undoing for MDD to PC2): Y/Z swapped by default between PC2 and MDD
// (`acrossFormats`), not with kNoSwapYz; within one format and for a diff
// only what was given; the identity with presets.
AxisPermutation WindowAxes(const Request& request, bool acrossFormats) noexcept;

// The output of one input: its path ("-" for standard output) and format.
struct OutputChoice {
  std::string path;
  CacheFormat format = CacheFormat::kMdd;
};

// The output of `input` ("-" is standard input) of format `inputFormat`:
// the format is the request's outputFormat, else the extension of an output
// file name (.pc2, .mdd, .glb, .gltf, .vat.json, any case; an OBJ frame
// pattern such as walk_%04d.obj or walk_####.obj), else the other cache format
// of the input (PC2 for a scene input). A scene output without an output name
// is named after the input: walk.glb, walk.gltf, walk_####.obj, walk.vat.json. The
// path is request.output for a single file, the input's name with the
// format's extension beside it or in the folder request.output names
// (`intoFolder`, or a name ending in '/'), standard output for "-" and for
// standard input without an output name.
OutputChoice ChooseOutput(const Request& request, const std::string& input, CacheFormat inputFormat, bool intoFolder);

// The frame-rate rule for one conversion: without fps, an MDD written for a
// package that reads seconds needs one when the input is PC2 (kFpsForTarget),
// and MDD times that a package wrote as seconds need one when they must become
// frames (kFpsForSource: PC2 output, a resampling, or a change of time base).
std::optional<Refusal> CheckFrameRate(const Request& request, CacheFormat input, CacheFormat output);

// The pipeline options of converting an input of `input` format into `output`.
ConvertOptions OptionsFor(const Request& request, CacheFormat input, CacheFormat output);

// The axes the receiving side reads an output of format `output` in: glTF's
// own (Y up, right-handed); else the to side's (its package's reader of that
// format, or its axis space); without one, those of the format's home: MDD
// LightWave's (Y up, left-handed, where the window's Y/Z swap takes 3ds Max's
// caches), PC2 3ds Max's (Z up, right-handed), OBJ Y up, right-handed (what
// Blender's OBJ exporter writes).
AxisSpace ReceivingSpace(const Request& request, CacheFormat output) noexcept;

// How A of a diff is taken: as a conversion to B's format and side would take it.
ConvertOptions DiffOptionsFor(const Request& request, CacheFormat a, CacheFormat b);

// The output format a request names before any input is seen: its
// outputFormat, else the extension of a single output file, or nothing.
std::optional<CacheFormat> RequestedFormat(const Request& request);

// The name of a format as options and reports write it: "pc2", "mdd", "glb", "gltf", "obj", "vat".
std::string_view FormatName(CacheFormat format) noexcept;

}  // namespace ovrel
