// The one result type of the library and of the programs built on it.
//
// A Status is a small value: a code, the system's errno where the system gave
// a reason, and up to two numbers that the message names (sizes, a version).
// The texts live in one table in status.cpp, keyed by the code.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ovrel {

// Byte sizes a header can describe: up to 32 + 12 * (2^32 - 1)^2, beyond 64 bits.
__extension__ typedef unsigned __int128 ExactSize;

enum class StatusCode : std::uint8_t {
  kOk,
  // Reading an input.
  kOpenFailed,          // the input cannot be opened (or is a folder); errno says why
  kReadError,           // the system reported a read error; errno says why
  kNotSeekable,         // a read at another offset than the next one of a pipe
  kBadSignature,        // not "POINTCACHE2\0" (and not taken as MDD)
  kBadVersion,          // PC2 version other than 1; detail 1: the version
  kPc2HeaderTooShort,   // fewer than the 16 bytes of signature and version; detail 1: the size
  kTruncatedHeader,     // the file ends inside a PC2 header field; detail 1: the size
  kMddHeaderTooShort,   // fewer than the 8 bytes of an MDD header; detail 1: the size
  kTooLarge,            // numSamples * numPoints * 12 exceeds 4,294,967,295 bytes
  kOutOfMemory,         // a block for the samples could not be allocated
  kTruncated,           // the data ends early; detail 1: bytes described, detail 2: bytes present
  kOutOfRange,          // a sample range beyond the samples the header describes
  kUnevenTimes,         // a resampling of MDD times that are not evenly spaced
  kCannotResample,      // a resampling of a sample rate that is not positive and finite, or 2^32 samples or more
  kHoldFailed,          // input from a pipe cannot be held back on disk; errno says why
  kNoPoints,            // a cache without points to glTF, OBJ or a matched mesh
  kRefused,             // a rule of the request refuses this input (the result carries the Refusal)
  kTimingNotFinite,     // the timing an input leads to is not finite
  kNotFinite,           // a finite time or position became infinite on its way (scale, frame rate)
  kMatchFar,            // target vertices farther than the match tolerance from every rest point
  kStrictFindings,      // a strict conversion of an input with findings (ConvertResult::warnings)
  // Option values that do not parse.
  kSliceSyntax,         // not START:STOP[:STEP]
  kSliceNotInteger,     // a part of a slice is not an integer; detail 1: its offset, detail 2: its length
  kSliceStepZero,       // a slice with a step of 0
  // Matching a cache's rest positions to another mesh's vertices (match.h).
  kNoRestPoints,          // no rest positions to match against
  kNoTargetVertices,      // the target mesh has no vertices
  kTooManyPoints,         // more than 4,294,967,295 points or vertices; detail 1: the count
  kRestPointNotFinite,    // a rest position is NaN or infinite; detail 1: the first such point
  kTargetVertexNotFinite, // a target vertex is NaN or infinite; detail 1: the first such vertex
  kBadMatchTolerance,     // a match tolerance that is negative or not finite
  // Writing an output; errno says why, or 0 when the failure has no system reason.
  kOutputOpenFailed,    // the target cannot be opened for writing
  kCreateFailed,        // the temporary file beside the target cannot be created
  kChmodFailed,         // the target's permission bits cannot be carried over
  kWriteFailed,         // a write or the flush failed
  kCloseFailed,         // closing the written file failed
  kRenameFailed,        // the temporary file cannot replace the target
  // Refusals of a conversion run before anything is written.
  kOutputIsInput,       // the output path names the input file itself
  kOutputExists,        // the output exists and replacing it was not asked for
  kOutputReused,        // another output of the same run, under this name or another
  kOutputIsTerminal,    // binary data for a terminal, and overwriting was not asked for
  kOutputIsAnotherInput,  // the output is (by device and inode) another input of the same run
  // OBJ meshes, OBJ sequences and glTF (<ovrel/obj.h>, <ovrel/gltf.h>). The
  // sequence and glTF readers tell which file a status is about.
  kObjBadNumber,        // a coordinate that is no number or beyond float; detail 1: the line
  kObjBadStatement,     // a v, vt or f line that cannot be read; detail 1: the line
  kObjBadIndex,         // a face corner names a vertex or UV that is not there; detail 1: the line
  kObjTooLarge,         // 2^32 or more vertices, UVs or face corners
  kMeshPointCount,      // the base mesh's vertices are not the cache's points; detail 1: vertices, 2: points
  kSequencePointCount,  // a file of a sequence has other vertices; detail 1: its count, 2: the first file's
  kBadFramePattern,     // an output name without exactly one frame field (%d, %0Nd or a run of #)
  kNoFrameNumber,       // a sequence file whose name holds no frame number
  kDuplicateFrame,      // two files of a sequence with the same frame number; detail 1: the number
  kUnevenFrames,        // a step between frame numbers other than the first; detail 1: frame, 2: the one before
  kGltfBadTimes,        // sample times that are not finite and increasing (or below 0 for output)
  kGltfNotFinite,       // a position that glTF cannot hold (NaN, infinity); detail 1: the sample
  kGltfTooLarge,        // no sample or point, more than 65,536 samples, a .glb above 4 GiB
  kGltfDenseTooLarge,   // more than 4,096 samples with dense weights; detail 1: the samples
  kGltfSourceChanged,   // a sample read again differs from its first read; detail 1: the sample
  kGltfBadFile,         // not glTF 2.0: a broken GLB header or chunk, or JSON that does not parse
  kGltfNoMorphAnimation,  // no animation drives the morph target weights of a mesh
  kGltfSkinned,         // a node has a skin
  kGltfAmbiguous,       // several weights animations, or a mesh of several primitives
  kGltfBadAccessor,     // an accessor, buffer view or buffer beyond its data, or sizes that overflow
  kGltfUnsupported,     // a component type, interpolation or buffer kind the reader does not take
  kGltfBufferMissing,   // an external buffer cannot be loaded; errno says why
  kGltfBufferOutside,   // an external buffer's URI leads out of the glTF file's folder
  kGltfBufferNotFile,   // an external buffer is not a regular file (a FIFO, a device, a folder)
  kGltfBadCompression,  // a compressed buffer view does not decode to its size
  kGltfTargetsOverBudget,  // holding the largest error takes more targets; detail 1: needed, 2: allowed
  kGltfSpoolFailed,     // the compressed data cannot be held in a temporary file; errno says why
  // Vertex animation textures (<ovrel/vat.h>).
  kVatTooLarge,         // no point or sample, a width cap beyond 1 to 65,536, a texture over 2^31 - 1 rows
  kVatBadTiming,        // a sample rate or frame rate that is not positive and finite
  kVatNotFinite,        // a position or offset that is NaN or infinite; detail 1: the sample
  kVatHalfOverflow,     // an offset beyond the half-float range; detail 1: the sample
  kVatEncodeFailed,     // the EXR or PNG library refused to encode, with no system reason
  // Previews (<ovrel/preview.h>).
  kPreviewBadName,      // a preview name that ends in neither .html nor .png
  kPreviewEmpty,        // a preview of a cache without points or samples
  kPreviewNoViewer,     // a page from a build without the viewer script
  kPreviewOfStream,     // a preview of an output on standard output, which cannot be read back
  kPngFailed,           // libpng refused the image
  // Faults after the new file took the output's name: the output holds the
  // new file (committed() is true), which a crash or power loss may still
  // take back; errno says why.
  kOutputFolderNotSynced,  // the output's folder could not be flushed to the disk
  kOutputLateCloseFailed,  // closing the new file failed after it took the output's name
};

class Status {
 public:
  constexpr Status() noexcept = default;
  constexpr explicit Status(StatusCode code, int systemError = 0, ExactSize first = 0,
                            ExactSize second = 0) noexcept
      : code_(code), systemError_(systemError), first_(first), second_(second) {}
  // A status with errno as the system reason.
  static Status FromErrno(StatusCode code) noexcept;

  constexpr bool ok() const noexcept { return code_ == StatusCode::kOk; }
  constexpr StatusCode code() const noexcept { return code_; }
  // errno of the failure, 0 when there is none.
  constexpr int systemError() const noexcept { return systemError_; }
  constexpr ExactSize first() const noexcept { return first_; }
  constexpr ExactSize second() const noexcept { return second_; }
  // True for the codes of writing an output, whose messages follow
  // "cannot write NAME: ".
  bool aboutOutput() const noexcept;
  // True for the codes of a fault after the output took the new file (the
  // conversion is in place, only its flush to the disk is in doubt); their
  // messages stand alone: "the output is in place, but ...".
  bool committed() const noexcept;

  // The full reason with its numbers and the system's reason, as ovrel-convert
  // prints it after "INPUT: ": "truncated: the header describes 3,000,032
  // bytes, the file has 1,234", "cannot open: No such file or directory".
  // For output codes only the part after "cannot write NAME: ".
  std::string Message() const;
  // The short reason, with the system's reason in brackets when there is one,
  // as the window shows it: "cannot open the file (open: No such file or
  // directory)", "unsupported PC2 version".
  std::string Summary() const;

  friend constexpr bool operator==(const Status&, const Status&) noexcept = default;

 private:
  StatusCode code_ = StatusCode::kOk;
  int systemError_ = 0;
  ExactSize first_ = 0;
  ExactSize second_ = 0;
};

// The short reason of `code` alone, without numbers: "not a PC2 file (bad signature)".
const char* Reason(StatusCode code) noexcept;

// Decimal digits in groups of three: 3000032 -> "3,000,032".
std::string GroupDigits(ExactSize value);

// Shortest "%g" text that reads back as the same float ("1", "0.1", "-nan").
std::string FormatFloat(float value);

// A distance as reports give it: the shortest "%g" text that reads back as
// the same double, "infinite" for an infinity.
std::string FormatDistance(double value);

// A point as reports give it: "(x, y, z)", each as FormatFloat.
std::string FormatPoint(const std::array<float, 3>& point);

}  // namespace ovrel
