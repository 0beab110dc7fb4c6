// The checks that protect the user's files, for every input kind (PC2, MDD,
// glTF, an OBJ sequence, a matched cache) into every output kind (PC2, MDD,
// glb, gltf, an OBJ pattern, a vertex animation texture): an output that is
// an input, another input or another output of the run, and --update against
// the input and every file a conversion reads.
#include <bit>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace ovrel::clitest {
namespace {

namespace fs = std::filesystem;

// 4 points, 3 samples at frames 1, 3, 5.
Bytes Square() {
  std::vector<std::uint32_t> bits;
  for (int s = 0; s < 3; ++s) {
    for (int p = 0; p < 4; ++p) {
      const float xyz[3] = {static_cast<float>(p % 2) + 0.25f * static_cast<float>(s), static_cast<float>(p / 2),
                            0.5f * static_cast<float>(s)};
      for (float v : xyz) bits.push_back(std::bit_cast<std::uint32_t>(v));
    }
  }
  return MakePc2(4, 1.0f, 2.0f, 3, bits);
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The square's rest points in another order, with a face: the target of a match.
const char* kTarget = "v 1 1 0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 2 3 1 4\n";
const char* kRest = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 4 3\n";

struct InputKind {
  const char* name;
  std::vector<std::string> args;  // options and operands for x/...
  std::vector<std::string> files; // every file the conversion reads
};

struct OutputKind {
  const char* name;
  const char* format;     // --output-format
  const char* extension;  // of the file written beside the input ("" for a pattern)
};

const std::vector<InputKind>& Inputs() {
  static const std::vector<InputKind> inputs = {
      {"pc2", {"x/w.pc2"}, {"x/w.pc2"}},
      {"mdd", {"x/w.mdd"}, {"x/w.mdd"}},
      {"glb", {"x/w.glb"}, {"x/w.glb"}},
      {"sequence", {"--sequence", "seq/w_0001.obj", "seq/w_0003.obj", "seq/w_0005.obj"},
       {"seq/w_0001.obj", "seq/w_0003.obj", "seq/w_0005.obj"}},
      {"matched", {"--match-mesh", "target.obj", "x/w.pc2"}, {"x/w.pc2", "target.obj"}},
  };
  return inputs;
}

const std::vector<OutputKind>& Outputs() {
  static const std::vector<OutputKind> outputs = {
      {"pc2", "pc2", ".pc2"}, {"mdd", "mdd", ".mdd"}, {"glb", "glb", ".glb"},
      {"gltf", "gltf", ".gltf"}, {"obj", "obj", ""},    {"vat", "vat", ".vat.json"},
  };
  return outputs;
}

// The options every conversion of `in` to `out` needs: the frame rate of
// glTF's seconds, and the cache's axes for glTF output (a glTF input knows
// its own).
std::vector<std::string> Needs(const InputKind& in, const OutputKind& out) {
  std::vector<std::string> args = {"--fps", "24"};
  // VAT output's mesh is a glb: glTF's axes too.
  const bool gltfOut = std::string(out.format) == "glb" || std::string(out.format) == "gltf" ||
                       std::string(out.format) == "vat";
  if (gltfOut && std::string(in.name) != "glb") {
    args.insert(args.end(), {"--from", "blender"});
  }
  return args;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Guards : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.File("x"));
    fs::create_directories(dir_.File("y"));
    fs::create_directories(dir_.File("seq"));
    WriteFile(dir_.File("x/w.pc2"), Square());
    WriteFile(dir_.File("target.obj"), Text(kTarget));
    WriteFile(dir_.File("rest.obj"), Text(kRest));
    // MDD times in seconds at 24 fps: frames 1, 3, 5 again when read at 24 fps.
    ASSERT_EQ(RunConvert({"-q", "--fps", "24", "-o", "x/w.mdd", "x/w.pc2"}, InDir(dir_)).exitCode, 0);
    ASSERT_EQ(RunConvert({"-q", "--from", "blender", "--fps", "24", "-o", "x/w.glb", "x/w.pc2"}, InDir(dir_)).exitCode,
              0);
    ASSERT_EQ(RunConvert({"-q", "-o", "seq/w_%04d.obj", "x/w.pc2"}, InDir(dir_)).exitCode, 0);
    // Inputs a second ago, so that a new output is newer than them.
    for (const char* name : {"x/w.pc2", "x/w.mdd", "x/w.glb", "seq/w_0001.obj", "seq/w_0003.obj", "seq/w_0005.obj",
                             "target.obj", "rest.obj"}) {
      SetAge(name, std::chrono::seconds(-100));
    }
    for (const char* name : {"x/w.pc2", "x/w.mdd", "x/w.glb"}) fs::copy_file(dir_.File(name), dir_.File("y/" + fs::path(name).filename().string()));
  }

  void SetAge(const std::string& name, std::chrono::seconds offset) {
    fs::last_write_time(dir_.File(name), fs::file_time_type::clock::now() + offset);
  }

  // The files an output named `path` (a file or a pattern with %04d) is.
  std::vector<std::string> Written(const std::string& path) {
    if (path.find("%04d") == std::string::npos) return {path};
    std::vector<std::string> frames;
    for (const char* frame : {"0001", "0003", "0005"}) {
      std::string name = path;
      name.replace(name.find("%04d"), 4, frame);
      frames.push_back(name);
    }
    return frames;
  }

  TempDir dir_;
};

std::string Target(const OutputKind& out, const std::string& stem) {
  return *out.extension ? stem + out.extension : stem + "_%04d.obj";
}

// --update: a newer output is kept, an older one replaced; a newer mesh or
// match mesh makes the output out of date too.
TEST_F(Guards, UpdateKeepsNewerOutputsAndReplacesOlderOnes) {
  for (const InputKind& in : Inputs()) {
    for (const OutputKind& out : Outputs()) {
      SCOPED_TRACE(std::string(in.name) + " to " + out.name);
      const std::string output = Target(out, "o/" + std::string(in.name) + "_" + out.name);
      fs::create_directories(dir_.File("o"));
      std::vector<std::string> args = Join(Needs(in, out), {"-q", "-o", output});
      args = Join(args, in.args);
      RunResult run = RunConvert(args, InDir(dir_));
      ASSERT_EQ(run.exitCode, 0) << run.err;
      const std::vector<std::string> written = Written(output);
      // Newer than every input: kept.
      for (const std::string& file : written) SetAge(file, std::chrono::seconds(-10));
      const Bytes before = ReadFile(dir_.File(written.front()));
      std::vector<std::string> update = Join(Needs(in, out), {"--update", "-o", output});
      run = RunConvert(Join(update, in.args), InDir(dir_));
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_NE(run.err.find("skipped"), std::string::npos) << run.err;
      EXPECT_LT(fs::last_write_time(dir_.File(written.front())), fs::file_time_type::clock::now() - std::chrono::seconds(5));
      // Older than one file the conversion reads: replaced.
      for (const std::string& file : in.files) {
        SCOPED_TRACE(file);
        SetAge(file, std::chrono::seconds(-5));
        run = RunConvert(Join(update, in.args), InDir(dir_));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("skipped"), std::string::npos) << run.err;
        for (const std::string& done : written) {
          EXPECT_GT(fs::last_write_time(dir_.File(done)), fs::file_time_type::clock::now() - std::chrono::seconds(4))
              << done;
          SetAge(done, std::chrono::seconds(-10));
        }
        SetAge(file, std::chrono::seconds(-100));
      }
      for (const std::string& file : written) fs::remove(dir_.File(file));
    }
  }
}

TEST_F(Guards, UpdateTakesANewerMeshAsANewerInput) {
  for (const OutputKind& out : Outputs()) {
    if (!*out.extension || std::string(out.format) == "glb" || std::string(out.format) == "gltf") {
      SCOPED_TRACE(out.name);
      const std::string output = Target(out, std::string("m_") + out.name);
      std::vector<std::string> args = Join(Needs(Inputs()[0], out), {"-q", "--mesh", "rest.obj", "-o", output});
      ASSERT_EQ(RunConvert(Join(args, {"x/w.pc2"}), InDir(dir_)).exitCode, 0);
      for (const std::string& file : Written(output)) SetAge(file, std::chrono::seconds(-10));
      SetAge("rest.obj", std::chrono::seconds(-5));
      args.insert(args.begin(), "--update");
      const RunResult run = RunConvert(Join(args, {"x/w.pc2"}), InDir(dir_));
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_GT(fs::last_write_time(dir_.File(Written(output).front())),
                fs::file_time_type::clock::now() - std::chrono::seconds(4));
      SetAge("rest.obj", std::chrono::seconds(-100));
    }
  }
}

// Two inputs with one name in two folders, into one folder: the second would
// replace the first's output.
TEST_F(Guards, AnotherOutputOfTheRunIsRefused) {
  fs::create_directories(dir_.File("out"));
  for (const InputKind& in : Inputs()) {
    if (std::string(in.name) == "sequence") continue;  // one cache per run
    for (const OutputKind& out : Outputs()) {
      SCOPED_TRACE(std::string(in.name) + " to " + out.name);
      std::vector<std::string> args = Join(Needs(in, out), {"-f", "--output-format", out.format, "-o", "out/"});
      std::vector<std::string> operands = in.args;
      const std::string second = "y/" + fs::path(operands.back()).filename().string();
      operands.push_back(second);
      const RunResult run = RunConvert(Join(args, operands), InDir(dir_));
      EXPECT_EQ(run.exitCode, 1) << run.err;
      EXPECT_NE(run.err.find(second + ": cannot write"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("it is another output of this run"), std::string::npos) << run.err;
      for (const auto& entry : fs::directory_iterator(dir_.File("out"))) fs::remove(entry.path());
    }
  }
}

// The output the first input leads to is the second input: refused before
// anything is written, whatever the formats.
TEST_F(Guards, AnotherInputOfTheRunIsKept) {
  for (const InputKind& in : Inputs()) {
    if (std::string(in.name) == "sequence") continue;
    for (const OutputKind& out : Outputs()) {
      if (!*out.extension) continue;
      const std::string first = in.args.back();
      const std::string stem = first.substr(0, first.find_last_of('.'));
      const std::string other = stem + out.extension;
      if (other == first || !fs::exists(dir_.File(other))) continue;
      SCOPED_TRACE(std::string(in.name) + " to " + out.name);
      const Bytes before = ReadFile(dir_.File(other));
      std::vector<std::string> args = Join(Needs(in, out), {"-f", "--output-format", out.format});
      const RunResult run = RunConvert(Join(Join(args, in.args), {other}), InDir(dir_));
      EXPECT_EQ(run.exitCode, 1) << run.err;
      EXPECT_NE(run.err.find("it is another input of this run"), std::string::npos) << run.err;
      EXPECT_EQ(ReadFile(dir_.File(other)), before);
    }
  }
}

// An output that names the input itself (or, for a sequence, its frames).
TEST_F(Guards, TheInputItselfIsKept) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"pc2", {"-f", "-o", "x/w.pc2", "x/w.pc2"}, "x/w.pc2"},
      {"mdd", {"-f", "-o", "x/w.mdd", "x/w.mdd"}, "x/w.mdd"},
      {"glb", {"-f", "--fps", "24", "-o", "x/w.glb", "x/w.glb"}, "x/w.glb"},
      {"glb by format", {"-f", "--fps", "24", "--output-format", "glb", "x/w.glb"}, "x/w.glb"},
      {"sequence", {"-f", "--sequence", "-o", "seq/w_%04d.obj", "seq/w_0001.obj", "seq/w_0003.obj", "seq/w_0005.obj"},
       "seq/w_0003.obj"},
      {"matched", {"-f", "--match-mesh", "target.obj", "-o", "x/w.pc2", "x/w.pc2"}, "x/w.pc2"},
      {"mesh as a frame", {"-f", "--mesh", "x/r_0003.obj", "-o", "x/r_%04d.obj", "x/w.pc2"}, "x/r_0003.obj"},
  };
  fs::copy_file(dir_.File("rest.obj"), dir_.File("x/r_0003.obj"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes before = ReadFile(dir_.File(c.kept));
    const RunResult run = RunConvert(c.args, InDir(dir_));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("it is the input itself"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir_.File(c.kept)), before);
  }
}

}  // namespace
}  // namespace ovrel::clitest
