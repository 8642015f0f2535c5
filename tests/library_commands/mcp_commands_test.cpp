// The shell's MCP commands over a controller registered in the managed
// states; the real server's controller is tested with the server.

#include "mcp_commands/mcp_commands.h"

#include <gtest/gtest.h>

#include "support/test_shell.h"

namespace torvex::mcp_commands {
namespace {

using nlohmann::ordered_json;

// Stands in for the MCP server's controller, holding two flags that the shell's commands change
// and read back. The commands look the controller up in the shell's managed states, so they report
// an error until one has been put there. Each test has its own shell and starts without a
// controller.
class RecordingController final : public McpController {
 public:
  ordered_json runtime_status() override {
    ordered_json s;
    s["enabled"] = enabled;
    s["token_revealed"] = revealed;
    return s;
  }
  void set_token_revealed(bool value) override { revealed = value; }
  foundation::Result<ordered_json, std::string> set_mcp_enabled(const webshell::ShellHandle&, bool value) override {
    // Returns before enabled is written, so a refused switch leaves the earlier state in place.
    if (refuse) return std::string("failed to bind MCP server: address in use - another Torvex DJ instance?");
    enabled = value;
    return runtime_status();
  }

  bool enabled = false;
  bool revealed = false;
  bool refuse = false;
};

TEST(McpCommands, WithoutAControllerEveryCommandSaysSo) {
  test::TestShell shell;
  EXPECT_EQ(get_mcp_status(shell).error(), "MCP controller not initialized");
  EXPECT_EQ(set_mcp_token_revealed(shell, true).error(), "MCP controller not initialized");
  EXPECT_EQ(set_mcp_enabled(shell, true).error(), "MCP controller not initialized");
}

TEST(McpCommands, TheFlagAndTheSwitchReachTheController) {
  test::TestShell shell;
  auto controller = std::make_shared<RecordingController>();
  // Registered under the interface type rather than the recording class. The test keeps its own
  // shared pointer, so it can still set refuse afterwards.
  shell.handle().states().put<McpController>(controller);
  EXPECT_TRUE((*set_mcp_token_revealed(shell, true))["token_revealed"].get<bool>());
  // Setting the flag answers with the full status, and repeating the same value changes nothing.
  EXPECT_EQ(*set_mcp_token_revealed(shell, true), *get_mcp_status(shell));
  EXPECT_TRUE((*set_mcp_enabled(shell, true))["enabled"].get<bool>());
  controller->refuse = true;
  EXPECT_EQ(set_mcp_enabled(shell, false).error(),
            "failed to bind MCP server: address in use - another Torvex DJ instance?");
  // Still true from the earlier switch: the refused call to turn it off did not reach the flag.
  EXPECT_TRUE((*get_mcp_status(shell))["enabled"].get<bool>());
}

}  // namespace
}  // namespace torvex::mcp_commands
