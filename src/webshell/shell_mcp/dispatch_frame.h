#pragma once

// What the dispatch's arms share: the call, the name table's rows and the
// error conversions. Private to the module.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "audio_engine/realtime_engine.h"
#include "mcp/validators.h"
#include "shell_mcp/shell_mcp.h"

namespace torvex::mcp::frame {

using nlohmann::json;
using Answer = foundation::Result<json, ErrorObject>;

// One call as an arm sees it.
struct Call {
  const McpRegistry& registry;
  const webshell::ShellHandle& app;
  const ShellAccess& shell;
  std::string_view tool;
  const json& args;
  mcp_protocol::Peer& peer;

  // The arguments read again as the tool's record.
  template <kit::Record R>
  foundation::Result<R, ErrorObject> read() const {
    return parse_args<R>(tool, args);
  }
  void emit(const Notification& n) const { emit_control_notification(peer, n.first, n.second); }
  void emit(std::string_view event, const json& params) const {
    emit_control_notification(peer, std::string(kNotificationPrefix) + std::string(event), params);
  }
};

using Arm = Answer (*)(const Call&);
struct ArmRow {
  std::string_view name;
  Arm arm;
};

// The rows of each family of arms.
std::span<const ArmRow> deck_arms();
std::span<const ArmRow> library_arms();
std::span<const ArmRow> prep_arms();

// ---- the error conversions ---------------------------------------------------------

// A failed operation under its data code, with the details its row names
// ({"tool"}, or none), -32603.
ErrorObject operation_error(std::string_view code, std::string_view tool, std::string message);
// The running engine, or state_unavailable "realtime engine not initialized".
foundation::Result<std::shared_ptr<audio_engine::RealtimeEngine>, ErrorObject> engine();

std::string deck_letter(mcp_params::DeckId deck);
audio_engine::EngineDeck engine_deck(mcp_params::DeckId deck);

// {"ok": true} with the members given.
json ok_answer(json members = json::object());

// One settings row of the shell's library: the value or none;
// "Failed to get setting: " + the cause.
foundation::Result<std::optional<std::string>, std::string> get_setting(const webshell::ShellHandle& app,
                                                                        std::string_view key);

}  // namespace torvex::mcp::frame
