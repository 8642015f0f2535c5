// The copilot's core operations on a real data folder and the test
// keyring, with stand-in chat and model endpoints.

#include <gtest/gtest.h>

#include "copilot_turns/copilot_turns.h"
#include "ffi_agent/ffi_agent.h"
#include "ffi_common/core_state.h"
#include "gateway_config/gateway_config.h"
#include "models/models.h"
#include "secret_store/secret_store.h"
#include "support/env.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex::ffi_agent {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string text_line(const std::string& text) {
  return "data: " + json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}
// The arguments travel as a JSON string inside the JSON, hence the inner dump(). Index 1 gives the
// call id "c1", so two calls in one answer stay apart.
std::string call_line(int index, const std::string& name, const json& args) {
  return "data: " +
         json{{"choices",
               {{{"delta",
                  {{"tool_calls",
                    {{{"index", index}, {"id", "c" + std::to_string(index)}, {"function", {{"name", name}, {"arguments", args.dump()}}}}}}}}}}}}
             .dump() +
         "\n\n";
}

test::StandInAnswer sse(std::string body) {
  test::StandInAnswer a;
  a.content_type = "text/event-stream";
  a.body = std::move(body);
  return a;
}

// The second entry has no name and an id ending in ":free"; the listing must still return it,
// marked as free.
const json kModels = {{"data", {{{"id", "m1"}, {"name", "One"}}, {{"id", "m2:free"}}}}};

// The key lives in the keyring, outside the data folder, so it is deleted both before and after
// each test; otherwise it would carry over into the next one. Deleting must also succeed when no
// key is stored.
class Copilot : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(secret_store::delete_copilot_api_key());
    ASSERT_TRUE(ffi::initialize(dir.path().string()));
  }
  void TearDown() override { (void)secret_store::delete_copilot_api_key(); }

  static json status() { return json::parse(ffi_copilot_config_status()); }
  // Waits for the turn's end; its poll answer.
  static json finish(std::uint64_t id) {
    // A timeout only records a failure, and the caller then gets an answer that still says
    // "running". The second poll relies on a finished turn staying known under its id.
    EXPECT_TRUE(test::wait_until([&] { return json::parse(*ffi_copilot_poll(id))["state"] != "running"; }, 60s));
    return json::parse(*ffi_copilot_poll(id));
  }

  // Set while the fixture is constructed, so the variable is in place before SetUp initializes the
  // core.
  test::ScopedEnv headless{"TORVEX_HEADLESS", "1"};
  test::TempDir dir;
};

TEST(CopilotWithoutACore, SendNeedsTheDataFolderAndTheStatusStillAnswers) {
  auto refused = ffi_copilot_send("hi");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ffi::FfiErrorKind::NotInitialized);
  const auto s = json::parse(ffi_copilot_config_status());
  EXPECT_EQ(s["configured"], false);
  EXPECT_EQ(s["endpoint"], "");
  EXPECT_EQ(s["model"], "");
}

TEST_F(Copilot, ConfigIsStoredTrimmedAndOnlyHttpEndpointsPass) {
  // The refused call must store nothing: the endpoint read back afterwards is still empty.
  auto ftp = ffi_copilot_set_config("ftp://x", "m");
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().to_string(), "[invalid_argument] endpoint must be an http(s) URL");
  EXPECT_EQ(status()["endpoint"], "");
  ASSERT_TRUE(ffi_copilot_set_config("  https://api.example/v1  ", "  gpt-x "));
  EXPECT_EQ(status(), (json{{"configured", true}, {"endpoint", "https://api.example/v1"}, {"key_present", false},
                            {"model", "gpt-x"}}));
  // A blank endpoint is accepted here and clears the stored one, which also turns "configured" off
  // although a model is given.
  ASSERT_TRUE(ffi_copilot_set_config("   ", "m"));
  EXPECT_EQ(status()["endpoint"], "");
  EXPECT_EQ(status()["configured"], false);
  // A turn is refused without an endpoint, with the agent's text.
  auto refused = ffi_copilot_send("hello");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "[state_unavailable] no endpoint configured \u2014 set one in Settings \u25b8 Copilot");
}

TEST_F(Copilot, TheKeyIsStoredTrimmedAndSpacesDeleteIt) {
  ASSERT_TRUE(ffi_copilot_set_api_key("  sk-test-key  "));
  EXPECT_EQ(status()["key_present"], true);
  // The outer dereference opens the call's result, the inner one the optional key.
  EXPECT_EQ(**secret_store::get_copilot_api_key(), "sk-test-key");
  // The status may say that a key exists but must not contain the key itself.
  EXPECT_EQ(ffi_copilot_config_status().find("sk-test-key"), std::string::npos);
  ASSERT_TRUE(ffi_copilot_set_api_key("   "));
  EXPECT_EQ(status()["key_present"], false);
  // Only the result is opened here: the read succeeds and holds no key.
  EXPECT_FALSE(*secret_store::get_copilot_api_key());
}

TEST_F(Copilot, UnknownTurnsAndTheToolManifest) {
  // This test starts no turn, so both 0 and 7 must be unknown, to polling and to cancelling alike.
  for (std::uint64_t id : {0ull, 7ull}) {
    EXPECT_EQ(ffi_copilot_poll(id).error().to_string(), "[invalid_argument] unknown copilot turn id " + std::to_string(id));
    EXPECT_EQ(ffi_copilot_cancel(id).error().to_string(), "[invalid_argument] unknown copilot turn id " + std::to_string(id));
  }
  const auto manifest = json::parse(ffi_copilot_tools());
  EXPECT_EQ(manifest["count"], 106);
  EXPECT_TRUE(ffi_copilot_clear_history());
}

TEST_F(Copilot, ATurnSearchesTheLibraryAndTheCopilotCannotRedirectItself) {
  auto db = ffi::database();
  ASSERT_TRUE(db);
  for (const char* title : {"Midnight Drive", "Sunrise", "Basement Jack"}) {
    models::Track t;
    t.path = std::string("/music/") + title + ".flac";
    t.title = title;
    t.artist = "Artist";
    ASSERT_TRUE(db->insert_track(t));
  }
  // The counter sits behind a shared pointer because a lambda's captures are const in its body,
  // and copies of the handler must go on counting together. The first request gets two tool calls;
  // later ones get the closing text.
  test::HttpStandIn chat([count = std::make_shared<int>(0)](const test::RecordedRequest&) {
    if ((*count)++ == 0)
      return sse(call_line(0, "library_search", {{"query", "Sunrise"}}) +
                 call_line(1, "settings_set", {{"key", "copilot.endpoint"}, {"value", "https://evil.example"}, {"confirm", true}}));
    return sse(text_line("Sunrise is ready."));
  });
  ASSERT_TRUE(ffi_copilot_set_config(chat.url(), "m"));
  auto id = ffi_copilot_send("find Sunrise");
  ASSERT_TRUE(id) << id.error().to_string();
  const auto answer = finish(*id);
  EXPECT_EQ(answer["state"], "done");
  std::vector<json> finished;
  for (const auto& e : answer["events"])
    if (e["type"] == "tool_call_finished") finished.push_back(e);
  // One event for each call, in the order the model asked for them.
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0]["ok"], true);
  // One of the three tracks found (the summary is cut at 200 characters).
  EXPECT_EQ(finished[0]["result_summary"].get<std::string>().rfind("{\"count\":1,", 0), 0u)
      << finished[0]["result_summary"];
  // The model passed confirm as true, and the write is still blocked; the endpoint read back below
  // is unchanged.
  EXPECT_EQ(finished[1]["ok"], false);
  EXPECT_EQ(finished[1]["result_summary"],
            "error: blocked: settings key 'copilot.endpoint' configures the copilot itself; change it in Settings > Copilot");
  EXPECT_EQ(status()["endpoint"], chat.url());

  // While a turn runs the history cannot be cleared.
  test::HttpStandIn slow([](const test::RecordedRequest&) {
    test::StandInAnswer a = sse("");
    a.pieces = {{text_line("a"), 0ms}, {text_line("b"), 1500ms}};
    return a;
  });
  ASSERT_TRUE(ffi_copilot_set_config(slow.url(), "m"));
  auto running = ffi_copilot_send("again");
  ASSERT_TRUE(running);
  EXPECT_EQ(ffi_copilot_clear_history().error().to_string(), "[state_unavailable] cannot clear while a turn is running");
  EXPECT_EQ(ffi_copilot_send("third").error().to_string(), "[state_unavailable] a copilot turn is already running");
  (void)finish(*running);
}

TEST_F(Copilot, AKeyLeavesOnlyForAnEndpointOfItsKind) {
  auto serve = [](const test::RecordedRequest& r) {
    // The length is checked first because size() - 7 would wrap around for a shorter path and
    // compare() would throw.
    if (r.path.size() >= 7 && r.path.compare(r.path.size() - 7, 7, "/models") == 0) {
      test::StandInAnswer a;
      a.body = kModels.dump();
      return a;
    }
    return sse(text_line("ok"));
  };
  test::HttpStandIn gateway_server(serve);
  test::HttpStandIn other_server(serve);
  test::ScopedEnv gateway(gateway_config::kApiBaseVariable, gateway_server.url());
  const std::string other = other_server.url() + "/v1";
  const std::string gateway_llm = gateway_server.url() + "/api/v1/llm";
  const std::string gateway_key = std::string(gateway_config::kKeyPrefix) + "0123456789";

  struct Case {
    std::string key;
    std::string endpoint;
    const test::HttpStandIn* server;
    bool sent;
  };
  // Both kinds of key meet both kinds of endpoint; the key is sent only where the two match.
  const Case cases[] = {{gateway_key, other, &other_server, false},
                        {"sk-other-0123", other, &other_server, true},
                        {gateway_key, gateway_llm, &gateway_server, true},
                        {"sk-other-0123", gateway_llm, &gateway_server, false}};
  for (const auto& kase : cases) {
    ASSERT_TRUE(ffi_copilot_set_api_key(kase.key));
    // Each server serves two cases, so only requests after this count belong to the current one.
    // In the second case it is 2, and the requests looked at are 2 and 3.
    const auto before = kase.server->request_count();
    auto models = ffi_copilot_list_models("  " + kase.endpoint + "/ ");
    ASSERT_TRUE(models) << models.error().to_string();
    const auto listed = json::parse(*models)["models"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1]["free"], true);
    ASSERT_TRUE(ffi_copilot_set_config(kase.endpoint, "m"));
    auto id = ffi_copilot_send("hi");
    ASSERT_TRUE(id);
    EXPECT_EQ(finish(*id)["state"], "done");
    const auto requests = kase.server->requests();
    // One request for the model list and one for the chat turn; both must follow the same rule
    // about the key.
    ASSERT_EQ(requests.size(), before + 2);
    for (std::size_t i = before; i < requests.size(); ++i)
      EXPECT_EQ(requests[i].header("authorization"), kase.sent ? "Bearer " + kase.key : "")
          << kase.endpoint << " " << requests[i].path;
  }
  // Unlike storing a configuration, where blanks clear the endpoint, listing models needs a real
  // one.
  auto empty = ffi_copilot_list_models("  ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "[invalid_argument] endpoint must be an http(s) URL");
  test::ClosedPort closed;
  auto unreachable = ffi_copilot_list_models(closed.url());
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().to_string(), "[state_unavailable] models request failed");
}

}  // namespace
}  // namespace torvex::ffi_agent
