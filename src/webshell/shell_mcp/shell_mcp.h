#pragma once

// The web-view shell's MCP server: outside assistants call the 106 catalog
// tools and read the nine resources over HTTP on 127.0.0.1, behind the
// bearer token of the keychain account "mcp_bearer_token". The tools run on
// the shell's command layers and its managed states; a changing tool that
// has an event tells the calling client with one notification
// "notifications/torvex-dj/<event>" before it answers.
//
// - McpController: the server's record (port, token, registry, run state)
//   behind a field lock held for single reads and writes, and a start lock
//   held across each whole enable or disable, so that overlapping enables
//   bind once. Settings "mcp_server_enabled" and "mcp_server_port" are the
//   native local server's; the two never run in one process, and a second
//   listener on the port, in any process, fails to bind.
// - authorize / auth_middleware: the bearer check before every path but
//   "/health". The HTTP layer strips blanks around header values and drops
//   an empty header: "Bearer T " arrives as "Bearer T" and an empty value
//   as no header at all.
// - McpServer: the protocol handler of every session; read_resource_contents
//   its resources.
// - dispatch: one tool call, from the catalog check to the answer.
//
// Threads: the controller's operations from any thread; the server's
// requests on its 16 workers ("torvex-shell-mcp"), several at once, its
// connections on the layer's I/O threads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/result.h"
#include "mcp/errors.h"
#include "mcp/records.h"
#include "mcp/registry.h"
#include "mcp/resources.h"
#include "mcp/status.h"
#include "mcp_protocol/mcp_protocol.h"
#include "shell_handle/shell_handle.h"

namespace torvex::audio_engine {
class RealtimeEngine;
}

namespace torvex::mcp {

inline constexpr std::uint16_t kShellDefaultPort = 8471;
inline constexpr std::string_view kShellEnabledKey = "mcp_server_enabled";
inline constexpr std::string_view kShellPortKey = "mcp_server_port";
inline constexpr std::string_view kNotificationPrefix = "notifications/torvex-dj/";

// ---- the shell as the registry's readers and writers see it -------------------

// The registry's view of the shell's application handle: its data folder
// and its managed mixer model (mixer_commands::MixerState).
class ShellAccess : public ShellHandle {
 public:
  explicit ShellAccess(webshell::ShellHandle shell) : shell_(std::move(shell)) {}
  std::optional<std::filesystem::path> framework_data_dir() const override;
  std::optional<ShellMixerValues> mixer_values() const override;
  MixerAccess update_mixer(const std::function<void(ShellMixerValues&)>& change) const override;
  const webshell::ShellHandle& shell() const noexcept { return shell_; }

 private:
  webshell::ShellHandle shell_;
};

// ---- the controller ----------------------------------------------------------------

// The controller record.
struct McpServerRuntime {
  // The running server: present is "running"; stopping it shuts it down.
  std::unique_ptr<mcp_protocol::Server> shutdown;
  std::optional<webshell::ShellHandle> app;
  std::optional<std::string> token;
  std::optional<std::string> bind_error;
  McpRegistry registry;
  std::uint16_t port = kShellDefaultPort;
  bool enabled = false;
  bool token_revealed = false;
};

// The managed state the shell registers once.
class McpController {
 public:
  explicit McpController(McpServerRuntime record) : record_(std::move(record)) {}
  // Runs `f` on the record under the field lock.
  template <class F>
  decltype(auto) with_record(F&& f) {
    std::lock_guard lock(fields_);
    return f(record_);
  }
  template <class F>
  decltype(auto) with_record(F&& f) const {
    std::lock_guard lock(fields_);
    return f(record_);
  }
  // Held across a whole enable or disable.
  std::mutex& start_mutex() noexcept { return start_; }

 private:
  mutable std::mutex fields_;
  std::mutex start_;
  McpServerRuntime record_;
};

// The record from the stored port and the keychain's token (made and
// stored on first use); never fails.
std::shared_ptr<McpController> init_controller(const webshell::ShellHandle& app);
// Whether "mcp_server_enabled" reads exactly "true".
bool persisted_enabled(const webshell::ShellHandle& app);
// Starts or stops the server, records and stores the flag, answers the
// status; "MCP controller not initialized" without a registered controller.
foundation::Result<McpStatus, std::string> set_mcp_enabled(const webshell::ShellHandle& app, bool enabled);
// Binds 127.0.0.1 at the record's port and serves; success at once when it
// runs. "missing MCP token"; "failed to bind MCP server: " + the reason.
foundation::Result<void, std::string> start_server(McpController& controller);
// Signals the running server to stop; forgets a bind failure.
void stop_server(McpController& controller);
McpStatus runtime_status(const McpController& controller);

// The shell's three commands: the status, the enable switch, the reveal.
foundation::Result<McpStatus, std::string> get_mcp_status(const webshell::ShellHandle& app);
foundation::Result<McpStatus, std::string> set_mcp_token_revealed(const webshell::ShellHandle& app, bool revealed);

// ---- the HTTP face --------------------------------------------------------------

struct McpAuthState {
  std::string token;
};

// Success, or "missing bearer token", "invalid authorization header",
// "bearer token rejected".
foundation::Result<void, std::string> authorize(const mcp_protocol::RequestHead& head, std::string_view token);
// "/health" passes unchecked (query aside); every other request needs the
// bearer, else 401 with the failure text.
mcp_protocol::Guard auth_middleware(McpAuthState state);
// The server's options: the port, 16 workers "torvex-shell-mcp", keep-alive
// 1 s, write timeout 1 s, "/health", the bearer guard.
mcp_protocol::ServerOptions shell_server_options(std::uint16_t port, std::string token);

// ---- the protocol handler -----------------------------------------------------------

class McpServer : public mcp_protocol::Handler {
 public:
  McpServer(webshell::ShellHandle app, McpRegistry registry) : app_(std::move(app)), registry_(std::move(registry)) {}

  nlohmann::json capabilities() const override;
  nlohmann::json list_tools() const override;
  bool has_tool(std::string_view name) const override;
  mcp_protocol::RpcResult<nlohmann::json> call_tool(std::string_view name,
                                                    const nlohmann::json& arguments) const override;
  mcp_protocol::RpcResult<nlohmann::json> call_tool_from(std::string_view name, const nlohmann::json& arguments,
                                                         mcp_protocol::Peer& peer) const override;
  nlohmann::json list_resources() const override;
  nlohmann::json list_resource_templates() const override;
  mcp_protocol::RpcResult<nlohmann::json> read_resource(std::string_view uri) const override;

 private:
  webshell::ShellHandle app_;
  McpRegistry registry_;
};

// The one contents item of a resource URI, or its error (-32002).
foundation::Result<ResourceContents, ErrorObject> read_resource_contents(const webshell::ShellHandle& app,
                                                                         const McpRegistry& registry,
                                                                         std::string_view uri);

// ---- the dispatch ------------------------------------------------------------------

// One tool call: the catalog's validator, the write rate limit, the tool's
// arm with its notification on `peer`, the answer. An exception inside an
// arm is -32603 internal_error "internal error in <tool>: <what>".
foundation::Result<nlohmann::json, ErrorObject> dispatch(const McpRegistry& registry, const webshell::ShellHandle& app,
                                                         std::string_view name, const nlohmann::json& arguments,
                                                         mcp_protocol::Peer& peer);

// The shared data folder, or -32603 with the cause, state_unavailable.
foundation::Result<std::filesystem::path, ErrorObject> shared_data_dir(const webshell::ShellHandle& app);

// ---- notifications ------------------------------------------------------------------

// A notification's method (the prefix and the event) and its parameters.
using Notification = std::pair<std::string, nlohmann::json>;

Notification eq_notification(std::size_t deck, std::size_t band, double value);
Notification eq_kill_notification(std::size_t deck, std::size_t band, bool enabled);
Notification stem_notification(std::size_t deck, std::size_t stem, std::optional<double> gain,
                               std::optional<bool> kill);
Notification fx_notification(std::string_view unit, const nlohmann::json& state);
Notification hot_cue_notification(HotCueAction action, std::size_t deck, std::uint8_t slot,
                                  std::optional<double> position_seconds);
Notification clip_loaded_notification(std::uint8_t slot, const nlohmann::json& name, std::uint64_t frames,
                                      std::optional<double> bpm);
Notification clip_launched_notification(std::uint8_t slot, bool quantized);
Notification output_device_notification(bool cue, const std::optional<std::string>& name, bool applied);
Notification playlist_changed_notification(std::int64_t playlist_id, std::string_view action);
Notification prep_job_started_notification(std::uint64_t job_id, std::string_view kind);

// Sends the notification to the calling client and waits for the write; a
// failed send is dropped.
void emit_control_notification(mcp_protocol::Peer& peer, std::string_view method, const nlohmann::json& params);
void emit_hot_cue_notification(mcp_protocol::Peer& peer, HotCueAction action, std::size_t deck, std::uint8_t slot,
                               std::optional<double> position_seconds);

// ---- the sampler writes of the shell's tools --------------------------------------------

// The given volume (0..1), pitch (-12..12), mode, name (trimmed; blank
// clears) and colour of the slot, live.
void apply_clips_set(audio_engine::RealtimeEngine& engine, std::size_t slot, const ClipsSetParams& params);
// The slot's configuration as the settings row "clip.<slot>" of the shell's
// library; best effort.
void persist_clip_slot(const webshell::ShellHandle& app, const audio_engine::RealtimeEngine& engine,
                       std::size_t slot);

}  // namespace torvex::mcp
