#pragma once

// The local MCP server's status record for the settings panel, and the
// command line with which a user registers the server in the Claude Code
// client. The bearer token appears only in a command line built with it:
// a status carries it only when the user asked to reveal it, and nothing
// here logs it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace torvex::mcp {

// Running, disabled, or failed to bind (with the failure's text).
struct McpServerState {
  struct Running {
    bool operator==(const Running&) const = default;
  };
  struct Disabled {
    bool operator==(const Disabled&) const = default;
  };
  struct BindFailed {
    std::string reason;
    bool operator==(const BindFailed&) const = default;
  };

  std::variant<Running, Disabled, BindFailed> value = Disabled{};

  bool operator==(const McpServerState&) const = default;
};

// {"state": "running"}, {"state": "disabled"} or {"state": "bind_failed",
// "reason": ...}, in that order.
nlohmann::ordered_json to_json(const McpServerState& state);

struct McpStatus {
  bool enabled = false;
  bool running = false;
  McpServerState server_state;
  std::uint16_t port = 0;
  bool token_available = false;
  bool token_revealed = false;
  std::string claude_code_snippet;

  bool operator==(const McpStatus&) const = default;
};

// The seven members in declaration order.
nlohmann::ordered_json to_json(const McpStatus& status);

// "claude mcp add torvex-dj --transport http --url http://127.0.0.1:<port>/mcp
// --header \"Authorization: Bearer <token>\"", with "••••" in place of a
// token that is not given (an empty token is written as it is).
std::string connection_snippet(std::uint16_t port, std::optional<std::string_view> token);

}  // namespace torvex::mcp
