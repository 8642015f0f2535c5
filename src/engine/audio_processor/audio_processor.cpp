/*
 * Runs one deck's sound through its effects, either one sample at a time or a whole block per
 * processor. Both routes run the EQ first and test the chain switch after it, so the EQ works even
 * with the chain off. The output of one processor is the input of the next, so the order shapes
 * the sound.
 */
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

void EffectsState::process_block(float* left, float* right, std::size_t frames) noexcept {
  eq.process_block(left, right, frames);
  // This return skips the roll too, so audio that passes while the chain is off does not enter its
  // history.
  if (!enabled) return;
  if (filter.state().enabled) filter.process_block(left, right, frames);
  if (flanger.state().enabled) flanger.process_block(left, right, frames);
  if (phaser.state().enabled) phaser.process_block(left, right, frames);
  roll.process_block(left, right, frames);  // on or off, it keeps its history
  if (gater.state().enabled) gater.process_block(left, right, frames);
  if (delay.state().enabled) delay.process_block(left, right, frames);
  if (reverb.state().enabled) reverb.process_block(left, right, frames);
}

}  // namespace torvex::audio_processor
