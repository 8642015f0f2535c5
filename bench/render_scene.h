#pragma once

// The benchmark scene: four decks playing looped noise, every deck effect on
// (EQ, filter, flanger, phaser, roll, gater, delay, reverb) and the master
// limiter working, rendered 128 frames at a time through the same call the
// audio callback uses.

#include <vector>

#include "engine/audio_engine/render_rig.h"
#include "support/signals.h"

namespace torvex::bench {

inline audio_engine::DeckAudio scene_audio(std::uint32_t seed) {
  audio_engine::DeckAudio audio;
  audio.path = "noise";
  audio.samples = audio_engine::make_sample_buffer(
      test::stereo(test::noise(480000, 0.7f, seed), test::noise(480000, 0.7f, seed + 100)));
  return audio;
}

// effects: false leaves every effect off and the EQ flat (the dry baseline).
inline void set_up_scene(test::RenderRig& rig, bool effects) {
  using audio_engine::EngineDeck;
  rig.params.set_master_volume(1.0f);
  for (EngineDeck deck : audio_engine::kAllDecks) {
    rig.params.set_deck_volume(deck, 1.0f);
    rig.params.set_deck_gain(deck, 12.0f);  // drives the limiter
    rig.send(audio_engine::LoadDeck{deck, true, scene_audio(static_cast<std::uint32_t>(deck.index() + 1))});
    rig.send(audio_engine::SetLoop{deck, true, 1000, 470000});
  }
  rig.params.set_deck_rate(EngineDeck::B, 1.03f);
  if (effects) {
    rig.params.set_eq_band_all("low", 0.7f);
    rig.params.set_eq_band_all("high", 0.4f);
    rig.effects.set_filter(true, effects::filter::FilterType::Highpass, 500.0f, 0.5f);
    rig.effects.set_flanger(true, 0.25f, 2.5f, 0.2f, 0.5f);
    rig.effects.set_phaser(true, 0.2f, 0.6f, 0.15f, 0.5f);
    rig.effects.set_roll(true, 250.0f, 0.5f);
    rig.effects.set_gater(true, 4.0f, 0.5f, 0.5f, 0.15f);
    rig.effects.set_delay(true, 320.0f, 0.35f, 0.3f);
    rig.effects.set_reverb(true, 0.3f, 0.5f, 0.4f);
  }
}

// The tail scene: reverb and delay on every deck (the other effects off, the
// EQ flat), four decks at full level. With `silent_tail` each deck plays two
// seconds of noise and then silence, and the chains ring out into it; without
// it the decks play looped noise through the same chains.
inline void set_up_tail_scene(test::RenderRig& rig, bool silent_tail) {
  using audio_engine::EngineDeck;
  constexpr std::size_t kNoiseFrames = 2 * audio_engine::kEngineSampleRate;
  rig.params.set_master_volume(1.0f);
  for (EngineDeck deck : audio_engine::kAllDecks) {
    rig.params.set_deck_volume(deck, 1.0f);
    const auto seed = static_cast<std::uint32_t>(deck.index() + 11);
    auto left = test::noise(kNoiseFrames, 0.7f, seed);
    auto right = test::noise(kNoiseFrames, 0.7f, seed + 100);
    // A deck reads its last frame for ever once past its end: end on silence.
    if (silent_tail) left.resize(kNoiseFrames + 64, 0.0f), right.resize(kNoiseFrames + 64, 0.0f);
    audio_engine::DeckAudio audio;
    audio.path = silent_tail ? "noise then silence" : "noise";
    audio.samples = audio_engine::make_sample_buffer(test::stereo(left, right));
    rig.send(audio_engine::LoadDeck{deck, true, audio});
    if (!silent_tail) rig.send(audio_engine::SetLoop{deck, true, 1000, kNoiseFrames - 1000});
  }
  rig.effects.set_delay(true, 320.0f, 0.35f, 0.3f);
  rig.effects.set_reverb(true, 0.3f, 0.5f, 0.4f);
}

}  // namespace torvex::bench
