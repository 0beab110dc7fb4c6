#include "text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace ovrel::cli {

namespace {
int firstStandardOutputError = 0;
}  // namespace

void NoteWriteError(std::FILE* out) {
  if (out == stdout && firstStandardOutputError == 0 && std::ferror(out) != 0 && errno != 0) {
    firstStandardOutputError = errno;
  }
}

void Flush(std::FILE* out) {
  errno = 0;
  if (std::fflush(out) != 0) NoteWriteError(out);
}

int StandardOutputError() { return firstStandardOutputError; }

void Field(std::FILE* out, const char* label, const std::string& value) {
  std::fprintf(out, "  %-13s %s\n", label, value.c_str());
}

// The length of the well-formed UTF-8 sequence at the front of `text` (RFC
// 3629: no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t Utf8Length(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = at(0);
  if (c < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((at(k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  const auto hex = [&](unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
    out += buffer;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      hex(c);
      ++i;
    } else if (const std::size_t length = Utf8Length(text.substr(i)); length != 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // A byte of no well-formed sequence: U+DC80 + the byte, as Python's
      // surrogateescape decodes it, so that the name's bytes come back.
      hex(0xDC00u + c);
      ++i;
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  return std::isfinite(value) ? FormatFloat(static_cast<float>(value)) : std::string("null");
}

void Report::Print(std::FILE* out) const {
  for (const std::string& line : titles_) std::fprintf(out, "%s\n", line.c_str());
  for (const auto& [label, value, json] : fields_) Field(out, label.c_str(), value);
  NoteWriteError(out);
}

void Report::PrintJson(std::FILE* out) const {
  std::string line = "{";
  const auto member = [&](const std::string& key, const std::string& value) {
    if (line.size() > 1) line += ", ";
    line += JsonString(key) + ": " + value;
  };
  for (const auto& [key, value] : json_) member(key, value);
  std::string findings;
  bool anyFindings = false;
  for (const auto& [label, value, json] : fields_) {
    if (label == "error:" || label == "warning:") {
      if (!findings.empty()) findings += ", ";
      findings += "{\"severity\": " + JsonString(label.substr(0, label.size() - 1)) +
                  ", \"text\": " + JsonString(value) + "}";
      anyFindings = true;
    } else if (label == "findings:") {
      anyFindings = true;
    } else {
      std::string key = label.substr(0, label.size() - (label.back() == ':' ? 1 : 0));
      std::replace(key.begin(), key.end(), ' ', '_');
      member(key, json.empty() ? JsonString(value) : json);
    }
  }
  if (anyFindings) member("findings", "[" + findings + "]");
  line += "}\n";
  if (std::fputs(line.c_str(), out) < 0) NoteWriteError(out);
}

std::string DisplayName(const std::string& name) {
  return name == kStandardStream ? "standard input" : QuoteName(name);
}

}  // namespace ovrel::cli
