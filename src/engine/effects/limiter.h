#pragma once

// The hard clip that ends the master chain.

#include <algorithm>
#include <cassert>

namespace torvex::effects::limiter {

struct LimiterState {
  float ceiling = 0.8912509f;  // linear, -1 dBFS
};

// x clamped to [-ceiling, +ceiling]. A negative (or NaN) ceiling is a
// programming error: asserted in debug builds; release builds clip to
// silence rather than stop the audio thread. Real-time safe.
inline float limit_sample(const LimiterState& state, float x) noexcept {
  assert(state.ceiling >= 0.0f);
  const float c = state.ceiling >= 0.0f ? state.ceiling : 0.0f;
  return std::max(-c, std::min(c, x));
}

}  // namespace torvex::effects::limiter
