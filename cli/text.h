// Small text helpers for messages and --info.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovrel/cache_info.h"
#include "ovrel/run.h"
#include "ovrel/status.h"

namespace ovrel::cli {

// The operand and the -o value that name standard input and output.
inline constexpr const char* kStandardStream = "-";

// `name` as messages show it: "standard input" for "-", else QuoteName(name).
std::string DisplayName(const std::string& name);

// Flushes `out`. The first failed write or flush of standard output keeps its
// errno for StandardOutputError(): the C library drops the buffer it could not
// write, so a later flush or close has nothing left to fail with and no reason
// to give (a full disk would otherwise read "Input/output error").
void Flush(std::FILE* out);
// Notes the errno of a write to `out` that has just failed (ferror set).
void NoteWriteError(std::FILE* out);
// The errno of the first failed write to standard output, or 0.
int StandardOutputError();

// One labelled line of --info, --check and --diff: "  points:       2".
void Field(std::FILE* out, const char* label, const std::string& value);

// `text` as a JSON string, quotes included: well-formed UTF-8 as it is
// (RFC 3629: no overlong forms, surrogates or code points above U+10FFFF),
// control characters escaped, and each other byte B as \uXXXX of U+DC00 + B
// (U+DC80 to U+DCFF, Python's surrogateescape), so the line is strict UTF-8
// JSON and a name that is not UTF-8 gives back its bytes
// (os.fsencode(json.loads(line)["input"]) in Python).
std::string JsonString(std::string_view text);

// A float as a JSON number (the shortest text that reads back), or null
// when it is not finite: JSON has no NaN or infinity.
std::string JsonNumber(double value);

// One report of --info, --check, --diff or a conversion: a title line, then
// labelled lines, printed as text or as one JSON object (JSON Lines). In JSON
// a label is a key ("start frame:" -> "start_frame"), "error:" and
// "warning:" lines are the "findings" list, and JSON-only members come first.
class Report {
 public:
  // Title lines print as they are; none for a conversion.
  void Title(std::string line) { titles_.push_back(std::move(line)); }
  // A member of the JSON object only: `value` is JSON text already.
  void Json(std::string key, std::string value) { json_.emplace_back(std::move(key), std::move(value)); }
  // A labelled line, "  points:       2"; in JSON the value `json` (JSON text,
  // a number), or the text as a string when `json` is empty.
  void Add(std::string label, std::string value, std::string json = {}) {
    fields_.push_back({std::move(label), std::move(value), std::move(json)});
  }
  void Print(std::FILE* out) const;
  void PrintJson(std::FILE* out) const;

 private:
  std::vector<std::string> titles_;
  std::vector<std::pair<std::string, std::string>> json_;
  struct Line {
    std::string label;
    std::string text;
    std::string json;
  };
  std::vector<Line> fields_;
};

using ovrel::EndsWithNoCase;

using ovrel::QuoteName;

}  // namespace ovrel::cli
