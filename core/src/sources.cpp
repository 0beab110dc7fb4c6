#include "sources.h"

#include "kernels.h"

namespace ovrel::internal {

Status MakePlan(std::uint32_t count, Timing input, const ConvertOptions& options, Plan& plan) {
  plan.count = count;
  plan.timing = input;
  if (options.samples) {
    plan.selection = ResolveSlice(*options.samples, count);
    plan.count = plan.selection->count;
    plan.timing = TimingOfSelection(*plan.selection, input.startFrame, input.sampleRate);
  } else if (options.rate) {
    ResamplePlan resample;
    if (Status status = MakeResamplePlan(count, input.startFrame, input.sampleRate, *options.rate, resample);
        !status.ok()) {
      return status;
    }
    plan.resample = resample;
    plan.count = resample.outputCount;
    plan.timing = {resample.startFrame, resample.outputSampleRate};
  }
  return Status();
}


Status AllPositions::Next(std::span<const unsigned char>& chunk) {
  chunk = {};
  const std::size_t size = left_ < kStreamChunkBytes ? static_cast<std::size_t>(left_) : kStreamChunkBytes;
  if (size == 0) return Status();
  if (Status status = reader_.Read(offset_, size, 0); !status.ok()) return status;
  offset_ += size;
  left_ -= size;
  chunk = {reader_.buffer(0), size};
  return Status();
}

Status SampleChunks::Next(std::span<const unsigned char>& chunk) {
  chunk = {};
  if (sampleBytes_ == 0) return Status();
  if (at_ == sampleBytes_) {
    at_ = 0;
    ++sample_;
  }
  if (sample_ >= count_) return Status();
  const std::uint64_t left = sampleBytes_ - at_;
  const std::size_t size = left < kStreamChunkBytes ? static_cast<std::size_t>(left) : kStreamChunkBytes;
  const std::uint64_t at = at_;
  at_ += size;
  return Piece(sample_, at, size, chunk);
}

Status SelectedPositions::Piece(std::uint32_t sample, std::uint64_t at, std::size_t size,
                                std::span<const unsigned char>& chunk) {
  const ExactSize offset = layout_.positions + ExactSize{selection_.InputIndex(sample)} * layout_.sampleBytes + at;
  if (Status status = reader_.Read(offset, size, 0); !status.ok()) return status;
  chunk = {reader_.buffer(0), size};
  return Status();
}

Status ResampledPositions::Piece(std::uint32_t sample, std::uint64_t at, std::size_t size,
                                 std::span<const unsigned char>& chunk) {
  const ResampleStep step = plan_.Step(sample);
  const auto offsetOf = [&](std::uint32_t input) {
    return layout_.positions + ExactSize{input} * layout_.sampleBytes + at;
  };
  if (Status status = reader_.Read(offsetOf(step.lower), size, 0); !status.ok()) return status;
  if (step.weight == 0.0) {
    chunk = {reader_.buffer(0), size};
    return Status();
  }
  if (Status status = reader_.Read(offsetOf(step.upper), size, 1); !status.ok()) return status;
  const unsigned char* a = reader_.buffer(0);
  const unsigned char* b = reader_.buffer(1);
  InterpolateWords(a, b, mixed_.get(), size / 4, order(), step.weight);
  chunk = {mixed_.get(), size};
  return Status();
}

}  // namespace ovrel::internal
