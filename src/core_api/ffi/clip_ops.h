#pragma once

// The sampler's core operations: load a file into one of the sixteen pads,
// launch, release, stop and clear it, edit its mode, name, colour, pitch and
// volume, set the sampler-wide launch quantize and bus gain, and read the
// whole sampler back as JSON.
//
// Every slot operation first refuses a slot above 15; the editing ones then
// mark the slot as edited in this process (ffi_common/clip_marks.h) before they
// check their own argument or look for the engine, act, and finally write
// the slot's setting row. Launch, release and stop change nothing stored.
// Any thread. ffi_clip_load decodes the whole file and detects its tempo on
// the caller's thread; everything else returns at once.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "clip_engine/clip_engine.h"
#include "ffi_common/ffi_error.h"

namespace torvex::audio_engine {
class RealtimeEngine;
}

namespace torvex::ffi {

inline constexpr std::string_view kClipModeMessage = "mode must be 'one_shot', 'toggle_loop', or 'hold'";
inline constexpr std::string_view kClipQuantizeMessage = "quantize must be 'off', 'beat', 'bar', or 'phrase'";
inline constexpr std::string_view kClipsUnavailableMessage = "realtime engine unavailable";

// One slot object (thirteen keys in byte order) from one copy each of the
// parameter block, the published pad states and the configuration mirror.
// `slot` must be 0..15.
nlohmann::json clip_slot_json(const audio_engine::RealtimeEngine& engine, std::uint8_t slot);
// {"bus_gain", "quantize", "slots"}: the whole sampler from one copy each.
nlohmann::json clips_state_value(const audio_engine::RealtimeEngine& engine);
// The same from copies the caller took (the engine's clip_states and
// clip_config_snapshot and its parameter block's pads).
nlohmann::json clips_state_value(const clip_engine::ClipParamsFrame& params,
                                 const std::array<std::pair<std::uint8_t, float>, clip_engine::kClipSlots>& states,
                                 const clip_engine::ClipConfigs& configs);
// clips_state_value of the running engine, or {"bus_gain": null, "error":
// "realtime engine unavailable", "quantize": null, "slots": null}.
nlohmann::json clips_state_or_unavailable();

// Answers the slot object as text.
FfiResult<std::string> ffi_clip_load(std::uint8_t slot, std::string_view path);
// Velocity / 127 (1.0 without one).
FfiResult<void> ffi_clip_launch(std::uint8_t slot, std::optional<std::uint8_t> velocity);
FfiResult<void> ffi_clip_release(std::uint8_t slot);
FfiResult<void> ffi_clip_stop(std::uint8_t slot);
FfiResult<void> ffi_clip_clear(std::uint8_t slot);
FfiResult<void> ffi_clip_set_volume(std::uint8_t slot, float value);
FfiResult<void> ffi_clip_set_pitch(std::uint8_t slot, float semitones);
FfiResult<void> ffi_clip_set_mode(std::uint8_t slot, std::string_view mode);
// White space trimmed from both ends; an empty name removes it.
FfiResult<void> ffi_clip_set_name(std::uint8_t slot, std::string_view name);
FfiResult<void> ffi_clip_set_color(std::uint8_t slot, std::uint8_t color_index);
FfiResult<void> ffi_clips_set_quantize(std::string_view mode);
FfiResult<void> ffi_clips_set_bus_gain(float value);
// The sampler state object as text; never fails.
std::string ffi_clips_state();

}  // namespace torvex::ffi
