// The server record, its settings and token, start and stop, the settings
// panel's operations and the start at each engine start.

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "ffi_common/core_state.h"
#include "ffi_mcp/ffi_mcp.h"
#include "foundation/json.h"
#include "foundation/poison_mutex.h"
#include "foundation/thread.h"
#include "foundation/worker_group.h"
#include "secret_store/secret_store.h"

namespace torvex::ffi_mcp {

namespace {

// The server record. `server` is the running server's handle: holding it
// is "running"; stopping it closes the listener.
struct Runtime {
  std::unique_ptr<mcp_protocol::Server> server;
  std::string token;
  std::optional<std::string> last_error;
  // Shared by every session of every start of this process.
  mcp::McpRegistry registry;
  std::uint16_t port = kDefaultPort;
  bool enabled = false;
  bool token_revealed = false;
};

// The lock and the record are never destroyed: the server's runtime lives
// as long as the process, and its auto-start (or a tool call's status read)
// may still hold them when exit destroys the statics.
foundation::PoisonMutex& runtime_mutex() {
  static auto* const mutex = new foundation::PoisonMutex;  // NOLINT: intentionally leaked
  return *mutex;
}

// Under runtime_mutex(). The first use makes the record: the port, then
// the token (a keychain that cannot be read leaves it empty), then the
// registry.
Runtime& runtime_locked() {
  static auto* const record = new std::optional<Runtime>;  // NOLINT: intentionally leaked
  if (!*record) {
    record->emplace();
    (*record)->port = load_port();
    auto token = load_or_create_token();
    if (token) (*record)->token = std::move(*token);
  }
  return **record;
}

constexpr std::string_view kLockPoisoned = "mcp runtime lock poisoned";

void log_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

std::string status_text(const Runtime& rt) {
  mcp::McpStatus status;
  status.enabled = rt.enabled;
  status.running = rt.server != nullptr;
  if (rt.last_error) {
    status.server_state.value = mcp::McpServerState::BindFailed{*rt.last_error};
  } else if (rt.server) {
    status.server_state.value = mcp::McpServerState::Running{};
  } else {
    status.server_state.value = mcp::McpServerState::Disabled{};
  }
  status.port = rt.port;
  status.token_available = !rt.token.empty();
  status.token_revealed = rt.token_revealed;
  status.claude_code_snippet =
      mcp::connection_snippet(rt.port, rt.token_revealed ? std::optional<std::string_view>(rt.token) : std::nullopt);
  try {
    return foundation::dump_json(mcp::to_json(status));
  } catch (const std::exception&) {
    return "{}";
  }
}

// Starts the server with the record's port and token; success at once when
// it runs already. The error is "failed to bind MCP server: " and the
// reason, which the record keeps.
foundation::Result<void> start_locked(Runtime& rt) {
  if (rt.server) return {};
  auto registry = rt.registry;
  auto started = mcp_protocol::Server::start(server_options(rt.port, rt.token), [registry] {
    return std::make_shared<const LocalMcpServer>(registry);
  });
  if (!started) {
    const auto& failure = started.error();
    rt.last_error = failure.os_error == EADDRINUSE ? std::string(mcp_protocol::kAddressInUse) : failure.text;
    return foundation::Error("failed to bind MCP server: " + *rt.last_error);
  }
  rt.last_error.reset();
  rt.server = std::move(*started);
  rt.enabled = true;
  // At the exit the server is stopped and its requests finish before the
  // process's static state goes (a worker amid a tool call would use it).
  static std::once_flag exit_stop;
  std::call_once(exit_stop, [] { std::atexit([] { mcp_protocol::stop_all_servers(std::chrono::seconds(2)); }); });
  return {};
}

// Closes the listener at once; open connections finish in the background.
void stop_locked(Runtime& rt) {
  rt.last_error.reset();
  if (rt.server) {
    rt.server->stop();
    rt.server.reset();
  }
  rt.enabled = false;
}

// Changes the record with the server down: a running server is stopped
// first and started again after the change, a stopped one is started only
// when the preference is on. A successful start stores the preference.
template <class Change>
ffi::FfiResult<std::string> change_and_restart(Runtime& rt, Change&& change) {
  bool start = false;
  if (rt.server) {
    stop_locked(rt);
    start = true;
  } else {
    start = load_enabled_pref();
  }
  change();
  if (start) {
    if (auto started = start_locked(rt); !started) return ffi::invalid_argument(started.error().to_string());
    persist_enabled(true);
  }
  return status_text(rt);
}

ffi::FfiError poisoned() { return ffi::FfiError(ffi::FfiErrorKind::StateUnavailable, std::string(kLockPoisoned)); }

// The keychain's token: the stored one, a new one when none is stored, or
// the keychain's error.
foundation::Result<std::string> current_token() {
  auto stored = secret_store::get_mcp_bearer_token();
  if (stored && *stored) return std::move(**stored);
  return load_or_create_token();
}

}  // namespace

std::uint16_t load_port() {
  auto db = ffi::database();
  if (!db) return kDefaultPort;
  auto value = db->get_setting(kPortKey);
  if (!value || !*value) return kDefaultPort;
  const std::optional<std::uint16_t> port = mcp_protocol::parse_port_text(**value);
  if (!port) return kDefaultPort;
  // A stored 0 would bind whatever port the system picks, which no client
  // registered: the default instead, as the port operation refuses 0.
  if (*port == 0) return kDefaultPort;
  return *port;
}

bool load_enabled_pref() {
  auto db = ffi::database();
  if (!db) return false;
  auto value = db->get_setting(kEnabledKey);
  return value && *value && **value == "true";
}

void persist_enabled(bool enabled) {
  auto db = ffi::database();
  if (!db) return;
  (void)db->set_setting(kEnabledKey, enabled ? "true" : "false");
}

std::string new_token() { return mcp_protocol::new_bearer_token(); }

foundation::Result<std::string> load_or_create_token() {
  auto stored = secret_store::get_mcp_bearer_token();
  // A keychain that cannot be read may still hold the token the clients
  // use: nothing replaces it.
  if (!stored) return stored.error();
  if (*stored) return std::move(**stored);
  auto token = new_token();
  (void)secret_store::set_mcp_bearer_token(token);
  if (auto db = ffi::database()) (void)db->set_setting(kPortKey, std::to_string(kDefaultPort));
  return token;
}

std::string ffi_mcp_status() {
  auto guard = runtime_mutex().lock();
  if (runtime_mutex().poisoned()) return "{}";
  return status_text(runtime_locked());
}

ffi::FfiResult<std::string> ffi_mcp_set_enabled(bool enabled) {
  if (auto db = ffi::database(); !db) return ffi::invalid_argument(db.error().to_string());
  auto guard = runtime_mutex().lock();
  if (runtime_mutex().poisoned()) return poisoned();
  auto& rt = runtime_locked();
  rt.port = load_port();
  auto stored = secret_store::get_mcp_bearer_token();
  if (stored && *stored) {
    rt.token = std::move(**stored);
  } else if (enabled) {
    auto token = load_or_create_token();
    if (!token) return ffi::invalid_argument(token.error().to_string());
    rt.token = std::move(*token);
  }
  if (enabled) {
    if (auto started = start_locked(rt); !started) return ffi::invalid_argument(started.error().to_string());
    persist_enabled(true);
  } else {
    stop_locked(rt);
    persist_enabled(false);
  }
  return status_text(rt);
}

ffi::FfiResult<std::string> ffi_mcp_set_port(std::uint32_t port) {
  if (port == 0 || port > 65535) return ffi::invalid_argument("port must be 1..=65535");
  auto guard = runtime_mutex().lock();
  if (runtime_mutex().poisoned()) return poisoned();
  // The record first: when its first use makes a token, that resets the
  // stored port, which must not undo the port stored here.
  auto& rt = runtime_locked();
  if (auto db = ffi::database()) (void)db->set_setting(kPortKey, std::to_string(port));
  return change_and_restart(rt, [&] { rt.port = static_cast<std::uint16_t>(port); });
}

ffi::FfiResult<std::string> ffi_mcp_rotate_token() {
  auto token = new_token();
  if (auto stored = secret_store::set_mcp_bearer_token(token); !stored)
    return ffi::invalid_argument(stored.error().to_string());
  auto guard = runtime_mutex().lock();
  if (runtime_mutex().poisoned()) return poisoned();
  auto& rt = runtime_locked();
  return change_and_restart(rt, [&] {
    rt.token = std::move(token);
    rt.token_revealed = true;
  });
}

std::string ffi_mcp_set_token_revealed(bool revealed) {
  auto guard = runtime_mutex().lock();
  if (runtime_mutex().poisoned()) return "{}";
  auto& rt = runtime_locked();
  rt.token_revealed = revealed;
  return status_text(rt);
}

void ensure_started_if_enabled() {
  if (!load_enabled_pref()) {
    log_line("[ffi_mcp] skip auto-start: mcp_server_enabled is not true");
    return;
  }
  // The start reads the keychain and opens the listener: an exit waits for
  // it (at most the exit's limit).
  static auto* const starts = new foundation::WorkerGroup("mcp-start");  // NOLINT: intentionally leaked
  try {
    (void)starts->start("torvex-mcp-start", [](std::stop_token) {
      auto guard = runtime_mutex().lock();
      if (runtime_mutex().poisoned()) {
        log_line("[ffi_mcp] runtime lock poisoned: " + std::string(kLockPoisoned));
        return;
      }
      auto& rt = runtime_locked();
      rt.port = load_port();
      auto token = current_token();
      if (!token) {
        log_line("[ffi_mcp] auto-start failed: " + token.error().to_string());
        return;
      }
      rt.token = std::move(*token);
      if (auto started = start_locked(rt); !started) {
        log_line("[ffi_mcp] auto-start failed: " + started.error().to_string());
        return;
      }
      persist_enabled(true);
      log_line("[ffi_mcp] listening on http://127.0.0.1:" + std::to_string(rt.port) + "/mcp");
    });
  } catch (...) {
    log_line("[ffi_mcp] auto-start failed: no thread");
  }
}

}  // namespace torvex::ffi_mcp
