// The bearer check in front of every route but "/health".

#include "ffi_mcp/ffi_mcp.h"

namespace torvex::ffi_mcp {

// Wraps the headers in a request head so that the protocol module's own check can be used.
// Anything but Accepted, a missing header included, counts as a refusal.
bool bearer_ok(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view token) {
  mcp_protocol::RequestHead head;
  head.headers = headers;
  return mcp_protocol::check_bearer(head, token) == mcp_protocol::BearerCheck::Accepted;
}

mcp_protocol::Guard auth_middleware(AuthState state) {
  // No value lets the request through; an answer ends it. The guard owns its copy of the token, so
  // a new token takes effect only through a new guard.
  return [state = std::move(state)](const mcp_protocol::RequestHead& head) -> std::optional<mcp_protocol::HttpAnswer> {
    // Compared exactly, so "/health/" already needs the token.
    if (head.path == "/health") return std::nullopt;
    if (bearer_ok(head.headers, state.token)) return std::nullopt;
    return mcp_protocol::HttpAnswer{401, "text/plain; charset=utf-8", "bearer token required"};
  };
}

mcp_protocol::ServerOptions server_options(std::uint16_t port, std::string token) {
  mcp_protocol::ServerOptions options;
  options.port = port;
  options.workers = 8;
  options.thread_name = "torvex-mcp";
  options.keep_alive = std::chrono::seconds(1);
  // 4 shifted left by 20 bits is 4,194,304 bytes, or 4 MiB.
  options.max_body_bytes = std::size_t{4} << 20;
  options.max_sessions = 64;
  options.session_idle = std::chrono::minutes(30);
  options.endpoint = "/mcp";
  options.get_routes["/health"] = mcp_protocol::HttpAnswer{200, "text/plain; charset=utf-8", "ok"};
  options.guard = auth_middleware(AuthState{std::move(token)});
  return options;
}

}  // namespace torvex::ffi_mcp
