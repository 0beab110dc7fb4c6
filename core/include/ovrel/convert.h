// The one conversion pipeline: a source of frames (a PC2 or MDD stream, or a
// PointCache in memory), a per-point transform, and a sink (an OutputFile: a
// file, a device, standard output), in any of the two formats either way.
// Every writer of the library and of the programs runs through Convert.
//
// Positions travel as 32-bit words in the source's byte order and are written
// in the target's; each point passes the transform once on the way, so a
// value that is neither moved nor negated keeps every bit.
//
// Most callers describe a conversion with a Request (<ovrel/request.h>), which
// checks what was asked and gives the ConvertOptions below.
#pragma once

#include <cstdint>
#include <string>
#include <optional>

#include "ovrel/byte_source.h"
#include "ovrel/cache_format.h"
#include "ovrel/cache_info.h"
#include "ovrel/gltf_encoding.h"
#include "ovrel/packages.h"
#include "ovrel/retime.h"
#include "ovrel/status.h"
#include "ovrel/timing.h"
#include "ovrel/vat.h"

struct PointCache;

namespace ovrel {

class OutputFile;

// How MDD times stand for frames. Written: the time of sample i from its frame
// F(i) = startFrame + i * sampleRate; read: the timing recovered from the
// first two times.
struct MddTimes {
  // With a frame rate (ConvertOptions::fps) times are seconds on `base`,
  // F(i) / fps or (F(i) - 1) / fps. Without one: frames, F(i), when `frames`
  // is set, else the window's reading i / sampleRate + startFrame.
  bool frames = false;
  MddTimeBase base = MddTimeBase::kSecondsFromFrameZero;

  friend bool operator==(const MddTimes&, const MddTimes&) = default;
};

// How a conversion changes what it carries.
struct ConvertOptions {
  // The format written.
  CacheFormat output = CacheFormat::kMdd;
  // The axis change, applied as it is: output slot k takes input component
  // axes.source[k], its sign bit flipped where axes.flipMask says.
  AxisPermutation axes;
  // Frames per second of MDD times read or written (positive and finite).
  std::optional<double> fps;
  // How the times of an MDD input are read, and those of an MDD output written.
  // An MDD written from an MDD with the same reading and no resampling gets the
  // input's times bit for bit.
  MddTimes readTimes;
  MddTimes writeTimes;
  // Keep these input samples, in the slice's order.
  std::optional<SampleSlice> samples;
  // Resample to one sample every `rate` frames (positive, finite); excludes
  // `samples`. The input must answer reads by position (a regular file), and
  // MDD times must be evenly spaced.
  std::optional<double> rate;
  // Every position times `scale`, after the axis change.
  double scale = 1.0;
  // The frame of the first input sample, in place of the one the input stores
  // (PC2) or its times give (MDD: Blender's exporter writes times from 0
  // whatever the first frame).
  std::optional<float> startFrame;
  // glTF output only: quantization, compression and fewer morph targets.
  GltfEncoding gltf;
  // The texture of a VAT output (output kVat).
  VatOptions vat;
};

// What a conversion noticed without failing, and the timing it wrote.
struct ConvertReport {
  // MDD times were not evenly spaced, and the output keeps only a timing (a
  // PC2 header, or MDD times recomputed from frames).
  bool unevenFrameTimes = false;
  // The written samples and their timing in frames, for telling the
  // receiving package how to play them; the points of each written sample.
  std::uint32_t samples = 0;
  std::uint32_t points = 0;
  Timing timing;
  // Position values written that are NaN or infinite (as the input has
  // them), and the index of the first among the values written: output
  // sample firstNonFinite / (points * 3), point (firstNonFinite / 3) % points.
  std::uint64_t nonFinite = 0;
  // glTF output: what the write made (its size, targets, largest error).
  std::optional<GltfWritten> gltf;
  std::uint64_t firstNonFinite = 0;
  // An output of several files (an OBJ sequence, a .gltf with its buffer):
  // the file whose write failed ("" when none did), and the files that took
  // a free name and those that replaced one of the same name.
  std::string failedFile;
  std::uint64_t filesWritten = 0;
  std::uint64_t filesReplaced = 0;
};

// True when a conversion with `options` of an `input` format cache keeps its
// MDD times bit for bit: MDD to MDD with one reading of the times, no
// resampling and no new start frame. Every other MDD output gets times from
// the timing; this is the one place that decides.
bool KeepsMddTimes(CacheFormat input, const ConvertOptions& options) noexcept;

// The frame an MDD input's stored `time` stands for, read as `options`
// reads MDD times (seconds at fps on its base, frames, or the window's
// reading against the timing recovered from the first two times).
double FrameOfStoredMddTime(float time, const Timing& timing, const ConvertOptions& options) noexcept;

// The MDD time of sample i of a timing (in frames) as a conversion with
// `options` writes it.
float MddTimeOf(std::uint32_t i, const Timing& timing, const ConvertOptions& options) noexcept;
// The timing a conversion with `options` reads from an MDD whose first two of
// `count` times are `time0` and `time1`.
Timing TimingOfMddTimes(std::uint32_t count, float time0, float time1, const ConvertOptions& options) noexcept;

// Converts the cache `in` (whose header ReadCacheInfo gave as `info`) into
// `options.output`, written to `out` (open, not yet committed). The input is
// read front to back in chunks, so a pipe will do (but for a resampling, and
// for samples taken backwards: kNotSeekable). Memory stays a few chunk
// buffers whatever the cache. A source of known size that is shorter than
// `info` describes is kTruncated before anything is written. Returns the first
// failure: the input's (kReadError, kTruncated with the described and present
// sizes, kUnevenTimes, kCannotResample) or the output's. `out` is neither
// committed nor aborted here.
Status Convert(ByteSource& in, const CacheInfo& info, OutputFile& out, const ConvertOptions& options,
               ConvertReport* report = nullptr, const ProgressCallback& progress = {});

// Writes the record `cache` with `options` (all but `samples` and `rate`,
// which must be unset) to `out` (open, not yet committed); the same writers,
// times and transform as the stream's.
Status Convert(const PointCache& cache, OutputFile& out, const ConvertOptions& options);

}  // namespace ovrel
