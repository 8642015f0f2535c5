/*
 * Acts on the running engine for the sampler's callers and turns pad state into JSON. The engine
 * is looked up anew in each operation, and its absence becomes that operation's error, except in
 * the state reads, which answer an object of nulls. Edits of one slot pass through edit_slot, so
 * the slot is marked before the body runs. Once an edit has acted, the persist helpers read the
 * engine back and store what it now holds, so saving has to come after the change.
 */
#include "ffi/clip_ops.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "audio_engine/realtime_engine.h"
#include "clip_engine/clip_engine.h"
#include "deck_load/deck_load.h"
#include "ffi/clip_settings.h"
#include "ffi/op_errors.h"
#include "ffi_common/clip_marks.h"
#include "ffi_common/json_text.h"
#include "foundation/unicode.h"

namespace torvex::ffi {
namespace {

using audio_engine::RealtimeEngine;
using clip_engine::kClipSlots;
using nlohmann::json;

constexpr std::uint8_t kMaxColorIndex = 7;

// The callers index sixteen-entry arrays with the slot, so this comes first in each of them. Slot
// 15 passes; slot 16 answers "slot must be 0-15 (got 16)".
FfiResult<void> check_slot(std::uint8_t slot) {
  if (slot < kClipSlots) return {};
  return FfiError(FfiErrorKind::InvalidArgument,
                  "slot must be 0-" + std::to_string(kClipSlots - 1) + " (got " + std::to_string(slot) + ")");
}

// A code other than 1 or 2 reads as "idle", so an unknown one still gives a valid word.
std::string_view state_name(std::uint8_t code) {
  if (code == 1) return "armed";
  if (code == 2) return "playing";
  return "idle";
}

// An absent text becomes an explicit null, so the key stays in the object.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// The state pair holds the play state code first and the progress second. The slot is only written
// out as "index"; the caller must have picked p, state and c for that same slot.
json slot_json_from(std::uint8_t slot, const clip_engine::ClipSlotParams& p, std::pair<std::uint8_t, float> state,
                    const clip_engine::ClipSlotConfig& c) {
  json out = json::object();
  out["bpm"] = c.bpm ? json(*c.bpm) : json(nullptr);
  out["color_index"] = c.color_index;
  out["frames"] = c.frames;
  out["index"] = slot;
  out["load_error"] = optional_text(c.load_error);
  out["loaded"] = c.loaded;
  out["mode"] = std::string(clip_engine::clip_play_mode_name(p.mode));
  out["name"] = optional_text(c.name);
  out["path"] = optional_text(c.path);
  out["pitch_semitones"] = static_cast<double>(p.pitch_semitones);
  out["progress"] = static_cast<double>(state.second);
  out["state"] = std::string(state_name(state.first));
  out["volume"] = static_cast<double>(p.volume);
  return out;
}

// The editing operations: slot check and mark, then the rest of the body,
// then the slot's row (written whether the body succeeded or not, once it
// reached the engine).
template <class Body>
FfiResult<void> edit_slot(std::uint8_t slot, Body&& body) {
  // A refused slot returns before the mark, so a bad number marks nothing.
  if (auto ok = check_slot(slot); !ok) return ok;
  // The mark comes before the body so that a restore checking this slot later leaves it alone. It
  // stays set even when the body then fails, for example because no engine runs.
  mark_clip_slot_touched(slot);
  return body();
}

}  // namespace

// The three copies are taken one after another, so a change made in between can show in one and
// not in another. The slot indexes all three without a check here.
json clip_slot_json(const RealtimeEngine& engine, std::uint8_t slot) {
  const clip_engine::ClipParamsFrame params = engine.params().load().clips;
  const auto states = engine.clip_states();
  const clip_engine::ClipConfigs configs = engine.clip_config_snapshot();
  return slot_json_from(slot, params.slots[slot], states[slot], configs[slot]);
}

json clips_state_value(const RealtimeEngine& engine) {
  return clips_state_value(engine.params().load().clips, engine.clip_states(), engine.clip_config_snapshot());
}

json clips_state_value(const clip_engine::ClipParamsFrame& params,
                       const std::array<std::pair<std::uint8_t, float>, clip_engine::kClipSlots>& states,
                       const clip_engine::ClipConfigs& configs) {
  json slots = json::array();
  // Ascending order makes a pad's place in the array equal to its "index" value.
  for (std::uint8_t slot = 0; slot < kClipSlots; ++slot) {
    slots.push_back(slot_json_from(slot, params.slots[slot], states[slot], configs[slot]));
  }
  json out = json::object();
  out["bus_gain"] = static_cast<double>(params.bus_gain);
  out["quantize"] = std::string(clip_engine::clip_quantize_name(params.quantize));
  out["slots"] = std::move(slots);
  return out;
}

json clips_state_or_unavailable() {
  // The returned pointer is held for the whole read, which keeps the engine alive until the JSON
  // is built.
  if (auto running = audio_engine::running_engine()) return clips_state_value(*running);
  json out = json::object();
  out["bus_gain"] = nullptr;
  out["error"] = std::string(kClipsUnavailableMessage);
  out["quantize"] = nullptr;
  out["slots"] = nullptr;
  return out;
}

FfiResult<std::string> ffi_clip_load(std::uint8_t slot, std::string_view path) {
  if (auto ok = check_slot(slot); !ok) return ok.error();
  mark_clip_slot_touched(slot);
  const std::filesystem::path file{std::string(path)};
  std::error_code ec;
  // The error_code overload does not throw: a missing path, a directory and a failed lookup all
  // give false and end in the same message. This runs before the engine lookup, so a bad path is
  // reported even when no engine runs.
  if (!std::filesystem::is_regular_file(file, ec)) {
    return FfiError(FfiErrorKind::InvalidArgument, "audio file not found: " + std::string(path));
  }
  auto live = running_engine_or_error();
  if (!live) return live.error();
  auto loaded = audio_engine::clip_load(**live, slot, file);
  // Saved before the result is examined, so the row follows the engine's configuration after a
  // failed load as well.
  persist_clip_slot_best_effort(**live, slot);
  if (!loaded) return FfiError(FfiErrorKind::AudioError, loaded.error().to_string());
  // The answer is read back from the engine after the load instead of being built from the
  // arguments.
  return to_json_string(clip_slot_json(**live, slot));
}

FfiResult<void> ffi_clip_launch(std::uint8_t slot, std::optional<std::uint8_t> velocity) {
  if (auto ok = check_slot(slot); !ok) return ok;
  auto live = running_engine_or_error();
  if (!live) return live.error();
  // Velocity 127 gives 1.0 and 64 gives about 0.504; a launch without a velocity counts as full.
  const float v = velocity ? static_cast<float>(static_cast<double>(*velocity) / 127.0) : 1.0f;
  (*live)->clip_launch(slot, v);
  return {};
}

FfiResult<void> ffi_clip_release(std::uint8_t slot) {
  if (auto ok = check_slot(slot); !ok) return ok;
  auto live = running_engine_or_error();
  if (!live) return live.error();
  (*live)->clip_release(slot);
  return {};
}

FfiResult<void> ffi_clip_stop(std::uint8_t slot) {
  if (auto ok = check_slot(slot); !ok) return ok;
  auto live = running_engine_or_error();
  if (!live) return live.error();
  (*live)->clip_stop(slot);
  return {};
}

FfiResult<void> ffi_clip_clear(std::uint8_t slot) {
  return edit_slot(slot, [slot]() -> FfiResult<void> {
    auto live = running_engine_or_error();
    if (!live) return live.error();
    (*live)->clip_clear(slot);
    // The row is not deleted: it is overwritten with what the engine holds for the slot after the
    // clear.
    persist_clip_slot_best_effort(**live, slot);
    return {};
  });
}

FfiResult<void> ffi_clip_set_mode(std::uint8_t slot, std::string_view mode_text) {
  return edit_slot(slot, [slot, mode_text]() -> FfiResult<void> {
    // Parsed inside the body, so an unknown word leaves the slot marked but changes no mode and
    // writes no row.
    const auto mode = clip_engine::parse_clip_play_mode(mode_text);
    if (!mode) return FfiError(FfiErrorKind::InvalidArgument, std::string(kClipModeMessage));
    auto live = running_engine_or_error();
    if (!live) return live.error();
    // params() hands back a handle by value; setting through it changes the engine's live
    // parameters, which the save below reads again.
    audio_engine::AtomicParams params = (*live)->params();
    params.set_clip_mode(slot, *mode);
    persist_clip_slot_best_effort(**live, slot);
    return {};
  });
}

FfiResult<void> ffi_clip_set_name(std::uint8_t slot, std::string_view name) {
  return edit_slot(slot, [slot, name]() -> FfiResult<void> {
    // " Kick " becomes "Kick", and a name of nothing but white space becomes empty and is passed
    // on as no name. The view points into the caller's text, so it is copied into a string for the
    // engine.
    const std::string_view trimmed = foundation::trim_unicode_space(name);
    auto live = running_engine_or_error();
    if (!live) return live.error();
    (*live)->clip_set_name(slot, trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed));
    persist_clip_slot_best_effort(**live, slot);
    return {};
  });
}

FfiResult<void> ffi_clip_set_color(std::uint8_t slot, std::uint8_t color_index) {
  return edit_slot(slot, [slot, color_index]() -> FfiResult<void> {
    // Index 7 is accepted and 8 refused. The check comes before the engine lookup, so the argument
    // error wins when both would apply.
    if (color_index > kMaxColorIndex) {
      return FfiError(FfiErrorKind::InvalidArgument, "color_index must be 0-" + std::to_string(kMaxColorIndex) +
                                                         " (got " + std::to_string(color_index) + ")");
    }
    auto live = running_engine_or_error();
    if (!live) return live.error();
    (*live)->clip_set_color(slot, color_index);
    persist_clip_slot_best_effort(**live, slot);
    return {};
  });
}

FfiResult<void> ffi_clip_set_pitch(std::uint8_t slot, float semitones) {
  return edit_slot(slot, [slot, semitones]() -> FfiResult<void> {
    auto live = running_engine_or_error();
    if (!live) return live.error();
    audio_engine::AtomicParams params = (*live)->params();
    params.set_clip_pitch(slot, semitones);  // clamps to -12..12
    // Has to follow the setter: the row is built from the engine's value, so a request for 15
    // semitones is stored as 12.
    persist_clip_slot_best_effort(**live, slot);
    return {};
  });
}

FfiResult<void> ffi_clip_set_volume(std::uint8_t slot, float value) {
  return edit_slot(slot, [slot, value]() -> FfiResult<void> {
    auto live = running_engine_or_error();
    if (!live) return live.error();
    audio_engine::AtomicParams params = (*live)->params();
    params.set_clip_volume(slot, value);  // clamps to 0..1
    persist_clip_slot_best_effort(**live, slot);
    return {};
  });
}

FfiResult<void> ffi_clips_set_bus_gain(float value) {
  // Gain and quantize share this one mark, so editing either keeps a later restore from bringing
  // back both.
  mark_clips_globals_touched();
  auto live = running_engine_or_error();
  if (!live) return live.error();
  audio_engine::AtomicParams params = (*live)->params();
  params.set_clip_bus_gain(value);  // clamps to 0..1
  persist_clips_globals_best_effort(**live);
  return {};
}

FfiResult<void> ffi_clips_set_quantize(std::string_view mode_text) {
  // Unlike the pad mode, this is parsed before the mark, so an unknown word leaves the stored
  // globals free to be restored.
  const auto quantize = clip_engine::parse_clip_quantize(mode_text);
  if (!quantize) return FfiError(FfiErrorKind::InvalidArgument, std::string(kClipQuantizeMessage));
  mark_clips_globals_touched();
  auto live = running_engine_or_error();
  if (!live) return live.error();
  audio_engine::AtomicParams params = (*live)->params();
  params.set_clip_quantize(*quantize);
  // Writes the quantize and the bus gain rows together, whichever of them was edited.
  persist_clips_globals_best_effort(**live);
  return {};
}

std::string ffi_clips_state() { return to_json_string(clips_state_or_unavailable()); }

}  // namespace torvex::ffi
