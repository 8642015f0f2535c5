#pragma once

// Audio processor: one deck's complete effect chain, EffectsState, and the
// per-sample routine that runs it in the fixed order
//   EQ -> filter -> flanger -> phaser -> roll -> gater -> delay -> reverb,
// the EQ always, the rest only while the chain switch `enabled` is on.
//
// Thread ownership: an EffectsState belongs to exactly one thread at a time
// (a render core's audio callback for its deck, or whoever holds the lock of
// a shell-side owner); it has no locking of its own and must never be touched
// by two threads at once. The constructor allocates every buffer (flanger,
// roll, delay and reverb rings) and may run on any thread; after it, nothing
// in the chain allocates, frees, locks, blocks or logs, so process_sample and
// the processors' setters are safe inside an audio callback. The owner reaches
// the processors directly (public members) to copy settings in between
// buffers. Chains never share state: each deck's delay lines, reverb buffers
// and oscillator phases are its own. Copying a chain copies all of it (and
// allocates), so do that off the audio thread.

#include <cstddef>
#include <cstdint>

#include "effects/effects.h"

namespace torvex::audio_processor {

struct EffectsState {
  // Built for `sample_rate` (48000 in the engine): the EQ flat, every other
  // processor at its defaults and off, the chain switch on. (This is the
  // chain's `new`.) A sample rate below 5000 Hz stops the program (EQ design).
  explicit EffectsState(std::uint32_t sample_rate);

  // One sample of one channel: bit 0 of `channel` counts, 0 left, 1 right.
  // Call left then right for every frame; the oscillators of flanger, phaser
  // and gater advance on the right channel. Audio thread; real-time safe.
  float process_sample(unsigned channel, float sample) noexcept;

  // process_sample over a block of frames, left and right in place: the
  // same results, each processor running over the whole block in turn. A
  // processor that is off costs one test per block (the roll still listens).
  // Audio thread; real-time safe.
  void process_block(float* left, float* right, std::size_t frames) noexcept;

  effects::eq::EqProcessor eq;
  effects::filter::FilterProcessor filter;
  effects::flanger::FlangerProcessor flanger;
  effects::phaser::PhaserProcessor phaser;
  effects::roll::RollProcessor roll;
  effects::gater::GaterProcessor gater;
  effects::delay::DelayProcessor delay;
  effects::reverb::ReverbProcessor reverb;
  bool enabled = true;  // the chain switch: off bypasses everything after the EQ
};

}  // namespace torvex::audio_processor
