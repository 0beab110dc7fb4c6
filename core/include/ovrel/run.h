// A run of conversions: the files of a request converted one after another,
// each to the output the request leads to, with the checks that protect the
// user's files before anything is written (an output that is an input, an
// existing file without overwrite, a terminal, one output reached twice).
// Each result carries the output, its format and timing, the load hint and
// the warnings as data; printing them is the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ovrel/byte_source.h"
#include "ovrel/gltf_encoding.h"
#include "ovrel/convert.h"
#include "ovrel/output_file.h"
#include "ovrel/paths.h"
#include "ovrel/request.h"
#include "ovrel/status.h"

namespace ovrel {

// What a conversion of one input wrote and noticed.
struct ConvertResult {
  std::string input;
  // The output path ("-" for standard output), "" until it was chosen.
  std::string output;
  CacheFormat format = CacheFormat::kMdd;
  std::uint32_t samples = 0;
  Timing timing;
  // How to load the output in the package of the to side ("Blender: Mesh Cache
  // modifier, ..."), "" without one.
  std::string loadHint;
  // Full sentences, without the file's name: "the frame times are not evenly
  // spaced; ...".
  std::vector<std::string> warnings;
  // A conversion refused by a rule of the request for this input (the
  // frame-rate rule, which depends on the input's format): its status is then
  // kRefused.
  std::optional<Refusal> refusal;
  // With a match mesh: what the match found (far vertices are a failure,
  // kMatchFar, with this text), as a warning text or "".
  std::string match;
  // Position values written that are NaN or infinite, as the input has them
  // (a finding of a check: an error with strict, data without).
  std::uint64_t nonFinite = 0;
  // An output of several files (an OBJ sequence, a .gltf with its buffer):
  // the file whose write failed ("" when none did; nothing was written or
  // replaced then), and the files that took a free name and those that
  // replaced one of the same name.
  std::string failedFile;
  std::uint64_t filesWritten = 0;
  std::uint64_t filesReplaced = 0;
  // glTF output: its size, morph targets, quantization step and largest error.
  std::optional<GltfWritten> gltf;
  // With a preview in the request: its path once it was tried, and whether
  // it was written (a failure then is the preview's, named by Reason).
  std::string preview;
  bool previewWritten = false;
  // With the update option: the output was newer than the input and was kept
  // (nothing was written; the other fields but `output` are unset).
  bool skipped = false;
};

// Bytes of the input read so far, and the input's size (0 when unknown).
using RunProgress = std::function<void(std::uint64_t consumed, std::uint64_t size)>;

// The output a conversion of `input` with `request` writes (`intoFolder`: the
// request's output is a folder that exists), as ConversionRun chooses it: a
// glTF input by its name, a cache by its header. Nothing when the input
// cannot be read (its conversion fails by itself).
std::optional<OutputChoice> OutputOf(const Request& request, const std::string& input, bool intoFolder);

class ConversionRun {
 public:
  // `request` must have passed CheckRequest; its job is kConvert.
  explicit ConversionRun(Request request);
  ~ConversionRun();
  ConversionRun(const ConversionRun&) = delete;
  ConversionRun& operator=(const ConversionRun&) = delete;

  // Names an input of this run: no conversion may replace it.
  void AddInput(const std::string& input);

  // Converts `input` ("-": standard input). Nothing half-written is left
  // behind for a regular output. Returns the input's failures (as the readers
  // give them), the output's (aboutOutput()), kRefused with
  // result.refusal, or kOk with `result` filled in.
  Status Convert(const std::string& input, ConvertResult& result, const RunProgress& progress = {});

  // Converts the OBJ files `paths`, the samples of one cache ordered by the
  // frame number in their names (walk1, walk2, walk10: start frame the first
  // number, frames per sample the step between them), as Convert converts
  // one input; the output is named after the first file without its number.
  // kObjSequenceOrder names a file in result.input when the numbers do not
  // form one even sequence; a file whose vertex count differs, its own status.
  Status ConvertSequence(const std::vector<std::string>& paths, ConvertResult& result);

  // The reason of a status that Convert returned for `result` when it is
  // about the output, or about the preview (result.preview not written): as messages
  // print it after "INPUT: " ("cannot write out.mdd: No space left on
  // device"); a refusal is left to the caller, which names the options.
  static std::string Reason(const Status& status, const ConvertResult& result);

 private:
  struct Source;
  // Opens one input of each kind as a Source.
  Status OpenStream(const std::string& input, Source& source);
  Status OpenGltf(const std::string& input, Source& source, ConvertResult& result);
  // Makes a PC2/MDD stream readable by sample (a pipe spooled, MDD times read).
  Status ReadBySample(Source& source, const ConvertOptions& options);
  // The one way from an opened input to its output: the output choice, the
  // rules that depend on the input, the checks that protect files, strict,
  // the writer, and the record of what was written.
  Status Run(Source& source, ConvertResult& result, const RunProgress& progress);
  // The checks of every output file against the run's inputs and outputs,
  // terminal, --update (`outdated`: an existing output may be replaced).
  Status Guard(const Source& source, const OutputChoice& choice, const std::vector<std::string>& outputs,
               bool& outdated, ConvertResult& result);
  // --strict of an MDD stream: what --check finds in its times.
  Status CheckTimes(Source& source);
  static Status StrictNonFinite(const ConvertReport& report, ConvertResult& result);
  Status WriteStream(Source& source, const OutputChoice& choice, const ConvertOptions& options,
                     const OutputOptions& output, ConvertReport& report, ConvertResult& result,
                     const RunProgress& progress);
  Status WriteBySample(Source& source, const OutputChoice& choice, const ConvertOptions& options,
                       const OutputOptions& output, ConvertReport& report, ConvertResult& result);

  // With a preview in the request: writes it of the output `result` names,
  // read back from its file(s) (core/src/preview_run.cpp).
  Status Preview(ConvertResult& result);

  Request request_;
  bool intoFolder_ = false;
  // Previews written so far in this run, by their folder's real path and name.
  std::set<std::string> previews_;
  // Outputs written so far in this run, by their folder's real path and their
  // name, and by device and inode once written, so that two inputs never
  // write the same file under two names.
  std::set<std::string> written_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> writtenFiles_;
  // Device and inode of every regular input of the run.
  std::set<std::pair<std::uint64_t, std::uint64_t>> inputs_;
};


}  // namespace ovrel
