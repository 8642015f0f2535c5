// The dispatch frame: the catalog check, the write rate limit, the name
// table, and the error conversions every arm uses.

#include <algorithm>
#include <array>
#include <exception>

#include "app_paths/app_paths.h"
#include "shell_mcp/dispatch_frame.h"

namespace torvex::mcp {

namespace frame {

namespace {

// Which failures carry {"tool": name} as their details: the codes of the
// table's left column do, a handle or state that is missing does not.
constexpr std::array<std::string_view, 4> kCodesWithoutDetails = {"state_unavailable", "engine_unavailable",
                                                                  "data_dir_error", "rate_limited"};

}  // namespace

// For example, db_error is answered with the tool name in its details, while rate_limited is
// answered with code and message only.
ErrorObject operation_error(std::string_view code, std::string_view tool, std::string message) {
  const bool bare = std::find(kCodesWithoutDetails.begin(), kCodesWithoutDetails.end(), code) !=
                    kCodesWithoutDetails.end();
  if (bare) return internal_error(std::move(message), code);
  return internal_error(std::move(message), code, json{{"tool", std::string(tool)}});
}

// Hands out shared ownership, so the engine stays alive while an arm holds the result, even if it
// is shut down elsewhere meanwhile.
foundation::Result<std::shared_ptr<audio_engine::RealtimeEngine>, ErrorObject> engine() {
  auto running = audio_engine::running_engine();
  if (!running) return state_unavailable("realtime engine not initialized");
  return running;
}

// The mask keeps the index inside the four letters: 2 gives "c", and 4 would wrap to "a".
std::string deck_letter(mcp_params::DeckId deck) {
  static constexpr std::array<std::string_view, 4> kLetters = {"a", "b", "c", "d"};
  return std::string(kLetters[static_cast<std::size_t>(deck) & 3U]);
}

// An index the engine does not know falls back to deck A instead of failing.
audio_engine::EngineDeck engine_deck(mcp_params::DeckId deck) {
  return audio_engine::EngineDeck::from_index(static_cast<std::size_t>(deck)).value_or(audio_engine::EngineDeck::A);
}

// Written last, so it replaces any "ok" already among the members.
json ok_answer(json members) {
  members["ok"] = true;
  return members;
}

// The outer result reports a failed read, the inner optional an absent value. The hot-cue jump
// answers the two differently, so they must stay apart.
foundation::Result<std::optional<std::string>, std::string> get_setting(const webshell::ShellHandle& app,
                                                                        std::string_view key) {
  auto db = webshell::open_library(app, webshell::kCreatingOpener);
  if (!db) return "Failed to get setting: " + db.error();
  auto value = db->get_setting(key);
  if (!value) return "Failed to get setting: " + value.error().to_string();
  return std::move(*value);
}

}  // namespace frame

foundation::Result<std::filesystem::path, ErrorObject> shared_data_dir(const webshell::ShellHandle& app) {
  auto dir = webshell::shared_data_dir(app, "");
  if (!dir) return state_unavailable(std::move(dir).error());
  return std::move(*dir);
}

namespace {

// The name table: every catalog tool's arm, found by its exact bytes.
const frame::ArmRow* find_arm(std::string_view name) {
  // The tables are searched in this order and the first match wins, so a name repeated in a later
  // table would never be reached.
  for (auto rows : {frame::deck_arms(), frame::library_arms(), frame::prep_arms()}) {
    for (const auto& row : rows)
      if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace

foundation::Result<nlohmann::json, ErrorObject> dispatch(const McpRegistry& registry, const webshell::ShellHandle& app,
                                                         std::string_view name, const nlohmann::json& arguments,
                                                         mcp_protocol::Peer& peer) {
  // Null arguments become an empty object, so the validation and the arms see the same shape
  // whether or not a client sent any.
  const nlohmann::json args = arguments.is_null() ? nlohmann::json::object() : arguments;
  auto tier = registry.validate_call(name, args);
  if (!tier) return std::move(tier).error();
  // The limit depends on the tier that validation returns, so it must come second; a call refused
  // by validation never reaches the limiter.
  if (auto admitted = registry.check_write_rate_limit(*tier); !admitted) return std::move(admitted).error();
  const frame::ArmRow* row = find_arm(name);
  if (row == nullptr) return unknown_tool_error(name);
  const ShellAccess shell(app);
  const frame::Call call{registry, app, shell, name, args, peer};
  // Arms report expected failures as values. Whatever they throw, such as a json type error, is
  // turned into an internal_error here and does not reach the caller as an exception.
  try {
    return row->arm(call);
  } catch (const std::exception& e) {
    return internal_error("internal error in " + std::string(name) + ": " + e.what(), "internal_error");
  } catch (...) {
    return internal_error("internal error in " + std::string(name) + ": unknown exception", "internal_error");
  }
}

}  // namespace torvex::mcp
