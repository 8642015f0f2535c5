#include "audio_processor/audio_processor.h"

namespace torvex::audio_processor {

EffectsState::EffectsState(std::uint32_t sample_rate)
    : eq(sample_rate),
      filter(sample_rate),
      flanger(sample_rate),
      phaser(sample_rate),
      roll(sample_rate),
      gater(sample_rate),
      delay(sample_rate),
      reverb(sample_rate) {}

float EffectsState::process_sample(unsigned channel, float sample) noexcept {
  float y = eq.process_sample(channel, sample);
  if (!enabled) return y;
  y = filter.process_sample(channel, y);
  y = flanger.process_sample(channel, y);
  y = phaser.process_sample(channel, y);
  y = roll.process_sample(channel, y);
  y = gater.process_sample(channel, y);
  y = delay.process_sample(channel, y);
  y = reverb.process_sample(channel, y);
  return y;
}

}  // namespace torvex::audio_processor
