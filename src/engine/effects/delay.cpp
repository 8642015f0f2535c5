#include "effects/delay.h"

#include <cstddef>

#include "foundation/numbers.h"

namespace torvex::effects::delay {

namespace {
constexpr float kMaxLoopGain = 0.95f;
}  // namespace

DelayProcessor::DelayProcessor(std::uint32_t sample_rate)
    : buffers_{DelayBuffer(2 * static_cast<std::size_t>(sample_rate)),
               DelayBuffer(2 * static_cast<std::size_t>(sample_rate))},
      sample_rate_(sample_rate) {}

float DelayProcessor::process_sample(unsigned channel, float x) noexcept {
  if (!state_.enabled) return x;
  const unsigned ch = channel & 1u;
  // Whole samples, truncated; time_ms is limited by the parameter setters.
  // A negative or NaN time reads as 0, a time past the ring as its length.
  const auto d = foundation::saturating_cast<std::size_t>(state_.time_ms / 1000.0f * static_cast<float>(sample_rate_));
  const float e = buffers_[ch].back(d);
  const float o = buffers_[ch ^ 1u].back(d / 2);
  const float feedback = detail::clamp(state_.feedback, 0.0f, 0.95f);
  // The loop gain is feedback x (1 + cross); with the full 0.5 cross-feed any
  // feedback above 2/3 makes the echo of a signal common to both channels
  // grow without end (to inf/NaN, which never leaves the rings). The
  // cross-feed is therefore narrowed so the loop gain stays at most 0.95; up
  // to a feedback of 0.633 nothing changes.
  const float cross = feedback > 0.0f ? detail::clamp(kMaxLoopGain / feedback - 1.0f, 0.0f, 0.5f) : 0.5f;
  buffers_[ch].write(x + (e + cross * o) * feedback);
  return e * state_.mix + x * (1.0f - state_.mix);
}

}  // namespace torvex::effects::delay
