// Whole files into memory: the one reader for the files a format takes in
// whole (OBJ meshes and frames, glTF files).
#pragma once

#include <cstddef>
#include <vector>

#include "ovrel/status.h"

namespace ovrel::internal {

// The whole file at `path` into the first `used` bytes of `bytes`, which
// keeps its size from an earlier call (so that a buffer used again touches
// no new memory) and grows as needed: one byte beyond a regular file's size,
// so that one read sees its end. kOpenFailed, kReadError, or kOutOfMemory
// when the buffer cannot grow to the file.
Status ReadFileInto(const char* path, std::vector<unsigned char>& bytes, std::size_t& used);

// The whole file at `path` in `bytes` (sized to it). As ReadFileInto.
Status ReadWholeFile(const char* path, std::vector<unsigned char>& bytes);

}  // namespace ovrel::internal
