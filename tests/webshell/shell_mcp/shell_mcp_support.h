#pragma once

// What the shell server's tests share: a shell with its mixer and an idle
// recorder, a library in its data folder, the keychain's token set or
// cleared, and a running server on a port nothing held a moment ago.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "database/database.h"
#include "mixer_commands/mixer_commands.h"
#include "recording_commands/recording_commands.h"
#include "secret_store/secret_store.h"
#include "shell_mcp/shell_mcp.h"
#include "support/env.h"
#include "support/held_port.h"
#include "support/mcp_client.h"
#include "support/test_shell.h"

namespace torvex::test {

inline constexpr const char* kShellToken = "0123456789abcdef0123456789abcdef";

class ShellServer : public ::testing::Test {
 protected:
  void SetUp() override {
    app().states().put(mixer_commands::init_mixer());
    app().states().put(recording_commands::init_recorder());
    ASSERT_TRUE(secret_store::set_mcp_bearer_token(kShellToken));
  }
  void TearDown() override {
    if (auto controller = app().states().get<mcp::McpController>()) (void)mcp::set_mcp_enabled(app(), false);
    (void)secret_store::delete_mcp_bearer_token();
  }

  const webshell::ShellHandle& app() const { return shell.handle(); }
  database::Database library() const {
    auto db = database::Database::open(shell.library());
    if (!db) throw std::runtime_error(db.error().to_string());
    return std::move(*db);
  }
  void store(std::string_view key, std::string_view value) const { ASSERT_TRUE(webshell::set_setting(app(), key, value)); }
  std::optional<std::string> stored(std::string_view key) const {
    auto value = library().get_setting(key);
    return value && *value ? std::optional<std::string>(**value) : std::nullopt;
  }
  // The controller made and registered, as the shell's set-up does.
  std::shared_ptr<mcp::McpController> controller() const {
    auto made = mcp::init_controller(app());
    app().states().put(made);
    return made;
  }
  // A running server on a free port; its port.
  std::uint16_t serve() {
    const std::uint16_t port = free_port();
    store(mcp::kShellPortKey, std::to_string(port));
    (void)controller();
    auto on = mcp::set_mcp_enabled(app(), true);
    if (!on) throw std::runtime_error(on.error());
    return port;
  }
  McpClient client(std::uint16_t port) const {
    McpClient c(port, kShellToken);
    c.initialize();
    return c;
  }

  ScopedEnv headless{"TORVEX_HEADLESS", "1"};
  TestShell shell;
};

// The notifications' method suffixes of a stream, and its last message.
inline std::vector<std::string> events_of(const std::vector<nlohmann::json>& stream) {
  std::vector<std::string> out;
  for (const auto& m : stream) {
    if (m.contains("method")) out.push_back(m["method"].get<std::string>().substr(mcp::kNotificationPrefix.size()));
  }
  return out;
}

}  // namespace torvex::test
