#pragma once

// Small numeric helpers shared by the processors. Header-only, real-time safe.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvex::effects::detail {

inline constexpr float kTwoPi = 6.28318530717958647692f;
inline constexpr float kPi = 3.14159265358979323846f;

// max(lo, min(hi, a)). A NaN setting lands on hi, so a poisoned parameter
// still yields a finite coefficient.
inline float clamp(float a, float lo, float hi) noexcept { return std::max(lo, std::min(hi, a)); }

// Fractional part of a non-negative oscillator phase.
inline float wrap_phase(float phase) noexcept { return phase - std::floor(phase); }

// A ring of samples that is always full: each write drops the oldest sample
// and appends the new one, so its length never changes after construction.
// Reading d samples back returns the d-th most recent write; d = 0 reads 0.0
// and d beyond the length reads the oldest sample. Sized once; never
// allocates after construction. Copies as a whole (contents and length).
class FullRing {
 public:
  explicit FullRing(std::size_t length) : samples_(length, 0.0f) {}

  std::size_t length() const noexcept { return samples_.size(); }

  void write(float x) noexcept {
    if (samples_.empty()) return;
    samples_[next_] = x;
    next_ = next_ + 1 == samples_.size() ? 0 : next_ + 1;
  }

  float back(std::size_t d) const noexcept {
    const std::size_t n = samples_.size();
    if (d == 0 || n == 0) return 0.0f;
    if (d > n) d = n;
    return samples_[next_ >= d ? next_ - d : next_ + n - d];
  }

 private:
  std::vector<float> samples_;
  std::size_t next_ = 0;  // index of the oldest sample, overwritten next
};

}  // namespace torvex::effects::detail
