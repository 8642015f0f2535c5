// The gateway account section on the real core and the run's keyring,
// against a stand-in for the sign-in server and the gateway: a sign-in
// approved after one pending answer stores the key and opens the stand-in's
// page, and sign-out revokes the key.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "assistants/quillon_account.h"
#include "assistants/quillon_account/gateway_stand_in.h"
#include "bindings/core_call.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "torvex_dj_ops.h"

namespace torvex::models {
namespace {

namespace b = torvex::bindings;
using nlohmann::json;
using torvex::test::json_answer;
using torvex::test::spinUntil;

const std::string kKey = std::string(gateway_config::kKeyPrefix) + "minted-for-the-section";

TEST(QuillonAccountOnTheCore, ASignInAtTheStandInStoresTheKeyAndSignOutRevokesIt) {
  torvex::test::GatewayStandIn gateway;
  torvex::test::TempDir dir;
  b::ffiInitialize(dir.path().string());
  json device = torvex::test::device_reply("device-code", 1, 900);
  device["verification_uri_complete"] = gateway.url() + "/device?user_code=WDJB-MJHT";
  gateway.answer(torvex::test::kDevicePath, json_answer(200, device));
  // The replies are used in order: the first poll is told to keep waiting and the second gets the
  // token, which is why two token requests are expected below.
  gateway.answer(torvex::test::kTokenPath, {torvex::test::oauth_error("authorization_pending"),
                                            json_answer(200, {{"access_token", "access-token"}})});
  gateway.answer(torvex::test::kMintPath, json_answer(200, {{"api_key", kKey},
                                                            {"key_id", "key-1"},
                                                            {"email", "dj@example.org"},
                                                            {"credits_remaining", 250},
                                                            {"tier", "free"},
                                                            {"expires_at", "2027-06-30T00:00:00Z"}}));
  // This differs from the 250 in the mint reply on purpose of the check: the $250.00 in the
  // signed-in text shows that the figure came from the mint reply and not from here.
  gateway.answer(torvex::test::kCreditsPath, json_answer(200, {{"credits_remaining", 249.5}}));
  gateway.answer(torvex::test::kRevokePath, json_answer(200, json::object()));

  std::vector<QUrl> opened;
  int copilotRefreshes = 0;
  int changes = 0;
  // The two null arguments take the places where the scripted tests pass a worker and a timer. The
  // waits here therefore pass in real time, and the test has to spin for each phase.
  QuillonAccountModel account(AccountCore::bindings(), nullptr, nullptr, [&](const QUrl& u) { opened.push_back(u); },
                              [&] { ++copilotRefreshes; });
  QObject::connect(&account, &QuillonAccountModel::accountChanged, [&] { ++changes; });

  account.startSignIn();
  ASSERT_TRUE(spinUntil([&] { return account.phase() == QuillonAccountModel::Phase::waiting; })) << account.text();
  EXPECT_EQ(account.text(), "WDJB-MJHT");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString().toStdString(), gateway.url() + "/device?user_code=WDJB-MJHT");
  // The longer limit leaves room for two polls with their real waits and for the mint request that
  // follows them.
  ASSERT_TRUE(spinUntil([&] { return account.phase() == QuillonAccountModel::Phase::signedIn; }, 20000))
      << account.text();
  EXPECT_EQ(account.text(), "Signed in as dj@example.org \u2014 $250.00 credits");
  EXPECT_EQ(gateway.requests_to(torvex::test::kTokenPath).size(), 2u);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(copilotRefreshes, 1);
  // The core is asked directly, so a model that merely shows the signed-in text would not pass.
  // The fallback is false here and true after the sign-out, so a missing key_present field fails
  // both checks.
  const json status = json::parse(b::ffiQuillonAccountStatus());
  EXPECT_EQ(status.value("key_present", false), true) << status.dump();

  account.signOut();
  ASSERT_TRUE(spinUntil([&] { return account.phase() == QuillonAccountModel::Phase::signedOut; })) << account.text();
  const auto revokes = gateway.requests_to(torvex::test::kRevokePath);
  ASSERT_EQ(revokes.size(), 1u);
  // The revoke request has to carry the minted key itself, so the core must still have the key
  // when it sends the request and drop it afterwards.
  EXPECT_EQ(revokes[0].header("authorization"), "Bearer " + kKey);
  EXPECT_EQ(json::parse(b::ffiQuillonAccountStatus()).value("key_present", true), false);
  // One change came from the sign-in and one from the sign-out.
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace torvex::models
