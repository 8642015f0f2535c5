// The settings commands on a library in a private data folder and the
// keyring of the run's private session bus.

#include "settings_commands/settings_commands.h"

#include <gtest/gtest.h>

#include "secret_store/secret_store.h"
#include "support/env.h"
#include "support/test_shell.h"

namespace torvex::settings_commands {
namespace {

using nlohmann::ordered_json;

// Checks that ordinary settings live as rows in the library while the AcoustID key is kept in the
// secret store. Tests call the commands with shell_ and then look at both places directly, through
// in_store() and row(), because the commands do not hand the key back. The store lies outside the
// test's library, so SetUp empties it before creating the database and TearDown empties it again;
// otherwise a key from one test would show up in the next. Calls within a test build on each
// other's stored state, so their order matters.
class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must succeed with nothing stored as well, which is the usual state after the previous
    // TearDown.
    ASSERT_TRUE(secret_store::delete_password(secret_store::kAcoustidApiKey));
    auto db = create_database(shell_);
    ASSERT_TRUE(db) << db.error();
    db_.emplace(std::move(*db));
  }
  // GoogleTest runs this after a failed SetUp too, so the result is dropped and db_ is not
  // touched.
  void TearDown() override { (void)secret_store::delete_password(secret_store::kAcoustidApiKey); }

  std::optional<std::string> in_store() { return *secret_store::get_password(secret_store::kAcoustidApiKey); }
  std::optional<std::string> row(std::string_view key) { return *db_->get_setting(key); }

  // Keeps the variable unset for the whole test, so a key in the environment of the run cannot
  // count as configured. Tests that need a value nest another ScopedEnv over it.
  test::ScopedEnv no_env_{"ACOUSTID_API_KEY", std::nullopt};
  test::TestShell shell_;
  std::optional<database::Database> db_;
};

TEST_F(SettingsCommands, PlainSettingsAreStoredVerbatim) {
  EXPECT_TRUE(get_setting(shell_, "voice.provider")->is_null());
  // The spaces and the capital must survive, unlike the key, which is trimmed.
  ASSERT_TRUE(set_setting(shell_, "voice.provider", "  Piper "));
  EXPECT_EQ(*get_setting(shell_, "voice.provider"), "  Piper ");
  EXPECT_TRUE(delete_setting(shell_, "voice.provider")->is_null());
  EXPECT_TRUE(delete_setting(shell_, "voice.provider")->is_null()) << "no row is fine";
  EXPECT_TRUE(get_setting(shell_, "voice.provider")->is_null());
}

TEST_F(SettingsCommands, TheKeyGoesTrimmedIntoTheStoreAndNeverReadsBack) {
  ASSERT_TRUE(set_setting(shell_, "acoustid_api_key", "  abc123 \n"));
  EXPECT_EQ(in_store(), "abc123");
  EXPECT_FALSE(row("acoustid_api_key"));
  // Null here does not mean that no key is stored; has_acoustid_api_key below is what tells the
  // screen.
  EXPECT_TRUE(get_setting(shell_, "acoustid_api_key")->is_null());
  const auto all = *get_all_settings(shell_);
  // Comparing the dump also fixes the field order, with enable_metadata_lookup last rather than in
  // alphabetical place.
  EXPECT_EQ(all.dump(),
            R"({"acoustid_api_key":null,"clear_acoustid_api_key":false,"has_acoustid_api_key":true,)"
            R"("enable_metadata_lookup":false})");
  EXPECT_EQ(all.dump().find("abc123"), std::string::npos);

  // The value is nothing but whitespace, so trimming leaves it empty and it is refused before the
  // stored key changes.
  EXPECT_EQ(set_setting(shell_, "acoustid_api_key", " \t ").error(),
            "Failed to save AcoustID API key to keychain: AcoustID API key cannot be empty");
  EXPECT_EQ(in_store(), "abc123") << "a blank key changes nothing";
  ASSERT_TRUE(delete_setting(shell_, "acoustid_api_key"));
  EXPECT_FALSE(in_store());
}

TEST_F(SettingsCommands, AFreshLibraryHasNoKeyAndTheSwitchOff) {
  EXPECT_EQ(get_all_settings(shell_)->dump(),
            R"({"acoustid_api_key":null,"clear_acoustid_api_key":false,"has_acoustid_api_key":false,)"
            R"("enable_metadata_lookup":false})");
  EXPECT_EQ(resolve_acoustid_api_key(shell_).error().message(),
            "AcoustID API key not configured. Add it in Settings or set ACOUSTID_API_KEY.");
  {
    // A blank variable counts as no key. The block ends its override before the next one begins.
    test::ScopedEnv blank("ACOUSTID_API_KEY", "   ");
    EXPECT_FALSE((*get_all_settings(shell_))["has_acoustid_api_key"].get<bool>());
  }
  test::ScopedEnv env("ACOUSTID_API_KEY", " from-env ");
  EXPECT_TRUE((*get_all_settings(shell_))["has_acoustid_api_key"].get<bool>());
  // The environment value is trimmed as well: " from-env " resolves to "from-env".
  EXPECT_EQ(*resolve_acoustid_api_key(shell_), "from-env");
  ASSERT_TRUE(secret_store::set_password(secret_store::kAcoustidApiKey, "from-store"));
  EXPECT_EQ(*resolve_acoustid_api_key(shell_), "from-store") << "the store wins over the environment";
}

TEST_F(SettingsCommands, ALegacyRowMovesIntoTheStoreOnTheFirstRead) {
  // Written through db_ because the set_setting command would send the key to the store and leave
  // no row.
  ASSERT_TRUE(db_->set_setting("acoustid_api_key", "   "));
  EXPECT_FALSE((*get_all_settings(shell_))["has_acoustid_api_key"].get<bool>());
  EXPECT_EQ(row("acoustid_api_key"), "   ") << "a blank row stays";

  ASSERT_TRUE(db_->set_setting("acoustid_api_key", "  legacy-key "));
  // This read has side effects: the row's value is trimmed, put in the store, and the row is
  // deleted.
  EXPECT_TRUE((*get_all_settings(shell_))["has_acoustid_api_key"].get<bool>());
  EXPECT_EQ(in_store(), "legacy-key");
  EXPECT_FALSE(row("acoustid_api_key"));

  // A row beside a stored key is left alone by the reads.
  ASSERT_TRUE(db_->set_setting("acoustid_api_key", "other"));
  EXPECT_EQ(*resolve_acoustid_api_key(shell_), "legacy-key");
  EXPECT_EQ(row("acoustid_api_key"), "other");
}

TEST_F(SettingsCommands, SavingTheScreenStoresClearsOrKeepsTheKey) {
  struct Case {
    std::string argument;
    std::optional<std::string> stored_after;
    std::string lookup_after;
  };
  // The cases share one store and run in order. "old" becomes "new" although the clear flag is
  // set, since a given key wins; the second case has neither key nor flag and keeps "new"; the
  // third has an empty key with the flag and removes it.
  ASSERT_TRUE(secret_store::set_password(secret_store::kAcoustidApiKey, "old"));
  for (const Case& c : {
           Case{R"({"acoustid_api_key":" new ","clear_acoustid_api_key":true,"enable_metadata_lookup":true})", "new",
                "true"},
           Case{R"({"enable_metadata_lookup":false,"has_acoustid_api_key":true})", "new", "false"},
           Case{R"({"acoustid_api_key":"","clear_acoustid_api_key":true,"enable_metadata_lookup":true})",
                std::nullopt, "true"},
       }) {
    auto settings = read_user_settings(c.argument);
    ASSERT_TRUE(settings) << settings.error();
    ASSERT_TRUE(save_user_settings(shell_, *settings)) << c.argument;
    EXPECT_EQ(in_store(), c.stored_after) << c.argument;
    EXPECT_EQ(row("enable_metadata_lookup"), c.lookup_after) << c.argument;
  }
  // Only the exact text "true" turns the switch on. The row keeps case and spaces, so " true"
  // reads as off.
  for (const char* value : {"TRUE", " true", "yes"}) {
    ASSERT_TRUE(set_setting(shell_, "enable_metadata_lookup", value));
    EXPECT_FALSE((*get_all_settings(shell_))["enable_metadata_lookup"].get<bool>()) << value;
  }
}

TEST(UserSettingsReader, RefusesWhatTheShellMustRefuse) {
  // In order: the required field is missing, a field appears twice, a string stands for a boolean,
  // and a number stands for a boolean.
  for (const char* bad : {R"({"acoustid_api_key":"k"})", R"({"enable_metadata_lookup":true,"enable_metadata_lookup":false})",
                          R"({"enable_metadata_lookup":"true"})", R"({"enable_metadata_lookup":true,"clear_acoustid_api_key":1})"}) {
    EXPECT_FALSE(read_user_settings(bad)) << bad;
  }
  EXPECT_EQ(read_user_settings(R"({"acoustid_api_key":"k"})").error().rfind("missing field `enable_metadata_lookup`", 0),
            0u);
  // An unknown field is ignored, and a missing clear flag reads as false.
  auto ok = read_user_settings(R"({"enable_metadata_lookup":true,"unknown":5})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->enable_metadata_lookup);
  EXPECT_FALSE(ok->clear_acoustid_api_key);
}

}  // namespace
}  // namespace torvex::settings_commands
