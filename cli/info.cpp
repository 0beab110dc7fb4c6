#include "info.h"

#include "convert.h"
#include "options.h"
#include "ovrel/byte_source.h"
#include "ovrel/gltf.h"
#include "text.h"

namespace ovrel::cli {

void Describe(FileSource& in, const CacheInfo& info, const std::string& path, Report& out) {
  out.Title(DisplayName(path));
  out.Json("file", JsonString(path));
  for (CacheFact& fact : DescribeCache(in, info)) out.Add(std::move(fact.label), std::move(fact.text), std::move(fact.json));
}

Status DescribeGltf(const std::string& path, Report& out, std::vector<Finding>* findings) {
  out.Title(DisplayName(path));
  out.Json("file", JsonString(path));
  GltfMorphReader reader;
  if (Status status = reader.Open(path.c_str()); !status.ok()) return status;
  const std::vector<float>& times = reader.times();
  out.Add("format:", std::string("glTF 2.0, morph targets driven by a weights animation") +
                         (EndsWithNoCase(path, ".glb") ? " (.glb)" : " (.gltf)"));
  out.Add("points:", GroupDigits(reader.numPoints()), JsonNumber(ExactSize{reader.numPoints()}));
  out.Add("samples:", GroupDigits(reader.numSamples()), JsonNumber(ExactSize{reader.numSamples()}));
  const auto seconds = [&](const char* label, std::optional<float> value) {
    if (!value) return out.Add(label, "none", "null");
    out.Add(label, FormatFloat(*value) + " s", JsonNumber(*value));
  };
  seconds("first time:", times.empty() ? std::nullopt : std::optional<float>(times.front()));
  seconds("last time:", times.empty() ? std::nullopt : std::optional<float>(times.back()));
  seconds("duration:", times.empty() ? std::nullopt : std::optional<float>(times.back() - times.front()));
  if (const std::optional<double> start = reader.startFrame()) {
    // Ovrel's files keep the shot's first frame; their keys start at 0 s.
    out.Add("start frame:", FormatDistance(*start) + " (kept in the file)", FormatDistance(*start));
  }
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
    if (options.request.inputFormat == InputFormat::kAuto && GltfByName(file)) {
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
