#include "effects/flanger.h"

#include <algorithm>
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
      sample_rate_(sample_rate) {}

float FlangerProcessor::process_sample(unsigned channel, float x) noexcept {
  if (!state_.enabled) return x;
  const unsigned ch = channel & 1u;
  std::vector<float>& buf = buffers_[ch];
  const std::size_t n = buf.size();
  std::size_t& w = write_[ch];
  const float rate = static_cast<float>(sample_rate_);

  const float lfo = std::sin(detail::kTwoPi * (phase_ + (ch == 1 ? 0.25f : 0.0f)));
  const float depth = detail::clamp(state_.depth_ms, 0.1f, 8.0f);
  const float delay =
      detail::clamp((depth * (0.5f * lfo + 0.5f) + 0.5f) * rate / 1000.0f, 1.0f, static_cast<float>(n - 2));
  const auto k = static_cast<std::size_t>(std::floor(delay));  // 1 ... n - 2
  const float t = delay - static_cast<float>(k);
  const float wet = (1.0f - t) * buf[(w + n - k) % n] + t * buf[(w + n - k - 1) % n];

  buf[w] = x + wet * detail::clamp(state_.feedback, -0.95f, 0.95f);
  w = w + 1 == n ? 0 : w + 1;

  if (ch == 1) phase_ = detail::wrap_phase(phase_ + detail::clamp(state_.rate_hz, 0.02f, 5.0f) / rate);

  const float m = detail::clamp(state_.mix, 0.0f, 1.0f);
  return wet * m + x * (1.0f - m);
}

}  // namespace torvex::effects::flanger
