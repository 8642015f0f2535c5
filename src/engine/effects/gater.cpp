#include "effects/gater.h"

#include <algorithm>

#include "effects/detail/dsp.h"

namespace torvex::effects::gater {

float GaterProcessor::process_sample(unsigned channel, float x) noexcept {
  if (!state_.enabled) return x;
  const float d = detail::clamp(state_.duty_cycle, 0.05f, 0.95f);
  const float s = detail::clamp(state_.smoothness, 0.0f, 0.49f);

  float gate;
  if (phase_ < d - s) {
    gate = 1.0f;
  } else if (phase_ > d + s) {
    gate = 0.0f;
  } else {
    // Linear closing ramp; the gate reopens at once when the phase wraps.
    gate = detail::clamp((d + s - phase_) / std::max(2.0f * s, 0.0001f), 0.0f, 1.0f);
  }
  const float dp = detail::clamp(state_.depth, 0.0f, 1.0f);
  const float g = 1.0f - dp + gate * dp;

  if ((channel & 1u) == 1) {
    phase_ = detail::wrap_phase(phase_ + detail::clamp(state_.rate_hz, 0.1f, 32.0f) / static_cast<float>(sample_rate_));
  }
  return x * g;
}

}  // namespace torvex::effects::gater
