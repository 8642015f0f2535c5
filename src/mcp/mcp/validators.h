#pragma once

// Reading a tool call's arguments into the tool's record, and the validators
// every catalog entry carries: they look at the arguments alone (no engine,
// no database, no settings), change nothing, log nothing and answer the
// first failure they meet: the reading, then the confirm rule (manage
// tools), then the tool's own checks in order. Every error is JSON-RPC
// -32602 with details {"tool": name}. Pure functions: any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/result.h"
#include "mcp/errors.h"
#include "mcp/records.h"
#include "mcp/schema.h"
#include "mcp_params/mcp_params.h"

namespace torvex::mcp {

// Success, or the error object that refuses the call.
using Validation = foundation::Result<void, ErrorObject>;

// The sampler's slots are 0 .. 15.
inline constexpr std::uint8_t kMaxClipSlot = 15;

// A schema to coerce toward, with its definitions (schema_definitions).
struct CoercionSchema {
  nlohmann::json schema;
  const nlohmann::json* definitions = nullptr;
};

// The schema `build(key)` makes, built on the calling thread's first call
// with that key and kept for the thread's later ones (without a lock). The
// builders make equal objects on every call, and building one afresh for
// each tool call (twice: the registry's coercion, then the validator's)
// cost more than a light tool's own work. `key` names one
// builder and its input for the life of the process (a static table's row).
const CoercionSchema& coercion_schema(const void* key, nlohmann::json (*build)(const void* key));

// The arguments coerced toward the root schema of the record `info`
// describes (its "$defs" as definitions); the input is not changed.
nlohmann::json coerce_args(const nlohmann::json& args, const kit::RecordInfo& info);

// The record `info` describes read into `record` (a default-made one of its
// type) from the arguments after coercion toward its schema; or -32602
// "invalid arguments for <tool>: <the reader's message>", validation_error.
// The schema only guides the coercion: its bounds are not enforced here.
Validation read_args(std::string_view tool, const nlohmann::json& args, const kit::RecordInfo& info, void* record);

// read_args, then the coerced "confirm" member true (a member that is not a
// boolean counts as false).
Validation read_confirmed_args(std::string_view tool, const nlohmann::json& args, const kit::RecordInfo& info,
                               void* record);

template <kit::Record R>
nlohmann::json coerce_for(const nlohmann::json& args) {
  return coerce_args(args, R::record_info());
}

// The record R read from the arguments (read_args).
template <kit::Record R>
foundation::Result<R, ErrorObject> parse_args(std::string_view tool, const nlohmann::json& args) {
  R record{};
  if (auto read = read_args(tool, args, R::record_info(), &record); !read) return std::move(read).error();
  return record;
}

// Success for confirm true; otherwise -32602 "<tool> requires confirm=true",
// confirmation_required.
Validation ensure_confirm(bool confirm, std::string_view tool);

// The slot as an index when it is 15 or less; otherwise the validation
// error "<tool>: slot must be 0-15 (got <slot>)".
foundation::Result<std::size_t, ErrorObject> validate_clip_slot_arg(std::string_view tool, std::uint8_t slot);

// The arguments read as R; nothing more.
template <kit::Record R>
Validation v_args(std::string_view tool, const nlohmann::json& args) {
  R record{};
  return read_args(tool, args, R::record_info(), &record);
}

// The arguments read as R, and their coerced "confirm" member true.
template <kit::Record R>
Validation v_confirm(std::string_view tool, const nlohmann::json& args) {
  R record{};
  return read_confirmed_args(tool, args, R::record_info(), &record);
}

// The tools' own validators (each reads its record first).
Validation v_announce(std::string_view tool, const nlohmann::json& args);
Validation v_fx_delay(std::string_view tool, const nlohmann::json& args);
Validation v_fx_filter(std::string_view tool, const nlohmann::json& args);
Validation v_fx_reverb(std::string_view tool, const nlohmann::json& args);
Validation v_fx_set(std::string_view tool, const nlohmann::json& args);
Validation v_fx_trigger(std::string_view tool, const nlohmann::json& args);
Validation v_clip_load(std::string_view tool, const nlohmann::json& args);
Validation v_clip_slot(std::string_view tool, const nlohmann::json& args);
Validation v_clips_set(std::string_view tool, const nlohmann::json& args);
Validation v_deck_loop(std::string_view tool, const nlohmann::json& args);
Validation v_midi_learn(std::string_view tool, const nlohmann::json& args);
Validation v_midi_load_map(std::string_view tool, const nlohmann::json& args);
Validation v_crate_query(std::string_view tool, const nlohmann::json& args);
Validation v_prep_import(std::string_view tool, const nlohmann::json& args);
Validation v_record_start(std::string_view tool, const nlohmann::json& args);
Validation v_track_tag(std::string_view tool, const nlohmann::json& args);
Validation v_acoustid_set(std::string_view tool, const nlohmann::json& args);
Validation v_crate_create(std::string_view tool, const nlohmann::json& args);
Validation v_crate_update(std::string_view tool, const nlohmann::json& args);
Validation v_crate_edit_tracks(std::string_view tool, const nlohmann::json& args);
Validation v_playlist_track_ids(std::string_view tool, const nlohmann::json& args);

}  // namespace torvex::mcp
