// libFuzzer target: arbitrary bytes as a .glb or .gltf file on disk, opened
// by its path through the glTF morph reader and the file loader it uses
// (GltfFileLoader), as ovrel-convert opens one.
//
// The input is written as shot/cloth/cube.gltf in a folder of its own, and
// its bytes are also the buffer files the folder offers (input.bin,
// sub/input.bin, a link in.bin to input.bin), so that a .gltf's buffers can
// be anything the fuzzer makes. Beside the folder lies what a URI must not
// reach: ../outside.bin and ../../outside.bin (the same bytes), links that lead there or to
// /dev/zero, a FIFO and a folder.
//
// Checks, besides the sanitizers: a file the reader opens gives a cache it
// can read (at least one sample, increasing finite times, every sample read
// without failure; reading is skipped above a few million values); and every
// buffer URI of the document, loaded through GltfFileLoader with its
// byteLength, fails or gives at most byteLength bytes of a regular file whose
// real path lies beneath the glTF file's folder. A FIFO that made the open
// wait would show as a timeout.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ovrel/gltf.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr std::uint64_t kMaxValues = 1u << 22;

void Put(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  Check(file != nullptr);
  if (size != 0) Check(std::fwrite(data, 1, size, file) == size);
  Check(std::fclose(file) == 0);
}

// The folder tree, made once per process and removed at its exit.
struct Tree {
  fs::path root;
  fs::path folder;  // root/shot/cloth, the .gltf's folder
  std::string gltf;

  Tree() {
    char name[] = "/tmp/ovrel-gltf-fuzz-XXXXXX";
    Check(::mkdtemp(name) != nullptr);
    root = name;
    folder = root / "shot" / "cloth";
    fs::create_directories(folder / "sub");
    fs::create_directory(folder / "dir.bin");
    fs::create_symlink("input.bin", folder / "in.bin");
    fs::create_symlink("../../outside.bin", folder / "up.bin");
    fs::create_symlink((root / "outside.bin").string(), folder / "abs.bin");
    fs::create_symlink("/dev/zero", folder / "zero.bin");
    fs::create_symlink("..", folder / "parent");
    Check(::mkfifo((folder / "pipe.bin").c_str(), 0600) == 0);
    gltf = (folder / "cube.gltf").string();
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

std::string Decoded(std::string_view uri) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
      out += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
      i += 2;
    } else {
      out += uri[i];
    }
  }
  return out;
}

// Every buffer URI of a JSON document through the loader: what it gives
// lies beneath the folder and within the declared length.
void CheckLoader(const Tree& tree, const std::uint8_t* data, std::size_t size) {
  const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
  if (!document.is_object()) return;
  const auto buffers = document.find("buffers");
  if (buffers == document.end() || !buffers->is_array()) return;
  const ovrel::GltfUriLoader load = ovrel::GltfFileLoader(tree.gltf);
  std::error_code ec;
  const std::string inside = fs::canonical(tree.folder, ec).string() + "/";
  for (const auto& buffer : *buffers) {
    if (!buffer.is_object()) continue;
    const auto uri = buffer.find("uri");
    const auto length = buffer.find("byteLength");
    if (uri == buffer.end() || !uri->is_string() || length == buffer.end() || !length->is_number_unsigned()) {
      continue;
    }
    const std::string& text = uri->get_ref<const std::string&>();
    if (text.rfind("data:", 0) == 0) continue;
    const std::uint64_t declared = length->get<std::uint64_t>();
    std::vector<unsigned char> bytes;
    if (!load(text, declared, bytes).ok()) continue;
    Check(bytes.size() <= declared);
    const std::string name = Decoded(text);
    Check(name.find('\0') == std::string::npos);
    const fs::path real = fs::canonical(tree.folder / name, ec);
    Check(!ec && real.string().rfind(inside, 0) == 0);
    struct stat info {};
    Check(::stat(real.c_str(), &info) == 0 && S_ISREG(info.st_mode));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tree tree;
  Put(tree.gltf, data, size);
  Put(tree.folder / "input.bin", data, size);
  Put(tree.folder / "sub" / "input.bin", data, size);
  Put(tree.root / "outside.bin", data, size);
  Put(tree.root / "shot" / "outside.bin", data, size);

  ovrel::GltfMorphReader reader;
  if (!reader.Open(tree.gltf.c_str()).ok()) {
    Check(reader.numSamples() == 0);
  } else {
    Check(reader.numSamples() > 0 && reader.times().size() == reader.numSamples());
    for (std::size_t k = 0; k < reader.times().size(); ++k) {
      Check(std::isfinite(reader.times()[k]) && (k == 0 || reader.times()[k] > reader.times()[k - 1]));
    }
    if (std::uint64_t{reader.numPoints()} * 3 * reader.numSamples() <= kMaxValues) {
      std::vector<float> xyz(std::size_t{reader.numPoints()} * 3);
      for (std::uint32_t s = 0; s < reader.numSamples(); ++s) Check(reader.ReadSample(s, xyz.data()).ok());
    }
  }
  CheckLoader(tree, data, size);
  return 0;
}
