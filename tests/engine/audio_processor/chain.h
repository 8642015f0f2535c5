/*
 * Brings a chain into one fixed, fully active state, so that tests comparing chains can start them
 * from equal settings.
 */
#pragma once

// Settings that switch every processor of a chain on with audible values.

#include "audio_processor/audio_processor.h"

namespace torvex::test {

inline void enable_everything(audio_processor::EffectsState& fx) {
  using namespace torvex::effects;
  // The EQ has no on flag like the others; it acts because its values are away from flat.
  fx.eq.set_state(eq::EqState{0.7f, 0.4f, 0.6f, false, false, false});
  fx.filter.set_state(filter::FilterState{3000.0f, 0.2f, filter::FilterType::Lowpass, true});
  fx.flanger.set_state(flanger::FlangerState{0.5f, 3.0f, 0.4f, 0.5f, true});
  fx.phaser.set_state(phaser::PhaserState{0.7f, 0.8f, 0.3f, 0.5f, true});
  fx.roll.set_state(roll::RollState{125.0f, 0.5f, true});
  fx.gater.set_state(gater::GaterState{8.0f, 0.6f, 0.5f, 0.1f, true});
  fx.delay.set_state(delay::DelayState{100.0f, 0.5f, 0.4f, true});
  fx.reverb.set_state(reverb::ReverbState{0.4f, 0.8f, 0.3f, true});
  // The chain switch must be on too, or just the EQ would be heard.
  fx.enabled = true;
}

}  // namespace torvex::test
