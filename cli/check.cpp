#include "check.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "convert.h"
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
  BaseMesh target;
  Status status = ReadObj(request.matchMesh.c_str(), target, true);
  std::vector<float> rest;
  if (status.ok() && !request.mesh.empty()) {
    BaseMesh base;
    status = ReadObj(request.mesh.c_str(), base, true);
    if (status.ok() && base.numVertices() != info.numPoints) {
      status = Status(StatusCode::kMeshPointCount, 0, base.numVertices(), info.numPoints);
    }
    rest = std::move(base.positions);
  } else if (status.ok()) {
    rest.resize(std::size_t{info.numPoints} * 3);
    if (info.numSamples == 0) {
      status = Status(StatusCode::kNoRestPoints);
    } else if (info.format == CacheFormat::kPc2) {
      status = ReadPc2Samples(in, info.Pc2(), 0, 1, rest.data());
    } else {
      status = ReadMddSamples(in, MddHeader{info.numSamples, info.numPoints}, 0, 1, rest.data());
    }
  }
  MatchResult match;
  if (status.ok()) {
    MatchOptions options;
    options.tolerance = request.matchTolerance;
    status = MatchPoints(rest, target.positions, options, match);
  }
  if (!status.ok()) {
    findings.push_back({Severity::kError, QuoteName(request.matchMesh) + ": " + status.Message()});
    return;
  }
  report.Add("match:", GroupDigits(target.numVertices()) + " vertices of " + QuoteName(request.matchMesh) + " onto " +
                           GroupDigits(info.numPoints) + " points, tolerance " + FormatFloat(static_cast<float>(match.tolerance)) +
                           ", largest distance " + FormatFloat(static_cast<float>(match.maxDistance)));
  if (match.farVertices != 0) findings.push_back({Severity::kError, FarVerticesMessage(match)});
  if (match.tiedVertices != 0) findings.push_back({Severity::kWarning, TiedVerticesMessage(match)});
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
  for (int i = 0; i < 2; ++i) {
    const std::string& path = options.inputs[static_cast<std::size_t>(i)];
    Status status = sources[i].Open(path.c_str());
    if (status.ok()) status = ReadCacheInfo(sources[i], options.request.inputFormat, path, infos[i]);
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
          DiffCaches(sources[0], infos[0], sources[1], infos[1], convert, tolerance, report, timeTolerance);
      !status.ok()) {
    const int side = status.code() == StatusCode::kTruncated && sources[0].size() &&
                             *sources[0].size() >= infos[0].describedBytes()
                         ? 1
                         : 0;
    const std::string& path = options.inputs[static_cast<std::size_t>(side)];
    std::fprintf(stderr, "ovrel-convert: %s: %s\n", DisplayName(path).c_str(), InputReason(path, status).c_str());
    return kExitUsage;
  }
  const char* unit[2] = {infos[0].format == CacheFormat::kPc2 ? "samples" : "frames",
                         infos[1].format == CacheFormat::kPc2 ? "samples" : "frames"};
  Report lines;
  Report* const out = &lines;
  for (int i = 0; i < 2; ++i) {
    const std::string& path = options.inputs[static_cast<std::size_t>(i)];
    const std::string line = std::string(i == 0 ? "A " : "B ") + DisplayName(path) + ": " + FormatName(infos[i]) +
                             ", " + GroupDigits(i == 0 ? report.pointsA : report.pointsB) + " points, " +
                             GroupDigits(i == 0 ? report.samplesA : report.samplesB) + " " + unit[i];
    lines.Title(line);
    lines.Json(i == 0 ? "a" : "b", JsonString(path));
    lines.Json(i == 0 ? "a_summary" : "b_summary", JsonString(line.substr(2)));
  }
  if (report.countsMatch()) {
    out->Add("counts:", "same");
  } else {
    std::string text;
    if (report.pointsA != report.pointsB) {
      text = "points differ, " + GroupDigits(report.pointsA) + " against " + GroupDigits(report.pointsB);
    }
    if (report.samplesA != report.samplesB) {
      if (!text.empty()) text += "; ";
      text += "samples differ, " + GroupDigits(report.samplesA) + " against " + GroupDigits(report.samplesB);
    }
    out->Add("counts:", text);
  }
  if (!report.timing) {
    out->Add("timing:", "same");
  } else {
    const TimingDifference& t = *report.timing;
    const std::string values = FormatFloat(t.a) + " against " + FormatFloat(t.b);
    switch (t.kind) {
      case TimingDifference::Kind::kStartFrame:
        out->Add("timing:", "start frame differs, " + values);
        break;
      case TimingDifference::Kind::kSampleRate:
        out->Add("timing:", "sample rate differs, " + values);
        break;
      case TimingDifference::Kind::kTime:
        out->Add("timing:", "time of frame " + GroupDigits(t.frame) + " differs, " + values);
        break;
    }
  }
  if (!report.positions) {
    out->Add("positions:", "not compared (the point counts differ)");
  } else {
    const PositionDiff& p = *report.positions;
    if (p.differing() == 0) {
      out->Add("positions:", "same, " + GroupDigits(p.compared()) + " points compared" +
                                  (p.maxDistance() > 0 ? ", largest difference " + FormatDistance(p.maxDistance()) : ""));
    } else {
      out->Add("positions:", GroupDigits(p.differing()) + " of " + GroupDigits(p.compared()) +
                                  " points differ, in " + GroupDigits(p.differingSamples()) + " samples");
      out->Add("largest:", FormatDistance(p.maxDistance()) + " at sample " + GroupDigits(p.largest()->sample) +
                                ", point " + GroupDigits(p.largest()->point));
      out->Add("rms:", FormatDistance(p.rmsDistance()));
      out->Add("first:", "sample " + GroupDigits(p.first()->sample) + ", point " + GroupDigits(p.first()->point) +
                              ": A " + FormatPoint(p.first()->a) + ", B " + FormatPoint(p.first()->b));
    }
  }
  const bool matches = report.matches();
  out->Add("result:", matches ? "match" : "differ");
  lines.Json("match", matches ? "true" : "false");
  if (options.request.json) {
    lines.PrintJson(stream);
  } else {
    lines.Print(stream);
  }
  return matches ? kExitOk : kExitFailed;
}

}  // namespace ovrel::cli
