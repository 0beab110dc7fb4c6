// Wavefront OBJ, both directions: a base mesh for a cache (its points' faces
// and UVs) and OBJ sequences, one file per sample.
//
// Reading keeps what a point cache needs and nothing else (a UTF-8 byte
// order mark at the start is skipped):
//   v x y z [w | r g b]   a vertex; only x, y, z are kept, in file order
//   vt u [v [w]]          a UV; only u and v are kept (v = 0 when missing)
//   f c c c ...           a face of 3 or more corners v, v/vt, v//vn or v/vt/vn;
//                         indices from 1, or negative from the last one so far
// Every other statement (vn, o, g, s, usemtl, mtllib, l, p, ...) and comments
// (# to the end of the line) are skipped; lines end in \n or \r\n. Vertex i of
// the file is point i of the cache: faces never renumber vertices. Normals are
// not kept (a deformed mesh's normals change with every sample).
//
// Writing gives one frame: `v` lines with the shortest text that reads back as
// the same float (so a round trip is bit for bit; NaN and infinity are written
// as nan and inf, which this reader takes back), then the mesh's `vt` and `f`
// lines as read (n-gons stay n-gons).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovrel/output_file.h"
#include "ovrel/status.h"

namespace ovrel {

// A corner without a UV.
inline constexpr std::uint32_t kNoUv = 0xFFFFFFFFu;

struct BaseMesh {
  std::vector<float> positions;  // 3 per vertex, in file order
  std::vector<float> uvs;        // 2 per `vt`, in file order
  // Face f has the corners faceStarts[f] .. faceStarts[f + 1] - 1; empty or
  // starting with 0, one more entry than faces.
  std::vector<std::uint32_t> faceStarts;
  std::vector<std::uint32_t> cornerPositions;  // 0-based vertex of each corner
  std::vector<std::uint32_t> cornerUvs;        // 0-based UV of each corner, or kNoUv

  std::uint32_t numVertices() const noexcept { return static_cast<std::uint32_t>(positions.size() / 3); }
  std::uint32_t numFaces() const noexcept {
    return faceStarts.empty() ? 0 : static_cast<std::uint32_t>(faceStarts.size() - 1);
  }
  bool hasUvs() const noexcept { return !uvs.empty(); }
};

// Parses OBJ text. kObjBadNumber, kObjBadStatement, kObjBadIndex (detail 1:
// the 1-based line), kObjTooLarge. With `positionsOnly` only `v` lines are
// read (faces and UVs are skipped unchecked): what a frame of a sequence needs.
Status ParseObj(std::span<const unsigned char> text, BaseMesh& mesh, bool positionsOnly = false);
// The same for the file at `path`: kOpenFailed or kReadError (errno) first.
Status ReadObj(const char* path, BaseMesh& mesh, bool positionsOnly = false);

// Appends one frame's OBJ text: `numPoints` vertices from `xyz` (3 floats
// each), then, with a mesh, its UVs and faces. The mesh must have numPoints
// vertices (its own positions are not written).
void AppendObjFrame(std::string& text, std::uint32_t numPoints, const float* xyz, const BaseMesh* mesh);
// Writes that text to `out` (open) and commits it; aborts it on failure.
Status WriteObjFrame(OutputFile& out, std::uint32_t numPoints, const float* xyz, const BaseMesh* mesh);

// --- Sequences --------------------------------------------------------------

// True when `pattern` holds a frame field: %d, %Nd, %0Nd, or a run of #.
bool IsFramePattern(std::string_view pattern) noexcept;
// The name of frame `frame` under `pattern`: %d and %0Nd as printf writes
// them ("walk_%04d.obj", 7 -> "walk_0007.obj"; -7 -> "walk_-007.obj"), a run
// of N # as %0Nd; %% is a lone %. kBadFramePattern unless there is exactly one
// field (a # run or a % field, no other % directive).
Status ExpandFramePattern(std::string_view pattern, std::int64_t frame, std::string& name);

// The frame number in a sequence file's name: the last run of decimal digits
// in the file name (folders ignored) before its extension: "walk_0010.obj",
// "walk10.obj" -> 10, "v2/cloth_v3_0007.obj" -> 7. A '-' right before the
// digits is a sign, as ExpandFramePattern writes one, when it opens the file
// name or follows a character that is not a letter or digit ("w_-003.obj",
// "walk--003.obj" -> -3); after a letter or digit it is a separator
// ("walk-0003.obj" -> 3; SortSequence reads it as a sign when another name
// of the set has its digits right after the same text: "walk-1", "walk0").
// False without digits or beyond 18 digits.
bool FrameNumberOf(std::string_view path, std::int64_t& frame) noexcept;

struct SequenceOrder {
  std::vector<std::size_t> order;  // indices into the names, by frame number
  std::int64_t startFrame = 0;     // the first frame number
  std::int64_t step = 1;           // frames per sample: 1 for a single file
};

// Orders sequence file names by the frame numbers in them (walk1, walk10,
// walk2 -> 1, 2, 10). kNoFrameNumber, kDuplicateFrame (detail 1: the number)
// or kUnevenFrames (detail 1: the frame, 2: the one before it); `failedName`
// is then the index of the name it is about (for kOk: names.size()).
Status SortSequence(std::span<const std::string> names, SequenceOrder& order, std::size_t& failedName);

// Gives the numPoints * 3 floats of sample `sample` into `xyz`.
using SampleReader = std::function<Status(std::uint32_t sample, float* xyz)>;

struct ObjSequenceOutput {
  std::string pattern;               // as for ExpandFramePattern
  std::vector<std::int64_t> frames;  // the frame number of every sample
  std::uint32_t numPoints = 0;
  const BaseMesh* mesh = nullptr;    // faces and UVs of every file, or points only
  OutputOptions options;
  unsigned threads = 0;              // 0: one per free CPU (the CPUs less the other tasks ready to
                                     // run; all of them when more than a third are busy), at most 8
                                     // (more for frames small enough that their buffers stay within
                                     // 128 MiB)
  // True when `read` may be called from several threads at once; otherwise
  // the calls are made one at a time (the text is still made in parallel).
  bool readInParallel = false;
};

// What WriteObjSequence did.
struct ObjSequenceResult {
  std::size_t failedSample = 0;  // the sample whose file failed; frames.size() when none did
  std::string failedFile;        // that sample's file name; "" when none did
  std::size_t written = 0;       // files that took a free name
  std::size_t replaced = 0;      // files that replaced one of the same name
};

// Writes sample i to the name of frames[i], all or nothing: first every file
// on several threads, whole and flushed, under a temporary name beside its
// target (OutputFile::Stage), then all the names in one pass with signals
// held (OutputFile::CommitTogether). The first failure in sample order stops
// the others from starting new files; nothing then has a new name, and every
// replaced file has its old content again: `failedSample` and `failedFile`
// say which file failed (its read, its write or its name). SIGINT, SIGTERM
// or SIGHUP while the files are written removes them
// (RemoveTemporariesOnSignals). A mesh with another vertex count is
// kMeshPointCount before anything is written; a pattern without one field
// kBadFramePattern; a frame number given twice kDuplicateFrame (detail 1:
// the number). Memory: one frame's text per thread; one OutputFile per frame
// waits for its name, without a descriptor.
Status WriteObjSequence(const ObjSequenceOutput& output, const SampleReader& read, ObjSequenceResult& result);
// The same, with the failed sample alone.
Status WriteObjSequence(const ObjSequenceOutput& output, const SampleReader& read, std::size_t& failedSample);

// An OBJ sequence as a cache: the files in sample order (SortSequence), read
// by sample on any thread.
class ObjSequenceReader {
 public:
  // Reads the first file for the vertex count. kOpenFailed, kReadError, the
  // parse statuses; `paths` must not be empty.
  Status Open(std::vector<std::string> paths);
  std::uint32_t numPoints() const noexcept { return numPoints_; }
  std::uint32_t numSamples() const noexcept { return static_cast<std::uint32_t>(paths_.size()); }
  const std::string& path(std::uint32_t sample) const { return paths_[sample]; }

  // Reads and parses file `sample` into `xyz` (numPoints * 3 floats); may be
  // called from several threads at once. kSequencePointCount (detail 1: its
  // vertices, 2: the first file's) for a file with another vertex count.
  Status ReadSample(std::uint32_t sample, float* xyz) const;
  // Reads files first .. first + count - 1 (first + count <= numSamples())
  // into `xyz` (count * numPoints * 3 floats, sample after sample) on up to
  // `threads` threads (0: one per free CPU, as ObjSequenceOutput counts
  // them). Memory beyond `xyz`: one file's
  // text per thread, reused from file to file. The first failure in sample
  // order stops the rest; `failedSample` (may be null) receives its sample
  // (first + count on kOk).
  Status ReadSamples(std::uint32_t first, std::uint32_t count, float* xyz, std::uint32_t* failedSample = nullptr,
                     unsigned threads = 0) const;
  // Reads every file into `xyz` (numSamples * numPoints * 3 floats) on up to
  // `threads` threads (0: one per free CPU, at most 8). The first failure stops
  // the rest; `failedSample` is its sample (numSamples() on kOk).
  Status ReadAll(float* xyz, unsigned threads, std::uint32_t& failedSample) const;

 private:
  // ReadSample with `text` as the buffer for the file.
  Status ReadSampleInto(std::uint32_t sample, float* xyz, std::vector<unsigned char>& text) const;

  std::vector<std::string> paths_;
  std::uint32_t numPoints_ = 0;
  // Text buffers of ReadSamples' threads, kept for its next call.
  mutable std::mutex textsMutex_;
  mutable std::vector<std::vector<unsigned char>> texts_;
};

}  // namespace ovrel
