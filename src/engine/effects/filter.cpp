#include "effects/filter.h"

#include <cmath>

#include "effects/detail/dsp.h"

namespace torvex::effects::filter {

namespace {

// Largest gain the recursion may reach. Where the settings approach the
// stability bound the gain at Nyquist grows without limit (4 / (4 - f^2 - 2fq)
// for every output), and past it the memory runs off to infinity; capping that
// gain at 4 (+12 dB) keeps every pole well inside the unit circle.
constexpr float kMaxNyquistGain = 4.0f;

}  // namespace

void FilterProcessor::derive() noexcept {
  const float rate = static_cast<float>(sample_rate_ > 0 ? sample_rate_ : 1u);
  // Kept below Nyquist too: past rate / 2 the sine turns negative and no
  // damping is stable. At 44.1 and 48 kHz the 20 kHz ceiling is already lower.
  const float fc = std::min(detail::clamp(state_.cutoff_hz, 20.0f, 20000.0f), 0.45f * rate);
  const float f = std::sin(detail::kTwoPi * fc / rate);
  float q = detail::clamp(state_.resonance, 0.0f, 1.0f) * 19.5f + 0.5f;

  // Bounded while f*q < 2 and f^2 + 2*f*q < 4. Lower the damping just enough
  // that 4 - f^2 - 2*f*q >= 4 / kMaxNyquistGain; low and mid cutoffs (and
  // every cutoff at resonance 0) keep q as set. f > 0 here: fc >= 20 Hz and
  // fc <= 0.45 * rate.
  const float q_max = (4.0f - f * f - 4.0f / kMaxNyquistGain) / (2.0f * f);
  if (q > q_max) q = q_max;
  f_ = f;
  q_ = q;
}

inline float FilterProcessor::run(Memory& m, float x) const noexcept {
  const float f = f_;
  m.low = m.low + f * m.band;
  m.high = x - m.low - q_ * m.band;
  m.band = m.band + f * m.high;

  if (!std::isfinite(m.low) || !std::isfinite(m.band) || !std::isfinite(m.high)) {
    // Only a non-finite input gets here; start clean instead of carrying it.
    m = Memory{};
    return 0.0f;
  }
  switch (state_.filter_type) {
    case FilterType::Highpass:
      return m.high;
    case FilterType::Bandpass:
      return m.band;
    case FilterType::Lowpass:
    default:
      return m.low;
  }
}

float FilterProcessor::process_sample(unsigned channel, float x) noexcept {
  if (!state_.enabled) return x;
  return run(memory_[channel & 1u], x);
}

void FilterProcessor::process_block(float* left, float* right, std::size_t frames) noexcept {
  if (!state_.enabled) return;
  // The channels share nothing; run side by side, their recursions (each
  // one long dependency) overlap in the pipeline.
  Memory l = memory_[0];
  Memory r = memory_[1];
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = run(l, left[i]);
    right[i] = run(r, right[i]);
  }
  memory_[0] = l;
  memory_[1] = r;
}

}  // namespace torvex::effects::filter
