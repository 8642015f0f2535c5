#pragma once

// Agent_loop: the tool executor. dispatch_tool turns one call of the
// assistants' tool catalog (a name and its JSON arguments) into the core
// operation that performs it and answers a JSON value or an error text.
// Its callers (the copilot's tool-call step and the local MCP server) have
// already coerced, looked up, validated and rate-limited the call; the
// executor does none of that and keeps nothing between calls.
//
// Also here, for the tool families and for those callers: the lenient
// argument readers, the process-wide handles a branch takes, and the texts
// of answers and errors. Synchronous, any thread; two calls may run at once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "engine_types/engine_types.h"
#include "ffi_common/ffi_error.h"
#include "foundation/result.h"
#include "mcp_params/mcp_params.h"

namespace torvex::audio_engine {
class RealtimeEngine;
}

namespace torvex::agent_loop {

// The error of a tool call: one line of UTF-8 text. A type of its own so
// that an answer (a JSON value, which may itself be a string) and an error
// never convert into each other.
struct ToolError {
  std::string text;

  bool operator==(const ToolError&) const = default;
};

template <class T>
using ToolResult = foundation::Result<T, ToolError>;
using ToolAnswer = ToolResult<nlohmann::json>;

inline ToolError tool_error(std::string text) { return ToolError{std::move(text)}; }

// The call. An unknown name (exact, case-sensitive comparison) and the two
// AcoustID tools answer "tool '<name>' is registered but not yet wired for
// the in-app copilot"; an exception inside a branch answers "internal error
// in <name>: <what>".
ToolAnswer dispatch_tool(std::string_view name, const nlohmann::json& args);

// The names that reach a branch, in no particular order.
std::span<const std::string_view> wired_tool_names();
// Whether the name (exact bytes) reaches a branch.
bool is_wired(std::string_view name) noexcept;

// ---- argument readers ------------------------------------------------------
// Each looks `key` up in `args`; a missing key and arguments that are not an
// object count as absent. None of them fails.

// absent → ""; a string unchanged; true/false → "true"/"false"; a number →
// its JSON text; null, array, object → "".
std::string arg_str(const nlohmann::json& args, std::string_view key);
// absent → d; a boolean; a number → ≠ 0; a string trimmed and lowercased:
// "true", "yes", "on", "1" / "false", "no", "off", "0", else d; other kinds → d.
bool arg_bool(const nlohmann::json& args, std::string_view key, bool d);
// absent → 0.0; a number; a string read as a decimal float (inf, infinity,
// nan in any case), unreadable → 0.0; true → 1.0, false → 0.0; else 0.0.
double arg_f64(const nlohmann::json& args, std::string_view key);
// absent → 0; a non-negative integer; a string trimmed, an optional "+" and
// decimal digits up to 2^64−1; anything else → 0.
std::uint64_t arg_u64(const nlohmann::json& args, std::string_view key);
// A number that is an integer in the signed 64-bit range; anything else → 0.
std::int64_t arg_id(const nlohmann::json& args, std::string_view key);
// A non-negative integer number; anything else → none.
std::optional<std::uint64_t> arg_uint(const nlohmann::json& args, std::string_view key);
// Any number, as a double; anything else → none.
std::optional<double> arg_num(const nlohmann::json& args, std::string_view key);
// A string, unchanged; anything else → none.
std::optional<std::string> arg_text(const nlohmann::json& args, std::string_view key);
// A copy of the key's value; absent → null.
nlohmann::json arg_value(const nlohmann::json& args, std::string_view key);

// An unsigned count brought into a narrower type by saturation, so that 257
// reaches an 8-bit slot as 255 (which the core refuses) rather than as 1.
std::uint8_t saturate_u8(std::uint64_t value) noexcept;
std::uint32_t saturate_u32(std::uint64_t value) noexcept;

// A record of a tool that cannot be read, as the tool answers it:
// "invalid <tool> args: " and the reader's text.
ToolError invalid_args(std::string_view tool, std::string_view reading);

// The whole arguments read as R by the strict reader; invalid_args when
// they do not read.
template <mcp_params::kit::Record R>
ToolResult<R> read_record_args(std::string_view tool, const nlohmann::json& args) {
  auto record = mcp_params::deserialize<R>(args);
  if (!record) return invalid_args(tool, record.error().message());
  return std::move(record).value();
}

// The arguments coerced toward R's JSON Schema (2020-12, definitions under
// "$defs") and read as R; the reader's error text on failure.
nlohmann::json coerce_to_schema(const nlohmann::json& args, const nlohmann::json& schema);
template <mcp_params::kit::Record R>
ToolResult<R> parse_tool_args(const nlohmann::json& args) {
  auto record = mcp_params::deserialize<R>(coerce_to_schema(args, mcp_params::root_schema<R>()));
  if (!record) return tool_error(record.error().message());
  return std::move(record).value();
}

// ---- handles ---------------------------------------------------------------

// The running engine; none → "realtime engine not initialized".
ToolResult<std::shared_ptr<audio_engine::RealtimeEngine>> engine_handle();
// The data folder fixed by the core's initialisation; before it, the
// not_initialized error text.
ToolResult<std::filesystem::path> shared_data_dir();
// A new library connection, or the accessor's error text.
ToolResult<database::Database> shared_db();
// "a".."d" in either case, one byte; else "deck must be 'a', 'b', 'c', or 'd'".
ToolResult<audio_engine::EngineDeck> parse_engine_deck(std::string_view deck);
// A manual playlist passes; a read error → "playlist <id> not found: <the
// database's text>"; a smart one → "smart playlists are rule-driven and
// read-only for the copilot".
ToolResult<void> require_manual_playlist(const database::Database& db, std::int64_t playlist_id);

// ---- texts -----------------------------------------------------------------

// "[kind] message".
ToolError ffi_err(const ffi::FfiError& error);
// Compact JSON text, keys in ascending byte order; the value's display form
// when it cannot be written.
std::string compact(const nlohmann::json& value);
// The text read as one JSON value (white space around it allowed); text that
// is not JSON becomes {"raw": the text}.
nlohmann::json parse_json(std::string_view text);

// The refusal of a settings write, for every caller, when `key` (compared in
// ASCII lower case) may not be written by an assistant; none when it may.
std::optional<std::string> blocked_settings_key(std::string_view key);

}  // namespace torvex::agent_loop
