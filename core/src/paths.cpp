#include "ovrel/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace ovrel {

std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string_view BaseName(std::string_view path) noexcept {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ResolvedFolder(const std::string& path) {
  char* real = ::realpath(FolderOf(path).c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved = real;
  std::free(real);
  return resolved + (resolved.back() == '/' ? "" : "/") + std::string(BaseName(path));
}

std::string QuoteName(std::string_view name) {
  const auto isControl = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  };
  if (std::none_of(name.begin(), name.end(), isControl)) return std::string(name);
  std::string quoted = "'";
  bool inEscapes = false;  // inside $'...'
  for (const char c : name) {
    if (isControl(c)) {
      if (!inEscapes) quoted += "'$'";
      inEscapes = true;
      switch (c) {
        case '\a': quoted += "\\a"; break;
        case '\b': quoted += "\\b"; break;
        case '\t': quoted += "\\t"; break;
        case '\n': quoted += "\\n"; break;
        case '\v': quoted += "\\v"; break;
        case '\f': quoted += "\\f"; break;
        case '\r': quoted += "\\r"; break;
        default: {
          const auto byte = static_cast<unsigned char>(c);
          quoted += '\\';
          quoted += static_cast<char>('0' + (byte >> 6));
          quoted += static_cast<char>('0' + ((byte >> 3) & 7));
          quoted += static_cast<char>('0' + (byte & 7));
        }
      }
      continue;
    }
    if (inEscapes) quoted += "''";  // ends $'...' and opens plain quotes again
    inEscapes = false;
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

}  // namespace ovrel
