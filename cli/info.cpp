#include "info.h"

#include "convert.h"
#include "options.h"
#include "ovrel/byte_source.h"
#include "ovrel/gltf.h"
#include "ovrel/mdd.h"
#include "ovrel/pc2.h"
#include "text.h"

namespace ovrel::cli {
namespace {

// The time of MDD frame `frame`, or "not in the file" when the file ends before it.
std::string MddTime(FileSource& in, const MddHeader& header, std::uint32_t frame) {
  if (!in.isRegular()) return "unknown (not a regular file)";
  float time = 0.0f;
  if (!ReadMddTimes(in, header, frame, 1, &time).ok()) return "not in the file";
  return FormatFloat(time);
}

}  // namespace

void Describe(FileSource& in, const CacheInfo& info, const std::string& path, Report& out) {
  const Pc2Header& h = info.pc2;
  out.Title(DisplayName(path));
  out.Json("file", JsonString(path));
  if (info.format == CacheFormat::kPc2) {
    out.Add("format:", "PC2, version " + std::to_string(h.version));
    out.Add("points:", GroupDigits(h.numPoints));
    out.Add("samples:", GroupDigits(h.numSamples));
    out.Add("start frame:", FormatFloat(h.startFrame));
    out.Add("sample rate:", FormatFloat(h.sampleRate));
    if (const std::optional<std::string> note = ShortPc2HeaderNote(h.size)) {
      out.Add("header:", *note + "; the missing fields are 0");
    }
  } else {
    const MddHeader mdd{h.numSamples, h.numPoints};
    out.Add("format:", "MDD");
    out.Add("points:", GroupDigits(h.numPoints));
    out.Add("frames:", GroupDigits(h.numSamples));
    out.Add("first time:", h.numSamples == 0 ? "none" : MddTime(in, mdd, 0));
    out.Add("last time:", h.numSamples == 0 ? "none" : MddTime(in, mdd, h.numSamples - 1));
  }
  const ExactSize described = info.describedBytes();
  out.Add("described:", GroupDigits(described) + " bytes");
  if (!in.isRegular()) {
    out.Add("size:", "unknown (not a regular file)");
    return;
  }
  const ExactSize actual = *in.size();
  out.Add("size:", GroupDigits(actual) + " bytes");
  if (actual < described) {
    out.Add("status:", "truncated, " + GroupDigits(described - actual) + " bytes missing");
  } else if (actual > described) {
    out.Add("status:", "complete, " + GroupDigits(actual - described) + " trailing bytes");
  } else {
    out.Add("status:", "complete");
  }
}

bool IsGltfName(const std::string& name) { return EndsWithNoCase(name, ".glb") || EndsWithNoCase(name, ".gltf"); }

Status DescribeGltf(const std::string& path, Report& out, std::vector<Finding>* findings) {
  out.Title(DisplayName(path));
  out.Json("file", JsonString(path));
  GltfMorphReader reader;
  if (Status status = reader.Open(path.c_str()); !status.ok()) return status;
  const std::vector<float>& times = reader.times();
  out.Add("format:", std::string("glTF 2.0, morph targets driven by a weights animation") +
                         (EndsWithNoCase(path, ".glb") ? " (.glb)" : " (.gltf)"));
  out.Add("points:", GroupDigits(reader.numPoints()));
  out.Add("samples:", GroupDigits(reader.numSamples()));
  out.Add("first time:", times.empty() ? "none" : FormatFloat(times.front()) + " s");
  out.Add("last time:", times.empty() ? "none" : FormatFloat(times.back()) + " s");
  out.Add("duration:", times.empty() ? "none" : FormatFloat(times.back() - times.front()) + " s");
  const char* interpolation = reader.interpolation() == GltfInterpolation::kLinear ? "LINEAR"
                              : reader.interpolation() == GltfInterpolation::kStep ? "STEP"
                                                                                   : "CUBICSPLINE";
  out.Add("blend:", interpolation);
  if (findings == nullptr) return Status();
  if (reader.interpolation() != GltfInterpolation::kLinear) {
    findings->push_back({Severity::kWarning, std::string("the weights are ") + interpolation +
                                                 ": between keys the file plays otherwise than a cache's linear blend"});
  }
  PositionCheck positions(reader.numPoints());
  std::vector<float> xyz(std::size_t{reader.numPoints()} * 3);
  for (std::uint32_t k = 0; k < reader.numSamples(); ++k) {
    if (Status status = reader.ReadSample(k, xyz.data()); !status.ok()) return status;
    positions.Add(xyz);
  }
  positions.Finish(*findings);
  return Status();
}

int RunInfo(const Options& options) {
  int status = kExitOk;
  bool first = true;
  for (const std::string& file : options.inputs) {
    std::fflush(stdout);
    if (!first && !options.request.json) std::fputc('\n', stdout);
    first = false;
    FileSource in;
    CacheInfo info;
    Status described;
    if (options.request.inputFormat == InputFormat::kAuto && IsGltfName(file)) {
      Report report;
      described = DescribeGltf(file, report);
      if (described.ok()) {
        options.request.json ? report.PrintJson(stdout) : report.Print(stdout);
        continue;
      }
    } else {
      described = in.Open(file.c_str());
      if (described.ok()) described = ReadCacheInfo(in, options.request.inputFormat, file, info);
    }
    if (described.ok()) {
      Report report;
      Describe(in, info, file, report);
      if (options.request.json) {
        report.PrintJson(stdout);
      } else {
        report.Print(stdout);
      }
    } else {
      std::fflush(stdout);
      std::fprintf(stderr, "ovrel-convert: %s: %s\n", DisplayName(file).c_str(), InputReason(file, described).c_str());
      if (options.request.json) {
        Report report;
        report.Json("file", JsonString(file));
        report.Json("error", JsonString(InputReason(file, described)));
        report.PrintJson(stdout);
      }
      status = kExitFailed;
    }
  }
  return status;
}

}  // namespace ovrel::cli
