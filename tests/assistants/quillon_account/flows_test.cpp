// Pending sign-ins: handles, the polls from the first answer to the minted
// key, expiry, cancellation and the table's clearing. Each test runs in a
// process of its own, so its first handle is the run's first.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "assistants/quillon_account/gateway_stand_in.h"
#include "gateway_config/gateway_config.h"
#include "quillon_account/quillon_account.h"
#include "support/http_stand_in.h"

namespace torvex::quillon_account {
namespace {

using nlohmann::json;
using test::json_answer;
using State = PollOutcome::State;

// The same code goes into every device reply, so a test can find it again as device_code= in the
// bodies of the token requests.
constexpr const char* kDeviceCode = "device-code-never-shown";
// Built from the configured prefix so that the mint step accepts it as a well-formed key.
const std::string kFlowKey = std::string(gateway_config::kKeyPrefix) + "flow-key";

json device_reply(std::uint64_t expires_in = 900) { return test::device_reply(kDeviceCode, 7, expires_in); }

class QuillonFlows : public ::testing::Test {
 protected:
  // A single answer repeats, so every start in a test succeeds unless the test replaces this list.
  void SetUp() override { gateway.answer(test::kDevicePath, json_answer(200, device_reply())); }

  // Throws where a test would assert, because gtest's ASSERT macros need a function returning
  // void; gtest reports the exception as a failure of the test.
  std::uint64_t start() {
    auto document = begin(QuillonEndpoints::defaults());
    if (!document) throw std::runtime_error(document.error().to_string());
    return (*document)["handle"].get<std::uint64_t>();
  }
  // Gives success a text of its own, so comparing with an expected message fails readably and
  // error() is not called on a result that holds a value.
  static std::string failure(const foundation::Result<PollOutcome>& polled) {
    return polled ? std::string("(succeeded)") : polled.error().message();
  }

  // Built anew for each test and before SetUp, so the environment variables already point at it
  // when begin reads its defaults.
  test::GatewayStandIn gateway;
};

TEST_F(QuillonFlows, AFailedStartTakesNoHandleAndTheStartDocumentKeepsTheDeviceCodeInside) {
  // The first start takes the 500; the 200 is then last in the list and serves both later starts.
  gateway.answer(test::kDevicePath, {json_answer(500, json::object()), json_answer(200, device_reply())});
  auto refused = begin(QuillonEndpoints::defaults());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "device authorization returned HTTP 500 Internal Server Error");

  auto document = begin(QuillonEndpoints::defaults());
  ASSERT_TRUE(document) << document.error().to_string();
  // Handle 1 shows the refused start used up no number. Comparing the whole document also fails on
  // an extra member, such as the device code.
  EXPECT_EQ(*document, (json{{"handle", 1},
                             {"user_code", "WDJB-MJHT"},
                             {"verification_uri", "https://auth.example/device"},
                             {"verification_uri_complete", "https://auth.example/device?user_code=WDJB-MJHT"},
                             {"interval", 7},
                             {"expires_in", 900}}));
  EXPECT_EQ(start(), 2u);
}

TEST_F(QuillonFlows, PendingAndSlowDownKeepTheIntervalAndAGrantMintsTheKeyAndEndsTheFlow) {
  // One answer for each of the first three polls: pending, slow down, grant.
  gateway.answer(test::kTokenPath, {test::oauth_error("authorization_pending"), test::oauth_error("slow_down"),
                                    json_answer(200, {{"access_token", "access-token-1"}})});
  gateway.answer(test::kMintPath, json_answer(200, {{"api_key", kFlowKey}, {"email", "dj@example.org"}}));
  const auto handle = start();

  auto pending = poll(handle);
  ASSERT_TRUE(pending) << failure(pending);
  EXPECT_EQ(pending->state, State::Pending);
  EXPECT_EQ(pending->interval, 7u);
  EXPECT_FALSE(pending->slow_down);
  auto slower = poll(handle);
  ASSERT_TRUE(slower) << failure(slower);
  EXPECT_EQ(slower->state, State::Pending);
  EXPECT_EQ(slower->interval, 7u) << "the stored interval does not change";
  EXPECT_TRUE(slower->slow_down);
  auto signed_in = poll(handle);
  ASSERT_TRUE(signed_in) << failure(signed_in);
  EXPECT_EQ(signed_in->state, State::SignedIn);
  EXPECT_EQ(signed_in->key.api_key, kFlowKey);
  EXPECT_EQ(signed_in->key.email, "dj@example.org");
  // The finished flow is refused locally: this fourth poll adds no token request to the three
  // counted below.
  EXPECT_EQ(failure(poll(handle)), "unknown sign-in handle 1");

  auto polls = gateway.requests_to(test::kTokenPath);
  ASSERT_EQ(polls.size(), 3u);
  for (const auto& r : polls) EXPECT_NE(r.body.find(std::string("device_code=") + kDeviceCode), std::string::npos);
  auto mints = gateway.requests_to(test::kMintPath);
  ASSERT_EQ(mints.size(), 1u);
  EXPECT_EQ(mints[0].header("authorization"), "Bearer access-token-1");
}

TEST_F(QuillonFlows, AFailedTokenRequestOrMintKeepsTheFlowForTheNextPoll) {
  // The 502 serves the first poll and the grant repeats for the other three.
  gateway.answer(test::kTokenPath, {test::text_answer(502, "<html>Bad Gateway</html>"),
                                    json_answer(200, {{"access_token", "access-token-2"}})});
  // The first poll fails before minting and takes none of these, so the 403, the malformed key and
  // the good key go to polls two, three and four.
  gateway.answer(test::kMintPath, {json_answer(403, {{"detail", "no seats"}}), json_answer(200, {{"api_key", "sk-x"}}),
                                   json_answer(200, {{"api_key", kFlowKey}})});
  const auto handle = start();
  EXPECT_EQ(failure(poll(handle)), "token poll response not JSON");
  EXPECT_EQ(failure(poll(handle)), "key mint returned HTTP 403 Forbidden \"no seats\"");
  EXPECT_EQ(failure(poll(handle)), "key mint returned an unexpected key format");
  auto signed_in = poll(handle);
  ASSERT_TRUE(signed_in) << failure(signed_in);
  EXPECT_EQ(signed_in->key.api_key, kFlowKey);
  // Every grant after a failed mint was asked for with the same device code.
  for (const auto& r : gateway.requests_to(test::kTokenPath)) {
    EXPECT_NE(r.body.find(std::string("device_code=") + kDeviceCode), std::string::npos);
  }
  // Four polls make four token requests: a failed mint does not keep the access token, and the
  // next poll asks for a new grant.
  EXPECT_EQ(gateway.requests_to(test::kTokenPath).size(), 4u);
}

TEST_F(QuillonFlows, DeniedAndExpiredAnswersEndTheFlow) {
  const std::pair<test::StandInAnswer, State> cases[] = {
      {test::oauth_error("access_denied"), State::Denied},
      {test::oauth_error("expired_token"), State::Expired},
  };
  for (const auto& [answer, state] : cases) {
    // Replaces the previous case's list, which would otherwise go on repeating its answer.
    gateway.answer(test::kTokenPath, answer);
    const auto handle = start();
    auto polled = poll(handle);
    ASSERT_TRUE(polled) << failure(polled);
    EXPECT_EQ(polled->state, state);
    // Both cases share one process and so get different handles, hence the number built from the
    // handle.
    EXPECT_EQ(failure(poll(handle)), "unknown sign-in handle " + std::to_string(handle));
  }
}

TEST_F(QuillonFlows, AFlowPastItsDeadlineExpiresWithoutARequest) {
  // A lifetime of zero puts the deadline at the start itself, so the test need not wait.
  gateway.answer(test::kDevicePath, json_answer(200, device_reply(0)));
  const auto handle = start();
  auto polled = poll(handle);
  ASSERT_TRUE(polled) << failure(polled);
  EXPECT_EQ(polled->state, State::Expired);
  // Expiry is reported once; that poll also removes the flow.
  EXPECT_EQ(failure(poll(handle)), "unknown sign-in handle 1");
  EXPECT_TRUE(gateway.requests_to(test::kTokenPath).empty());
}

TEST_F(QuillonFlows, ALifetimeBeyondTheClocksRangeSaturatesInsteadOfExpiringAtOnce) {
  gateway.answer(test::kDevicePath, json_answer(200, device_reply(UINT64_MAX)));
  gateway.answer(test::kTokenPath, test::oauth_error("authorization_pending"));
  auto document = begin(QuillonEndpoints::defaults());
  ASSERT_TRUE(document) << document.error().to_string();
  // The document repeats the gateway's figure unchanged; only the stored deadline is limited.
  EXPECT_EQ((*document)["expires_in"], UINT64_MAX);
  // Edge cases for a clock counting signed 64-bit nanoseconds. The first, 18446744073 seconds,
  // fits in nanoseconds only when unsigned. The second, 9223372036 seconds, fits signed with under
  // a second to spare, so adding it to the current time can still overflow.
  for (std::uint64_t seconds : {UINT64_MAX / 1000000000u, UINT64_MAX / 2000000000u}) {
    gateway.answer(test::kDevicePath, json_answer(200, device_reply(seconds)));
    (void)start();
  }
  // Handle 1 has the UINT64_MAX lifetime, 2 and 3 the loop's two; a deadline that wrapped into the
  // past would give Expired here.
  for (std::uint64_t handle : {1u, 2u, 3u}) {
    auto polled = poll(handle);
    ASSERT_TRUE(polled) << handle << ": " << failure(polled);
    EXPECT_EQ(polled->state, State::Pending) << handle;
  }
  EXPECT_EQ(gateway.requests_to(test::kTokenPath).size(), 3u);
}

TEST_F(QuillonFlows, AStartDropsTheFlowsPastTheirDeadline) {
  gateway.answer(test::kDevicePath, {json_answer(200, device_reply(0)), json_answer(200, device_reply(900))});
  gateway.answer(test::kTokenPath, test::oauth_error("authorization_pending"));
  const auto stale = start();
  // This second start is what removes the stale flow, so it must come before the poll below.
  const auto live = start();
  // Unknown rather than Expired: the flow was gone before any poll could report its expiry.
  EXPECT_EQ(failure(poll(stale)), "unknown sign-in handle 1");
  auto polled = poll(live);
  ASSERT_TRUE(polled) << failure(polled);
  EXPECT_EQ(polled->state, State::Pending);
}

TEST_F(QuillonFlows, CancelDropsTheFlowAndAnyHandleMayBeCancelled) {
  const auto handle = start();
  cancel(handle);
  // Neither a repeated cancel nor one for a handle never given out, like the two below, is an
  // error.
  cancel(handle);
  cancel(0);
  cancel(UINT64_MAX);
  EXPECT_EQ(failure(poll(handle)), "unknown sign-in handle 1");
  EXPECT_EQ(failure(poll(0)), "unknown sign-in handle 0");
  // The largest handle is printed in full as an unsigned number, neither negative nor cut short.
  EXPECT_EQ(failure(poll(UINT64_MAX)), "unknown sign-in handle 18446744073709551615");
  EXPECT_TRUE(gateway.requests_to(test::kTokenPath).empty());
}

}  // namespace
}  // namespace torvex::quillon_account
