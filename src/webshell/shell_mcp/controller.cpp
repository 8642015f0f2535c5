// The controller: the record from the stored settings and the keychain,
// start and stop of the server, the status and the shell's three commands.

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "database/database.h"
#include "secret_store/secret_store.h"
#include "shell_mcp/shell_mcp.h"

namespace torvex::mcp {

namespace {

constexpr std::string_view kNotInitialized = "MCP controller not initialized";

// A stored setting of the shell's library; none on any failure.
std::optional<std::string> stored_setting(const webshell::ShellHandle& app, std::string_view key) {
  auto db = webshell::open_library(app, webshell::kCreatingOpener);
  if (!db) return std::nullopt;
  auto value = db->get_setting(key);
  if (!value || !*value) return std::nullopt;
  return std::move(**value);
}

std::uint16_t stored_port(const webshell::ShellHandle& app) {
  const auto text = stored_setting(app, kShellPortKey);
  if (!text) return kShellDefaultPort;
  return mcp_protocol::parse_port_text(*text).value_or(kShellDefaultPort);
}

// The keychain's token; a new one, stored, when there is none (with the
// port setting reset to the default); a token for this run alone when the
// keychain cannot be read or the new one cannot be stored.
std::string load_token(const webshell::ShellHandle& app) {
  auto stored = secret_store::get_mcp_bearer_token();
  if (!stored) return mcp_protocol::new_bearer_token();
  if (*stored) return std::move(**stored);
  const std::string token = mcp_protocol::new_bearer_token();
  if (token.empty() || !secret_store::set_mcp_bearer_token(token)) return mcp_protocol::new_bearer_token();
  (void)webshell::set_setting(app, kShellPortKey, std::to_string(kShellDefaultPort));
  return token;
}

std::shared_ptr<McpController> controller_of(const webshell::ShellHandle& app) {
  return app.states().get<McpController>();
}

}  // namespace

std::shared_ptr<McpController> init_controller(const webshell::ShellHandle& app) {
  McpServerRuntime record;
  record.port = stored_port(app);
  record.token = load_token(app);
  record.app = app;
  return std::make_shared<McpController>(std::move(record));
}

bool persisted_enabled(const webshell::ShellHandle& app) {
  const auto value = stored_setting(app, kShellEnabledKey);
  return value && *value == "true";
}

foundation::Result<void, std::string> start_server(McpController& controller) {
  struct Copy {
    bool running = false;
    std::optional<std::string> token;
    std::uint16_t port = 0;
    std::optional<webshell::ShellHandle> app;
    McpRegistry registry;
  };
  Copy copy = controller.with_record([](McpServerRuntime& r) {
    return Copy{r.shutdown != nullptr, r.token, r.port, r.app, r.registry};
  });
  if (copy.running) return {};
  if (!copy.token || !copy.app) return std::string("missing MCP token");
  auto started = mcp_protocol::Server::start(
      shell_server_options(copy.port, *copy.token), [app = *copy.app, registry = copy.registry] {
        return std::make_shared<const McpServer>(app, registry);
      });
  if (!started) {
    const auto& failure = started.error();
    std::string reason = failure.os_error == EADDRINUSE ? std::string(mcp_protocol::kAddressInUse) : failure.text;
    controller.with_record([&](McpServerRuntime& r) { r.bind_error = reason; });
    return "failed to bind MCP server: " + reason;
  }
  // At the exit the server stops and its requests end before the process's
  // static state goes.
  static std::once_flag exit_stop;
  std::call_once(exit_stop, [] { std::atexit([] { mcp_protocol::stop_all_servers(std::chrono::seconds(2)); }); });
  std::unique_ptr<mcp_protocol::Server> older;
  controller.with_record([&](McpServerRuntime& r) {
    r.bind_error.reset();
    older = std::move(r.shutdown);
    r.shutdown = std::move(*started);
  });
  if (older) older->stop();
  return {};
}

void stop_server(McpController& controller) {
  std::unique_ptr<mcp_protocol::Server> running = controller.with_record([](McpServerRuntime& r) {
    r.bind_error.reset();
    return std::move(r.shutdown);
  });
  // Closes the listener; open requests finish in the background.
  if (running) running->stop();
}

McpStatus runtime_status(const McpController& controller) {
  return controller.with_record([](const McpServerRuntime& r) {
    McpStatus status;
    status.enabled = r.enabled;
    status.running = r.shutdown != nullptr;
    if (r.bind_error) {
      status.server_state.value = McpServerState::BindFailed{*r.bind_error};
    } else if (r.shutdown) {
      status.server_state.value = McpServerState::Running{};
    } else {
      status.server_state.value = McpServerState::Disabled{};
    }
    status.port = r.port;
    status.token_available = r.token.has_value();
    status.token_revealed = r.token_revealed;
    if (r.token) {
      status.claude_code_snippet =
          connection_snippet(r.port, r.token_revealed ? std::optional<std::string_view>(*r.token) : std::nullopt);
    }
    return status;
  });
}

foundation::Result<McpStatus, std::string> set_mcp_enabled(const webshell::ShellHandle& app, bool enabled) {
  auto controller = controller_of(app);
  if (!controller) return std::string(kNotInitialized);
  // One enable or disable at a time: two overlapping enables bind once.
  std::lock_guard whole(controller->start_mutex());
  const bool was_enabled = controller->with_record([](const McpServerRuntime& r) { return r.enabled; });
  if (enabled && !was_enabled) {
    if (auto started = start_server(*controller); !started) return std::move(started).error();
  } else if (!enabled) {
    stop_server(*controller);
  }
  controller->with_record([&](McpServerRuntime& r) { r.enabled = enabled; });
  (void)webshell::set_setting(app, kShellEnabledKey, enabled ? "true" : "false");
  return runtime_status(*controller);
}

foundation::Result<McpStatus, std::string> get_mcp_status(const webshell::ShellHandle& app) {
  auto controller = controller_of(app);
  if (!controller) return std::string(kNotInitialized);
  return runtime_status(*controller);
}

foundation::Result<McpStatus, std::string> set_mcp_token_revealed(const webshell::ShellHandle& app, bool revealed) {
  auto controller = controller_of(app);
  if (!controller) return std::string(kNotInitialized);
  controller->with_record([&](McpServerRuntime& r) { r.token_revealed = revealed; });
  return runtime_status(*controller);
}

}  // namespace torvex::mcp
