// The account section's five operations on a real data folder and the test
// keyring, against one stand-in for the sign-in server and the gateway:
// their documents, error kinds and texts, and what they store.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "assistants/quillon_account/gateway_stand_in.h"
#include "ffi_common/core_state.h"
#include "ffi_quillon_account/ffi_quillon_account.h"
#include "gateway_config/gateway_config.h"
#include "quillon_account/quillon_account.h"
#include "secret_store/secret_store.h"
#include "secret_store/support/secrets.h"
#include "support/temp_dir.h"

namespace torvex::ffi_quillon_account {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::json_answer;

// Distinct texts for the sign-in's secrets, so that expect_no_secret can find them in an answer
// wherever they turn up.
constexpr const char* kDeviceCode = "device-code-kept-in-the-core";
constexpr const char* kAccessToken = "access-token-kept-in-the-core";
// The prefix makes this a key the gateway's checks accept: the mint stores it and sign-out asks
// for its revocation, which "sk-other-provider" does not get.
const std::string kKey = std::string(gateway_config::kKeyPrefix) + "minted-at-the-stand-in";

// The 5 is the poll interval in the reply. An expires_in of 0 makes a sign-in that has already run
// out at its first poll.
json device_reply(std::uint64_t expires_in = 900) { return test::device_reply(kDeviceCode, 5, expires_in); }

json mint_reply() {
  return {{"api_key", kKey},
          {"key_id", "key-17"},
          {"email", "dj@example.org"},
          {"credits_remaining", 250},
          {"tier", "free"},
          {"expires_at", "2027-06-30T00:00:00Z"}};
}

// A document or an error as JSON, for comparing both the same way.
json json_of(const ffi::FfiResult<std::string>& answer) {
  if (!answer) return {{"error", answer.error().to_string()}};
  return json::parse(*answer);
}

// Two layers are unpacked: the read can fail, and a read that works can find nothing. Both come
// out as nullopt here.
std::optional<std::string> stored_key() {
  auto key = secret_store::get_copilot_api_key();
  return key && *key ? std::optional<std::string>(**key) : std::nullopt;
}

// The gateway's stand-in and an empty keyring, without a data folder.
class QuillonAccount : public ::testing::Test {
 protected:
  // The keyring outlives the fixture object, so a key left in it would change what a test sees;
  // TearDown deletes it too.
  void SetUp() override { ASSERT_TRUE(secret_store::delete_copilot_api_key()); }
  void TearDown() override {
    // The cap lives outside the fixture, so a test that lowers it has it set back to 0 here.
    quillon_account::test_hooks::cap_time_limits(0ms);
    (void)secret_store::delete_copilot_api_key();
    // Checked at the end over the whole record, so requests that a test does not look at are
    // covered too.
    for (const auto& r : gateway.requests()) {
      EXPECT_EQ(r.header("user-agent"), gateway_config::kUserAgent) << r.target;
    }
  }

  test::GatewayStandIn gateway;
};

// And a data folder given to the core.
class QuillonAccountCore : public QuillonAccount {
 protected:
  void SetUp() override {
    // The override hides the base's SetUp, so it must be called by hand, or the keyring would not
    // be emptied first.
    QuillonAccount::SetUp();
    ASSERT_TRUE(ffi::initialize(dir.path().string()));
  }

  // An absent key gives nullopt and a stored empty text gives "". The tests lean on that
  // difference: sign-out leaves the email as "", a failed sign-in leaves the endpoint absent.
  std::optional<std::string> setting(std::string_view key) const {
    auto db = ffi::database();
    if (!db) return std::nullopt;
    auto value = db->get_setting(key);
    return value && *value ? std::optional<std::string>(**value) : std::nullopt;
  }
  void set_setting(std::string_view key, std::string_view value) const {
    auto db = ffi::database();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->set_setting(key, value));
  }
  // Every answer text of the test, checked for what must stay inside.
  void expect_no_secret(const std::string& text) const {
    for (const std::string& secret : {std::string(kDeviceCode), std::string(kAccessToken), kKey}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "a secret in " << text;
    }
  }

  test::TempDir dir;
};

TEST_F(QuillonAccountCore, ASignInFromStartToSignOutStoresAndClearsTheAccount) {
  gateway.answer(test::kDevicePath, json_answer(200, device_reply()));
  // The list is used up in order, one answer for each poll below.
  gateway.answer(test::kTokenPath, {test::oauth_error("authorization_pending"), test::oauth_error("slow_down"),
                                    json_answer(200, {{"access_token", kAccessToken}})});
  gateway.answer(test::kMintPath, json_answer(200, mint_reply()));
  gateway.answer(test::kCreditsPath, json_answer(200, {{"credits_remaining", 249.5}, {"tier", "free"}}));
  gateway.answer(test::kRevokePath, json_answer(200, json::object()));
  // A model that is not the default, so that the sign-in's reset to kDefaultModel shows.
  set_setting(quillon_account::kModelSetting, "gpt-4o");

  auto started = ffi_quillon_signin_start();
  ASSERT_TRUE(started) << started.error().to_string();
  expect_no_secret(*started);
  // The handle stands for the device code, which the core keeps: later calls name the sign-in by
  // this number.
  EXPECT_EQ(json::parse(*started), (json{{"handle", 1},
                                         {"user_code", "WDJB-MJHT"},
                                         {"verification_uri", "https://auth.example/device"},
                                         {"verification_uri_complete", "https://auth.example/device?user_code=WDJB-MJHT"},
                                         {"interval", 5},
                                         {"expires_in", 900}}));

  std::vector<std::string> answers;
  for (int i = 0; i < 3; ++i) {
    // The test does not wait out the interval of 5 between polls, and still each one gets its
    // answer from the server: an early poll is not refused.
    auto polled = ffi_quillon_signin_poll(1);
    ASSERT_TRUE(polled) << polled.error().to_string();
    answers.push_back(*polled);
  }
  EXPECT_EQ(json::parse(answers[0]), (json{{"state", "pending"}, {"slow_down", false}, {"interval", 5}}));
  // slow_down is passed on as a flag and the interval stays 5; it is not raised here.
  EXPECT_EQ(json::parse(answers[1]), (json{{"state", "pending"}, {"slow_down", true}, {"interval", 5}}));
  // One poll does the whole ending: it gets the access token, mints the key with it, stores the
  // key and the settings, and then answers. The email and the credits come from the mint's reply.
  EXPECT_EQ(json::parse(answers[2]), (json{{"state", "signed_in"},
                                           {"email", "dj@example.org"},
                                           {"credits_remaining", 250},
                                           {"tier", "free"},
                                           {"key_expires_at", "2027-06-30T00:00:00Z"}}));
  for (const auto& answer : answers) expect_no_secret(answer);
  EXPECT_EQ(answers[2].find("key-17"), std::string::npos);

  EXPECT_TRUE(test::secret_is(stored_key(), kKey));
  EXPECT_EQ(setting(quillon_account::kEndpointSetting), gateway.url() + "/api/v1/llm");
  EXPECT_EQ(setting(quillon_account::kModelSetting), gateway_config::kDefaultModel);
  EXPECT_EQ(setting(quillon_account::kEmailSetting), "dj@example.org");

  const std::string status = ffi_quillon_account_status();
  expect_no_secret(status);
  // The credits are 249.5, not the 250 of the mint: the status asks the gateway anew.
  EXPECT_EQ(json::parse(status), (json{{"signed_in", true},
                                       {"key_present", true},
                                       {"quillon_mode", true},
                                       {"email", "dj@example.org"},
                                       {"endpoint", gateway.url() + "/api/v1/llm"},
                                       {"credits_remaining", 249.5},
                                       {"tier", "free"}}));
  auto credits = gateway.requests_to(test::kCreditsPath);
  ASSERT_EQ(credits.size(), 1u);
  EXPECT_EQ(credits[0].header("authorization"), "Bearer " + kKey);

  auto signed_out = ffi_quillon_signout();
  ASSERT_TRUE(signed_out) << signed_out.error().to_string();
  EXPECT_EQ(json::parse(*signed_out), (json{{"signed_out", true}, {"revoked", true}}));
  auto revokes = gateway.requests_to(test::kRevokePath);
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].method, "POST");
  EXPECT_EQ(revokes[0].header("authorization"), "Bearer " + kKey);
  EXPECT_FALSE(stored_key());
  // Cleared by storing an empty text. The setting itself stays.
  EXPECT_EQ(setting(quillon_account::kEmailSetting), "");
  EXPECT_EQ(setting(quillon_account::kModelSetting), gateway_config::kDefaultModel);
  // The endpoint stays: the gateway still counts, the key is gone.
  EXPECT_EQ(json::parse(ffi_quillon_account_status()), (json{{"signed_in", false},
                                                             {"key_present", false},
                                                             {"quillon_mode", true},
                                                             {"email", ""},
                                                             {"endpoint", gateway.url() + "/api/v1/llm"}}));
  // Still the one from before: without a key, the status after sign-out asks for no credits.
  EXPECT_EQ(gateway.requests_to(test::kCreditsPath).size(), 1u);

  // What the sign-in server and the gateway were sent.
  for (const auto& r : gateway.requests_to(test::kTokenPath)) {
    EXPECT_NE(r.body.find(std::string("device_code=") + kDeviceCode), std::string::npos);
  }
  auto mints = gateway.requests_to(test::kMintPath);
  ASSERT_EQ(mints.size(), 1u);
  // The access token authorizes the mint; the credits and revocation requests above went out with
  // the minted key.
  EXPECT_EQ(mints[0].header("authorization"), std::string("Bearer ") + kAccessToken);
}

TEST_F(QuillonAccountCore, FailuresComeBackAsStateUnavailableWithTheOuterMessageAlone) {
  test::ClosedPort closed;
  {
    test::ScopedEnv auth(gateway_config::kAuthBaseVariable, closed.url() + test::kRealmPath);
    EXPECT_EQ(json_of(ffi_quillon_signin_start()),
              (json{{"error", "[state_unavailable] device authorization request failed"}}));
  }
  gateway.answer(test::kDevicePath, json_answer(200, device_reply()));
  // The three polls below meet these lists so: first the 500 page, then a token with a foreign key
  // from the mint, last a key with the right prefix.
  gateway.answer(test::kTokenPath, {test::text_answer(500, "<html>oops</html>"),
                                    json_answer(200, {{"access_token", kAccessToken}})});
  gateway.answer(test::kMintPath, {json_answer(200, {{"api_key", "sk-other-provider"}}), json_answer(200, mint_reply())});
  // The failed start took no handle.
  EXPECT_EQ(json_of(ffi_quillon_signin_start())["handle"], 1);
  EXPECT_EQ(json_of(ffi_quillon_signin_poll(1)), (json{{"error", "[state_unavailable] token poll response not JSON"}}));
  EXPECT_EQ(json_of(ffi_quillon_signin_poll(1)),
            (json{{"error", "[state_unavailable] key mint returned an unexpected key format"}}));
  // The key's form is checked before storage, so the refused one has left neither a key nor an
  // endpoint.
  EXPECT_FALSE(stored_key());
  EXPECT_EQ(setting(quillon_account::kEndpointSetting), std::nullopt);
  // The flow outlived both failures.
  EXPECT_EQ(json_of(ffi_quillon_signin_poll(1))["state"], "signed_in");
  EXPECT_TRUE(test::secret_is(stored_key(), kKey));

  // Success ends the sign-in and drops its handle. Handles start at 1, so 0 is unknown as well.
  EXPECT_EQ(json_of(ffi_quillon_signin_poll(1)), (json{{"error", "[state_unavailable] unknown sign-in handle 1"}}));
  EXPECT_EQ(json_of(ffi_quillon_signin_poll(0)), (json{{"error", "[state_unavailable] unknown sign-in handle 0"}}));
}

TEST_F(QuillonAccountCore, CancelledAndExpiredSignInsEndWithoutRequests) {
  // The second reply runs out after 0 seconds, so its first poll comes too late.
  gateway.answer(test::kDevicePath, {json_answer(200, device_reply()), json_answer(200, device_reply(0))});
  EXPECT_EQ(json_of(ffi_quillon_signin_start())["handle"], 1);
  ffi_quillon_signin_cancel(1);
  // Cancelling twice, or with a handle that was not given out, does nothing. The call's result is
  // not looked at, so the poll below has to show the effect.
  ffi_quillon_signin_cancel(1);
  ffi_quillon_signin_cancel(12345);
  EXPECT_EQ(json_of(ffi_quillon_signin_poll(1)), (json{{"error", "[state_unavailable] unknown sign-in handle 1"}}));

  // A cancelled handle is not given out again: the next one is 2.
  EXPECT_EQ(json_of(ffi_quillon_signin_start())["handle"], 2);
  // The core finds this from expires_in without asking the server, and reports it once; the handle
  // is then unknown.
  EXPECT_EQ(json_of(ffi_quillon_signin_poll(2)), (json{{"state", "expired"}}));
  EXPECT_EQ(json_of(ffi_quillon_signin_poll(2)), (json{{"error", "[state_unavailable] unknown sign-in handle 2"}}));
  EXPECT_TRUE(gateway.requests_to(test::kTokenPath).empty());
}

TEST_F(QuillonAccountCore, DeniedAndExpiredAnswersTouchNoStorage) {
  gateway.answer(test::kDevicePath, json_answer(200, device_reply()));
  gateway.answer(test::kTokenPath, {test::oauth_error("access_denied"), test::oauth_error("expired_token")});
  // A mark: it would change if either ending wrote the account's email.
  set_setting(quillon_account::kEmailSetting, "before@example.org");
  EXPECT_EQ(json_of(ffi_quillon_signin_start())["handle"], 1);
  EXPECT_EQ(json_of(ffi_quillon_signin_poll(1)), (json{{"state", "denied"}}));
  EXPECT_EQ(json_of(ffi_quillon_signin_start())["handle"], 2);
  EXPECT_EQ(json_of(ffi_quillon_signin_poll(2)), (json{{"state", "expired"}}));
  EXPECT_EQ(setting(quillon_account::kEmailSetting), "before@example.org");
  EXPECT_FALSE(stored_key());
}

TEST_F(QuillonAccountCore, SignOutRevokesOnlyAGatewayKeyAndClearsWhateverTheGatewaySays) {
  struct Case {
    const char* what;
    std::optional<std::string> key;
    std::optional<test::StandInAnswer> revoke;
    bool revoked;
    std::size_t requests;
  };
  // The prefix decides whether the gateway is asked: a foreign key is not sent to it. A 500 leaves
  // revoked false, but signed_out is true in each row and the key is gone.
  const Case cases[] = {
      {"no key", std::nullopt, std::nullopt, false, 0},
      {"another provider's key", std::string("sk-other-provider"), std::nullopt, false, 0},
      {"a refused revocation", kKey, json_answer(500, {{"detail", "down"}}), false, 1},
      {"a revoked key", kKey, json_answer(204, json::object()), true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = gateway.requests_to(test::kRevokePath).size();
    if (c.key) {
      ASSERT_TRUE(secret_store::set_copilot_api_key(*c.key));
    }
    if (c.revoke) gateway.answer(test::kRevokePath, *c.revoke);
    set_setting(quillon_account::kEmailSetting, "dj@example.org");
    // An endpoint away from the gateway shows two things: sign-out leaves it alone, and it does
    // not keep a gateway key from being revoked.
    set_setting(quillon_account::kEndpointSetting, "https://api.example/v1");
    const std::string answer = json_of(ffi_quillon_signout()).dump();
    expect_no_secret(answer);
    EXPECT_EQ(json::parse(answer), (json{{"signed_out", true}, {"revoked", c.revoked}}));
    EXPECT_EQ(gateway.requests_to(test::kRevokePath).size() - before, c.requests);
    EXPECT_FALSE(stored_key());
    EXPECT_EQ(setting(quillon_account::kEmailSetting), "");
    EXPECT_EQ(setting(quillon_account::kEndpointSetting), "https://api.example/v1");
  }
}

TEST_F(QuillonAccountCore, TheStatusFetchesCreditsOnlyWhenSignedInAndReportsWhatWentWrong) {
  const std::string gateway_endpoint = gateway.url() + "/api/v1/llm";
  test::StandInAnswer hang;
  hang.hang = true;
  struct Case {
    const char* what;
    std::optional<std::string> key;
    std::string endpoint;
    std::optional<test::StandInAnswer> credits;
    json expected;
  };
  const json base = {{"key_present", true}, {"quillon_mode", true}, {"email", "dj@example.org"},
                     {"endpoint", gateway_endpoint}};
  // Lays a row's own fields over a copy of base. update overwrites, so the row without a key can
  // turn key_present to false.
  auto with = [&](json extra) {
    json out = base;
    out.update(extra);
    return out;
  };
  // A 401 denies the sign-in and marks the key stale; a time-out or a 503 says nothing about the
  // key, so signed_in stays true. With a key present, the endpoint decides the rest, not the key's
  // prefix: "sk-other" on the gateway is signed in, while a blank before the same address turns
  // quillon_mode off. Credits of null and a missing tier both come back as null.
  const Case cases[] = {
      {"a refused key", kKey, gateway_endpoint, json_answer(401, {{"detail", "revoked"}}),
       with({{"signed_in", false}, {"stale_key", true}, {"credits_error", "unauthorized"}})},
      {"a time-out", kKey, gateway_endpoint, hang, with({{"signed_in", true}, {"credits_error", "credits request failed"}})},
      {"a server error", kKey, gateway_endpoint, json_answer(503, json::object()),
       with({{"signed_in", true}, {"credits_error", "credits endpoint returned HTTP 503 Service Unavailable"}})},
      {"credits unknown", kKey, gateway_endpoint, json_answer(200, {{"credits_remaining", nullptr}}),
       with({{"signed_in", true}, {"credits_remaining", nullptr}, {"tier", nullptr}})},
      {"another provider's key on the gateway", std::string("sk-other"), gateway_endpoint + "/",
       json_answer(200, {{"credits_remaining", 1}, {"tier", "pro"}}),
       with({{"signed_in", true}, {"endpoint", gateway_endpoint + "/"}, {"credits_remaining", 1}, {"tier", "pro"}})},
      {"a blank before the endpoint", kKey, " " + gateway_endpoint, std::nullopt,
       with({{"signed_in", false}, {"quillon_mode", false}, {"endpoint", " " + gateway_endpoint}})},
      {"a custom endpoint", kKey, "https://api.example/v1", std::nullopt,
       with({{"signed_in", false}, {"quillon_mode", false}, {"endpoint", "https://api.example/v1"}})},
      {"no key", std::nullopt, gateway_endpoint, std::nullopt, with({{"signed_in", false}, {"key_present", false}})},
  };
  quillon_account::test_hooks::cap_time_limits(300ms);
  set_setting(quillon_account::kEmailSetting, "dj@example.org");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = gateway.requests_to(test::kCreditsPath).size();
    if (c.key) {
      ASSERT_TRUE(secret_store::set_copilot_api_key(*c.key));
    } else {
      // The status leaves the key in place, unlike sign-out, so the key of the row before has to
      // be deleted here.
      ASSERT_TRUE(secret_store::delete_copilot_api_key());
    }
    set_setting(quillon_account::kEndpointSetting, c.endpoint);
    if (c.credits) gateway.answer(test::kCreditsPath, *c.credits);
    const std::string status = ffi_quillon_account_status();
    expect_no_secret(status);
    EXPECT_EQ(json::parse(status), c.expected);
    // A row's credits answer is also its expectation: with one, exactly one request; without,
    // none.
    EXPECT_EQ(gateway.requests_to(test::kCreditsPath).size() - before, c.credits ? 1u : 0u);
  }
}

// ---- without a data folder (each test is a process of its own) ------------------

TEST_F(QuillonAccount, AMintWithoutALibraryAnswersItsErrorAndStoresNothing) {
  gateway.answer(test::kDevicePath, json_answer(200, device_reply()));
  gateway.answer(test::kTokenPath, json_answer(200, {{"access_token", kAccessToken}}));
  gateway.answer(test::kMintPath, json_answer(200, mint_reply()));
  EXPECT_EQ(json_of(ffi_quillon_signin_start())["handle"], 1);
  // Without a data folder the poll still gets its token and its key; the missing library ends it
  // when the account is to be stored.
  auto polled = ffi_quillon_signin_poll(1);
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error().kind(), ffi::FfiErrorKind::NotInitialized);
  EXPECT_EQ(polled.error().message(), ffi::kNotInitializedMessage);
  // The key must not stay in the keyring when the settings that belong to it cannot be written.
  EXPECT_FALSE(stored_key());
  // The flow ended with the mint: the user signs in again.
  EXPECT_EQ(json_of(ffi_quillon_signin_poll(1)), (json{{"error", "[state_unavailable] unknown sign-in handle 1"}}));
}

TEST_F(QuillonAccount, WithoutALibraryTheStatusAnswersEmptyTextsAndSignOutAnswersItsError) {
  // A key with no readable endpoint is not a sign-in: key_present is true, signed_in false.
  ASSERT_TRUE(secret_store::set_copilot_api_key(kKey));
  EXPECT_EQ(json::parse(ffi_quillon_account_status()), (json{{"signed_in", false},
                                                             {"key_present", true},
                                                             {"quillon_mode", false},
                                                             {"email", ""},
                                                             {"endpoint", ""}}));
  gateway.answer(test::kRevokePath, json_answer(200, json::object()));
  auto signed_out = ffi_quillon_signout();
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().kind(), ffi::FfiErrorKind::NotInitialized);
  // The gateway was asked first; the local key is still there.
  EXPECT_EQ(gateway.requests_to(test::kRevokePath).size(), 1u);
  EXPECT_TRUE(test::secret_is(stored_key(), kKey));
  EXPECT_TRUE(gateway.requests_to(test::kCreditsPath).empty());
}

}  // namespace
}  // namespace torvex::ffi_quillon_account
