#pragma once

// The full render scene: four decks of looped noise at +12 dB (the master
// limiter working), every deck effect on with the EQ cut and boosted, deck D
// playing four stem lanes, deck A scratching, deck B's platter touched and
// released, and the sixteen pads sounding as pitched toggle loops. A script
// of control-side changes between render calls walks every effect through
// new settings, switches effects and the chain off and on, kills and ramps
// EQ bands and stems, pauses and plays a deck and jumps a deck's speed.
//
// Render calls vary in length (1 to 300 frames): a call's settings hold for
// the whole call, and a render must not depend on where a call's internal
// blocks end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio_engine/render_rig.h"
#include "support/signals.h"

namespace torvex::test {

inline audio_engine::DeckAudio full_scene_noise(std::uint32_t seed, std::size_t frames = 480000) {
  audio_engine::DeckAudio audio;
  audio.path = "noise";
  audio.samples =
      audio_engine::make_sample_buffer(stereo(noise(frames, 0.7f, seed), noise(frames, 0.7f, seed + 100)));
  return audio;
}

// Every deck effect on, with the EQ's low band up and its high band down on
// all four decks.
inline void set_every_effect(RenderRig& rig) {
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

class FullScene {
 public:
  // The lengths of consecutive render calls, repeated.
  static constexpr std::array<std::size_t, 9> kCallFrames{128, 128, 128, 1, 127, 128, 300, 64, 52};

  void set_up(RenderRig& rig) {
    using audio_engine::EngineDeck;
    rig.params.set_master_volume(1.0f);
    for (EngineDeck deck : audio_engine::kAllDecks) {
      rig.params.set_deck_volume(deck, 1.0f);
      rig.params.set_deck_gain(deck, 12.0f);
      audio_engine::DeckAudio audio = full_scene_noise(static_cast<std::uint32_t>(deck.index() + 1));
      if (deck == EngineDeck::D) {
        audio_engine::DeckStems stems;
        for (std::size_t lane = 0; lane < audio_engine::kStemLanes; ++lane) {
          stems.lanes[lane] = full_scene_noise(static_cast<std::uint32_t>(40 + lane), 200000).samples;
        }
        audio.stems = std::move(stems);
      }
      rig.send(audio_engine::LoadDeck{deck, true, std::move(audio)});
      rig.send(audio_engine::SetLoop{deck, true, 1000, 150000});
    }
    rig.params.set_deck_rate(EngineDeck::B, 1.03f);
    rig.params.set_deck_rate(EngineDeck::C, 0.97f);
    rig.params.set_deck_stem_gain(EngineDeck::D, 0, 0.5f);
    rig.params.set_deck_stem_gain(EngineDeck::D, 2, 0.8f);
    set_every_effect(rig);
    for (std::uint8_t slot = 0; slot < 16; ++slot) {
      rig.params.set_clip_mode(slot, clip_engine::ClipPlayMode::ToggleLoop);
      rig.params.set_clip_pitch(slot, -12.0f + 24.0f * static_cast<float>(slot) / 15.0f);
      rig.params.set_clip_volume(slot, 0.3f);
      audio_engine::DeckAudio clip;
      clip.path = "pad";
      clip.samples =
          audio_engine::make_sample_buffer(stereo(noise(24000, 0.3f, 200u + slot), noise(24000, 0.3f, 300u + slot)));
      rig.send(audio_engine::ClipLoad{slot, std::move(clip)});
      rig.send(audio_engine::ClipLaunch{slot, 1.0f, false, 0, 0});
    }
    rig.send(audio_engine::Scratch{EngineDeck::A, schedule_});
  }

  // The control side's traffic before render call `call`.
  void step(RenderRig& rig, std::size_t call) {
    using audio_engine::EngineDeck;
    using effects::filter::FilterType;
    auto& fx = rig.effects;
    auto& p = rig.params;
    if (call % 48 == 20) p.platter(EngineDeck::B).set_touch(true, -0.6f);
    if (call % 48 == 36) p.platter(EngineDeck::B).set_touch(false, 0.0f);
    if (rig.deck(EngineDeck::A).scratch_state == audio_engine::ScratchState::None && call % 7 == 0) {
      rig.send(audio_engine::Scratch{EngineDeck::A, schedule_});
    }
    switch (call) {
      case 30: fx.set_reverb(std::nullopt, std::nullopt, 0.8f, 0.2f); break;
      case 50: fx.set_flanger(std::nullopt, 2.0f, 6.0f, -0.5f, std::nullopt); break;
      case 60: p.set_deck_stem_kill(EngineDeck::D, 1, true); break;
      case 70: fx.set_phaser(std::nullopt, 1.5f, 1.0f, 0.7f, std::nullopt); break;
      case 90: fx.set_roll(false, std::nullopt, std::nullopt); break;
      case 95: fx.set_roll(true, 60.0f, 0.8f); break;
      case 110: fx.set_gater(std::nullopt, 12.0f, 0.9f, 0.3f, 0.0f); break;
      case 120: p.set_deck_stem_kill(EngineDeck::D, 1, false); break;
      case 130: fx.set_delay(std::nullopt, 75.0f, 0.8f, 0.5f); break;
      case 150: fx.set_filter(std::nullopt, FilterType::Lowpass, 2500.0f, 0.9f); break;
      case 160: p.set_deck_stems_enabled(EngineDeck::D, false); break;
      case 170: fx.set_enabled(false); break;
      case 180: fx.set_enabled(true); break;
      case 190: p.set_deck_stems_enabled(EngineDeck::D, true); break;
      case 200: p.set_deck_eq_kill(EngineDeck::C, "mid", true); break;
      case 210: rig.send(audio_engine::Pause{EngineDeck::C}); break;
      case 230: p.set_deck_eq_kill(EngineDeck::C, "mid", false); break;
      case 240: rig.send(audio_engine::Play{EngineDeck::C}); break;
      case 250: p.set_eq_band_all("low", 0.5f), p.set_eq_band_all("high", 0.5f); break;
      case 260: p.set_deck_rate(EngineDeck::B, 0.95f); break;
      case 270: p.set_deck_eq_band(EngineDeck::B, "high", 0.9f); break;
      case 280: fx.set_filter(std::nullopt, FilterType::Bandpass, 8000.0f, 0.3f); break;
      case 290: fx.set_gater(std::nullopt, 32.0f, 1.0f, 0.95f, 0.49f); break;
      case 300: fx.set_delay(false, std::nullopt, std::nullopt, std::nullopt); break;
      case 305: fx.set_reverb(std::nullopt, 0.6f, 0.0f, std::nullopt); break;
      case 310: fx.set_flanger(std::nullopt, 5.0f, 0.1f, 0.95f, 1.0f); break;
      case 320: fx.set_phaser(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt); break;
      case 330: fx.set_delay(true, 2000.0f, 0.95f, 1.0f); break;
      case 340: fx.set_flanger(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt); break;
      case 350: fx.set_roll(std::nullopt, 2000.0f, std::nullopt); break;
      case 360: fx.set_filter(false, std::nullopt, std::nullopt, std::nullopt); break;
      case 370: fx.set_gater(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt); break;
      case 380: fx.set_reverb(false, std::nullopt, std::nullopt, std::nullopt); break;
      case 390: fx.set_roll(false, std::nullopt, std::nullopt); break;
      default: break;
    }
  }

  // Renders `frames` frames of the scene from its start, through the call
  // pattern and the script, as interleaved stereo.
  std::vector<float> render(RenderRig& rig, std::size_t frames) {
    set_up(rig);
    std::vector<float> all;
    all.reserve(2 * frames);
    std::size_t call = 0;
    while (all.size() < 2 * frames) {
      step(rig, call);
      const std::size_t n = std::min(kCallFrames[call % kCallFrames.size()], frames - all.size() / 2);
      const std::vector<float> part = rig.render(n);
      all.insert(all.end(), part.begin(), part.end());
      ++call;
      while (rig.drops.try_receive()) {
      }
    }
    return all;
  }

 private:
  std::shared_ptr<const scratch::ScratchSchedule> schedule_ =
      scratch::build_schedule(scratch::ScratchPattern::Baby, 1, 0, audio_engine::kEngineSampleRate, 124.0);
};

}  // namespace torvex::test
