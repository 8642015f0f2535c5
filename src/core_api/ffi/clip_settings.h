#pragma once

// Sampler slots across restarts. Each edit of a slot writes the slot's
// current settings as one JSON row ("clip.N") to the library's settings
// table, and a quantize or bus gain change writes "clips.quantize" and
// "clips.bus_gain". At engine start a detached thread,
// "torvex-clips-rehydrate", reads the rows back once and restores them,
// loading each stored file again.
//
// Live edits mark their slot (or the sampler-wide values) as edited
// (ffi_common/clip_marks.h); the restore leaves a marked slot alone, so a
// value set by the user is never replaced by an older stored one. Marks are
// set, and restored values applied, under the marks' restore lock, and a
// restored load is sent only while its slot is unmarked under the engine's
// mirror lock: an edit always lands after the restored value it races with.
//
// Writing and restoring are best effort: failures are dropped silently.
// Any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "clip_engine/clip_engine.h"
#include "ffi_common/clip_marks.h"
#include "foundation/result.h"

namespace torvex::audio_engine {
class RealtimeEngine;
}

namespace torvex::ffi {

// A stored slot as it was read (values not yet clamped).
struct ClipSlotSetting {
  std::optional<std::string> path;
  std::optional<std::string> name;
  float volume = 0.8f;
  float pitch_semitones = 0.0f;
  clip_engine::ClipPlayMode mode = clip_engine::ClipPlayMode::OneShot;
  std::uint8_t color_index = 0;
  bool operator==(const ClipSlotSetting&) const = default;
};

// "clip." followed by the slot number.
std::string clip_setting_key(std::uint8_t slot);
// Compact JSON {"color_index", "mode", "name", "path", "pitch_semitones",
// "volume"}, floats widened to double.
std::string build_clip_slot_setting(float volume, float pitch_semitones, clip_engine::ClipPlayMode mode,
                                    const std::optional<std::string>& path, const std::optional<std::string>& name,
                                    std::uint8_t color_index);
// The stored text read with each key's fallback; fails only when it is not JSON.
foundation::Result<ClipSlotSetting> parse_clip_slot_setting(std::string_view text);
// The bus gain as stored: six digits after the point ("0.500000").
std::string format_clip_bus_gain(float gain);

// Writes the slot's row from the engine's current values.
void persist_clip_slot_best_effort(const audio_engine::RealtimeEngine& engine, std::uint8_t slot);
// Writes both sampler-wide rows from the engine's current values.
void persist_clips_globals_best_effort(const audio_engine::RealtimeEngine& engine);

// Starts the restore thread unless it was started before in this process.
// A thread that cannot be started is not tried again.
void spawn_clip_rehydrate_once();
// For tests: restore threads started in this process (0 or 1), and whether
// the one started has finished its work.
int clip_rehydrate_threads_started();
bool clip_rehydrate_finished();

}  // namespace torvex::ffi
