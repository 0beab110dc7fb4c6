#include "check.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "convert.h"
#include "ovrel/cache_match.h"
#include "ovrel/gltf_cache.h"
#include "info.h"
#include "ovrel/byte_source.h"
#include "ovrel/check.h"
#include "ovrel/diff.h"
#include "ovrel/match.h"
#include "ovrel/mdd.h"
#include "ovrel/obj.h"
#include "ovrel/pc2.h"
#include "text.h"

namespace ovrel::cli {
namespace {

// The match of the cache onto TARGET (--check --match-mesh): a line on the
// match, and a finding for far vertices (error) or tied ones (warning).
void MatchFindings(FileSource& in, const CacheInfo& info, const Request& request, Report& report,
                   std::vector<Finding>& findings) {
  const auto readFirst = [&](float* xyz) {
    return info.format == CacheFormat::kPc2 ? ReadPc2Samples(in, info.Pc2(), 0, 1, xyz)
                                            : ReadMddSamples(in, MddHeader{info.numSamples, info.numPoints}, 0, 1, xyz);
  };
  CacheMatch matched;
  const Status status = MatchCacheOnto(request.matchMesh, request.mesh, info.numPoints, info.numSamples, readFirst,
                                       request.matchTolerance, matched);
  if (!status.ok()) {
    findings.push_back({Severity::kError, QuoteName(request.matchMesh) + ": " + status.Message()});
    return;
  }
  report.Add("match:", MatchSummary(matched, request.matchMesh, info.numPoints));
  if (matched.match.farVertices != 0) findings.push_back({Severity::kError, FarVerticesMessage(matched.match)});
  if (matched.match.tiedVertices != 0) findings.push_back({Severity::kWarning, TiedVerticesMessage(matched.match)});
}

// The findings of one file; false when it has an error (or, strict, a warning).
bool CheckOne(const std::string& path, const Request& request, std::FILE* out) {
  std::vector<Finding> findings;
  FileSource in;
  CacheInfo info;
  Report report;
  const bool gltf = request.inputFormat == InputFormat::kAuto && GltfByName(path);
  Status status = gltf ? Status() : in.Open(path.c_str());
  if (status.ok() && !gltf) status = ReadCacheInfo(in, request.inputFormat, path, info);
  if (gltf) {
    status = DescribeGltf(path, report, &findings);
  } else if (status.ok()) {
    Describe(in, info, path, report);
    status = CheckCache(in, info, findings);
  } else {
    report.Title(DisplayName(path));
    report.Json("file", JsonString(path));
  }
  if (!status.ok()) findings.push_back({Severity::kError, InputReason(path, status)});
  if (status.ok() && !gltf && !request.matchMesh.empty()) MatchFindings(in, info, request, report, findings);
  if (request.to.package && status.ok() && !gltf) JudgeFor(*request.to.package, info.format, findings);
  bool passed = true;
  for (const Finding& finding : findings) {
    report.Add(finding.severity == Severity::kError ? "error:" : "warning:", finding.text);
    if (finding.severity == Severity::kError || request.strict) passed = false;
  }
  if (findings.empty()) report.Add("findings:", "none");
  report.Json("passed", passed ? "true" : "false");
  if (request.json) {
    report.PrintJson(out);
  } else {
    report.Print(out);
  }
  return passed;
}

std::string FormatName(const CacheInfo& info) { return info.format == CacheFormat::kPc2 ? "PC2" : "MDD"; }

}  // namespace

int RunCheck(const Options& options, std::FILE* out) {
  bool passed = true;
  bool first = true;
  for (const std::string& file : options.inputs) {
    if (!first && !options.request.json) std::fputc('\n', out);
    first = false;
    passed = CheckOne(file, options.request, out) && passed;
  }
  return passed ? kExitOk : kExitFailed;
}

int RunDiff(const Options& options, std::FILE* stream) {
  FileSource sources[2];
  CacheInfo infos[2];
  // A glTF operand is compared as the PC2 it converts to at --fps.
  std::vector<unsigned char> gltfBytes[2];
  std::optional<MemorySource> gltfSources[2];
  bool gltf[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    const std::string& path = options.inputs[static_cast<std::size_t>(i)];
    gltf[i] = options.request.inputFormat == InputFormat::kAuto && GltfByName(path);
    Status status;
    if (gltf[i] && !options.request.fps) {
      std::fprintf(stderr, "ovrel-convert: %s: a glTF file's keys are seconds: --diff needs --fps N\n",
                   DisplayName(path).c_str());
      return kExitUsage;
    }
    if (gltf[i]) {
      status = GltfAsPc2(path, *options.request.fps, gltfBytes[i]);
      if (status.ok()) {
        gltfSources[i].emplace(gltfBytes[i]);
        status = ReadCacheInfo(*gltfSources[i], InputFormat::kPc2, path, infos[i]);
      }
    } else {
      status = sources[i].Open(path.c_str());
      if (status.ok()) status = ReadCacheInfo(sources[i], options.request.inputFormat, path, infos[i]);
    }
    if (!status.ok()) {
      std::fprintf(stderr, "ovrel-convert: %s: %s\n", DisplayName(path).c_str(), InputReason(path, status).c_str());
      return kExitUsage;
    }
  }
  // A is taken as a conversion to B's side would take it.
  const ConvertOptions convert = DiffOptionsFor(options.request, infos[0].format, infos[1].format);
  DiffReport report;
  const double tolerance = options.request.tolerance.value_or(0.0);
  const double timeTolerance = options.request.timeTolerance.value_or(0.0);
  if (Status status =
          DiffCaches(gltf[0] ? static_cast<ByteSource&>(*gltfSources[0]) : sources[0], infos[0],
                     gltf[1] ? static_cast<ByteSource&>(*gltfSources[1]) : sources[1], infos[1], convert, tolerance,
                     report, timeTolerance);
      !status.ok()) {
    const int side = status.code() == StatusCode::kTruncated && sources[0].size() &&
                             *sources[0].size() >= infos[0].describedBytes()
                         ? 1
                         : 0;
    const std::string& path = options.inputs[static_cast<std::size_t>(side)];
    std::fprintf(stderr, "ovrel-convert: %s: %s\n", DisplayName(path).c_str(), InputReason(path, status).c_str());
    return kExitUsage;
  }
  Report lines;
  for (int i = 0; i < 2; ++i) {
    const std::string& path = options.inputs[static_cast<std::size_t>(i)];
    const std::string kind = gltf[i] ? "glTF (as PC2 at " + FormatFloat(static_cast<float>(*options.request.fps)) +
                                           " fps)"
                                     : FormatName(infos[i]);
    const std::string summary = DiffSummary(DisplayName(path), kind, report, i == 0);
    lines.Title(std::string(i == 0 ? "A " : "B ") + summary);
    lines.Json(i == 0 ? "a" : "b", JsonString(path));
    lines.Json(i == 0 ? "a_summary" : "b_summary", JsonString(summary));
  }
  for (auto& [label, text] : DiffLines(report)) lines.Add(std::move(label), std::move(text));
  const bool matches = report.matches();
  lines.Json("match", matches ? "true" : "false");
  if (options.request.json) {
    lines.PrintJson(stream);
  } else {
    lines.Print(stream);
  }
  return matches ? kExitOk : kExitFailed;
}

}  // namespace ovrel::cli
