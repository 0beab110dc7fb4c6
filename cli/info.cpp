#include "info.h"

#include "convert.h"
#include "options.h"
#include "ovrel/byte_source.h"
#include "ovrel/gltf_cache.h"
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
  std::vector<CacheFact> lines;
  const Status status = DescribeGltfCache(path, lines, findings);
  for (CacheFact& fact : lines) out.Add(std::move(fact.label), std::move(fact.text), std::move(fact.json));
  return status;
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
