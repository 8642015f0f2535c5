/*
 * Writes control values into parameter blocks through their setters and checks what a later load()
 * returns as a plain frame. AtomicParams holds the deck, crossfader, master and clip values and
 * hands out a platter block for a given deck; AtomicEffectsParams holds the effects. The clamp and
 * fallback tables pair a setter lambda with a getter lambda and run each row on a new block,
 * because copies of a block share their cells and a reused one would carry values from row to row.
 * Finite values are expected back limited to a range, while NaN and infinities are expected to
 * become the field's default.
 */
#include "audio_engine/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace torvex::audio_engine {
namespace {

// Comparisons with NaN are false, so a clamp made of plain less-than tests can pass it through
// unchanged. NaN is also unequal to itself, so a stored NaN would fail the exact comparisons
// below.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// An infinity would land on the nearest limit if it were merely clamped. The rows using it expect
// the default instead: negative infinity written as a deck gain reads back as 0 dB, not as the
// lower limit of -96 dB.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Pins the starting values twice: once as equality with a default-built ParamFrame, and once as
// literal numbers, field by field.
TEST(AtomicParams, AFreshBlockLoadsTheDefaults) {
  AtomicParams params;
  const ParamFrame p = params.load();
  // This equality alone would still hold if a default were changed in the block and in the frame
  // together. The literals that follow catch such a change.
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
    // The starting range decides the limits that a rate write meets on a fresh block: the rate
    // rows of the clamp table expect 0.92 and 1.08, which is 1 minus and plus 8 %.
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
  // The play flag and the platter values are read through the block's own accessors here, apart
  // from the loaded frame, so the comparison with ParamFrame{} above does not stand in for these
  // checks.
  EXPECT_FALSE(params.deck_playing(EngineDeck::A));
  const auto platter = params.platter(EngineDeck::A).snapshot();
  EXPECT_EQ(platter.tau, 0.055f);
  EXPECT_EQ(platter.touch_gain, 12.0f);
  EXPECT_EQ(platter.release_gain, 20.0f);
}

// One row per clamp: the setter, the value written, the value read back.
struct ClampCase {
  // Passed to SCOPED_TRACE, so a failure names its row; the shared assertion in the loop could not
  // tell the rows apart by itself.
  const char* name;
  // Receives the block as an argument instead of capturing one, which lets the loop supply a new
  // block to each row.
  std::function<void(AtomicParams&, float)> set;
  // Reads from a loaded frame, so a row covers the whole trip from setter through storage to
  // load().
  std::function<float(const ParamFrame&)> get;
  float written;
  // Compared with exact equality, so a clamp has to return the limit itself as a float and not a
  // value close to it.
  float expected;
};

// Out-of-range rows write a value beyond one limit and expect that limit; non-finite rows expect
// the default. Low and high limits take separate rows, since a single write can reach only one of
// them.
TEST(AtomicParams, EverySetterClampsAndStoresTheDefaultForNonFiniteValues) {
  using D = EngineDeck;
  // Some rows mark less obvious rules. A stretch ratio of 50.0 comes back unchanged, whereas a
  // sync rate of 9.0 is cut to 4.0; both have a floor of 0.01, so a written zero does not survive.
  // Where the default equals a limit, as with a stem gain of 1.0, the NaN row expects the same
  // number as the row for too large a value. Deck letters map to array positions: A is decks[0]
  // and D is decks[3].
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
    // Built inside the loop so that a row starts from defaults. The rate rows depend on it, as
    // their limits come from the deck's current tempo range.
    AtomicParams params;
    c.set(params, c.written);
    EXPECT_EQ(c.get(params.load()), c.expected);
  }
}

// Follows one deck's rate through a chain of range changes. The order matters, because each
// expectation builds on the rate and range left by the steps before it. EXPECT_FLOAT_EQ allows a
// few units of rounding in the last place.
TEST(AtomicParams, TempoRangeChangesPullTheRateIntoTheNewRange) {
  AtomicParams params;
  params.set_deck_rate(EngineDeck::A, 1.2f);
  EXPECT_FLOAT_EQ(params.load().decks[0].rate, 1.08f);
  // Widening the range does not bring back the 1.2 asked for earlier: only the clamped 1.08 was
  // kept, so the caller has to write the rate again to get the higher value.
  params.set_tempo_range(EngineDeck::A, TempoRange::Fifty);
  EXPECT_FLOAT_EQ(params.load().decks[0].rate, 1.08f);
  params.set_deck_rate(EngineDeck::A, 1.2f);
  EXPECT_FLOAT_EQ(params.load().decks[0].rate, 1.2f);
  // Narrowing acts at once on the stored rate. The 1.2 that was valid under Fifty exceeds the new
  // upper limit and becomes 1.08 with no further rate write.
  params.set_tempo_range(EngineDeck::A, TempoRange::Eight);
  EXPECT_FLOAT_EQ(params.load().decks[0].rate, 1.08f);
  params.set_tempo_range(EngineDeck::A, TempoRange::Sixteen);
  // The lower limit under Sixteen is 1 - 0.16 = 0.84, so a request for 0.5 stops there.
  params.set_deck_rate(EngineDeck::A, 0.5f);
  EXPECT_FLOAT_EQ(params.load().decks[0].rate, 0.84f);
}

// Band names are matched by exact text, and a name that does not match leaves the block as it was,
// with no error reported to the caller here.
TEST(AtomicParams, BandSettersTakeOnlyTheExactLowerCaseNames) {
  AtomicParams params;
  // The written values differ from the defaults, 0.0 against 0.5 for the band and true for the
  // kill, so a setter that ignored letter case would break the equality check below.
  params.set_deck_eq_band(EngineDeck::A, "LOW", 0.0f);
  params.set_deck_eq_kill(EngineDeck::A, "Mid", true);
  EXPECT_EQ(params.load(), ParamFrame{});
  params.set_deck_eq_band(EngineDeck::A, "low", 0.2f);
  // Starting from a default frame and changing one field makes the comparison cover the rest of
  // the frame too: a write that spilled into another band or deck would show up.
  ParamFrame expected;
  expected.decks[0].eq_low = 0.2f;
  EXPECT_EQ(params.load(), expected);
  // The setters for all decks clamp like the single-deck one, so 2.0 is stored as 1.0. The loop
  // then visits each deck in the frame to confirm that none was left out.
  params.set_eq_band_all("high", 2.0f);
  params.set_eq_kill_all("mid", true);
  for (const auto& d : params.load().decks) {
    EXPECT_EQ(d.eq_high, 1.0f);
    EXPECT_TRUE(d.mid_kill);
  }
}

// An index past the end has to be dropped, not wrapped or moved to the last element. Comparing the
// whole frame with the defaults would expose a write that landed on a neighbouring slot or lane.
TEST(AtomicParams, OutOfRangeSlotsAndLanesChangeNothing) {
  AtomicParams params;
  // Clip slots are counted from zero and 15 is used as a valid slot in the clamp table, which
  // makes 16 the first index outside.
  params.set_clip_pitch(16, 5.0f);
  params.set_clip_volume(16, 0.1f);
  // Stem lanes run from 0 to 3, so 4 is the first invalid one. The gain of 0.1 is far from the
  // default of 1.0 and would be noticed in any lane.
  params.set_deck_stem_gain(EngineDeck::A, 4, 0.1f);
  params.set_deck_stem_kill(EngineDeck::A, 4, true);
  EXPECT_EQ(params.load(), ParamFrame{});
  // Reading an invalid slot is defined as well: it gives OneShot, the same mode that an untouched
  // slot has.
  EXPECT_EQ(params.clip_mode(16), clip_engine::ClipPlayMode::OneShot);
}

// Curve, clip mode and quantize can be written as bare integers, so a number with no matching
// meaning must still load as something usable. The second half writes known values and checks that
// these fields do change.
TEST(AtomicParams, UnknownCodesReadAsTheirDefaults) {
  AtomicParams params;
  params.set_crossfader_curve(7);
  // The code setters are reached through clips() and take a number, unlike set_clip_mode and
  // set_clip_quantize further down, which take the enum and so are used here only with named
  // values.
  params.clips().set_mode_code(2, 9);
  params.clips().set_quantize_code(4);
  const ParamFrame p = params.load();
  EXPECT_EQ(p.crossfader_curve, kCurveSmooth);
  EXPECT_EQ(p.clips.slots[2].mode, clip_engine::ClipPlayMode::OneShot);
  EXPECT_EQ(p.clips.quantize, clip_engine::ClipQuantize::Off);
  // Without these writes the checks above could pass on a block whose fields were stuck at their
  // defaults. Sharp, Hold and Phrase all differ from the defaults.
  params.set_crossfader_curve(kCurveSharp);
  params.set_clip_mode(2, clip_engine::ClipPlayMode::Hold);
  params.set_clip_quantize(clip_engine::ClipQuantize::Phrase);
  EXPECT_EQ(params.load().crossfader_curve, kCurveSharp);
  EXPECT_EQ(params.clip_mode(2), clip_engine::ClipPlayMode::Hold);
  EXPECT_EQ(params.clip_quantize(), clip_engine::ClipQuantize::Phrase);
}

// Copying a block gives a second handle and not a second set of values. Code that needs
// independent parameters has to construct a new block, as the table loops do.
TEST(AtomicParams, ACopyIsAnotherHandleOnTheSameCells) {
  AtomicParams a;
  AtomicParams b = a;
  // Writes go through b and reads through a. One goes through the loaded frame and the other
  // through deck_playing, so sharing is shown for both ways of reading.
  b.set_master_volume(0.3f);
  b.set_deck_playing(EngineDeck::C, true);
  EXPECT_EQ(a.load().master_volume, 0.3f);
  EXPECT_TRUE(a.deck_playing(EngineDeck::C));
}

// Touch state and feel are written to the same platter block, but through separate setters and
// read back through separate accessors.
TEST(AtomicPlatterParams, TouchClampsTheHandRateAndFeelsWriteTheirRows) {
  AtomicParams params;
  // Bound by reference, so the writes below go to the platter that belongs to deck B inside
  // params.
  auto& platter = params.platter(EngineDeck::B);
  platter.set_touch(true, 9.0f);
  EXPECT_EQ(platter.snapshot().hand_rate, 4.0f);
  // The previous call left 4.0 behind, so reading 0.0 shows that a NaN hand rate is replaced and
  // does not simply leave the old value in place.
  platter.set_touch(true, kNaN);
  EXPECT_EQ(platter.snapshot().hand_rate, 0.0f);
  // One call sets three values together. All three differ from the fresh ones, which are 0.055, 12
  // and 20, so a value that the feel failed to write would be noticed.
  platter.set_feel(scratch::PlatterFeel::Loose);
  EXPECT_EQ(platter.tau(), 0.145f);
  EXPECT_EQ(platter.touch_gain(), 4.5f);
  EXPECT_EQ(platter.release_gain(), 6.0f);
}

// The block has an overall switch besides the one in each effect. The overall switch starts on, so
// turning on a single effect needs no second write to it.
TEST(AtomicEffectsParams, AFreshBlockHasTheSwitchOnAndEveryEffectOff) {
  AtomicEffectsParams effects;
  const EffectsFrame e = effects.load();
  EXPECT_EQ(e, EffectsFrame{});
  EXPECT_TRUE(e.enabled);
  // Joined with OR, so one effect that starts enabled is enough to fail the check, though the
  // message will not say which one it was.
  EXPECT_FALSE(e.reverb.enabled || e.delay.enabled || e.filter.enabled || e.flanger.enabled || e.phaser.enabled ||
               e.roll.enabled || e.gater.enabled);
  EXPECT_EQ(e.delay.time_ms, 320.0f);
  EXPECT_EQ(e.gater.rate_hz, 4.0f);
  EXPECT_EQ(e.filter.filter_type, effects::filter::FilterType::Lowpass);
}

// Every default of the effect block, with its value written out, next to the
// value a freshly built processor holds: the block takes its defaults from the
// effects' own state records, and neither may drift.
struct EffectDefaultCase {
  const char* name;
  // Evaluated later, in the loop, against a fresh block's frame. The processor value beside it is
  // already fixed when the row is built.
  std::function<float(const EffectsFrame&)> block;
  // Taken from the processor's state() right after construction, before it has handled audio or
  // had a parameter set.
  float processor;
  // The written-out number serves as the common reference: block and processor are each compared
  // with it, so a failure shows which side moved.
  float expected;
};

// Builds one processor for each effect and lines its initial state up with a fresh parameter
// block. If the two disagreed, loading the parameters for the first time would alter an effect
// that nobody had touched.
TEST(AtomicEffectsParams, EveryDefaultIsTheEffectsOwn) {
  constexpr std::uint32_t kRate = 48000;
  const effects::reverb::ReverbProcessor reverb(kRate);
  const effects::delay::DelayProcessor delay(kRate);
  const effects::filter::FilterProcessor filter(kRate);
  const effects::flanger::FlangerProcessor flanger(kRate);
  const effects::phaser::PhaserProcessor phaser(kRate);
  const effects::roll::RollProcessor roll(kRate);
  const effects::gater::GaterProcessor gater(kRate);
  const effects::eq::EqProcessor eq(kRate);
  // Turns a switch into 1.0 or 0.0 so that on/off fields fit in the same float table as the
  // numeric ones. Rows that call it inside their getter capture it by reference, so the table must
  // not outlive this scope.
  auto flag = [](bool on) { return on ? 1.0f : 0.0f; };
  // The filter type goes through code() and a cast to float for the same reason, and its default
  // is expected as code 0. Adding a field to an effect's state calls for a new row here, since the
  // table does not discover fields by itself.
  const std::vector<EffectDefaultCase> cases = {
      {"eq low", [](const EffectsFrame& e) { return e.eq.low; }, eq.state().low, 0.5f},
      {"eq mid", [](const EffectsFrame& e) { return e.eq.mid; }, eq.state().mid, 0.5f},
      {"eq high", [](const EffectsFrame& e) { return e.eq.high; }, eq.state().high, 0.5f},
      {"eq low kill", [&](const EffectsFrame& e) { return flag(e.eq.low_kill); }, flag(eq.state().low_kill), 0.0f},
      {"eq mid kill", [&](const EffectsFrame& e) { return flag(e.eq.mid_kill); }, flag(eq.state().mid_kill), 0.0f},
      {"eq high kill", [&](const EffectsFrame& e) { return flag(e.eq.high_kill); }, flag(eq.state().high_kill), 0.0f},
      {"reverb enabled", [&](const EffectsFrame& e) { return flag(e.reverb.enabled); }, flag(reverb.state().enabled),
       0.0f},
      {"reverb mix", [](const EffectsFrame& e) { return e.reverb.mix; }, reverb.state().mix, 0.2f},
      {"reverb room size", [](const EffectsFrame& e) { return e.reverb.room_size; }, reverb.state().room_size, 0.5f},
      {"reverb damping", [](const EffectsFrame& e) { return e.reverb.damping; }, reverb.state().damping, 0.4f},
      {"delay enabled", [&](const EffectsFrame& e) { return flag(e.delay.enabled); }, flag(delay.state().enabled),
       0.0f},
      {"delay time", [](const EffectsFrame& e) { return e.delay.time_ms; }, delay.state().time_ms, 320.0f},
      {"delay feedback", [](const EffectsFrame& e) { return e.delay.feedback; }, delay.state().feedback, 0.35f},
      {"delay mix", [](const EffectsFrame& e) { return e.delay.mix; }, delay.state().mix, 0.2f},
      {"filter enabled", [&](const EffectsFrame& e) { return flag(e.filter.enabled); }, flag(filter.state().enabled),
       0.0f},
      {"filter type",
       [](const EffectsFrame& e) { return static_cast<float>(effects::filter::code(e.filter.filter_type)); },
       static_cast<float>(effects::filter::code(filter.state().filter_type)), 0.0f},
      {"filter cutoff", [](const EffectsFrame& e) { return e.filter.cutoff_hz; }, filter.state().cutoff_hz, 1000.0f},
      {"filter resonance", [](const EffectsFrame& e) { return e.filter.resonance; }, filter.state().resonance, 0.5f},
      {"flanger enabled", [&](const EffectsFrame& e) { return flag(e.flanger.enabled); }, flag(flanger.state().enabled),
       0.0f},
      {"flanger rate", [](const EffectsFrame& e) { return e.flanger.rate_hz; }, flanger.state().rate_hz, 0.25f},
      {"flanger depth", [](const EffectsFrame& e) { return e.flanger.depth_ms; }, flanger.state().depth_ms, 2.5f},
      {"flanger feedback", [](const EffectsFrame& e) { return e.flanger.feedback; }, flanger.state().feedback, 0.2f},
      {"flanger mix", [](const EffectsFrame& e) { return e.flanger.mix; }, flanger.state().mix, 0.25f},
      {"phaser enabled", [&](const EffectsFrame& e) { return flag(e.phaser.enabled); }, flag(phaser.state().enabled),
       0.0f},
      {"phaser rate", [](const EffectsFrame& e) { return e.phaser.rate_hz; }, phaser.state().rate_hz, 0.2f},
      {"phaser depth", [](const EffectsFrame& e) { return e.phaser.depth; }, phaser.state().depth, 0.6f},
      {"phaser feedback", [](const EffectsFrame& e) { return e.phaser.feedback; }, phaser.state().feedback, 0.15f},
      {"phaser mix", [](const EffectsFrame& e) { return e.phaser.mix; }, phaser.state().mix, 0.3f},
      {"roll enabled", [&](const EffectsFrame& e) { return flag(e.roll.enabled); }, flag(roll.state().enabled), 0.0f},
      {"roll period", [](const EffectsFrame& e) { return e.roll.period_ms; }, roll.state().period_ms, 250.0f},
      {"roll mix", [](const EffectsFrame& e) { return e.roll.mix; }, roll.state().mix, 1.0f},
      {"gater enabled", [&](const EffectsFrame& e) { return flag(e.gater.enabled); }, flag(gater.state().enabled),
       0.0f},
      {"gater rate", [](const EffectsFrame& e) { return e.gater.rate_hz; }, gater.state().rate_hz, 4.0f},
      {"gater depth", [](const EffectsFrame& e) { return e.gater.depth; }, gater.state().depth, 0.8f},
      {"gater duty cycle", [](const EffectsFrame& e) { return e.gater.duty_cycle; }, gater.state().duty_cycle, 0.5f},
      {"gater smoothness", [](const EffectsFrame& e) { return e.gater.smoothness; }, gater.state().smoothness, 0.15f},
  };
  // One frame can serve all rows because nothing in this loop writes to the block.
  const EffectsFrame fresh = AtomicEffectsParams().load();
  // The overall switch is checked on its own, as no single processor has a matching value that
  // could fill a row.
  EXPECT_TRUE(fresh.enabled);
  for (const EffectDefaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.block(fresh), c.expected);
    EXPECT_EQ(c.processor, c.expected);
  }
}

// A non-finite value puts the effect's own default back, for every value of
// every effect: each row first stores 0.03 (inside every range, unlike any
// default), then NaN.
struct EffectFallbackCase {
  // Names the row in failure output; it matters more here because several assertions share one
  // loop body.
  const char* name;
  // Called twice on the same block, first with an ordinary number and then with NaN, so it must
  // pass its argument on in a form that stays NaN.
  std::function<void(AtomicEffectsParams&, float)> set;
  std::function<float(const EffectsFrame&)> get;
};

TEST(AtomicEffectsParams, ANonFiniteValueStoresTheEffectsOwnDefault) {
  using std::nullopt;
  // Some setters multiply the input to bring 0.03 inside the field's range. Delay time becomes 3
  // ms, since 0.03 ms would be raised to the 1 ms minimum, and filter cutoff becomes 30 Hz, just
  // above its 20 Hz floor. The factor does not disturb the second write, because NaN times any
  // number is still NaN. The nullopt arguments leave the effect's other values alone, so each row
  // moves a single field.
  const std::vector<EffectFallbackCase> cases = {
      {"eq low", [](AtomicEffectsParams& a, float v) { a.set_eq_band("low", v); },
       [](const EffectsFrame& e) { return e.eq.low; }},
      {"eq mid", [](AtomicEffectsParams& a, float v) { a.set_eq_band("mid", v); },
       [](const EffectsFrame& e) { return e.eq.mid; }},
      {"eq high", [](AtomicEffectsParams& a, float v) { a.set_eq_band("high", v); },
       [](const EffectsFrame& e) { return e.eq.high; }},
      {"reverb mix", [](AtomicEffectsParams& a, float v) { a.set_reverb(nullopt, v, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.reverb.mix; }},
      {"reverb room size", [](AtomicEffectsParams& a, float v) { a.set_reverb(nullopt, nullopt, v, nullopt); },
       [](const EffectsFrame& e) { return e.reverb.room_size; }},
      {"reverb damping", [](AtomicEffectsParams& a, float v) { a.set_reverb(nullopt, nullopt, nullopt, v); },
       [](const EffectsFrame& e) { return e.reverb.damping; }},
      {"delay time", [](AtomicEffectsParams& a, float v) { a.set_delay(nullopt, v * 100.0f, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.delay.time_ms; }},
      {"delay feedback", [](AtomicEffectsParams& a, float v) { a.set_delay(nullopt, nullopt, v, nullopt); },
       [](const EffectsFrame& e) { return e.delay.feedback; }},
      {"delay mix", [](AtomicEffectsParams& a, float v) { a.set_delay(nullopt, nullopt, nullopt, v); },
       [](const EffectsFrame& e) { return e.delay.mix; }},
      {"filter cutoff", [](AtomicEffectsParams& a, float v) { a.set_filter(nullopt, nullopt, v * 1000.0f, nullopt); },
       [](const EffectsFrame& e) { return e.filter.cutoff_hz; }},
      {"filter resonance", [](AtomicEffectsParams& a, float v) { a.set_filter(nullopt, nullopt, nullopt, v); },
       [](const EffectsFrame& e) { return e.filter.resonance; }},
      {"flanger rate", [](AtomicEffectsParams& a, float v) { a.set_flanger(nullopt, v, nullopt, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.flanger.rate_hz; }},
      {"flanger depth",
       [](AtomicEffectsParams& a, float v) { a.set_flanger(nullopt, nullopt, v * 10.0f, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.flanger.depth_ms; }},
      {"flanger feedback",
       [](AtomicEffectsParams& a, float v) { a.set_flanger(nullopt, nullopt, nullopt, v, nullopt); },
       [](const EffectsFrame& e) { return e.flanger.feedback; }},
      {"flanger mix", [](AtomicEffectsParams& a, float v) { a.set_flanger(nullopt, nullopt, nullopt, nullopt, v); },
       [](const EffectsFrame& e) { return e.flanger.mix; }},
      {"phaser rate", [](AtomicEffectsParams& a, float v) { a.set_phaser(nullopt, v, nullopt, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.phaser.rate_hz; }},
      {"phaser depth", [](AtomicEffectsParams& a, float v) { a.set_phaser(nullopt, nullopt, v, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.phaser.depth; }},
      {"phaser feedback", [](AtomicEffectsParams& a, float v) { a.set_phaser(nullopt, nullopt, nullopt, v, nullopt); },
       [](const EffectsFrame& e) { return e.phaser.feedback; }},
      {"phaser mix", [](AtomicEffectsParams& a, float v) { a.set_phaser(nullopt, nullopt, nullopt, nullopt, v); },
       [](const EffectsFrame& e) { return e.phaser.mix; }},
      {"roll period", [](AtomicEffectsParams& a, float v) { a.set_roll(nullopt, v * 1000.0f, nullopt); },
       [](const EffectsFrame& e) { return e.roll.period_ms; }},
      {"roll mix", [](AtomicEffectsParams& a, float v) { a.set_roll(nullopt, nullopt, v); },
       [](const EffectsFrame& e) { return e.roll.mix; }},
      {"gater rate",
       [](AtomicEffectsParams& a, float v) { a.set_gater(nullopt, v * 10.0f, nullopt, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.gater.rate_hz; }},
      {"gater depth", [](AtomicEffectsParams& a, float v) { a.set_gater(nullopt, nullopt, v, nullopt, nullopt); },
       [](const EffectsFrame& e) { return e.gater.depth; }},
      {"gater duty cycle",
       [](AtomicEffectsParams& a, float v) { a.set_gater(nullopt, nullopt, nullopt, v * 10.0f, nullopt); },
       [](const EffectsFrame& e) { return e.gater.duty_cycle; }},
      {"gater smoothness", [](AtomicEffectsParams& a, float v) { a.set_gater(nullopt, nullopt, nullopt, nullopt, v); },
       [](const EffectsFrame& e) { return e.gater.smoothness; }},
  };
  // Loaded once from an untouched block and used as the reference for all rows, which keeps the
  // numbers themselves out of this test; they are pinned by the default table above.
  const EffectsFrame defaults = AtomicEffectsParams().load();
  for (const EffectFallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    AtomicEffectsParams effects;
    c.set(effects, 0.03f);
    // Proves that the first write took effect. Otherwise a setter that did nothing would also pass
    // the NaN check, since the field would still hold its default. As an ASSERT it leaves the test
    // on failure, so later rows are not run.
    ASSERT_NE(c.get(effects.load()), c.get(defaults));
    c.set(effects, kNaN);
    // This can hold only if the NaN write stored something new: keeping the earlier value or
    // storing the NaN would both compare unequal to the default.
    EXPECT_EQ(c.get(effects.load()), c.get(defaults));
    // Widens the check to the whole frame, which catches a setter that restores its own field but
    // disturbs another one along the way.
    EXPECT_EQ(effects.load(), defaults);
  }
}

// Shaped like ClampCase but aimed at the effects block. Unlike EffectFallbackCase, a row carries
// its own input and result, so limits can be given directly in the field's units, such as
// milliseconds or hertz.
struct EffectClampCase {
  const char* name;
  std::function<void(AtomicEffectsParams&, float)> set;
  std::function<float(const EffectsFrame&)> get;
  // Passed to the setter unscaled, so the number in the row is exactly what the block receives.
  float written;
  float expected;
};

// Covers the limits of the effect values, with one write per row. Non-finite input appears in a
// few rows only, because the fallback table above already goes through the fields one by one.
TEST(AtomicEffectsParams, EverySetterClampsAndStoresTheDefaultForNonFiniteValues) {
  using std::nullopt;
  // Not all ranges end at 0 and 1. Delay feedback of 1.0 is cut to 0.95, which keeps it below
  // unity, and flanger feedback may be negative, so -2.0 stops at -0.95 and not at zero. Gater
  // duty stays between 0.05 and 0.95, and smoothness ends at 0.49, so 0.7 is lowered to that. An
  // infinite cutoff gives the default of 1000 Hz, whereas a finite 30000 Hz gives the upper limit
  // of 20000 Hz.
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
    // A new block per row keeps an earlier write to the same effect from standing in for a clamp
    // that did not happen.
    AtomicEffectsParams effects;
    c.set(effects, c.written);
    EXPECT_EQ(c.get(effects.load()), c.expected);
  }
}

// Effect setters take optionals: an empty one means that the stored value stays, which is
// different from writing the default. Whole-frame comparisons show that the fields left out did
// not move.
TEST(AtomicEffectsParams, AnUpdateStoresOnlyTheValuesGiven) {
  AtomicEffectsParams effects;
  // The input is also below the minimum, so the time is expected as 1.0 ms. Leaving out the first
  // argument keeps the delay switched off even though one of its values was changed.
  effects.set_delay(std::nullopt, 0.5f, std::nullopt, std::nullopt);
  EffectsFrame expected;
  expected.delay.time_ms = 1.0f;
  EXPECT_EQ(effects.load(), expected);
  effects.set_filter(true, effects::filter::FilterType::Bandpass, std::nullopt, std::nullopt);
  // The expected frame is extended, not rebuilt. It still holds the delay time of 1.0 ms, so the
  // last comparison also shows that a filter update leaves an earlier delay update in place.
  expected.filter.enabled = true;
  expected.filter.filter_type = effects::filter::FilterType::Bandpass;
  EXPECT_EQ(effects.load(), expected);
}

// The effects block follows the same handle rule as AtomicParams: a copy shares its storage with
// the source, so either handle can be used to write what the other reads.
TEST(AtomicEffectsParams, ACloneWrittenThroughOneHandleReadsBackThroughTheOther) {
  AtomicEffectsParams a;
  AtomicEffectsParams b = a;
  b.set_reverb(true, 0.5f, std::nullopt, std::nullopt);
  // Clearing the overall switch does not clear the reverb's own one. Both are checked after this
  // call, and the reverb still reads as enabled with its mix of 0.5.
  b.set_enabled(false);
  EXPECT_TRUE(a.load().reverb.enabled);
  EXPECT_EQ(a.load().reverb.mix, 0.5f);
  EXPECT_FALSE(a.load().enabled);
}

}  // namespace
}  // namespace torvex::audio_engine
