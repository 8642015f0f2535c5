// The output device and settings tools through dispatch_tool: settings
// rows written and read back, the keys no assistant may write or read, the
// database failures, and the device list and choices with the process-wide
// engine on the run's JACK server or without any engine. Each test runs in
// a process of its own.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_loop/agent_loop.h"
#include "assistants/agent_loop/tool_answers.h"
#include "audio_engine/realtime_engine.h"
#include "database/database.h"
#include "ffi_common/core_state.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace torvex::agent_loop {
namespace {

using nlohmann::json;

// The `applied` text a settings_set answer carries for keys that get no special text. The key is
// compared exactly for this: in the write test below "master_volume" gets its own text, while
// "Master_Volume" gets this one.
constexpr const char* kStored = "persisted (takes effect where/when the app reads this setting)";

// Builds the refusal around the key as the caller spelled it, so a case fails if the tool answers
// with a lower-cased copy: "My_API_Key" must come back as "My_API_Key".
std::string secret_refusal(const std::string& key) {
  return "blocked: settings key '" + key + "' looks secret-like; the copilot never reads or writes credentials";
}

// Base of both fixtures. Each test gets its own data folder, and the helpers open the library file
// on connections of their own, so a stored row is checked without going through the tools under
// test. dir_ belongs to the base class: it exists before the members of a derived fixture and
// outlives them.
class SettingsTools : public ::testing::Test {
 protected:
  // Called by the test rather than from a base SetUp, so that one test can run before the core is
  // initialised. A failed ASSERT here only leaves this helper, not the test that called it.
  void initialize() { ASSERT_TRUE(ffi::initialize(dir_.path().string())); }
  // Has to be the file the core itself opens in its data folder, or row() and store() would work
  // on a different database from the tools.
  std::filesystem::path library() const { return dir_ / "music_library.db"; }

  // The row as the library holds it, or none.
  std::optional<std::string> row(const std::string& key) const {
    auto db = database::Database::open(library());
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one; the next line does the early return instead.
    EXPECT_TRUE(db);
    if (!db) return std::nullopt;
    auto value = db->get_setting(key);
    EXPECT_TRUE(value) << value.error().to_string();
    // Two layers are unwrapped here: the outer one says whether the read worked, the inner one
    // whether the row exists. A failed read also returns none, but the EXPECT above has already
    // failed the test by then.
    return value ? *value : std::nullopt;
  }
  // Writes past the refusals of settings_set, so that a test can put a secret-like or copilot key
  // in the table and then see what settings_get makes of it.
  void store(const std::string& key, const std::string& value) const {
    auto db = database::Database::open(library());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->set_setting(key, value));
  }
  // Puts a view over a missing table where the settings table was: every
  // read and write of a setting then fails in the database.
  void break_settings_table() const {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open(library().c_str(), &raw);
    // Takes ownership before the result is checked: sqlite3_open usually hands back a handle even
    // when it fails, and the ASSERT below would otherwise return without closing it.
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    ASSERT_EQ(opened, SQLITE_OK);
    char* raw_message = nullptr;
    // The table is renamed first because a view cannot share its name. SQLite does not look up the
    // tables of a view when it creates it, so this succeeds, and the missing settings_gone is
    // reported only when a statement uses the view.
    const int rc = sqlite3_exec(db.get(),
                                "ALTER TABLE settings RENAME TO settings_kept;"
                                "CREATE VIEW settings AS SELECT key, value, updated_at FROM settings_gone;",
                                nullptr, nullptr, &raw_message);
    // SQLite allocates the message, so sqlite3_free must release it, also when the ASSERT below
    // returns early. On success the pointer stays null and nothing is freed.
    const std::unique_ptr<char, decltype(&sqlite3_free)> message(raw_message, &sqlite3_free);
    ASSERT_EQ(rc, SQLITE_OK) << (message ? message.get() : "");
  }

  test::TempDir dir_;
};

// The variable is set while the fixture is constructed, before a test body can call initialize().
// Initialising is left to the test.
class SettingsToolsHeadless : public SettingsTools {
 protected:
  test::ScopedEnv headless_{"TORVEX_HEADLESS", "1"};
};

class SettingsToolsLive : public SettingsTools {
 protected:
  // The engine is fetched after initialize(), and a fatal failure here makes gtest skip the test
  // body, so the tests below can use engine_ without a null check.
  void SetUp() override {
    initialize();
    engine_ = audio_engine::running_engine();
    ASSERT_NE(engine_, nullptr) << "no engine on the run's audio server";
    ASSERT_EQ(engine_->main_api_name(), "jack");
  }

  // Keeps a headless setting inherited from the caller's environment out of these tests, which
  // need a running engine.
  test::ScopedEnv not_headless_{"TORVEX_HEADLESS", std::nullopt};
  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
};

// Fixes the order of the checks: a key is judged before the core is asked for, so "my_token" is
// refused as secret-like while "theme", which passes that test, gets the not-initialised text.
TEST_F(SettingsToolsHeadless, BeforeTheCoreIsInitialisedRefusalsComeFirstAndTheDeviceListStillAnswers) {
  struct Case {
    const char* tool;
    json args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"settings_get", {{"key", "acoustid_api_key"}}, R"(ok {"key":"acoustid_api_key","value":null})"},
      {"settings_get", {{"key", "theme"}}, test::kToolNotInitialized},
      {"settings_set",
       {{"key", "copilot.model"}, {"value", "x"}},
       "blocked: settings key 'copilot.model' configures the copilot itself; change it in Settings > Copilot"},
      {"settings_set", {{"key", "my_token"}, {"value", "x"}}, secret_refusal("my_token")},
      {"settings_set", {{"key", "theme"}, {"value", "dark"}}, test::kToolNotInitialized},
      {"set_output_device", {{"name", "system"}}, test::kToolNotInitialized},
      {"set_cue_device", json::object(), test::kToolNotInitialized},
  };
  for (const Case& c : cases) {
    // Both outcomes are compared as one text: an error as it stands, a value as "ok " and its
    // JSON. The JSON library sorts object keys, so the expected strings can rely on "key" coming
    // before "value".
    EXPECT_EQ(test::tool_answer_text(dispatch_tool(c.tool, c.args)), c.expected) << c.tool << " " << c.args.dump();
  }
  auto devices = dispatch_tool("output_devices", json::object());
  ASSERT_TRUE(devices) << devices.error().text;
  EXPECT_EQ((*devices)["persisted"], json({{"cue", nullptr}, {"master", nullptr}}));
  EXPECT_EQ((*devices)["live"], json({{"cue", nullptr}, {"master", nullptr}}));
}

TEST_F(SettingsToolsHeadless, KeysNoAssistantMayWriteAreRefusedInAnyCaseAndNothingIsStored) {
  initialize();
  const std::string copilot = "' configures the copilot itself; change it in Settings > Copilot";
  const std::string voice = "' decides where the stored voice key is sent; change it in Settings > Voice";
  const std::string program = "' names a program the app runs; change it in the app's settings";
  struct Case {
    std::string key;
    std::string expected;
  };
  // Matching ignores case but the answer keeps the caller's spelling. "Copilot.Model" is refused
  // like "copilot.endpoint", and "STT.Cli_Path" shows that the program rule is not tied to the
  // stems keys.
  const std::vector<Case> cases = {
      {"acoustid_api_key", secret_refusal("acoustid_api_key")},
      {"ACOUSTID_API_KEY", secret_refusal("ACOUSTID_API_KEY")},
      {"lastfm.Token", secret_refusal("lastfm.Token")},
      {"My_API_Key", secret_refusal("My_API_Key")},
      {"service.ApiKey", secret_refusal("service.ApiKey")},
      {"client_Secret", secret_refusal("client_Secret")},
      {"proxy.PASSWORD", secret_refusal("proxy.PASSWORD")},
      {"auth.bearer", secret_refusal("auth.bearer")},
      {"copilot.api_key", secret_refusal("copilot.api_key")},  // the secret-like test comes first
      {"copilot.endpoint", "blocked: settings key 'copilot.endpoint" + copilot},
      {"Copilot.Model", "blocked: settings key 'Copilot.Model" + copilot},
      {"voice.endpoint", "blocked: settings key 'voice.endpoint" + voice},
      {"VOICE.Endpoint", "blocked: settings key 'VOICE.Endpoint" + voice},
      {"stems.cli_path", "blocked: settings key 'stems.cli_path" + program},
      {"STT.Cli_Path", "blocked: settings key 'STT.Cli_Path" + program},
  };
  for (const Case& c : cases) {
    // The rule is checked twice, by itself and through the tool, and the row is then looked up, so
    // a refusal that had stored the value anyway would still fail.
    EXPECT_EQ(blocked_settings_key(c.key), c.expected) << c.key;
    EXPECT_EQ(
        test::tool_answer_text(dispatch_tool("settings_set", {{"key", c.key}, {"value", "https://elsewhere.example"}})),
        c.expected);
    EXPECT_EQ(row(c.key), std::nullopt) << c.key;
  }
  // Near misses that must stay writable: "copilot" lacks the dot, "voice.endpoint.note" goes on
  // after the blocked key, and "stems.cli_path_note" only contains the blocked ending. A plain
  // substring match would refuse the last two.
  for (const char* allowed : {"voice.provider", "copilot", "voice.endpoint.note", "stems.cli_path_note", "stems.model",
                              "master_volume", "enable_metadata_lookup", "hot_cue.a.1"}) {
    EXPECT_EQ(blocked_settings_key(allowed), std::nullopt) << allowed;
  }
}

TEST_F(SettingsToolsHeadless, AWriteStoresTheValueAsTextAndSaysHowItTakesEffect) {
  initialize();
  struct Case {
    const char* key;
    json value;
    const char* stored;
    const char* applied;
  };
  // The table holds text only. Strings are kept as they are, spaces included (" local "), booleans
  // and numbers become their JSON text (true to "true", 0.5 to "0.5"), and an array is stored as
  // an empty string, not refused.
  const std::vector<Case> cases = {
      {"master_volume", "0.3", "0.3", "persisted_only — use mixer_master_volume to change the live level"},
      {"enable_metadata_lookup", true, "true", kStored},
      {"mcp_server_enabled", false, "false", kStored},
      {"recording.directory", "/tmp/sets", "/tmp/sets", kStored},
      {"voice.provider", " local ", " local ", kStored},
      {"some.count", 5, "5", kStored},
      {"some.ratio", 0.5, "0.5", kStored},
      {"some.list", json::array({1}), "", kStored},
      {"Master_Volume", "0.4", "0.4", kStored},
  };
  for (const Case& c : cases) {
    // `confirm` is passed along but not needed at this level: the writes after the loop succeed
    // without it.
    auto answer = dispatch_tool("settings_set", {{"key", c.key}, {"value", c.value}, {"confirm", true}});
    ASSERT_TRUE(answer) << c.key << ": " << answer.error().text;
    EXPECT_EQ(*answer, json({{"applied", c.applied}, {"ok", true}})) << c.key;
    EXPECT_EQ(row(c.key), c.stored) << c.key;
    auto read = dispatch_tool("settings_get", {{"key", c.key}});
    ASSERT_TRUE(read) << read.error().text;
    // A read gives back the stored text, not the original type: 5 was written as a number and is
    // read as "5".
    EXPECT_EQ(*read, json({{"key", c.key}, {"value", c.stored}}));
  }
  // A second write replaces the row.
  ASSERT_TRUE(dispatch_tool("settings_set", {{"key", "recording.directory"}, {"value", "/tmp/other"}}));
  EXPECT_EQ(row("recording.directory"), "/tmp/other");
  // A key that is not a string reads as its text.
  ASSERT_TRUE(dispatch_tool("settings_set", {{"key", 42}, {"value", "answer"}}));
  EXPECT_EQ(row("42"), "answer");
  EXPECT_EQ(test::tool_answer_text(dispatch_tool("settings_get", {{"key", "missing.key"}})),
            R"(ok {"key":"missing.key","value":null})");
}

TEST_F(SettingsToolsHeadless, ASecretLikeKeyReadsAsNullWhateverTheTableHolds) {
  initialize();
  // Real rows are put in place first, so the nulls below show that the value is withheld and not
  // merely absent.
  store("acoustid_api_key", "key-one");
  store("ACOUSTID_API_KEY", "key-two");
  store("copilot.api_key", "key-three");
  store("lastfm.session_token", "key-four");
  store("copilot.endpoint", "https://llm.example/v1");
  for (const char* key : {"acoustid_api_key", "ACOUSTID_API_KEY", "copilot.api_key", "lastfm.session_token"}) {
    auto answer = dispatch_tool("settings_get", {{"key", key}});
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(*answer, json({{"key", key}, {"value", nullptr}}));
  }
  // Reading is looser than writing: settings_set refuses "copilot.endpoint", yet its value may be
  // read, as it is not secret-like.
  EXPECT_EQ(test::tool_answer_text(dispatch_tool("settings_get", {{"key", "copilot.endpoint"}})),
            R"(ok {"key":"copilot.endpoint","value":"https://llm.example/v1"})");
  // The secret-like read needs no database at all.
  break_settings_table();
  EXPECT_EQ(test::tool_answer_text(dispatch_tool("settings_get", {{"key", "acoustid_api_key"}})),
            R"(ok {"key":"acoustid_api_key","value":null})");
}

TEST_F(SettingsToolsHeadless, DatabaseFailuresCarryTheirPrefixesAndTheDeviceListReadsNoChoice) {
  initialize();
  // Must come before break_settings_table(), after which no setting can be stored. The saved
  // choice makes the null at the end meaningful.
  store("master_output_device", "system");
  break_settings_table();
  const std::string get = test::tool_answer_text(dispatch_tool("settings_get", {{"key", "theme"}}));
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(get.rfind("settings_error: ", 0), 0u) << get;
  EXPECT_NE(get.find("settings_gone"), std::string::npos) << get;
  const std::string set = test::tool_answer_text(dispatch_tool("settings_set", {{"key", "theme"}, {"value", "dark"}}));
  EXPECT_EQ(set.rfind("settings_error: ", 0), 0u) << set;
  for (const char* tool : {"set_output_device", "set_cue_device"}) {
    // A name takes the path that saves a choice and an empty object the path that clears one; both
    // must report the database failure, under "db_error: " and not the "settings_error: " of the
    // settings tools.
    for (const json& args : {json{{"name", "system"}}, json::object()}) {
      const std::string chosen = test::tool_answer_text(dispatch_tool(tool, args));
      EXPECT_EQ(chosen.rfind("db_error: ", 0), 0u) << tool << " " << args.dump() << ": " << chosen;
    }
  }
  auto devices = dispatch_tool("output_devices", json::object());
  ASSERT_TRUE(devices) << devices.error().text;
  // The list does not fail with the database: "system" was saved, but a choice that cannot be read
  // is shown as null in an otherwise good answer.
  EXPECT_EQ((*devices)["persisted"], json({{"cue", nullptr}, {"master", nullptr}}));
}

TEST_F(SettingsToolsHeadless, AChoiceWithoutAnEngineIsSavedAndNotApplied) {
  initialize();
  auto cue = dispatch_tool("set_cue_device", {{"name", " system "}});
  ASSERT_TRUE(cue) << cue.error().text;
  // `ok` tells of the saving and `applied` of the engine, so a choice can be ok and not applied.
  // The name is trimmed before it is saved: " system " becomes "system".
  EXPECT_EQ(*cue, json({{"applied", false},
                        {"live_error", "realtime engine unavailable"},
                        {"ok", true},
                        {"persisted", "system"},
                        {"target", "cue"}}));
  EXPECT_EQ(row("cue_output_device"), "system");
  // Stored behind the tools' back, so the list below must read the table and not remember what the
  // tools were last given.
  store("master_output_device", "S2");
  auto devices = dispatch_tool("output_devices", json::object());
  ASSERT_TRUE(devices) << devices.error().text;
  EXPECT_EQ((*devices)["persisted"], json({{"cue", "system"}, {"master", "S2"}}));
  EXPECT_EQ((*devices)["live"], json({{"cue", nullptr}, {"master", nullptr}}));

  // Spaces only: the saved choice goes and no name reaches the engine.
  auto master = dispatch_tool("set_output_device", {{"name", "   "}});
  ASSERT_TRUE(master) << master.error().text;
  EXPECT_EQ(*master, json({{"applied", false},
                           {"live_error", "realtime engine unavailable"},
                           {"ok", true},
                           {"persisted", nullptr},
                           {"target", "master"}}));
  // Clearing removes the row; an empty string left in its place would fail here.
  EXPECT_EQ(row("master_output_device"), std::nullopt);
}

TEST_F(SettingsToolsLive, TheDeviceListIsTheServersWithTheSavedAndTheLiveChoices) {
  auto devices = dispatch_tool("output_devices", json::object());
  ASSERT_TRUE(devices) << devices.error().text;
  EXPECT_FALSE(devices->contains("error")) << devices->dump();
  const json& listed = (*devices)["devices"];
  // Looks for this one entry anywhere in the list, so other devices on the server do not matter,
  // but the entry must match as a whole, its default mark included.
  EXPECT_NE(std::find(listed.begin(), listed.end(), json({{"is_default", true}, {"name", "system"}})), listed.end())
      << devices->dump();
  EXPECT_EQ((*devices)["persisted"], json({{"cue", nullptr}, {"master", nullptr}}));
  EXPECT_EQ((*devices)["live"]["master"], engine_->stats().main_device.value_or("<none>")) << devices->dump();
}

TEST_F(SettingsToolsLive, AChoiceIsSavedThenAppliedAndAFailedSwitchKeepsItSaved) {
  struct Case {
    const char* tool;
    json name;
    json persisted;
    bool applied;
    json live_error;
  };
  // The order counts, since the cases share one engine and one library. The cue device is set in
  // the second case and cleared in the fifth, so the check for no cue device sees a real change. A
  // name that is blank, null or not a string clears the choice.
  const std::vector<Case> cases = {
      {"set_output_device", " system ", "system", true, nullptr},
      {"set_cue_device", "system", "system", true, nullptr},
      {"set_output_device", "No Such Device", "No Such Device", false, "output device not found: No Such Device"},
      {"set_output_device", "   ", nullptr, true, nullptr},
      {"set_cue_device", nullptr, nullptr, true, nullptr},
      {"set_output_device", 5, nullptr, true, nullptr},
  };
  for (const Case& c : cases) {
    const bool cue = std::string(c.tool) == "set_cue_device";
    auto answer = dispatch_tool(c.tool, {{"name", c.name}, {"confirm", true}});
    ASSERT_TRUE(answer) << c.tool << " " << c.name.dump() << ": " << answer.error().text;
    EXPECT_EQ(*answer, json({{"applied", c.applied},
                             {"live_error", c.live_error},
                             {"ok", true},
                             {"persisted", c.persisted},
                             {"target", cue ? "cue" : "master"}}))
        << c.tool << " " << c.name.dump();
    const auto saved = row(cue ? "cue_output_device" : "master_output_device");
    // A missing row is turned into JSON null, so that saved and cleared choices compare with the
    // same column.
    EXPECT_EQ(saved ? json(*saved) : json(nullptr), c.persisted) << c.tool << " " << c.name.dump();
    // Only a switch that worked can be seen in the engine: "No Such Device" is saved, but the
    // engine is not running on it.
    if (c.applied && c.persisted.is_string()) {
      const auto stats = engine_->stats();
      EXPECT_EQ(cue ? stats.cue_device : stats.main_device, c.persisted.get<std::string>());
    }
    // Only the cue output is expected to have no device once cleared; for the master this test
    // makes no claim about the device the engine then uses.
    if (cue && c.persisted.is_null()) {
      EXPECT_EQ(engine_->stats().cue_device, std::nullopt);
    }
  }
}

TEST_F(SettingsToolsLive, TheMasterVolumeSettingIsStoredButTheLiveLevelStays) {
  // Taken before the write and compared exactly afterwards, which is fine for a float that nothing
  // should have touched.
  const float level = engine_->params().load().master_volume;
  auto answer = dispatch_tool("settings_set", {{"key", "master_volume"}, {"value", 0.1}});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ((*answer)["applied"], "persisted_only — use mixer_master_volume to change the live level");
  EXPECT_EQ(row("master_volume"), "0.1");
  EXPECT_EQ(engine_->params().load().master_volume, level);
}

}  // namespace
}  // namespace torvex::agent_loop
