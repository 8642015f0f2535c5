// The stored sign-in on a library in a temporary folder and stand-in tiers
// of the secret store: what sign-in and sign-out write, the model rule, and
// a failure at each step keeping the steps before it.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "database/database.h"
#include "gateway_config/gateway_config.h"
#include "quillon_account/quillon_account.h"
#include "secret_backend/keychain.h"
#include "secret_store/secret_store.h"
#include "secret_store/support/secrets.h"
#include "shared_store/shared_store.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace torvex::quillon_account {
namespace {

using test::secret_is;

// Runs sign-in and sign-out against a real SQLite library, with in-memory backends standing in for
// the two tiers of the secret store. The fixture hands those backends to the store's global test
// hooks before a test and takes them out afterwards, so a test can read back both the key and the
// settings rows. Sign-in works in a fixed order, key, endpoint, model, e-mail, and sign-out
// deletes the key before it empties the e-mail. The failure tests block one step at a time and
// check its error and what the earlier steps left behind.
const std::string kStoredKey = std::string(gateway_config::kKeyPrefix) + "stored-key";

MintedKey minted(std::string api_key, std::optional<std::string> email = std::nullopt) {
  MintedKey key;
  key.api_key = std::move(api_key);
  key.email = std::move(email);
  return key;
}

class QuillonSignIn : public ::testing::Test {
 protected:
  // Installs the probe and backends before anything asks for a key. A fatal assertion here keeps
  // the test body from running, so the tests may dereference `db` without checking it.
  void SetUp() override {
    secret_store::shared_store::set_probe_for_testing([] { return secret_store::keychain::Status::item_not_found(); });
    secret_store::test_hooks::set_backends(&shared, &legacy);
    // The cache outlives a test: without this, an answer cached by an earlier one could decide the
    // first presence check of the next.
    secret_store::test_hooks::clear_presence_cache();
    db = open_library(dir.path());
    ASSERT_TRUE(db);
  }
  // The hooks hold raw pointers to members of this fixture, so they must be cleared before those
  // members are destroyed.
  void TearDown() override { secret_store::test_hooks::set_backends(nullptr, nullptr); }

  // Returns an empty optional on failure, since gtest's ASSERT macros need a void function;
  // callers assert on the result. It is static and takes a folder so that a test can open further
  // libraries beside `db`.
  static std::optional<database::Database> open_library(const std::filesystem::path& folder) {
    auto opened = database::Database::open(folder / "music_library.db");
    if (!opened) return std::nullopt;
    return std::move(*opened);
  }
  std::optional<std::string> setting(std::string_view key) const { return setting_of(*db, key); }
  // Two layers are folded into one: a failed read becomes "(unreadable)", while a row that does
  // not exist stays an empty optional. A broken read therefore can't pass for a missing row.
  static std::optional<std::string> setting_of(const database::Database& library, std::string_view key) {
    auto value = library.get_setting(key);
    return value ? *value : std::optional<std::string>("(unreadable)");
  }
  void set(std::string_view key, std::string_view value) const { ASSERT_TRUE(db->set_setting(key, value)); }
  // Every later write of the settings row fails inside SQLite.
  static void refuse_writes_of(const std::filesystem::path& folder, const std::string& key) {
    // Uses a second connection to the same file. The trigger becomes part of the database schema,
    // so it also binds the connection the library already has open.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "music_library.db").c_str(), &raw), SQLITE_OK);
    // RAISE(ABORT) undoes the refused statement and passes its text on as the SQLite error, which
    // lets a test recognise this cause. Rows with other keys are written as usual.
    const std::string sql = "CREATE TRIGGER refuse_row BEFORE INSERT ON settings WHEN NEW.key = '" + key +
                            "' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;";
    // Expects rather than asserts, so that the connection is still closed when the statement
    // fails.
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }

  // The default API base, whatever the run's environment names.
  test::ScopedEnv api{gateway_config::kApiBaseVariable, std::nullopt};
  // Declared before `db`: members are destroyed in reverse order, so the library closes before its
  // folder goes.
  test::TempDir dir;
  test::MemoryBackend shared;
  test::MemoryBackend legacy;
  std::optional<database::Database> db;
};

TEST_F(QuillonSignIn, SignInStoresTheTrimmedKeyPointsTheCopilotAtTheGatewayAndRecordsTheEmail) {
  // Asking before the sign-in puts the absence into the presence cache; the check after it would
  // otherwise not show that storing a key refreshes the answer.
  EXPECT_FALSE(secret_store::copilot_key_present());
  ASSERT_TRUE(apply_sign_in(*db, minted(" \t" + kStoredKey + "\n", "dj@example.org")));
  EXPECT_TRUE(secret_is(shared.value_of(secret_store::kCopilotApiKey), kStoredKey));
  EXPECT_TRUE(secret_store::copilot_key_present()) << "the cached absence was dropped";
  EXPECT_EQ(setting(kEndpointSetting), gateway_llm_endpoint());
  // Spells the address out, so that the check does not rest on gateway_llm_endpoint() agreeing
  // with itself. It holds because the fixture unsets the API base variable.
  EXPECT_EQ(setting(kEndpointSetting), std::string(gateway_config::kApiBase) + "/api/v1/llm");
  EXPECT_EQ(setting(kModelSetting), gateway_config::kDefaultModel);
  EXPECT_EQ(setting(kEmailSetting), "dj@example.org");

  // A key without an e-mail empties the row.
  ASSERT_TRUE(apply_sign_in(*db, minted(kStoredKey)));
  EXPECT_EQ(setting(kEmailSetting), "");
}

// A stored model survives if the stored endpoint equals the gateway's exactly and the model, once
// trimmed, is neither blank nor the legacy one. Trimming serves the comparison alone: "
// openai/gpt-5-mini " is kept with its spaces, while the legacy name behind a space is replaced.
// The endpoint is not trimmed or normalised, so a trailing slash or leading space makes it count
// as foreign.
TEST_F(QuillonSignIn, AModelChosenOnTheGatewayStaysAndEveryOtherIsReplaced) {
  const std::string gateway = gateway_llm_endpoint();
  const std::string legacy_model(gateway_config::kLegacyModel);
  const std::string fresh(gateway_config::kDefaultModel);
  struct Case {
    std::optional<std::string> endpoint;
    std::optional<std::string> model;
    std::string after;
  };
  const Case cases[] = {
      {gateway, "openai/gpt-5-mini", "openai/gpt-5-mini"},
      {gateway, " openai/gpt-5-mini ", " openai/gpt-5-mini "},
      {gateway, " " + legacy_model, fresh},
      {gateway, legacy_model, fresh},
      {gateway, " \t", fresh},
      {gateway, std::nullopt, fresh},
      {gateway + "/", "openai/gpt-5-mini", fresh},
      {" " + gateway, "openai/gpt-5-mini", fresh},
      {"https://api.openai.com/v1", "gpt-4o", fresh},
      {std::nullopt, "gpt-4o", fresh},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint.value_or("(none)") + " | " + c.model.value_or("(none)"));
    // Both rows go first, so that a case without an endpoint or model really has no row, not the
    // one the previous sign-in wrote.
    ASSERT_TRUE(db->delete_setting(kEndpointSetting));
    ASSERT_TRUE(db->delete_setting(kModelSetting));
    if (c.endpoint) set(kEndpointSetting, *c.endpoint);
    if (c.model) set(kModelSetting, *c.model);
    ASSERT_TRUE(apply_sign_in(*db, minted(kStoredKey)));
    EXPECT_EQ(setting(kModelSetting), c.after);
    EXPECT_EQ(setting(kEndpointSetting), gateway);
  }
}

TEST_F(QuillonSignIn, AKeyTheStoreRefusesStoresNothingElse) {
  auto blank = apply_sign_in(*db, minted(" \n "));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), "store minted key in keychain: Copilot API key cannot be empty");
  // The blank key is turned down before the backend is asked to write, hence no set is counted.
  EXPECT_EQ(shared.sets, 0);
  shared.fail_writes("Failed to write shared keychain item: the keyring is locked");
  auto refused = apply_sign_in(*db, minted(kStoredKey, "dj@example.org"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "store minted key in keychain: Failed to write shared keychain item: the keyring is locked");
  // The key is the first step, so neither attempt reached the settings; the rows are missing, not
  // empty.
  EXPECT_EQ(setting(kEndpointSetting), std::nullopt);
  EXPECT_EQ(setting(kModelSetting), std::nullopt);
  EXPECT_EQ(setting(kEmailSetting), std::nullopt);
}

// Each case refuses one row; the flags tell which rows must exist by then. Refusing the model, for
// example, leaves the endpoint written and the e-mail missing.
TEST_F(QuillonSignIn, AFailedSettingsWriteStopsThereAndTheStepsBeforeItStay) {
  struct Case {
    std::string_view refused;
    std::string message;
    bool endpoint_written;
    bool model_written;
  };
  const Case cases[] = {
      {kEndpointSetting, "set copilot endpoint", false, false},
      {kModelSetting, "set copilot model", true, false},
      {kEmailSetting, "set account email", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new library for each case, because the trigger and the rows of the previous case would
    // persist in the file.
    test::TempDir folder;
    auto library = open_library(folder.path());
    ASSERT_TRUE(library);
    refuse_writes_of(folder.path(), std::string(c.refused));
    auto applied = apply_sign_in(*library, minted(kStoredKey, "dj@example.org"));
    ASSERT_FALSE(applied);
    // message() gives the failed step alone, while to_string() below also carries the cause, down
    // to the trigger's text.
    EXPECT_EQ(applied.error().message(), c.message);
    ASSERT_NE(applied.error().cause(), nullptr);
    EXPECT_NE(applied.error().to_string().find("refused by the test"), std::string::npos)
        << applied.error().to_string();
    EXPECT_TRUE(secret_is(shared.value_of(secret_store::kCopilotApiKey), kStoredKey));
    EXPECT_EQ(setting_of(*library, kEndpointSetting).has_value(), c.endpoint_written);
    EXPECT_EQ(setting_of(*library, kModelSetting).has_value(), c.model_written);
    EXPECT_EQ(setting_of(*library, kEmailSetting), std::nullopt);
  }
}

TEST_F(QuillonSignIn, SignOutDeletesTheKeyAndEmptiesTheEmailAndLeavesEndpointAndModel) {
  ASSERT_TRUE(apply_sign_in(*db, minted(kStoredKey, "dj@example.org")));
  set(kModelSetting, "openai/gpt-5-mini");
  // Caches the presence, so that the check after sign-out shows the deletion dropped it.
  EXPECT_TRUE(secret_store::copilot_key_present());
  ASSERT_TRUE(clear_sign_in(*db));
  EXPECT_TRUE(secret_is(shared.value_of(secret_store::kCopilotApiKey), std::nullopt));
  EXPECT_TRUE(secret_is(legacy.value_of(secret_store::kCopilotApiKey), std::nullopt));
  EXPECT_FALSE(secret_store::copilot_key_present());
  EXPECT_EQ(setting(kEmailSetting), "") << "the row stays, empty";
  EXPECT_EQ(setting(kEndpointSetting), gateway_llm_endpoint());
  EXPECT_EQ(setting(kModelSetting), "openai/gpt-5-mini");
  // With nothing stored it still succeeds.
  EXPECT_TRUE(clear_sign_in(*db));
}

TEST_F(QuillonSignIn, SignOutFailuresNameTheirStep) {
  ASSERT_TRUE(apply_sign_in(*db, minted(kStoredKey, "dj@example.org")));
  shared.fail_removes("Failed to delete shared keychain item: the keyring is locked");
  auto kept = clear_sign_in(*db);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().to_string(), "delete keychain key: Failed to delete shared keychain item: the keyring is locked");
  // The key's deletion comes first, so its failure leaves the e-mail in place.
  EXPECT_EQ(setting(kEmailSetting), "dj@example.org");

  // With a store that deletes, the e-mail's write is the next step.
  test::MemoryBackend working_shared;
  test::MemoryBackend working_legacy;
  secret_store::test_hooks::set_backends(&working_shared, &working_legacy);
  refuse_writes_of(dir.path(), std::string(kEmailSetting));
  auto unwritten = clear_sign_in(*db);
  ASSERT_FALSE(unwritten);
  EXPECT_EQ(unwritten.error().message(), "clear account email");
  // The aborted write leaves the old value in the row.
  EXPECT_EQ(setting(kEmailSetting), "dj@example.org");
}

}  // namespace
}  // namespace torvex::quillon_account
