// The bearer check and the server's options.

#include "shell_mcp/shell_mcp.h"

namespace torvex::mcp {

// Only Accepted yields success. Rejected leaves the switch for the final return, so a value
// outside the listed cases would be refused too.
foundation::Result<void, std::string> authorize(const mcp_protocol::RequestHead& head, std::string_view token) {
  switch (mcp_protocol::check_bearer(head, token)) {
    case mcp_protocol::BearerCheck::Accepted:
      return {};
    case mcp_protocol::BearerCheck::Missing:
      return std::string("missing bearer token");
    case mcp_protocol::BearerCheck::InvalidHeader:
      return std::string("invalid authorization header");
    case mcp_protocol::BearerCheck::Rejected:
      break;
  }
  return std::string("bearer token rejected");
}

// The returned guard owns its copy of the state, since it is called long after this function has
// returned. An empty optional lets the request through; an answer ends it with 401 and the refusal
// text.
mcp_protocol::Guard auth_middleware(McpAuthState state) {
  return [state = std::move(state)](const mcp_protocol::RequestHead& head) -> std::optional<mcp_protocol::HttpAnswer> {
    // Compared as a whole, so "/health/" would still need the token.
    if (head.path == "/health") return std::nullopt;
    auto checked = authorize(head, state.token);
    if (checked) return std::nullopt;
    return mcp_protocol::HttpAnswer{401, "text/plain; charset=utf-8", std::move(checked).error()};
  };
}

mcp_protocol::ServerOptions shell_server_options(std::uint16_t port, std::string token) {
  mcp_protocol::ServerOptions options;
  options.port = port;
  options.workers = 16;
  options.thread_name = "torvex-shell-mcp";
  options.keep_alive = std::chrono::seconds(1);
  options.write_timeout = std::chrono::seconds(1);
  options.endpoint = "/mcp";
  // This path must stay the same as the one the guard exempts, or health probes without a token
  // would get 401.
  options.get_routes["/health"] = mcp_protocol::HttpAnswer{200, "text/plain; charset=utf-8", "ok"};
  options.guard = auth_middleware(McpAuthState{std::move(token)});
  // Each tool call's change notification goes ahead of its answer.
  options.stream_tool_calls = true;
  return options;
}

}  // namespace torvex::mcp
