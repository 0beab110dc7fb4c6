// The position sources of a conversion: every position of the input, the
// samples of a selection, or the samples of a resampling, read through an
// InputReader in chunks that never cross a sample.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "ovrel/cache_info.h"
#include "ovrel/convert.h"
#include "ovrel/retime.h"
#include "pipeline.h"

namespace ovrel::internal {

// A slice or a resampling (or neither) of the input samples: which positions
// to write, how many samples that makes, and the timing of the output.
struct Plan {
  std::optional<SampleSelection> selection;
  std::optional<ResamplePlan> resample;
  std::uint32_t count = 0;
  Timing timing;
};

// The plan for `count` input samples at the input timing `input` under the
// slice or resampling of `options` (kCannotResample as MakeResamplePlan).
Status MakePlan(std::uint32_t count, Timing input, const ConvertOptions& options, Plan& plan);

// Where the positions start and how long a sample is.
struct Layout {
  ExactSize positions;
  std::uint64_t sampleBytes;
};

inline Layout LayoutOf(const CacheInfo& info) noexcept {
  return {info.headerBytes + info.timeBytes, std::uint64_t{info.numPoints} * 12};
}

// Every position, front to back.
class AllPositions final : public PositionChunks {
 public:
  AllPositions(InputReader& reader, ByteOrder order, ExactSize offset, ExactSize bytes) noexcept
      : PositionChunks(order), reader_(reader), offset_(offset), left_(bytes) {}

  Status Next(std::span<const unsigned char>& chunk) override;

 private:
  InputReader& reader_;
  ExactSize offset_;
  ExactSize left_;  // bytes still in the input
};

// Output samples of `sampleBytes` each, delivered in chunks of at most
// kStreamChunkBytes that never cross a sample; Piece makes bytes [at, at +
// size) of output sample `sample`.
class SampleChunks : public PositionChunks {
 public:
  SampleChunks(ByteOrder order, std::uint32_t count, std::uint64_t sampleBytes) noexcept
      : PositionChunks(order), count_(count), sampleBytes_(sampleBytes) {}

  Status Next(std::span<const unsigned char>& chunk) final;

 protected:
  virtual Status Piece(std::uint32_t sample, std::uint64_t at, std::size_t size,
                       std::span<const unsigned char>& chunk) = 0;

 private:
  std::uint32_t count_;
  std::uint64_t sampleBytes_;
  std::uint32_t sample_ = 0;
  std::uint64_t at_ = 0;  // bytes of the current sample delivered
};

// The samples of a selection, in its order.
class SelectedPositions final : public SampleChunks {
 public:
  SelectedPositions(InputReader& reader, ByteOrder order, Layout layout, const SampleSelection& selection) noexcept
      : SampleChunks(order, selection.count, layout.sampleBytes), reader_(reader), layout_(layout),
        selection_(selection) {}

 private:
  Status Piece(std::uint32_t sample, std::uint64_t at, std::size_t size,
               std::span<const unsigned char>& chunk) override;

  InputReader& reader_;
  Layout layout_;
  SampleSelection selection_;
};

// The samples of a resampling plan: a sample on an input sample is its bytes
// as they are; one between two is interpolated value by value and delivered
// in the input's byte order, so that every chunk shares one order.
class ResampledPositions final : public SampleChunks {
 public:
  ResampledPositions(InputReader& reader, ByteOrder order, Layout layout, const ResamplePlan& plan)
      : SampleChunks(order, plan.outputCount, layout.sampleBytes), reader_(reader), layout_(layout), plan_(plan),
        mixed_(new unsigned char[kStreamChunkBytes]) {}

 private:
  Status Piece(std::uint32_t sample, std::uint64_t at, std::size_t size,
               std::span<const unsigned char>& chunk) override;

  InputReader& reader_;
  Layout layout_;
  ResamplePlan plan_;
  std::unique_ptr<unsigned char[]> mixed_;
};

}  // namespace ovrel::internal
