#include "audio_engine/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace torvex::audio_engine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(AtomicParams, AFreshBlockLoadsTheDefaults) {
  AtomicParams params;
  const ParamFrame p = params.load();
  EXPECT_EQ(p, ParamFrame{});
  for (const DeckParamFrame& d : p.decks) {
    EXPECT_EQ(d.volume, 0.75f);
    EXPECT_EQ(d.eq_low, 0.5f);
    EXPECT_EQ(d.eq_mid, 0.5f);
    EXPECT_EQ(d.eq_high, 0.5f);
    EXPECT_EQ(d.rate, 1.0f);
    EXPECT_EQ(d.sync_rate, 1.0f);
    EXPECT_EQ(d.stretch_ratio, 1.0f);
    for (float g : d.stem_gains) EXPECT_EQ(g, 1.0f);
    EXPECT_TRUE(d.stems_enabled);
    EXPECT_EQ(d.tempo_range, TempoRange(TempoRange::Eight));
  }
  EXPECT_EQ(p.crossfader_position, 0.0f);
  EXPECT_EQ(p.crossfader_curve, kCurveSmooth);
  EXPECT_EQ(p.master_volume, 0.85f);
  EXPECT_EQ(p.master_cue_mix, 1.0f);
  for (const auto& slot : p.clips.slots) {
    EXPECT_EQ(slot.volume, 0.8f);
    EXPECT_EQ(slot.pitch_semitones, 0.0f);
    EXPECT_EQ(slot.mode, clip_engine::ClipPlayMode::OneShot);
  }
  EXPECT_EQ(p.clips.bus_gain, 1.0f);
  EXPECT_EQ(p.clips.quantize, clip_engine::ClipQuantize::Off);
  EXPECT_FALSE(params.deck_playing(EngineDeck::A));
  const auto platter = params.platter(EngineDeck::A).snapshot();
  EXPECT_EQ(platter.tau, 0.055f);
  EXPECT_EQ(platter.touch_gain, 12.0f);
  EXPECT_EQ(platter.release_gain, 20.0f);
}

// One row per clamp: the setter, the value written, the value read back.
struct ClampCase {
  const char* name;
  std::function<void(AtomicParams&, float)> set;
  std::function<float(const ParamFrame&)> get;
  float written;
  float expected;
};

TEST(AtomicParams, EverySetterClampsAndStoresTheDefaultForNonFiniteValues) {
  using D = EngineDeck;
  const std::vector<ClampCase> cases = {
      {"volume high", [](AtomicParams& a, float v) { a.set_deck_volume(D::B, v); },
       [](const ParamFrame& p) { return p.decks[1].volume; }, 1.5f, 1.0f},
      {"volume low", [](AtomicParams& a, float v) { a.set_deck_volume(D::B, v); },
       [](const ParamFrame& p) { return p.decks[1].volume; }, -0.2f, 0.0f},
      {"volume NaN", [](AtomicParams& a, float v) { a.set_deck_volume(D::B, v); },
       [](const ParamFrame& p) { return p.decks[1].volume; }, kNaN, 0.75f},
      {"gain low", [](AtomicParams& a, float v) { a.set_deck_gain(D::A, v); },
       [](const ParamFrame& p) { return p.decks[0].gain_db; }, -200.0f, -96.0f},
      {"gain high", [](AtomicParams& a, float v) { a.set_deck_gain(D::A, v); },
       [](const ParamFrame& p) { return p.decks[0].gain_db; }, 20.0f, 12.0f},
      {"gain inf", [](AtomicParams& a, float v) { a.set_deck_gain(D::A, v); },
       [](const ParamFrame& p) { return p.decks[0].gain_db; }, -kInf, 0.0f},
      {"trim high", [](AtomicParams& a, float v) { a.set_deck_trim(D::C, v); },
       [](const ParamFrame& p) { return p.decks[2].trim_db; }, 20.0f, 12.0f},
      {"trim low", [](AtomicParams& a, float v) { a.set_deck_trim(D::C, v); },
       [](const ParamFrame& p) { return p.decks[2].trim_db; }, -20.0f, -12.0f},
      {"trim NaN", [](AtomicParams& a, float v) { a.set_deck_trim(D::C, v); },
       [](const ParamFrame& p) { return p.decks[2].trim_db; }, kNaN, 0.0f},
      {"rate high 8%", [](AtomicParams& a, float v) { a.set_deck_rate(D::A, v); },
       [](const ParamFrame& p) { return p.decks[0].rate; }, 1.2f, 1.08f},
      {"rate low 8%", [](AtomicParams& a, float v) { a.set_deck_rate(D::A, v); },
       [](const ParamFrame& p) { return p.decks[0].rate; }, 0.5f, 0.92f},
      {"rate NaN", [](AtomicParams& a, float v) { a.set_deck_rate(D::A, v); },
       [](const ParamFrame& p) { return p.decks[0].rate; }, kNaN, 1.0f},
      {"sync rate low", [](AtomicParams& a, float v) { a.set_sync_rate(D::D, v); },
       [](const ParamFrame& p) { return p.decks[3].sync_rate; }, 0.0f, 0.01f},
      {"sync rate high", [](AtomicParams& a, float v) { a.set_sync_rate(D::D, v); },
       [](const ParamFrame& p) { return p.decks[3].sync_rate; }, 9.0f, 4.0f},
      {"sync rate inf", [](AtomicParams& a, float v) { a.set_sync_rate(D::D, v); },
       [](const ParamFrame& p) { return p.decks[3].sync_rate; }, kInf, 1.0f},
      {"stretch low", [](AtomicParams& a, float v) { a.set_stretch_ratio(D::A, v); },
       [](const ParamFrame& p) { return p.decks[0].stretch_ratio; }, 0.0f, 0.01f},
      {"stretch big", [](AtomicParams& a, float v) { a.set_stretch_ratio(D::A, v); },
       [](const ParamFrame& p) { return p.decks[0].stretch_ratio; }, 50.0f, 50.0f},
      {"stretch inf", [](AtomicParams& a, float v) { a.set_stretch_ratio(D::A, v); },
       [](const ParamFrame& p) { return p.decks[0].stretch_ratio; }, kInf, 1.0f},
      {"eq low band", [](AtomicParams& a, float v) { a.set_deck_eq_band(D::A, "low", v); },
       [](const ParamFrame& p) { return p.decks[0].eq_low; }, 2.0f, 1.0f},
      {"eq mid band", [](AtomicParams& a, float v) { a.set_deck_eq_band(D::A, "mid", v); },
       [](const ParamFrame& p) { return p.decks[0].eq_mid; }, -1.0f, 0.0f},
      {"eq high NaN", [](AtomicParams& a, float v) { a.set_deck_eq_band(D::A, "high", v); },
       [](const ParamFrame& p) { return p.decks[0].eq_high; }, kNaN, 0.5f},
      {"stem gain", [](AtomicParams& a, float v) { a.set_deck_stem_gain(D::B, 2, v); },
       [](const ParamFrame& p) { return p.decks[1].stem_gains[2]; }, 3.0f, 1.0f},
      {"stem gain NaN", [](AtomicParams& a, float v) { a.set_deck_stem_gain(D::B, 2, v); },
       [](const ParamFrame& p) { return p.decks[1].stem_gains[2]; }, kNaN, 1.0f},
      {"crossfader high", [](AtomicParams& a, float v) { a.set_crossfader_position(v); },
       [](const ParamFrame& p) { return p.crossfader_position; }, 3.0f, 1.0f},
      {"crossfader low", [](AtomicParams& a, float v) { a.set_crossfader_position(v); },
       [](const ParamFrame& p) { return p.crossfader_position; }, -3.0f, -1.0f},
      {"crossfader NaN", [](AtomicParams& a, float v) { a.set_crossfader_position(v); },
       [](const ParamFrame& p) { return p.crossfader_position; }, kNaN, 0.0f},
      {"master high", [](AtomicParams& a, float v) { a.set_master_volume(v); },
       [](const ParamFrame& p) { return p.master_volume; }, 1.5f, 1.0f},
      {"master low", [](AtomicParams& a, float v) { a.set_master_volume(v); },
       [](const ParamFrame& p) { return p.master_volume; }, -1.0f, 0.0f},
      {"master NaN", [](AtomicParams& a, float v) { a.set_master_volume(v); },
       [](const ParamFrame& p) { return p.master_volume; }, kNaN, 0.85f},
      {"cue mix high", [](AtomicParams& a, float v) { a.set_master_cue_mix(v); },
       [](const ParamFrame& p) { return p.master_cue_mix; }, 2.0f, 1.0f},
      {"cue mix NaN", [](AtomicParams& a, float v) { a.set_master_cue_mix(v); },
       [](const ParamFrame& p) { return p.master_cue_mix; }, kNaN, 1.0f},
      {"clip volume", [](AtomicParams& a, float v) { a.set_clip_volume(3, v); },
       [](const ParamFrame& p) { return p.clips.slots[3].volume; }, 1.7f, 1.0f},
      {"clip volume NaN", [](AtomicParams& a, float v) { a.set_clip_volume(3, v); },
       [](const ParamFrame& p) { return p.clips.slots[3].volume; }, kNaN, 0.8f},
      {"clip pitch high", [](AtomicParams& a, float v) { a.set_clip_pitch(15, v); },
       [](const ParamFrame& p) { return p.clips.slots[15].pitch_semitones; }, 30.0f, 12.0f},
      {"clip pitch low", [](AtomicParams& a, float v) { a.set_clip_pitch(15, v); },
       [](const ParamFrame& p) { return p.clips.slots[15].pitch_semitones; }, -30.0f, -12.0f},
      {"clip bus gain", [](AtomicParams& a, float v) { a.set_clip_bus_gain(v); },
       [](const ParamFrame& p) { return p.clips.bus_gain; }, 4.0f, 1.0f},
      {"clip bus NaN", [](AtomicParams& a, float v) { a.set_clip_bus_gain(v); },
       [](const ParamFrame& p) { return p.clips.bus_gain; }, kNaN, 1.0f},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.name);
    AtomicParams params;
    c.set(params, c.written);
    EXPECT_EQ(c.get(params.load()), c.expected);
  }
}

TEST(AtomicParams, TempoRangeChangesPullTheRateIntoTheNewRange) {
  AtomicParams params;
  params.set_deck_rate(EngineDeck::A, 1.2f);
  EXPECT_FLOAT_EQ(params.load().decks[0].rate, 1.08f);
  params.set_tempo_range(EngineDeck::A, TempoRange::Fifty);
  EXPECT_FLOAT_EQ(params.load().decks[0].rate, 1.08f);
  params.set_deck_rate(EngineDeck::A, 1.2f);
  EXPECT_FLOAT_EQ(params.load().decks[0].rate, 1.2f);
  params.set_tempo_range(EngineDeck::A, TempoRange::Eight);
  EXPECT_FLOAT_EQ(params.load().decks[0].rate, 1.08f);
  params.set_tempo_range(EngineDeck::A, TempoRange::Sixteen);
  params.set_deck_rate(EngineDeck::A, 0.5f);
  EXPECT_FLOAT_EQ(params.load().decks[0].rate, 0.84f);
}

TEST(AtomicParams, BandSettersTakeOnlyTheExactLowerCaseNames) {
  AtomicParams params;
  params.set_deck_eq_band(EngineDeck::A, "LOW", 0.0f);
  params.set_deck_eq_kill(EngineDeck::A, "Mid", true);
  EXPECT_EQ(params.load(), ParamFrame{});
  params.set_deck_eq_band(EngineDeck::A, "low", 0.2f);
  ParamFrame expected;
  expected.decks[0].eq_low = 0.2f;
  EXPECT_EQ(params.load(), expected);
  params.set_eq_band_all("high", 2.0f);
  params.set_eq_kill_all("mid", true);
  for (const auto& d : params.load().decks) {
    EXPECT_EQ(d.eq_high, 1.0f);
    EXPECT_TRUE(d.mid_kill);
  }
}

TEST(AtomicParams, OutOfRangeSlotsAndLanesChangeNothing) {
  AtomicParams params;
  params.set_clip_pitch(16, 5.0f);
  params.set_clip_volume(16, 0.1f);
  params.set_deck_stem_gain(EngineDeck::A, 4, 0.1f);
  params.set_deck_stem_kill(EngineDeck::A, 4, true);
  EXPECT_EQ(params.load(), ParamFrame{});
  EXPECT_EQ(params.clip_mode(16), clip_engine::ClipPlayMode::OneShot);
}

TEST(AtomicParams, UnknownCodesReadAsTheirDefaults) {
  AtomicParams params;
  params.set_crossfader_curve(7);
  params.clips().set_mode_code(2, 9);
  params.clips().set_quantize_code(4);
  const ParamFrame p = params.load();
  EXPECT_EQ(p.crossfader_curve, kCurveSmooth);
  EXPECT_EQ(p.clips.slots[2].mode, clip_engine::ClipPlayMode::OneShot);
  EXPECT_EQ(p.clips.quantize, clip_engine::ClipQuantize::Off);
  params.set_crossfader_curve(kCurveSharp);
  params.set_clip_mode(2, clip_engine::ClipPlayMode::Hold);
  params.set_clip_quantize(clip_engine::ClipQuantize::Phrase);
  EXPECT_EQ(params.load().crossfader_curve, kCurveSharp);
  EXPECT_EQ(params.clip_mode(2), clip_engine::ClipPlayMode::Hold);
  EXPECT_EQ(params.clip_quantize(), clip_engine::ClipQuantize::Phrase);
}

TEST(AtomicParams, ACopyIsAnotherHandleOnTheSameCells) {
  AtomicParams a;
  AtomicParams b = a;
  b.set_master_volume(0.3f);
  b.set_deck_playing(EngineDeck::C, true);
  EXPECT_EQ(a.load().master_volume, 0.3f);
  EXPECT_TRUE(a.deck_playing(EngineDeck::C));
}

TEST(AtomicPlatterParams, TouchClampsTheHandRateAndFeelsWriteTheirRows) {
  AtomicParams params;
  auto& platter = params.platter(EngineDeck::B);
  platter.set_touch(true, 9.0f);
  EXPECT_EQ(platter.snapshot().hand_rate, 4.0f);
  platter.set_touch(true, kNaN);
  EXPECT_EQ(platter.snapshot().hand_rate, 0.0f);
  platter.set_feel(scratch::PlatterFeel::Loose);
  EXPECT_EQ(platter.tau(), 0.145f);
  EXPECT_EQ(platter.touch_gain(), 4.5f);
  EXPECT_EQ(platter.release_gain(), 6.0f);
}

TEST(AtomicEffectsParams, AFreshBlockHasTheSwitchOnAndEveryEffectOff) {
  AtomicEffectsParams effects;
  const EffectsFrame e = effects.load();
  EXPECT_EQ(e, EffectsFrame{});
  EXPECT_TRUE(e.enabled);
  EXPECT_FALSE(e.reverb.enabled || e.delay.enabled || e.filter.enabled || e.flanger.enabled || e.phaser.enabled ||
               e.roll.enabled || e.gater.enabled);
  EXPECT_EQ(e.delay.time_ms, 320.0f);
  EXPECT_EQ(e.gater.rate_hz, 4.0f);
  EXPECT_EQ(e.filter.filter_type, effects::filter::FilterType::Lowpass);
}

struct EffectClampCase {
  const char* name;
  std::function<void(AtomicEffectsParams&, float)> set;
  std::function<float(const EffectsFrame&)> get;
  float written;
  float expected;
};

TEST(AtomicEffectsParams, EverySetterClampsAndStoresTheDefaultForNonFiniteValues) {
  using std::nullopt;
  const std::vector<EffectClampCase> cases = {
      {"eq band", [](AtomicEffectsParams& a, float v) { a.set_eq_band("mid", v); },
       [](const EffectsFrame& e) { return e.eq.mid; }, 3.0f, 1.0f},
      {"reverb mix", [](AtomicEffectsParams& a, float v) { a.set_reverb(nullopt, v, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.reverb.mix; }, -1.0f, 0.0f},
      {"reverb room", [](AtomicEffectsParams& a, float v) { a.set_reverb(nullopt, nullopt, v, nullopt); },
       [](const EffectsFrame& e) { return e.reverb.room_size; }, 2.0f, 1.0f},
      {"reverb damping", [](AtomicEffectsParams& a, float v) { a.set_reverb(nullopt, nullopt, nullopt, v); },
       [](const EffectsFrame& e) { return e.reverb.damping; }, kNaN, 0.4f},
      {"delay time low", [](AtomicEffectsParams& a, float v) { a.set_delay(nullopt, v, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.delay.time_ms; }, 0.5f, 1.0f},
      {"delay time high", [](AtomicEffectsParams& a, float v) { a.set_delay(nullopt, v, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.delay.time_ms; }, 5000.0f, 2000.0f},
      {"delay time NaN", [](AtomicEffectsParams& a, float v) { a.set_delay(nullopt, v, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.delay.time_ms; }, kNaN, 320.0f},
      {"delay feedback", [](AtomicEffectsParams& a, float v) { a.set_delay(nullopt, nullopt, v, nullopt); },
       [](const EffectsFrame& e) { return e.delay.feedback; }, 1.0f, 0.95f},
      {"delay mix", [](AtomicEffectsParams& a, float v) { a.set_delay(nullopt, nullopt, nullopt, v); },
       [](const EffectsFrame& e) { return e.delay.mix; }, 1.5f, 1.0f},
      {"filter cutoff low", [](AtomicEffectsParams& a, float v) { a.set_filter(nullopt, nullopt, v, nullopt); },
       [](const EffectsFrame& e) { return e.filter.cutoff_hz; }, 5.0f, 20.0f},
      {"filter cutoff high", [](AtomicEffectsParams& a, float v) { a.set_filter(nullopt, nullopt, v, nullopt); },
       [](const EffectsFrame& e) { return e.filter.cutoff_hz; }, 30000.0f, 20000.0f},
      {"filter cutoff inf", [](AtomicEffectsParams& a, float v) { a.set_filter(nullopt, nullopt, v, nullopt); },
       [](const EffectsFrame& e) { return e.filter.cutoff_hz; }, kInf, 1000.0f},
      {"filter resonance", [](AtomicEffectsParams& a, float v) { a.set_filter(nullopt, nullopt, nullopt, v); },
       [](const EffectsFrame& e) { return e.filter.resonance; }, 1.5f, 1.0f},
      {"flanger rate low",
       [](AtomicEffectsParams& a, float v) { a.set_flanger(nullopt, v, nullopt, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.flanger.rate_hz; }, 0.0f, 0.02f},
      {"flanger rate high",
       [](AtomicEffectsParams& a, float v) { a.set_flanger(nullopt, v, nullopt, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.flanger.rate_hz; }, 9.0f, 5.0f},
      {"flanger depth low",
       [](AtomicEffectsParams& a, float v) { a.set_flanger(nullopt, nullopt, v, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.flanger.depth_ms; }, 0.0f, 0.1f},
      {"flanger depth high",
       [](AtomicEffectsParams& a, float v) { a.set_flanger(nullopt, nullopt, v, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.flanger.depth_ms; }, 10.0f, 8.0f},
      {"flanger feedback",
       [](AtomicEffectsParams& a, float v) { a.set_flanger(nullopt, nullopt, nullopt, v, nullopt); },
       [](const EffectsFrame& e) { return e.flanger.feedback; }, -2.0f, -0.95f},
      {"flanger mix", [](AtomicEffectsParams& a, float v) { a.set_flanger(nullopt, nullopt, nullopt, nullopt, v); },
       [](const EffectsFrame& e) { return e.flanger.mix; }, 2.0f, 1.0f},
      {"phaser rate low", [](AtomicEffectsParams& a, float v) { a.set_phaser(nullopt, v, nullopt, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.phaser.rate_hz; }, 0.0f, 0.02f},
      {"phaser rate high", [](AtomicEffectsParams& a, float v) { a.set_phaser(nullopt, v, nullopt, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.phaser.rate_hz; }, 5.0f, 4.0f},
      {"phaser depth", [](AtomicEffectsParams& a, float v) { a.set_phaser(nullopt, nullopt, v, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.phaser.depth; }, 1.5f, 1.0f},
      {"phaser feedback", [](AtomicEffectsParams& a, float v) { a.set_phaser(nullopt, nullopt, nullopt, v, nullopt); },
       [](const EffectsFrame& e) { return e.phaser.feedback; }, 1.0f, 0.95f},
      {"phaser mix", [](AtomicEffectsParams& a, float v) { a.set_phaser(nullopt, nullopt, nullopt, nullopt, v); },
       [](const EffectsFrame& e) { return e.phaser.mix; }, kNaN, 0.3f},
      {"roll period low", [](AtomicEffectsParams& a, float v) { a.set_roll(nullopt, v, nullopt); },
       [](const EffectsFrame& e) { return e.roll.period_ms; }, 10.0f, 20.0f},
      {"roll period high", [](AtomicEffectsParams& a, float v) { a.set_roll(nullopt, v, nullopt); },
       [](const EffectsFrame& e) { return e.roll.period_ms; }, 5000.0f, 2000.0f},
      {"roll mix", [](AtomicEffectsParams& a, float v) { a.set_roll(nullopt, nullopt, v); },
       [](const EffectsFrame& e) { return e.roll.mix; }, -1.0f, 0.0f},
      {"gater rate low", [](AtomicEffectsParams& a, float v) { a.set_gater(nullopt, v, nullopt, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.gater.rate_hz; }, 0.0f, 0.1f},
      {"gater rate high", [](AtomicEffectsParams& a, float v) { a.set_gater(nullopt, v, nullopt, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.gater.rate_hz; }, 64.0f, 32.0f},
      {"gater depth", [](AtomicEffectsParams& a, float v) { a.set_gater(nullopt, nullopt, v, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.gater.depth; }, 2.0f, 1.0f},
      {"gater duty low", [](AtomicEffectsParams& a, float v) { a.set_gater(nullopt, nullopt, nullopt, v, nullopt); },
       [](const EffectsFrame& e) { return e.gater.duty_cycle; }, 0.0f, 0.05f},
      {"gater duty high", [](AtomicEffectsParams& a, float v) { a.set_gater(nullopt, nullopt, nullopt, v, nullopt); },
       [](const EffectsFrame& e) { return e.gater.duty_cycle; }, 1.0f, 0.95f},
      {"gater smoothness", [](AtomicEffectsParams& a, float v) { a.set_gater(nullopt, nullopt, nullopt, nullopt, v); },
       [](const EffectsFrame& e) { return e.gater.smoothness; }, 0.7f, 0.49f},
      {"gater smoothness NaN",
       [](AtomicEffectsParams& a, float v) { a.set_gater(nullopt, nullopt, nullopt, nullopt, v); },
       [](const EffectsFrame& e) { return e.gater.smoothness; }, kNaN, 0.15f},
  };
  for (const EffectClampCase& c : cases) {
    SCOPED_TRACE(c.name);
    AtomicEffectsParams effects;
    c.set(effects, c.written);
    EXPECT_EQ(c.get(effects.load()), c.expected);
  }
}

TEST(AtomicEffectsParams, AnUpdateStoresOnlyTheValuesGiven) {
  AtomicEffectsParams effects;
  effects.set_delay(std::nullopt, 0.5f, std::nullopt, std::nullopt);
  EffectsFrame expected;
  expected.delay.time_ms = 1.0f;
  EXPECT_EQ(effects.load(), expected);
  effects.set_filter(true, effects::filter::FilterType::Bandpass, std::nullopt, std::nullopt);
  expected.filter.enabled = true;
  expected.filter.filter_type = effects::filter::FilterType::Bandpass;
  EXPECT_EQ(effects.load(), expected);
}

TEST(AtomicEffectsParams, ACloneWrittenThroughOneHandleReadsBackThroughTheOther) {
  AtomicEffectsParams a;
  AtomicEffectsParams b = a;
  b.set_reverb(true, 0.5f, std::nullopt, std::nullopt);
  b.set_enabled(false);
  EXPECT_TRUE(a.load().reverb.enabled);
  EXPECT_EQ(a.load().reverb.mix, 0.5f);
  EXPECT_FALSE(a.load().enabled);
}

}  // namespace
}  // namespace torvex::audio_engine
