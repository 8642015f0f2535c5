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
      sample_rate_(sample_rate) {
  set_state(state_);
}

void DelayProcessor::set_state(const DelayState& state) noexcept {
  state_ = state;
  // Whole samples, truncated; time_ms is limited by the parameter setters.
  // A negative or NaN time reads as 0, a time past the ring as its length.
  delay_ = foundation::saturating_cast<std::size_t>(state_.time_ms / 1000.0f * static_cast<float>(sample_rate_));
  feedback_ = detail::clamp(state_.feedback, 0.0f, 0.95f);
  // The loop gain is feedback x (1 + cross); with the full 0.5 cross-feed any
  // feedback above 2/3 makes the echo of a signal common to both channels
  // grow without end (to inf/NaN, which never leaves the rings). The
  // cross-feed is therefore narrowed so the loop gain stays at most 0.95; up
  // to a feedback of 0.633 nothing changes.
  cross_ = feedback_ > 0.0f ? detail::clamp(kMaxLoopGain / feedback_ - 1.0f, 0.0f, 0.5f) : 0.5f;
}

inline float DelayProcessor::run(unsigned ch, float x) noexcept {
  const float e = buffers_[ch].back(delay_);
  const float o = buffers_[ch ^ 1u].back(delay_ / 2);
  buffers_[ch].write(x + (e + cross_ * o) * feedback_);
  return e * state_.mix + x * (1.0f - state_.mix);
}

float DelayProcessor::process_sample(unsigned channel, float x) noexcept {
  if (!state_.enabled) return x;
  return run(channel & 1u, x);
}

void DelayProcessor::process_block(float* left, float* right, std::size_t frames) noexcept {
  if (!state_.enabled) return;
  DelayBuffer& l = buffers_[0];
  DelayBuffer& r = buffers_[1];
  // Each channel reads its own ring the delay back and the other ring half
  // the delay back; the right channel's cross read comes after the left
  // channel's write of the same frame, as it does sample by sample.
  DelayBuffer::Tap echo_l = l.tap(delay_);
  DelayBuffer::Tap cross_l = r.tap(delay_ / 2);
  DelayBuffer::Tap echo_r = r.tap(delay_);
  DelayBuffer::Tap cross_r = l.tap(delay_ / 2);
  const float feedback = feedback_;
  const float cross = cross_;
  const float mix = state_.mix;
  for (std::size_t i = 0; i < frames; ++i) {
    const float xl = left[i];
    const float el = echo_l.read();
    l.write(xl + (el + cross * cross_l.read()) * feedback);
    echo_l.step();
    cross_r.step();
    left[i] = el * mix + xl * (1.0f - mix);

    const float xr = right[i];
    const float er = echo_r.read();
    r.write(xr + (er + cross * cross_r.read()) * feedback);
    echo_r.step();
    cross_l.step();
    right[i] = er * mix + xr * (1.0f - mix);
  }
}

}  // namespace torvex::effects::delay
