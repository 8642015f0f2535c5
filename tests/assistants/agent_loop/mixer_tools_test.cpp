/*
 * Checks the mixer, meter and session tools by calling them with JSON arguments and comparing the
 * answers with the core's own session snapshot. The headless tests cover the texts of refused
 * calls and the null forms of the readers, with the library missing, filled or unreadable. The
 * live tests set values through the tools on the process-wide engine and read them back through
 * the snapshot, so an echoed value and a stored value are told apart. Since that engine is shared,
 * a test sets whatever starting value it depends on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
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
#include "ffi/session_snapshot.h"
#include "ffi_common/core_state.h"
#include "support/audio_files.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/tracks.h"
#include "support/wait.h"

namespace torvex::agent_loop {
namespace {

using audio_engine::EngineDeck;
using nlohmann::json;

// Compared whole, so the three names, their quotes and the prefix all count.
constexpr const char* kBadCurve = "[invalid_argument] curve must be 'linear', 'smooth', or 'sharp'";

// The snapshot of the core without an engine, every member null.
const json kHeadlessSnapshot =
    json::parse(R"({"clips":null,"deck_a":null,"deck_b":null,"deck_c":null,"deck_d":null,"effects":null,)"
                R"("error":"realtime engine unavailable","params":null,"realtime_stats":null,"stems":null})");

// The full set of counters in the session's library member. Adding or removing a counter in the
// core has to be matched here, as the sets are compared for equality.
const std::set<std::string> kCounterKeys = {"total",      "missing_bpm", "missing_key",      "missing_fingerprint",
                                            "unenriched", "missing_art", "missing_loudness", "separated",
                                            "crates",     "tags"};

// Reduces an object to its member names, so that the shape can be checked where the values change
// from run to run.
std::set<std::string> keys_of(const json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// --- without an engine ---

TEST(MixerToolsHeadless, SettersAnswerTheCoresTexts) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  // Each setter has a row with good arguments that gets as far as the missing engine, and most of
  // the rest show an argument being refused before that. A deck that is absent, is the number 1 or
  // has two letters gives the same text as an unknown letter.
  const struct {
    const char* tool;
    json args;
    std::string expected;
  } cases[] = {
      {"mixer_crossfader", {{"position", 0.5}}, test::kCoreNoEngine},
      {"mixer_crossfader_curve", {{"curve", "sharp"}}, test::kCoreNoEngine},
      // Texts are checked before the engine is looked for.
      {"mixer_crossfader_curve", {{"curve", "wobbly"}}, kBadCurve},
      {"mixer_crossfader_curve", json::object(), kBadCurve},
      {"mixer_deck_volume", {{"deck", "a"}, {"volume", 0.5}}, test::kCoreNoEngine},
      {"mixer_deck_volume", {{"deck", "e"}, {"volume", 0.5}}, test::kCoreBadDeck},
      {"mixer_deck_gain", {{"deck", "B"}, {"gainDb", -3}}, test::kCoreNoEngine},
      {"mixer_deck_gain", {{"gainDb", -3}}, test::kCoreBadDeck},
      {"mixer_deck_trim", {{"deck", "c"}, {"trimDb", 2}}, test::kCoreNoEngine},
      {"mixer_deck_trim", {{"deck", 1}, {"trimDb", 2}}, test::kCoreBadDeck},
      {"mixer_headphone_cue", {{"deck", "d"}, {"enabled", true}}, test::kCoreNoEngine},
      {"mixer_headphone_cue", {{"deck", "ab"}}, test::kCoreBadDeck},
      {"mixer_cue_mix", {{"mix", 0.5}}, test::kCoreNoEngine},
      {"mixer_master_volume", {{"volume", 0.8}}, test::kCoreNoEngine},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::call_tool(c.tool, c.args), json("error: " + std::string(c.expected)))
        << c.tool << " " << c.args.dump();
  }
}

TEST(MixerToolsHeadless, ReadersAnswerTheSnapshotsNullFormAndZeroMeters) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  // The whole answer is null here; there is no object with an error member as session_now has.
  EXPECT_EQ(test::call_tool("mixer_state", json::object()), json(nullptr));
  // The meters keep their pairs of zeros, so a display can go on reading them, and only the stats
  // are null.
  EXPECT_EQ(test::call_tool("vu_stats", json::object()),
            json::parse(R"({"stats":null,"vu":{"deck_a":[0.0,0.0],"deck_b":[0.0,0.0],"master":[0.0,0.0]}})"));
}

TEST(MixerToolsHeadless, SessionNowBeforeTheLibraryCanBeOpenedHasNullCounters) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  // A copy, so that the shared constant stays without the library member that this tool adds.
  json expected = kHeadlessSnapshot;
  expected["library"] = nullptr;
  EXPECT_EQ(test::call_tool("session_now", json::object()), expected);
}

TEST(MixerToolsHeadless, SessionNowAddsTheLibrarysCounters) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  test::TempDir tmp;
  // The counters come from the library, which needs the core initialised but no engine.
  ASSERT_TRUE(ffi::initialize((tmp.path() / "data").string()));
  {
    // The block lets go of the database handle before the tool does its own reading.
    auto db = ffi::database();
    ASSERT_TRUE(db);
    models::Track with_bpm = test::minimal_track("/music/one.wav");
    with_bpm.bpm = 124.0f;
    ASSERT_TRUE(db->insert_track(with_bpm));
    ASSERT_TRUE(db->insert_track(test::minimal_track("/music/two.wav")));
  }
  // Members the tool does not know are ignored.
  const json answer = test::call_tool("session_now", {{"ignored", true}});
  ASSERT_TRUE(answer.is_object()) << answer;
  const json& library = answer["library"];
  ASSERT_TRUE(library.is_object()) << library;
  EXPECT_EQ(keys_of(library), kCounterKeys);
  EXPECT_EQ(library["total"], 2);
  // Of the two tracks only the first has a tempo, so one is missing it.
  EXPECT_EQ(library["missing_bpm"], 1);
  // With the library member taken out, the rest must equal the plain snapshot, which shows that
  // the tool adds to it and alters nothing.
  json rest = answer;
  rest.erase("library");
  EXPECT_EQ(rest, kHeadlessSnapshot);
}

// An unreadable library file is a failure of the counters, not of the tool.
TEST(MixerToolsHeadless, SessionNowWithALibraryThatCannotBeReadHasNullCounters) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  test::TempDir tmp;
  const auto data = tmp.path() / "data";
  ASSERT_TRUE(ffi::initialize(data.string()));
  // These files hold SQLite's write-ahead log and its index. With them in place SQLite could still
  // find good pages in the log, and the damage done below might not show.
  for (const char* extra : {"music_library.db-wal", "music_library.db-shm"}) std::filesystem::remove(data / extra);
  // A SQLite database starts with a fixed header text, so a file filled with x is refused as not
  // being a database.
  test::write_file(data / "music_library.db", std::string(4096, 'x'));
  const json answer = test::call_tool("session_now", json::object());
  ASSERT_TRUE(answer.is_object()) << answer;
  // Tells a member that is present and null from one that was left out.
  EXPECT_TRUE(answer.contains("library"));
  EXPECT_TRUE(answer["library"].is_null()) << answer["library"];
}

// --- with the process-wide engine on the virtual output ---

class MixerToolsLive : public test::LiveEngineTest {
 protected:
  // Reads through the snapshot and not through mixer_state, so the setters are checked by a route
  // that does not depend on the tools. Each call gives a fresh copy.
  json params() const { return json::parse(ffi::ffi_session_snapshot())["params"]; }
};

TEST_F(MixerToolsLive, CrossfaderMapsZeroToOneOntoTheEnginesRangeAndEchoesThePositionAsRead) {
  // The engine's value is 2 * position - 1, held to -1..1: 0.25 gives -0.5 and 0.75 gives 0.5,
  // while 1.7 would give 2.4 and ends at 1.0. Text that is no number reads as 0 and so moves the
  // fader fully to deck A.
  const struct {
    json position;
    double echoed;
    double engine;
  } cases[] = {
      {0.5, 0.5, 0.0}, {1.7, 1.7, 1.0}, {-3, -3.0, -1.0},  {"0.25", 0.25, -0.5},
      {0, 0.0, -1.0},  {1, 1.0, 1.0},   {0.75, 0.75, 0.5}, {"right", 0.0, -1.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::call_tool("mixer_crossfader", {{"position", c.position}}),
              json({{"ok", true}, {"position", c.echoed}}))
        << c.position;
    EXPECT_EQ(params()["crossfader_position"], c.engine) << c.position;
  }
  // Moves the fader to the other end first, so that the next call visibly changes it.
  ASSERT_TRUE(dispatch_tool("mixer_crossfader", {{"position", 1}}));
  // A call without a position is not a query: it reads as 0 and moves the fader.
  EXPECT_EQ(test::call_tool("mixer_crossfader", json::object()), json({{"ok", true}, {"position", 0.0}}));
  EXPECT_EQ(params()["crossfader_position"], -1.0);
  // The echo is the float as read, whatever number form came in.
  EXPECT_EQ(test::call_tool("mixer_crossfader", {{"position", -3}}).dump(), R"({"ok":true,"position":-3.0})");
  // Not a number: the engine takes it as fully deck A, and the echo, which
  // JSON cannot hold, is null.
  ASSERT_TRUE(dispatch_tool("mixer_crossfader", {{"position", 1}}));
  // Compared as dumped text, because a NaN is not equal even to itself and the two JSON values
  // could never match.
  EXPECT_EQ(test::call_tool("mixer_crossfader", {{"position", "nan"}}).dump(), R"({"ok":true,"position":null})");
  EXPECT_EQ(params()["crossfader_position"], -1.0);
  // Infinity is clamped to the deck B end like any number that is too large; only its echo is
  // lost.
  EXPECT_EQ(test::call_tool("mixer_crossfader", {{"position", "inf"}}).dump(), R"({"ok":true,"position":null})");
  EXPECT_EQ(params()["crossfader_position"], 1.0);
}

TEST_F(MixerToolsLive, CrossfaderCurveEchoesTheCurveText) {
  // The curve is accepted in any case and echoed as sent, while the snapshot shows the engine's
  // own spelling.
  EXPECT_EQ(test::call_tool("mixer_crossfader_curve", {{"curve", "SHARP"}}), json({{"ok", true}, {"curve", "SHARP"}}));
  EXPECT_EQ(params()["crossfader_curve"], "Sharp");
  EXPECT_EQ(test::call_tool("mixer_crossfader_curve", {{"curve", "linear"}}),
            json({{"ok", true}, {"curve", "linear"}}));
  EXPECT_EQ(params()["crossfader_curve"], "Linear");
  // The trailing blank makes the name unknown, although blanks around numbers are accepted. The
  // check that follows shows that a refused call leaves the curve as it was.
  EXPECT_EQ(test::call_tool("mixer_crossfader_curve", {{"curve", "linear "}}),
            json("error: " + std::string(kBadCurve)));
  EXPECT_EQ(params()["crossfader_curve"], "Linear");
}

TEST_F(MixerToolsLive, DeckSettersStoreTheClampedValuesAndAcknowledge) {
  // The deck setters only acknowledge and do not echo the value, so a caller learns of clamping
  // from the snapshot alone.
  const json ok = {{"ok", true}};
  EXPECT_EQ(test::call_tool("mixer_deck_volume", {{"deck", "b"}, {"volume", 0.3}}), ok);
  EXPECT_EQ(test::call_tool("mixer_deck_volume", {{"deck", "C"}, {"volume", 1.5}}), ok);
  // A negative number in text is read like a number, and -6.5 is exact in a float, so it comes
  // back unchanged.
  EXPECT_EQ(test::call_tool("mixer_deck_gain", {{"deck", "c"}, {"gainDb", "-6.5"}}), ok);
  EXPECT_EQ(test::call_tool("mixer_deck_trim", {{"deck", "d"}, {"trimDb", 3}}), ok);
  EXPECT_EQ(test::call_tool("mixer_deck_trim", {{"deck", "a"}, {"trimDb", 40}}), ok);
  EXPECT_EQ(test::call_tool("mixer_headphone_cue", {{"deck", "a"}, {"enabled", "on"}}), ok);
  EXPECT_EQ(test::call_tool("mixer_headphone_cue", {{"deck", "b"}, {"enabled", true}}), ok);
  // A copy of this moment, which has to be taken again after the next setter.
  json p = params();
  // Volumes are stored as floats, so the snapshot shows 0.3f widened to double and not the double
  // 0.3.
  EXPECT_EQ(p["deck_b"]["volume"], static_cast<double>(0.3f));
  // The volume of 1.5 was clamped to 1.0, and below the trim of 40 dB to 12 dB; neither call
  // reported it.
  EXPECT_EQ(p["deck_c"]["volume"], 1.0);
  EXPECT_EQ(p["deck_c"]["gain_db"], -6.5);
  EXPECT_EQ(p["deck_d"]["trim_db"], 3.0);
  EXPECT_EQ(p["deck_a"]["trim_db"], 12.0);
  EXPECT_EQ(p["deck_a"]["cue_enabled"], true);
  EXPECT_EQ(p["deck_b"]["cue_enabled"], true);

  // Without enabled the deck leaves the headphone cue.
  EXPECT_EQ(test::call_tool("mixer_headphone_cue", {{"deck", "b"}}), ok);
  p = params();
  EXPECT_EQ(p["deck_b"]["cue_enabled"], false);
  // More than one deck can be on the headphone cue, and taking deck b off leaves deck a on it.
  EXPECT_EQ(p["deck_a"]["cue_enabled"], true);
  EXPECT_EQ(test::call_tool("mixer_deck_volume", {{"deck", "e"}, {"volume", 0.1}}),
            json("error: " + std::string(test::kCoreBadDeck)));
}

TEST_F(MixerToolsLive, CueMixAndMasterVolumeEchoTheRequestedValue) {
  // The echoed column is the value as read and the stored column is what the engine keeps: 1.5 is
  // echoed as 1.5 and stored as 1.0, and -1 is stored as 0.0. For 0.8 the two differ only by the
  // rounding to float.
  const struct {
    const char* tool;
    const char* key;
    json value;
    double echoed;
    double stored;
  } cases[] = {
      {"mixer_master_volume", "volume", "0.8", 0.8, static_cast<double>(0.8f)},
      {"mixer_master_volume", "volume", 1.5, 1.5, 1.0},
      {"mixer_master_volume", "volume", -1, -1.0, 0.0},
      {"mixer_cue_mix", "mix", 0.4, 0.4, static_cast<double>(0.4f)},
      {"mixer_cue_mix", "mix", 1.5, 1.5, 1.0},
      {"mixer_cue_mix", "mix", " 0 ", 0.0, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::call_tool(c.tool, {{c.key, c.value}}), json({{"ok", true}, {c.key, c.echoed}}))
        << c.tool << " " << c.value;
    // The tools' argument names differ from the snapshot's member names. One side is made a
    // std::string because comparing two char pointers would compare addresses.
    const std::string stored_key = std::string(c.key) == "volume" ? "master_volume" : "master_cue_mix";
    EXPECT_EQ(params()[stored_key], c.stored) << c.tool << " " << c.value;
  }
}

TEST_F(MixerToolsLive, MixerStateIsACopyOfTheSnapshotsParams) {
  // Changes one value first, so the comparison covers a setting made by this test and not just
  // whatever was there.
  ASSERT_TRUE(dispatch_tool("mixer_deck_volume", {{"deck", "d"}, {"volume", 0.2}}));
  const json state = test::call_tool("mixer_state", json::object());
  EXPECT_EQ(state, params());
  EXPECT_EQ(state["deck_d"]["volume"], static_cast<double>(0.2f));
}

TEST_F(MixerToolsLive, SessionNowIsTheSnapshotWithTheLibraryCounters) {
  ASSERT_TRUE(ffi::initialize((tmp_.path() / "data").string()));
  ASSERT_TRUE(dispatch_tool("mixer_master_volume", {{"volume", 0.6}}));
  const json answer = test::call_tool("session_now", json::object());
  ASSERT_TRUE(answer.is_object()) << answer;
  // The error member is for the form without an engine.
  EXPECT_FALSE(answer.contains("error"));
  // These are the members of the headless form without error and with library added.
  EXPECT_EQ(keys_of(answer), (std::set<std::string>{"clips", "deck_a", "deck_b", "deck_c", "deck_d", "effects",
                                                    "library", "params", "realtime_stats", "stems"}));
  EXPECT_EQ(answer["params"]["master_volume"], static_cast<double>(0.6f));
  EXPECT_EQ(keys_of(answer["library"]), kCounterKeys);
  // The data folder is new for this test, so the library exists but is empty, which gives a zero
  // and not null.
  EXPECT_EQ(answer["library"]["total"], 0);
}

// The meters come in their fixed order: a track playing on deck A alone
// moves deck A's and the master's meters and leaves deck B's at zero. The
// track is a steady tone, so every block of it shows on the meters however
// seldom a busy machine lets the test look. Both deck meters follow the
// samples: the peak falls between the tone's crests and can read up to
// about 3 % under the level, but over much of each cycle it stands a fifth
// or more above it, which the level never does above the peak; a read
// showing that tells the level (first) from the peak (second).
TEST_F(MixerToolsLive, VuStatsPairsTheMetersInTheirOrderWithTheEngineStats) {
  ASSERT_TRUE(ffi::initialize((tmp_.path() / "data").string()));
  const auto wav = tmp_.path() / "tone.wav";
  test::write_tone_wav(wav, 30.0, 48000);
  // Puts the fader in the middle. The engine may still hold the position of an earlier test, and
  // at the deck B end deck A might not reach the master meter.
  ASSERT_TRUE(dispatch_tool("mixer_crossfader", {{"position", 0.5}}));
  ASSERT_TRUE(ffi::ffi_deck_load("a", wav.string(), true));

  // Declared outside the lambda so that the checks below look at the very reading that met the
  // condition. A new reading could fall where the peak is low.
  json vu;
  const bool moved = test::wait_until([&] {
    vu = test::call_tool("vu_stats", json::object());
    const double level = vu["vu"]["deck_a"][0].get<double>();
    // With a level of 0.5 the peak has to be above 0.6. If the two were swapped, this could not be
    // met, and the wait would run out.
    return level > 0.0 && vu["vu"]["deck_a"][1].get<double>() > 1.2 * level &&
           vu["vu"]["master"][1].get<double>() > 0.0;
  });
  ASSERT_TRUE(moved) << vu;
  // The engine outlives this test, so the deck is stopped before the remaining checks, which work
  // on the kept reading.
  ASSERT_TRUE(ffi::ffi_deck_stop("a"));
  EXPECT_EQ(keys_of(vu), (std::set<std::string>{"stats", "vu"}));
  EXPECT_EQ(keys_of(vu["vu"]), (std::set<std::string>{"deck_a", "deck_b", "master"}));
  for (const char* meter : {"deck_a", "deck_b", "master"}) EXPECT_EQ(vu["vu"][meter].size(), 2u) << meter;
  // Exact zeros, since nothing was loaded onto deck B here; a mix-up of the deck meters would show
  // at once.
  EXPECT_EQ(vu["vu"]["deck_b"], json::array({0.0, 0.0}));
  ASSERT_TRUE(vu["stats"].is_object()) << vu["stats"];
  EXPECT_EQ(vu["stats"]["sample_rate"], 48000);
  // Only the names are compared, because the numbers can move between the two calls.
  EXPECT_EQ(keys_of(vu["stats"]), keys_of(json::parse(ffi::ffi_session_snapshot())["realtime_stats"]));
}

}  // namespace
}  // namespace torvex::agent_loop
