/*
 * Chops the signal by multiplying both channels with a gain read from one shared phase. set_state
 * caches clamped settings, gain maps a phase to a multiplier, and both process paths apply it
 * before stepping the phase. While disabled, samples and phase stay unchanged.
 */
#include "effects/gater.h"

#include <algorithm>

#include "effects/detail/dsp.h"

namespace torvex::effects::gater {

void GaterProcessor::set_state(const GaterState& state) noexcept {
  state_ = state;
  duty_ = detail::clamp(state_.duty_cycle, 0.05f, 0.95f);
  smooth_ = detail::clamp(state_.smoothness, 0.0f, 0.49f);
  depth_ = detail::clamp(state_.depth, 0.0f, 1.0f);
  // The floor avoids 0/0 at smoothness 0, when a phase equal to the duty cycle still reaches the
  // division.
  ramp_ = std::max(2.0f * smooth_, 0.0001f);
  increment_ = detail::clamp(state_.rate_hz, 0.1f, 32.0f) / static_cast<float>(sample_rate_);
}

inline float GaterProcessor::gain(float phase) const noexcept {
  const float d = duty_;
  const float s = smooth_;
  float gate;
  if (phase < d - s) {
    gate = 1.0f;
  } else if (phase > d + s) {
    gate = 0.0f;
  } else {
    // Linear closing ramp; the gate reopens at once when the phase wraps.
    gate = detail::clamp((d + s - phase) / ramp_, 0.0f, 1.0f);
  }
  // At the defaults, phase 0.5 gives gate 0.15 / 0.3 = 0.5 and gain 0.2 + 0.5 * 0.8 = 0.6.
  return 1.0f - depth_ + gate * depth_;
}

float GaterProcessor::process_sample(unsigned channel, float x) noexcept {
  if (!state_.enabled) return x;
  const float g = gain(phase_);
  // Feed left before right, or the two sides of a frame get different gains.
  if ((channel & 1u) == 1) phase_ = detail::advance_phase(phase_, increment_);
  return x * g;
}

void GaterProcessor::process_block(float* left, float* right, std::size_t frames) noexcept {
  if (!state_.enabled) return;
  float phase = phase_;
  for (std::size_t i = 0; i < frames; ++i) {
    const float g = gain(phase);
    left[i] *= g;
    right[i] *= g;
    phase = detail::advance_phase(phase, increment_);
  }
  phase_ = phase;
}

}  // namespace torvex::effects::gater
