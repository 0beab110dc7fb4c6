// A glTF morph animation read as a point cache by the jobs that read caches
// as bytes (--diff, and Python's check and diff): the PC2 it converts to at a
// frame rate, and what --info and --check report of it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ovrel/check.h"
#include "ovrel/status.h"

namespace ovrel {

// The PC2 file (version 1, 32-byte header) a conversion of the glTF file at
// `path` at `fps` writes: start frame = first key * fps, sample rate = the
// first interval * fps, every sample's positions as the reader gives them.
// Memory: the file and the cache. The reader's statuses; kTimingNotFinite
// when the keys at `fps` give no finite timing; kTooLarge beyond memory's
// address range.
Status GltfAsPc2(const std::string& path, double fps, std::vector<unsigned char>& bytes);

// What --info shows of a glTF cache (format, points, samples, first and last
// key, duration, the start frame Ovrel's writer kept, blend) as CacheFacts
// (<ovrel/check.h>: numbers with their JSON value), and with `findings` what --check
// finds: a blend that is not LINEAR, NaN or infinite positions (every sample
// is read).
Status DescribeGltfCache(const std::string& path, std::vector<CacheFact>& out, std::vector<Finding>* findings);

}  // namespace ovrel
