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

// One oscillator step: the fractional part of phase + increment for a phase
// in 0...1 and an increment below 1. Equal to wrap_phase(phase + increment)
// bit for bit (x - 1 is exact for x in 1...2), without the floor call.
inline float advance_phase(float phase, float increment) noexcept {
  const float p = phase + increment;
  return p >= 1.0f ? p - 1.0f : p;
}

// sin(x) for |x| <= pi/2: the Taylor series to x^11, whose truncation error
// (below 6e-8) is under the rounding of a float sine.
// (A template so that Lanes below runs the very same arithmetic.)
template <class T>
inline T sin_quarter(T x) noexcept {
  const T x2 = x * x;
  return x * (1.0f + x2 * (-1.6666667e-1f + x2 * (8.3333333e-3f + x2 * (-1.9841270e-4f +
                                                                        x2 * (2.7557319e-6f + x2 * -2.5052108e-8f)))));
}

// cos(x) for |x| <= pi/2: the Taylor series to x^12 (error below 2e-8).
template <class T>
inline T cos_quarter(T x) noexcept {
  const T x2 = x * x;
  return 1.0f + x2 * (-0.5f + x2 * (4.1666667e-2f + x2 * (-1.3888889e-3f +
                                                          x2 * (2.4801587e-5f + x2 * (-2.7557319e-7f +
                                                                                     x2 * 2.0876757e-9f)))));
}

// sin(2 pi t) for an oscillator phase t in 0...2 (a phase plus a quarter
// cycle at most), within float rounding of std::sin(kTwoPi * t): the phase is
// folded onto the quarter wave around 0, where the series is exact to
// rounding. No libm call, no table; the oscillators evaluate it per frame.
inline float sin_2pi(float t) noexcept {
  float u = t - (t >= 1.5f ? 2.0f : t >= 0.5f ? 1.0f : 0.0f);  // -0.5...0.5: same sine
  if (u > 0.25f) u = 0.5f - u;                                    // sin(pi - a) = sin(a)
  if (u < -0.25f) u = -0.5f - u;
  return sin_quarter(kTwoPi * u);
}

// Four floats in one register. Lane by lane the arithmetic is IEEE single
// precision as for a float (there is no fused multiply-add on the target),
// so a Lanes computation gives bit for bit the results of the scalar one.
using Lanes = float __attribute__((vector_size(16)));

inline Lanes splat(float v) noexcept { return Lanes{v, v, v, v}; }

// The oscillator's phases of the next n frames into out (phase advancing),
// then zeros up to the next multiple of four, so that out can be read four
// at a time (out holds at least that many).
inline void oscillator_phases(float& phase, float increment, float* out, std::size_t n) noexcept {
  float p = phase;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = p;
    p = advance_phase(p, increment);
  }
  phase = p;
  for (std::size_t i = n; i % 4 != 0; ++i) out[i] = 0.0f;
}

// sin_2pi of four phases: the same folding, by masks instead of branches.
inline Lanes sin_2pi(Lanes t) noexcept {
  const Lanes zero = splat(0.0f);
  const Lanes whole = t >= 1.5f ? splat(2.0f) : (t >= 0.5f ? splat(1.0f) : zero);
  Lanes u = t - whole;
  u = u > 0.25f ? 0.5f - u : u;
  u = u < -0.25f ? -0.5f - u : u;
  return sin_quarter(kTwoPi * u);
}

// The two channels' values of a stereo oscillator for n frames, four at a
// time: left[i] = f(sin_2pi(phase)), right[i] = f(sin_2pi(phase + 0.25)),
// the right channel a quarter cycle ahead. phases as oscillator_phases
// leaves them; left may be the phases themselves.
template <class F>
inline void stereo_oscillator(float* phases, std::size_t n, float* left, float* right, F&& f) noexcept {
  for (std::size_t i = 0; i < n; i += 4) {
    Lanes t;
    __builtin_memcpy(&t, phases + i, sizeof t);
    const Lanes l = f(sin_2pi(t));
    const Lanes r = f(sin_2pi(t + 0.25f));
    __builtin_memcpy(left + i, &l, sizeof l);
    __builtin_memcpy(right + i, &r, sizeof r);
  }
}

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

  // A reader that stays d samples behind the writes: read() is back(d) as
  // long as step() follows every write to the ring. For loops that read a
  // ring at fixed delays while writing it, without recomputing the index.
  class Tap {
   public:
    float read() const noexcept { return samples_ ? samples_[r_] : 0.0f; }
    void step() noexcept {
      if (samples_) r_ = r_ + 1 == n_ ? 0 : r_ + 1;
    }

   private:
    friend class FullRing;
    Tap(const float* samples, std::size_t n, std::size_t r) noexcept : samples_(samples), n_(n), r_(r) {}
    const float* samples_;  // null: reads 0.0 (d = 0 or an empty ring)
    std::size_t n_;
    std::size_t r_;
  };
  Tap tap(std::size_t d) const noexcept {
    const std::size_t n = samples_.size();
    if (d == 0 || n == 0) return Tap(nullptr, n, 0);
    if (d > n) d = n;
    return Tap(samples_.data(), n, next_ >= d ? next_ - d : next_ + n - d);
  }

  // count steps of "v = back(d); write(f(i, v))" for i = 0, 1, ...: the
  // feedback loop of a comb or an all-pass over a block, with the read and
  // write positions walked instead of recomputed per sample.
  template <class F>
  void cycle(std::size_t d, std::size_t count, F&& f) noexcept {
    const std::size_t n = samples_.size();
    if (n == 0) {
      for (std::size_t i = 0; i < count; ++i) f(i, 0.0f);
      return;
    }
    float* s = samples_.data();
    std::size_t w = next_;
    if (d == 0) {
      for (std::size_t i = 0; i < count; ++i) {
        s[w] = f(i, 0.0f);
        w = w + 1 == n ? 0 : w + 1;
      }
    } else {
      if (d > n) d = n;
      std::size_t r = w >= d ? w - d : w + n - d;
      // In runs during which neither position wraps, so the inner loop has
      // no wrap tests.
      for (std::size_t i = 0; i < count;) {
        const std::size_t run = std::min({count - i, n - r, n - w});
        const float* from = s + r;
        float* to = s + w;
        for (std::size_t j = 0; j < run; ++j) {
          const float v = from[j];  // read before the write: d = n reads the sample being replaced
          to[j] = f(i + j, v);
        }
        i += run;
        r = r + run == n ? 0 : r + run;
        w = w + run == n ? 0 : w + run;
      }
    }
    next_ = w;
  }

 private:
  std::vector<float> samples_;
  std::size_t next_ = 0;  // index of the oldest sample, overwritten next
};

}  // namespace torvex::effects::detail
