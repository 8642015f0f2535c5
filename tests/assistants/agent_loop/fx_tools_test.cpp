/*
 * Drives the stem, EQ and effects tools by name with JSON arguments and compares the exact
 * answers, down to the error wording. One group runs with TORVEX_HEADLESS set and pins which check
 * speaks first when several things are wrong. The other runs against the live engine and reads the
 * deck parameters and the effects frame back, so a tool's answer is checked against what was
 * really stored. That engine is shared by the process, which is why tests of partial changes take
 * the state before the call and compare with it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_loop/agent_loop.h"
#include "assistants/agent_loop/live_engine.h"
#include "assistants/agent_loop/tool_answers.h"
#include "audio_engine/realtime_engine.h"
#include "database/database.h"
#include "engine/audio_engine/engine_test_support.h"
#include "ffi/deck_ops.h"
#include "ffi_common/core_state.h"
#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/tracks.h"
#include "support/wait.h"

namespace torvex::agent_loop {
namespace {

using audio_engine::EngineDeck;
using nlohmann::json;

// Texts are compared whole, so a change of wording or of the bracketed prefix in the core fails
// these tests.
constexpr const char* kBadStem = "[invalid_argument] stem must be 'vocals', 'drums', 'bass', or 'other'";
constexpr const char* kBadBand = "[invalid_argument] band must be 'low', 'mid', or 'high'";

// --- without an engine ---

TEST(FxToolsHeadless, EachToolAnswersTheTextOfItsSource) {
  // Kept as a named object so that the setting lasts for each call in the loop; an unnamed
  // temporary would end with this statement.
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  // The rows fix the order of the checks: deck, then stem or band, then engine. A deck_eq call
  // with no deck and the band "bass" is wrong twice and answers the deck text, while stem_kill
  // with deck "b" and no stem answers the stem text. Deck "D" passes as a letter and gets as far
  // as the missing engine. The engine's absence has two wordings, one for stem_status and the fx
  // tools and one for the setters that go through the core.
  const struct {
    const char* tool;
    json args;
    // Held without the leading "error: ", which the loop adds.
    std::string expected;
  } cases[] = {
      {"stem_status", {{"deck", "a"}}, test::kToolNoEngine},
      // The letter is parsed before the engine is looked for.
      {"stem_status", {{"deck", "ab"}}, "deck must be 'a', 'b', 'c', or 'd'"},
      {"stem_status", json(nullptr), "deck must be 'a', 'b', 'c', or 'd'"},
      {"stem_set_level", {{"deck", "a"}, {"stem", "vocals"}, {"value", 0.5}}, test::kCoreNoEngine},
      {"stem_set_level", {{"deck", "e"}, {"stem", "vocals"}, {"value", 0.5}}, test::kCoreBadDeck},
      {"stem_set_level", {{"deck", "a"}, {"stem", "voice"}, {"value", 0.5}}, kBadStem},
      {"stem_kill", {{"deck", "b"}, {"stem", "drums"}, {"enabled", true}}, test::kCoreNoEngine},
      {"stem_kill", {{"deck", "b"}}, kBadStem},
      {"deck_eq", {{"deck", "c"}, {"band", "low"}, {"value", 0.2}}, test::kCoreNoEngine},
      {"deck_eq", {{"deck", "c"}, {"band", "bass"}, {"value", 0.2}}, kBadBand},
      {"deck_eq", {{"band", "bass"}}, test::kCoreBadDeck},
      {"deck_eq_kill", {{"deck", "D"}, {"band", "high"}}, test::kCoreNoEngine},
      {"fx_filter", {{"cutoffHz", 500}}, test::kToolNoEngine},
      {"fx_delay", {{"mix", 0.4}}, test::kToolNoEngine},
      {"fx_reverb", {{"mix", 0.4}}, test::kToolNoEngine},
      {"fx_set", {{"deck", "a"}, {"effect", "echo"}}, test::kToolNoEngine},
      {"fx_trigger", {{"deck", "a"}, {"trigger", "echo_out"}}, test::kToolNoEngine},
  };
  for (const auto& c : cases) {
    // call_tool turns a failure into a JSON string that starts with "error: ", so success and
    // failure are compared in the same way. The arguments are streamed because several rows share
    // a tool name.
    EXPECT_EQ(test::call_tool(c.tool, c.args), json("error: " + c.expected)) << c.tool << " " << c.args.dump();
  }
}

// A missing engine is no failure for this tool: the answer is an object whose units are null and
// whose error member says why.
TEST(FxToolsHeadless, EffectsStateAnswersItsNullFormWithoutFailing) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  // Uses dispatch_tool and not call_tool, because its result tells success from failure before the
  // content is looked at.
  const auto answer = dispatch_tool("effects_state", json::object());
  ASSERT_TRUE(answer) << answer.error().text;
  // The dumped text can be compared because nlohmann's default object keeps its keys sorted.
  EXPECT_EQ(answer->dump(),
            R"({"delay":null,"enabled":null,"error":"realtime engine unavailable","filter":null,"flanger":null,)"
            R"("gater":null,"phaser":null,"reverb":null,"roll":null})");
}

// A record that does not read fails with the tool's prefix before the
// engine is looked for, so the same texts come without one.
TEST(FxToolsHeadless, RecordsThatDoNotReadAnswerTheToolsPrefixAndTheReadersText) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  // Each row fails for a reason of its own: unknown variant, wrong type, null in place of a
  // record, unknown field or missing field. The array [1] is read by position, so fx_filter
  // complains that the 1 is no boolean. A bad deck in fx_set is reported as an unknown variant and
  // not with the deck text of the stem tools. Beats are a fixed list of texts, which is why "3" is
  // refused though it is a number.
  const struct {
    const char* tool;
    json args;
    std::string expected;
  } cases[] = {
      {"fx_filter",
       {{"filterType", "notch"}},
       "invalid fx_filter args: unknown variant `notch`, expected one of `lpf`, `hpf`, `bpf`"},
      {"fx_filter", json::array({1}), "invalid fx_filter args: invalid type: integer `1`, expected a boolean"},
      {"fx_delay", {{"mix", "lots"}}, "invalid fx_delay args: invalid type: string \"lots\", expected f64"},
      {"fx_delay", json(nullptr), "invalid fx_delay args: invalid type: null, expected struct FxDelayParams"},
      {"fx_reverb", {{"roomSize", true}}, "invalid fx_reverb args: invalid type: boolean `true`, expected f64"},
      {"fx_reverb",
       {{"mix", 0.2}, {"wet", 1}},
       "invalid fx_reverb args: unknown field `wet`, expected one of `enabled`, `mix`, `roomSize`, `damping`"},
      {"fx_set",
       {{"deck", "e"}, {"effect", "echo"}},
       "invalid fx_set args: unknown variant `e`, expected one of `a`, `b`, `c`, `d`"},
      {"fx_set", {{"deck", "a"}}, "invalid fx_set args: missing field `effect`"},
      {"fx_set",
       {{"deck", "a"}, {"effect", "echo"}, {"beats", "3"}},
       "invalid fx_set args: unknown variant `3`, expected one of `1/16`, `1/8`, `1/4`, `1/2`, `1`, `2`, `4`"},
      {"fx_trigger",
       {{"deck", "a"}, {"trigger", "drop"}},
       "invalid fx_trigger args: unknown variant `drop`, expected one of `echo_out`, `filter_sweep_in`, `punch_out`, "
       "`roll_fill`, `gate_chop`"},
      {"fx_trigger", json::array({1}), "invalid fx_trigger args: invalid type: integer `1`, expected string or map"},
  };
  for (const auto& c : cases) {
    // Taken from dispatch_tool directly, so the expected texts carry no "error: " in front.
    const auto answer = dispatch_tool(c.tool, c.args);
    ASSERT_FALSE(answer) << c.tool << " " << c.args.dump();
    EXPECT_EQ(answer.error().text, c.expected) << c.tool << " " << c.args.dump();
  }
}

// --- with the process-wide engine on the virtual output ---

class FxToolsLive : public test::LiveEngineTest {
 protected:
  // Loads the parameter block anew on each call and returns one deck by value. A result kept in a
  // variable does not follow later tool calls, so call it again after each change.
  audio_engine::DeckParamFrame deck(EngineDeck d) const { return engine_->params().load().decks[d.index()]; }
  // Also a copy of the moment: a "before" taken with it stays as it was while the tools write to
  // the bus.
  audio_engine::EffectsFrame effects() const { return engine_->effects().load(); }

  // A click track at `bpm` in the library (so that its tempo is known) and
  // loaded onto deck A.
  void load_click_track_on_deck_a(double bpm) {
    // The core has to be initialised before ffi::database() below is asked for. The ASSERT macros
    // here only return from this helper, so a caller must check for fatal failures itself.
    ASSERT_TRUE(ffi::initialize((tmp_.path() / "data").string()));
    const auto wav = tmp_.path() / "clicks.wav";
    std::vector<float> stereo;
    // Each mono sample goes in twice, which gives interleaved stereo with equal left and right
    // channels.
    for (float s : test::click_track(bpm, 48000.0, 4.0)) {
      stereo.push_back(s);
      stereo.push_back(s);
    }
    test::write_wav(wav, stereo, 2, 48000);
    auto db = ffi::database();
    ASSERT_TRUE(db);
    models::Track track = test::minimal_track(wav.string());
    // The track stores its tempo as a float while the wait below compares doubles for equality.
    // Pass a tempo that a float holds exactly, such as 120; 120.1 would be rounded here.
    track.bpm = static_cast<float>(bpm);
    // The row has to exist before the deck is loaded, since the tempo is meant to come from the
    // library.
    ASSERT_TRUE(db->insert_track(track));
    ASSERT_TRUE(ffi::ffi_deck_load("a", wav.string(), false));
    // The deck's snapshot need not show the tempo as soon as the load call returns, and
    // beat-synced tools need it, so the helper waits for it.
    ASSERT_TRUE(test::wait_until([&] { return engine_->deck_snapshot(EngineDeck::A).bpm == bpm; }));
  }
};

TEST_F(FxToolsLive, StemLevelClampsInTheCoreAndEchoesTheArgumentsAsRead) {
  // The echo is the value as read and the stored gain is that value held to 0..1: 1.7 is echoed as
  // 1.7 and stored as 1.0, and -2 is stored as 0.0. Numeric text counts as a number and true as 1.
  // Text that is no number reads as 0, so "loud" silences the stem and does not fail.
  const struct {
    json value;
    double echoed;
    float stored;
  } cases[] = {
      {0.4, 0.4, 0.4f}, {"0.7", 0.7, 0.7f}, {1.7, 1.7, 1.0f}, {-2, -2.0, 0.0f}, {"loud", 0.0, 0.0f}, {true, 1.0, 1.0f},
  };
  for (const auto& c : cases) {
    // Deck and stem are accepted in either case and come back spelled as they were sent.
    const json answer = test::call_tool("stem_set_level", {{"deck", "B"}, {"stem", "Drums"}, {"value", c.value}});
    EXPECT_EQ(answer, json({{"ok", true}, {"deck", "B"}, {"stem", "Drums"}, {"value", c.echoed}})) << c.value;
    // Index 1 is drums; the lanes run vocals, drums, bass, other, as stem_status lists them.
    EXPECT_EQ(deck(EngineDeck::B).stem_gains[1], c.stored) << c.value;
  }
  // The vocals lane next to it keeps full gain, so the writes above reached one lane only.
  EXPECT_EQ(deck(EngineDeck::B).stem_gains[0], 1.0f);
  EXPECT_EQ(test::call_tool("stem_set_level", {{"deck", "b"}, {"stem", "guitar"}, {"value", 0.1}}),
            json("error: " + std::string(kBadStem)));
}

TEST_F(FxToolsLive, StemKillWithoutEnabledTakesTheKillOff) {
  // The text "yes" reads as true. The kill has to be on first, or the next call would have nothing
  // to take off.
  EXPECT_EQ(test::call_tool("stem_kill", {{"deck", "a"}, {"stem", "vocals"}, {"enabled", "yes"}}),
            json({{"ok", true}, {"deck", "a"}, {"stem", "vocals"}, {"enabled", true}}));
  EXPECT_TRUE(deck(EngineDeck::A).stem_kills[0]);
  // Leaving enabled out is not an error and does not toggle: it means false.
  EXPECT_EQ(test::call_tool("stem_kill", {{"deck", "a"}, {"stem", "vocals"}}),
            json({{"ok", true}, {"deck", "a"}, {"stem", "vocals"}, {"enabled", false}}));
  EXPECT_FALSE(deck(EngineDeck::A).stem_kills[0]);
}

TEST_F(FxToolsLive, StemStatusPassesTheLaneStateThrough) {
  // A gain of 0.25 is exact in binary, so the stored float equals the literal in the expected
  // JSON.
  ASSERT_TRUE(dispatch_tool("stem_set_level", {{"deck", "c"}, {"stem", "bass"}, {"value", 0.25}}));
  ASSERT_TRUE(dispatch_tool("stem_kill", {{"deck", "c"}, {"stem", "other"}, {"enabled", true}}));
  const json status = test::call_tool("stem_status", {{"deck", "C"}});
  // The deck comes back as "c" though "C" was asked for, unlike the setters, which echo the
  // caller's spelling. Gains and kills are kept even while has_stems is false, so they can be set
  // before there are stems.
  EXPECT_EQ(status, json::parse(R"({"deck":"c","enabled":true,"has_stems":false,"stems":[
      {"gain":1.0,"kill":false,"name":"vocals"},{"gain":1.0,"kill":false,"name":"drums"},
      {"gain":0.25,"kill":false,"name":"bass"},{"gain":1.0,"kill":true,"name":"other"}]})"));
  EXPECT_EQ(test::call_tool("stem_status", {{"deck", "x"}}), json("error: deck must be 'a', 'b', 'c', or 'd'"));
}

TEST_F(FxToolsLive, DeckEqClampsInTheCoreAndEchoesTheArgumentsAsRead) {
  // The rows run in order on one deck, and the last one writes the low band a second time. Its
  // -0.5 is clamped to 0.0 and replaces the 0.7 of the first row. The value "loud" reads as 0 and
  // so cuts the mid band fully.
  const struct {
    const char* band;
    json value;
    double echoed;
    float stored;
  } cases[] = {
      {"low", "0.7", 0.7, 0.7f},
      {"mid", "loud", 0.0, 0.0f},
      {"high", 1.5, 1.5, 1.0f},
      {"LOW", -0.5, -0.5, 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::call_tool("deck_eq", {{"deck", "d"}, {"band", c.band}, {"value", c.value}}),
              json({{"ok", true}, {"deck", "d"}, {"band", c.band}, {"value", c.echoed}}))
        << c.band << " " << c.value;
  }
  // Read once after the loop, so it shows the sum of all four calls.
  const auto d = deck(EngineDeck::D);
  EXPECT_EQ(d.eq_low, 0.0f);  // the last case
  EXPECT_EQ(d.eq_mid, 0.0f);
  EXPECT_EQ(d.eq_high, 1.0f);
  // The first row's value was overwritten in the loop, so it is set again to see it stored.
  ASSERT_TRUE(dispatch_tool("deck_eq", {{"deck", "d"}, {"band", "low"}, {"value", "0.7"}}));
  EXPECT_EQ(deck(EngineDeck::D).eq_low, 0.7f);
}

TEST_F(FxToolsLive, DeckEqKillTakesItsDefaultFalseWhenEnabledIsAbsent) {
  // The number 1 reads as true.
  EXPECT_EQ(test::call_tool("deck_eq_kill", {{"deck", "a"}, {"band", "mid"}, {"enabled", 1}}),
            json({{"ok", true}, {"deck", "a"}, {"band", "mid"}, {"enabled", true}}));
  EXPECT_TRUE(deck(EngineDeck::A).mid_kill);
  EXPECT_FALSE(deck(EngineDeck::A).low_kill);
  // Text that does not read as a boolean counts as false, so this call lifts the kill set above.
  EXPECT_EQ(test::call_tool("deck_eq_kill", {{"deck", "a"}, {"band", "mid"}, {"enabled", "maybe"}}),
            json({{"ok", true}, {"deck", "a"}, {"band", "mid"}, {"enabled", false}}));
  EXPECT_FALSE(deck(EngineDeck::A).mid_kill);
}

TEST_F(FxToolsLive, EffectsStateIsTheLoadedBlock) {
  const json state = test::call_tool("effects_state", json::object());
  // The error member belongs to the form without an engine; here it is left out, not null.
  EXPECT_FALSE(state.contains("error"));
  EXPECT_EQ(state["enabled"], true);
  // These are the same seven units that are null without an engine.
  for (const char* unit : {"filter", "flanger", "phaser", "delay", "roll", "gater", "reverb"}) {
    EXPECT_TRUE(state[unit].is_object()) << unit;
  }
  // The frame holds floats and JSON doubles, so the float is widened before comparing.
  EXPECT_EQ(state["reverb"]["mix"], static_cast<double>(effects().reverb.mix));
}

TEST_F(FxToolsLive, ReverbWithOnlyMixChangesTheMixAndLeavesTheRest) {
  // Other tests may have changed the shared bus, so the untouched fields are compared with this
  // copy and not with fixed defaults.
  const auto before = effects().reverb;
  // Blanks around a number in text are accepted.
  const json answer = test::call_tool("fx_reverb", {{"mix", " 0.35 "}});
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["shared_bus"], true);
  const json reverb = answer["state"]["reverb"];
  // The value passes through a float on its way, so the answer is 0.35f widened to double, which
  // is not equal to the double 0.35.
  EXPECT_EQ(reverb["mix"], static_cast<double>(0.35f));
  EXPECT_EQ(reverb["room_size"], static_cast<double>(before.room_size));
  EXPECT_EQ(reverb["damping"], static_cast<double>(before.damping));
  EXPECT_EQ(reverb["enabled"], before.enabled);
  const auto after = effects().reverb;
  EXPECT_EQ(after.mix, 0.35f);
  EXPECT_EQ(after.room_size, before.room_size);
  EXPECT_EQ(after.damping, before.damping);
  // The state in the answer has the same form as effects_state, so a caller need not ask again
  // after a change.
  EXPECT_EQ(test::call_tool("effects_state", json::object())["reverb"], reverb);
}

TEST_F(FxToolsLive, FilterAndDelayChangeOnlyTheirGivenFieldsWithinTheirRanges) {
  const auto before = effects();
  // Numbers and switches may come as text here too: "1500" is a frequency and "on" is true.
  const json filter = test::call_tool("fx_filter", {{"filterType", "hpf"}, {"cutoffHz", "1500"}, {"enabled", "on"}});
  ASSERT_TRUE(filter.is_object()) << filter;
  EXPECT_EQ(filter["shared_bus"], true);
  // The argument's short name and the reported name differ: "hpf" goes in and "highpass" comes
  // out.
  EXPECT_EQ(filter["state"]["filter"]["filter_type"], "highpass");
  EXPECT_EQ(effects().filter.cutoff_hz, 1500.0f);
  EXPECT_TRUE(effects().filter.enabled);
  EXPECT_EQ(effects().filter.resonance, before.filter.resonance);

  const json delay = test::call_tool("fx_delay", {{"timeMs", 5000}, {"feedback", 2}});
  ASSERT_TRUE(delay.is_object()) << delay;
  // Values out of range are clamped and not refused: 5000 ms becomes 2000, and a feedback of 2
  // becomes 0.95.
  EXPECT_EQ(effects().delay.time_ms, 2000.0f);
  EXPECT_EQ(effects().delay.feedback, 0.95f);
  EXPECT_EQ(effects().delay.mix, before.delay.mix);
  EXPECT_EQ(delay["state"]["delay"]["time_ms"], 2000.0);
}

TEST_F(FxToolsLive, ARecordThatDoesNotReadLeavesTheBusUntouched) {
  const auto before = effects();
  // Four of the records pair a good field with a bad one. A tool that applied fields while still
  // reading would leave, for example, a mix of 0.9 behind and fail the comparison at the end.
  for (const auto& [tool, args] :
       std::vector<std::pair<const char*, json>>{{"fx_delay", {{"mix", 0.9}, {"timeMs", "slow"}}},
                                                 {"fx_filter", {{"cutoffHz", 300}, {"filterType", "notch"}}},
                                                 {"fx_reverb", {{"mix", 0.9}, {"unknown", 1}}},
                                                 {"fx_set", {{"deck", "z"}, {"effect", "reverb"}, {"mix", 0.9}}},
                                                 {"fx_trigger", {{"deck", "a"}, {"trigger", "boom"}}}}) {
    const auto answer = dispatch_tool(tool, args);
    ASSERT_FALSE(answer) << tool;
    // Searching backwards from position 0 can only match at the start, so this checks the prefix.
    EXPECT_EQ(answer.error().text.rfind(std::string("invalid ") + tool + " args: ", 0), 0u) << answer.error().text;
  }
  EXPECT_EQ(effects(), before);
}

TEST_F(FxToolsLive, FxSetOnADeckWithoutABeatClockAnswersTheClocksMessage) {
  const auto before = effects();
  // Nothing has been loaded onto this deck, so it has no beat to follow. The mix of 0.8 would show
  // on the bus if the tool wrote anything before it asked for the clock.
  EXPECT_EQ(test::call_tool("fx_set", {{"deck", "b"}, {"effect", "echo"}, {"beatSync", "true"}, {"mix", 0.8}}),
            json("error: fx_set error: deck B has no beat clock"));
  // Triggers have no beatSync switch in these calls; gate_chop asks for the clock all the same.
  EXPECT_EQ(test::call_tool("fx_trigger", {{"deck", "c"}, {"trigger", "gate_chop"}}),
            json("error: fx_trigger error: deck C has no beat clock"));
  EXPECT_EQ(effects(), before);
}

TEST_F(FxToolsLive, FxSetWithoutBeatSyncNeedsNoClock) {
  const json answer =
      test::call_tool("fx_set", {{"deck", "d"}, {"effect", "reverb"}, {"roomSize", "0.9"}, {"enabled", true}});
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["shared_bus"], true);
  // fx_set describes the request in its state, with effect, beat_sync and deck_clock, and not the
  // whole effects block as fx_reverb does.
  EXPECT_EQ(answer["state"]["effect"], "reverb");
  EXPECT_EQ(answer["state"]["beat_sync"], false);
  // The deck is named even though its clock was not used. The effect itself lands on the bus that
  // all decks share.
  EXPECT_EQ(answer["state"]["deck_clock"], "d");
  EXPECT_EQ(effects().reverb.room_size, 0.9f);
  EXPECT_TRUE(effects().reverb.enabled);
}

TEST_F(FxToolsLive, BeatSyncedEffectsTakeTheirTimeFromTheDecksTrack) {
  // A failed ASSERT in the helper would not stop this test by itself, and the checks below mean
  // nothing without a tempo.
  ASSERT_NO_FATAL_FAILURE(load_click_track_on_deck_a(120.0));
  // An eighth note (half a beat) at 120 BPM: 250 ms.
  const json set = test::call_tool(
      "fx_set", {{"deck", "a"}, {"effect", "echo"}, {"beatSync", true}, {"beats", "1/8"}, {"enabled", true}});
  ASSERT_TRUE(set.is_object()) << set;
  EXPECT_EQ(set["state"]["beat_sync"], true);
  EXPECT_EQ(set["state"]["deck_clock"], "a");
  // The effect called "echo" runs on the delay unit. A beat lasts 60000 / 120 = 500 ms and "1/8"
  // is half of it. The time is calculated, hence the comparison with a small tolerance.
  EXPECT_FLOAT_EQ(effects().delay.time_ms, 250.0f);
  EXPECT_TRUE(effects().delay.enabled);

  // A quarter note, one beat: 500 ms.
  const json on = test::call_tool("fx_trigger", {{"deck", "a"}, {"trigger", "roll_fill"}, {"beats", "1/4"}});
  ASSERT_TRUE(on.is_object()) << on;
  EXPECT_EQ(on["ok"], true);
  EXPECT_EQ(on["shared_bus"], true);
  EXPECT_EQ(on["state"]["trigger"], "roll_fill");
  // Enabled was not given, so a trigger switches on by default, whereas stem_kill without it
  // switches off.
  EXPECT_EQ(on["state"]["enabled"], true);
  EXPECT_TRUE(effects().roll.enabled);
  // Beats names a note value, so "1/4" is one whole beat and not a quarter of one.
  EXPECT_FLOAT_EQ(effects().roll.period_ms, 500.0f);

  // Taking a macro back needs no clock.
  const json off = test::call_tool("fx_trigger", {{"deck", "b"}, {"trigger", "roll_fill"}, {"enabled", "false"}});
  // Deck b has no clock, yet the call succeeds and ends a roll that was started from deck a,
  // because the roll sits on the shared bus.
  ASSERT_TRUE(off.is_object()) << off;
  EXPECT_EQ(off["state"]["enabled"], false);
  EXPECT_FALSE(effects().roll.enabled);
  // The delay was switched on by the echo at the start of this test, so the roll_fill calls have
  // cleared it as well.
  EXPECT_FALSE(effects().delay.enabled);
}

}  // namespace
}  // namespace torvex::agent_loop
