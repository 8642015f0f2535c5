#pragma once

// The benchmark scene: four decks playing looped noise, every deck effect on
// (EQ, filter, flanger, phaser, roll, gater, delay, reverb) and the master
// limiter working, rendered 128 frames at a time through the same call the
// audio callback uses.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio_engine/full_scene.h"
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
  if (effects) test::set_every_effect(rig);
}

// The dry scene with one deck effect on ("eq", "filter", "flanger",
// "phaser", "roll", "gater", "delay" or "reverb", at the settings of the
// full scene): what that effect costs over four decks. False for any other
// name.
inline bool set_up_single_effect_scene(test::RenderRig& rig, const std::string& effect) {
  set_up_scene(rig, false);
  auto& fx = rig.effects;
  if (effect == "eq") {
    rig.params.set_eq_band_all("low", 0.7f);
    rig.params.set_eq_band_all("high", 0.4f);
  } else if (effect == "filter") {
    fx.set_filter(true, effects::filter::FilterType::Highpass, 500.0f, 0.5f);
  } else if (effect == "flanger") {
    fx.set_flanger(true, 0.25f, 2.5f, 0.2f, 0.5f);
  } else if (effect == "phaser") {
    fx.set_phaser(true, 0.2f, 0.6f, 0.15f, 0.5f);
  } else if (effect == "roll") {
    fx.set_roll(true, 250.0f, 0.5f);
  } else if (effect == "gater") {
    fx.set_gater(true, 4.0f, 0.5f, 0.5f, 0.15f);
  } else if (effect == "delay") {
    fx.set_delay(true, 320.0f, 0.35f, 0.3f);
  } else if (effect == "reverb") {
    fx.set_reverb(true, 0.3f, 0.5f, 0.4f);
  } else {
    return false;
  }
  return true;
}

// The full-effect scene with deck A scratching (a baby pattern, 16 bars at
// its 124 BPM, started again whenever it runs out) and deck B's platter
// touched and released in turn (it glides toward the hand and back).
struct ScratchPlatterScene {
  std::shared_ptr<const scratch::ScratchSchedule> schedule =
      scratch::build_schedule(scratch::ScratchPattern::Baby, 16, 0, audio_engine::kEngineSampleRate, 124.0);
  std::uint64_t blocks = 0;

  void set_up(test::RenderRig& rig) {
    set_up_scene(rig, true);
    rig.send(audio_engine::Scratch{audio_engine::EngineDeck::A, schedule});
  }
  // Between blocks: the control side's traffic (a relaxed store or two).
  void step(test::RenderRig& rig) {
    using audio_engine::EngineDeck;
    if (blocks % 32 == 0) rig.params.platter(EngineDeck::B).set_touch(blocks % 64 == 0, -0.6f);
    if (rig.deck(EngineDeck::A).scratch_state == audio_engine::ScratchState::None) {
      rig.send(audio_engine::Scratch{EngineDeck::A, schedule});
    }
    ++blocks;
  }
};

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

// The sixteen pads of the sampler sounding on top of a scene: toggle loops
// of two seconds of noise each, pitched from -12 to +12 semitones.
inline void set_up_pads(test::RenderRig& rig) {
  for (std::uint8_t slot = 0; slot < 16; ++slot) {
    rig.params.set_clip_mode(slot, clip_engine::ClipPlayMode::ToggleLoop);
    rig.params.set_clip_pitch(slot, -12.0f + 24.0f * static_cast<float>(slot) / 15.0f);
    audio_engine::DeckAudio clip;
    clip.path = "pad";
    clip.samples = audio_engine::make_sample_buffer(
        test::stereo(test::noise(96000, 0.3f, 200u + slot), test::noise(96000, 0.3f, 300u + slot)));
    rig.send(audio_engine::ClipLoad{slot, std::move(clip)});
    rig.send(audio_engine::ClipLaunch{slot, 1.0f, false, 0, 0});
  }
}

// The full scene: every effect and the limiter on four decks, deck A
// scratching, deck B's platter gliding, and the sixteen pads sounding.
struct FullScene {
  ScratchPlatterScene scratch;

  void set_up(test::RenderRig& rig) {
    scratch.set_up(rig);
    set_up_pads(rig);
  }
  void step(test::RenderRig& rig) { scratch.step(rig); }
};

}  // namespace torvex::bench
