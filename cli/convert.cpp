#include "convert.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "byte_order.h"
#include "frame_times.h"
#include "interrupt.h"
#include "output_file.h"
#include "pipelined_sink.h"
#include "progress.h"
#include "text.h"

namespace ovrel::cli {
namespace {

std::string WriteReason(const std::string& name, const IoError& error) {
  return "cannot write " + name + ": " +
         (error.code != 0 ? SystemReason(error.code) : error.action + " failed");
}

// One conversion: the input, the sink, and what they are called in messages.
struct Stream {
  InputFile& in;
  const CacheHeader& header;
  PipelinedSink& sink;
  const std::string& outputName;
  const OutputFile& file;
  Progress& progress;
  unsigned char* buffer;  // kChunkBytes for input
  ExactSize consumed = 0;  // input bytes read so far, header included

  std::string WriteFailed() const { return WriteReason(outputName, file.error()); }

  // Reads `size` bytes of the input into `buffer`; the reason on a read error
  // or an early end.
  std::string ReadChunk(std::size_t size) {
    const std::ptrdiff_t got = in.Read(buffer, size);
    if (got < 0) return "cannot read: " + SystemReason(in.error().code);
    consumed += static_cast<std::size_t>(got);
    progress.Update(static_cast<std::uint64_t>(consumed));
    if (static_cast<std::size_t>(got) < size) return TruncatedReason(header.describedBytes(), consumed);
    return "";
  }

  // Copies the positions through `map`, from byte order `from` to `to`.
  std::string Positions(ByteOrder from, ByteOrder to, const SlotMap& map) {
    ExactSize left = header.positionBytes;
    while (left != 0) {
      const std::size_t size = left < kChunkBytes ? static_cast<std::size_t>(left) : kChunkBytes;
      if (std::string reason = ReadChunk(size); !reason.empty()) return reason;
      left -= size;
      const unsigned char* src = buffer;
      std::size_t points = size / 12;
      while (points != 0) {
        std::size_t room = 0;
        unsigned char* dst = sink.Reserve(12, room);
        if (dst == nullptr) return WriteFailed();
        const std::size_t count = std::min(points, room / 12);
        ConvertPoints(src, from, dst, to, count, map);
        sink.Advance(count * 12);
        src += count * 12;
        points -= count;
      }
    }
    return "";
  }
};

std::string WriteMddFromPc2(Stream& stream, const ConvertSettings& settings) {
  const Pc2Header& pc2 = stream.header.pc2;
  if (!stream.sink.Put32(pc2.numSamples, ByteOrder::kBig) ||
      !stream.sink.Put32(pc2.numPoints, ByteOrder::kBig)) {
    return stream.WriteFailed();
  }
  const FrameClock clock(pc2.startFrame, pc2.sampleRate, settings.fps);
  std::uint32_t frame = 0;
  while (frame < pc2.numSamples) {
    std::size_t room = 0;
    unsigned char* p = stream.sink.Reserve(4, room);
    if (p == nullptr) return stream.WriteFailed();
    const std::uint32_t count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(room / 4, pc2.numSamples - frame));
    for (std::uint32_t i = 0; i < count; ++i, p += 4) {
      StoreU32(p, FloatBits(clock(frame + i)), ByteOrder::kBig);
    }
    stream.sink.Advance(std::size_t{count} * 4);
    frame += count;
  }
  return stream.Positions(ByteOrder::kLittle, ByteOrder::kBig, MakeSlotMap(settings.axes));
}

// Within rounding of the time FrameClock gives for the recovered timing.
bool NearlyEqual(double time, double expected, double interval) {
  return std::fabs(time - expected) <= 1e-4 * std::fabs(interval) + 1e-6 * std::fabs(expected);
}

// `uneven` is set when a frame time is off the even spacing that the PC2
// header can express.
std::string WritePc2FromMdd(Stream& stream, const ConvertSettings& settings, bool& uneven) {
  const std::uint32_t frames = stream.header.pc2.numSamples;
  const std::uint32_t points = stream.header.pc2.numPoints;

  // The time table: frames 0 and 1 give the PC2 timing, the rest are only
  // compared with it.
  float time0 = 0.0f;
  float time1 = 0.0f;
  Pc2Timing timing;
  uneven = false;
  ExactSize left = stream.header.timeBytes;
  std::uint32_t frame = 0;
  while (left != 0) {
    const std::size_t size = left < kChunkBytes ? static_cast<std::size_t>(left) : kChunkBytes;
    if (std::string reason = stream.ReadChunk(size); !reason.empty()) return reason;
    left -= size;
    for (std::size_t at = 0; at < size; at += 4, ++frame) {
      const float time = FloatFromBits(LoadU32(stream.buffer + at, ByteOrder::kBig));
      if (frame == 0) {
        time0 = time;
        timing = TimingFromMddTimes(frames, time0, time0, settings.fps);
      } else if (frame == 1) {
        time1 = time;
        timing = TimingFromMddTimes(frames, time0, time1, settings.fps);
      } else if (!uneven) {
        const FrameClock clock(timing.startFrame, timing.sampleRate, settings.fps);
        uneven = !NearlyEqual(time, clock(frame), static_cast<double>(time1) - time0);
      }
    }
  }
  std::size_t room = 0;
  unsigned char* p = stream.sink.Reserve(kPc2HeaderSize, room);
  if (p == nullptr) return stream.WriteFailed();
  std::memcpy(p, kPc2Signature, sizeof kPc2Signature);
  StoreU32(p + 12, kPc2Version, ByteOrder::kLittle);
  StoreU32(p + 16, points, ByteOrder::kLittle);
  StoreU32(p + 20, FloatBits(timing.startFrame), ByteOrder::kLittle);
  StoreU32(p + 24, FloatBits(timing.sampleRate), ByteOrder::kLittle);
  StoreU32(p + 28, frames, ByteOrder::kLittle);
  stream.sink.Advance(kPc2HeaderSize);
  return stream.Positions(ByteOrder::kBig, ByteOrder::kLittle, InvertSlotMap(MakeSlotMap(settings.axes)));
}

std::string WithExtension(const std::string& name, CacheFormat to) {
  const char* from = to == CacheFormat::kMdd ? ".pc2" : ".mdd";
  const char* ext = to == CacheFormat::kMdd ? ".mdd" : ".pc2";
  const std::size_t slash = name.find_last_of('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  // "dir/.pc2" has no stem to keep: append rather than leave "dir/.mdd".
  if (EndsWithNoCase(name, from) && name.size() - base > 4) return name.substr(0, name.size() - 4) + ext;
  return name + ext;
}

}  // namespace

std::string OutputPathFor(const std::string& input, CacheFormat to, const std::string& output,
                          bool intoDirectory) {
  if (output.empty()) return WithExtension(input, to);
  if (output == "-") return output;
  if (intoDirectory || output.back() == '/') {
    const std::size_t slash = input.find_last_of('/');
    const std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    return output + (output.back() == '/' ? "" : "/") + WithExtension(base, to);
  }
  return output;
}

Converter::Converter(ConvertSettings settings)
    : settings_(std::move(settings)),
      in_(new unsigned char[kChunkBytes]) {}

std::string Converter::Convert(const std::string& input, const std::string& output, bool intoDirectory,
                               std::FILE* warnings) {
  InputFile in;
  if (!in.Open(input.c_str())) return "cannot open: " + SystemReason(in.error().code);
  CacheHeader header;
  if (std::string reason = ReadCacheHeader(in, input, header); !reason.empty()) return reason;
  if (in.isRegular() && in.size() < header.describedBytes()) {
    return TruncatedReason(header.describedBytes(), in.size());
  }

  const CacheFormat to = header.format == CacheFormat::kPc2 ? CacheFormat::kMdd : CacheFormat::kPc2;
  const std::string path = OutputPathFor(input, to, output, intoDirectory);
  const bool toStdout = path == "-";
  if (!toStdout) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
      if (existing.st_dev == in.device() && existing.st_ino == in.inode()) {
        return "cannot write " + path + ": it is the input itself";
      }
      if (settings_.noClobber && S_ISREG(existing.st_mode)) {
        return "cannot write " + path + ": the file exists (--no-clobber)";
      }
    }
    if (written_.count(path) != 0) {
      return "cannot write " + path + ": an earlier input of this run was written there";
    }
  }

  OutputFile file;
  const std::string outputName = toStdout ? "standard output" : path;
  // Devices, FIFOs and sockets (/dev/full, /dev/stdout, a named pipe, the
  // /dev/fd/N of a shell's >(...)) are written directly by OutputFile.
  if (toStdout) {
    file.Adopt(stdout, outputName.c_str());
  } else if (!file.Open(path.c_str())) {
    return WriteReason(path, file.error());
  }
  SetInterruptCleanup(file.temporaryPath());
  Progress progress(settings_.progress && in.isRegular() && in.size() > kProgressThreshold, input,
                    in.size());
  PipelinedSink sink(file, kChunkBytes, kOutputBuffers);
  Stream stream{in, header, sink, outputName, file, progress, in_.get()};
  stream.consumed = header.headerBytes;
  bool uneven = false;
  std::string reason = header.format == CacheFormat::kPc2 ? WriteMddFromPc2(stream, settings_)
                                                          : WritePc2FromMdd(stream, settings_, uneven);
  if (reason.empty() && !sink.Finish()) reason = stream.WriteFailed();
  if (!reason.empty()) {
    sink.Stop();  // no write may be running when the file is abandoned
    file.Abort();
    SetInterruptCleanup("");
    return reason;
  }
  const bool committed = file.Commit();
  SetInterruptCleanup("");
  if (!committed) return WriteReason(outputName, file.error());
  progress.Finish();
  if (!toStdout) written_.insert(path);
  if (uneven && !settings_.quiet) {
    std::fprintf(warnings,
                 "ovrel-convert: %s: warning: the frame times are not evenly spaced; the PC2 keeps "
                 "only the time of frame 0 and the interval to frame 1\n",
                 input.c_str());
  }
  return "";
}

int RunConversions(const Options& options) {
  ConvertSettings settings;
  settings.axes = options.axes;
  settings.fps = options.fps;
  settings.noClobber = options.noClobber;
  settings.quiet = options.quiet;
  settings.progress = !options.quiet && StderrIsTerminal();
  const bool intoDirectory = options.inputs.size() > 1 && !options.output.empty();

  InstallInterruptCleanup();
  // A reader that leaves (a closed pipe, `| head`) is a failed write of that
  // input, reported in its line, not a silent death.
  ::signal(SIGPIPE, SIG_IGN);
  Converter converter(settings);
  int status = kExitOk;
  for (const std::string& input : options.inputs) {
    const std::string reason = converter.Convert(input, options.output, intoDirectory);
    if (!reason.empty()) {
      std::fprintf(stderr, "ovrel-convert: %s: %s\n", input.c_str(), reason.c_str());
      status = kExitFailed;
    }
  }
  return status;
}

}  // namespace ovrel::cli
