#include "effects/phaser.h"

#include <cmath>

#include "effects/detail/dsp.h"

namespace torvex::effects::phaser {

namespace {
constexpr std::size_t kChunk = 64;
}  // namespace

void PhaserProcessor::set_state(const PhaserState& state) noexcept {
  state_ = state;
  depth_ = detail::clamp(state_.depth, 0.0f, 1.0f);
  feedback_ = detail::clamp(state_.feedback, -0.95f, 0.95f);
  mix_ = detail::clamp(state_.mix, 0.0f, 1.0f);
  increment_ = detail::clamp(state_.rate_hz, 0.02f, 4.0f) / static_cast<float>(sample_rate_);
}

// The all-pass coefficient for one oscillator value. w is clamped to
// 0.001...1.55, inside the quarter wave where the series are exact to
// rounding, and sin w + cos w >= 1 there.
inline float PhaserProcessor::coefficient(float lfo) const noexcept {
  const float rate = static_cast<float>(sample_rate_);
  const float fc = 300.0f + 1800.0f * depth_ * (0.5f * lfo + 0.5f);
  const float w = detail::clamp(detail::kPi * fc / rate, 0.001f, 1.55f);
  const float sw = detail::sin_quarter(w);
  const float cw = detail::cos_quarter(w);
  return (sw - cw) / (sw + cw);
}

inline float PhaserProcessor::run(unsigned ch, float a, float x) noexcept {
  float u = x + last_output_[ch] * feedback_;
  for (Stage& s : stages_[ch]) {
    // H(z) = (a + z^-1) / (1 + a z^-1): -90 degrees at fc. With the signs of
    // a the other way round the break lands at rate/2 - fc (above 21 kHz for
    // the whole sweep) and the phaser is inaudible.
    const float y = a * u + s.x_prev - a * s.y_prev;
    s.x_prev = u;
    s.y_prev = y;
    u = y;
  }
  last_output_[ch] = u;
  return u * mix_ + x * (1.0f - mix_);
}

// run() over a chunk for both channels, with their memory in locals: the
// samples cannot alias it then, the recursions stay in registers, and the
// two channels' chains (each one long dependency) overlap in the pipeline.
void PhaserProcessor::run_chunk(const float* a_left, const float* a_right, float* left, float* right,
                                std::size_t n) noexcept {
  struct Chain {
    float x0, y0, x1, y1, x2, y2, x3, y3, last;

    // One named local per stage value (an array of stages stays on the stack).
    float run(float c, float in, float feedback, float mix) noexcept {
      const float u0 = in + last * feedback;
      const float u1 = c * u0 + x0 - c * y0;
      x0 = u0, y0 = u1;
      const float u2 = c * u1 + x1 - c * y1;
      x1 = u1, y1 = u2;
      const float u3 = c * u2 + x2 - c * y2;
      x2 = u2, y2 = u3;
      const float u4 = c * u3 + x3 - c * y3;
      x3 = u3, y3 = u4;
      last = u4;
      return u4 * mix + in * (1.0f - mix);
    }
  };
  auto load = [this](unsigned ch) {
    const std::array<Stage, 4>& st = stages_[ch];
    return Chain{st[0].x_prev, st[0].y_prev, st[1].x_prev, st[1].y_prev, st[2].x_prev,
                 st[2].y_prev, st[3].x_prev, st[3].y_prev, last_output_[ch]};
  };
  auto store = [this](unsigned ch, const Chain& c) {
    stages_[ch] = {Stage{c.x0, c.y0}, Stage{c.x1, c.y1}, Stage{c.x2, c.y2}, Stage{c.x3, c.y3}};
    last_output_[ch] = c.last;
  };
  Chain l = load(0);
  Chain r = load(1);
  const float feedback = feedback_;
  const float mix = mix_;
  for (std::size_t i = 0; i < n; ++i) {
    left[i] = l.run(a_left[i], left[i], feedback, mix);
    right[i] = r.run(a_right[i], right[i], feedback, mix);
  }
  store(0, l);
  store(1, r);
}

float PhaserProcessor::process_sample(unsigned channel, float x) noexcept {
  if (!state_.enabled) return x;
  const unsigned ch = channel & 1u;
  const float y = run(ch, coefficient(detail::sin_2pi(phase_ + (ch == 1 ? 0.25f : 0.0f))), x);
  if (ch == 1) phase_ = detail::advance_phase(phase_, increment_);
  return y;
}

// coefficient() for four oscillator values at once, the same arithmetic.
detail::Lanes PhaserProcessor::coefficients(detail::Lanes lfo) const noexcept {
  const float rate = static_cast<float>(sample_rate_);
  const detail::Lanes fc = 300.0f + 1800.0f * depth_ * (0.5f * lfo + 0.5f);
  detail::Lanes w = detail::kPi * fc / rate;
  // clamp(w, 0.001, 1.55) as detail::clamp does it: max(lo, min(hi, w)).
  w = w < 1.55f ? w : detail::splat(1.55f);
  w = 0.001f < w ? w : detail::splat(0.001f);
  const detail::Lanes sw = detail::sin_quarter(w);
  const detail::Lanes cw = detail::cos_quarter(w);
  return (sw - cw) / (sw + cw);
}

void PhaserProcessor::process_block(float* left, float* right, std::size_t frames) noexcept {
  if (!state_.enabled) return;
  // The coefficients of a chunk first (the phases in a plain loop, then four
  // at a time), then each channel's recursion through them.
  alignas(16) std::array<float, kChunk> a_left;
  alignas(16) std::array<float, kChunk> a_right;
  for (std::size_t start = 0; start < frames; start += kChunk) {
    const std::size_t n = std::min(kChunk, frames - start);
    detail::oscillator_phases(phase_, increment_, a_left.data(), n);
    detail::stereo_oscillator(a_left.data(), n, a_left.data(), a_right.data(),
                              [this](detail::Lanes lfo) { return coefficients(lfo); });
    run_chunk(a_left.data(), a_right.data(), left + start, right + start, n);
  }
}

}  // namespace torvex::effects::phaser
