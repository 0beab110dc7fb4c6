#include "ovrel/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ovrel/byte_source.h"
#include "ovrel/cache_match.h"
#include "ovrel/check.h"
#include "ovrel/gltf.h"
#include "ovrel/match.h"
#include "ovrel/mdd.h"
#include "ovrel/obj.h"
#include "ovrel/vat.h"
#include "held_input.h"
#include "scene.h"
#include "ovrel/output_file.h"
#include "ovrel/formats.h"
#include "ovrel/timing.h"

namespace ovrel {
namespace {

// True when writing `path` ("-": standard output) would write to a terminal.
bool WritesToTerminal(const std::string& path) {
  if (path == "-") return ::isatty(STDOUT_FILENO) == 1;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;  // opening it for the output reports why
  const bool terminal = ::isatty(fd) == 1;
  ::close(fd);
  return terminal;
}


// The input of a pipe spooled to disk (HeldInput: an unnamed file in $TMPDIR,
// gone with the process) and read back by position: the scene writers and a
// match read samples out of order (glTF twice).
class SpooledSource final : public ByteSource {
 public:
  // Copies the first `bytes` bytes of `in` (or all it has, when fewer).
  // kHoldFailed with errno when the spool cannot be made or written; `in`'s
  // own read failures.
  Status Spool(ByteSource& in, std::uint64_t bytes) {
    std::vector<unsigned char> buffer(internal::kStreamChunkBytes);
    while (size_ < bytes) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes - size_));
      std::size_t got = 0;
      if (Status status = in.ReadAt(size_, {buffer.data(), want}, got); !status.ok()) return status;
      if (got == 0) break;
      if (Status status = store_.Write({buffer.data(), got}); !status.ok()) return status;
      size_ += got;
    }
    return size_ == 0 ? Status() : store_.Flush();
  }

  Status ReadAt(std::uint64_t offset, std::span<unsigned char> into, std::size_t& got) override {
    got = offset < size_ ? static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), size_ - offset)) : 0;
    return got == 0 ? Status() : store_.ReadAt(offset, into.data(), got);
  }
  std::optional<std::uint64_t> size() const noexcept override { return size_; }

 private:
  internal::HeldInput store_;
  std::uint64_t size_ = 0;
};


// The stem a scene input's output is named after: the name without its
// extension, and for a sequence file without its frame number ("walk_0012.obj"
// -> "walk").
std::string StemOf(const std::string& name, bool sequence) {
  std::string stem = name;
  const std::size_t slash = stem.find_last_of('/');
  const std::size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) stem.erase(dot);
  if (sequence) {
    while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back()))) stem.pop_back();
    while (!stem.empty() && (stem.back() == '_' || stem.back() == '.' || stem.back() == '-')) stem.pop_back();
    if (stem.empty() || stem.back() == '/') stem += "sequence";
  }
  return stem;
}

// The base name of the cache for node and mesh names: the stem without its folder.
std::string NameOf(const std::string& stem) {
  const std::size_t slash = stem.find_last_of('/');
  const std::string name = slash == std::string::npos ? stem : stem.substr(slash + 1);
  return name.empty() || name == "-" ? "cache" : name;
}

using FileId = std::pair<std::uint64_t, std::uint64_t>;

// Device and inode of a regular file, or nothing.
std::optional<FileId> RegularFile(const std::string& path, struct stat* info = nullptr) {
  struct stat found {};
  if (::stat(path.c_str(), &found) != 0 || !S_ISREG(found.st_mode)) return std::nullopt;
  if (info != nullptr) *info = found;
  return FileId{found.st_dev, found.st_ino};
}

bool NotOlder(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// How far the mesh's vertex order looks from the cache's: the share of the
// mesh's edges that are more than three times longer (plus a hair) in the
// cache's first sample than in the mesh. A mesh in the cache's order keeps
// its edges; one in another order connects points from all over the cache.
double StretchedEdges(const BaseMesh& mesh, const float* sample) {
  std::uint64_t edges = 0;
  std::uint64_t stretched = 0;
  const auto length = [](const float* p, std::uint32_t a, std::uint32_t b) {
    const double dx = static_cast<double>(p[3 * a]) - p[3 * b];
    const double dy = static_cast<double>(p[3 * a + 1]) - p[3 * b + 1];
    const double dz = static_cast<double>(p[3 * a + 2]) - p[3 * b + 2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  for (std::uint32_t f = 0; f < mesh.numFaces(); ++f) {
    const std::uint32_t begin = mesh.faceStarts[f];
    const std::uint32_t end = mesh.faceStarts[f + 1];
    for (std::uint32_t c = begin; c < end; ++c) {
      const std::uint32_t a = mesh.cornerPositions[c];
      const std::uint32_t b = mesh.cornerPositions[c + 1 == end ? begin : c + 1];
      const double inMesh = length(mesh.positions.data(), a, b);
      const double inCache = length(sample, a, b);
      if (!std::isfinite(inCache)) continue;
      ++edges;
      if (inCache > 3.0 * inMesh + 1e-6) ++stretched;
    }
  }
  return edges == 0 ? 0.0 : static_cast<double>(stretched) / static_cast<double>(edges);
}

}  // namespace

// One input of a run, whatever its kind, as the run reads it: by sample for
// every kind, and for PC2/MDD also as the byte stream the fast lane copies.
struct ConversionRun::Source {
  CacheFormat format = CacheFormat::kPc2;
  // Outputs are named after it ("x/walk" for x/walk.pc2 and x/walk_0001.obj).
  std::string stem;
  // The name the output is chosen for: the input, or the stem of a sequence.
  std::string name;
  internal::SampleSource samples;
  // Every file the conversion reads: no output may replace one, and
  // --update compares the outputs with the newest.
  std::vector<std::string> files;
  // What a check of the input finds, as warnings (refused with strict).
  std::vector<std::string> findings;
  // PC2/MDD.
  FileSource stream;
  CacheInfo info;
  bool isStream = false;
  SpooledSource spool;
  std::vector<float> mddTimes;
  // glTF and OBJ sequences.
  GltfMorphReader gltf;
  ObjSequenceReader sequence;
  // The sequence's files read and parsed in runs, on every core.
  std::optional<internal::BatchedSamples> batches;
  // The faces of a sequence's first file, when it has any.
  std::optional<BaseMesh> sequenceFaces;
};

std::optional<OutputChoice> OutputOf(const Request& request, const std::string& input, bool intoFolder) {
  if (request.inputFormat == InputFormat::kAuto && GltfByName(input)) {
    const CacheFormat format = EndsWithNoCase(input, ".gltf") ? CacheFormat::kGltf : CacheFormat::kGlb;
    return ChooseOutput(request, input, format, intoFolder);
  }
  FileSource in;
  CacheInfo info;
  if (!in.Open(input.c_str()).ok() || !ReadCacheInfo(in, request.inputFormat, input, info).ok()) return std::nullopt;
  return ChooseOutput(request, input, info.format, intoFolder);
}

ConversionRun::ConversionRun(Request request) : request_(std::move(request)) {
  // An output naming an existing folder collects the outputs, with or without
  // the slash, as for cp.
  intoFolder_ = !request_.output.empty() && request_.output != "-" && IsFolder(request_.output);
}

ConversionRun::~ConversionRun() = default;

void ConversionRun::AddInput(const std::string& input) {
  if (const std::optional<FileId> id = RegularFile(input)) inputs_.insert(*id);
}

std::string ConversionRun::Reason(const Status& status, const ConvertResult& result) {
  // A preview that failed after the output was written: its own words.
  if (!status.ok() && !result.preview.empty() && !result.previewWritten) {
    return "cannot write preview " + QuoteName(result.preview) + ": " + status.Message();
  }
  if (status.aboutOutput() && !result.failedFile.empty()) {
    // One file of several: none of them was written or replaced.
    return "cannot write " + QuoteName(result.failedFile) + ": " + status.Message() + "; no file of " +
           QuoteName(result.output) + " was written or replaced";
  }
  if (status.aboutOutput()) {
    const std::string name = result.output == "-" ? "standard output" : QuoteName(result.output);
    return "cannot write " + name + ": " + status.Message();
  }
  return status.Message();
}

Status ConversionRun::Convert(const std::string& input, ConvertResult& result, const RunProgress& progress) {
  result = ConvertResult{};
  result.input = input;
  Source source;
  source.name = input;
  source.stem = StemOf(input, false);
  source.files.push_back(input);
  const bool gltf = request_.inputFormat == InputFormat::kAuto && GltfByName(input);
  if (Status status = gltf ? OpenGltf(input, source, result) : OpenStream(input, source); !status.ok()) return status;
  return Run(source, result, progress);
}

Status ConversionRun::ConvertSequence(const std::vector<std::string>& paths, ConvertResult& result) {
  result = ConvertResult{};
  result.input = paths.empty() ? std::string() : paths.front();
  SequenceOrder order;
  std::size_t failed = 0;
  if (Status status = SortSequence(paths, order, failed); !status.ok()) {
    if (failed < paths.size()) result.input = paths[failed];
    return status;
  }
  Source source;
  for (std::size_t i : order.order) source.files.push_back(paths[i]);
  result.input = source.files.front();
  source.format = CacheFormat::kObj;
  source.stem = StemOf(source.files.front(), true);
  source.name = source.stem;
  if (Status status = source.sequence.Open(source.files); !status.ok()) return status;
  // The faces of the first file go to the outputs that carry faces.
  BaseMesh faces;
  if (Status status = ReadObj(source.files.front().c_str(), faces); !status.ok()) return status;
  if (faces.numFaces() != 0) source.sequenceFaces = std::move(faces);
  internal::SampleSource& samples = source.samples;
  samples.format = CacheFormat::kObj;
  samples.numPoints = source.sequence.numPoints();
  samples.numSamples = source.sequence.numSamples();
  samples.timing = {static_cast<float>(order.startFrame), static_cast<float>(order.step)};
  samples.readInParallel = true;
  source.batches.emplace(samples.numPoints, samples.numSamples,
                         [&source](std::uint32_t first, std::uint32_t count, float* xyz, std::uint32_t& failedFile) {
                           return source.sequence.ReadSamples(first, count, xyz, &failedFile);
                         });
  samples.read = [&source](std::uint32_t i, float* xyz) { return source.batches->Read(i, xyz); };
  const Status status = Run(source, result, {});
  // A file the sequence cannot take is named, not the first.
  if (const std::optional<std::uint32_t> bad = source.batches->failedSample(); !status.ok() && bad) {
    result.input = source.sequence.path(*bad);
  }
  return status;
}

Status ConversionRun::OpenStream(const std::string& input, Source& source) {
  if (Status status = source.stream.Open(input.c_str()); !status.ok()) return status;
  CacheInfo& info = source.info;
  if (Status status = ReadCacheInfo(source.stream, request_.inputFormat, input, info); !status.ok()) return status;
  if (source.stream.isRegular() && *source.stream.size() < info.describedBytes()) {
    return Status(StatusCode::kTruncated, 0, info.describedBytes(), *source.stream.size());
  }
  source.isStream = true;
  source.format = info.format;
  source.samples.format = info.format;
  source.samples.numPoints = info.numPoints;
  source.samples.numSamples = info.numSamples;
  source.samples.timing = info.timing;
  // What a check of the header and the size finds.
  std::vector<Finding> findings;
  if (info.format == CacheFormat::kPc2) {
    CheckPc2Header(info.timing.startFrame, info.timing.sampleRate, info.headerBytes, findings);
  }
  CheckCounts(info.numPoints, info.numSamples, findings);
  const std::optional<std::uint64_t> size = source.stream.size();
  CheckSize(info.describedBytes(), size ? std::optional<ExactSize>(*size) : std::nullopt,
            ExactSize{info.numPoints} * 12, findings);
  for (const Finding& finding : findings) {
    const bool restFrame = finding.text.find("uncounted rest frame") != std::string::npos;
    source.findings.push_back(finding.text + (restFrame ? "; it is left out of the output" : ""));
  }
  return Status();
}

Status ConversionRun::OpenGltf(const std::string& input, Source& source, ConvertResult& result) {
  if (Status status = source.gltf.Open(input.c_str()); !status.ok()) return status;
  // glTF keys are seconds: frames need a frame rate.
  if (!request_.fps) {
    result.refusal = Refusal{Rule::kGltfNeeds, Option::kFps, Option::kCount, "input", {}};
    return Status(StatusCode::kRefused);
  }
  source.format = EndsWithNoCase(input, ".gltf") ? CacheFormat::kGltf : CacheFormat::kGlb;
  internal::SampleSource& samples = source.samples;
  samples.format = source.format;
  samples.numPoints = source.gltf.numPoints();
  samples.numSamples = source.gltf.numSamples();
  samples.readInParallel = true;
  const std::vector<float>& times = source.gltf.times();
  // Ovrel's own files keep the shot's first frame (their keys start at 0 s).
  samples.timing = source.gltf.FrameTiming(*request_.fps);
  SpacingCheck spacing;
  for (const float time : times) spacing.Add(time);
  if (const std::optional<std::uint64_t> uneven = spacing.firstUneven()) {
    source.findings.push_back("the key times are not evenly spaced from key " + GroupDigits(*uneven) +
                              " on; the output keeps only a start frame and a sample rate");
  }
  if (source.gltf.interpolation() != GltfInterpolation::kLinear) {
    source.findings.push_back("the animation is not LINEAR; the output keeps the value at every key");
  }
  const GltfMorphReader& reader = source.gltf;
  samples.read = [&reader](std::uint32_t i, float* xyz) { return reader.ReadSample(i, xyz); };
  return Status();
}

Status ConversionRun::ReadBySample(Source& source, const ConvertOptions& options) {
  if (!source.isStream || source.samples.read) return Status();
  // The scene writers and a match read by sample (glTF twice: its bounds come
  // first): a pipe is spooled to disk first, as much as the header describes.
  const CacheInfo& info = source.info;
  ByteSource* from = &source.stream;
  if (!source.stream.isRegular()) {
    const ExactSize described = info.describedBytes();
    if (described > UINT64_MAX) return Status(StatusCode::kTooLarge);
    if (Status status = source.spool.Spool(source.stream, static_cast<std::uint64_t>(described)); !status.ok()) {
      return status;
    }
    if (*source.spool.size() < described) return Status(StatusCode::kTruncated, 0, described, *source.spool.size());
    from = &source.spool;
  }
  internal::SampleSource& samples = source.samples;
  samples.readInParallel = true;  // reads by position
  if (info.format == CacheFormat::kPc2) {
    const Pc2Header header = info.Pc2();
    samples.read = [from, header](std::uint32_t i, float* xyz) { return ReadPc2Samples(*from, header, i, 1, xyz); };
    return Status();
  }
  // MDD: its own time table, which the outputs that keep times keep.
  const MddHeader header{info.numSamples, info.numPoints};
  source.mddTimes.resize(header.numFrames);
  if (header.numFrames != 0) {
    if (Status status = ReadMddTimes(*from, header, 0, header.numFrames, source.mddTimes.data()); !status.ok()) {
      return status;
    }
  }
  samples.mddTimes = &source.mddTimes;
  const std::uint32_t known = std::min<std::uint32_t>(2, header.numFrames);
  if (known != 0) {
    const float time0 = source.mddTimes[0];
    samples.timing = TimingOfMddTimes(header.numFrames, time0, known == 2 ? source.mddTimes[1] : time0, options);
  }
  samples.read = [from, header](std::uint32_t i, float* xyz) { return ReadMddSamples(*from, header, i, 1, xyz); };
  return Status();
}

Status ConversionRun::Run(Source& source, ConvertResult& result, const RunProgress& progress) {
  // The output and the rules that depend on the input's kind.
  const OutputChoice choice = ChooseOutput(request_, source.name, source.format, intoFolder_);
  result.output = choice.path;
  result.format = choice.format;
  const bool ownAxes = FormatOf(source.format).fixedAxes;
  if (InGltfSpace(choice.format) && !ownAxes && !request_.from.given()) {
    result.refusal = Refusal{Rule::kGltfNeeds, Option::kFrom, Option::kCount,
                             choice.format == CacheFormat::kVat ? "vat" : "", {}};
    return Status(StatusCode::kRefused);
  }
  if (request_.presets() && request_.from.given() != request_.to.given() && !ownAxes &&
      !InGltfSpace(choice.format)) {
    const Option side = request_.from.given() ? (request_.from.package ? Option::kFrom : Option::kFromAxes)
                                              : (request_.to.package ? Option::kTo : Option::kToAxes);
    result.refusal = Refusal{Rule::kNeedsOtherSide, side, Option::kCount, {}, {}};
    return Status(StatusCode::kRefused);
  }
  // Sequences and glTF carry frames, as PC2 does.
  const CacheFormat timeKind = IsPointCache(source.format) ? source.format : CacheFormat::kPc2;
  if (auto refused = CheckFrameRate(request_, timeKind, choice.format)) {
    result.refusal = refused;
    return Status(StatusCode::kRefused);
  }
  // A cache without points converts to PC2 and MDD as the window exports it
  // (the header, and an MDD's frame times: 8 + 4 x samples bytes), with the
  // check's warning; a glTF, an OBJ sequence and a match need points.
  if (source.samples.numPoints == 0 && source.samples.numSamples != 0 &&
      (!IsPointCache(choice.format) || !request_.matchMesh.empty())) {
    return Status(StatusCode::kNoPoints);
  }
  if (!request_.mesh.empty()) source.files.push_back(request_.mesh);
  if (!request_.matchMesh.empty()) source.files.push_back(request_.matchMesh);

  // The fast lane: PC2/MDD to PC2/MDD, byte for byte through the stream
  // pipeline. Every other conversion reads by sample.
  const bool matching = !request_.matchMesh.empty();
  const bool stream = source.isStream && IsPointCache(choice.format) && !matching &&
                      !(request_.strict && source.format == CacheFormat::kMdd && !source.stream.isRegular());
  const ConvertOptions options = OptionsFor(request_, source.format, choice.format);
  if (!stream) {
    if (Status status = ReadBySample(source, options); !status.ok()) return status;
    if (request_.startFrame) source.samples.timing.startFrame = static_cast<float>(*request_.startFrame);
    if (!IsFinite(source.samples.timing)) return Status(StatusCode::kTimingNotFinite);
  }

  // The files this conversion writes.
  std::vector<std::string> outputs;
  if (choice.path != "-") {
    if (choice.format == CacheFormat::kObj) {
      if (Status status = internal::ObjFrameNames(source.samples, choice.path, options, outputs); !status.ok()) {
        return status;
      }
    } else {
      // A .gltf's buffer takes a new name of its own (GltfBinPath(path, TAG)):
      // no file there is replaced.
      outputs.push_back(choice.path);
      if (choice.format == CacheFormat::kVat) {
        const VatFiles vat = VatFilesOf(choice.path, options.vat.encoding);
        outputs.push_back(vat.texture);
        outputs.push_back(vat.mesh);
      }
    }
  }
  bool outdated = false;
  if (Status status = Guard(source, choice, outputs, outdated, result); !status.ok() || result.skipped) return status;

  // --strict: every finding of a check of the input refuses it.
  if (request_.strict) {
    if (source.isStream && source.format == CacheFormat::kMdd) {
      if (Status status = CheckTimes(source); !status.ok()) return status;
    }
    if (!source.findings.empty()) {
      result.warnings = source.findings;
      return Status(StatusCode::kStrictFindings);
    }
  }
  result.warnings = source.findings;

  ConvertReport report;
  const OutputOptions output{.replace = request_.overwrite || outdated, .sync = !request_.noSync};
  Status status = stream ? WriteStream(source, choice, options, output, report, result, progress)
                         : WriteBySample(source, choice, options, output, report, result);
  result.failedFile = report.failedFile;
  result.filesWritten = report.filesWritten;
  result.filesReplaced = report.filesReplaced;
  if (!status.ok()) return status;
  // What was written is an output of this run from now on.
  for (const std::string& path : outputs) {
    written_.insert(ResolvedFolder(path));
    if (const std::optional<FileId> id = RegularFile(path)) writtenFiles_.insert(*id);
  }
  result.samples = report.samples;
  result.timing = report.timing;
  result.gltf = report.gltf;
  if (report.gltf) internal::AddGltfWarnings(*report.gltf, options.gltf, result.warnings);
  result.nonFinite = report.nonFinite;
  if (report.nonFinite != 0) {
    const std::uint64_t values = std::uint64_t{report.points} * 3;
    const std::uint64_t first = report.firstNonFinite;
    result.warnings.push_back(GroupDigits(report.nonFinite) +
                              (report.nonFinite == 1 ? " position value is" : " position values are") +
                              " NaN or infinite, the first at sample " + GroupDigits(values ? first / values : 0) +
                              ", point " + GroupDigits(values ? (first % values) / 3 : 0) +
                              "; they are written as they are");
  }
  if (report.unevenFrameTimes) {
    result.warnings.push_back(choice.format == CacheFormat::kPc2
                                  ? "the frame times are not evenly spaced; the PC2 keeps only the time of frame 0 "
                                    "and the interval to frame 1"
                              : choice.format == CacheFormat::kMdd
                                  ? "the frame times are not evenly spaced; the MDD gets evenly spaced times from "
                                    "the time of frame 0 and the interval to frame 1"
                                  : "the frame times are not evenly spaced; the output keeps only the time of frame "
                                    "0 and the interval to frame 1");
  }
  if (request_.to.package || InGltfSpace(choice.format)) {
    result.loadHint = LoadHint({request_.to.package.value_or(Package::kThreeJs), choice.format,
                                report.timing.startFrame, report.timing.sampleRate, options.fps,
                                options.gltf.weights == GltfWeights::kSparse, options.gltf.quantizeBits != 0});
  }
  if (IsGltf(choice.format) && options.gltf.meshopt) result.loadHint += MeshoptLoadNote();
  return Preview(result);
}

Status ConversionRun::CheckTimes(Source& source) {
  const MddHeader header{source.info.numSamples, source.info.numPoints};
  TimeCheck check;
  if (source.mddTimes.size() != header.numFrames) {
    std::vector<float> times(std::min<std::uint32_t>(header.numFrames, 1u << 16));
    for (std::uint32_t first = 0; first < header.numFrames;) {
      const std::uint32_t n = std::min<std::uint32_t>(header.numFrames - first, static_cast<std::uint32_t>(times.size()));
      if (Status status = ReadMddTimes(source.stream, header, first, n, times.data()); !status.ok()) return status;
      for (std::uint32_t i = 0; i < n; ++i) check.Add(times[i]);
      first += n;
    }
  } else {
    for (const float time : source.mddTimes) check.Add(time);
  }
  std::vector<Finding> findings;
  check.Finish(findings);
  if (request_.to.package) JudgeFor(*request_.to.package, CacheFormat::kMdd, findings);
  for (const Finding& finding : findings) source.findings.push_back(finding.text);
  return Status();
}

Status ConversionRun::Guard(const Source& source, const OutputChoice& choice, const std::vector<std::string>& outputs,
                            bool& outdated, ConvertResult& result) {
  const bool toStdout = choice.path == "-";
  if (toStdout && !IsPointCache(choice.format)) return Status(StatusCode::kNotSeekable);
  if (!request_.overwrite && WritesToTerminal(choice.path)) return Status(StatusCode::kOutputIsTerminal);
  // The files the conversion reads, by device and inode.
  std::set<FileId> reads;
  if (source.isStream) reads.insert({source.stream.device(), source.stream.inode()});
  for (const std::string& file : source.files) {
    if (const std::optional<FileId> id = RegularFile(file)) reads.insert(*id);
  }
  const auto judge = [&](const FileId& id) -> Status {
    if (reads.count(id) != 0) return Status(StatusCode::kOutputIsInput);
    // Replacing another input of this run would convert it from this output
    // later on (or would already have read it).
    if (inputs_.count(id) != 0) return Status(StatusCode::kOutputIsAnotherInput);
    if (!toStdout && writtenFiles_.count(id) != 0) return Status(StatusCode::kOutputReused);
    return Status();
  };
  if (toStdout) {
    // `-o - in.pc2 1<>in.pc2` would overwrite the input.
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode)) {
      if (Status status = judge({out.st_dev, out.st_ino}); !status.ok()) return status;
    }
    return Status();
  }
  std::size_t existing = 0;
  struct timespec oldest {};
  for (const std::string& path : outputs) {
    struct stat info {};
    if (const std::optional<FileId> id = RegularFile(path, &info)) {
      if (Status status = judge(*id); !status.ok()) {
        result.output = path;
        return status;
      }
      // A file written beside the output (a VAT's texture and mesh) that may
      // not be replaced is refused by its own name.
      if (!request_.overwrite && !request_.update && path != choice.path) {
        result.output = path;
        return Status(StatusCode::kOutputExists);
      }
      if (existing == 0 || !NotOlder(info.st_mtim, oldest)) oldest = info.st_mtim;
      ++existing;
    }
    if (written_.count(ResolvedFolder(path)) != 0) {
      result.output = path;
      return Status(StatusCode::kOutputReused);
    }
  }
  result.output = choice.path;
  // With update, as cp -u: outputs at least as new as every file the
  // conversion reads are kept, older ones replaced.
  if (request_.update && existing != 0) {
    bool allRegular = !source.isStream || source.stream.isRegular();
    struct timespec newest {};
    for (const std::string& file : source.files) {
      struct stat info {};
      if (!RegularFile(file, &info)) {
        allRegular = false;
        continue;
      }
      if (!NotOlder(newest, info.st_mtim)) newest = info.st_mtim;
    }
    if (allRegular && existing == outputs.size() && NotOlder(oldest, newest)) {
      result.skipped = true;
      return Status();
    }
    outdated = true;
  }
  return Status();
}

Status ConversionRun::WriteStream(Source& source, const OutputChoice& choice, const ConvertOptions& options,
                                  const OutputOptions& output, ConvertReport& report, ConvertResult& result,
                                  const RunProgress& progress) {
  OutputFile file;
  // Devices, FIFOs, sockets and names of open descriptors (/dev/full,
  // /dev/stdout, a named pipe, the /dev/fd/N of a shell's >(...)) are written
  // directly by OutputFile; without overwrite an existing file is refused at
  // once, and so is one that appears before the commit.
  if (choice.path == "-") {
    file.Adopt(stdout, "standard output");
  } else if (Status status = file.Open(choice.path.c_str(), output); !status.ok()) {
    return status;
  }
  const std::uint64_t size = source.stream.size().value_or(0);
  ProgressCallback onChunk;
  if (progress) onChunk = [&](ExactSize consumed) { progress(static_cast<std::uint64_t>(consumed), size); };
  Status status = ovrel::Convert(source.stream, source.info, file, options, &report, onChunk);
  if (status.ok() && report.nonFinite != 0 && request_.strict) status = StrictNonFinite(report, result);
  if (!status.ok()) {
    file.Abort();
    return status;
  }
  if (Status committed = file.Commit(); !committed.ok()) return committed;
  if (file.detachesHardLinks()) {
    result.warnings.push_back(QuoteName(choice.path) +
                              " had other hard links; they keep the old content (the link is detached)");
  }
  return Status();
}

Status ConversionRun::StrictNonFinite(const ConvertReport& report, ConvertResult& result) {
  result.warnings.push_back(GroupDigits(report.nonFinite) + " position values are NaN or infinite (--check tells where)");
  return Status(StatusCode::kStrictFindings);
}

Status ConversionRun::WriteBySample(Source& source, const OutputChoice& choice, const ConvertOptions& options,
                                    const OutputOptions& output, ConvertReport& report, ConvertResult& result) {
  const internal::SampleSource& given = source.samples;
  // A match: the output has one point per vertex of the target mesh, each the
  // rest point nearest to it, every sample reordered bit for bit.
  BaseMesh target;
  std::vector<std::uint32_t> index;
  std::vector<float> gathered;
  internal::SampleSource matched;
  const bool matching = !request_.matchMesh.empty();
  if (matching) {
    CacheMatch matchedMesh;
    if (Status status = MatchCacheOnto(request_.matchMesh, request_.mesh, given.numPoints, given.numSamples,
                                       [&given](float* xyz) { return given.read(0, xyz); }, request_.matchTolerance,
                                       matchedMesh);
        !status.ok()) {
      return status;
    }
    MatchResult& match = matchedMesh.match;
    if (match.farVertices != 0) {
      // The usual cause: sample 0 is not the pose the target was made in.
      result.match = FarVerticesMessage(match) +
                     (request_.mesh.empty()
                          ? "; the rest positions are sample 0: give the mesh's rest pose with --mesh REST.obj"
                          : "; the target must be in the cache's axes and units, like the --mesh vertices");
      return Status(StatusCode::kMatchFar);
    }
    if (match.tiedVertices != 0) result.warnings.push_back(TiedVerticesMessage(match));
    target = std::move(matchedMesh.target);
    index = std::move(match.index);
    gathered.resize(std::size_t{given.numPoints} * 3);
    matched = given;
    matched.numPoints = target.numVertices();
    matched.readInParallel = false;  // one gather buffer
    matched.read = [&](std::uint32_t i, float* xyz) {
      if (Status status = given.read(i, gathered.data()); !status.ok()) return status;
      GatherPoints({reinterpret_cast<const unsigned char*>(gathered.data()), gathered.size() * 4}, index,
                   {reinterpret_cast<unsigned char*>(xyz), index.size() * 12});
      return Status();
    };
  }
  const internal::SampleSource& samples = matching ? matched : given;
  if (request_.strict && choice.format == CacheFormat::kObj) {
    // OBJ frames are named as they are written: look for NaN first.
    std::vector<float> xyz(std::size_t{samples.numPoints} * 3);
    ConvertReport scan;
    for (std::uint32_t i = 0; i < samples.numSamples; ++i) {
      if (Status status = samples.read(i, xyz.data()); !status.ok()) return status;
      for (const float v : xyz) scan.nonFinite += std::isfinite(v) ? 0 : 1;
    }
    if (scan.nonFinite != 0) return StrictNonFinite(scan, result);
  }
  if (!IsPointCache(choice.format)) {
    BaseMesh mesh;
    bool faces = false;
    if (matching) {
      mesh = std::move(target);  // the output's points are the target's vertices
      faces = true;
    } else if (!request_.mesh.empty()) {
      if (Status read = ReadObj(request_.mesh.c_str(), mesh); !read.ok()) return read;
      // Vertex i of the mesh is point i of the cache: refused before anything is written.
      if (mesh.numVertices() != samples.numPoints) {
        return Status(StatusCode::kMeshPointCount, 0, mesh.numVertices(), samples.numPoints);
      }
      faces = true;
      if (samples.numSamples != 0 && mesh.numFaces() != 0) {
        std::vector<float> first(std::size_t{samples.numPoints} * 3);
        if (Status read = samples.read(0, first.data()); !read.ok()) return read;
        const double stretched = StretchedEdges(mesh, first.data());
        if (stretched > 0.25) {
          result.warnings.push_back(
              "the mesh's vertex order looks unlike the cache's: " + std::to_string(static_cast<int>(stretched * 100)) +
              "% of its edges are more than 3 times longer in sample 0; if its vertices are in another order, use "
              "--match-mesh " + QuoteName(request_.mesh) + " instead of --mesh");
        }
      }
    } else if (source.sequenceFaces) {
      mesh = *source.sequenceFaces;
      faces = true;
    }
    return internal::WriteScene(samples, choice.path, faces ? &mesh : nullptr, NameOf(source.stem), options, output,
                                report);
  }
  OutputFile file;
  if (choice.path == "-") {
    file.Adopt(stdout, "standard output");
  } else if (Status opened = file.Open(choice.path.c_str(), output); !opened.ok()) {
    return opened;
  }
  Status status = internal::WriteCacheFromSamples(samples, file, options, report);
  if (status.ok() && report.nonFinite != 0 && request_.strict) status = StrictNonFinite(report, result);
  if (!status.ok()) {
    file.Abort();
    return status;
  }
  return file.Commit();
}

}  // namespace ovrel
