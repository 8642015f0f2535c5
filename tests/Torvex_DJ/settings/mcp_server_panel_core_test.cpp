// The local MCP server panel on the real core and the run's keyring: the
// server switched on answers /health, a rotation retires the old token
// without revealing the new one, and a port that is taken shows the bind
// error without the panel switching the server off.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>

#include "bindings/core_call.h"
#include "settings/mcp_server_panel.h"
#include "support/mcp_client.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "torvex_dj_ops.h"

namespace torvex::models {
namespace {

namespace b = torvex::bindings;
using torvex::test::McpClient;
using torvex::test::spinUntil;

// A port on 127.0.0.1 held by a listening socket while it lives.
class HeldPort {
 public:
  HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool ok = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 4) == 0 &&
                    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    port_ = ok ? ntohs(addr.sin_port) : 0;
  }
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

std::uint16_t freePort() {
  HeldPort held;
  return held.port();
}

// The token inside a revealed snippet; empty while masked.
std::string tokenOf(const std::string& snippet) {
  std::smatch m;
  static const std::regex token("Bearer ([0-9a-f]{32})\"");
  return std::regex_search(snippet, m, token) ? m[1].str() : std::string();
}

class McpPanelOnTheCore : public ::testing::Test {
 protected:
  void SetUp() override {
    b::ffiInitialize(dir.path().string());
    McpCore core = McpCore::bindings();
    const auto setEnabled = core.setEnabled;
    core.setEnabled = [this, setEnabled](bool on) {
      (on ? enables : disables)++;
      return setEnabled(on);
    };
    panel = std::make_unique<McpServerPanelModel>(core, nullptr, nullptr, clipboard());
  }
  void TearDown() override {
    panel.reset();
    try {
      b::ffiMcpSetEnabled(false);
    } catch (...) {
    }
  }
  static Clipboard clipboard() {
    Clipboard c;
    c.set = [](const QString&) {};
    c.get = [] { return QString(); };
    return c;
  }
  bool lineIs(const std::string& text) {
    return spinUntil([&] { return panel->statusLine() == text; }, 10000);
  }
  bool lineStartsWith(const std::string& text) {
    return spinUntil([&] { return panel->statusLine() && panel->statusLine()->starts_with(text); }, 10000);
  }

  torvex::test::TempDir dir;
  std::atomic<int> enables{0}, disables{0};
  std::unique_ptr<McpServerPanelModel> panel;
};

TEST_F(McpPanelOnTheCore, TheServerRunsAnswersHealthAndARotationRetiresTheOldTokenUnrevealed) {
  const std::uint16_t port = freePort();
  panel->setProperty("port", QString::number(port));
  panel->applyPort();
  ASSERT_TRUE(lineIs("Port set to " + std::to_string(port))) << panel->statusLine().value_or("");
  panel->toggle(true);
  ASSERT_TRUE(lineIs("MCP enabled")) << panel->statusLine().value_or("");
  ASSERT_TRUE(spinUntil([&] { return panel->running(); }));
  EXPECT_EQ(panel->property("label").toString().toStdString(), "Running on :" + std::to_string(port));
  EXPECT_EQ(panel->serverState(), "running");

  McpClient anonymous(port);
  const auto health = anonymous.send("GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");

  panel->toggleReveal();
  ASSERT_TRUE(spinUntil([&] { return !tokenOf(panel->snippet()).empty(); })) << panel->snippet();
  const std::string oldToken = tokenOf(panel->snippet());
  McpClient before(port, oldToken);
  EXPECT_EQ(before.initialize().status, 200);

  panel->rotateToken();
  ASSERT_TRUE(lineIs("Token rotated"));
  ASSERT_TRUE(spinUntil([&] { return !panel->tokenRevealed() && tokenOf(panel->snippet()).empty(); }))
      << panel->snippet();
  EXPECT_TRUE(panel->snippet().ends_with("Authorization: Bearer \u2022\u2022\u2022\u2022\"")) << panel->snippet();
  ASSERT_TRUE(spinUntil([&] { return McpClient(port).send("GET", "/health").status == 200; }));
  McpClient stale(port, oldToken);
  EXPECT_EQ(stale.initialize().status, 401);
  EXPECT_EQ(disables.load(), 0);
}

TEST_F(McpPanelOnTheCore, ATakenPortShowsTheBindErrorAndThePanelLeavesTheServerSwitchedOn) {
  const std::uint16_t port = freePort();
  panel->setProperty("port", QString::number(port));
  panel->applyPort();
  ASSERT_TRUE(lineIs("Port set to " + std::to_string(port)));
  panel->toggle(true);
  ASSERT_TRUE(lineIs("MCP enabled"));

  HeldPort held;
  ASSERT_NE(held.port(), 0);
  panel->setProperty("port", QString::number(held.port()));
  panel->applyPort();
  ASSERT_TRUE(lineStartsWith("Failed: Torvex_DJ.FfiError.")) << panel->statusLine().value_or("");
  ASSERT_TRUE(spinUntil([&] { return panel->serverState() == "bind_failed"; })) << panel->serverState();
  EXPECT_FALSE(panel->bindReason().empty());
  EXPECT_EQ(panel->property("label").toString(), "Off");
  // The refresh turned the toggle off; the panel did not switch the server.
  // Whatever the panel asked of the core on that refresh has run before
  // another refresh of its serial worker answers.
  int changes = 0;
  QObject::connect(panel.get(), &McpServerPanelModel::changed, [&] { ++changes; });
  panel->refresh();
  ASSERT_TRUE(spinUntil([&] { return changes > 0; }));
  EXPECT_EQ(disables.load(), 0);
  EXPECT_EQ(enables.load(), 1);
  EXPECT_TRUE(panel->statusLine()->starts_with("Failed: "));
}

}  // namespace
}  // namespace torvex::models
