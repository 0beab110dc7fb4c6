#include "ovrel/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ovrel/byte_source.h"
#include "ovrel/check.h"
#include "ovrel/gltf.h"
#include "ovrel/match.h"
#include "ovrel/mdd.h"
#include "ovrel/obj.h"
#include "held_input.h"
#include "scene.h"
#include "ovrel/output_file.h"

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

}  // namespace



ConversionRun::ConversionRun(Request request) : request_(std::move(request)) {
  // An output naming an existing folder collects the outputs, with or without
  // the slash, as for cp.
  intoFolder_ = !request_.output.empty() && request_.output != "-" && IsFolder(request_.output);
}

void ConversionRun::AddInput(const std::string& input) {
  struct stat info {};
  if (::stat(input.c_str(), &info) == 0 && S_ISREG(info.st_mode)) inputs_.insert({info.st_dev, info.st_ino});
}

std::string ConversionRun::Reason(const Status& status, const ConvertResult& result) {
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
  if (request_.inputFormat == InputFormat::kAuto && GltfByName(input)) return ConvertGltf(input, result);
  FileSource in;
  if (Status status = in.Open(input.c_str()); !status.ok()) return status;
  CacheInfo info;
  if (Status status = ReadCacheInfo(in, request_.inputFormat, input, info); !status.ok()) return status;
  if (in.isRegular() && *in.size() < info.describedBytes()) {
    return Status(StatusCode::kTruncated, 0, info.describedBytes(), *in.size());
  }
  const OutputChoice choice = ChooseOutput(request_, input, info.format, intoFolder_);
  result.output = choice.path;
  result.format = choice.format;
  // What a check of the header and the size finds, as warnings (errors with
  // strict); the positions' NaNs are counted on the way.
  {
    std::vector<Finding> findings;
    if (info.format == CacheFormat::kPc2) {
      CheckPc2Header(info.timing.startFrame, info.timing.sampleRate, info.headerBytes, findings);
    }
    CheckSize(info.describedBytes(), in.size().has_value() ? std::optional<ExactSize>(*in.size()) : std::nullopt,
              ExactSize{info.numPoints} * 12, findings);
    for (const Finding& finding : findings) {
      const bool restFrame = finding.text.find("uncounted rest frame") != std::string::npos;
      result.warnings.push_back(finding.text + (restFrame ? "; it is left out of the output" : ""));
    }
    if (request_.strict && !result.warnings.empty()) return Status(StatusCode::kStrictFindings);
  }
  if (auto refused = CheckFrameRate(request_, info.format, choice.format)) {
    result.refusal = refused;
    return Status(StatusCode::kFpsRequired);
  }
  const bool toStdout = choice.path == "-";
  // Points are what a cache carries: without them a header of a few bytes
  // could declare billions of samples of nothing (gigabytes of MDD times).
  if (info.numPoints == 0 && info.numSamples != 0) return Status(StatusCode::kNoPoints);
  if (!request_.overwrite && WritesToTerminal(choice.path)) return Status(StatusCode::kOutputIsTerminal);
  struct stat existing {};
  const int found = toStdout ? ::fstat(STDOUT_FILENO, &existing) : ::stat(choice.path.c_str(), &existing);
  if (found == 0 && S_ISREG(existing.st_mode)) {
    // Also standard output: `-o - in.pc2 1<>in.pc2` would overwrite the input.
    if (existing.st_dev == in.device() && existing.st_ino == in.inode()) return Status(StatusCode::kOutputIsInput);
    // Replacing another input of this run would convert it from this output
    // later on (or would already have read it): refused whatever the
    // spelling of either name.
    if (inputs_.count({existing.st_dev, existing.st_ino}) != 0) return Status(StatusCode::kOutputIsAnotherInput);
    if (!toStdout && writtenFiles_.count({existing.st_dev, existing.st_ino}) != 0) {
      return Status(StatusCode::kOutputReused);
    }
  }
  const std::string resolved = toStdout ? std::string() : ResolvedFolder(choice.path);
  if (!toStdout && written_.count(resolved) != 0) return Status(StatusCode::kOutputReused);
  // With update, as cp -u: an output at least as new as its input is kept,
  // an older one replaced.
  bool outdated = false;
  if (request_.update && !toStdout && found == 0 && S_ISREG(existing.st_mode) && in.isRegular()) {
    struct stat source {};
    if (::fstat(in.descriptor(), &source) == 0 &&
        (existing.st_mtim.tv_sec > source.st_mtim.tv_sec ||
         (existing.st_mtim.tv_sec == source.st_mtim.tv_sec && existing.st_mtim.tv_nsec >= source.st_mtim.tv_nsec))) {
      result.skipped = true;
      return Status();
    }
    outdated = true;
  }

  if (!IsPointCache(choice.format) || !request_.matchMesh.empty()) {
    return ConvertBySample(in, info, input, choice, result);
  }

  OutputFile file;
  // Devices, FIFOs, sockets and names of open descriptors (/dev/full,
  // /dev/stdout, a named pipe, the /dev/fd/N of a shell's >(...)) are written
  // directly by OutputFile; without overwrite an existing file is refused at
  // once, and so is one that appears before the commit.
  if (toStdout) {
    file.Adopt(stdout, "standard output");
  } else if (Status status = file.Open(choice.path.c_str(), {.replace = request_.overwrite || outdated,
                                                              .sync = !request_.noSync});
             !status.ok()) {
    return status;
  }
  const std::uint64_t size = in.size().value_or(0);
  ConvertReport report;
  const ConvertOptions options = OptionsFor(request_, info.format, choice.format);
  ProgressCallback onChunk;
  if (progress) onChunk = [&](ExactSize consumed) { progress(static_cast<std::uint64_t>(consumed), size); };
  Status status = ovrel::Convert(in, info, file, options, &report, onChunk);
  if (!status.ok()) {
    file.Abort();
    return status;
  }
  result.nonFinite = report.nonFinite;
  if (report.nonFinite != 0 && request_.strict) {
    result.warnings.push_back(GroupDigits(report.nonFinite) +
                              " position values are NaN or infinite (--check tells where)");
    file.Abort();
    return Status(StatusCode::kStrictFindings);
  }
  status = file.Commit();
  if (!status.ok()) return status;
  if (!toStdout) {
    written_.insert(resolved);
    struct stat done {};
    if (::stat(choice.path.c_str(), &done) == 0) writtenFiles_.insert({done.st_dev, done.st_ino});
  }
  result.samples = report.samples;
  result.timing = report.timing;
  if (file.detachesHardLinks()) {
    result.warnings.push_back(QuoteName(choice.path) +
                              " had other hard links; they keep the old content (the link is detached)");
  }
  if (report.unevenFrameTimes) {
    result.warnings.push_back(choice.format == CacheFormat::kPc2
                                  ? "the frame times are not evenly spaced; the PC2 keeps only the time of frame 0 "
                                    "and the interval to frame 1"
                                  : "the frame times are not evenly spaced; the MDD gets evenly spaced times from "
                                    "the time of frame 0 and the interval to frame 1");
  }
  if (request_.to.package) {
    result.loadHint = LoadHint(
        {*request_.to.package, choice.format, report.timing.startFrame, report.timing.sampleRate, options.fps});
  }
  return Status();
}

Status ConversionRun::ConvertBySample(FileSource& in, const CacheInfo& info, const std::string& input,
                                      const OutputChoice& choice, ConvertResult& result) {
  // The scene writers and a match read by sample (glTF twice: its bounds come
  // first): a pipe is spooled to disk first, as much as the header describes.
  SpooledSource spool;
  ByteSource* from = &in;
  if (!in.isRegular()) {
    const ExactSize described = info.describedBytes();
    if (described > UINT64_MAX) return Status(StatusCode::kTooLarge);
    if (Status status = spool.Spool(in, static_cast<std::uint64_t>(described)); !status.ok()) return status;
    if (*spool.size() < described) return Status(StatusCode::kTruncated, 0, described, *spool.size());
    from = &spool;
  }
  internal::SampleSource source;
  source.numPoints = info.numPoints;
  source.numSamples = info.numSamples;
  const ConvertOptions options = OptionsFor(request_, info.format, choice.format);
  if (info.format == CacheFormat::kPc2) {
    const Pc2Header header = info.Pc2();
    source.timing = {header.startFrame, header.sampleRate};
    source.read = [from, header](std::uint32_t i, float* xyz) { return ReadPc2Samples(*from, header, i, 1, xyz); };
  } else {
    const MddHeader header{info.numSamples, info.numPoints};
    float first[2] = {0.0f, 0.0f};
    const std::uint32_t known = std::min<std::uint32_t>(2, header.numFrames);
    if (known != 0) {
      if (Status status = ReadMddTimes(*from, header, 0, known, first); !status.ok()) return status;
    }
    source.timing = TimingOfMddTimes(header.numFrames, first[0], known == 2 ? first[1] : first[0], options);
    source.read = [from, header](std::uint32_t i, float* xyz) { return ReadMddSamples(*from, header, i, 1, xyz); };
  }
  if (request_.startFrame) source.timing.startFrame = static_cast<float>(*request_.startFrame);
  return Deliver(&source, info.format, StemOf(input, false), choice, result);
}

Status ConversionRun::Deliver(const void* from, CacheFormat inputFormat, const std::string& stem,
                              const OutputChoice& choice, ConvertResult& result) {
  const auto& given = *static_cast<const internal::SampleSource*>(from);
  result.output = choice.path;
  result.format = choice.format;
  // A match: the output has one point per vertex of the target mesh, each the
  // rest point nearest to it, every sample reordered bit for bit.
  BaseMesh target;
  std::vector<std::uint32_t> index;
  std::vector<float> gathered;
  internal::SampleSource matched;
  const bool matching = !request_.matchMesh.empty();
  if (matching) {
    if (Status read = ReadObj(request_.matchMesh.c_str(), target); !read.ok()) return read;
    std::vector<float> rest;
    if (!request_.mesh.empty()) {
      BaseMesh base;
      if (Status read = ReadObj(request_.mesh.c_str(), base, true); !read.ok()) return read;
      if (base.numVertices() != given.numPoints) {
        return Status(StatusCode::kMeshPointCount, 0, base.numVertices(), given.numPoints);
      }
      rest = std::move(base.positions);
    } else {
      if (given.numSamples == 0) return Status(StatusCode::kNoRestPoints);
      rest.resize(std::size_t{given.numPoints} * 3);
      if (Status read = given.read(0, rest.data()); !read.ok()) return read;
    }
    MatchOptions matchOptions;
    matchOptions.tolerance = request_.matchTolerance;
    MatchResult match;
    if (Status status = MatchPoints(rest, target.positions, matchOptions, match); !status.ok()) return status;
    if (match.farVertices != 0) {
      result.match = FarVerticesMessage(match);
      return Status(StatusCode::kMatchFar);
    }
    if (match.tiedVertices != 0) result.warnings.push_back(TiedVerticesMessage(match));
    index = std::move(match.index);
    gathered.resize(std::size_t{given.numPoints} * 3);
    matched.numPoints = target.numVertices();
    matched.numSamples = given.numSamples;
    matched.timing = given.timing;
    matched.read = [&](std::uint32_t i, float* xyz) {
      if (Status status = given.read(i, gathered.data()); !status.ok()) return status;
      GatherPoints({reinterpret_cast<const unsigned char*>(gathered.data()), gathered.size() * 4}, index,
                   {reinterpret_cast<unsigned char*>(xyz), index.size() * 12});
      return Status();
    };
  }
  const internal::SampleSource& source = matching ? matched : given;
  const ConvertOptions options = OptionsFor(request_, inputFormat, choice.format);
  const OutputOptions output{.replace = request_.overwrite, .sync = !request_.noSync};
  ConvertReport report;
  Status status;
  if (!IsPointCache(choice.format)) {
    BaseMesh mesh;
    if (matching) {
      mesh = std::move(target);  // the output's points are the target's vertices
    } else if (!request_.mesh.empty()) {
      if (Status read = ReadObj(request_.mesh.c_str(), mesh); !read.ok()) return read;
      // Vertex i of the mesh is point i of the cache: refused before anything is written.
      if (mesh.numVertices() != source.numPoints) {
        return Status(StatusCode::kMeshPointCount, 0, mesh.numVertices(), source.numPoints);
      }
    }
    if (choice.path == "-") return Status(StatusCode::kNotSeekable);
    const bool faces = matching || !request_.mesh.empty();
    status = internal::WriteScene(source, choice.path, faces ? &mesh : nullptr, NameOf(stem), options, output, report);
    result.failedFile = report.failedFile;
    result.filesWritten = report.filesWritten;
    result.filesReplaced = report.filesReplaced;
  } else {
    OutputFile file;
    if (choice.path == "-") {
      if (!request_.overwrite && WritesToTerminal("-")) return Status(StatusCode::kOutputIsTerminal);
      file.Adopt(stdout, "standard output");
    } else if (Status opened = file.Open(choice.path.c_str(), output); !opened.ok()) {
      return opened;
    }
    status = internal::WriteCacheFromSamples(source, file, options, report);
    if (!status.ok()) {
      file.Abort();
      return status;
    }
    status = file.Commit();
  }
  if (!status.ok()) return status;
  result.samples = report.samples;
  result.timing = report.timing;
  if (request_.to.package || IsGltf(choice.format)) {
    result.loadHint = LoadHint({request_.to.package.value_or(Package::kThreeJs), choice.format,
                                report.timing.startFrame, report.timing.sampleRate, options.fps});
  }
  return Status();
}

Status ConversionRun::ConvertGltf(const std::string& input, ConvertResult& result) {
  GltfMorphReader reader;
  if (Status status = reader.Open(input.c_str()); !status.ok()) return status;
  // glTF keys are seconds: frames need a frame rate.
  if (!request_.fps) {
    result.refusal = Refusal{Rule::kGltfNeeds, Option::kFps, Option::kCount, "input", {}};
    return Status(StatusCode::kFpsRequired);
  }
  internal::SampleSource source;
  source.numPoints = reader.numPoints();
  source.numSamples = reader.numSamples();
  const std::vector<float>& times = reader.times();
  const double fps = *request_.fps;
  if (!times.empty()) {
    source.timing.startFrame = static_cast<float>(static_cast<double>(times[0]) * fps);
    if (times.size() >= 2) {
      source.timing.sampleRate =
          static_cast<float>((static_cast<double>(times[1]) - static_cast<double>(times[0])) * fps);
    }
  }
  if (request_.startFrame) source.timing.startFrame = static_cast<float>(*request_.startFrame);
  source.read = [&reader](std::uint32_t i, float* xyz) { return reader.ReadSample(i, xyz); };
  const OutputChoice choice = ChooseOutput(request_, input, CacheFormat::kGlb, intoFolder_);
  result.output = choice.path;
  result.format = choice.format;
  return Deliver(&source, CacheFormat::kGlb, StemOf(input, false), choice, result);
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
  std::vector<std::string> ordered;
  for (std::size_t i : order.order) ordered.push_back(paths[i]);
  result.input = ordered.front();
  ObjSequenceReader reader;
  if (Status status = reader.Open(ordered); !status.ok()) return status;
  internal::SampleSource source;
  source.numPoints = reader.numPoints();
  source.numSamples = reader.numSamples();
  source.timing = {static_cast<float>(order.startFrame), static_cast<float>(order.step)};
  if (request_.startFrame) source.timing.startFrame = static_cast<float>(*request_.startFrame);
  source.read = [&reader](std::uint32_t i, float* xyz) { return reader.ReadSample(i, xyz); };
  const std::string stem = StemOf(ordered.front(), true);
  const OutputChoice choice = ChooseOutput(request_, stem, CacheFormat::kObj, intoFolder_);
  result.output = choice.path;
  result.format = choice.format;
  if (auto refused = CheckFrameRate(request_, CacheFormat::kPc2, choice.format)) {
    result.refusal = refused;
    return Status(StatusCode::kFpsRequired);
  }
  return Deliver(&source, CacheFormat::kObj, stem, choice, result);
}

}  // namespace ovrel
