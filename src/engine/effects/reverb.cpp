/*
 * Mixes a decaying tail into two independent channels of audio. The constructor sizes the delay
 * lines from the sample rate, and set_state turns the settings into read delays and gains that the
 * audio calls then only read. In each channel the input feeds four combs side by side, their
 * average runs through two all-passes in series, and the result is blended with the dry input.
 * process_sample and process_block advance the same lines and damping stores, so calls to either
 * continue where the last one stopped.
 */
#include "effects/reverb.h"

#include <algorithm>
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

// Ring lengths are fixed here for the life of the object; later settings only move the read
// points. At 48000 Hz the second comb gets 48000 * 0.0371 = 1780.8, cut to 1780 samples, and 1803
// on the right.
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
      sample_rate_(sample_rate) {
  // The derived delays and gains start at zero, so the default settings must be applied before any
  // audio runs. This reads sample_rate_, which the initializer list has already set.
  set_state(state_);
}

// Leaves the delay lines and damping stores alone, so a settings change keeps the tail that is
// already sounding.
void ReverbProcessor::set_state(const ReverbState& state) noexcept {
  state_ = state;
  const float rate = static_cast<float>(sample_rate_);
  const float room = detail::clamp(state_.room_size, 0.0f, 1.0f);
  for (std::size_t k = 0; k < 4; ++k) {
    // Room 0.5 at 48000 Hz gives 0.5 * 48000 * 0.0297 = 712.8 for the first comb, before the cast
    // to whole samples.
    comb_delays_[k] = foundation::saturating_cast<std::size_t>(room * rate * kCombDelays[k]);
  }
  allpass_delays_ = {foundation::saturating_cast<std::size_t>(rate * 0.005f),
                     foundation::saturating_cast<std::size_t>(rate * 0.0017f)};
  damping_ = detail::clamp(state_.damping, 0.0f, 1.0f);
  mix_ = detail::clamp(state_.mix, 0.0f, 1.0f);
  // Runs from 0.5 to 0.78 and stays below 1, so what circulates in the combs dies away.
  comb_gain_ = 0.5f + 0.28f * room;
}

float ReverbProcessor::process_sample(unsigned channel, float x) noexcept {
  // While disabled nothing is written to the lines; they keep their old contents, which are heard
  // again after enabling.
  if (!state_.enabled) return x;
  Channel& c = channels_[channel & 1u];
  const float damping = damping_;
  const float comb_gain = comb_gain_;

  float sum = 0.0f;
  for (std::size_t k = 0; k < 4; ++k) {
    const float v = c.combs[k].back(comb_delays_[k]);
    float& z = c.damping_store[k];
    // One-pole low-pass inside the feedback path: higher damping keeps more of the old value, and
    // at 1 the store no longer changes. The sum below takes the unfiltered v.
    z = z * damping + v * (1.0f - damping);
    c.combs[k].write(x + comb_gain * z);
    sum += v;
  }
  const float s = 0.25f * sum;

  const float u = c.allpasses[0].back(allpass_delays_[0]);
  c.allpasses[0].write(s + 0.5f * u);
  const float o1 = u - s;
  const float w = c.allpasses[1].back(allpass_delays_[1]);
  c.allpasses[1].write(o1 + 0.5f * w);
  const float o2 = w - o1;

  return o2 * mix_ + x * (1.0f - mix_);
}

void ReverbProcessor::process_channel(Channel& c, float* x, std::size_t frames) noexcept {
  // Comb by comb over the block, then the all-passes: the per-sample order of
  // every sum and every line is kept, only the loops are turned inside out.
  constexpr std::size_t kChunk = 128;
  std::array<float, kChunk> sum;
  std::array<float, kChunk> o1;
  const float damping = damping_;
  const float undamped = 1.0f - damping;
  const float comb_gain = comb_gain_;
  const float mix = mix_;
  for (std::size_t start = 0; start < frames; start += kChunk) {
    const std::size_t n = std::min(kChunk, frames - start);
    float* in = x + start;
    // The combs add into this array, so it must be cleared for every chunk; o1 needs no clearing
    // because the first all-pass fills it before the second reads it.
    sum.fill(0.0f);
    for (std::size_t k = 0; k < 4; ++k) {
      float z = c.damping_store[k];
      c.combs[k].cycle(comb_delays_[k], n, [&](std::size_t i, float v) {
        z = z * damping + v * undamped;
        sum[i] += v;
        // The samples in the buffer must still be dry here for all four combs; they are
        // overwritten only in the last all-pass. A block of 300 frames runs as 128, 128 and 44.
        return in[i] + comb_gain * z;
      });
      c.damping_store[k] = z;
    }
    c.allpasses[0].cycle(allpass_delays_[0], n, [&](std::size_t i, float u) {
      const float s = 0.25f * sum[i];
      o1[i] = u - s;
      return s + 0.5f * u;
    });
    c.allpasses[1].cycle(allpass_delays_[1], n, [&](std::size_t i, float w) {
      const float o2 = w - o1[i];
      in[i] = o2 * mix + in[i] * (1.0f - mix);
      return o1[i] + 0.5f * w;
    });
  }
}

void ReverbProcessor::process_block(float* left, float* right, std::size_t frames) noexcept {
  if (!state_.enabled) return;
  process_channel(channels_[0], left, frames);
  process_channel(channels_[1], right, frames);
}

}  // namespace torvex::effects::reverb
