// The bearer check in front of every route but "/health".

#include <openssl/crypto.h>

#include "foundation/ascii.h"
#include "ffi_mcp/ffi_mcp.h"

namespace torvex::ffi_mcp {

bool bearer_ok(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view token) {
  const std::string* value = nullptr;
  for (const auto& [name, v] : headers) {
    if (foundation::ascii_lower(name) == "authorization") {
      value = &v;
      break;
    }
  }
  // No token yet (a keychain that could not be read) lets nobody in.
  if (value == nullptr || value->empty() || token.empty()) return false;
  for (char c : *value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  constexpr std::string_view kScheme = "Bearer ";
  if (value->size() != token.size() + kScheme.size()) return false;
  if (value->compare(0, kScheme.size(), kScheme) != 0) return false;
  return CRYPTO_memcmp(value->data() + kScheme.size(), token.data(), token.size()) == 0;
}

mcp_protocol::Guard auth_middleware(AuthState state) {
  return [state = std::move(state)](const mcp_protocol::RequestHead& head) -> std::optional<mcp_protocol::HttpAnswer> {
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
  options.max_body_bytes = std::size_t{4} << 20;
  options.max_sessions = 64;
  options.session_idle = std::chrono::minutes(30);
  options.endpoint = "/mcp";
  options.get_routes["/health"] = mcp_protocol::HttpAnswer{200, "text/plain; charset=utf-8", "ok"};
  options.guard = auth_middleware(AuthState{std::move(token)});
  return options;
}

}  // namespace torvex::ffi_mcp
