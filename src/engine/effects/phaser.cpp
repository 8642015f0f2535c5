#include "effects/phaser.h"

#include <cmath>

#include "effects/detail/dsp.h"

namespace torvex::effects::phaser {

float PhaserProcessor::process_sample(unsigned channel, float x) noexcept {
  if (!state_.enabled) return x;
  const unsigned ch = channel & 1u;
  const float rate = static_cast<float>(sample_rate_);

  const float lfo = std::sin(detail::kTwoPi * (phase_ + (ch == 1 ? 0.25f : 0.0f)));
  const float fc = 300.0f + 1800.0f * detail::clamp(state_.depth, 0.0f, 1.0f) * (0.5f * lfo + 0.5f);
  const float w = detail::clamp(detail::kPi * fc / rate, 0.001f, 1.55f);
  const float a = (std::sin(w) - std::cos(w)) / (std::sin(w) + std::cos(w));

  float u = x + last_output_[ch] * detail::clamp(state_.feedback, -0.95f, 0.95f);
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

  if (ch == 1) phase_ = detail::wrap_phase(phase_ + detail::clamp(state_.rate_hz, 0.02f, 4.0f) / rate);

  const float m = detail::clamp(state_.mix, 0.0f, 1.0f);
  return u * m + x * (1.0f - m);
}

}  // namespace torvex::effects::phaser
