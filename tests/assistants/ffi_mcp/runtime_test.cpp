// The server record on a real data folder and the test keyring: settings,
// the token, start and stop, and the start at each engine start.

#include <gtest/gtest.h>

#include "ffi_mcp/ffi_mcp.h"
#include "foundation/app_identity.h"
#include "mcp_test_support.h"
#include "support/mcp_client.h"
#include "support/wait.h"
#include "secret_store/support/secrets.h"

namespace torvex::ffi_mcp {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Runtime = test::McpCore;

// How a snippet ends while the token is masked: four bullets in its place, then the closing quote,
// so a match also shows that nothing follows the mask.
const std::string kMask = "Authorization: Bearer \u2022\u2022\u2022\u2022\"";

// The size check has to come first: the sizes are unsigned, so for a text shorter than the tail
// the difference would wrap and compare would throw.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A UUID without its dashes, in lower case. The length test also turns away the empty text, for
// which find_first_not_of gives npos as well.
bool is_token(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(Runtime, PortTextsReadAsPortsOrTheDefault) {
  EXPECT_EQ(load_port(), kDefaultPort);
  // One leading plus and leading zeros are read, so "00080" is 80; a blank, a second plus or an
  // exponent gives the default. 70000 must not be cut to 16 bits, which would make it 4464, and
  // the last text is too large even for 64 bits.
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"+9000", 9000}, {"9000", 9000},  {"65535", 65535}, {" 9000", 8471}, {"9000 ", 8471}, {"70000", 8471},
      {"-1", 8471},    {"abc", 8471},   {"", 8471},       {"+", 8471},     {"0", 8471},     {"00080", 80},
      {"1e3", 8471},   {"++80", 8471}, {"99999999999999999999", 8471}};
  for (const auto& [text, port] : cases) {
    set_setting(kPortKey, text);
    EXPECT_EQ(load_port(), port) << '"' << text << '"';
  }
}

TEST_F(Runtime, OnlyExactlyTrueEnablesAndTheEngineStartOtherwiseSaysItSkips) {
  EXPECT_FALSE(load_enabled_pref());
  for (const char* text : {"True", "TRUE", "true ", " true", "1", "yes"}) {
    set_setting(kEnabledKey, text);
    EXPECT_FALSE(load_enabled_pref()) << text;
  }
  test::StderrFile err(dir / "stderr.txt");
  // The loop's last text, "yes", is still stored, so the line is about a value that is present but
  // not "true", not about a missing one.
  ensure_started_if_enabled();
  EXPECT_EQ(err.count("[ffi_mcp] skip auto-start: mcp_server_enabled is not true"), 1);
  set_setting(kEnabledKey, "true");
  EXPECT_TRUE(load_enabled_pref());
  persist_enabled(false);
  EXPECT_EQ(setting(kEnabledKey), "false");
}

TEST_F(Runtime, TheFirstStatusMakesAndStoresATokenAndResetsTheStoredPort) {
  // A port other than the default, so the two effects show apart: the record answers 9000, which
  // it read first, and the setting is put back to 8471.
  set_setting(kPortKey, "9000");
  auto s = status();
  const auto token = stored_token();
  // The message gives the length alone, to keep the token out of the test log.
  EXPECT_TRUE(is_token(token)) << "a token of " << token.size() << " bytes";
  // Version 4, RFC 4122 variant.
  EXPECT_EQ(token[12], '4');
  // Without dashes the version digit sits at index 12 and the variant digit at 16; the variant's
  // top bits are 10, which leaves 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(token[16]), std::string::npos);
  EXPECT_EQ(setting(kPortKey), "8471");
  // The record read its port before the token was made.
  EXPECT_EQ(s["port"], 9000);
  EXPECT_EQ(s["enabled"], false);
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["server_state"], (json{{"state", "disabled"}}));
  EXPECT_EQ(s["token_available"], true);
  EXPECT_EQ(s["token_revealed"], false);
  EXPECT_TRUE(ends_with(s["claude_code_snippet"], kMask)) << s["claude_code_snippet"];
  EXPECT_EQ(ffi_mcp_status().find(token), std::string::npos);
  // The next status keeps it.
  EXPECT_EQ(status(), s);
  // The two documents are equal, so the second status still says port 9000 although the setting
  // now says 8471: the record does not take its port from the settings again.
  EXPECT_EQ(stored_token(), token);
}

TEST_F(Runtime, RotatingWhileStoppedStoresAndShowsTheNewTokenAndStartsNothing) {
  (void)status();
  const auto first = stored_token();
  auto rotated = json_of(ffi_mcp_rotate_token());
  const auto token = stored_token();
  EXPECT_TRUE(is_token(token));
  EXPECT_NE(token, first);
  EXPECT_EQ(rotated["token_revealed"], true);
  EXPECT_EQ(rotated["server_state"], (json{{"state", "disabled"}}));
  EXPECT_EQ(rotated["claude_code_snippet"],
            "claude mcp add torvex-dj --transport http --url http://127.0.0.1:8471/mcp --header \"Authorization: Bearer " +
                token + "\"");
  EXPECT_FALSE(setting(kEnabledKey).has_value());
  auto masked = json::parse(ffi_mcp_set_token_revealed(false));
  EXPECT_EQ(masked["token_revealed"], false);
  EXPECT_TRUE(ends_with(masked["claude_code_snippet"], kMask));
}

TEST_F(Runtime, AHeldPortFailsTheStartAndDisablingClearsTheFailure) {
  test::HeldPort held;
  ASSERT_TRUE(ffi_mcp_set_port(held.port()));
  auto refused = ffi_mcp_set_enabled(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ffi::FfiErrorKind::InvalidArgument);
  EXPECT_EQ(refused.error().message(), "failed to bind MCP server: address in use - another Torvex DJ instance?");
  auto s = status();
  EXPECT_EQ(s["server_state"],
            (json{{"state", "bind_failed"}, {"reason", "address in use - another Torvex DJ instance?"}}));
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["enabled"], false);
  // A failed start does not store the preference, so the next engine start will not try again by
  // itself.
  EXPECT_FALSE(setting(kEnabledKey).has_value());
  auto off = json_of(ffi_mcp_set_enabled(false));
  EXPECT_EQ(off["server_state"], (json{{"state", "disabled"}}));
  EXPECT_EQ(setting(kEnabledKey), "false");
}

TEST_F(Runtime, EnablingWhileRunningKeepsTheServerAndItsSessions) {
  const auto port = serve("a-token-of-the-test");
  test::McpClient client(port, "a-token-of-the-test");
  ASSERT_EQ(client.initialize().status, 200);
  // Written behind the running server's back, so the "true" below can come from the enabling call
  // alone.
  set_setting(kEnabledKey, "false");
  auto again = json_of(ffi_mcp_set_enabled(true));
  EXPECT_EQ(again["server_state"], (json{{"state", "running"}}));
  EXPECT_EQ(setting(kEnabledKey), "true");
  // The ping goes on in the session opened by initialize, which a restart would have ended.
  EXPECT_TRUE(client.request("ping").contains("result"));
}

TEST_F(Runtime, APortChangeOrARotationRestartsARunningServerAtOnce) {
  const auto port = serve("first-token");
  test::McpClient old_token(port, "first-token");
  // An unknown path tests the token: 404 means the request got past the token check, 401 that it
  // did not.
  EXPECT_EQ(old_token.send("GET", "/nowhere").status, 404);

  auto rotated = json_of(ffi_mcp_rotate_token());
  EXPECT_EQ(rotated["server_state"], (json{{"state", "running"}}));
  // The connection kept open from before (when it has not idled out yet)
  // is refused by the stopped server, not served; the old token on a new
  // one gets 401.
  const auto stale = old_token.send("GET", "/nowhere").status;
  EXPECT_TRUE(stale == 503 || stale == 401) << stale;
  EXPECT_EQ(old_token.send("GET", "/nowhere").status, 401);
  test::McpClient new_token(port, stored_token());
  EXPECT_EQ(new_token.send("GET", "/nowhere").status, 404);

  const auto moved = test::free_port();
  auto on_new = json_of(ffi_mcp_set_port(moved));
  EXPECT_EQ(on_new["port"], moved);
  EXPECT_EQ(on_new["server_state"], (json{{"state", "running"}}));
  // Status 0 stands for no answer: nothing listens on the old port any more.
  EXPECT_EQ(test::McpClient(port, stored_token()).send("GET", "/health").status, 0);
  EXPECT_EQ(test::McpClient(moved, stored_token()).send("GET", "/nowhere").status, 404);
  // Back on the first port: its listener was closed, not left draining.
  EXPECT_EQ(json_of(ffi_mcp_set_port(port))["server_state"], (json{{"state", "running"}}));
  EXPECT_EQ(test::McpClient(port).send("GET", "/health").body, "ok");
}

TEST_F(Runtime, PortsOutsideOneTo65535AreRefusedAndAStoppedServerStaysStopped) {
  // The argument is 32 bits wide and must be checked before it is narrowed: cut to 16 bits, 65536
  // would become 0 and 4294967295 would become 65535, a valid port.
  for (std::uint32_t port : {0u, 65536u, 4294967295u}) {
    auto refused = ffi_mcp_set_port(port);
    ASSERT_FALSE(refused) << port;
    EXPECT_EQ(refused.error().to_string(), "[invalid_argument] port must be 1..=65535");
  }
  auto top = json_of(ffi_mcp_set_port(65535));
  EXPECT_EQ(top["port"], 65535);
  EXPECT_EQ(top["server_state"], (json{{"state", "disabled"}}));
  EXPECT_EQ(setting(kPortKey), "65535");
}

TEST_F(Runtime, EveryEngineStartWithThePreferenceOnStartsOrConfirmsTheServer) {
  // Stored before the start, so the server takes this known token and does not make one.
  ASSERT_TRUE(secret_store::set_mcp_bearer_token("auto-start-token"));
  const auto port = test::free_port();
  set_setting(kPortKey, std::to_string(port));
  set_setting(kEnabledKey, "true");
  test::StderrFile err(dir / "stderr.txt");
  const std::string line = "[ffi_mcp] listening on http://127.0.0.1:" + std::to_string(port) + "/mcp";
  ensure_started_if_enabled();
  ASSERT_TRUE(test::wait_until([&] { return err.count(line) == 1; }, 10s)) << err.text();
  ensure_started_if_enabled();
  // The second call writes the line again while the server stays up, so a count of 2 is the sign
  // of a confirmed start.
  ASSERT_TRUE(test::wait_until([&] { return err.count(line) == 2; }, 10s)) << err.text();
  EXPECT_EQ(status()["server_state"], (json{{"state", "running"}}));
  EXPECT_EQ(test::McpClient(port, "auto-start-token").send("GET", "/nowhere").status, 404);
  EXPECT_EQ(err.text().find("auto-start-token"), std::string::npos);
}

TEST_F(Runtime, AKeychainItemThatIsNotUtf8IsNeitherUsedNorReplaced) {
  test::keyring::clear_all();
  // The literal holds the escapes as text; the test keyring turns them into the bytes 0xff 0xfe,
  // as the lookup below shows, and neither byte can occur in UTF-8.
  ASSERT_TRUE(test::keyring::store(foundation::kAppId, foundation::kAppId, secret_store::kMcpBearerToken, "\\xff\\xfe"));
  auto s = status();
  EXPECT_EQ(s["token_available"], false);
  auto refused = ffi_mcp_set_enabled(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "[invalid_argument] system keychain returned non-UTF-8 secret");
  EXPECT_FALSE(setting(kEnabledKey).has_value());
  EXPECT_EQ(status()["running"], false);
  // The item is still the one the user's clients hold.
  EXPECT_EQ(test::keyring::lookup(foundation::kAppId, foundation::kAppId, secret_store::kMcpBearerToken),
            std::string("\xff\xfe"));
  test::keyring::clear_all();
}

TEST(RuntimeWithoutACore, EnablingNeedsTheDataFolderAndTheStatusStillAnswers) {
  ASSERT_TRUE(secret_store::delete_mcp_bearer_token());
  auto refused = ffi_mcp_set_enabled(true);
  ASSERT_FALSE(refused);
  // The settings error is passed on whole as the message of another, hence two bracketed kinds in
  // a row.
  EXPECT_EQ(refused.error().to_string(),
            "[invalid_argument] [not_initialized] call ffi_initialize(data_dir) before using library, settings, or "
            "hot-cue operations");
  auto s = json::parse(ffi_mcp_status());
  EXPECT_EQ(s["port"], 8471);
  EXPECT_EQ(s["server_state"], (json{{"state", "disabled"}}));
  (void)secret_store::delete_mcp_bearer_token();
}

}  // namespace
}  // namespace torvex::ffi_mcp
