#include "ovrel/point_cache.h"

#include <cassert>
#include <cstdlib>

#include "ovrel/convert.h"
#include "ovrel/mdd.h"
#include "ovrel/pc2.h"
#include "ovrel/records.h"

void FreePointCache(PointCache* cache) {
  if (cache == nullptr) {
    return;
  }
  std::free(cache->positions);  // null for a fresh record or a failed read
  delete cache;
}

bool ReadPc2File(const char* path, PointCache* cache) {
  assert(path != nullptr && cache != nullptr);
  return ovrel::ReadPc2(path, *cache).ok();
}

bool WriteMddFile(const char* path, const PointCache* cache,
                  bool swapYZ, bool invertX, bool invertY, bool invertZ) {
  assert(path != nullptr && cache != nullptr);
  return ovrel::WriteMdd(path, *cache, ovrel::AxisPermutation::FromOptions(swapYZ, invertX, invertY, invertZ)).ok();
}
