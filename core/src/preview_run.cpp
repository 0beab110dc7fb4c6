// The preview of a conversion's output: the written file read back as the
// receiving side reads it (the PC2 or MDD readers, the glTF reader, the OBJ
// sequence reader), with the faces of the request's mesh.
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ovrel/byte_source.h"
#include "ovrel/cache_info.h"
#include "ovrel/gltf.h"
#include "ovrel/mdd.h"
#include "ovrel/obj.h"
#include "ovrel/pc2.h"
#include "ovrel/preview.h"
#include "ovrel/run.h"
#include "scene.h"

namespace ovrel {
namespace {

// `path` with its folder's real path, or `path` when the folder does not resolve.
std::string RealFolderPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved = real;
  std::free(real);
  return resolved + (resolved.back() == '/' ? "" : "/") + (slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Status ConversionRun::Preview(ConvertResult& result) {
  if (request_.preview.empty()) return Status();
  const std::string& path = request_.preview;
  result.preview = path;
  if (result.output == "-") return Status(StatusCode::kPreviewOfStream);
  const std::string resolved = RealFolderPath(path);
  if (previews_.count(resolved) != 0 || resolved == RealFolderPath(result.output)) {
    return Status(StatusCode::kOutputReused);
  }
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && inputs_.count({existing.st_dev, existing.st_ino}) != 0) {
    return Status(StatusCode::kOutputIsAnotherInput);
  }

  PreviewInput input;
  input.timing = result.timing;
  input.fps = request_.fps;
  input.space = ReceivingSpace(request_, result.format);
  std::string formatName(FormatName(result.format));
  for (char& c : formatName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string title = BaseName(result.output) + " (" + formatName;
  if (request_.to.package) title += ", for " + std::string(PackageTitle(*request_.to.package));
  input.title = title + ")";

  // The output read back, by its format.
  FileSource file;
  GltfMorphReader gltf;
  ObjSequenceReader sequence;
  if (IsPointCache(result.format)) {
    if (Status status = file.Open(result.output.c_str()); !status.ok()) return status;
    CacheInfo info;
    const InputFormat format = result.format == CacheFormat::kPc2 ? InputFormat::kPc2 : InputFormat::kMdd;
    if (Status status = ReadCacheInfo(file, format, result.output, info); !status.ok()) return status;
    input.numPoints = info.numPoints;
    input.numSamples = info.numSamples;
    if (result.format == CacheFormat::kPc2) {
      const Pc2Header header = info.Pc2();
      input.read = [&file, header](std::uint32_t k, float* xyz) { return ReadPc2Samples(file, header, k, 1, xyz); };
    } else {
      const MddHeader header{info.numSamples, info.numPoints};
      input.read = [&file, header](std::uint32_t k, float* xyz) { return ReadMddSamples(file, header, k, 1, xyz); };
    }
  } else if (IsGltf(result.format)) {
    if (Status status = gltf.Open(result.output.c_str()); !status.ok()) return status;
    input.numPoints = gltf.numPoints();
    input.numSamples = gltf.numSamples();
    // The frames of its keys (fewer than the samples with --max-targets and
    // --max-error): single-precision seconds at the frame rate after the
    // frame of key 0 the file keeps, to a thousandth of a frame (14 / 24 s is
    // 13.9999995 frames in floats).
    if (request_.fps) {
      const double start = gltf.startFrame().value_or(0.0);
      for (const float time : gltf.times()) {
        input.frames.push_back(std::round((start + static_cast<double>(time) * *request_.fps) * 1000.0) / 1000.0);
      }
    }
    input.read = [&gltf](std::uint32_t k, float* xyz) { return gltf.ReadSample(k, xyz); };
  } else {
    // The names the sequence was written under: its samples as they are.
    internal::SampleSource written;
    written.numSamples = result.samples;
    written.timing = result.timing;
    ConvertOptions asWritten;
    asWritten.output = CacheFormat::kObj;
    std::vector<std::string> names;
    if (Status status = internal::ObjFrameNames(written, result.output, asWritten, names); !status.ok()) return status;
    if (names.empty()) return Status(StatusCode::kPreviewEmpty);
    if (Status status = sequence.Open(std::move(names)); !status.ok()) return status;
    input.numPoints = sequence.numPoints();
    input.numSamples = sequence.numSamples();
    input.read = [&sequence](std::uint32_t k, float* xyz) { return sequence.ReadSample(k, xyz); };
  }

  // Faces: a match's output points are the target mesh's vertices; else the
  // mesh whose vertex i is point i.
  BaseMesh mesh;
  const std::string& faces = request_.matchMesh.empty() ? request_.mesh : request_.matchMesh;
  if (!faces.empty()) {
    if (Status status = ReadObj(faces.c_str(), mesh); !status.ok()) return status;
    input.mesh = &mesh;
  }
  const Status written = WritePreview(path.c_str(), input, {.replace = request_.overwrite, .sync = !request_.noSync});
  if (!written.ok()) return written;
  result.previewWritten = true;
  previews_.insert(resolved);
  return Status();
}

}  // namespace ovrel
