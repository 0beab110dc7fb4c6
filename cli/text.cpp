#include "text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace ovrel::cli {

void Field(std::FILE* out, const char* label, const std::string& value) {
  std::fprintf(out, "  %-13s %s\n", label, value.c_str());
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
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // A whole UTF-8 sequence goes as it is; a stray byte as its value.
      const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      bool valid = length != 0 && i + length <= text.size() && c < 0xF5;
      for (std::size_t k = 1; valid && k < length; ++k) {
        valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      }
      if (valid) {
        out.append(text.substr(i, length));
        i += length;
      } else {
        hex(c);
        ++i;
      }
    }
  }
  return out + "\"";
}

void Report::Print(std::FILE* out) const {
  for (const std::string& line : titles_) std::fprintf(out, "%s\n", line.c_str());
  for (const auto& [label, value, json] : fields_) Field(out, label.c_str(), value);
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
  std::fputs(line.c_str(), out);
}

std::string DisplayName(const std::string& name) {
  return name == kStandardStream ? "standard input" : QuoteName(name);
}

}  // namespace ovrel::cli
