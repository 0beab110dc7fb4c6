// The header of a point cache, whichever its format, and how a file's format
// is told: PC2 starts with its signature; MDD has none, so a file without the
// PC2 signature is MDD when its name says so or the caller says so.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "ovrel/byte_source.h"
#include "ovrel/cache_format.h"
#include "ovrel/pc2.h"
#include "ovrel/status.h"
#include "ovrel/timing.h"

namespace ovrel {

// How an input's format is told: from its first bytes and name (kAuto), or as
// the caller knows it.
enum class InputFormat { kAuto, kPc2, kMdd };

struct CacheInfo {
  CacheFormat format = CacheFormat::kPc2;
  std::uint32_t numPoints = 0;
  // Samples (PC2) or frames (MDD).
  std::uint32_t numSamples = 0;
  // PC2: the header's start frame and sample rate. MDD: {0, 1}; its timing is
  // in its time table, which ReadCacheInfo does not read.
  Timing timing;
  // PC2: the header's version; MDD: 0.
  std::uint32_t pc2Version = 0;
  // Bytes before the first time (MDD) or position (PC2): 16 to 32 for PC2, 8 for MDD.
  std::uint64_t headerBytes = 0;
  // Bytes of the MDD time table (4 per frame), 0 for PC2.
  ExactSize timeBytes = 0;
  // Bytes of positions: frames * points * 12.
  ExactSize positionBytes = 0;
  // The whole file as the header describes it.
  ExactSize describedBytes() const noexcept { return headerBytes + timeBytes + positionBytes; }
  // The PC2 header these values are (for a PC2 file: the one it has).
  Pc2Header Pc2() const noexcept;
};

// True when `name` ends in `suffix`, ASCII case ignored: the names that tell
// formats (".mdd" matches "WALK.MDD").
bool EndsWithNoCase(std::string_view name, std::string_view suffix) noexcept;

// True when `name` ends in ".mdd" (any case): a file without the PC2
// signature is then read as MDD.
bool MddByName(std::string_view name) noexcept;

// True when `name` ends in ".glb" or ".gltf" (any case): read as glTF.
bool GltfByName(std::string_view name) noexcept;

// Reads the header of `in` as `format` tells: kPc2 or kMdd whatever its first
// bytes; kAuto: PC2 when it starts with the PC2 signature, else MDD when
// `name` ends in ".mdd", else kBadSignature. Other failures as ParsePc2Header
// and ParseMddHeader give them.
Status ReadCacheInfo(ByteSource& in, InputFormat format, std::string_view name, CacheInfo& info);

// Bytes of input read so far, header included; called after every chunk.
using ProgressCallback = std::function<void(ExactSize consumed)>;

}  // namespace ovrel
