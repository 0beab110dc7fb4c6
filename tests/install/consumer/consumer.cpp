// A program outside the Ovrel tree, built against the installed library: it
// writes a PC2 file of 2 samples of 1 point, converts it with ReadPc2File and
// WriteMddFile (Y and Z swapped), and compares the MDD file byte for byte.
// Usage: consumer <work folder> <expected version>. Exit 0 when everything
// matches, 1 with a message on stderr otherwise.
#include <ovrel/ovrel.h>
#include <ovrel/version.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// "POINTCACHE2\0", version 1, 1 point, start frame 1.0, sample rate 1.0,
// 2 samples, then (1, 2, 3) and (4, 5, 6): all little-endian.
const Bytes kPc2 = {
    'P', 'O', 'I', 'N', 'T', 'C', 'A', 'C', 'H', 'E', '2', 0,
    0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0x02, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40,
    0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0xA0, 0x40, 0x00, 0x00, 0xC0, 0x40,
};

// The same cache as MDD with Y and Z swapped: 2 frames, 1 point, times 1.0
// and 2.0, then (1, 3, 2) and (4, 6, 5): all big-endian.
const Bytes kMdd = {
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,
    0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,
    0x3F, 0x80, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,
    0x40, 0x80, 0x00, 0x00, 0x40, 0xC0, 0x00, 0x00, 0x40, 0xA0, 0x00, 0x00,
};

bool Fail(const std::string& message) {
  std::cerr << "consumer: " << message << "\n";
  return false;
}

bool Run(const std::string& folder, const std::string& expectedVersion) {
  if (expectedVersion != OVREL_VERSION_STRING)
    return Fail("installed <ovrel/version.h> says " OVREL_VERSION_STRING ", expected " + expectedVersion);

  const std::string pc2Path = folder + "/walk.pc2";
  const std::string mddPath = folder + "/walk.mdd";
  {
    std::ofstream out(pc2Path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(kPc2.data()), static_cast<std::streamsize>(kPc2.size()));
    if (!out.flush()) return Fail("cannot write " + pc2Path);
  }

  PointCachePtr cache(new PointCache{});
  if (!ReadPc2File(pc2Path.c_str(), cache.get())) return Fail("ReadPc2File refused " + pc2Path);
  if (cache->numPoints != 1 || cache->numSamples != 2)
    return Fail("ReadPc2File read the wrong counts");
  if (!WriteMddFile(mddPath.c_str(), cache.get(), true, false, false, false))
    return Fail("WriteMddFile failed on " + mddPath);

  std::ifstream in(mddPath, std::ios::binary);
  const Bytes written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (written != kMdd)
    return Fail(mddPath + ": " + std::to_string(written.size()) + " bytes, not the 40 expected MDD bytes");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: consumer <work folder> <expected version>\n";
    return 2;
  }
  return Run(argv[1], argv[2]) ? 0 : 1;
}
