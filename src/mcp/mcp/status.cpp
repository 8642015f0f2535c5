/*
 * Writes the status types out as ordered JSON and builds the command line a client is registered
 * with. The status overload calls the state overload for its nested member, and the command line
 * is handed back to the caller rather than placed in a status here.
 */
#include "mcp/status.h"

#include <type_traits>

namespace torvex::mcp {

using nlohmann::ordered_json;

ordered_json to_json(const McpServerState& state) {
  return std::visit(
      [](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        // An ordered object keeps members in the order they are first assigned, so moving an
        // assignment in either overload changes the published order.
        ordered_json out = ordered_json::object();
        if constexpr (std::is_same_v<S, McpServerState::Running>) {
          out["state"] = "running";
        } else if constexpr (std::is_same_v<S, McpServerState::Disabled>) {
          out["state"] = "disabled";
        } else {
          out["state"] = "bind_failed";
          out["reason"] = s.reason;
        }
        return out;
      },
      state.value);
}

ordered_json to_json(const McpStatus& status) {
  ordered_json out = ordered_json::object();
  out["enabled"] = status.enabled;
  out["running"] = status.running;
  out["server_state"] = to_json(status.server_state);
  out["port"] = status.port;
  out["token_available"] = status.token_available;
  out["token_revealed"] = status.token_revealed;
  out["claude_code_snippet"] = status.claude_code_snippet;
  return out;
}

std::string connection_snippet(std::uint16_t port, std::optional<std::string_view> token) {
  std::string out = "claude mcp add torvex-dj --transport http --url http://127.0.0.1:";
  out += std::to_string(port);
  out += "/mcp --header \"Authorization: Bearer ";
  // Only an absent token is masked; an empty one leaves nothing between "Bearer " and the closing
  // quote.
  out += token ? *token : std::string_view("\u2022\u2022\u2022\u2022");
  out += '"';
  return out;
}

}  // namespace torvex::mcp
