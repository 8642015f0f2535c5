#pragma once

// The local MCP server: outside assistants on this machine call the tool
// catalog over HTTP on 127.0.0.1, behind a bearer token.
//
// The process keeps one server record (its port, token, registry and
// state) behind one lock, which every operation below holds for its whole
// call, the server's start included; the request handlers never take it.
// Settings: "mcp_server_enabled" (counts only when exactly "true") and
// "mcp_server_port" (default 8471) in the library's settings table; the
// token in the keychain under "mcp_bearer_token", made on first need as 32
// lowercase hexadecimal digits of a random version-4 UUID.
//
// The token is never logged; a status shows it only after the user asked.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ffi_common/ffi_error.h"
#include "foundation/result.h"
#include "mcp/registry.h"
#include "mcp/status.h"
#include "mcp_protocol/mcp_protocol.h"

namespace torvex::ffi_mcp {

inline constexpr std::uint16_t kDefaultPort = 8471;
inline constexpr std::string_view kEnabledKey = "mcp_server_enabled";
inline constexpr std::string_view kPortKey = "mcp_server_port";
inline constexpr std::string_view kAddressInUse = mcp_protocol::kAddressInUse;

// ---- the five operations of the settings panel --------------------------------
// Each answers the status as compact JSON text (an McpStatus).

std::string ffi_mcp_status();
// Needs the data folder; enabling starts the server (a failed start fails
// and leaves the preference as it was), disabling stops it; then stores the
// preference.
ffi::FfiResult<std::string> ffi_mcp_set_enabled(bool enabled);
// 1..65535, stored; a running server restarts on it, a stopped one starts
// when the preference is on.
ffi::FfiResult<std::string> ffi_mcp_set_port(std::uint32_t port);
// A new token, stored, shown in clear; a running server restarts with it.
ffi::FfiResult<std::string> ffi_mcp_rotate_token();
std::string ffi_mcp_set_token_revealed(bool revealed);

// At each engine start with the data folder set: starts the server on a
// thread of its own ("torvex-mcp-start") when the preference is on, else
// writes the skip line to standard error.
void ensure_started_if_enabled();

// ---- settings and token (for the operations and their tests) -----------------------

// "mcp_server_port" read as an optional "+" and decimal digits up to
// 65535; 8471 when absent, unreadable or anything else.
std::uint16_t load_port();
// Whether "mcp_server_enabled" reads exactly "true".
bool load_enabled_pref();
// Writes "true" or "false"; a failure is ignored.
void persist_enabled(bool enabled);
// The stored token; when none is stored, a new one, stored (a failure
// ignored), with "mcp_server_port" reset to "8471". A keychain that cannot
// be read is an error, and nothing is written.
foundation::Result<std::string> load_or_create_token();
// A new token: a random version-4 UUID as 32 lowercase hexadecimal digits.
std::string new_token();

// ---- the HTTP layer ------------------------------------------------------------------

// The bearer middleware's state: this start's token.
struct AuthState {
  std::string token;
};

// Whether the first Authorization header is exactly "Bearer " and the
// token: visible ASCII and tabs only, compared in constant time.
bool bearer_ok(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view token);

// The guard of every request: "/health" passes, the rest needs the bearer,
// else 401 "bearer token required".
mcp_protocol::Guard auth_middleware(AuthState state);

// The request handler of the MCP endpoint: the catalog's tools through
// coercion, lookup, validation and the write limit into the tool executor,
// and the resources. Shared by every session of a server.
class LocalMcpServer : public mcp_protocol::Handler {
 public:
  explicit LocalMcpServer(mcp::McpRegistry registry) : registry_(std::move(registry)) {}

  nlohmann::json capabilities() const override;
  nlohmann::json list_tools() const override;
  bool has_tool(std::string_view name) const override;
  mcp_protocol::RpcResult<nlohmann::json> call_tool(std::string_view name,
                                                    const nlohmann::json& arguments) const override;
  nlohmann::json list_resources() const override;
  nlohmann::json list_resource_templates() const override;
  mcp_protocol::RpcResult<nlohmann::json> read_resource(std::string_view uri) const override;

 private:
  mcp::McpRegistry registry_;
};

// resources/read of the local server: the contents item of a URI the
// registry announces, read from the live core.
mcp_protocol::RpcResult<nlohmann::json> read_resource_local(std::string_view uri);

// The server's options for a start on `port` with `token`.
mcp_protocol::ServerOptions server_options(std::uint16_t port, std::string token);

}  // namespace torvex::ffi_mcp
