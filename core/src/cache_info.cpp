#include "ovrel/cache_info.h"

#include <optional>

#include "ovrel/formats.h"

#include <cctype>

#include "ovrel/mdd.h"

namespace ovrel {

bool EndsWithNoCase(std::string_view name, std::string_view suffix) noexcept {
  if (name.size() < suffix.size()) return false;
  const std::string_view end = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(end[i])) != std::tolower(static_cast<unsigned char>(suffix[i]))) {
      return false;
    }
  }
  return true;
}

bool MddByName(std::string_view name) noexcept { return EndsWithNoCase(name, ".mdd"); }

bool GltfByName(std::string_view name) noexcept {
  const std::optional<CacheFormat> format = FormatOfName(name);
  return format && IsGltf(*format);
}

Status ReadCacheInfo(ByteSource& in, InputFormat format, std::string_view name, CacheInfo& info) {
  unsigned char prefix[kPc2HeaderSize];
  std::size_t got = 0;
  if (Status status = in.ReadAt(0, prefix, got); !status.ok()) return status;
  const std::span<const unsigned char> bytes(prefix, got);
  const bool pc2 = format == InputFormat::kPc2 ||
                   (format == InputFormat::kAuto && (HasPc2Signature(bytes) || !MddByName(name)));
  if (pc2) {
    Pc2Header header;
    if (Status status = ParsePc2Header(bytes, header); !status.ok()) return status;
    info.format = CacheFormat::kPc2;
    info.numPoints = header.numPoints;
    info.numSamples = header.numSamples;
    info.timing = {header.startFrame, header.sampleRate};
    info.pc2Version = header.version;
    info.headerBytes = header.size;
    info.timeBytes = 0;
    info.positionBytes = Pc2PositionBytes(header);
    return Status();
  }
  MddHeader mdd;
  if (Status status = ParseMddHeader(bytes, mdd); !status.ok()) return status;
  info.format = CacheFormat::kMdd;
  info.timing = Timing{};
  info.pc2Version = 0;
  info.numSamples = mdd.numFrames;
  info.numPoints = mdd.numPoints;
  info.headerBytes = kMddHeaderSize;
  info.timeBytes = MddTimeBytes(mdd);
  info.positionBytes = MddPositionBytes(mdd);
  return Status();
}

Pc2Header CacheInfo::Pc2() const noexcept {
  Pc2Header header;
  header.version = pc2Version;
  header.numPoints = numPoints;
  header.startFrame = timing.startFrame;
  header.sampleRate = timing.sampleRate;
  header.numSamples = numSamples;
  header.size = static_cast<std::size_t>(headerBytes);
  return header;
}

}  // namespace ovrel
