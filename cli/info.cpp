#include "info.h"

#include "convert.h"
#include "options.h"
#include "ovrel/byte_source.h"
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

int RunInfo(const Options& options) {
  int status = kExitOk;
  bool first = true;
  for (const std::string& file : options.inputs) {
    std::fflush(stdout);
    if (!first && !options.request.json) std::fputc('\n', stdout);
    first = false;
    FileSource in;
    CacheInfo info;
    Status described = in.Open(file.c_str());
    if (described.ok()) described = ReadCacheInfo(in, options.request.inputFormat, file, info);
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
