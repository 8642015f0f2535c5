#include "effects/reverb.h"

#include <cstddef>

#include "foundation/numbers.h"

namespace torvex::effects::reverb {

namespace {

// Ring lengths (seconds) and read delays of the combs. The read delays scale
// with the room size and always fit inside the rings.
constexpr std::array<double, 4> kCombLengths{0.0297, 0.0371, 0.0411, 0.0437};
constexpr std::array<float, 4> kCombDelays{0.0297f, 0.0334f, 0.0371f, 0.0408f};
constexpr std::array<double, 2> kAllpassLengths{0.005, 0.0017};
constexpr std::size_t kRightCombExtra = 23;
constexpr std::size_t kRightAllpassExtra = 7;

std::size_t samples_for(std::uint32_t sample_rate, double seconds) {
  return static_cast<std::size_t>(static_cast<double>(sample_rate) * seconds);
}

}  // namespace

ReverbProcessor::ReverbProcessor(std::uint32_t sample_rate)
    : channels_{Channel{{DelayLine(samples_for(sample_rate, kCombLengths[0])),
                         DelayLine(samples_for(sample_rate, kCombLengths[1])),
                         DelayLine(samples_for(sample_rate, kCombLengths[2])),
                         DelayLine(samples_for(sample_rate, kCombLengths[3]))},
                        {DelayLine(samples_for(sample_rate, kAllpassLengths[0])),
                         DelayLine(samples_for(sample_rate, kAllpassLengths[1]))}},
                Channel{{DelayLine(samples_for(sample_rate, kCombLengths[0]) + kRightCombExtra),
                         DelayLine(samples_for(sample_rate, kCombLengths[1]) + kRightCombExtra),
                         DelayLine(samples_for(sample_rate, kCombLengths[2]) + kRightCombExtra),
                         DelayLine(samples_for(sample_rate, kCombLengths[3]) + kRightCombExtra)},
                        {DelayLine(samples_for(sample_rate, kAllpassLengths[0]) + kRightAllpassExtra),
                         DelayLine(samples_for(sample_rate, kAllpassLengths[1]) + kRightAllpassExtra)}}},
      sample_rate_(sample_rate) {}

float ReverbProcessor::process_sample(unsigned channel, float x) noexcept {
  if (!state_.enabled) return x;
  Channel& c = channels_[channel & 1u];
  const float rate = static_cast<float>(sample_rate_);
  const float room = detail::clamp(state_.room_size, 0.0f, 1.0f);
  const float damping = detail::clamp(state_.damping, 0.0f, 1.0f);
  const float mix = detail::clamp(state_.mix, 0.0f, 1.0f);
  const float comb_gain = 0.5f + 0.28f * room;

  float sum = 0.0f;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto d = foundation::saturating_cast<std::size_t>(room * rate * kCombDelays[k]);
    const float v = c.combs[k].back(d);
    float& z = c.damping_store[k];
    z = z * damping + v * (1.0f - damping);
    c.combs[k].write(x + comb_gain * z);
    sum += v;
  }
  const float s = 0.25f * sum;

  const float u = c.allpasses[0].back(foundation::saturating_cast<std::size_t>(rate * 0.005f));
  c.allpasses[0].write(s + 0.5f * u);
  const float o1 = u - s;
  const float w = c.allpasses[1].back(foundation::saturating_cast<std::size_t>(rate * 0.0017f));
  c.allpasses[1].write(o1 + 0.5f * w);
  const float o2 = w - o1;

  return o2 * mix + x * (1.0f - mix);
}

}  // namespace torvex::effects::reverb
