#include "ovrel/status.h"

#include "c_locale.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace ovrel {
namespace {

// The one table of texts. `summary` is the short reason (the window shows it,
// with the system's reason in brackets after `action`); `message` is the full
// reason that ovrel-convert prints, where %1 and %2 stand for the two numbers
// in groups of three, %v for the first number as it is, and %e for the
// system's reason ("<action> failed" when the system gave none).
struct Row {
  StatusCode code;
  bool output;
  const char* action;
  const char* summary;
  const char* message;
};

constexpr Row kRows[] = {
    {StatusCode::kOk, false, "", "ok", "ok"},
    {StatusCode::kOpenFailed, false, "open", "cannot open the file", "cannot open: %e"},
    {StatusCode::kReadError, false, "read", "read error", "cannot read: %e"},
    {StatusCode::kNotSeekable, false, "read", "the input cannot be read out of order",
     "cannot read: the input cannot be read out of order"},
    {StatusCode::kBadSignature, false, "", "not a PC2 file (bad signature)", "not a PC2 file (bad signature)"},
    {StatusCode::kBadVersion, false, "", "unsupported PC2 version", "unsupported PC2 version %v"},
    // Such a file has no whole version field, which the window reports as a
    // wrong version.
    {StatusCode::kPc2HeaderTooShort, false, "", "unsupported PC2 version",
     "truncated: a PC2 header takes at least 16 bytes, the file has %1"},
    {StatusCode::kTruncatedHeader, false, "", "truncated: the file ends inside the header",
     "truncated: the file ends inside a PC2 header field after %1 bytes"},
    {StatusCode::kMddHeaderTooShort, false, "", "truncated: the file ends inside the header",
     "truncated: an MDD header takes 8 bytes, the file has %1"},
    {StatusCode::kTooLarge, false, "", "too large: the samples exceed 4,294,967,295 bytes",
     "too large: the samples exceed 4,294,967,295 bytes"},
    {StatusCode::kOutOfMemory, false, "", "out of memory for the samples", "out of memory for the samples"},
    {StatusCode::kTruncated, false, "", "truncated: the file ends before the last sample",
     "truncated: the header describes %1 bytes, the file has %2"},
    {StatusCode::kOutOfRange, false, "", "the samples asked for are beyond the last one",
     "the samples asked for are beyond the last one"},
    {StatusCode::kUnevenTimes, false, "", "the frame times are not evenly spaced",
     "cannot resample: the frame times are not evenly spaced, so they have no frames per sample"},
    {StatusCode::kCannotResample, false, "", "cannot resample",
     "cannot resample: the sample rate is not a positive finite number, or the result would hold 2^32 "
     "samples or more"},
    {StatusCode::kHoldFailed, false, "hold", "cannot hold back the input", "cannot hold back the input: %e"},
    {StatusCode::kNoPoints, false, "", "the cache has no points",
     "the cache has no points: a glTF, an OBJ sequence and a matched mesh need them"},
    {StatusCode::kRefused, false, "", "a rule of the request refuses this input",
     "a rule of the request refuses this input"},
    {StatusCode::kTimingNotFinite, false, "", "the timing is not finite",
     "its start frame or frames per sample is not a finite number (key times near the float limit times the frame "
     "rate?)"},
    {StatusCode::kNotFinite, false, "", "a value is not finite after the conversion",
     "a finite time or position would be written as infinite (the scale is too large or the frame rate too small)"},
    {StatusCode::kMatchFar, false, "", "target vertices are far from every rest point",
     "target vertices are far from every rest point"},
    {StatusCode::kStrictFindings, false, "", "the input has findings",
     "not converted (strict): the input has findings"},
    {StatusCode::kSliceSyntax, false, "", "expected START:STOP[:STEP]", "expected START:STOP[:STEP]"},
    {StatusCode::kSliceNotInteger, false, "", "a part is not an integer", "a part is not an integer"},
    {StatusCode::kSliceStepZero, false, "", "STEP must not be 0", "STEP must not be 0"},
    {StatusCode::kNoRestPoints, false, "", "no rest positions to match", "cannot match: there are no rest positions"},
    {StatusCode::kNoTargetVertices, false, "", "the target mesh has no vertices",
     "cannot match: the target mesh has no vertices"},
    {StatusCode::kTooManyPoints, false, "", "too many points to match",
     "cannot match: %1 points, more than 4,294,967,295"},
    {StatusCode::kRestPointNotFinite, false, "", "a rest position is not a finite number",
     "cannot match: rest point %v is not finite (NaN or infinity)"},
    {StatusCode::kTargetVertexNotFinite, false, "", "a target vertex is not a finite number",
     "cannot match: target vertex %v is not finite (NaN or infinity)"},
    {StatusCode::kBadMatchTolerance, false, "", "the match tolerance is not a finite number of 0 or more",
     "cannot match: the tolerance must be a finite number of 0 or more"},
    {StatusCode::kOutputOpenFailed, true, "open", "cannot open the file for writing", "%e"},
    {StatusCode::kCreateFailed, true, "create", "cannot create the file", "%e"},
    {StatusCode::kChmodFailed, true, "chmod", "cannot keep the permissions", "%e"},
    {StatusCode::kWriteFailed, true, "write", "cannot write the file", "%e"},
    {StatusCode::kCloseFailed, true, "close", "cannot close the file", "%e"},
    {StatusCode::kRenameFailed, true, "rename", "cannot replace the file", "%e"},
    {StatusCode::kOutputIsInput, true, "", "it is the input itself", "it is the input itself"},
    {StatusCode::kOutputExists, true, "", "the file exists",
     "the file exists (use --overwrite or -f to replace it)"},
    {StatusCode::kOutputReused, true, "", "it is another output of this run",
     "it is another output of this run"},
    {StatusCode::kOutputIsTerminal, true, "", "it is a terminal",
     "it is a terminal (use --overwrite or -f to write binary data there)"},
    {StatusCode::kOutputIsAnotherInput, true, "", "it is another input of this run",
     "it is another input of this run"},
    {StatusCode::kObjBadNumber, false, "", "not an OBJ file: a number cannot be read",
     "OBJ line %v: a number is malformed or beyond the range of a float"},
    {StatusCode::kObjBadStatement, false, "", "not an OBJ file: a line cannot be read",
     "OBJ line %v: malformed (v takes 3 coordinates, vt 1 to 3, f at least 3 corners v, v/vt, v//vn or "
     "v/vt/vn)"},
    {StatusCode::kObjBadIndex, false, "", "not an OBJ file: a face refers to a missing vertex",
     "OBJ line %v: a face refers to a vertex or UV that is not defined before it"},
    {StatusCode::kObjTooLarge, false, "", "too large: more than 4,294,967,295 vertices",
     "too large: more than 4,294,967,295 vertices, UVs or face corners"},
    {StatusCode::kMeshPointCount, false, "", "the mesh and the cache have different point counts",
     "the mesh has %1 vertices, the cache has %2 points"},
    {StatusCode::kSequencePointCount, false, "", "the files of the sequence have different vertex counts",
     "it has %1 vertices, the first file of the sequence has %2"},
    {StatusCode::kBadFramePattern, false, "", "the name has no frame number field",
     "the name needs exactly one frame number field: %d, %04d or a run of # (walk_####.obj)"},
    {StatusCode::kNoFrameNumber, false, "", "the name holds no frame number",
     "the name holds no frame number (walk_0001.obj, walk1.obj)"},
    {StatusCode::kDuplicateFrame, false, "", "two files have the same frame number",
     "its frame number %1 is another file's too"},
    {StatusCode::kUnevenFrames, false, "", "the frame numbers are not evenly spaced",
     "its frame number %1 follows %2: the frame numbers are not evenly spaced"},
    {StatusCode::kGltfBadTimes, false, "", "the sample times cannot be glTF key times",
     "the sample times must be finite and increasing (and at least 0 seconds for glTF output)"},
    {StatusCode::kGltfNotFinite, false, "", "a position is not a finite number",
     "sample %v holds a position that is not a finite number, which glTF cannot hold"},
    {StatusCode::kGltfTooLarge, false, "", "too large for glTF",
     "glTF output takes 1 to 65,536 samples of at least one point, and a .glb at most 4,294,967,295 bytes"},
    {StatusCode::kGltfDenseTooLarge, false, "", "too many samples for dense glTF weights",
     "dense glTF weights take at most 4,096 samples, not %1 (their samples x samples floats grow too large); "
     "use --gltf-weights sparse, which three.js and Blender read but Godot 3 does not"},
    {StatusCode::kGltfSourceChanged, false, "", "the input changed while it was written",
     "the input changed while it was written: sample %v differs from its first read"},
    {StatusCode::kGltfBadFile, false, "", "not a glTF 2.0 file",
     "not a glTF 2.0 file (broken GLB header or chunks, or JSON that does not parse)"},
    {StatusCode::kGltfNoMorphAnimation, false, "", "no animation of morph target weights",
     "no animation drives the morph target weights of a mesh, so it holds no point cache"},
    {StatusCode::kGltfSkinned, false, "", "animated by skinning",
     "animated by skinning (a node has a skin): only morph target animation is read as a point cache"},
    {StatusCode::kGltfAmbiguous, false, "", "more than one mesh could be the cache",
     "more than one weights animation, or a mesh of several primitives: which one is the cache is not clear"},
    {StatusCode::kGltfBadAccessor, false, "", "an accessor lies outside its data",
     "an accessor, buffer view or buffer lies outside its data or has sizes that overflow"},
    {StatusCode::kGltfUnsupported, false, "", "unsupported glTF content",
     "unsupported glTF content: required extensions other than KHR_mesh_quantization and "
     "EXT_meshopt_compression, positions not of three components, weights not floats or normalized integers, "
     "key times not floats, or buffers not embedded, data: URIs or files"},
    {StatusCode::kGltfBufferMissing, false, "load", "an external buffer cannot be loaded",
     "an external buffer cannot be loaded: %e"},
    {StatusCode::kGltfBufferOutside, false, "", "an external buffer lies outside the glTF file's folder",
     "an external buffer's URI leads out of the glTF file's folder (a \"..\" or a symbolic link), which Ovrel "
     "does not read"},
    {StatusCode::kGltfBufferNotFile, false, "", "an external buffer is not a regular file",
     "an external buffer is not a regular file (a FIFO, a device or a folder)"},
    {StatusCode::kGltfBadCompression, false, "", "a compressed buffer view does not decode",
     "a compressed buffer view (EXT_meshopt_compression) does not decode to the size it declares"},
    {StatusCode::kGltfTargetsOverBudget, false, "", "the largest error asked for takes too many targets",
     "keeping every point within the largest error asked for takes %1 morph targets, more than the %2 allowed"},
    {StatusCode::kGltfSpoolFailed, false, "write", "the compressed data cannot be held in a temporary file",
     "the compressed data cannot be held in a temporary file ($TMPDIR, else /tmp): %e"},
    {StatusCode::kVatTooLarge, false, "", "cannot be a vertex animation texture",
     "a vertex animation texture takes at least one sample of one point, a width of 1 to 65,536 texels and "
     "at most 2,147,483,647 rows"},
    {StatusCode::kVatBadTiming, false, "", "the samples cannot be played as texture frames",
     "a vertex animation texture plays evenly spaced samples: the sample rate and --fps must be positive "
     "and finite"},
    {StatusCode::kVatNotFinite, false, "", "a position is not a finite number",
     "sample %v holds a position or offset that is not a finite number, which a vertex animation texture "
     "cannot play"},
    {StatusCode::kVatHalfOverflow, false, "", "an offset is beyond the range of half floats",
     "sample %v moves a point by more than 65,504 from its rest position, beyond half floats: use "
     "--vat-encoding float or remap16"},
    {StatusCode::kVatEncodeFailed, false, "", "the texture could not be encoded",
     "the EXR or PNG library could not encode the texture"},
    {StatusCode::kPreviewBadName, false, "", "a preview is a .html page or a .png strip",
     "a preview's name ends in .html (a page) or .png (a strip of frames)"},
    {StatusCode::kPreviewEmpty, false, "", "nothing to preview",
     "nothing to preview: the cache has no points or no samples"},
    {StatusCode::kPreviewNoViewer, false, "", "this build cannot write preview pages",
     "this build carries no viewer script for preview pages (built with OVREL_PREVIEW_PAGE=OFF); a .png "
     "strip works"},
    {StatusCode::kPreviewOfStream, false, "", "an output on standard output cannot be previewed",
     "the preview shows the written file read back, and standard output cannot be read back: write to a file"},
    {StatusCode::kPngFailed, false, "", "the PNG cannot be made", "the PNG cannot be made (libpng refused the image)"},
    {StatusCode::kOutputFolderNotSynced, false, "fsync",
     "the file is in place, but its folder could not be flushed to the disk",
     "the output is in place, but its folder could not be flushed to the disk (%e): a crash or power "
     "loss before the system writes it may bring back the old file, or none"},
    {StatusCode::kOutputLateCloseFailed, false, "close",
     "the file is in place, but closing it failed",
     "the output is in place, but closing it failed (%e): its content may not all be on the disk"},
};

// The table lists the codes in their order, so a code is its row's index.
constexpr bool InCodeOrder() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<std::size_t>(kRows[i].code) != i) return false;
  }
  return true;
}
static_assert(InCodeOrder());
static_assert(std::size(kRows) == static_cast<std::size_t>(StatusCode::kOutputLateCloseFailed) + 1);

const Row& RowOf(StatusCode code) noexcept { return kRows[static_cast<std::size_t>(code)]; }

std::string Decimal(ExactSize value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

std::string SystemText(const Row& row, int systemError) {
  if (systemError != 0) return std::strerror(systemError);
  return std::string(row.action) + " failed";
}

}  // namespace

Status Status::FromErrno(StatusCode code) noexcept { return Status(code, errno); }

bool Status::aboutOutput() const noexcept { return RowOf(code_).output; }

bool Status::committed() const noexcept {
  return code_ == StatusCode::kOutputFolderNotSynced || code_ == StatusCode::kOutputLateCloseFailed;
}

std::string Status::Message() const {
  const Row& row = RowOf(code_);
  std::string text;
  for (const char* p = row.message; *p != '\0'; ++p) {
    if (*p != '%' || p[1] == '\0') {
      text += *p;
      continue;
    }
    switch (*++p) {
      case '1': text += GroupDigits(first_); break;
      case '2': text += GroupDigits(second_); break;
      case 'v': text += Decimal(first_); break;
      case 'e': text += SystemText(row, systemError_); break;
      default: text += '%'; text += *p; break;
    }
  }
  return text;
}

std::string Status::Summary() const {
  const Row& row = RowOf(code_);
  std::string text = row.summary;
  if (systemError_ != 0) {
    text += std::string(" (") + row.action + ": " + std::strerror(systemError_) + ")";
  }
  return text;
}

const char* Reason(StatusCode code) noexcept { return RowOf(code).summary; }

std::string GroupDigits(ExactSize value) {
  std::string digits = Decimal(value);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string FormatFloat(float value) {
  std::string text;
  for (int precision = 6; precision <= 9; ++precision) {
    text = internal::GText(static_cast<double>(value), precision);
    if (precision == 9 || internal::StrtofC(text.c_str(), nullptr) == value) break;
  }
  return text;
}

std::string FormatDistance(double value) {
  if (std::isinf(value)) return "infinite";
  std::string text;
  for (int precision = 6; precision <= 17; ++precision) {
    text = internal::GText(value, precision);
    if (internal::StrtodC(text.c_str(), nullptr) == value) break;
  }
  return text;
}

std::string FormatPoint(const std::array<float, 3>& point) {
  return "(" + FormatFloat(point[0]) + ", " + FormatFloat(point[1]) + ", " + FormatFloat(point[2]) + ")";
}

}  // namespace ovrel
