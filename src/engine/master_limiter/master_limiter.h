#pragma once

// The master bus limiter: instant attack, exponential release, then a hard
// clip at the ceiling (-1 dBFS). Owned by one render core; audio thread only;
// no allocation.

#include <cstdint>

#include "effects/limiter.h"

namespace torvex::master_limiter {

inline constexpr float kCeiling = 0.8912509f;

class MasterLimiter {
 public:
  // release = exp(-1 / max(0.05 x max(sample_rate, 1), 1)) per frame.
  explicit MasterLimiter(std::uint32_t sample_rate) noexcept;

  // Limits one stereo frame in place. Audio thread; real-time safe.
  void process(float& left, float& right) noexcept {
    const float l = left < 0 ? -left : left;
    const float r = right < 0 ? -right : right;
    const float peak = l > r ? l : r;
    const float target = peak > kCeiling ? kCeiling / peak : 1.0f;
    if (target < gain_) {
      gain_ = target;
    } else {
      const float recovered = 1.0f - (1.0f - gain_) * release_;
      gain_ = recovered < target ? recovered : target;
    }
    left = effects::limiter::limit_sample(kClip, left * gain_);
    right = effects::limiter::limit_sample(kClip, right * gain_);
  }

  float gain() const noexcept { return gain_; }
  float release() const noexcept { return release_; }
  // -20 log10(gain) dB while the gain is below 1, else 0.
  float gain_reduction_db() const noexcept;

 private:
  static constexpr effects::limiter::LimiterState kClip{kCeiling};

  float gain_ = 1.0f;
  float release_;
};

}  // namespace torvex::master_limiter
