/*
 * Sends effect requests and one-shot triggers to a real engine and reads the outcome back from its
 * effect parameters. A request names a deck, whose track tempo turns a beat division into
 * milliseconds or hertz; units that need this clock are refused when the deck has none. Settings
 * persist between requests within a test, so later checks build on earlier ones. The JSON answers
 * are checked as well, against the request and the engine's current state.
 */
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_engine/params.h"
#include "audio_engine/realtime_engine.h"
#include "engine/audio_engine/engine_test_support.h"
#include "fx_suite/fx_suite.h"
#include "mcp_params/mcp_params.h"

namespace torvex::fx_suite {
namespace {

using audio_engine::EngineDeck;
using mcp_params::DeckId;
using mcp_params::FxBeatDiv;
using mcp_params::FxSetParams;
using mcp_params::FxTriggerParam;
using mcp_params::FxTriggerParams;
using mcp_params::FxUnitParam;
using nlohmann::json;

// Builds a new engine for each test, so effect settings left by one test cannot reach another. A
// failed ASSERT in SetUp keeps the test body from running without an engine.
class FxSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = test::make_engine();
    ASSERT_NE(engine_, nullptr);
  }
  // Deck `deck` holds a one-second track at `bpm`.
  void load(EngineDeck deck, std::optional<double> bpm) {
    auto audio = test::sine_audio(440.0, 48000, 0.1f, "/t/a.wav");
    audio.bpm = bpm;
    engine_->load_deck_audio_direct(deck, std::move(audio), false);
  }
  // Returned by value, so a frame kept from before a request can be compared with one taken after
  // it.
  audio_engine::EffectsFrame fx() const { return engine_->effects().load(); }

  // Leaves fields such as mix and enabled unset; tests fill in those they want changed.
  FxSetParams set(FxUnitParam unit, std::optional<FxBeatDiv> beats, bool sync = true) const {
    FxSetParams p;
    p.deck = DeckId::A;
    p.effect = unit;
    p.beat_sync = sync;
    p.beats = beats;
    return p;
  }

  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
};

TEST_F(FxSuite, BeatSyncedTimesAndRatesFollowTheDeckTempo) {
  load(EngineDeck::A, 128.0);
  struct Case {
    FxUnitParam unit;
    std::optional<FxBeatDiv> beats;
    double expected;
  };
  // One beat at 128 BPM lasts 60000 / 128 = 468.75 ms, so an eighth is 234.375 ms and a sixteenth
  // 117.1875 ms. Rates run the other way, as beats per second over the length in beats: a
  // sixteenth gives 2.1333 / 0.25 = 8.533 Hz, and the flanger's default of four beats 0.533 Hz.
  const std::vector<Case> cases = {
      {FxUnitParam::Echo, FxBeatDiv::Eighth, 234.375},
      {FxUnitParam::Delay, std::nullopt, 468.75},  // one beat
      {FxUnitParam::Roll, FxBeatDiv::Sixteenth, 117.1875},
      {FxUnitParam::Roll, std::nullopt, 234.375},  // half a beat
      {FxUnitParam::Gater, FxBeatDiv::Sixteenth, 128.0 / 60.0 / 0.25},
      {FxUnitParam::Flanger, std::nullopt, 128.0 / 60.0 / 4.0},
      {FxUnitParam::Phaser, FxBeatDiv::Quarter, 128.0 / 60.0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(apply_fx_set(*engine_, set(c.unit, c.beats)));
    const auto f = fx();
    // Echo and Delay both act on the one delay unit, so they are read from the same field.
    const double got = c.unit == FxUnitParam::Echo || c.unit == FxUnitParam::Delay ? f.delay.time_ms
                       : c.unit == FxUnitParam::Roll                               ? f.roll.period_ms
                       : c.unit == FxUnitParam::Gater                              ? f.gater.rate_hz
                       : c.unit == FxUnitParam::Flanger                            ? f.flanger.rate_hz
                                                                                   : f.phaser.rate_hz;
    // The parameters are floats and values such as 128 / 60 are not exact, hence the small
    // tolerance.
    EXPECT_NEAR(got, c.expected, 1e-4) << mcp_params::wire_name(c.unit);
  }
}

TEST_F(FxSuite, LongDivisionsAtASlowTempoAreClamped) {
  load(EngineDeck::A, 60.0);
  // Four beats at 60 BPM last 4000 ms, twice the limit of 2000 ms, which holds for the delay and
  // for the roll.
  ASSERT_TRUE(apply_fx_set(*engine_, set(FxUnitParam::Delay, FxBeatDiv::Four)));
  EXPECT_EQ(fx().delay.time_ms, 2000.0f);
  FxTriggerParams roll{DeckId::A, FxTriggerParam::RollFill, FxBeatDiv::Four, std::nullopt};
  ASSERT_TRUE(apply_fx_trigger(*engine_, roll));
  EXPECT_EQ(fx().roll.period_ms, 2000.0f);
  EXPECT_TRUE(fx().roll.enabled);
  EXPECT_EQ(fx().roll.mix, 1.0f);
}

TEST_F(FxSuite, OnlyClockedUnitsNeedATrackTempo) {
  // Beat sync is on and deck A holds no track, yet the request succeeds, because the reverb has no
  // time or rate to take from a tempo.
  FxSetParams reverb = set(FxUnitParam::Reverb, std::nullopt);
  reverb.mix = 0.4;
  const auto ok = apply_fx_set(*engine_, reverb);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(fx().reverb.mix, 0.4f);
  const auto before = fx();
  FxSetParams delay = set(FxUnitParam::Delay, FxBeatDiv::Half);
  // The mix would be valid alone. It is set to show that a refusal also drops the fields that need
  // no clock.
  delay.mix = 0.9;
  const auto refused = apply_fx_set(*engine_, delay);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "deck A has no beat clock");
  EXPECT_EQ(fx(), before) << "a refused request changes nothing";
  // A loaded track is not enough: without a BPM there is still no clock.
  load(EngineDeck::B, std::nullopt);
  delay.deck = DeckId::B;
  EXPECT_EQ(apply_fx_set(*engine_, delay).error().to_string(), "deck B has no beat clock");

  FxTriggerParams sweep{DeckId::C, FxTriggerParam::FilterSweepIn, std::nullopt, std::nullopt};
  ASSERT_TRUE(apply_fx_trigger(*engine_, sweep)) << "the sweep needs no clock";
  EXPECT_TRUE(fx().filter.enabled);
  EXPECT_EQ(fx().filter.cutoff_hz, 220.0f);
  FxTriggerParams chop{DeckId::C, FxTriggerParam::GateChop, std::nullopt, std::nullopt};
  EXPECT_EQ(apply_fx_trigger(*engine_, chop).error().to_string(), "deck C has no beat clock");
}

TEST_F(FxSuite, AnswersCarryTheReportAndTheRequest) {
  load(EngineDeck::A, 128.0);
  FxSetParams only_switch = set(FxUnitParam::Gater, std::nullopt, false);
  only_switch.enabled = true;
  const auto before = fx();
  const auto answer = apply_fx_set(*engine_, only_switch);
  ASSERT_TRUE(answer);
  const json& a = *answer;
  EXPECT_EQ(a["deck_clock"], "a");
  EXPECT_EQ(a["effect"], "gater");
  EXPECT_EQ(a["beat_sync"], false);
  auto after = fx();
  EXPECT_TRUE(after.gater.enabled);
  // Undoes the one permitted change, so comparing whole frames catches a change in any other
  // setting.
  after.gater.enabled = before.gater.enabled;
  EXPECT_EQ(after, before) << "a request with only enabled changes only the switch";
  std::vector<std::string> keys;
  for (const auto& [key, value] : a["state"].items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"delay", "enabled", "filter", "flanger", "gater", "phaser", "reverb", "roll"}));
  EXPECT_EQ(a["state"]["gater"]["enabled"], true);
  // The state in the answer must match the engine as it stands after the request, not as it was
  // before.
  EXPECT_EQ(a["state"], shared_state_json(fx()));
}

TEST_F(FxSuite, TriggersWriteTheirMacrosAndEnabledFalseTakesThemBack) {
  load(EngineDeck::A, 120.0);
  // This copy of the handle still writes to the engine's own parameters: what is set through it
  // shows up in fx() below.
  audio_engine::AtomicEffectsParams rack = engine_->effects();
  rack.set_enabled(false);
  const auto echo = trigger_echo_out(*engine_, DeckId::A);
  ASSERT_TRUE(echo);
  EXPECT_EQ((*echo)["trigger"], "echo_out");
  EXPECT_EQ((*echo)["enabled"], true);
  EXPECT_EQ((*echo)["deck_clock"], "a");
  auto f = fx();
  EXPECT_FALSE(f.enabled) << "the global switch is left alone";
  EXPECT_TRUE(f.filter.enabled);
  EXPECT_EQ(f.filter.filter_type, effects::filter::FilterType::Highpass);
  EXPECT_EQ(f.filter.cutoff_hz, 900.0f);
  // One beat at 120 BPM: 60000 / 120 = 500 ms. The punch-out below uses half a beat, 250 ms.
  EXPECT_EQ(f.delay.time_ms, 500.0f);
  EXPECT_EQ(f.delay.feedback, 0.72f);
  EXPECT_FALSE(f.reverb.enabled);

  FxTriggerParams punch{DeckId::A, FxTriggerParam::PunchOut, std::nullopt, std::nullopt};
  ASSERT_TRUE(apply_fx_trigger(*engine_, punch));
  f = fx();
  EXPECT_EQ(f.delay.time_ms, 250.0f);
  EXPECT_TRUE(f.reverb.enabled);
  EXPECT_EQ(f.reverb.room_size, 0.55f);
  FxTriggerParams chop{DeckId::A, FxTriggerParam::GateChop, std::nullopt, std::nullopt};
  ASSERT_TRUE(apply_fx_trigger(*engine_, chop));
  // Two beats per second over a quarter beat give 8 Hz.
  EXPECT_NEAR(fx().gater.rate_hz, 8.0, 1e-5);
  EXPECT_EQ(fx().gater.smoothness, 0.08f);
  // Switched on by hand so that the last check can tell that the off request leaves it running.
  rack.set_flanger(true, std::nullopt, std::nullopt, std::nullopt, std::nullopt);

  // Off needs no clock: deck D has no track.
  FxTriggerParams off{DeckId::D, FxTriggerParam::PunchOut, std::nullopt, false};
  const auto answer = apply_fx_trigger(*engine_, off);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->contains("deck_clock"));
  EXPECT_EQ((*answer)["enabled"], false);
  // Off reaches beyond the trigger's own units: the gater switched on by the gate chop stops too.
  // The reverb stays on although the punch-out itself had enabled it.
  f = fx();
  EXPECT_FALSE(f.delay.enabled || f.filter.enabled || f.roll.enabled || f.gater.enabled);
  EXPECT_EQ(f.delay.mix, 0.0f);
  EXPECT_TRUE(f.reverb.enabled && f.flanger.enabled) << "reverb, flanger and phaser stay";
}

}  // namespace
}  // namespace torvex::fx_suite
