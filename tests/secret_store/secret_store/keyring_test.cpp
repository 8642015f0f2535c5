// The store on the real Secret Service: gnome-keyring on the private session
// bus of scripts/with-test-services, its login keyring unlocked. Items are
// read and written past the store with secret-tool. These tests clear the
// store's items, so they refuse to run on any other session bus.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/app_identity.h"
#include "foundation/log.h"
#include "legacy_store/legacy_store.h"
#include "secret_backend/keychain.h"
#include "secret_store/secret_store.h"
#include "secret_store/support/secrets.h"
#include "shared_store/shared_store.h"

namespace torvex::secret_store {
namespace {

namespace fs = std::filesystem;
using keychain::Status;
using test::fails_with;
using test::secret_is;
namespace keyring = test::keyring;

constexpr std::string_view kService = foundation::kAppId;
// Schema names tell the two tiers apart: items share service and account, and lookups by schema
// show which tier holds a value.
const std::string kShared(keychain::schema_name(keychain::Tier::shared));
const std::string kPerApp(keychain::schema_name(keychain::Tier::per_application));

constexpr std::string_view kAccounts[] = {kCopilotApiKey, kVoiceApiKey, kAcoustidApiKey, kMcpBearerToken};

// One tier's own read, past the store's rules.
foundation::Result<std::optional<std::string>> shared_read(std::string_view account = kVoiceApiKey) {
  return shared_store::SharedStore().get(kService, account);
}
// The legacy store is the per-application tier: it reads the items stored under kPerApp.
foundation::Result<std::optional<std::string>> legacy_read(std::string_view account = kVoiceApiKey) {
  return legacy_store::LegacyStore().get(kService, account);
}

// Each test starts and ends with the store's items cleared. A fatal failure in SetUp skips the
// test body but still runs TearDown, so TearDown repeats the session check before it deletes
// anything.
class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keyring::is_test_session()) << "needs the private keyring of scripts/with-test-services";
    keyring::clear_all();
  }
  void TearDown() override {
    if (keyring::is_test_session()) keyring::clear_all();
  }
};

TEST_F(Keyring, TheProbeFindsTheServiceAndNeverWritesItsItem) {
  // The probe looks up an item that isn't there. "Not found" is an answer from a working service,
  // so it counts as available, and the probe needs no item of its own.
  EXPECT_EQ(shared_store::copy_matching_status(shared_store::kProbeService, shared_store::kProbeAccount).code,
            Status::Code::item_not_found);
  EXPECT_TRUE(shared_store::available());
  ASSERT_TRUE(set_password(kCopilotApiKey, "k").has_value());
  EXPECT_EQ(keyring::count(kShared, shared_store::kProbeService, shared_store::kProbeAccount), 0u);
  EXPECT_EQ(keyring::count(kPerApp, shared_store::kProbeService, shared_store::kProbeAccount), 0u);
}

TEST_F(Keyring, ValuesAreReadWithoutTrailingLineBreaks) {
  struct Row {
    const char* stored;
    std::optional<std::string> read;
  };
  // Only line breaks at the end are cut: " k1 \n" keeps both spaces and "a\nb\r\n" keeps its inner
  // break. A value with nothing left, such as "\n\r", reads as absent although its item exists.
  for (const Row& row : {Row{"k1\r\n\n", "k1"}, Row{"\n\r", std::nullopt}, Row{"", std::nullopt}, Row{" k1 \n", " k1 "},
                         Row{"a\nb\r\n", "a\nb"}}) {
    ASSERT_TRUE(set_password(kVoiceApiKey, row.stored).has_value());
    EXPECT_TRUE(secret_is(get_password(kVoiceApiKey), row.read));
    // Stored as given, bytes unchanged.
    EXPECT_TRUE(secret_is(keyring::lookup(kShared, kService, kVoiceApiKey), std::string(row.stored)));
  }
}

TEST_F(Keyring, TypedSettersStoreTheTrimmedValueInBothTiers) {
  struct Row {
    foundation::Result<void> (*set)(std::string_view);
    std::string_view account;
    const char* given;
    const char* stored;
  };
  // Typed setters trim both ends before storing, unlike set_password, which stores the bytes as
  // given. Trimming covers Unicode spaces too (no-break U+00A0, em U+2003, ideographic U+3000),
  // while spaces inside the value stay.
  for (const Row& row :
       {Row{set_copilot_api_key, kCopilotApiKey, " k1 ", "k1"}, Row{set_voice_api_key, kVoiceApiKey, "\tk2\n", "k2"},
        Row{set_acoustid_api_key, kAcoustidApiKey, "\u00a0k 3\u3000", "k 3"},
        Row{set_mcp_bearer_token, kMcpBearerToken, "\u2003 tok en \r\n", "tok en"}}) {
    ASSERT_TRUE(row.set(row.given).has_value());
    EXPECT_TRUE(secret_is(keyring::lookup(kShared, kService, row.account), std::string(row.stored)));
    EXPECT_TRUE(secret_is(keyring::lookup(kPerApp, kService, row.account), std::string(row.stored)));
    EXPECT_TRUE(secret_is(get_password(row.account), std::string(row.stored)));
  }
}

TEST_F(Keyring, BlankTypedValuesFailAndKeepTheOldValue) {
  struct Row {
    foundation::Result<void> (*set)(std::string_view);
    foundation::Result<std::optional<std::string>> (*get)();
    const char* message;
  };
  for (const Row& row : {Row{set_copilot_api_key, get_copilot_api_key, "Copilot API key cannot be empty"},
                         Row{set_voice_api_key, get_voice_api_key, "Voice API key cannot be empty"},
                         Row{set_acoustid_api_key, get_acoustid_api_key, "AcoustID API key cannot be empty"},
                         Row{set_mcp_bearer_token, get_mcp_bearer_token, "MCP bearer token cannot be empty"}}) {
    ASSERT_TRUE(row.set("old").has_value());
    // The last blank mixes a line break with Unicode spaces, so emptiness has to be judged after
    // the same trimming the setters use. The check comes before the write, which is why "old" is
    // still there.
    for (const char* blank : {"  \t", "", "\n\u00a0\u3000"}) EXPECT_TRUE(fails_with(row.set(blank), row.message));
    EXPECT_TRUE(secret_is(row.get(), "old"));
  }
}

TEST_F(Keyring, ASecondSetReplacesTheValueInOneItemPerTier) {
  ASSERT_TRUE(set_acoustid_api_key("first").has_value());
  ASSERT_TRUE(set_acoustid_api_key("second").has_value());
  EXPECT_TRUE(secret_is(get_acoustid_api_key(), "second"));
  // A second item under the same schema, service and account would make lookups ambiguous, so a
  // set has to replace the item in each tier.
  EXPECT_EQ(keyring::count(kShared, kService, kAcoustidApiKey), 1u);
  EXPECT_EQ(keyring::count(kPerApp, kService, kAcoustidApiKey), 1u);
  EXPECT_TRUE(secret_is(keyring::lookup(kPerApp, kService, kAcoustidApiKey), "second"));
}

TEST_F(Keyring, DeletingRemovesBothTiersAndAMissingAccountIsNoError) {
  // SetUp cleared the keyring, so these deletes meet no item in either tier and still succeed.
  for (const std::string_view account : kAccounts) EXPECT_TRUE(delete_password(account).has_value());
  ASSERT_TRUE(set_mcp_bearer_token("token").has_value());
  ASSERT_TRUE(delete_mcp_bearer_token().has_value());
  EXPECT_EQ(keyring::count(kShared, kService, kMcpBearerToken), 0u);
  EXPECT_EQ(keyring::count(kPerApp, kService, kMcpBearerToken), 0u);
  EXPECT_TRUE(secret_is(get_mcp_bearer_token(), std::nullopt));
  EXPECT_TRUE(delete_mcp_bearer_token().has_value());
}

TEST_F(Keyring, BytesThatAreNotUtf8FailTheRead) {
  // The doubled backslash passes the escape on as text, and keyring::store turns it into the byte.
  // 0xFF can't occur in valid UTF-8.
  ASSERT_TRUE(keyring::store(kPerApp, kService, kVoiceApiKey, "\\xff\\xfe"));
  EXPECT_TRUE(fails_with(get_password(kVoiceApiKey), "system keychain returned non-UTF-8 secret"));
  EXPECT_TRUE(fails_with(legacy_read(), "system keychain returned non-UTF-8 secret"));
  // In the shared tier the error is discarded: the per-application tier answers.
  keyring::clear_all();
  ASSERT_TRUE(keyring::store(kShared, kService, kVoiceApiKey, "\\xff\\xfe"));
  EXPECT_TRUE(fails_with(shared_read(), "system keychain returned non-UTF-8 secret"));
  // With the per-application tier empty, the result is "no value" and not the shared tier's error.
  // The same bytes in the per-application tier failed the read above, as no further tier is left
  // to ask.
  EXPECT_TRUE(secret_is(get_password(kVoiceApiKey), std::nullopt));
}

TEST_F(Keyring, ASetLeavesTheValueInBothTiers) {
  ASSERT_TRUE(set_password(kCopilotApiKey, "both").has_value());
  EXPECT_TRUE(secret_is(keyring::lookup(kShared, kService, kCopilotApiKey), "both"));
  EXPECT_TRUE(secret_is(keyring::lookup(kPerApp, kService, kCopilotApiKey), "both"));
}

TEST_F(Keyring, APerApplicationOnlyItemIsReturnedAndCopiedToTheSharedTier) {
  // Written past the store to stand for an item that exists in the per-application tier alone. The
  // trailing line break shows below which form gets copied.
  ASSERT_TRUE(keyring::store(kPerApp, kService, kVoiceApiKey, "older build\\n"));
  EXPECT_EQ(keyring::count(kShared, kService, kVoiceApiKey), 0u);
  EXPECT_TRUE(secret_is(get_voice_api_key(), "older build"));
  // The copy holds the value as returned, without its line break; the source item is read and left
  // untouched.
  EXPECT_TRUE(secret_is(keyring::lookup(kShared, kService, kVoiceApiKey), "older build"));
  EXPECT_TRUE(secret_is(keyring::lookup(kPerApp, kService, kVoiceApiKey), "older build\n")) << "the old item stays";
}

TEST_F(Keyring, TheTiersItemsStayApart) {
  ASSERT_TRUE(keyring::store(kShared, kService, kCopilotApiKey, "shared"));
  ASSERT_TRUE(keyring::store(kPerApp, kService, kCopilotApiKey, "per-app"));
  EXPECT_TRUE(secret_is(shared_read(kCopilotApiKey), "shared"));
  EXPECT_TRUE(secret_is(legacy_read(kCopilotApiKey), "per-app"));
  // When both tiers hold a value, the shared one wins, and the differing per-application value
  // isn't reported.
  EXPECT_TRUE(secret_is(get_password(kCopilotApiKey), "shared"));
  // An item of neither schema (another program's) is not the store's.
  ASSERT_TRUE(keyring::store("org.example.other", kService, kAcoustidApiKey, "other"));
  EXPECT_TRUE(secret_is(get_password(kAcoustidApiKey), std::nullopt));
}

TEST_F(Keyring, WithTheSharedTierForcedOffNothingReachesIt) {
  // A failing probe marks the shared tier as unavailable, so reads, sets, deletes and presence
  // checks use the per-application tier alone. keyring::store goes past the store and can still
  // place a shared item.
  shared_store::set_probe_for_testing([] { return Status::failure("forced off"); });
  ASSERT_TRUE(keyring::store(kShared, kService, kVoiceApiKey, "shared"));
  ASSERT_TRUE(set_password(kCopilotApiKey, "legacy only").has_value());
  EXPECT_TRUE(secret_is(get_password(kCopilotApiKey), "legacy only"));
  EXPECT_TRUE(copilot_key_present());
  // The voice key exists only as a shared item, so with that tier off it counts as absent.
  EXPECT_FALSE(voice_key_present());
  EXPECT_TRUE(secret_is(get_password(kVoiceApiKey), std::nullopt)) << "the shared item is not read";
  ASSERT_TRUE(delete_password(kVoiceApiKey).has_value());
  EXPECT_EQ(keyring::count(kShared, kService, kCopilotApiKey), 0u);
  EXPECT_TRUE(secret_is(keyring::lookup(kShared, kService, kVoiceApiKey), "shared")) << "nor deleted";
  EXPECT_TRUE(secret_is(keyring::lookup(kPerApp, kService, kCopilotApiKey), "legacy only"));
}

TEST_F(Keyring, AFailingSharedReadMigratesNothing) {
  test::MemoryBackend failing_shared;
  failing_shared.fail_reads("Failed to read shared keychain item: the service went away");
  // Only the shared tier is replaced; the null second argument leaves the per-application tier on
  // the real keyring, where the next line puts the value.
  test_hooks::set_backends(&failing_shared, nullptr);
  ASSERT_TRUE(keyring::store(kPerApp, kService, kVoiceApiKey, "per-app"));
  EXPECT_TRUE(secret_is(get_password(kVoiceApiKey), "per-app"));
  // A failed read doesn't prove that the shared item is missing, and copying then could overwrite
  // a newer shared value. The per-application value is returned, but no set is tried.
  EXPECT_EQ(failing_shared.sets, 0);
  // The hook was given the address of a local object, so it is cleared before that object goes
  // away.
  test_hooks::set_backends(nullptr, nullptr);
}

TEST_F(Keyring, TypedChangesAreSeenByTheNextPresenceCheck) {
  EXPECT_FALSE(copilot_key_present());
  ASSERT_TRUE(set_copilot_api_key("key").has_value());
  // The check above cached "absent". The typed setter drops that entry, so this call reads the
  // keyring again; the typed delete does the same for the check after it.
  EXPECT_TRUE(copilot_key_present());
  ASSERT_TRUE(delete_copilot_api_key().has_value());
  EXPECT_FALSE(copilot_key_present());

  EXPECT_FALSE(voice_key_present());
  ASSERT_TRUE(keyring::store(kPerApp, kService, kVoiceApiKey, "behind the cache"));
  EXPECT_FALSE(voice_key_present()) << "answered from the cache";
  ASSERT_TRUE(set_voice_api_key("key").has_value());
  EXPECT_TRUE(voice_key_present());
}

// An entry's age counts in whole seconds and serves up to 14: 14'999 ms is still 14, while 15'000
// ms is 15 and forces a new read. The clock is replaced, so no step waits.
TEST_F(Keyring, APresenceEntryServesFor14WholeSeconds) {
  std::atomic<long long> now_ms{5'000'000};
  test_hooks::set_clock([&] { return test_hooks::Clock::time_point(std::chrono::milliseconds(now_ms.load())); });
  struct Step {
    std::function<void()> behind_the_cache;  // changes the keyring past the store
    long long at_ms;                         // since the entry was stored
    bool answer;
  };
  // The clock goes 5'014'900, 5'015'000, 5'029'999, 5'030'000. The first step still answers false
  // though the key now exists; the second reads it and starts a new entry; the third still answers
  // true though the keyring was cleared; the fourth reads again and finds nothing.
  const std::vector<Step> steps = {
      {[] { ASSERT_TRUE(keyring::store(kShared, kService, kCopilotApiKey, "key")); }, 14'900, false},
      {[] {}, 15'000, true},  // re-read: a new entry, stored now
      {[] { keyring::clear_all(); }, 14'999, true},
      {[] {}, 15'000, false},
  };
  EXPECT_FALSE(copilot_key_present());
  long long stored_at = now_ms;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at_ms);
    step.behind_the_cache();
    now_ms = stored_at + step.at_ms;
    EXPECT_EQ(copilot_key_present(), step.answer);
    // At 15'000 the answer was read anew, so the age of later steps counts from here. Serving a
    // cached answer doesn't extend its life.
    if (step.at_ms >= 15'000) stored_at = now_ms;
  }
  // The clock function refers to now_ms, a local, so it is taken out before the test returns.
  test_hooks::set_clock({});
}

TEST_F(Keyring, OnlyTheTypedCopilotAndVoiceChangesDropTheirOwnEntry) {
  EXPECT_FALSE(copilot_key_present());
  EXPECT_FALSE(voice_key_present());
  ASSERT_TRUE(keyring::store(kShared, kService, kCopilotApiKey, "behind the cache"));
  ASSERT_TRUE(set_acoustid_api_key("a").has_value());
  ASSERT_TRUE(set_mcp_bearer_token("b").has_value());
  ASSERT_TRUE(delete_acoustid_api_key().has_value());
  // Even a set of the very same account leaves the cached entry in place when it goes through the
  // untyped function.
  ASSERT_TRUE(set_password(kCopilotApiKey, "untyped").has_value());
  ASSERT_TRUE(set_voice_api_key("voice").has_value());
  EXPECT_FALSE(copilot_key_present()) << "still the cached answer";
  // The typed voice setter dropped the voice entry and no other, so this check reads the keyring
  // while the Copilot one above doesn't.
  EXPECT_TRUE(voice_key_present());
}

TEST_F(Keyring, NoSecretReachesAFileOrALogLine) {
  std::mutex lines_mutex;
  std::vector<std::string> lines;
  // The sink may be called from more than one thread, hence the lock. It refers to locals of this
  // test, so the previous sink is put back before they go.
  const foundation::LogSink previous = foundation::set_log_sink([&](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  });
  ::testing::internal::CaptureStderr();

  // A value unique to this run, so a match in the log or in a file can only come from the secrets
  // stored here.
  const std::string marker = test::unique_marker("keyring-marker-");
  ASSERT_TRUE(set_copilot_api_key(marker).has_value());
  ASSERT_TRUE(set_voice_api_key(marker).has_value());
  ASSERT_TRUE(set_acoustid_api_key(marker).has_value());
  ASSERT_TRUE(set_mcp_bearer_token(marker).has_value());
  EXPECT_TRUE(secret_is(get_copilot_api_key(), marker));
  EXPECT_TRUE(copilot_key_present());
  EXPECT_TRUE(voice_key_present());
  EXPECT_TRUE(secret_is(keyring::lookup(kPerApp, kService, kMcpBearerToken), marker)) << "stored in the keyring";

  // Capture ends and the old sink returns before the checks, so the loop below goes over a list
  // that the sink no longer fills.
  const std::string err = ::testing::internal::GetCapturedStderr();
  foundation::set_log_sink(previous);
  EXPECT_EQ(err.find(marker), std::string::npos) << "standard error holds the secret";
  for (const std::string& line : lines)
    EXPECT_EQ(line.find(marker), std::string::npos) << "a log line holds the secret";

  // The keyring file is there, and encrypted: the marker is in no file of
  // the run's home (which holds the data folder too).
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  // The whole folder tree is searched below, so the test first makes sure that HOME is the run's
  // own folder and not a user's.
  ASSERT_TRUE(test::is_private_folder(home));
  const fs::path keyring_file = fs::path(home) / ".local/share/keyrings/login.keyring";
  ASSERT_TRUE(fs::exists(keyring_file));
  // Guards against an empty pass: if the secrets had never been written to disk, the search for
  // the marker would find nothing and prove nothing.
  EXPECT_GT(fs::file_size(keyring_file), marker.size());
  EXPECT_TRUE(test::files_containing(home, marker).empty()) << "a file of the home holds the secret";
  // The data folder may lie outside HOME. It is searched only when the variable is set and names a
  // private folder; otherwise this check is left out without a failure.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && test::is_private_folder(data)) {
    EXPECT_TRUE(test::files_containing(data, marker).empty());
  }
}

}  // namespace
}  // namespace torvex::secret_store
