/*
 * Exercises the deck EQ, stem and effect calls twice over: headless, to show that text arguments
 * are checked before the engine is needed, and on a virtual output, where written values are read
 * back from the engine's frames. EQ and stem values land in the named deck's own frame, while
 * filter, delay, reverb, flanger, phaser, gater and roll share one block whichever deck is named.
 * State outlives a single test, so SetUp rewrites the shared block and tests that change a deck
 * put it back themselves.
 */
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_engine/params.h"
#include "audio_engine/realtime_engine.h"
#include "core_api/ffi/error_texts.h"
#include "effects/filter.h"
#include "engine/audio_engine/engine_test_support.h"
#include "ffi/effect_ops.h"
#include "support/env.h"

namespace torvex::ffi {
namespace {

using audio_engine::EffectsFrame;
using audio_engine::ParamFrame;
using effects::filter::FilterType;

constexpr const char* kBadBand = "[invalid_argument] band must be 'low', 'mid', or 'high'";
constexpr const char* kBadStem = "[invalid_argument] stem must be 'vocals', 'drums', 'bass', or 'other'";
constexpr const char* kBadFilter =
    "[invalid_argument] filter_type must be 'lpf'/'lowpass', 'hpf'/'highpass', or 'bpf'/'bandpass'";

// Folds success into "ok", so the table can compare every outcome as text and error() is not
// touched on a successful result.
std::string error_of(const FfiResult<void>& r) { return r ? std::string("ok") : r.error().to_string(); }

TEST(EffectOpsHeadless, TextIsCheckedInArgumentOrderBeforeTheEngine) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  struct Case {
    const char* label;
    // The call is wrapped so that it runs inside the loop, where a failure can be reported with
    // its label.
    std::function<FfiResult<void>()> call;
    const char* expected;
  };
  // Since no engine exists here, kNoEngine means that the text arguments were accepted. "HIGH"
  // gets that far, while "hi" stops at kBadBand. Letter case is ignored but spaces are not
  // trimmed, so "low " and " a" are refused. Where deck and band are both wrong, the deck's error
  // is the one returned.
  const std::vector<Case> cases = {
      {"bad deck before bad band", [] { return ffi_deck_eq("x", "hi", 0.5); }, kBadDeck},
      {"band hi", [] { return ffi_deck_eq("a", "hi", 0.5); }, kBadBand},
      {"band with a space", [] { return ffi_deck_eq_kill("a", "low ", true); }, kBadBand},
      {"band in capitals", [] { return ffi_deck_eq("a", "HIGH", 0.5); }, kNoEngine},
      {"stem vocal", [] { return ffi_deck_stem_level("b", "vocal", 0.5); }, kBadStem},
      {"stem kill bad deck", [] { return ffi_deck_stem_kill("e", "drums", true); }, kBadDeck},
      {"stems switch", [] { return ffi_deck_stems_enabled("C", false); }, kNoEngine},
      {"filter type lp", [] { return ffi_deck_filter("a", std::nullopt, "lp", std::nullopt, std::nullopt); },
       kBadFilter},
      {"filter bad deck first", [] { return ffi_deck_filter(" a", std::nullopt, "lp", std::nullopt, std::nullopt); },
       kBadDeck},
      {"roll with nothing present", [] { return ffi_deck_roll("a", std::nullopt, std::nullopt, std::nullopt); },
       kNoEngine},
      {"delay bad deck", [] { return ffi_deck_delay("", true, std::nullopt, std::nullopt, std::nullopt); }, kBadDeck},
      {"reset", [] { return ffi_effects_reset(); }, kNoEngine},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.call()), c.expected) << c.label;
}

class EffectOpsLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The virtual output is chosen before the engine is requested, as the engine must come up on
    // it.
    test::use_virtual_output_for_process_engine();
    engine_ = audio_engine::running_engine();
    ASSERT_NE(engine_, nullptr) << "no engine on the virtual output";
    // Every test starts from the block's defaults.
    ASSERT_TRUE(ffi_effects_reset());
    const EffectsFrame d{};
    // The reset above clears the switches but keeps the numbers, so those are written back here.
    // The writes go directly to the block because the ffi calls do not reach every value:
    // ffi_deck_gater, for one, has no smoothness argument.
    audio_engine::AtomicEffectsParams rack = engine_->effects();
    rack.set_filter(false, d.filter.filter_type, d.filter.cutoff_hz, d.filter.resonance);
    rack.set_delay(false, d.delay.time_ms, d.delay.feedback, d.delay.mix);
    rack.set_reverb(false, d.reverb.mix, d.reverb.room_size, d.reverb.damping);
    rack.set_flanger(false, d.flanger.rate_hz, d.flanger.depth_ms, d.flanger.feedback, d.flanger.mix);
    rack.set_phaser(false, d.phaser.rate_hz, d.phaser.depth, d.phaser.feedback, d.phaser.mix);
    rack.set_gater(false, d.gater.rate_hz, d.gater.depth, d.gater.duty_cycle, d.gater.smoothness);
    rack.set_roll(false, d.roll.period_ms, d.roll.mix);
  }
  // Loads a new frame on every call, so an assertion sees the latest write; a frame kept in a
  // variable stays as it was.
  EffectsFrame fx() const { return engine_->effects().load(); }
  ParamFrame params() const { return engine_->params().load(); }

  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
  // As a member it takes effect while the fixture is constructed, before SetUp asks for the
  // engine, and lasts until the fixture is destroyed.
  test::ScopedEnv not_headless_{"TORVEX_HEADLESS", std::nullopt};
};

TEST_F(EffectOpsLive, EqAndStemsArePerDeckAndClamped) {
  // Deck, band and stem names are accepted in any letter case. Out-of-range levels are pulled to
  // the nearest end instead of being refused: 1.7 becomes 1.0 and the stem level -0.5 becomes 0.0.
  ASSERT_TRUE(ffi_deck_eq("B", "HIGH", 1.7));
  ASSERT_TRUE(ffi_deck_eq("b", "Low", 0.25));
  ASSERT_TRUE(ffi_deck_eq_kill("b", "mId", true));
  ASSERT_TRUE(ffi_deck_stem_level("b", "Vocals", -0.5));
  ASSERT_TRUE(ffi_deck_stem_level("b", "other", 0.3));
  ASSERT_TRUE(ffi_deck_stem_kill("b", "BASS", true));
  ASSERT_TRUE(ffi_deck_stems_enabled("b", false));
  // Decks are indexed in letter order, so "b" is 1. Stems are indexed vocals 0, drums 1, bass 2
  // and other 3.
  const auto b = params().decks[1];
  EXPECT_EQ(b.eq_high, 1.0f);
  EXPECT_EQ(b.eq_low, 0.25f);
  EXPECT_TRUE(b.mid_kill);
  EXPECT_EQ(b.stem_gains[0], 0.0f);
  EXPECT_EQ(b.stem_gains[3], 0.3f);
  EXPECT_TRUE(b.stem_kills[2]);
  EXPECT_FALSE(b.stems_enabled);
  // Comparing with a default frame holds only if other tests in the process have restored deck A.
  const auto a = params().decks[0];
  EXPECT_EQ(a, audio_engine::DeckParamFrame{}) << "deck A is untouched";
  // Put deck B back for the other tests of this process.
  ASSERT_TRUE(ffi_deck_eq("b", "high", 0.5));
  ASSERT_TRUE(ffi_deck_eq("b", "low", 0.5));
  ASSERT_TRUE(ffi_deck_eq_kill("b", "mid", false));
  ASSERT_TRUE(ffi_deck_stem_level("b", "vocals", 1.0));
  ASSERT_TRUE(ffi_deck_stem_level("b", "other", 1.0));
  ASSERT_TRUE(ffi_deck_stem_kill("b", "bass", false));
  ASSERT_TRUE(ffi_deck_stems_enabled("b", true));
}

TEST_F(EffectOpsLive, FilterTypeSpellingsAndClamps) {
  struct Case {
    const char* text;
    FilterType type;
  };
  // Case is ignored, and the two words may be joined, hyphenated or underscored. The last entry
  // leaves the type at Bandpass, which the absent-type check further down relies on.
  for (const Case& c : {Case{"LPF", FilterType::Lowpass}, Case{"low_pass", FilterType::Lowpass},
                        Case{"Low-Pass", FilterType::Lowpass}, Case{"hpf", FilterType::Highpass},
                        Case{"HighPass", FilterType::Highpass}, Case{"high-pass", FilterType::Highpass},
                        Case{"Band-Pass", FilterType::Bandpass}, Case{"band_pass", FilterType::Bandpass}}) {
    ASSERT_TRUE(ffi_deck_filter("a", std::nullopt, c.text, std::nullopt, std::nullopt)) << c.text;
    EXPECT_EQ(fx().filter.filter_type, c.type) << c.text;
  }
  // Deck "c" writes to the same block that "a" used above. The cutoff of 5.0 is raised to 20 and
  // the resonance of 2.0 is lowered to 1.
  ASSERT_TRUE(ffi_deck_filter("c", true, std::nullopt, 5.0, 2.0));
  EXPECT_TRUE(fx().filter.enabled);
  EXPECT_EQ(fx().filter.cutoff_hz, 20.0f);
  EXPECT_EQ(fx().filter.resonance, 1.0f);
  EXPECT_EQ(fx().filter.filter_type, FilterType::Bandpass) << "an absent type stays";
  ASSERT_TRUE(ffi_deck_filter("a", std::nullopt, std::nullopt, 30000.0, std::nullopt));
  EXPECT_EQ(fx().filter.cutoff_hz, 20000.0f);
}

TEST_F(EffectOpsLive, RackValuesAreClampedToTheirRanges) {
  // The values are picked to fall outside the range: time 0.5 rises to 1, feedback 1.2 drops to
  // 0.95 and mix -1.0 rises to 0.
  ASSERT_TRUE(ffi_deck_delay("a", true, 0.5, 1.2, -1.0));
  EXPECT_EQ(fx().delay.time_ms, 1.0f);
  EXPECT_EQ(fx().delay.feedback, 0.95f);
  EXPECT_EQ(fx().delay.mix, 0.0f);
  // Flanger feedback may be negative, so -2.0 stops at -0.95 rather than at 0.
  ASSERT_TRUE(ffi_deck_flanger("a", true, 9.0, 0.0, -2.0, 0.5));
  EXPECT_EQ(fx().flanger.rate_hz, 5.0f);
  EXPECT_EQ(fx().flanger.depth_ms, 0.1f);
  EXPECT_EQ(fx().flanger.feedback, -0.95f);
  // A rate of 0.0 is raised to 0.02, so the phaser rate does not reach zero through this call.
  ASSERT_TRUE(ffi_deck_phaser("a", true, 0.0, 3.0, 2.0, 0.4));
  EXPECT_EQ(fx().phaser.rate_hz, 0.02f);
  EXPECT_EQ(fx().phaser.depth, 1.0f);
  EXPECT_EQ(fx().phaser.feedback, 0.95f);
  EXPECT_EQ(fx().phaser.mix, 0.4f);
  // The last argument is the duty cycle, raised from 0.01 to 0.05; the rate falls from 100 to 32.
  ASSERT_TRUE(ffi_deck_gater("a", true, 100.0, 0.7, 0.01));
  EXPECT_EQ(fx().gater.rate_hz, 32.0f);
  EXPECT_EQ(fx().gater.duty_cycle, 0.05f);
  const float smoothness = fx().gater.smoothness;
  EXPECT_EQ(smoothness, audio_engine::EffectsFrame{}.gater.smoothness) << "smoothness is not reachable here";
  ASSERT_TRUE(ffi_deck_roll("d", true, 5.0, 0.5));
  EXPECT_EQ(fx().roll.period_ms, 20.0f);
  EXPECT_EQ(fx().roll.mix, 0.5f);
}

TEST_F(EffectOpsLive, ReverbOfAnyDeckSwitchesTheSharedBlockAndLeavesAbsentValues) {
  // The values are compared with a frame taken just before the call, so the test does not depend
  // on what the defaults are.
  const EffectsFrame before = fx();
  ASSERT_TRUE(ffi_deck_reverb("b", true, std::nullopt, std::nullopt, std::nullopt));
  const EffectsFrame after = fx();
  EXPECT_TRUE(after.reverb.enabled);
  EXPECT_EQ(after.reverb.mix, before.reverb.mix);
  EXPECT_EQ(after.reverb.room_size, before.reverb.room_size);
  EXPECT_EQ(after.reverb.damping, before.reverb.damping);
}

TEST_F(EffectOpsLive, ResetSwitchesOnlyAndTheSettingsComeBack) {
  // The time is stored while the switch argument is absent, so it can be looked for again after
  // the reset.
  ASSERT_TRUE(ffi_deck_delay("a", std::nullopt, 500.0, std::nullopt, std::nullopt));
  ASSERT_TRUE(ffi_deck_eq("a", "low", 0.2));
  ASSERT_TRUE(ffi_deck_stem_kill("a", "drums", true));
  // The unary plus turns each lambda into a plain function pointer. Without it every lambda has
  // its own type and the braced list has no common element type to loop over.
  for (auto* on : {+[] { return ffi_deck_filter("a", true, std::nullopt, std::nullopt, std::nullopt); },
                   +[] { return ffi_deck_delay("a", true, std::nullopt, std::nullopt, std::nullopt); },
                   +[] { return ffi_deck_reverb("a", true, std::nullopt, std::nullopt, std::nullopt); },
                   +[] { return ffi_deck_flanger("a", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt); },
                   +[] { return ffi_deck_phaser("a", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt); },
                   +[] { return ffi_deck_gater("a", true, std::nullopt, std::nullopt, std::nullopt); },
                   +[] { return ffi_deck_roll("a", true, std::nullopt, std::nullopt); }}) {
    ASSERT_TRUE(on());
  }
  audio_engine::AtomicEffectsParams rack = engine_->effects();
  // Turned on explicitly, so that finding it still on after the reset shows the reset left it
  // alone.
  rack.set_enabled(true);
  ASSERT_TRUE(ffi_effects_reset());
  const EffectsFrame f = fx();
  EXPECT_FALSE(f.filter.enabled || f.delay.enabled || f.reverb.enabled || f.flanger.enabled || f.phaser.enabled ||
               f.gater.enabled || f.roll.enabled);
  EXPECT_TRUE(f.enabled) << "the overall switch is not one of the seven";
  // Deck values lie outside the reset as well: the low band and the drums kill (index 1) keep what
  // was set above.
  EXPECT_EQ(params().decks[0].eq_low, 0.2f);
  EXPECT_TRUE(params().decks[0].stem_kills[1]);
  // Switching the delay on with no values brings back the 500 stored before the reset.
  ASSERT_TRUE(ffi_deck_delay("a", true, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(fx().delay.time_ms, 500.0f);
  // SetUp does not restore deck values, and the EQ test expects deck A at its defaults.
  ASSERT_TRUE(ffi_deck_eq("a", "low", 0.5));
  ASSERT_TRUE(ffi_deck_stem_kill("a", "drums", false));
}

}  // namespace
}  // namespace torvex::ffi
