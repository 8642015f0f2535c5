// The gateway's requests against one stand-in for both bases: what each
// sends, how each reads its reply, and the texts of its failures.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "assistants/quillon_account/gateway_stand_in.h"
#include "gateway_config/gateway_config.h"
#include "quillon_account/quillon_account.h"
#include "support/env.h"
#include "support/http_stand_in.h"

namespace torvex::quillon_account {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::json_answer;
using test::text_answer;

const std::string kFormType = "application/x-www-form-urlencoded";

class QuillonGateway : public ::testing::Test {
 protected:
  void TearDown() override {
    // The time-out test lowers the cap; it is put back for whatever runs after it.
    test_hooks::cap_time_limits(0ms);
    for (const auto& r : gateway.requests()) {
      EXPECT_EQ(r.header("user-agent"), gateway_config::kUserAgent) << r.target;
    }
  }

  // Every request here goes to the stand-in, which the defaults name.
  static QuillonEndpoints endpoints() { return QuillonEndpoints::defaults(); }
  // Endpoints on which nothing listens.
  QuillonEndpoints closed() const { return QuillonEndpoints{closed_port.url() + test::kRealmPath, closed_port.url()}; }

  test::GatewayStandIn gateway;
  // A port with no listener makes the connection itself fail, which gives the "request failed"
  // texts as opposed to those that name an HTTP status.
  test::ClosedPort closed_port;
};

// The outer message of a failed result, or a note that it did not fail.
template <class T>
std::string failure(const foundation::Result<T>& result) {
  // "(succeeded)" matches no expected text, so a call that should have failed but did not shows up
  // as a plain mismatch. A cause behind the error is left out.
  return result ? std::string("(succeeded)") : result.error().message();
}

// ---- addresses -----------------------------------------------------------------

TEST_F(QuillonGateway, TheDefaultsFollowTheEnvironmentWhenItNamesAUsableBase) {
  // The environment is read at the call, not kept: the same functions give other bases once the
  // variables change below.
  EXPECT_EQ(endpoints().api_base, gateway.url());
  EXPECT_EQ(endpoints().auth_base, gateway.url() + test::kRealmPath);
  EXPECT_EQ(gateway_llm_endpoint(), gateway.url() + "/api/v1/llm");
  {
    // A trailing "/" is dropped; an address that is neither https nor
    // loopback http, and an empty one, fall back to the build's own.
    test::ScopedEnv api(gateway_config::kApiBaseVariable, "https://stand-in.example/");
    // The two variables are judged apart: this one is turned down while the gateway's is taken.
    test::ScopedEnv auth(gateway_config::kAuthBaseVariable, "http://sign-in.example/realms/quillonhub");
    EXPECT_EQ(endpoints().api_base, "https://stand-in.example");
    EXPECT_EQ(endpoints().auth_base, gateway_config::kAuthBase);
  }
  test::ScopedEnv api(gateway_config::kApiBaseVariable, "");
  EXPECT_EQ(endpoints().api_base, gateway_config::kApiBase);
  EXPECT_EQ(gateway_llm_endpoint(), std::string(gateway_config::kApiBase) + "/api/v1/llm");
}

TEST(QuillonEndpoint, OnlyTheGatewaysLlmEndpointAndPathsBelowItsAddressAreGatewayEndpoints) {
  // No fixture here, so the variable is unset by hand and the addresses are measured against the
  // built-in base.
  test::ScopedEnv api(gateway_config::kApiBaseVariable, std::nullopt);
  const std::string base(gateway_config::kApiBase);
  // Trailing slashes go first; what is left must be the base with /api/v1/llm, or begin with the
  // base and a "/". So base + "///" shrinks to the bare base and fails, while base +
  // "/anything/further" passes. The slash after the base matters: without it, a longer host name
  // that begins with the same letters would match. Letter case counts, and a leading blank is not
  // trimmed.
  const std::pair<std::string, bool> cases[] = {
      {base + "/api/v1/llm", true},
      {base + "/api/v1/llm///", true},
      {base + "/anything/further", true},
      {base + "/", false},
      {base, false},
      {base + "///", false},
      {" " + base + "/api/v1/llm", false},
      {"HTTPS://GATEWAY.TORVEX.APP/api/v1/llm", false},
      {base + "/api/v1/llm ", true},  // only slashes are stripped, and the prefix still matches
      {base + ".evil.example/api/v1/llm", false},
      {"https://api.openai.com/v1", false},
      {"", false},
  };
  for (const auto& [endpoint, expected] : cases) EXPECT_EQ(is_quillon_endpoint(endpoint), expected) << endpoint;
}

TEST(QuillonKey, AGatewayKeyIsLongerThanTwoBytesAndStartsWithThePrefix) {
  const std::string prefix(gateway_config::kKeyPrefix);
  // The bare prefix passes: nothing is asked of what follows it. Its first two bytes alone do not,
  // and the prefix must stand at the very start in the same letter case.
  const std::pair<std::string, bool> cases[] = {
      {prefix + "abc", true}, {prefix, true},           {prefix.substr(0, 2), false}, {"", false},
      {"sk-" + prefix, false}, {" " + prefix + "abc", false}, {"QK_abc", false},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(is_gateway_key(key), expected) << key;
}

// ---- device authorization -------------------------------------------------------

TEST_F(QuillonGateway, DeviceAuthorizationPostsTheClientsFormAndTakesDefaultsForWhatTheReplyLeavesOut) {
  // Just the two codes, which the reply must have. The addresses then become empty texts, the
  // interval 5 and the lifetime 600.
  gateway.answer(test::kDevicePath, json_answer(200, {{"device_code", "dc-1"}, {"user_code", "WDJB-MJHT"}}));
  auto auth = start_device_flow(endpoints());
  ASSERT_TRUE(auth) << failure(auth);
  EXPECT_EQ(auth->device_code, "dc-1");
  EXPECT_EQ(auth->user_code, "WDJB-MJHT");
  EXPECT_EQ(auth->verification_uri, "");
  EXPECT_EQ(auth->verification_uri_complete, "");
  EXPECT_EQ(auth->interval, 5u);
  EXPECT_EQ(auth->expires_in, 600u);

  auto sent = gateway.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, test::kDevicePath);
  EXPECT_EQ(sent[0].header("content-type"), kFormType);
  // The blanks in the scope list are sent as "+", as form encoding has it.
  EXPECT_EQ(sent[0].body, "client_id=torvex-dj&scope=openid+profile+email");
  EXPECT_EQ(sent[0].headers.count("authorization"), 0u);

  // An interval of 0 is a value, not a gap, and stays 0; the default of 5 is for an absent field.
  // The lifetime is the largest 64-bit number and must come through whole.
  gateway.answer(test::kDevicePath, json_answer(200, {{"device_code", "dc-2"},
                                                      {"user_code", "U"},
                                                      {"verification_uri", "https://auth.example/device"},
                                                      {"verification_uri_complete", "https://auth.example/device?c=U"},
                                                      {"interval", 0},
                                                      {"expires_in", 18446744073709551615u}}));
  auto full = start_device_flow(endpoints());
  ASSERT_TRUE(full) << failure(full);
  EXPECT_EQ(full->verification_uri_complete, "https://auth.example/device?c=U");
  EXPECT_EQ(full->interval, 0u);
  EXPECT_EQ(full->expires_in, 18446744073709551615u);
}

TEST_F(QuillonGateway, DeviceAuthorizationRefusesStatusesAndRepliesItCannotRead) {
  // The status is checked before the body: the 500 is refused although it carries both codes. An
  // absent interval or lifetime takes its default, but one that is there must be right, so 600.5,
  // -5 and null are refused, as is a repeated device_code. A missing user_code makes the reply
  // unreadable; an empty one has a message of its own.
  const std::pair<test::StandInAnswer, std::string> cases[] = {
      {json_answer(500, {{"device_code", "d"}, {"user_code", "u"}}),
       "device authorization returned HTTP 500 Internal Server Error"},
      {json_answer(599, json::object()), "device authorization returned HTTP 599 <unknown status code>"},
      {text_answer(200, "<html>sign-in</html>"), "device authorization response not JSON"},
      {text_answer(200, R"({"device_code":"d","user_code":"u","expires_in":600.5})"),
       "device authorization response not JSON"},
      {text_answer(200, R"({"device_code":"d","user_code":"u","interval":-5})"), "device authorization response not JSON"},
      {text_answer(200, R"({"device_code":"d","user_code":"u","interval":null})"),
       "device authorization response not JSON"},
      {text_answer(200, R"({"device_code":"d","device_code":"e","user_code":"u"})"),
       "device authorization response not JSON"},
      {text_answer(200, R"({"device_code":"d"})"), "device authorization response not JSON"},
      {text_answer(200, R"({"device_code":"d","user_code":7})"), "device authorization response not JSON"},
      {text_answer(200, R"({"device_code":"","user_code":"u"})"), "device authorization response missing codes"},
      {text_answer(200, R"({"device_code":"d","user_code":""})"), "device authorization response missing codes"},
  };
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(answer.body);
    gateway.answer(test::kDevicePath, answer);
    EXPECT_EQ(failure(start_device_flow(endpoints())), message);
  }
  EXPECT_EQ(failure(start_device_flow(closed())), "device authorization request failed");
}

TEST_F(QuillonGateway, TheSignInServerIsFollowedOnlyToHttps) {
  // A redirect from the loopback stand-in to plain http is refused, not
  // followed: the request fails and the target never sees it.
  test::StandInAnswer moved = json_answer(302, json::object());
  moved.headers = {{"Location", gateway.url() + "/elsewhere"}};
  gateway.answer(test::kDevicePath, moved);
  gateway.answer(test::kTokenPath, moved);
  // Set so that following would succeed and be seen: the device start would return these codes.
  gateway.answer("/elsewhere", json_answer(200, {{"device_code", "d"}, {"user_code", "u"}}));
  EXPECT_EQ(failure(start_device_flow(endpoints())), "device authorization request failed");
  EXPECT_EQ(failure(poll_device_token(endpoints(), "d")), "token poll request failed");
  EXPECT_TRUE(gateway.requests_to("/elsewhere").empty());
  // One request from each call; a refused redirect is not tried again.
  EXPECT_EQ(gateway.requests().size(), 2u);
}

// ---- token poll ----------------------------------------------------------------

TEST_F(QuillonGateway, TheTokenPollSendsTheDeviceCodeAndMapsTheServersAnswers) {
  using State = TokenPoll::State;
  // The error's name decides, not the status: expired_token counts on a 401 too. These answers are
  // states of a poll that worked, not failures, so the caller can tell waiting from trouble. In
  // the last row a token and an error come together on a 200, and the token wins.
  const std::pair<test::StandInAnswer, State> cases[] = {
      {test::oauth_error("authorization_pending"), State::Pending},
      {test::oauth_error("slow_down"), State::SlowDown},
      {test::oauth_error("access_denied"), State::Denied},
      {json_answer(401, {{"error", "expired_token"}}), State::Expired},
      {json_answer(200, {{"access_token", "at-1"}, {"error", "authorization_pending"}}), State::Granted},
  };
  for (const auto& [answer, state] : cases) {
    SCOPED_TRACE(answer.body);
    gateway.answer(test::kTokenPath, answer);
    // A code with characters that form encoding must change: "/" is sent as %2F, "+" as %2B, the
    // blank as "+" and "&" as %26. Left alone, the "&" would start a new field.
    auto polled = poll_device_token(endpoints(), "dc/+ &x");
    ASSERT_TRUE(polled) << failure(polled);
    EXPECT_EQ(polled->state, state);
    EXPECT_EQ(polled->access_token, state == State::Granted ? "at-1" : "");
  }
  for (const auto& r : gateway.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, test::kTokenPath);
    EXPECT_EQ(r.header("content-type"), kFormType);
    EXPECT_EQ(r.body,
              "client_id=torvex-dj&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"
              "&device_code=dc%2F%2B+%26x");
  }
}

TEST_F(QuillonGateway, TheTokenPollNamesErrorsItDoesNotKnowWithTheStatus) {
  // Names are matched with their letter case, so Authorization_Pending is an unknown error. An
  // empty or non-text error reads "unknown". The body is parsed before the status is looked at:
  // the 502 with a page says "not JSON" and names no status. On a 200, an access_token that is not
  // a text counts as missing.
  const std::pair<test::StandInAnswer, std::string> cases[] = {
      {test::oauth_error("invalid_grant"), "token endpoint error: invalid_grant (HTTP 400 Bad Request)"},
      {test::oauth_error("Authorization_Pending"), "token endpoint error: Authorization_Pending (HTTP 400 Bad Request)"},
      {test::oauth_error(""), "token endpoint error: unknown (HTTP 400 Bad Request)"},
      {json_answer(400, {{"error", 42}}), "token endpoint error: unknown (HTTP 400 Bad Request)"},
      {json_answer(503, json::array()), "token endpoint error: unknown (HTTP 503 Service Unavailable)"},
      {text_answer(502, "<html>Bad Gateway</html>"), "token poll response not JSON"},
      {text_answer(200, ""), "token poll response not JSON"},
      {json_answer(200, json::object()), "token response missing access_token"},
      {json_answer(200, {{"access_token", 5}}), "token response missing access_token"},
      // A server that echoes the device code never gets it into the text.
      {test::oauth_error("bad code secret-device-code"), "token endpoint error: bad code \u2022\u2022\u2022 (HTTP 400 Bad Request)"},
  };
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(answer.body);
    gateway.answer(test::kTokenPath, answer);
    // This code is the one the last row echoes; in the message it becomes three bullets.
    EXPECT_EQ(failure(poll_device_token(endpoints(), "secret-device-code")), message);
  }
  EXPECT_EQ(failure(poll_device_token(closed(), "d")), "token poll request failed");
}

// ---- key mint ------------------------------------------------------------------

TEST_F(QuillonGateway, TheMintSendsTheAccessTokenAsBearerAndReadsTheKey) {
  const std::string key = std::string(gateway_config::kKeyPrefix) + "minted";
  // The whole number 12 is read as a double, and a field the client does not know is passed over.
  gateway.answer(test::kMintPath, json_answer(200, {{"api_key", key},
                                                    {"key_id", "k1"},
                                                    {"email", "dj@example.org"},
                                                    {"credits_remaining", 12},
                                                    {"tier", "free"},
                                                    {"expires_at", "2027-01-01T00:00:00Z"},
                                                    {"unknown", {1, 2}}}));
  auto minted = mint_api_key(endpoints(), "access-1");
  ASSERT_TRUE(minted) << failure(minted);
  EXPECT_EQ(minted->api_key, key);
  EXPECT_EQ(minted->key_id, "k1");
  EXPECT_EQ(minted->email, "dj@example.org");
  EXPECT_EQ(minted->credits_remaining, 12.0);
  EXPECT_EQ(minted->tier, "free");
  EXPECT_EQ(minted->expires_at, "2027-01-01T00:00:00Z");
  auto sent = gateway.requests_to(test::kMintPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer access-1");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].body, "{}");

  // Only the key is required.
  gateway.answer(test::kMintPath, json_answer(200, {{"api_key", key}, {"email", nullptr}}));
  // A null email counts as absent. key_id has no unset state here and becomes an empty text; the
  // four fields checked together below stay unset.
  auto bare = mint_api_key(endpoints(), "access-1");
  ASSERT_TRUE(bare) << failure(bare);
  EXPECT_EQ(bare->key_id, "");
  EXPECT_FALSE(bare->email || bare->credits_remaining || bare->tier || bare->expires_at);
}

TEST_F(QuillonGateway, TheMintsRefusalsCarryTheStatusAndTheDetail) {
  const std::string prefix(gateway_config::kKeyPrefix);
  test::StandInAnswer moved = json_answer(307, {{"detail", "moved"}});
  moved.headers = {{"Location", gateway.url() + "/elsewhere"}};
  // The detail is printed as JSON: a text keeps its quotes, and an object comes out with its keys
  // sorted, "code" before "loc". Without a readable detail the message ends in the blank after the
  // status. On a 200, a repeated api_key, a missing one or credits given as a text make the reply
  // unreadable; a key that reads well but lacks the prefix gets its own message.
  const std::pair<test::StandInAnswer, std::string> cases[] = {
      {json_answer(403, {{"detail", "no credits left"}}), "key mint returned HTTP 403 Forbidden \"no credits left\""},
      {text_answer(403, "<html>Forbidden</html>"), "key mint returned HTTP 403 Forbidden "},
      {json_answer(403, {{"message", "no detail"}}), "key mint returned HTTP 403 Forbidden "},
      {json_answer(422, {{"detail", {{"loc", "body"}, {"code", 7}}}}),
       R"(key mint returned HTTP 422 Unprocessable Entity {"code":7,"loc":"body"})"},
      {json_answer(401, {{"detail", "token access-secret is not valid"}}),
       "key mint returned HTTP 401 Unauthorized \"token \u2022\u2022\u2022 is not valid\""},
      // A redirect is an answer, not followed: the token never goes further.
      {moved, "key mint returned HTTP 307 Temporary Redirect \"moved\""},
      {json_answer(200, {{"api_key", "sk-not-ours"}}), "key mint returned an unexpected key format"},
      {json_answer(200, {{"api_key", prefix.substr(0, 2)}}), "key mint returned an unexpected key format"},
      {text_answer(200, R"({"api_key":")" + prefix + R"(a","api_key":")" + prefix + R"(b"})"),
       "key mint response not JSON"},
      {json_answer(200, {{"email", "dj@example.org"}}), "key mint response not JSON"},
      {json_answer(200, {{"api_key", prefix + "a"}, {"credits_remaining", "12"}}), "key mint response not JSON"},
      {text_answer(200, "<html>ok</html>"), "key mint response not JSON"},
  };
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(answer.body);
    gateway.answer(test::kMintPath, answer);
    // The same masking as in the token poll: the access token given here is what the 401 row
    // echoes.
    EXPECT_EQ(failure(mint_api_key(endpoints(), "access-secret")), message);
  }
  EXPECT_TRUE(gateway.requests_to("/elsewhere").empty());
  EXPECT_EQ(failure(mint_api_key(closed(), "a")), "key mint request failed");
}

// ---- revocation and credits ------------------------------------------------------

TEST_F(QuillonGateway, RevocationPostsTheKeyAsBearerWithoutABody) {
  gateway.answer(test::kRevokePath, {json_answer(204, json::object()), json_answer(404, {{"detail", "gone"}})});
  EXPECT_TRUE(revoke_key(endpoints(), "qk_to-revoke"));
  // The detail "gone" is not taken into the text; the mint's refusals do carry theirs.
  EXPECT_EQ(failure(revoke_key(endpoints(), "qk_to-revoke")), "revoke returned HTTP 404 Not Found");
  auto sent = gateway.requests_to(test::kRevokePath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer qk_to-revoke");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[0].headers.count("content-type"), 0u);
  EXPECT_EQ(failure(revoke_key(closed(), "qk_x")), "revoke request failed");
}

TEST_F(QuillonGateway, CreditsAreReadWithTheKeyAsBearer) {
  gateway.answer(test::kCreditsPath, json_answer(200, {{"credits_remaining", 4.5}, {"tier", "pro"}}));
  auto credits = fetch_credits(endpoints(), "qk_credits");
  ASSERT_TRUE(credits) << failure(credits);
  EXPECT_EQ(credits->credits_remaining, 4.5);
  EXPECT_EQ(credits->tier, "pro");
  auto sent = gateway.requests_to(test::kCreditsPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer qk_credits");

  // An empty object is still a good answer: both values are unknown, which is no failure.
  gateway.answer(test::kCreditsPath, json_answer(200, json::object()));
  auto empty = fetch_credits(endpoints(), "qk_credits");
  ASSERT_TRUE(empty) << failure(empty);
  EXPECT_FALSE(empty->credits_remaining || empty->tier);
}

TEST_F(QuillonGateway, CreditFailuresSayUnauthorizedForA401AndTheStatusOtherwise) {
  test::StandInAnswer moved = json_answer(302, json::object());
  moved.headers = {{"Location", gateway.url() + "/elsewhere"}};
  // The 401 has a text of its own because it is about the key and not the service; the account
  // status passes that text on as credits_error. The redirect is reported by its status and not
  // followed, and a repeated "tier" makes the reply unreadable.
  const std::pair<test::StandInAnswer, std::string> cases[] = {
      {json_answer(401, {{"detail", "invalid key"}}), "unauthorized"},
      {json_answer(403, json::object()), "credits endpoint returned HTTP 403 Forbidden"},
      {moved, "credits endpoint returned HTTP 302 Found"},
      {text_answer(200, "credits: 5"), "credits response not JSON"},
      {text_answer(200, R"({"tier":"a","tier":"b"})"), "credits response not JSON"},
  };
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(answer.body);
    gateway.answer(test::kCreditsPath, answer);
    auto credits = fetch_credits(endpoints(), "qk_credits");
    ASSERT_FALSE(credits);
    EXPECT_EQ(credits.error().message(), message);
  }
  EXPECT_TRUE(gateway.requests_to("/elsewhere").empty());
}

TEST_F(QuillonGateway, ARequestPastItsTimeLimitFails) {
  // Lowers the request's time limit to 300 ms, so that the hanging answer ends the test soon.
  test_hooks::cap_time_limits(300ms);
  test::StandInAnswer hang;
  hang.hang = true;
  gateway.answer(test::kCreditsPath, hang);
  const auto start = std::chrono::steady_clock::now();
  auto credits = fetch_credits(endpoints(), "qk_credits");
  EXPECT_EQ(failure(credits), "credits request failed");
  // Far above the 300 ms cap, which leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The cause is the HTTP client's, behind the outer message.
  ASSERT_NE(credits.error().cause(), nullptr);
}

TEST_F(QuillonGateway, KeysAndTokensGoOverPlainHttpOnlyToALoopbackHost) {
  // Hosts under .invalid are reserved and do not resolve, so no other machine is reached. The
  // addresses are plain http and not loopback, and each operation reports the same outer text as
  // for a failed connection.
  const QuillonEndpoints remote{"http://sign-in.invalid/realms/quillonhub", "http://gateway.invalid"};
  EXPECT_EQ(failure(mint_api_key(remote, "access")), "key mint request failed");
  EXPECT_EQ(failure(fetch_credits(remote, "qk_key")), "credits request failed");
  EXPECT_EQ(failure(revoke_key(remote, "qk_key")), "revoke request failed");
  EXPECT_EQ(failure(start_device_flow(remote)), "device authorization request failed");
  EXPECT_EQ(failure(poll_device_token(remote, "dc")), "token poll request failed");
}

// ---- model list ----------------------------------------------------------------

json model(const std::string& id) { return {{"id", id}}; }

TEST_F(QuillonGateway, TheModelListAsksTheCleanedEndpointAndSendsTheKeyOnlyWhenGiven) {
  gateway.answer("/v1/models", json_answer(200, {{"data", {model("a"), model("b")}}}));
  // Blanks at both ends and the slashes at the end are cut away before "/models" is added, so the
  // target becomes /v1/models. Without that, it would hold blanks and empty path parts.
  const std::string endpoint = " \t" + gateway.url() + "/v1//\n ";
  auto with_key = list_models(endpoint, std::string_view("sk-user"));
  ASSERT_TRUE(with_key) << failure(with_key);
  ASSERT_EQ(with_key->size(), 2u);
  EXPECT_EQ((*with_key)[0].id, "a");
  EXPECT_EQ((*with_key)[1].id, "b");
  auto without = list_models(endpoint, std::nullopt);
  ASSERT_TRUE(without) << failure(without);
  auto sent = gateway.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/v1/models");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-user");
  EXPECT_EQ(sent[1].headers.count("authorization"), 0u);

  // Cleaning leaves nothing of these: " ///  " loses its blanks and its slashes. The request count
  // below stays at 2, so none was sent.
  for (const char* blank : {"/", "   ", "", " ///  "}) {
    EXPECT_EQ(failure(list_models(blank, std::string_view("sk-user"))), "no endpoint configured") << blank;
  }
  EXPECT_EQ(gateway.requests().size(), 2u);
}

TEST_F(QuillonGateway, APlainHttpEndpointOffTheLoopbackIsAskedWithoutTheKey) {
  // The stand-in as the HTTP proxy: the request for the remote host comes
  // to it, and nothing leaves the machine.
  test::ScopedEnv proxy("http_proxy", gateway.url());
  test::ScopedEnv no_proxy("no_proxy", std::nullopt);
  test::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  // A proxy is asked with the full address, so the answer is set under that and not under a path.
  gateway.answer("http://models.invalid/v1/models", json_answer(200, {{"data", {model("m")}}}));
  auto rows = list_models("http://models.invalid/v1", std::string_view("sk-user"));
  // For such an address the key is withheld and the list is still fetched; the mint, the credits
  // and the revocation fail instead.
  ASSERT_TRUE(rows) << failure(rows);
  auto sent = gateway.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "http://models.invalid/v1/models");
  EXPECT_EQ(sent[0].headers.count("authorization"), 0u);
}

TEST_F(QuillonGateway, ModelRowsComeFromDataOrABareArrayAndUnreadableOnesArePassedOver) {
  // A row whose prices and context length can both be read; it stands last in a case after two bad
  // rows and is looked at in full below.
  const json priced_row = {{"id", "p"}, {"pricing", {{"input", 1}, {"output", 2.5}}}, {"context_length", 8192}};
  // A row that cannot be read is left out and the rest of the list still counts: one with a blank
  // or missing id, one that is no object, one with prices as texts, one with a context length of
  // -1 or 1.5. Null for pricing or provider is the same as absent, so "np" stays.
  const std::pair<json, std::vector<std::string>> cases[] = {
      {{{"data", {model("a"), model("b")}}}, {"a", "b"}},
      {json::array({model("x"), model("y")}), {"x", "y"}},
      {{{"data", {model("   "), model("kept"), {{"name", "no id"}}, "text", 5}}}, {"kept"}},
      {{{"data", {{{"id", "s"}, {"pricing", {{"input", "0.1"}, {"output", "0.2"}}}}, model("t")}}}, {"t"}},
      {{{"data", {{{"id", "neg"}, {"context_length", -1}}, {{"id", "frac"}, {"context_length", 1.5}}, priced_row}}},
       {"p"}},
      {{{"data", {{{"id", "np"}, {"pricing", nullptr}, {"provider", nullptr}}}}}, {"np"}},
  };
  for (const auto& [reply, ids] : cases) {
    SCOPED_TRACE(reply.dump());
    gateway.answer("/v1/models", json_answer(200, reply));
    auto rows = list_models(gateway.url() + "/v1", std::nullopt);
    ASSERT_TRUE(rows) << failure(rows);
    std::vector<std::string> got;
    for (const auto& row : *rows) got.push_back(row.id);
    EXPECT_EQ(got, ids);
  }
  gateway.answer("/v1/models", json_answer(200, {{"data", {priced_row}}}));
  auto priced = list_models(gateway.url() + "/v1", std::nullopt);
  ASSERT_TRUE(priced);
  ASSERT_TRUE((*priced)[0].pricing);
  EXPECT_EQ((*priced)[0].pricing->input, 1.0);
  EXPECT_EQ((*priced)[0].pricing->output, 2.5);
  EXPECT_EQ((*priced)[0].context_length, 8192u);
}

TEST_F(QuillonGateway, ModelListFailuresNameTheirStep) {
  // The body holds a good list, so a client that ignored the status would return "a".
  test::StandInAnswer moved = json_answer(301, {{"data", {model("a")}}});
  moved.headers = {{"Location", gateway.url() + "/elsewhere/models"}};
  // A reply without usable rows is a failure, not an empty list. The blank id shows the order:
  // rows are passed over first, then the list is checked for being empty. The last two have no
  // array to read rows from.
  const std::pair<test::StandInAnswer, std::string> cases[] = {
      {json_answer(404, {{"detail", "nope"}}), "models endpoint returned HTTP 404 Not Found"},
      {moved, "models endpoint returned HTTP 301 Moved Permanently"},
      {text_answer(200, "<html>models</html>"), "models response not JSON"},
      {json_answer(200, {{"models", {model("a")}}}), "models endpoint returned no models"},
      {json_answer(200, {{"data", {model(" ")}}}), "models endpoint returned no models"},
      {json_answer(200, {{"data", "a"}}), "models endpoint returned no models"},
      {json_answer(200, "a"), "models endpoint returned no models"},
  };
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(answer.body);
    gateway.answer("/v1/models", answer);
    EXPECT_EQ(failure(list_models(gateway.url() + "/v1", std::string_view("sk-user"))), message);
  }
  EXPECT_TRUE(gateway.requests_to("/elsewhere/models").empty());
  EXPECT_EQ(failure(list_models(closed_port.url() + "/v1", std::nullopt)), "models request failed");
}

TEST(QuillonModelRow, TheRowNamesPricesAndFreeModelsAsTheFrontEndShowsThem) {
  struct Case {
    ModelRow row;
    json expected;
  };
  // Gives pricing in which either price may be unknown, which is not the same as no pricing at
  // all, as in the first case.
  const auto priced = [](std::optional<double> in, std::optional<double> out) {
    return std::optional<ModelPricing>(ModelPricing{in, out});
  };
  // JSON has no infinity, so this price must become null and not a number.
  const double inf = std::numeric_limits<double>::infinity();
  // The display name is the first text present, in the order of the second field, the third, then
  // the id; an empty text counts as present, so the second row shows "". A model is free when both
  // prices are known and 0, or when its id ends in ":free" in lower case: 0 for input with no
  // output price is not enough, while 3 and 15 with the suffix are free.
  const Case cases[] = {
      {ModelRow{"m", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       {{"id", "m"}, {"display_name", "m"}, {"provider", nullptr}, {"context_length", nullptr},
        {"price_input_per_m", nullptr}, {"price_output_per_m", nullptr}, {"free", false}}},
      {ModelRow{" m ", std::string(""), std::string("Name"), std::string("acme"), priced(0.0, 0.0), 128000u},
       {{"id", " m "}, {"display_name", ""}, {"provider", "acme"}, {"context_length", 128000},
        {"price_input_per_m", 0.0}, {"price_output_per_m", 0.0}, {"free", true}}},
      {ModelRow{"m", std::nullopt, std::string("Name"), std::nullopt, priced(0.0, std::nullopt), std::nullopt},
       {{"id", "m"}, {"display_name", "Name"}, {"provider", nullptr}, {"context_length", nullptr},
        {"price_input_per_m", 0.0}, {"price_output_per_m", nullptr}, {"free", false}}},
      {ModelRow{"vendor/m:free", std::nullopt, std::nullopt, std::nullopt, priced(3.0, 15.0), std::nullopt},
       {{"id", "vendor/m:free"}, {"display_name", "vendor/m:free"}, {"provider", nullptr},
        {"context_length", nullptr}, {"price_input_per_m", 3.0}, {"price_output_per_m", 15.0}, {"free", true}}},
      {ModelRow{"m:FREE", std::nullopt, std::nullopt, std::nullopt, priced(inf, 0.25), std::nullopt},
       {{"id", "m:FREE"}, {"display_name", "m:FREE"}, {"provider", nullptr}, {"context_length", nullptr},
        {"price_input_per_m", nullptr}, {"price_output_per_m", 0.25}, {"free", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(model_row_to_json(c.row), c.expected) << c.expected.dump();
}

}  // namespace
}  // namespace torvex::quillon_account
