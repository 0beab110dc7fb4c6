// The run's guards from outside data: a folder of a PC2, an MDD, a glb, an
// OBJ sequence and a mesh; each input picks options (overwrite, update, an
// output format, an output name among the folder's own names, patterns and
// folders, a mesh, a match mesh), then operands among the files, and runs the
// conversions as ovrel-convert does. Whatever the choices, no file the run
// reads (an operand, the mesh, the match mesh, a sequence frame) may change,
// and no temporary file may be left in the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "ovrel/gltf.h"
#include "ovrel/obj.h"
#include "ovrel/output_file.h"
#include "ovrel/pc2.h"
#include "ovrel/records.h"
#include "ovrel/request.h"
#include "ovrel/run.h"

namespace {

namespace fs = std::filesystem;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "run_guards_fuzz: %s\n", what);
    std::abort();
  }
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) != 0) bytes.append(buffer, got);
    std::fclose(f);
  }
  return bytes;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr, "cannot write a fixture");
  Check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(), "cannot write a fixture");
  Check(std::fclose(f) == 0, "cannot write a fixture");
}

// The regular files below `dir` (symbolic links not followed) and their
// bytes.
void Snapshot(const std::string& dir, std::map<std::string, std::string>& files) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), last; !ec && it != last; it.increment(ec)) {
    if (fs::is_regular_file(it->symlink_status())) files[it->path().string()] = ReadAll(it->path().string());
  }
}

// Removes everything in `dir`, which stays.
void EmptyFolder(const std::string& dir) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
}

// The fixtures, written once: their bytes are restored before every input.
const std::map<std::string, std::string>& Fixtures(const std::string& dir) {
  static std::map<std::string, std::string> fixtures = [&] {
    std::map<std::string, std::string> made;
    ::mkdir((dir + "/x").c_str(), 0755);
    ::mkdir((dir + "/y").c_str(), 0755);
    ::mkdir((dir + "/seq").c_str(), 0755);
    ::mkdir((dir + "/out").c_str(), 0755);
    const std::string square = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 4 3\n";
    WriteAll(dir + "/rest.obj", square);
    WriteAll(dir + "/target.obj", "v 1 1 0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 2 3 1 4\n");
    for (int f : {1, 3, 5}) {
      WriteAll(dir + "/seq/w_000" + std::to_string(f) + ".obj", square);
    }
    std::vector<float> positions;
    for (int s = 0; s < 3; ++s) {
      for (int p = 0; p < 4; ++p) {
        positions.insert(positions.end(), {static_cast<float>(p % 2), static_cast<float>(p / 2), 0.5f * static_cast<float>(s)});
      }
    }
    ovrel::Pc2Header header;
    header.numPoints = 4;
    header.numSamples = 3;
    header.startFrame = 1.0f;
    header.sampleRate = 2.0f;
    Check(ovrel::WritePc2((dir + "/x/w.pc2").c_str(), header, positions.data()).ok(), "pc2 fixture");
    const float times[3] = {1.0f / 24, 3.0f / 24, 5.0f / 24};
    ovrel::OutputFile mdd;
    Check(mdd.Open((dir + "/x/w.mdd").c_str()).ok(), "mdd fixture");
    Check(ovrel::WriteMdd(mdd, ovrel::MddHeader{3, 4}, times, positions.data()).ok(), "mdd fixture");
    ovrel::GltfOutput gltf;
    gltf.numPoints = 4;
    gltf.numSamples = 3;
    gltf.times = {times[0], times[1], times[2]};
    const ovrel::SampleReader read = [&](std::uint32_t k, float* xyz) {
      std::copy(positions.begin() + k * 12, positions.begin() + (k + 1) * 12, xyz);
      return ovrel::Status();
    };
    Check(ovrel::WriteGltf((dir + "/x/w.glb").c_str(), gltf, read).ok(), "glb fixture");
    for (const char* name : {"x/w.pc2", "x/w.mdd", "x/w.glb"}) {
      const std::string bytes = ReadAll(dir + "/" + name);
      WriteAll(dir + "/y/" + std::string(name + 2), bytes);
    }
    Snapshot(dir, made);
    return made;
  }();
  return fixtures;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovrel;
  static const std::string dir = [] {
    char pattern[] = "/tmp/ovrel-guards-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    Check(made != nullptr, "no temporary folder");
    return std::string(made);
  }();
  const std::map<std::string, std::string>& fixtures = Fixtures(dir);
  EmptyFolder(dir);
  for (const char* sub : {"/x", "/y", "/seq", "/out"}) ::mkdir((dir + sub).c_str(), 0755);
  for (const auto& [path, bytes] : fixtures) WriteAll(path, bytes);

  static const char* const kOutputs[] = {"x/w.pc2", "x/w.mdd", "x/w.glb", "y/w.pc2", "out", "out/", "x/",
                                         "seq/w_%04d.obj", "x/r_%04d.obj", "rest.obj", "target.obj", "o.gltf",
                                         "o.glb", "o_####.obj", "x/w.gltf", "y/w.mdd"};
  static const char* const kFormats[] = {"pc2", "mdd", "glb", "gltf", "obj"};
  static const char* const kOperands[] = {"x/w.pc2", "x/w.mdd", "x/w.glb", "y/w.pc2", "y/w.mdd", "y/w.glb",
                                          "seq/w_0001.obj", "seq/w_0003.obj", "seq/w_0005.obj", "rest.obj"};
  std::size_t at = 0;
  const auto next = [&]() -> unsigned { return at < size ? data[at++] : 0u; };
  Request request;
  const unsigned flags = next();
  const auto set = [&](Option option, const std::string& value = {}) {
    return !SetOption(request, option, value).has_value();
  };
  if (flags & 1) set(Option::kOverwrite);
  if (flags & 2) set(Option::kUpdate);
  if (flags & 4) set(Option::kOutput, dir + "/" + kOutputs[next() % std::size(kOutputs)]);
  if (flags & 8) set(Option::kOutputFormat, kFormats[next() % std::size(kFormats)]);
  if (flags & 16) set(Option::kMesh, dir + "/rest.obj");
  if (flags & 32) set(Option::kMatchMesh, dir + "/target.obj");
  if (flags & 64) set(Option::kSequence);
  if (flags & 128) set(Option::kStrict);
  const unsigned sides = next();
  set(Option::kFps, "24");
  if (sides & 1) set(Option::kFrom, "blender");
  if (sides & 2) set(Option::kTo, "blender");
  if (sides & 4) set(Option::kInvertX);
  set(Option::kQuiet);
  std::vector<std::string> inputs;
  for (unsigned n = 1 + next() % 4; n != 0; --n) inputs.push_back(dir + "/" + kOperands[next() % std::size(kOperands)]);
  request.inputsKnowAxes = KnowAxes(request, inputs);
  if (CheckRequest(request)) return 0;

  // What the run reads, before it runs.
  std::map<std::string, std::string> read;
  for (const std::string& input : inputs) read[input] = ReadAll(input);
  if (!request.mesh.empty()) read[request.mesh] = ReadAll(request.mesh);
  if (!request.matchMesh.empty()) read[request.matchMesh] = ReadAll(request.matchMesh);

  ConversionRun run(request);
  for (const std::string& input : inputs) run.AddInput(input);
  ConvertResult result;
  if (request.sequence) {
    (void)run.ConvertSequence(inputs, result);
  } else {
    for (const std::string& input : inputs) (void)run.Convert(input, result);
  }
  for (const auto& [path, bytes] : read) Check(ReadAll(path) == bytes, "a file the run reads was changed");
  std::map<std::string, std::string> after;
  Snapshot(dir, after);
  for (const auto& [path, bytes] : after) {
    Check(path.find(".ovrel-") == std::string::npos && path.find(".tmp") == std::string::npos,
          "a temporary file was left");
  }
  return 0;
}
