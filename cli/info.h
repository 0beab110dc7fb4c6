// --info: the header of each PC2 or MDD file, without reading the positions.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "ovrel/byte_source.h"
#include "ovrel/cache_info.h"
#include "ovrel/check.h"
#include "text.h"
#include "ovrel/status.h"

namespace ovrel::cli {

// Describes the open input `in` (header `info`, named `path`) to `out`.
void Describe(FileSource& in, const CacheInfo& info, const std::string& path, Report& out);

// Describes the glTF file `path` (its morph animation as a cache) to `out`;
// with `findings`, also checks every sample's positions. The reason it
// cannot be read otherwise.
Status DescribeGltf(const std::string& path, Report& out, std::vector<Finding>* findings = nullptr);

// Describes every file, a blank line between them (one JSON object each with --json); failures go to stderr as
// "ovrel-convert: FILE: reason". Returns kExitOk or kExitFailed.
int RunInfo(const Options& options);

}  // namespace ovrel::cli
