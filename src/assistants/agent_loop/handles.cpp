/*
 * Shared helpers through which the tools take the engine, the library and the data directory, and
 * turn core errors and JSON text into tool answers. A missing handle comes back as an error, which
 * a tool can return as it is or ignore.
 */
#include "agent_loop/agent_loop.h"

#include "audio_engine/realtime_engine.h"
#include "ffi_common/core_state.h"

namespace torvex::agent_loop {

// The shared pointer keeps the engine alive for as long as the tool holds it.
ToolResult<std::shared_ptr<audio_engine::RealtimeEngine>> engine_handle() {
  auto engine = audio_engine::running_engine();
  if (!engine) return tool_error("realtime engine not initialized");
  return engine;
}

ToolResult<std::filesystem::path> shared_data_dir() {
  auto dir = ffi::data_dir();
  if (!dir) return ffi_err(dir.error());
  return std::move(dir).value();
}

ToolResult<database::Database> shared_db() {
  auto db = ffi::database();
  if (!db) return ffi_err(db.error());
  return std::move(db).value();
}

ToolResult<audio_engine::EngineDeck> parse_engine_deck(std::string_view deck) {
  if (auto parsed = audio_engine::EngineDeck::parse(deck)) return *parsed;
  return tool_error("deck must be 'a', 'b', 'c', or 'd'");
}

// Meant to run before a playlist is edited; any failed read answers "not found", with the cause
// appended.
ToolResult<void> require_manual_playlist(const database::Database& db, std::int64_t playlist_id) {
  auto playlist = db.get_playlist(playlist_id);
  if (!playlist)
    return tool_error("playlist " + std::to_string(playlist_id) + " not found: " + playlist.error().to_string());
  if (playlist->is_smart) return tool_error("smart playlists are rule-driven and read-only for the copilot");
  return {};
}

ToolError ffi_err(const ffi::FfiError& error) { return tool_error(error.to_string()); }

std::string compact(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    // Text that is not UTF-8: written with U+FFFD in its place.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

// Does not throw on bad text: parsing with exceptions off yields a discarded value, so oops
// becomes {"raw": "oops"}.
nlohmann::json parse_json(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return nlohmann::json{{"raw", std::string(text)}};
  return value;
}

}  // namespace torvex::agent_loop
