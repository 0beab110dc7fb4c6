#include "convert.h"

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <system_error>

#include "ovrel/output_file.h"
#include "ovrel/run.h"
#include "progress.h"
#include "text.h"

namespace ovrel::cli {
namespace {

std::string ThreeDigits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// "wrote 45,712,344 bytes: 48 morph targets for 250 samples, positions in
// steps of 0.000122, largest error 0.00097"
std::string GltfSummary(const GltfWritten& g, std::uint32_t samples) {
  std::string text = "wrote " + GroupDigits(g.bytes) + " bytes: " + GroupDigits(g.targets) + " morph targets";
  if (g.targets != samples) text += " for " + GroupDigits(samples) + " samples";
  if (g.step != 0) text += ", positions in steps of " + ThreeDigits(g.step);
  if (g.step != 0 || g.targets != samples) text += ", largest error " + ThreeDigits(g.maxError);
  return text;
}

// What a conversion wrote, as one JSON object.
void PrintResult(const ConvertResult& result, const std::string& error) {
  Report report;
  report.Json("input", JsonString(result.input));
  if (!error.empty()) {
    report.Json("ok", "false");
    report.Json("error", JsonString(error));
    report.PrintJson(stdout);
    return;
  }
  report.Json("ok", "true");
  report.Json("output", JsonString(result.output));
  report.Json("format", JsonString(FormatName(result.format)));
  report.Json("samples", std::to_string(result.samples));
  report.Json("start_frame", JsonNumber(result.timing.startFrame));
  report.Json("sample_rate", JsonNumber(result.timing.sampleRate));
  report.Json("load_hint", result.loadHint.empty() ? "null" : JsonString(result.loadHint));
  std::string warnings = "[";
  for (const std::string& warning : result.warnings) {
    if (warnings.size() > 1) warnings += ", ";
    warnings += JsonString(warning);
  }
  report.Json("warnings", warnings + "]");
  report.Json("non_finite", std::to_string(result.nonFinite));
  if (result.filesWritten + result.filesReplaced != 0) {
    report.Json("files_written", std::to_string(result.filesWritten));
    report.Json("files_replaced", std::to_string(result.filesReplaced));
  }
  if (result.gltf) {
    const GltfWritten& g = *result.gltf;
    report.Json("bytes", std::to_string(g.bytes));
    report.Json("morph_targets", std::to_string(g.targets));
    // JSON has no infinity: a value that is not finite is null.
    const auto distance = [](double d) { return std::isfinite(d) ? FormatDistance(d) : std::string("null"); };
    report.Json("quantization_step", g.step == 0 ? "null" : distance(g.step));
    report.Json("max_error", distance(g.maxError));
    report.Json("normals", g.normals ? "true" : "false");
  }
  report.Json("preview", result.previewWritten ? JsonString(result.preview) : "null");
  report.PrintJson(stdout);
}

}  // namespace

std::string InputReason(const std::string& input, const Status& status) {
  std::string reason = status.Message();
  if (status.code() == StatusCode::kBadSignature && input == kStandardStream) {
    reason += "; an MDD on standard input needs --input-format mdd";
  }
  return reason;
}

int RunConversions(const Options& options) {
  const Request& request = options.request;
  const bool showProgress = !request.quiet && StderrIsTerminal();
  RemoveTemporariesOnSignals();
  // A reader that leaves (a closed pipe, `| head`) and a file-size limit
  // (ulimit -f) are failed writes of that input, reported in its line, not a
  // silent death.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  ConversionRun run(request);
  for (const std::string& input : options.inputs) run.AddInput(input);
  int exit = kExitOk;
  // --sequence: every operand is one sample of a single cache.
  const std::vector<std::string> sequence = {options.inputs.empty() ? std::string() : options.inputs.front()};
  for (const std::string& input : request.sequence ? sequence : options.inputs) {
    ConvertResult result;
    std::string reason;
    std::unique_ptr<Progress> progress;
    const auto onProgress = [&](std::uint64_t consumed, std::uint64_t size) {
      if (!progress) progress = std::make_unique<Progress>(showProgress && size > kProgressThreshold,
                                                           DisplayName(input), size);
      progress->Update(consumed);
    };
    try {
      const Status converted =
          request.sequence ? run.ConvertSequence(options.inputs, result) : run.Convert(input, result, onProgress);
      if (converted.code() == StatusCode::kMatchFar) {
        reason = result.match;
      } else if (converted.code() == StatusCode::kStrictFindings) {
        reason = "not converted (--strict): ";
        for (std::size_t i = 0; i < result.warnings.size(); ++i) reason += (i == 0 ? "" : "; ") + result.warnings[i];
      } else if (converted.code() == StatusCode::kRefused && result.refusal) {
        reason = UsageText(*result.refusal);
      } else if (converted.aboutOutput() || (!converted.ok() && !result.preview.empty() && !result.previewWritten)) {
        reason = ConversionRun::Reason(converted, result);
      } else if (!converted.ok()) {
        reason = InputReason(input, converted);
      }
    } catch (const std::bad_alloc&) {
      // A resource that failed for this input only: the others still go.
      reason = Status(StatusCode::kOutOfMemory).Message();
    } catch (const std::system_error& error) {
      reason = Status(StatusCode::kWriteFailed, error.code().value()).Message();
    }
    if (progress && reason.empty()) progress->Finish();
    progress.reset();
    if (!reason.empty()) {
      std::fprintf(stderr, "ovrel-convert: %s: %s\n", DisplayName(result.input.empty() ? input : result.input).c_str(),
                   reason.c_str());
      exit = kExitFailed;
    }
    if (result.skipped) {
      if (request.json) {
        Report report;
        report.Json("input", JsonString(input));
        report.Json("ok", "true");
        report.Json("skipped", "true");
        report.Json("output", JsonString(result.output));
        report.PrintJson(stdout);
      } else if (!request.quiet) {
        std::fprintf(stderr, "ovrel-convert: %s: skipped: %s is up to date\n", DisplayName(input).c_str(),
                     QuoteName(result.output).c_str());
      }
      continue;
    }
    if (request.json) {
      PrintResult(result, reason);
      Flush(stdout);
      continue;
    }
    if (!reason.empty() || request.quiet) continue;
    for (const std::string& warning : result.warnings) {
      std::fprintf(stderr, "ovrel-convert: %s: warning: %s\n", DisplayName(input).c_str(), warning.c_str());
    }
    if (result.gltf) {
      std::fprintf(stderr, "ovrel-convert: %s: %s\n", QuoteName(result.output).c_str(),
                   GltfSummary(*result.gltf, result.samples).c_str());
    }
    if (!result.loadHint.empty()) {
      const std::string name = result.output == kStandardStream ? "standard output" : QuoteName(result.output);
      std::fprintf(stderr, "ovrel-convert: %s: load in %s\n", name.c_str(), result.loadHint.c_str());
    }
  }
  return exit;
}

}  // namespace ovrel::cli
