/*
 * Checks a tool call's JSON arguments before the tool runs. Each validator coerces the arguments
 * toward its record's schema, reads them into a record of its own, applies its rules and drops the
 * record, so only success or the first error leaves it. The order of the checks therefore decides
 * which message a caller sees when several things are wrong. The state kept between calls is a
 * per-thread cache of built schemas, filled on first use and never emptied here. Several numeric
 * ranges are left unchecked because the code that applies the values clamps them.
 */
#include "mcp/validators.h"

#include <string>
#include <unordered_map>

#include "crate_ops/crate_ops.h"
#include "foundation/numbers.h"
#include "foundation/unicode.h"
#include "mcp_ops/mcp_ops.h"
#include "set_recording/recorder.h"

namespace torvex::mcp {

namespace mp = mcp_params;
using nlohmann::json;

namespace {

// Counted in code points of the trimmed text, not in bytes; exactly 500 still passes.
constexpr std::size_t kMaxAnnounceChars = 500;
constexpr std::uint8_t kMaxColorIndex = 7;
// The refusal in v_midi_learn spells this limit out as literal text, so the two have to change
// together.
constexpr std::uint64_t kMaxLearnWaitMs = 5000;

// Text made up solely of Unicode white space counts as blank, just as an empty string does.
bool blank(std::string_view text) { return foundation::trim_unicode_space(text).empty(); }

// to_string promotes the byte to int, so slot 16 prints as "16" and not as a character.
std::string slot_message(std::uint8_t slot) {
  return "slot must be 0-" + std::to_string(kMaxClipSlot) + " (got " + std::to_string(slot) + ")";
}

Validation refuse(std::string_view tool, std::string_view message) { return invalid_params_error(tool, message); }

// The rule tree's own refusal ("invalid rules JSON: ..." or "rules do not
// compile: ..."), when it has one.
Validation check_rules(std::string_view tool, const json& rules) {
  if (auto parsed = crate_ops::parse_rules(rules); !parsed) return refuse(tool, parsed.error().to_string());
  return {};
}

}  // namespace

// The key alone finds an entry, so two builders sharing one key on a thread would both get
// whichever schema was built first. The returned reference stays good for later calls on the same
// thread, but it must not outlive that thread.
const CoercionSchema& coercion_schema(const void* key, json (*build)(const void* key)) {
  // Nodes keep their place, so the definitions pointer into each schema
  // stays valid while later ones are added. Kept only once built: a
  // builder that throws leaves no empty schema behind.
  thread_local std::unordered_map<const void*, CoercionSchema> kept;
  auto it = kept.find(key);
  if (it == kept.end()) {
    it = kept.emplace(key, CoercionSchema{build(key), nullptr}).first;
    // Taken from the stored entry and not from the temporary, so that the pointer leads into the
    // schema that is kept.
    it->second.definitions = mp::schema_definitions(it->second.schema);
  }
  return it->second;
}

json coerce_args(const json& args, const kit::RecordInfo& info) {
  // The address of the record info serves both as cache key and as the builder's input. The lambda
  // captures nothing, which lets it convert to the plain function pointer the cache takes, and it
  // casts the key back to the type it came from. An info object that died and had its address
  // reused would be answered with the old schema.
  const auto& schema = coercion_schema(
      &info, [](const void* key) { return kit::record_schema(*static_cast<const kit::RecordInfo*>(key)); });
  return mp::coerce_value(args, schema.schema, schema.definitions);
}

// The reader returns an optional message, so a value here means failure. `record` must point to an
// object of exactly the type `info` describes, since the void pointer hides a mismatch from the
// compiler.
Validation read_args(std::string_view tool, const json& args, const kit::RecordInfo& info, void* record) {
  if (auto error = kit::read_record(info, record, coerce_args(args, info))) {
    std::string message = "invalid arguments for ";
    message += tool;
    message += ": ";
    message += *error;
    return app_error(kInvalidParamsCode, std::move(message), "validation_error", json{{"tool", std::string(tool)}});
  }
  return {};
}

// Reading comes first, so malformed arguments are reported as such even when the confirmation is
// missing too. The record is type-erased here and its confirm field can't be reached, so the
// arguments are coerced a second time and the flag is taken from that JSON.
Validation read_confirmed_args(std::string_view tool, const json& args, const kit::RecordInfo& info, void* record) {
  if (auto read = read_args(tool, args, info, record); !read) return read;
  const json coerced = coerce_args(args, info);
  bool confirm = false;
  if (coerced.is_object()) {
    const auto it = coerced.find("confirm");
    // The boolean test has to come before get, which throws on another type; a missing member also
    // ends up as false.
    confirm = it != coerced.end() && it->is_boolean() && it->get<bool>();
  }
  return ensure_confirm(confirm, tool);
}

Validation ensure_confirm(bool confirm, std::string_view tool) {
  if (confirm) return {};
  std::string message(tool);
  message += " requires confirm=true";
  return app_error(kInvalidParamsCode, std::move(message), "confirmation_required",
                   json{{"tool", std::string(tool)}});
}

// The type already rules out negative slots, so one comparison is enough: 15 comes back as index
// 15, 16 is refused.
foundation::Result<std::size_t, ErrorObject> validate_clip_slot_arg(std::string_view tool, std::uint8_t slot) {
  if (slot > kMaxClipSlot) return invalid_params_error(tool, slot_message(slot));
  return static_cast<std::size_t>(slot);
}

Validation v_announce(std::string_view tool, const json& args) {
  auto p = parse_args<mp::AnnounceParams>(tool, args);
  if (!p) return std::move(p).error();
  // Trimming before counting means that surrounding blanks neither use up the limit nor make an
  // empty line count as text.
  const std::size_t chars = foundation::code_points(foundation::trim_unicode_space(p->text)).size();
  if (chars == 0) return refuse(tool, "text must not be empty");
  if (chars > kMaxAnnounceChars) {
    return refuse(tool, "text is too long (" + std::to_string(chars) + " chars, max " +
                            std::to_string(kMaxAnnounceChars) + ") \u2014 MC lines are short");
  }
  // Both ends are allowed, and a gain that is not given passes.
  if (p->gain && (*p->gain < 0.0 || *p->gain > 1.0)) {
    return refuse(tool, "gain must be 0.0-1.0 (got " + foundation::format_decimal(*p->gain) + ")");
  }
  return {};
}

// Asks only that the call would change something. Ranges are not refused here, because
// apply_fx_delay clamps them: a timeMs of 5000 passes and is applied as 2000.
Validation v_fx_delay(std::string_view tool, const json& args) {
  auto p = parse_args<mp::FxDelayParams>(tool, args);
  if (!p) return std::move(p).error();
  if (!p->enabled && !p->time_ms && !p->feedback && !p->mix) {
    return refuse(tool, "at least one of enabled, timeMs, feedback, mix is required");
  }
  return {};
}

// As with the delay, out-of-range numbers pass and are clamped by apply_fx_filter, so a cutoffHz
// of 5 becomes 20.
Validation v_fx_filter(std::string_view tool, const json& args) {
  auto p = parse_args<mp::FxFilterParams>(tool, args);
  if (!p) return std::move(p).error();
  if (!p->enabled && !p->filter_type && !p->cutoff_hz && !p->resonance) {
    return refuse(tool, "at least one of enabled, filterType, cutoffHz, resonance is required");
  }
  return {};
}

Validation v_fx_reverb(std::string_view tool, const json& args) {
  auto p = parse_args<mp::FxReverbParams>(tool, args);
  if (!p) return std::move(p).error();
  if (!p->enabled && !p->mix && !p->room_size && !p->damping) {
    return refuse(tool, "at least one of enabled, mix, roomSize, damping is required");
  }
  return {};
}

Validation v_fx_set(std::string_view tool, const json& args) {
  auto p = parse_args<mp::FxSetParams>(tool, args);
  if (!p) return std::move(p).error();
  // The fields of all the effects are pooled, so one that does not belong to the chosen effect
  // still satisfies this check. A field added to the record has to be added here, or a call
  // carrying it alone is refused.
  const bool any = p->enabled || p->beat_sync || p->beats || p->time_ms || p->feedback || p->mix || p->filter_type ||
                   p->cutoff_hz || p->resonance || p->rate_hz || p->depth_ms || p->depth || p->room_size ||
                   p->damping || p->duty_cycle;
  if (!any) return refuse(tool, "at least one effect field is required");
  return {};
}

Validation v_fx_trigger(std::string_view tool, const json& args) { return v_args<mp::FxTriggerParams>(tool, args); }

Validation v_clip_load(std::string_view tool, const json& args) {
  auto p = parse_args<ClipLoadParams>(tool, args);
  if (!p) return std::move(p).error();
  // Only the error matters here; the index that comes with success is dropped.
  if (auto slot = validate_clip_slot_arg(tool, p->slot); !slot) return std::move(slot).error();
  return {};
}

Validation v_clip_slot(std::string_view tool, const json& args) {
  auto p = parse_args<ClipSlotOnlyParams>(tool, args);
  if (!p) return std::move(p).error();
  if (auto slot = validate_clip_slot_arg(tool, p->slot); !slot) return std::move(slot).error();
  return {};
}

// The slot is judged first, then whether anything is to be changed, then the color. Slot 16 with
// no other field is thus reported as a bad slot, and slot 3 with colorIndex 8 alone gets as far as
// the color check.
Validation v_clips_set(std::string_view tool, const json& args) {
  auto p = parse_args<ClipsSetParams>(tool, args);
  if (!p) return std::move(p).error();
  if (auto slot = validate_clip_slot_arg(tool, p->slot); !slot) return std::move(slot).error();
  if (!p->volume && !p->pitch_semitones && !p->mode && !p->name && !p->color_index) {
    return refuse(tool, "at least one of volume, pitchSemitones, mode, name, colorIndex is required");
  }
  // The presence check above tests whether the optional is set, so colorIndex 0 counts as given
  // and is in range.
  if (p->color_index && *p->color_index > kMaxColorIndex) {
    return refuse(tool, "colorIndex must be 0-" + std::to_string(kMaxColorIndex) + " (got " +
                            std::to_string(*p->color_index) + ")");
  }
  return {};
}

Validation v_deck_loop(std::string_view tool, const json& args) {
  auto p = parse_args<DeckLoopParams>(tool, args);
  if (!p) return std::move(p).error();
  // Checks that beats is there, not how large it is.
  if (p->enabled && !p->beats) return refuse(tool, "beats is required when enabling a loop");
  return {};
}

Validation v_midi_learn(std::string_view tool, const json& args) {
  auto p = parse_args<mp::MidiLearnParams>(tool, args);
  if (!p) return std::move(p).error();
  // The action is demanded for Assign alone; other modes pass with or without one.
  if (p->mode == mp::MidiLearnMode::Assign && !p->action) {
    return refuse(tool, "assign needs action in map-TOML shape, e.g. {\"type\": \"PlayPause\"}");
  }
  // A longer wait is refused rather than shortened; 5000 itself passes.
  if (p->wait_ms && *p->wait_ms > kMaxLearnWaitMs) return refuse(tool, "waitMs must be 0-5000");
  return {};
}

Validation v_midi_load_map(std::string_view tool, const json& args) {
  auto p = parse_args<mp::MidiLoadMapParams>(tool, args);
  if (!p) return std::move(p).error();
  // Rejects blank text only; whether the name or path leads to a map is not looked into here.
  if (blank(p->map)) return refuse(tool, "map must not be empty (a device_name/file name, a .toml path, auto, or none)");
  return {};
}

Validation v_crate_query(std::string_view tool, const json& args) {
  auto p = parse_args<mp::CrateQueryParams>(tool, args);
  if (!p) return std::move(p).error();
  return check_rules(tool, p->rules);
}

Validation v_prep_import(std::string_view tool, const json& args) {
  auto p = parse_args<mp::PrepImportStartParams>(tool, args);
  if (!p) return std::move(p).error();
  // The sense is the reverse of the results above: a value is the refusal text, and an empty
  // optional means the folders are accepted.
  if (auto refusal = mcp_ops::validate_import_folders(p->folders)) return refuse(tool, *refusal);
  return {};
}

Validation v_record_start(std::string_view tool, const json& args) {
  auto p = parse_args<mp::RecordStartParams>(tool, args);
  if (!p) return std::move(p).error();
  // The parser serves purely as a test and its result is dropped; leaving the format out is
  // allowed.
  if (p->format && !set_recording::parse_record_format(*p->format)) {
    return refuse(tool, "format must be 'wav' or 'wav+aac' (got '" + *p->format + "')");
  }
  return {};
}

Validation v_track_tag(std::string_view tool, const json& args) {
  auto p = parse_args<mp::TrackTagParams>(tool, args);
  if (!p) return std::move(p).error();
  if (auto c = ensure_confirm(p->confirm, tool); !c) return c;
  // One usable name is enough: ["", "house"] passes with its blank entry still in the list, while
  // [] and [" "] are refused.
  for (const std::string& tag : p->tags) {
    if (!blank(tag)) return {};
  }
  return refuse(tool, "tags must contain at least one non-empty name");
}

Validation v_acoustid_set(std::string_view tool, const json& args) {
  auto p = parse_args<mp::PrepSetAcoustidKeyParams>(tool, args);
  if (!p) return std::move(p).error();
  if (auto c = ensure_confirm(p->confirm, tool); !c) return c;
  if (blank(p->key)) return refuse(tool, "key must not be empty");
  return {};
}

Validation v_crate_create(std::string_view tool, const json& args) {
  auto p = parse_args<mp::CrateCreateParams>(tool, args);
  if (!p) return std::move(p).error();
  if (auto c = ensure_confirm(p->confirm, tool); !c) return c;
  if (blank(p->name)) return refuse(tool, "name must not be empty");
  // Rules are optional for a new crate, but when given they must parse, as for a query.
  if (p->rules) return check_rules(tool, *p->rules);
  return {};
}

Validation v_crate_update(std::string_view tool, const json& args) {
  auto p = parse_args<mp::CrateUpdateParams>(tool, args);
  if (!p) return std::move(p).error();
  if (auto c = ensure_confirm(p->confirm, tool); !c) return c;
  // An explicit false is treated like an absent member. A call with only moveToRoot false is
  // therefore refused as changing nothing, and parentCrateId together with moveToRoot false is no
  // conflict.
  const bool to_root = p->move_to_root.value_or(false);
  if (!p->name && !p->parent_crate_id && !p->color && !p->rules && !to_root) {
    return refuse(tool, "at least one of name, parentCrateId, moveToRoot, color, rules is required");
  }
  if (p->parent_crate_id && to_root) return refuse(tool, "parentCrateId and moveToRoot are mutually exclusive");
  if (p->rules) return check_rules(tool, *p->rules);
  return {};
}

Validation v_crate_edit_tracks(std::string_view tool, const json& args) {
  auto p = parse_args<mp::CrateEditTracksParams>(tool, args);
  if (!p) return std::move(p).error();
  if (auto c = ensure_confirm(p->confirm, tool); !c) return c;
  // Only emptiness is checked; repeated ids pass.
  if (p->track_ids.empty()) return refuse(tool, "trackIds must not be empty");
  return {};
}

Validation v_playlist_track_ids(std::string_view tool, const json& args) {
  auto p = parse_args<mp::PlaylistTrackIdsParams>(tool, args);
  if (!p) return std::move(p).error();
  if (auto c = ensure_confirm(p->confirm, tool); !c) return c;
  if (p->track_ids.empty()) return refuse(tool, "trackIds must not be empty");
  return {};
}

}  // namespace torvex::mcp
