// The local MCP server panel's model over a scripted core on time the test
// moves: its two readers, the user's toggle as the only switch, the port
// text, the token's rotation and reveal, and the status line's clears.

#include <gtest/gtest.h>

#include "bindings/core_call.h"
#include "settings/mcp_server_panel.h"
#include "Torvex_DJ/support/scripted_time.h"

namespace torvex::models {
namespace {

namespace b = torvex::bindings;
using test::ScriptedTime;
using test::settle;

// The snippet as the model must hold it once the JSON is parsed: plain quotes round the header,
// and four bullets where a token would stand.
constexpr const char* kMasked =
    "claude mcp add torvex-dj --transport http --url http://127.0.0.1:8471/mcp --header \"Authorization: Bearer "
    "\u2022\u2022\u2022\u2022\"";

// Builds a status by joining text, so the port lands as a bare JSON number: running(9000) holds
// "port": 9000. The snippet in it carries no token.
std::string running(int port) {
  return std::string(R"({"enabled": true, "running": true, "port": )") + std::to_string(port) +
         R"(, "token_revealed": false, "server_state": {"state": "running"}, "claude_code_snippet": ")" +
         "claude mcp add x\"}";
}

// The callbacks made by core() capture this object's address, so it must stay where it is and
// outlive the model that holds them.
struct ScriptedMcpCore {
  // What the callbacks answer, except rotateToken. A test sets it before the call whose answer it
  // scripts, and it stays until it is set again.
  std::string status = R"({"enabled": false, "running": false, "port": 8471, "server_state": {"state": "disabled"}})";
  std::vector<bool> enables;
  std::vector<std::uint32_t> ports;
  std::vector<bool> reveals;
  int rotations = 0;
  std::optional<b::FfiError> enableError, portError;
  std::string rotated;

  McpCore core() {
    McpCore c;
    c.status = [this] { return status; };
    c.setEnabled = [this](bool on) {
      // Recorded before the throw below, so a switch the core refuses still counts. The error
      // stays set, so later switches fail as well.
      enables.push_back(on);
      if (enableError) throw *enableError;
      return status;
    };
    c.setPort = [this](std::uint32_t p) {
      // Recorded before a refusal too, which is how a test sees that 0 and 70000 got as far as the
      // core.
      ports.push_back(p);
      if (portError) throw *portError;
      return status;
    };
    c.rotateToken = [this] {
      ++rotations;
      // Kept apart from status, so a rotation can answer with a live token while a status read
      // still answers masked.
      return rotated;
    };
    c.setTokenRevealed = [this](bool r) {
      reveals.push_back(r);
      return status;
    };
    return c;
  }
};

// The model is declared last and so destroyed first, while the time, the core and the clipboard
// its callbacks point to are still alive.
struct McpFixture {
  ScriptedTime time;
  ScriptedMcpCore core;
  QString clipboard;
  std::unique_ptr<McpServerPanelModel> model;
  McpFixture() {
    Clipboard c;
    c.set = [this](const QString& t) { clipboard = t; };
    c.get = [this] { return clipboard; };
    // Delayed steps go through time.later(), so a status line's clear or a clipboard wipe comes
    // when a test advances the time.
    model = std::make_unique<McpServerPanelModel>(core.core(), ScriptedTime::atOnce(), time.later(), c);
  }
  // Leaves the given status in the core for later calls as well, and settles so that the caller
  // can check the model at once.
  void refresh(const std::string& status) {
    core.status = status;
    model->refresh();
    settle();
  }
  // toString gives an empty text for a null value, so tests that need to know the line is absent
  // ask statusLine().has_value() instead.
  QString line() const { return model->property("statusLine").toString(); }
};

// Each step starts from the state the one before left, so the order matters: a kept value can be
// told from a default only if another value was there before.
TEST(McpServerPanel, TheRefreshReaderFallsBackAndTheActionReaderKeepsWhatItHas) {
  McpFixture f;
  f.refresh(running(9000));
  EXPECT_TRUE(f.model->enabled());
  EXPECT_EQ(f.model->port(), "9000");
  EXPECT_EQ(f.model->serverState(), "running");
  EXPECT_EQ(f.model->property("label").toString(), "Running on :9000");

  // Refresh: absent or ill-typed keys fall back; a fraction is truncated;
  // a port out of range leaves the text.
  f.refresh(R"({"enabled": "yes", "port": 9001.9, "server_state": {"reason": "taken"}})");
  // "yes" is text and not a boolean, so the toggle falls back to off although it was on.
  EXPECT_FALSE(f.model->enabled());
  EXPECT_EQ(f.model->port(), "9001");
  EXPECT_EQ(f.model->snippet(), "");
  // The object has no "state", so that falls back alone; the reason beside it is still read.
  EXPECT_EQ(f.model->serverState(), "disabled");
  EXPECT_EQ(f.model->bindReason(), "taken");
  // Too large, negative, and a number inside quotes: none is taken as a port, so 9001 from the
  // step before stays.
  for (const char* port : {"1e300", "-1", "\"8000\""}) {
    f.refresh(std::string(R"({"port": )") + port + "}");
    EXPECT_EQ(f.model->port(), "9001") << port;
  }
  // A plain text in place of the object is the state itself, and the old reason "taken" goes.
  f.refresh(R"({"server_state": "running"})");
  EXPECT_EQ(f.model->serverState(), "running");
  EXPECT_EQ(f.model->bindReason(), "");
  // Falling back works key by key. An answer that is not JSON at all changes nothing.
  f.refresh("not json");
  EXPECT_EQ(f.model->serverState(), "running");

  f.model->applyStatusJson(running(9100));
  // Here 1 is no boolean, 9200.5 no whole number and 4 no text, so all three are ignored. The
  // refresh reader above would have truncated such a port.
  f.model->applyStatusJson(R"({"enabled": 1, "port": 9200.5, "server_state": {"state": 4}})");
  EXPECT_TRUE(f.model->enabled());
  EXPECT_TRUE(f.model->running());
  EXPECT_EQ(f.model->port(), "9100");
  EXPECT_EQ(f.model->snippet(), "claude mcp add x");
  EXPECT_EQ(f.model->serverState(), "running");
  // An answer that does not read is replaced by a fresh status read.
  f.core.status = R"({"enabled": false, "running": false})";
  f.model->applyStatusJson("{");
  settle();
  EXPECT_FALSE(f.model->enabled());
}

TEST(McpServerPanel, AStatusReadThatFlipsTheToggleNeverSwitchesTheServer) {
  McpFixture f;
  f.refresh(running(8471));
  EXPECT_TRUE(f.model->enabled());
  EXPECT_TRUE(f.core.enables.empty());

  // A bind that fails: the failure shows, the refresh turns the toggle off,
  // and the stored setting and the bind reason stay as the core has them.
  f.core.status = R"({"enabled": false, "running": false, "port": 8471,
                      "server_state": {"state": "bind_failed", "reason": "address in use"}})";
  // The error stays set, so both toggles below are refused. The second one repeats what a user
  // does after a failed start.
  f.core.enableError = b::FfiError(b::FfiErrorCase::StateUnavailable, "failed to bind MCP server: address in use");
  f.model->toggle(false);
  f.model->toggle(true);
  settle();
  EXPECT_EQ(f.core.enables, (std::vector<bool>{false, true}));
  EXPECT_FALSE(f.model->enabled());
  EXPECT_EQ(f.model->serverState(), "bind_failed");
  EXPECT_EQ(f.model->bindReason(), "address in use");
  EXPECT_EQ(f.model->property("label").toString(), "Off");
  EXPECT_EQ(f.line(),
            "Failed: Torvex_DJ.FfiError.StateUnavailable(message: \"failed to bind MCP server: address in use\")");
  // Well past the 2.5 s after which a success line goes: a failure stays on show, and no late step
  // switches the server.
  f.time.advance(10);
  EXPECT_EQ(f.core.enables.size(), 2u);
  EXPECT_EQ(f.line(), "Failed: Torvex_DJ.FfiError.StateUnavailable(message: \"failed to bind MCP server: address in use\")");
}

TEST(McpServerPanel, TheToggleSaysWhatItDidForTwoAndAHalfSeconds) {
  McpFixture f;
  f.core.status = running(8471);
  f.model->toggle(true);
  settle();
  EXPECT_EQ(f.line(), "MCP enabled");
  // 2.4 and then 0.1 make the full 2.5 s, so the line is checked just before its end and at it.
  f.time.advance(2.4);
  EXPECT_EQ(f.line(), "MCP enabled");
  f.time.advance(0.1);
  EXPECT_FALSE(f.model->statusLine().has_value());
}

TEST(McpServerPanel, ThePortTextIsTrimmedReadAsUnsigned32BitsAndTheRangeIsTheCores) {
  const struct {
    // 4294967295 is the largest unsigned 32-bit value and reads; one more does not. 0 and 70000
    // read as well, because parsing does not judge the range. One plus sign may lead, but digits
    // must follow it.
    const char* text;
    std::optional<std::uint32_t> port;
  } cases[] = {{" 9000\t", 9000u}, {"+8080", 8080u}, {"0", 0u}, {"70000", 70000u}, {"4294967295", 4294967295u},
               {"4294967296", std::nullopt}, {"80a", std::nullopt}, {"-1", std::nullopt}, {"++1", std::nullopt},
               {"", std::nullopt}, {" \t ", std::nullopt}, {"8 0", std::nullopt}, {"+", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(McpServerPanelModel::parsePort(c.text), c.port) << c.text;

  McpFixture f;
  f.model->setProperty("port", " \t");
  EXPECT_FALSE(f.model->property("canApplyPort").toBool());
  // Unlike a blank text this can be applied, but it fails in the parser and the core is not asked.
  f.model->setProperty("port", "http");
  f.model->applyPort();
  EXPECT_EQ(f.line(), "Invalid port");
  EXPECT_TRUE(f.core.ports.empty());

  f.core.status = running(9000);
  f.model->setProperty("port", " 9000\t");
  f.model->applyPort();
  settle();
  EXPECT_EQ(f.line(), "Port set to 9000");
  // The typed space and tab are gone: the field now shows the port from the status.
  EXPECT_EQ(f.model->port(), "9000");

  f.core.portError = b::FfiError(b::FfiErrorCase::InvalidArgument, "port must be 1..=65535");
  // Both parse, so the refusal comes from the core, and the field goes back to the 9000 that its
  // status still holds.
  for (const char* refused : {"0", "70000"}) {
    f.model->setProperty("port", refused);
    f.model->applyPort();
    settle();
    EXPECT_EQ(f.line(), "Failed: Torvex_DJ.FfiError.InvalidArgument(message: \"port must be 1..=65535\")") << refused;
    EXPECT_EQ(f.model->port(), "9000") << refused;
  }
  EXPECT_EQ(f.core.ports, (std::vector<std::uint32_t>{9000, 0, 70000}));
}

TEST(McpServerPanel, AClearAlreadyWaitingRemovesALaterInvalidPort) {
  McpFixture f;
  f.core.status = running(9000);
  f.model->setProperty("port", "9000");
  f.model->applyPort();
  settle();
  // The success line's clear is due at 2.5 s. The invalid port comes at 1.0 and goes at 2.5, after
  // 1.5 s, because the waiting clear does not look at which line it removes.
  f.time.advance(1.0);
  f.model->setProperty("port", "x");
  f.model->applyPort();
  EXPECT_EQ(f.line(), "Invalid port");
  f.time.advance(1.5);
  EXPECT_FALSE(f.model->statusLine().has_value());
}

TEST(McpServerPanel, ARotatedTokenStaysMaskedAndARevealShowsItUntilHidden) {
  McpFixture f;
  f.refresh(std::string(R"({"enabled": true, "running": true, "claude_code_snippet": ")") +
            "claude mcp add torvex-dj --transport http --url http://127.0.0.1:8471/mcp --header \\\"Authorization: "
            "Bearer \u2022\u2022\u2022\u2022\\\"\"}");
  EXPECT_EQ(f.model->snippet(), kMasked);
  // The rotation's answer is made to reveal the new token, while the status set next is masked.
  // The panel must show the second.
  f.core.rotated = R"({"token_revealed": true, "claude_code_snippet": "... Bearer 0123456789abcdef0123456789abcdef\""})";
  f.core.status = std::string(R"({"token_revealed": false, "claude_code_snippet": ")") + "... Bearer \u2022\u2022\u2022\u2022\\\"\"}";
  bool shown = false;
  // Latches on each change signal, so a token shown for a moment between two changes is caught; a
  // check of the end state would miss it.
  QObject::connect(f.model.get(), &McpServerPanelModel::changed,
                   [&] { shown = shown || McpServerPanelModel::carriesToken(f.model->snippet()); });
  f.model->rotateToken();
  settle();
  EXPECT_FALSE(shown);
  EXPECT_EQ(f.core.rotations, 1);
  // The rotation itself asks the core to mask, once.
  EXPECT_EQ(f.core.reveals, std::vector<bool>{false});
  EXPECT_EQ(f.line(), "Token rotated");
  EXPECT_FALSE(f.model->tokenRevealed());
  EXPECT_FALSE(McpServerPanelModel::carriesToken(f.model->snippet())) << f.model->snippet();

  f.core.status = R"({"token_revealed": true, "claude_code_snippet": "... Bearer 0123456789abcdef0123456789abcdef\""})";
  f.model->toggleReveal();
  settle();
  EXPECT_EQ(f.core.reveals.back(), true);
  EXPECT_TRUE(f.model->tokenRevealed());
  EXPECT_TRUE(McpServerPanelModel::carriesToken(f.model->snippet()));
}

TEST(McpServerPanel, ACopiedLiveTokenLeavesTheClipboardAfterAMinuteIfStillThere) {
  McpFixture f;
  f.refresh(R"({"claude_code_snippet": "... Bearer 0123456789abcdef0123456789abcdef\""})");
  f.model->copySnippet();
  EXPECT_EQ(f.line(), "Copied");
  EXPECT_EQ(f.clipboard, "... Bearer 0123456789abcdef0123456789abcdef\"");
  // 59.9 and 0.1 make 60 s: the token is still there just before the minute and gone at it.
  f.time.advance(59.9);
  EXPECT_FALSE(f.clipboard.isEmpty());
  f.time.advance(0.1);
  EXPECT_TRUE(f.clipboard.isEmpty());

  f.model->copySnippet();
  // The wipe compares before it clears, so a text that replaced the token stays.
  f.clipboard = "something the user copied since";
  f.time.advance(61);
  EXPECT_EQ(f.clipboard, "something the user copied since");

  f.refresh(std::string(R"({"claude_code_snippet": "x \u2022\u2022\u2022\u2022"})"));
  f.model->copySnippet();
  // A masked snippet holds no token, so it outlasts the minute.
  f.time.advance(61);
  EXPECT_EQ(f.clipboard, QString::fromUtf8("x \u2022\u2022\u2022\u2022"));
}

}  // namespace
}  // namespace torvex::models
