// Telling the format of an input and reading its header.
//
// An input that starts with the PC2 signature is PC2. One that does not and
// whose name ends in ".mdd" is MDD, which has no signature of its own.
// Anything else is refused as "not a PC2 file (bad signature)".
#pragma once

#include <cstdint>
#include <string>

#include "input_file.h"
#include "pc2_reader.h"
#include "text.h"

namespace ovrel::cli {

enum class CacheFormat { kPc2, kMdd };

struct CacheHeader {
  CacheFormat format = CacheFormat::kPc2;
  // PC2 header values; for MDD only numPoints and numSamples (= frames) are set.
  Pc2Header pc2;
  // Bytes before the first time (MDD) or position (PC2): 16 to 32 for PC2, 8 for MDD.
  std::uint64_t headerBytes = 0;
  // Bytes of the MDD time table (4 per frame), 0 for PC2.
  ExactSize timeBytes = 0;
  // Bytes of positions: frames * points * 12.
  ExactSize positionBytes = 0;
  // The whole file as the header describes it.
  ExactSize describedBytes() const noexcept { return headerBytes + timeBytes + positionBytes; }
};

// Reads the header of `input`, whose name is `name`, and leaves the read
// position just after it. Returns "" or the reason the input is refused:
// "not a PC2 file (bad signature)", "unsupported PC2 version 2",
// "truncated: ..." for a file too short for its header.
std::string ReadCacheHeader(InputFile& input, const std::string& name, CacheHeader& header);

// "truncated: the header describes N bytes, the file has M".
std::string TruncatedReason(ExactSize described, ExactSize actual);

}  // namespace ovrel::cli
