// Whole caches as records in memory (PointCache), read from and written to
// PC2 and MDD files through the stream pipeline: what the window imports and
// exports, and what callers that want a whole cache at once use.
#pragma once

#include <cstddef>

#include "ovrel/axes.h"
#include "ovrel/byte_source.h"
#include "ovrel/mdd.h"
#include "ovrel/output_file.h"
#include "ovrel/pc2.h"
#include "ovrel/status.h"

struct PointCache;

namespace ovrel {

// Allocates the positions block of a record (`bytes` bytes that free()
// releases, or null when memory runs out); the record releases it with free.
// Null: the library's own, which takes huge pages for large blocks.
using BlockAllocator = void* (*)(std::size_t);

// ReadPc2File with the reason, from any byte source. On kOk the record holds
// the header and every position; on any other status the caller still
// releases it with FreePointCache. The record is not touched for kOpenFailed,
// kBadSignature, kBadVersion and kPc2HeaderTooShort; otherwise its four
// header fields are set (0 where the file ends first) before any sample is read.
// A source that knows its size and is shorter than the header describes is
// kTruncated before any block is obtained.
Status ReadPc2(ByteSource& in, PointCache& cache, BlockAllocator allocate = nullptr);
// The same for the file at `path`; a folder is kOpenFailed with EISDIR.
Status ReadPc2(const char* path, PointCache& cache);

// Writes a complete PC2 file with the header values of `header` and the
// numSamples * numPoints * 3 host floats at `positions` (unused when that is
// 0) to `out`, which must be open; commits it on success, aborts it otherwise.
Status WritePc2(OutputFile& out, const Pc2Header& header, const float* positions);
// The same to the file at `path`, all or nothing.
Status WritePc2(const char* path, const Pc2Header& header, const float* positions);


// Reads a whole MDD into a fresh record: numSamples = F, numPoints = P, the
// timing from the first two times (TimingFromMddTimes without fps), every
// position. Failures and the record's state as for ReadPc2; kTooLarge above
// kMaxCacheBytes of positions.
Status ReadMdd(ByteSource& in, PointCache& cache, BlockAllocator allocate = nullptr);

// WriteMddFile with the reason. The cache must satisfy the PointCache
// invariants (as left by a successful read). All or nothing.
// `axes` is applied to every point as it is written.
Status WriteMdd(const char* path, const PointCache& cache, const AxisPermutation& axes);

// Writes a complete MDD of `header.numFrames` frames with the given times
// (numFrames floats) and positions (numFrames * numPoints * 3 host floats,
// written as they are) to `out`, which must be open; commits on success,
// aborts otherwise.
Status WriteMdd(OutputFile& out, const MddHeader& header, const float* times, const float* positions);

}  // namespace ovrel
