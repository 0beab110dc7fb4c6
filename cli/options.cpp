#include "options.h"

#include "ovrel/formats.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cstring>
#include <string_view>

#include <ovrel/version.h>

#include "ovrel/byte_source.h"
#include "ovrel/run.h"

namespace ovrel::cli {
namespace {

constexpr const char* kProgram = "ovrel-convert";

// One row of the command line: the option, its long name, its short letter
// (0 for none), the text left of its help ("-o, --output=PATH") and its help
// lines. Rows without a name are the help's section titles.
struct Flag {
  Option option;
  const char* name;
  char letter;
  const char* left;
  const char* help;
};

constexpr Flag kFlags[] = {
    {Option::kCount, nullptr, 0, "Output:", nullptr},
    {Option::kOutput, "output", 'o', "-o, --output=PATH",
     "the output of a single INPUT; an existing directory (with or\n"
     "without a trailing /) or DIR/ collects the outputs of every\n"
     "INPUT; - writes to standard output"},
    {Option::kOutputFormat, "output-format", 0, "    --output-format=FMT",
     "write FMT (Formats below); default: the extension of\n"
     "-o PATH (walk.glb, walk.vat.json, frames/walk_%04d.obj or\n"
     "_####.obj), else the other of pc2 and mdd; pc2 to pc2 and mdd to mdd take every option below.\n"
     "glTF and vat need --from/--from-axes and --fps (glTF's space\n"
     "is Y up, right-handed, metres; its keys are seconds)"},
    {Option::kVatEncoding, "vat-encoding", 0, "    --vat-encoding=ENC",
     "the position texture of vat output: float (32-bit float EXR,\n"
     "exact; the default), half (half-float EXR) or remap16 (16-bit\n"
     "PNG, each axis mapped from its bounds to 0..65535)"},
    {Option::kVatWidth, "vat-width", 0, "    --vat-width=W",
     "the widest the vat texture may be, in texels (default 2048,\n"
     "what every WebGL2 client takes); a sample takes\n"
     "ceil(points / W) rows"},
    {Option::kMesh, "mesh", 0, "    --mesh=BASE.obj",
     "faces (and UVs) for glTF, OBJ and vat outputs: vertex i of the\n"
     "OBJ is point i of the cache; without it glTF gets a point cloud"},
    {Option::kGltfWeights, "gltf-weights", 0, "    --gltf-weights=FORM",
     "glTF weights: dense (the default; samples x samples floats,\n"
     "read by every client, Godot 3 too; up to 4,096 samples) or\n"
     "sparse (two numbers per sample, read by three.js and Blender;\n"
     "Godot 3 refuses or misplaces them)"},
    {Option::kPreview, "preview", 0, "    --preview=NAME",
     "also write a preview of each output as the receiving side\n"
     "reads it (its axes; faces from --mesh): NAME.html, a page that\n"
     "plays it in a browser from disk, or NAME.png, a strip of\n"
     "frames; the output file is read back, so not with -o -"},
    {Option::kOverwrite, "overwrite", 'f', "-f, --overwrite",
     "replace an existing output file, and write binary data to a\n"
     "terminal; without it both are refused"},
    {Option::kNoClobber, "no-clobber", 0, "    --no-clobber",
     "never replace an existing output (the default; kept for\n"
     "older scripts)"},
    {Option::kUpdate, "update", 'u', "-u, --update",
     "convert only the INPUTs whose output is missing or older\n"
     "than the INPUT, replacing an older one (as cp -u); the\n"
     "others are reported as skipped"},
    {Option::kNoSync, "no-sync", 0, "    --no-sync",
     "do not flush outputs to the disk before naming them (faster,\n"
     "for scratch output; a crash may then lose or empty a\n"
     "replaced file)"},
    {Option::kCount, nullptr, 0, "Input:", nullptr},
    {Option::kInputFormat, "input-format", 0, "    --input-format=FMT",
     "read every INPUT as FMT, a point cache format (Formats\n"
     "below), whatever its name\n"
     "(for standard input and names without .pc2 or .mdd)"},
    {Option::kSequence, "sequence", 0, "    --sequence",
     "the INPUTs are the OBJ files of one cache, one per sample,\n"
     "ordered by the frame number in their names (walk1, walk2,\n"
     "walk10); start frame and step follow from the numbers"},
    {Option::kCount, nullptr, 0, "Meshes in another vertex order:", nullptr},
    {Option::kMatchMesh, "match-mesh", 0, "    --match-mesh=TARGET.obj",
     "write one point per vertex of TARGET, in its order: vertex j\n"
     "takes the point whose rest position (the --mesh vertices, else\n"
     "sample 0) is nearest, every sample moved bit for bit. With\n"
     "--check: report the match without converting"},
    {Option::kMatchTolerance, "match-tolerance", 0, "    --match-tolerance=D",
     "the largest distance of a vertex from its point (default: the\n"
     "larger of 1e-4 of the rest shape's diagonal and 1e-5 of its\n"
     "farthest corner's distance from the origin); a vertex farther\n"
     "from every point is an error and nothing is written"},
    {Option::kCount, nullptr, 0, "glTF for the web (smaller files, fewer morph targets):", nullptr},
    {Option::kQuantize, "quantize", 0, "    --quantize=BITS",
     "positions and morph deltas as BITS-bit integers (1 to 15)\n"
     "over the box of every sample, normals as bytes\n"
     "(KHR_mesh_quantization); each point within half a step;\n"
     "Blender, Godot 3 and three.js read it"},
    {Option::kMeshopt, "meshopt", 0, "    --meshopt",
     "compress every buffer view (EXT_meshopt_compression, marked\n"
     "required): three.js with its MeshoptDecoder reads it,\n"
     "Blender 3.4 and Godot 3 do not"},
    {Option::kMaxError, "max-error", 0, "    --max-error=D",
     "fewer morph targets: keep only the samples needed so that\n"
     "linear blends between them keep every point within D\n"
     "(output units) of the cache at every sample time"},
    {Option::kMaxTargets, "max-targets", 0, "    --max-targets=K",
     "at most K morph targets (2 or more), with the smallest\n"
     "error found; with --max-error, fail when D takes more"},
    {Option::kCount, nullptr, 0, "Packages (instead of the window's axis options):", nullptr},
    {Option::kFrom, "from", 0, "    --from=PACKAGE", "the input was written by PACKAGE's default exporter"},
    {Option::kTo, "to", 0, "    --to=PACKAGE",
     "the output is for PACKAGE's default reader: its axes, its\n"
     "time convention, and a line on how to load it there"},
    {Option::kFromAxes, "from-axes", 0, "    --from-axes=SPACE", "the input's axes, where no PACKAGE fits"},
    {Option::kToAxes, "to-axes", 0, "    --to-axes=SPACE",
     "the output's axes\n"
     "PACKAGE: blender, max, maya, houdini, lightwave, cinema4d,\n"
     "threejs; SPACE: z-up-right, z-up-left, y-up-right, y-up-left.\n"
     "A from side and a to side go together; the axis change is\n"
     "exact (moves and sign flips), so a round trip is bit for bit"},
    {Option::kCount, nullptr, 0, "Axes (the options of the ovrel window):", nullptr},
    {Option::kSwapYz, "swap-yz", 0, "    --swap-yz", "swap the Y and Z axes (the default, as in the window)"},
    {Option::kNoSwapYz, "no-swap-yz", 0, "    --no-swap-yz", "keep the Y and Z axes as they are"},
    {Option::kInvertX, "invert-x", 0, "    --invert-x", "negate X of the written file (sign bit only)"},
    {Option::kInvertY, "invert-y", 0, "    --invert-y", "negate Y of the written file"},
    {Option::kInvertZ, "invert-z", 0, "    --invert-z", "negate Z of the written file"},
    {Option::kCount, nullptr, 0, "Times, samples and scale:", nullptr},
    {Option::kFps, "fps", 0, "    --fps=N",
     "frames per second. Without --to: MDD times in seconds,\n"
     "time of frame i = (startFrame + i * sampleRate) / N. With\n"
     "--to a package that reads MDD times as seconds (all but\n"
     "Blender's Frame mode), and with --from for an MDD input, it\n"
     "is required; Houdini's times are (frame - 1) / N"},
    {Option::kSamples, "samples", 0, "    --samples=START:STOP[:STEP]",
     "keep these samples (Python slice rules over sample\n"
     "indices); the timing follows exactly"},
    {Option::kRate, "rate", 0, "    --rate=R",
     "resample to one sample every R frames, interpolating\n"
     "linearly; a sample that falls on an input sample is a\n"
     "bit-exact copy. Excludes --samples"},
    {Option::kStartFrame, "start-frame", 0, "    --start-frame=F",
     "the frame of the first sample, in place of what the INPUT\n"
     "says (an MDD has times only: Blender's MDD exporter writes\n"
     "them from 0 whatever its first frame)"},
    {Option::kScale, "scale", 0, "    --scale=S",
     "multiply every position by S after the axis change\n"
     "(--scale 0.01: centimetres to metres)"},
    {Option::kCount, nullptr, 0, "Checking and comparing:", nullptr},
    {Option::kInfo, "info", 0, "    --info",
     "show format, counts, timing, sizes and completeness of each\n"
     "FILE; never reads the positions"},
    {Option::kCheck, "check", 0, "    --check",
     "--info plus findings, one line each, 'error' or 'warning':\n"
     "truncated or trailing data, uneven or decreasing times,\n"
     "suspicious timing, NaN or infinite values, empty caches;\n"
     "exit 1 with any error"},
    {Option::kStrict, "strict", 0, "    --strict",
     "with --check: warnings count as errors; with a conversion:\n"
     "what --check would find in the INPUT is an error, nothing\n"
     "is written (without it, a warning)"},
    {Option::kDiff, "diff", 0, "    --diff",
     "compare A and B (either format): counts, timing, then\n"
     "positions (maximum and RMS difference, first difference);\n"
     "the axis options, --from/--to and --scale apply to A.\n"
     "Exit 0 when they match, 1 when not, 2 on trouble"},
    {Option::kTolerance, "tolerance", 0, "    --tolerance=T",
     "with --diff: the largest difference that still matches\n"
     "(default 0: bit for bit, with -0 equal to +0)"},
    {Option::kTimeTolerance, "time-tolerance", 0, "    --time-tolerance=T",
     "with --diff: the largest difference of start frames, sample\n"
     "rates and times that still matches (default 0: exact); the\n"
     "timing is never compared with --tolerance"},
    {Option::kCount, nullptr, 0, "Other:", nullptr},
    {Option::kJson, "json", 0, "    --json",
     "print one JSON object per INPUT on standard output (JSON\n"
     "Lines) instead of text: the report of --info, --check and\n"
     "--diff, or what a conversion wrote, with the same texts"},
    {Option::kQuiet, "quiet", 'q', "-q, --quiet", "print nothing but errors (no progress, warnings or hints)"},
    {Option::kCount, "help", 'h', "-h, --help", "print this help and exit"},
    {Option::kCount, "version", 0, "    --version", "print the version and exit"},
};

// getopt_long's values: a letter for the rows that have one, else 256 + the
// row's index.
int CodeOf(std::size_t row) { return kFlags[row].letter != 0 ? kFlags[row].letter : 256 + static_cast<int>(row); }

const std::vector<option>& LongOptions() {
  static const std::vector<option> options = [] {
    std::vector<option> list;
    for (std::size_t row = 0; row < std::size(kFlags); ++row) {
      const Flag& flag = kFlags[row];
      if (flag.name == nullptr) continue;
      const bool takesValue = flag.option != Option::kCount && InfoOf(flag.option).value != OptionValue::kFlag;
      list.push_back({flag.name, takesValue ? required_argument : no_argument, nullptr, CodeOf(row)});
    }
    list.push_back({nullptr, 0, nullptr, 0});
    return list;
  }();
  return options;
}

std::string ShortOptions() {
  std::string text = ":";
  for (const Flag& flag : kFlags) {
    if (flag.letter == 0) continue;
    text += flag.letter;
    if (flag.option != Option::kCount && InfoOf(flag.option).value != OptionValue::kFlag) text += ':';
  }
  return text;
}

constexpr const char* kHelpHead =
    "Usage: ovrel-convert [OPTION]... INPUT...\n"
    "  or:  ovrel-convert --info [--input-format=FMT] [--json] FILE...\n"
    "  or:  ovrel-convert --check [--strict] [--to=PACKAGE [--fps=N]] [--input-format=FMT] [--json] FILE...\n"
    "  or:  ovrel-convert --diff [AXIS OPTIONS] [--tolerance=T] [--json] A B\n"
    "Converts point caches between PC2 and MDD (either way, or within one format),\n"
    "streaming in constant memory.\n"
    "INPUT - reads standard input.\n";

constexpr const char* kHelpTail =
    "\n"
    "Outputs: INPUT.pc2 is written as INPUT.mdd beside it, INPUT.mdd as INPUT.pc2, standard\n"
    "input to standard output, unless -o or --output-format says otherwise: the format\n"
    "written is --output-format, else the extension of -o PATH (.pc2 or .mdd), else the\n"
    "other format of the INPUT. An output is written all or nothing\n"
    "(a new file, flushed to the disk, then given the output's name). An existing output\n"
    "file is not replaced unless --overwrite or -f is given (earlier versions replaced it\n"
    "by default). Replacing needs room for the old and the new file at once; a writable\n"
    "file in a folder that takes no new file is refused; a replaced file with other hard\n"
    "links is detached from them (a warning says so). -o /dev/stdout and -o /dev/fd/N\n"
    "write through that descriptor, like -o -. No output may name an INPUT.\n"
    "\n"
    "Reverse direction: an INPUT that does not start with the PC2 signature and whose name\n"
    "ends in .mdd (or any INPUT with --input-format mdd) is read as MDD and written as PC2.\n"
    "The same axis options (and --fps) undo the forward conversion, so the positions come\n"
    "back bit for bit. PC2 keeps only a start frame and a sample rate: the PC2 gets start\n"
    "frame = time 0 and sample rate = 1 / (time 1 - time 0) (1 for fewer than two frames);\n"
    "with --to or --fps, start frame and sample rate are frames and frames per sample.\n"
    "MDD times that are not evenly spaced cannot be kept by PC2. Within one format the\n"
    "axis options apply as they do to an MDD written from PC2, and an MDD keeps its own\n"
    "times bit for bit unless --rate or a change of time base needs new ones.\n"
    "\n"
    "Exit status: 0 when every input converted, 1 when any input failed (the others are\n"
    "still converted), 2 for a usage error.\n";

// The long options that `text` ("--name" or "--name=value") can stand for:
// the exact one if there is one, else every option it is a prefix of.
std::vector<const option*> Matches(std::string_view text) {
  text.remove_prefix(2);
  text = text.substr(0, text.find('='));
  std::vector<const option*> found;
  for (const option* o = LongOptions().data(); o->name != nullptr; ++o) {
    if (text == o->name) return {o};
    if (std::string_view(o->name).substr(0, text.size()) == text) found.push_back(o);
  }
  return found;
}

// The GNU message for what getopt_long refused in `element` (the argument
// it was reading): `code` is ':' (a missing argument) or '?', `optionValue`
// its optopt.
std::string GetoptMessage(int code, int optionValue, const char* element) {
  const bool isLong = element != nullptr && std::strncmp(element, "--", 2) == 0;
  if (code == ':') {
    if (isLong) {
      const auto found = Matches(element);
      return std::string("option '--") + (found.size() == 1 ? found[0]->name : element + 2) +
             "' requires an argument";
    }
    return std::string("option requires an argument -- '") + static_cast<char>(optionValue) + "'";
  }
  if (optionValue == 0 || !isLong) {
    if (!isLong) return std::string("invalid option -- '") + static_cast<char>(optionValue) + "'";
    const auto found = Matches(element);
    if (found.size() > 1) {
      std::string text = std::string("option '") + element + "' is ambiguous; possibilities:";
      for (const option* o : found) text += std::string(" '--") + o->name + "'";
      return text;
    }
    return std::string("unrecognized option '") + element + "'";
  }
  // A known option given "=value" that it does not take.
  const auto found = Matches(element);
  return std::string("option '--") + (found.size() == 1 ? found[0]->name : element + 2) +
         "' doesn't allow an argument";
}

// The usage error of the operands and of what depends on the file system, or "".
std::string CheckOperands(const Options& options) {
  const Request& request = options.request;
  if (options.inputs.empty()) return "missing INPUT operand";
  std::size_t standardInputs = 0;
  for (const std::string& input : options.inputs) standardInputs += input == kStandardStream;
  if (standardInputs > 1) return "standard input (-) can be read only once";
  if (request.job == Job::kDiff && options.inputs.size() != 2) {
    return "--diff compares two files, A and B; " + std::to_string(options.inputs.size()) + " given";
  }
  if (request.job != Job::kConvert) return "";
  const bool outputGiven = request.Given(Option::kOutput);
  const std::string& output = request.output;
  if (options.inputs.size() > 1 && outputGiven && !request.sequence) {
    if (output == "-") return "-o -: standard output takes a single INPUT";
    if (output.back() != '/' && !IsFolder(output)) return "-o " + output + ": several inputs need an existing directory";
  }
  if (standardInputs != 0 && outputGiven && output != "-" && (output.back() == '/' || IsFolder(output))) {
    return "-o " + output + ": standard input has no name to write in a directory";
  }
  if (request.json) {
    const bool toStdout = output == "-" || (!outputGiven && standardInputs != 0);
    if (toStdout) return "--json prints to standard output: the output cannot go there too (use -o FILE)";
  }
  return "";
}

}  // namespace

std::string FlagName(Option option) {
  for (const Flag& flag : kFlags) {
    if (flag.option == option && flag.name != nullptr) return std::string("--") + flag.name;
  }
  return "--?";
}

std::string UsageText(const Refusal& refusal) { return RefusalText(refusal, FlagName); }

std::string FormatHelp() {
  std::string text = "\nFormats (FMT):\n";
  for (const FormatInfo& row : Formats()) {
    std::string line = std::string("  ") + row.name;
    line += std::string(line.size() < 9 ? 9 - line.size() : 1, ' ') + row.extension;
    line += std::string(line.size() < 21 ? 21 - line.size() : 1, ' ') + row.description;
    if (!row.inputOption && row.reads) line += row.pattern ? " (read with --sequence)" : " (read by its name)";
    if (!row.reads) line += " (written only)";
    text += line + "\n";
  }
  return text;
}

std::string OptionHelp() {
  std::string text;
  for (const Flag& flag : kFlags) {
    if (flag.name == nullptr) {
      text += std::string("\n") + flag.left + "\n";
      continue;
    }
    std::string left = std::string("  ") + flag.left;
    std::string_view help = flag.help;
    bool first = true;
    while (!help.empty()) {
      const std::size_t end = help.find('\n');
      const std::string_view line = help.substr(0, end);
      if (first && left.size() < 27) {
        text += left + std::string(27 - left.size(), ' ');
      } else {
        if (first) text += left + "\n";
        text += std::string(27, ' ');
      }
      text += std::string(line) + "\n";
      first = false;
      help = end == std::string_view::npos ? std::string_view{} : help.substr(end + 1);
    }
  }
  return text;
}

std::optional<Refusal> CheckFrameRates(const Options& options) {
  const Request& request = options.request;
  if (request.job != Job::kConvert || request.fps || !request.presets()) return std::nullopt;
  for (const std::string& input : options.inputs) {
    if (input == kStandardStream) continue;
    struct stat info {};
    if (::stat(input.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    FileSource in;
    CacheInfo header;
    if (!in.Open(input.c_str()).ok() || !ReadCacheInfo(in, request.inputFormat, input, header).ok()) continue;
    const OutputChoice choice = ChooseOutput(request, input, header.format, IsFolder(request.output));
    if (auto refused = CheckFrameRate(request, header.format, choice.format)) return refused;
  }
  return std::nullopt;
}

std::optional<int> ParseCommandLine(int argc, const char* const* argv, Options& options, std::FILE* out,
                                    std::FILE* err) {
  // getopt_long reorders the operands after the options: give it a copy,
  // whose first element names the program as the messages do.
  std::vector<char*> args;
  std::vector<std::string> storage(argv, argv + argc);
  if (storage.empty()) storage.emplace_back(kProgram);
  storage[0] = kProgram;
  for (std::string& s : storage) args.push_back(s.data());
  args.push_back(nullptr);

  const std::string shortOptions = ShortOptions();
  std::string error;
  optind = 0;  // a full restart of getopt's state
  opterr = 0;  // the messages are ours, in the same form
  const int count = static_cast<int>(args.size()) - 1;
  while (error.empty()) {
    const int code = getopt_long(count, args.data(), shortOptions.c_str(), LongOptions().data(), nullptr);
    if (code == -1) break;
    if (code == 'h') {
      // One buffer for the whole text, so that a failed write happens at
      // the final flush, which reports it with its reason.
      static char buffer[16384];
      std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
      std::fputs(kHelpHead, out);
      std::fputs(OptionHelp().c_str(), out);
      std::fputs(FormatHelp().c_str(), out);
      std::fputs(kHelpTail, out);
      return kExitOk;
    }
    const Flag* flag = nullptr;
    for (std::size_t row = 0; row < std::size(kFlags); ++row) {
      if (kFlags[row].name != nullptr && CodeOf(row) == code) flag = &kFlags[row];
    }
    if (flag == nullptr) {  // ':' or '?'
      error = GetoptMessage(code, optopt, optind > 0 ? args[optind - 1] : nullptr);
      break;
    }
    if (flag->option == Option::kCount) {  // --version
      std::fprintf(out, "%s %s\n", kProgram, OVREL_VERSION_STRING);
      return kExitOk;
    }
    const bool takesValue = InfoOf(flag->option).value != OptionValue::kFlag;
    if (auto refused = SetOption(options.request, flag->option, takesValue ? optarg : "")) error = UsageText(*refused);
  }
  if (error.empty()) {
    options.inputs.assign(args.begin() + optind, args.end() - 1);
    options.request.inputsKnowAxes = KnowAxes(options.request, options.inputs);
    if (auto refused = CheckRequest(options.request)) error = UsageText(*refused);
  }
  if (error.empty()) error = CheckOperands(options);
  if (error.empty()) {
    if (auto refused = CheckFrameRates(options)) error = UsageText(*refused);
  }
  if (error.empty()) return std::nullopt;
  std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", kProgram, error.c_str(), kProgram);
  return kExitUsage;
}

}  // namespace ovrel::cli
