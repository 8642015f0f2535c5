// The controller: the stored port and flag, the token's first run, enabling
// twice, a held port, overlapping enables and the bearer check over HTTP.

#include <httplib.h>

#include <regex>
#include <thread>

#include "webshell/shell_mcp/shell_mcp_support.h"

namespace torvex::test {
namespace {

// Runs the controller against settings rows and a bearer token that the tests write first, then
// compares its status, its errors and the rows it leaves. The port is read when a controller is
// set up, so a test stores its port before calling init_controller, controller or serve. Enabling
// binds that port and records the flag; disabling frees the port again. The last test talks to the
// running server over HTTP to see which requests get past the token check.
TEST_F(ShellServer, StoredPortTextsReadAsAPlainDecimalOrTheDefault) {
  // A leading plus and zero are accepted. Blanks, a minus sign, a stray letter, no digits, or
  // 65536, one above the 16-bit maximum, give the default 8471.
  const std::vector<std::pair<std::string, std::uint16_t>> cases = {
      {"+8000", 8000}, {"0", 0}, {" 8000", 8471}, {"8000 ", 8471}, {"-1", 8471},
      {"65536", 8471}, {"", 8471}, {"+", 8471}, {"80a0", 8471}};
  for (const auto& [text, port] : cases) {
    store(mcp::kShellPortKey, text);
    // Each text gets a new controller, since the status shows the port read at set-up.
    EXPECT_EQ(mcp::runtime_status(*mcp::init_controller(app())).port, port) << "'" << text << "'";
  }
}

TEST_F(ShellServer, OnlyTheExactTextTrueCountsAsEnabled) {
  EXPECT_FALSE(mcp::persisted_enabled(app())) << "absent";
  // The comparison neither trims nor ignores case, so near misses count as disabled.
  for (const char* text : {"TRUE", " true", "true ", "1", "yes"}) {
    store(mcp::kShellEnabledKey, text);
    EXPECT_FALSE(mcp::persisted_enabled(app())) << text;
  }
  store(mcp::kShellEnabledKey, "true");
  EXPECT_TRUE(mcp::persisted_enabled(app()));
}

TEST_F(ShellServer, AFirstRunStoresANewTokenAndTheDefaultPortButKeepsThePortItRead) {
  // Without a token the next set-up counts as a first run.
  ASSERT_TRUE(secret_store::delete_mcp_bearer_token());
  store(mcp::kShellPortKey, "9001");
  const auto status = mcp::runtime_status(*mcp::init_controller(app()));
  auto token = secret_store::get_mcp_bearer_token();
  // Two checks: the lookup may fail, and it may succeed without finding a token.
  ASSERT_TRUE(token && *token);
  EXPECT_TRUE(std::regex_match(**token, std::regex("[0-9a-f]{32}"))) << **token;
  // The row now holds the default, yet the status still says 9001: the port was read before the
  // row was overwritten.
  EXPECT_EQ(stored(mcp::kShellPortKey), "8471");
  EXPECT_EQ(status.port, 9001);
  EXPECT_TRUE(status.token_available);
}

TEST_F(ShellServer, CommandsWithoutAControllerSaySo) {
  EXPECT_EQ(mcp::get_mcp_status(app()).error(), "MCP controller not initialized");
  EXPECT_EQ(mcp::set_mcp_enabled(app(), true).error(), "MCP controller not initialized");
  EXPECT_EQ(mcp::set_mcp_token_revealed(app(), true).error(), "MCP controller not initialized");
}

TEST_F(ShellServer, EnablingTwiceRunsOneServerAndTheRevealShowsTheToken) {
  const auto port = serve();
  // The server already runs, so this must answer with the running state and not try to bind its
  // own port again.
  auto again = mcp::set_mcp_enabled(app(), true);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->running);
  EXPECT_EQ(mcp::to_json(again->server_state)["state"], "running");
  EXPECT_EQ(stored(mcp::kShellEnabledKey), "true");
  // Everything up to the token, shared by both expectations: four bullets stand in its place until
  // the reveal.
  const std::string head = "claude mcp add torvex-dj --transport http --url http://127.0.0.1:" + std::to_string(port) +
                           "/mcp --header \"Authorization: Bearer ";
  EXPECT_EQ(again->claude_code_snippet, head + "\u2022\u2022\u2022\u2022\"");
  EXPECT_EQ(mcp::set_mcp_token_revealed(app(), true)->claude_code_snippet, head + kShellToken + "\"");

  auto off = mcp::set_mcp_enabled(app(), false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->running);
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(stored(mcp::kShellEnabledKey), "false");
  httplib::Client http("127.0.0.1", port);
  EXPECT_FALSE(http.Get("/health")) << "nothing listens after the disable";
}

TEST_F(ShellServer, AHeldPortFailsTheEnableAndLeavesTheStoredFlag) {
  HeldPort held;
  store(mcp::kShellPortKey, std::to_string(held.port()));
  // Stored as true beforehand, so the check after the failed enable can tell an untouched row from
  // one reset to false.
  store(mcp::kShellEnabledKey, "true");
  (void)controller();
  auto on = mcp::set_mcp_enabled(app(), true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "failed to bind MCP server: address in use - another Torvex DJ instance?");
  auto status = mcp::get_mcp_status(app());
  EXPECT_EQ(mcp::to_json(status->server_state),
            nlohmann::ordered_json({{"state", "bind_failed"}, {"reason", "address in use - another Torvex DJ instance?"}}));
  // The status reports enabled as false although the stored row still says true; the two are
  // separate values.
  EXPECT_FALSE(status->enabled);
  EXPECT_FALSE(status->running);
  EXPECT_EQ(stored(mcp::kShellEnabledKey), "true");

  // A disable forgets the failure.
  auto off = mcp::set_mcp_enabled(app(), false);
  EXPECT_EQ(mcp::to_json(off->server_state)["state"], "disabled");
  // The port must be free before the last enable, which binds the same number and shows that the
  // earlier failure does not stick.
  held.release();
  EXPECT_TRUE(mcp::set_mcp_enabled(app(), true)->running);
}

TEST_F(ShellServer, OverlappingEnablesBindOnce) {
  const auto port = free_port();
  store(mcp::kShellPortKey, std::to_string(port));
  (void)controller();
  std::vector<std::thread> threads;
  // One slot per thread, sized before any thread starts, so the threads write to different strings
  // and need no lock.
  std::vector<std::string> failures(4);
  for (std::size_t i = 0; i < failures.size(); ++i) {
    threads.emplace_back([&, i] {
      auto on = mcp::set_mcp_enabled(app(), true);
      if (!on) failures[i] = on.error();
    });
  }
  for (auto& t : threads) t.join();
  // A second bind of the port would fail as address in use, so four empty texts mean the later
  // enables found the server running.
  for (const auto& f : failures) EXPECT_EQ(f, "");
  EXPECT_TRUE(mcp::get_mcp_status(app())->running);
}

// The HTTP layer strips the blanks around a header value and drops an
// empty header before the check sees it.
TEST_F(ShellServer, TheBearerCheckGuardsEveryPathButHealth) {
  const auto port = serve();
  httplib::Client http("127.0.0.1", port);
  // The query string does not count towards the path, so the second form is open as well.
  for (const char* path : {"/health", "/health?x"}) {
    auto r = http.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ok");
  }
  struct Case {
    std::vector<std::string> values;
    int status;
    std::string body;
  };
  const std::string good = std::string("Bearer ") + kShellToken;
  // A 405 means the token was accepted and the GET itself was then turned down. The scheme is
  // case-sensitive and takes exactly one space. With two headers the first decides: wrong then
  // good gives 401, good then wrong gives 405. A control or non-ASCII byte makes the header
  // invalid, a different answer from a wrong token.
  const std::vector<Case> cases = {
      {{}, 401, "missing bearer token"},
      {{""}, 401, "missing bearer token"},
      {{std::string("bearer ") + kShellToken}, 401, "bearer token rejected"},
      {{std::string("Bearer  ") + kShellToken}, 401, "bearer token rejected"},
      {{good + "x"}, 401, "bearer token rejected"},
      {{good + "\x01"}, 401, "invalid authorization header"},
      {{good + "\xC3\xA9"}, 401, "invalid authorization header"},
      {{"Bearer wrong", good}, 401, "bearer token rejected"},
      {{good, "Bearer wrong"}, 405, ""},
      {{good + " "}, 405, ""},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    // Headers is a multimap, so two values go out as two Authorization headers.
    for (const auto& v : c.values) headers.emplace("Authorization", v);
    auto r = http.Get("/mcp", headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << (c.values.empty() ? "none" : c.values.front());
    // An empty text here means the body is not compared.
    if (!c.body.empty()) {
      EXPECT_EQ(r->body, c.body);
    }
  }
}

}  // namespace
}  // namespace torvex::test
