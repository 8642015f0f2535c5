// The shell's mixer commands: the model's snapshot, the refusals, the
// clamps, and the values reaching the engine on the run's JACK server.

#include "mixer_commands/mixer_commands.h"

#include <gtest/gtest.h>

#include "audio_engine/realtime_engine.h"
#include "support/env.h"
#include "support/test_shell.h"
#include "support/wait.h"

namespace torvex::mixer_commands {
namespace {

using audio_engine::EngineDeck;

// Pins the whole JSON text, so a renamed key, a changed key order or a different default fails
// here.
TEST(MixerCommands, StartsAtTheInitialValues) {
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  auto state = init_mixer();
  EXPECT_EQ(foundation::dump_json(*get_mixer_state(*state)),
            R"({"crossfader_position":0.0,"crossfader_curve":"smooth","master_volume":0.85,"master_cue_mix":1.0,)"
            R"("deck_a":{"volume":0.75,"gain_db":0.0,"trim_db":0.0,"cue_enabled":false},)"
            R"("deck_b":{"volume":0.75,"gain_db":0.0,"trim_db":0.0,"cue_enabled":false}})");
  EXPECT_EQ(foundation::dump_json(*get_vu_levels(*state)),
            R"({"deck_a_level":0.0,"deck_a_peak":0.0,"deck_b_level":0.0,"deck_b_peak":0.0})");
}

TEST(MixerCommands, RefusesOtherDecksAndCurvesAndClampsNumbers) {
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  auto state = init_mixer();
  // Only decks a and b exist for the mixer, although the loop commands also take c and d. The text
  // is matched without trimming, so " a" is refused.
  for (const char* deck : {"c", "d", "", " a", "deck a"}) {
    EXPECT_EQ(set_deck_volume(*state, deck, 0.5f).error(),
              "Invalid deck: " + std::string(deck) + ". Must be 'a' or 'b'");
    EXPECT_EQ(toggle_headphone_cue(*state, deck, true).error(),
              "Invalid deck: " + std::string(deck) + ". Must be 'a' or 'b'");
  }
  // Curve names must match exactly, case included. Deck names are more lenient: "B" is accepted
  // below.
  for (const char* curve : {"Sharp", "SMOOTH", " linear", "steep"}) {
    EXPECT_EQ(set_crossfader_curve(*state, curve).error(),
              "Invalid crossfader curve: " + std::string(curve) + ". Must be 'linear', 'smooth', or 'sharp'");
  }
  // Numbers out of range succeed and are stored at the nearest limit: volume 2.0 becomes 1.0, gain
  // -200 becomes -96, trim 50 becomes 12, crossfader 3.0 becomes 1.0 and cue mix -1.0 becomes 0.0.
  // The master volume of 0.5 is in range and stays as it is.
  ASSERT_TRUE(set_deck_volume(*state, "B", 2.0f));
  ASSERT_TRUE(set_deck_gain(*state, "a", -200.0f));
  ASSERT_TRUE(set_deck_trim(*state, "b", 50.0f));
  ASSERT_TRUE(set_crossfader_position(*state, 3.0f));
  ASSERT_TRUE(set_master_cue_mix(*state, -1.0f));
  ASSERT_TRUE(set_master_volume(*state, 0.5f));
  ASSERT_TRUE(set_crossfader_curve(*state, "sharp"));
  ASSERT_TRUE(toggle_headphone_cue(*state, "a", true));
  ASSERT_TRUE(toggle_headphone_cue(*state, "a", true)) << "sets, does not flip";
  // Deck a's volume is still 0.75, which also shows that the refused calls with " a" and "deck a"
  // left the model alone.
  EXPECT_EQ(foundation::dump_json(*get_mixer_state(*state)),
            R"({"crossfader_position":1.0,"crossfader_curve":"sharp","master_volume":0.5,"master_cue_mix":0.0,)"
            R"("deck_a":{"volume":0.75,"gain_db":-96.0,"trim_db":0.0,"cue_enabled":true},)"
            R"("deck_b":{"volume":1.0,"gain_db":0.0,"trim_db":12.0,"cue_enabled":false}})");
}

// Unlike its neighbours this test does not set TORVEX_HEADLESS, since it needs the real engine.
TEST(MixerCommands, SettersReachTheEngineAndTheMetersComeFromIt) {
  auto state = init_mixer();
  ASSERT_TRUE(set_deck_volume(*state, "a", 0.3f));  // starts the engine
  // Asked for only after the first setter, because it is that call which brings the engine up.
  auto engine = audio_engine::started_engine();
  ASSERT_NE(engine, nullptr) << "no engine on the JACK server";
  ASSERT_TRUE(set_deck_gain(*state, "b", 6.0f));
  ASSERT_TRUE(set_deck_trim(*state, "a", -3.0f));
  ASSERT_TRUE(toggle_headphone_cue(*state, "b", true));
  ASSERT_TRUE(set_crossfader_position(*state, -0.4f));
  ASSERT_TRUE(set_crossfader_curve(*state, "linear"));
  ASSERT_TRUE(set_master_volume(*state, 0.6f));
  ASSERT_TRUE(set_master_cue_mix(*state, 0.25f));
  // One load gives a single set of values to compare. The inputs are all within their limits, so
  // they must arrive unclamped and exact float comparison is right.
  const auto p = engine->params().load();
  EXPECT_EQ(p.decks[EngineDeck::A].volume, 0.3f);
  EXPECT_EQ(p.decks[EngineDeck::B].gain_db, 6.0f);
  EXPECT_EQ(p.decks[EngineDeck::A].trim_db, -3.0f);
  EXPECT_TRUE(p.decks[EngineDeck::B].cue_enabled);
  EXPECT_EQ(p.crossfader_position, -0.4f);
  EXPECT_EQ(p.crossfader_curve, audio_engine::kCurveLinear);
  EXPECT_EQ(p.master_volume, 0.6f);
  EXPECT_EQ(p.master_cue_mix, 0.25f);

  // A value set on the engine by another path does not show in the model.
  auto params = engine->params();
  params.set_master_volume(0.1f);
  // Setters write from the model to the engine and nothing flows back, so the model still holds
  // the 0.6 set earlier. The comparison with the double 0.6 also needs the float to be written in
  // its short decimal form: 0.6f widened directly would be about 0.60000002.
  EXPECT_EQ((*get_mixer_state(*state))["master_volume"], 0.6);

  // The model's meter fields are not what the engine reads.
  state->mixer->mixer.deck_a.vu_level = 0.9f;
  // The 0.9 planted in the model must not show up, as the command answers with the engine's own
  // meter while an engine runs.
  EXPECT_EQ((*get_vu_levels(*state))["deck_a_level"], 0.0) << "the silent engine's meter";
}

TEST(MixerCommands, TheMeterEmitterSendsVuMeterUpdates) {
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  test::TestShell shell;
  auto state = init_mixer();
  // Headless there is no engine to measure anything, so a value planted in the model can be
  // followed into the emitted event.
  state->mixer->mixer.deck_b.vu_peak = 0.5f;
  vu_meter_service::VuMeterService service;
  service.start(state->mixer, vu_meter_emitter(shell.handle()));
  // Waiting for two events shows that the service keeps sending and does not stop after the first.
  ASSERT_TRUE(test::wait_until([&] { return shell.payloads("vu-meter-update").size() >= 2; }));
  service.stop();
  const auto event = shell.payloads("vu-meter-update").back();
  // Collecting the keys into a vector checks their order as well as the exact set: an extra,
  // missing or moved key fails.
  std::vector<std::string> keys;
  for (const auto& [k, v] : event.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"deck_a_level", "deck_a_peak", "deck_b_level", "deck_b_peak",
                                            "master_level", "master_peak", "timestamp"}));
  EXPECT_EQ(event["deck_b_peak"], 0.5);
}

}  // namespace
}  // namespace torvex::mixer_commands
