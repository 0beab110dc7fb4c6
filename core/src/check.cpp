#include "ovrel/check.h"

#include "byte_order.h"
#include "ovrel/convert.h"
#include "ovrel/mdd.h"
#include "ovrel/pc2.h"
#include "kernels.h"
#include "pipeline.h"

#include <cmath>

namespace ovrel {
namespace {

void Add(std::vector<Finding>& findings, Severity severity, std::string text) {
  findings.push_back({severity, std::move(text)});
}

}  // namespace

bool LooksLikeFramesPerSecond(float sampleRate) noexcept {
  for (const float fps : {24.0f, 25.0f, 30.0f, 50.0f, 60.0f}) {
    if (sampleRate == fps) return true;
  }
  return false;
}

void CheckPc2Header(float startFrame, float sampleRate, std::size_t headerBytes,
                    std::vector<Finding>& findings) {
  if (const std::optional<std::string> note = ShortPc2HeaderNote(headerBytes)) {
    Add(findings, Severity::kWarning, "the header " + *note + "; the missing fields read as 0");
  }
  if (!std::isfinite(startFrame)) Add(findings, Severity::kError, "start frame " + FormatFloat(startFrame) + " is not finite");
  if (!std::isfinite(sampleRate)) {
    Add(findings, Severity::kError, "sample rate " + FormatFloat(sampleRate) + " is not finite");
  } else if (!(sampleRate > 0)) {
    Add(findings, Severity::kError,
        "sample rate " + FormatFloat(sampleRate) + " is zero or negative; it is frames per sample and must be above 0");
  } else if (LooksLikeFramesPerSecond(sampleRate)) {
    Add(findings, Severity::kWarning,
        "sample rate " + FormatFloat(sampleRate) +
            " looks like frames per second; PC2 readers (3ds Max, Blender) take it as frames per sample: one "
            "sample every " + FormatFloat(sampleRate) + " frames");
  }
}

void CheckCounts(std::uint32_t points, std::uint32_t samples, std::vector<Finding>& findings) {
  if (points == 0) Add(findings, Severity::kWarning, "empty cache: no points");
  if (samples == 0) Add(findings, Severity::kWarning, "empty cache: no samples");
}

void CheckSize(ExactSize described, std::optional<ExactSize> actual, ExactSize frameBytes,
               std::vector<Finding>& findings) {
  if (!actual) return;
  if (*actual < described) {
    Add(findings, Severity::kError,
        "truncated: the header describes " + GroupDigits(described) + " bytes, the file has " + GroupDigits(*actual));
  } else if (*actual > described) {
    const ExactSize surplus = *actual - described;
    if (surplus == frameBytes && frameBytes != 0) {
      Add(findings, Severity::kWarning,
          "one extra frame (" + GroupDigits(surplus) +
              " bytes) after the frames the header counts: old exporters wrote an uncounted rest frame");
    } else {
      Add(findings, Severity::kWarning, GroupDigits(surplus) + " trailing bytes after the data the header describes");
    }
  }
}

void TimeCheck::Add(float time) noexcept {
  const std::uint64_t frame = count_++;
  spacing_.Add(time);
  if (!std::isfinite(time)) {
    if (!firstNonFinite_) firstNonFinite_ = frame;
    allWhole_ = false;
    previous_ = time;
    return;
  }
  if (time != std::floor(time)) allWhole_ = false;
  if (frame == 1 && std::isfinite(previous_)) interval_ = static_cast<double>(time) - previous_;
  if (frame != 0 && std::isfinite(previous_) && !(time > previous_) && !firstNotIncreasing_) {
    firstNotIncreasing_ = frame;
  }
  previous_ = time;
}

void TimeCheck::Finish(std::vector<Finding>& findings) const {
  if (firstNonFinite_) {
    ovrel::Add(findings, Severity::kError, "the time of frame " + GroupDigits(*firstNonFinite_) + " is NaN or infinite");
  }
  if (firstNotIncreasing_) {
    ovrel::Add(findings, Severity::kError,
               "the times are not increasing: frame " + GroupDigits(*firstNotIncreasing_) + " is not after frame " +
                   GroupDigits(*firstNotIncreasing_ - 1));
  }
  if (spacing_.firstUneven() && !firstNotIncreasing_ && !firstNonFinite_) {
    ovrel::Add(findings, Severity::kWarning,
               "the times are not evenly spaced from frame " + GroupDigits(*spacing_.firstUneven()) +
                   " on; PC2 keeps only a start frame and a sample rate");
  }
  if (count_ >= 2 && !firstNonFinite_ && !firstNotIncreasing_ && allWhole_ && interval_ >= 1) {
    ovrel::Add(findings, Severity::kWarning,
               "the times look like frame numbers (whole numbers " + FormatFloat(static_cast<float>(interval_)) +
                   " apart); readers that take seconds (Blender's Time mode, three.js, Houdini) play them fps "
                   "times too slowly");
  }
}

void PositionCheck::Add(std::span<const float> values) noexcept {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) {
      if (!first_) first_ = seen_ + i;
      ++nonFinite_;
    }
  }
  seen_ += values.size();
}

void PositionCheck::AddWords(std::span<const unsigned char> bytes, CacheFormat format) noexcept {
  const ByteOrder order = format == CacheFormat::kMdd ? ByteOrder::kBig : ByteOrder::kLittle;
  const std::size_t words = bytes.size() / 4;
  const internal::NonFinite found = internal::FindNonFinite(bytes.data(), words, order);
  if (found.count != 0) {
    if (!first_) first_ = seen_ + found.first;
    nonFinite_ += found.count;
  }
  seen_ += words;
}

void PositionCheck::Finish(std::vector<Finding>& findings) const {
  if (!first_) return;
  const std::uint64_t point = *first_ / 3;
  ovrel::Add(findings, Severity::kError,
             "NaN or infinite positions: " + GroupDigits(nonFinite_) + (nonFinite_ == 1 ? " value" : " values") +
                 ", the first at sample " + GroupDigits(point / points_) + ", point " + GroupDigits(point % points_));
}

void JudgeFor(Package package, CacheFormat format, std::vector<Finding>& findings) {
  if (format != CacheFormat::kMdd) return;
  const bool byIndex = ConventionsOf(package).mddReaderIgnoresTimes;
  std::erase_if(findings, [byIndex](const Finding& f) {
    return f.text.find("not evenly spaced") != std::string::npos ||
           (byIndex && f.text.find("look like frame numbers") != std::string::npos);
  });
}

std::string JsonNumber(ExactSize value) {
  std::string digits = GroupDigits(value);
  std::erase(digits, ',');
  return digits;
}

std::string JsonNumber(float value) { return std::isfinite(value) ? FormatFloat(value) : "null"; }

std::vector<CacheFact> DescribeCache(ByteSource& in, const CacheInfo& info) {
  std::vector<CacheFact> out;
  const auto add = [&](const char* label, std::string text, std::string json = {}) {
    out.push_back({label, std::move(text), std::move(json)});
  };
  const auto count = [&](const char* label, ExactSize value) { add(label, GroupDigits(value), JsonNumber(value)); };
  const auto number = [&](const char* label, float value) { add(label, FormatFloat(value), JsonNumber(value)); };
  const bool sized = in.size().has_value();
  const Pc2Header h = info.Pc2();
  if (info.format == CacheFormat::kPc2) {
    add("format:", "PC2, version " + std::to_string(h.version));
    count("points:", h.numPoints);
    count("samples:", h.numSamples);
    number("start frame:", h.startFrame);
    number("sample rate:", h.sampleRate);
    if (const std::optional<std::string> note = ShortPc2HeaderNote(h.size)) {
      add("header:", *note + "; the missing fields are 0");
    }
  } else {
    const MddHeader mdd{h.numSamples, h.numPoints};
    const auto time = [&](const char* label, std::uint32_t frame) {
      if (!sized) return add(label, "unknown (not a regular file)", "null");
      float value = 0.0f;
      if (!ReadMddTimes(in, mdd, frame, 1, &value).ok()) return add(label, "not in the file", "null");
      number(label, value);
    };
    add("format:", "MDD");
    count("points:", h.numPoints);
    count("frames:", h.numSamples);
    if (h.numSamples == 0) {
      add("first time:", "none", "null");
      add("last time:", "none", "null");
    } else {
      time("first time:", 0);
      time("last time:", h.numSamples - 1);
    }
  }
  const ExactSize described = info.describedBytes();
  add("described:", GroupDigits(described) + " bytes", JsonNumber(described));
  if (!sized) {
    add("size:", "unknown (not a regular file)", "null");
    return out;
  }
  const ExactSize actual = *in.size();
  add("size:", GroupDigits(actual) + " bytes", JsonNumber(actual));
  if (actual < described) {
    add("status:", "truncated, " + GroupDigits(described - actual) + " bytes missing");
  } else if (actual > described) {
    add("status:", "complete, " + GroupDigits(actual - described) + " trailing bytes");
  } else {
    add("status:", "complete");
  }
  return out;
}

Status CheckCache(ByteSource& in, const CacheInfo& info, std::vector<Finding>& findings) {
  const std::uint32_t points = info.numPoints;
  const bool mdd = info.format == CacheFormat::kMdd;
  std::vector<unsigned char> buffer(internal::kStreamChunkBytes);
  ExactSize offset = info.headerBytes;
  bool ended = false;  // the data ended before the header's end
  // Reads up to `left` bytes at `offset` in chunks; `take(bytes, size)` gets
  // each chunk's whole words.
  const auto stream = [&](ExactSize left, auto take) -> Status {
    while (left != 0 && !ended) {
      const std::size_t size =
          left < internal::kStreamChunkBytes ? static_cast<std::size_t>(left) : internal::kStreamChunkBytes;
      std::size_t got = 0;
      if (offset + size > UINT64_MAX) break;
      if (Status status = in.ReadAt(static_cast<std::uint64_t>(offset), {buffer.data(), size}, got); !status.ok()) {
        return status;
      }
      take(buffer.data(), got - got % 4);
      offset += got;
      left -= size;
      if (got < size) ended = true;
    }
    return Status();
  };
  TimeCheck times;
  if (Status status = stream(info.timeBytes,
                             [&](const unsigned char* bytes, std::size_t size) {
                               for (std::size_t i = 0; i < size; i += 4) {
                                 times.Add(FloatFromBits(LoadU32(bytes + i, ByteOrder::kBig)));
                               }
                             });
      !status.ok()) {
    return status;
  }
  PositionCheck positions(points);
  if (Status status = stream(info.positionBytes,
                             [&](const unsigned char* bytes, std::size_t size) {
                               positions.AddWords({bytes, size}, mdd ? CacheFormat::kMdd : CacheFormat::kPc2);
                             });
      !status.ok()) {
    return status;
  }
  // A pipe's size is known once it has ended: count what follows the data.
  std::optional<ExactSize> actual;
  if (in.size()) {
    actual = *in.size();
  } else if (ended) {
    actual = offset;
  } else {
    ExactSize trailing = 0;
    for (;;) {
      std::size_t got = 0;
      if (offset + trailing > UINT64_MAX - buffer.size()) break;
      if (Status status = in.ReadAt(static_cast<std::uint64_t>(offset + trailing), buffer, got); !status.ok()) {
        return status;
      }
      trailing += got;
      if (got < buffer.size()) break;
    }
    actual = offset + trailing;
  }
  // A rest frame is the positions of one frame; the old MDD exporters that
  // wrote one counted neither it nor a time for it.
  CheckSize(info.describedBytes(), actual, ExactSize{points} * 12, findings);
  if (!mdd) CheckPc2Header(info.timing.startFrame, info.timing.sampleRate, info.headerBytes, findings);
  CheckCounts(points, info.numSamples, findings);
  if (mdd) times.Finish(findings);
  positions.Finish(findings);
  return Status();
}

}  // namespace ovrel
