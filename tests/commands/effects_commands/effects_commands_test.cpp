// The shell's effect rack commands and presets: the state's record, the
// names and clamps, the push into the engine's global effects block (on the
// run's JACK server), and presets stored in the library, read back with
// sqlite3.

#include "effects_commands/effects_commands.h"

#include <gtest/gtest.h>

#include "audio_engine/realtime_engine.h"
#include "database/database.h"
#include "support/env.h"
#include "support/run_program.h"
#include "support/test_shell.h"

namespace torvex::effects_commands {
namespace {

namespace fs = std::filesystem;
using audio_engine::EngineDeck;
using foundation::dump_json;

// Follows the effect settings through three places: the shell's state, the engine's effects block
// and the presets in the library. A setter clamps its values, changes the state and pushes the
// whole of it to the engine. Loading a preset replaces the state as stored, without clamping or
// pushing, so state and engine may differ until the next setter. Tests that need no engine set
// TORVEX_HEADLESS. This text is a fresh state's exact JSON, and it also serves as raw material for
// altered presets, so field order and number format matter.
constexpr const char* kInitial =
    R"({"enabled":true,"eq":{"low":0.5,"mid":0.5,"high":0.5,"low_kill":false,"mid_kill":false,"high_kill":false},)"
    R"("reverb":{"enabled":false,"mix":0.2,"room_size":0.5,"damping":0.4},)"
    R"("delay":{"enabled":false,"time_ms":320.0,"feedback":0.35,"mix":0.2},)"
    R"("filter":{"enabled":false,"filter_type":"lowpass","cutoff_hz":1000.0,"resonance":0.5}})";

std::string sql(const fs::path& db, const std::string& query) { return test::sqlite3_text(db.string(), query); }

// Comparing the whole dumped state also catches a change in a field that the test did not mean to
// touch.
std::string state_text(const EffectsEngineState& state) { return dump_json(*get_effects_state(state)); }

TEST(EffectsCommands, NamesAreExactAndValuesClamped) {
  // The setters must work on the state alone when there is no engine to push to.
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  auto state = init_effects_engine(44100);
  EXPECT_EQ(state_text(*state), kInitial);

  // Unknown bands change nothing and are no error.
  for (const char* band : {"LOW", "bass", ""}) {
    EXPECT_TRUE(set_eq_band(*state, band, 0.9f)->is_null());
    EXPECT_TRUE(set_eq_kill(*state, band, true)->is_null());
  }
  EXPECT_EQ(state_text(*state), kInitial);

  // Pairs a command's answer with its expected text. The commands run while the list is being
  // built, so the calls are over before the first comparison.
  struct Refusal {
    CommandAnswer answer;
    std::string text;
  };
  for (const Refusal& r : {
           Refusal{toggle_effect(*state, "eq", true), "Unknown effect: eq"},
           Refusal{toggle_effect(*state, "Delay", true), "Unknown effect: Delay"},
           Refusal{set_reverb_parameter(*state, "roomSize", 0.1f), "Unknown reverb parameter: roomSize"},
           Refusal{set_delay_parameter(*state, "Time", 10.0f), "Unknown delay parameter: Time"},
           Refusal{set_filter(*state, "Highpass", 500.0f, 0.1f), "Unknown filter type: Highpass"},
       }) {
    EXPECT_EQ(r.answer.error(), r.text);
  }
  EXPECT_EQ(state_text(*state), kInitial) << "a refusal changes nothing";

  // The values are out of range on purpose: 1.7 becomes 1.0 and -3.0 becomes 0.0.
  ASSERT_TRUE(set_eq_band(*state, "low", 1.7f));
  ASSERT_TRUE(set_eq_gain(*state, "mid", -3.0f));
  ASSERT_TRUE(toggle_eq_kill(*state, "high", true));
  // Despite its name the command sets the value it is given; a real toggle would be back at false
  // after this second call.
  ASSERT_TRUE(toggle_eq_kill(*state, "high", true));
  ASSERT_TRUE(set_delay_parameter(*state, "time", 0.0f));
  // Feedback stops at 0.95, below 1, so each repeat is quieter than the one before.
  ASSERT_TRUE(set_delay_parameter(*state, "feedback", 1.5f));
  // An absent argument leaves its field alone: mix stays at 0.2 and damping at 0.4 while the room
  // size changes.
  ASSERT_TRUE(set_reverb(*state, std::nullopt, 0.8f, std::nullopt));
  // Clamped to 20 Hz and a resonance of 1.0. The filter stays disabled, since choosing its type
  // does not switch it on.
  ASSERT_TRUE(set_filter(*state, "highpass", 5.0f, 2.0f));
  ASSERT_TRUE(toggle_effect(*state, "delay", true));
  ASSERT_TRUE(toggle_effect(*state, "delay", false));
  ASSERT_TRUE(set_effects_enabled(*state, false));
  EXPECT_EQ(state_text(*state),
            R"({"enabled":false,"eq":{"low":1.0,"mid":0.0,"high":0.5,"low_kill":false,"mid_kill":false,"high_kill":true},)"
            R"("reverb":{"enabled":false,"mix":0.2,"room_size":0.8,"damping":0.4},)"
            R"("delay":{"enabled":false,"time_ms":1.0,"feedback":0.95,"mix":0.2},)"
            R"("filter":{"enabled":false,"filter_type":"highpass","cutoff_hz":20.0,"resonance":1.0}})");
  // The time is held to 2000 ms and the mix raised to 0.0, while the absent feedback is left as it
  // was.
  ASSERT_TRUE(set_delay(*state, 5000.0f, std::nullopt, -1.0f));
  ASSERT_TRUE(set_filter_cutoff(*state, 30000.0f));
  ASSERT_TRUE(set_filter_resonance(*state, -1.0f));
  ASSERT_TRUE(set_reverb_parameter(*state, "damping", 4.0f));
  const auto after = *get_effects_state(*state);
  EXPECT_EQ(after["delay"]["time_ms"], 2000.0);
  EXPECT_EQ(after["delay"]["mix"], 0.0);
  EXPECT_EQ(after["filter"]["cutoff_hz"], 20000.0);
  EXPECT_EQ(after["filter"]["resonance"], 0.0);
  EXPECT_EQ(after["reverb"]["damping"], 1.0);
  EXPECT_EQ(audio_engine::started_engine(), nullptr) << "headless: no engine started";
}

TEST(EffectsCommands, EverySetterPushesTheWholeStateIntoTheEngine) {
  auto state = init_effects_engine(44100);
  ASSERT_TRUE(set_eq_band(*state, "low", 1.7f));
  // Nothing in this test starts an engine explicitly; the first setter's push has done it.
  auto engine = audio_engine::started_engine();
  ASSERT_NE(engine, nullptr) << "no engine on the JACK server";
  // The EQ goes to two places, the effects block and the parameters of each of the four decks.
  for (std::size_t d = 0; d < 4; ++d) EXPECT_EQ(engine->params().load().decks[d].eq_low, 1.0f) << "deck " << d;
  ASSERT_TRUE(set_eq_kill(*state, "mid", true));
  ASSERT_TRUE(set_delay_parameter(*state, "time", 250.0f));
  ASSERT_TRUE(set_filter(*state, "bandpass", 800.0f, 0.3f));
  ASSERT_TRUE(toggle_effect(*state, "reverb", true));
  ASSERT_TRUE(set_effects_enabled(*state, false));
  // Read once after the last setter, so every field set along the way must have survived the later
  // pushes.
  const auto block = engine->effects().load();
  // Switching the rack off clears this flag only; the other values are still sent.
  EXPECT_FALSE(block.enabled);
  EXPECT_EQ(block.eq.low, 1.0f);
  EXPECT_TRUE(block.eq.mid_kill);
  EXPECT_EQ(block.delay.time_ms, 250.0f);
  EXPECT_TRUE(block.reverb.enabled);
  EXPECT_EQ(block.filter.filter_type, effects::filter::FilterType::Bandpass);
  EXPECT_EQ(block.filter.cutoff_hz, 800.0f);
  EXPECT_EQ(block.filter.resonance, 0.3f);
  for (std::size_t d = 0; d < 4; ++d) EXPECT_TRUE(engine->params().load().decks[d].mid_kill);
}

// Gives each test an empty preset table and a fresh state joined to it. Being headless, these
// tests see what a preset does to the state without an engine taking part.
class EffectsPresets : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = webshell::open_library(shell_, webshell::kCreatingOpener);
    ASSERT_TRUE(db) << db.error();
    // The state takes shared ownership of the handle, and the preset commands find the library
    // through it.
    set_effects_database(*state_, std::make_shared<webshell::SharedDatabaseHandle>(std::move(*db)));
  }
  // Writes a preset past the save command, so that the text can be one that saving would not
  // produce. Name and config are pasted between single quotes and must contain none. An insert
  // prints nothing, hence the empty text.
  void store_raw(const std::string& name, const std::string& config) {
    ASSERT_EQ(sql(shell_.library(), "INSERT INTO effects_presets (name, config_json, created_at, updated_at) VALUES ('" +
                                        name + "', '" + config + "', 'x', 'x')"),
              "");
  }

  // Members are built in order of declaration, so the variable is set before the state below is
  // made.
  test::ScopedEnv headless_{"TORVEX_HEADLESS", std::string("1")};
  test::TestShell shell_;
  std::shared_ptr<EffectsEngineState> state_ = init_effects_engine(44100);
};

TEST_F(EffectsPresets, ASaveStoresTheRecordAndASecondSaveKeepsItsIdentity) {
  EXPECT_TRUE(list_effects_presets(*state_)->empty());
  ASSERT_TRUE(save_effects_preset(*state_, "warm", std::string("first")));
  // What is stored is the same text that get_effects_state gives.
  EXPECT_EQ(sql(shell_.library(), "SELECT config_json FROM effects_presets WHERE name = 'warm'"), kInitial);
  const auto first = (*list_effects_presets(*state_))[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "created_at", "updated_at"}));
  EXPECT_EQ(first["description"], "first");
  EXPECT_EQ(first["created_at"], first["updated_at"]);

  ASSERT_TRUE(set_delay_parameter(*state_, "time", 500.0f));
  ASSERT_TRUE(save_effects_preset(*state_, "warm", std::nullopt));
  const auto second = (*list_effects_presets(*state_))[0];
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(second["created_at"], first["created_at"]);
  // The saves follow each other closely, so the stored times must be fine enough to differ.
  EXPECT_NE(second["updated_at"], first["updated_at"]);
  EXPECT_TRUE(second["description"].is_null()) << "a save without a description clears it";
  EXPECT_EQ(sql(shell_.library(), "SELECT json_extract(config_json, '$.delay.time_ms') FROM effects_presets"), "500.0");
}

TEST_F(EffectsPresets, ALoadPutsTheStateBackWhole) {
  ASSERT_TRUE(save_effects_preset(*state_, "base", std::nullopt));
  ASSERT_TRUE(set_delay_parameter(*state_, "time", 900.0f));
  // Changes a flag as well as a number, so that the load has both kinds to restore.
  ASSERT_TRUE(toggle_effect(*state_, "filter", true));
  ASSERT_TRUE(load_effects_preset(*state_, "base"));
  EXPECT_EQ(state_text(*state_), kInitial);
  EXPECT_EQ(load_effects_preset(*state_, "Base").error(), "Failed to load preset: Query returned no rows")
      << "names are exact";
  // The failed lookup comes after a good load and must not disturb what that load put in place.
  EXPECT_EQ(state_text(*state_), kInitial);
}

TEST_F(EffectsPresets, StoredTextIsReadStrictlyButNeverClamped) {
  std::string without_filter = kInitial;
  // Cuts the text from the comma before "filter" to its end, then closes the outer object again,
  // leaving valid JSON that lacks one field.
  without_filter = without_filter.substr(0, without_filter.find(",\"filter\"")) + "}";
  store_raw("broken", without_filter);
  const auto refused = load_effects_preset(*state_, "broken");
  ASSERT_FALSE(refused);
  // The column depends on the length of the text, so the comparison stops before it.
  EXPECT_EQ(refused.error().rfind("Failed to deserialize preset: missing field `filter` at line 1 column ", 0), 0u)
      << refused.error();
  std::string twice = kInitial;
  // Index 1 is just behind the opening brace, so the original "enabled" becomes the second one. It
  // is refused, although many JSON readers would let the last one win.
  twice.insert(1, R"("enabled":false,)");
  store_raw("twice", twice);
  EXPECT_EQ(load_effects_preset(*state_, "twice").error().rfind("Failed to deserialize preset: duplicate field `enabled`", 0),
            0u);
  EXPECT_EQ(state_text(*state_), kInitial) << "a refused load changes nothing";

  // Shows what the reader lets through: the unknown fields "extra" and "gain", whole numbers for
  // floats, and a record given as an array in field order, here enabled, mix, room size and
  // damping.
  store_raw("loose",
            R"({"extra":[1,2],"enabled":true,"eq":{"low":1.5,"mid":0.5,"high":0.5,"low_kill":false,"mid_kill":false,)"
            R"("high_kill":false,"gain":3},"reverb":[true,0.3,0.6,0.1],"delay":{"enabled":true,"time_ms":5000,)"
            R"("feedback":0.5,"mix":0.5},"filter":{"enabled":true,"filter_type":"HIGHPASS","cutoff_hz":300,"resonance":0.2}})");
  ASSERT_TRUE(load_effects_preset(*state_, "loose"));
  const auto loaded = *get_effects_state(*state_);
  EXPECT_EQ(loaded["eq"]["low"], 1.5) << "unclamped";
  // The delay setters would have cut this to 2000.0.
  EXPECT_EQ(loaded["delay"]["time_ms"], 5000.0);
  EXPECT_EQ(loaded["reverb"]["enabled"], true) << "the record given as an array";
  // Type names are matched exactly here too, but set_filter refuses an unknown one where a load
  // falls back.
  EXPECT_EQ(loaded["filter"]["filter_type"], "lowpass") << "an unknown type plays as low-pass";

  for (auto [stored, expected] : {std::pair{"bandpass", "bandpass"}, std::pair{"highpass", "highpass"},
                                  std::pair{"", "lowpass"}, std::pair{"notch", "lowpass"}}) {
    std::string text = kInitial;
    // The 9 is the length of "lowpass" with both quotes, so the quotes are replaced along with the
    // name.
    text.replace(text.find("\"lowpass\""), 9, "\"" + std::string(stored) + "\"");
    // Each case is stored under a name of its own, so the rows do not collide.
    store_raw(std::string("type-") + stored, text);
    ASSERT_TRUE(load_effects_preset(*state_, std::string("type-") + stored));
    EXPECT_EQ((*get_effects_state(*state_))["filter"]["filter_type"], expected) << stored;
  }
}

TEST_F(EffectsPresets, ListingDeletingAndAMissingDatabase) {
  // Saved in an order that is neither alphabetical nor by bytes. In byte order a capital Z comes
  // before a small a.
  for (const char* name : {"beta", "Zulu", "alpha"}) ASSERT_TRUE(save_effects_preset(*state_, name, std::nullopt));
  std::vector<std::string> names;
  for (const auto& p : *list_effects_presets(*state_)) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Zulu", "alpha", "beta"})) << "byte order";
  EXPECT_TRUE(delete_effects_preset(*state_, "gamma")->is_null()) << "an unknown name is no error";
  ASSERT_TRUE(delete_effects_preset(*state_, "beta"));
  EXPECT_EQ(list_effects_presets(*state_)->size(), 2u);

  // A state that was given no database refuses the preset commands with one and the same message.
  auto bare = init_effects_engine(44100);
  EXPECT_EQ(save_effects_preset(*bare, "x", std::nullopt).error(), "Database not available");
  EXPECT_EQ(load_effects_preset(*bare, "x").error(), "Database not available");
  EXPECT_EQ(list_effects_presets(*bare).error(), "Database not available");
  EXPECT_EQ(delete_effects_preset(*bare, "x").error(), "Database not available");
}

// With an engine: a load changes the shell's state only; the engine keeps
// its values until the next setter pushes the state, clamped.
TEST(EffectsPresetsLive, ALoadWaitsForTheNextPushToReachTheEngine) {
  test::TestShell shell;
  auto db = webshell::open_library(shell, webshell::kCreatingOpener);
  ASSERT_TRUE(db);
  auto state = init_effects_engine(44100);
  set_effects_database(*state, std::make_shared<webshell::SharedDatabaseHandle>(std::move(*db)));
  ASSERT_TRUE(save_effects_preset(*state, "base", std::nullopt));
  // This setter starts the engine and leaves 900 ms in it, a value that the load must not touch.
  ASSERT_TRUE(set_delay_parameter(*state, "time", 900.0f));
  auto engine = audio_engine::started_engine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(load_effects_preset(*state, "base"));
  EXPECT_EQ((*get_effects_state(*state))["delay"]["time_ms"], 320.0);
  EXPECT_EQ(engine->effects().load().delay.time_ms, 900.0f) << "no push on load";
  // The state is enabled already, so this call changes no setting and serves purely to trigger the
  // push.
  ASSERT_TRUE(set_effects_enabled(*state, true));
  EXPECT_EQ(engine->effects().load().delay.time_ms, 320.0f);

  std::string loud = kInitial;
  // Replaces the nine characters of the EQ's low field. The save command could not produce 1.5,
  // because the EQ setters clamp to 1.0, so the row is written directly.
  loud.replace(loud.find("\"low\":0.5"), 9, "\"low\":1.5");
  ASSERT_EQ(sql(shell.library(), "INSERT INTO effects_presets (name, config_json, created_at, updated_at) VALUES "
                                 "('loud', '" + loud + "', 'x', 'x')"),
            "");
  ASSERT_TRUE(load_effects_preset(*state, "loud"));
  // The state keeps the value out of range as loaded; it is held to 1.0 on its way to the engine.
  EXPECT_EQ((*get_effects_state(*state))["eq"]["low"], 1.5);
  ASSERT_TRUE(set_effects_enabled(*state, true));
  EXPECT_EQ(engine->effects().load().eq.low, 1.0f) << "the push clamps";
}

}  // namespace
}  // namespace torvex::effects_commands
