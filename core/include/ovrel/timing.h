// The timing of a point cache, in frames: sample i sits at frame
// F(i) = startFrame + i * sampleRate, sampleRate in frames per sample. PC2
// stores exactly these two values; MDD stores one time per sample, from which
// a timing is recovered.
#pragma once

namespace ovrel {

struct Timing {
  float startFrame = 0.0f;
  float sampleRate = 1.0f;

  friend bool operator==(const Timing&, const Timing&) = default;
};

}  // namespace ovrel
