#include "effects/flanger.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/detail/dsp.h"

namespace torvex::effects::flanger {

namespace {

std::size_t buffer_length_for(std::uint32_t sample_rate) {
  const auto n = static_cast<std::size_t>(std::ceil(static_cast<double>(sample_rate) * 0.01));
  return std::max<std::size_t>(n, 8);
}

}  // namespace

FlangerProcessor::FlangerProcessor(std::uint32_t sample_rate)
    : buffers_{std::vector<float>(buffer_length_for(sample_rate), 0.0f),
               std::vector<float>(buffer_length_for(sample_rate), 0.0f)},
      sample_rate_(sample_rate) {
  set_state(state_);
}

void FlangerProcessor::set_state(const FlangerState& state) noexcept {
  state_ = state;
  depth_ = detail::clamp(state_.depth_ms, 0.1f, 8.0f);
  feedback_ = detail::clamp(state_.feedback, -0.95f, 0.95f);
  mix_ = detail::clamp(state_.mix, 0.0f, 1.0f);
  increment_ = detail::clamp(state_.rate_hz, 0.02f, 5.0f) / static_cast<float>(sample_rate_);
}

namespace {

constexpr std::size_t kChunk = 64;

// The read delay, in samples, for one oscillator value.
template <class T>
T delay_for(T lfo, float depth, float rate) noexcept {
  return (depth * (0.5f * lfo + 0.5f) + 0.5f) * rate / 1000.0f;
}

// One sample through one channel's modulated delay line. buf is the line of
// n samples, w its write index; delay is already clamped to 1 ... n - 2.
struct Line {
  float* buf;
  std::size_t n;
  std::size_t w;

  float run(float delay, float x, float feedback, float mix) noexcept {
    const auto k = static_cast<std::size_t>(delay);  // 1 ... n - 2, so the cast is the floor
    const float t = delay - static_cast<float>(k);
    const std::size_t r0 = w >= k ? w - k : w + n - k;  // (w - k) mod n
    const std::size_t r1 = r0 == 0 ? n - 1 : r0 - 1;    // (w - k - 1) mod n
    const float wet = (1.0f - t) * buf[r0] + t * buf[r1];
    buf[w] = x + wet * feedback;
    w = w + 1 == n ? 0 : w + 1;
    return wet * mix + x * (1.0f - mix);
  }
};

}  // namespace

float FlangerProcessor::process_sample(unsigned channel, float x) noexcept {
  if (!state_.enabled) return x;
  const unsigned ch = channel & 1u;
  Line line{buffers_[ch].data(), buffers_[ch].size(), write_[ch]};
  const float lfo = detail::sin_2pi(phase_ + (ch == 1 ? 0.25f : 0.0f));
  const float delay =
      detail::clamp(delay_for(lfo, depth_, static_cast<float>(sample_rate_)), 1.0f, static_cast<float>(line.n - 2));
  const float y = line.run(delay, x, feedback_, mix_);
  write_[ch] = line.w;
  if (ch == 1) phase_ = detail::advance_phase(phase_, increment_);
  return y;
}

void FlangerProcessor::process_block(float* left, float* right, std::size_t frames) noexcept {
  if (!state_.enabled) return;
  Line l{buffers_[0].data(), buffers_[0].size(), write_[0]};
  Line r{buffers_[1].data(), buffers_[1].size(), write_[1]};
  const float depth = depth_;
  const float rate = static_cast<float>(sample_rate_);
  const float longest = static_cast<float>(l.n - 2);
  // The delays of a chunk first: the phases in a plain loop, then the
  // oscillator and the delay four frames at a time.
  alignas(16) std::array<float, kChunk> delay_left;
  alignas(16) std::array<float, kChunk> delay_right;
  for (std::size_t start = 0; start < frames; start += kChunk) {
    const std::size_t n = std::min(kChunk, frames - start);
    detail::oscillator_phases(phase_, increment_, delay_left.data(), n);
    // clamp(d, 1, n - 2) as detail::clamp does it: max(lo, min(hi, d)).
    detail::stereo_oscillator(delay_left.data(), n, delay_left.data(), delay_right.data(), [&](detail::Lanes lfo) {
      detail::Lanes d = delay_for(lfo, depth, rate);
      d = d < longest ? d : detail::splat(longest);
      return 1.0f < d ? d : detail::splat(1.0f);
    });
    for (std::size_t i = 0; i < n; ++i) {
      left[start + i] = l.run(delay_left[i], left[start + i], feedback_, mix_);
      right[start + i] = r.run(delay_right[i], right[start + i], feedback_, mix_);
    }
  }
  write_[0] = l.w;
  write_[1] = r.w;
}

}  // namespace torvex::effects::flanger
