// The registry's view of the shell's handle, and the sampler writes of the
// shell's tools.

#include <algorithm>

#include "audio_engine/realtime_engine.h"
#include "ffi/clip_settings.h"
#include "mixer_commands/mixer_commands.h"
#include "shell_mcp/shell_mcp.h"

namespace torvex::mcp {

namespace {

// Copies the meter readings along with the settings, so readers see levels too. The hold time is
// narrowed to float here, one more reason it is not written back.
ShellMixerChannel channel_of(const mixer::DeckState& d) {
  ShellMixerChannel c;
  c.volume = d.volume;
  c.gain_db = d.gain_db;
  c.trim_db = d.trim_db;
  c.cue_enabled = d.cue_enabled;
  c.vu_level = d.vu_level;
  c.vu_peak = d.vu_peak;
  c.peak_hold_time = static_cast<float>(d.peak_hold_time);
  return c;
}

// Leaves vu_level, vu_peak and peak_hold_time untouched, so a change function that edits those
// fields has no effect on the mixer.
void store_channel(mixer::DeckState& d, const ShellMixerChannel& c) {
  d.volume = c.volume;
  d.gain_db = c.gain_db;
  d.trim_db = c.trim_db;
  d.cue_enabled = c.cue_enabled;
}

// Takes a plain copy of the mixer, so the caller must hold its mutex only while this runs. Both
// curve enums are converted by number here and in store_values, so their values must stay aligned.
ShellMixerValues values_of(const mixer::Mixer& m) {
  ShellMixerValues v;
  v.crossfader_position = m.crossfader;
  v.crossfader_curve = static_cast<mcp_params::CrossfaderCurveParam>(m.crossfader_curve);
  v.master_volume = m.master_volume;
  v.master_cue_mix = m.master_cue_mix;
  v.deck_a = channel_of(m.deck_a);
  v.deck_b = channel_of(m.deck_b);
  return v;
}

// The meters are the meter service's: only the settable values go back.
void store_values(mixer::Mixer& m, const ShellMixerValues& v) {
  m.crossfader = v.crossfader_position;
  m.crossfader_curve = static_cast<mixer::CrossfaderCurve>(v.crossfader_curve);
  m.master_volume = v.master_volume;
  m.master_cue_mix = v.master_cue_mix;
  store_channel(m.deck_a, v.deck_a);
  store_channel(m.deck_b, v.deck_b);
}

}  // namespace

// A data folder that could not be determined becomes nullopt, and the reason held by the handle is
// not passed on.
std::optional<std::filesystem::path> ShellAccess::framework_data_dir() const {
  const auto& dir = shell_.data_dir();
  if (!dir) return std::nullopt;
  return *dir;
}

// Gives nullopt in three cases: no registered mixer state, a state without a mixer, or a poisoned
// mutex. Callers cannot tell them apart; update_mixer does separate the poisoned case.
std::optional<ShellMixerValues> ShellAccess::mixer_values() const {
  const auto state = shell_.states().get<mixer_commands::MixerState>();
  if (!state || !state->mixer) return std::nullopt;
  // The lock is taken before the poison check and held until the copy is made, so the values
  // belong to one moment.
  auto guard = state->mixer->mutex.lock();
  if (state->mixer->mutex.poisoned()) return std::nullopt;
  return values_of(state->mixer->mixer);
}

// Reads, changes and writes back under one lock, so no other holder of the mutex can slip an
// update in between and have it overwritten. The callback runs with that lock held: keep it short
// and do not call back into mixer_values or update_mixer from it.
ShellHandle::MixerAccess ShellAccess::update_mixer(const std::function<void(ShellMixerValues&)>& change) const {
  const auto state = shell_.states().get<mixer_commands::MixerState>();
  if (!state || !state->mixer) return MixerAccess::Missing;
  auto guard = state->mixer->mutex.lock();
  if (state->mixer->mutex.poisoned()) return MixerAccess::Poisoned;
  // The callback edits a copy, and the model is written only after it returns; if it throws, none
  // of its edits reach the mixer.
  ShellMixerValues values = values_of(state->mixer->mixer);
  change(values);
  store_values(state->mixer->mixer, values);
  return MixerAccess::Changed;
}

// Applies only the fields that are present; absent ones keep their live values. The slot is not
// checked here, so the caller must pass a valid one.
void apply_clips_set(audio_engine::RealtimeEngine& engine, std::size_t slot, const ClipsSetParams& params) {
  auto cells = engine.params();
  // Out-of-range values are pulled to the nearest limit rather than refused: a volume of 1.4
  // becomes 1.0, and a pitch of -20 becomes -12.
  if (params.volume) cells.set_clip_volume(slot, static_cast<float>(std::clamp(*params.volume, 0.0, 1.0)));
  if (params.pitch_semitones)
    cells.set_clip_pitch(slot, static_cast<float>(std::clamp(*params.pitch_semitones, -12.0, 12.0)));
  if (params.mode) cells.set_clip_mode(slot, static_cast<clip_engine::ClipPlayMode>(*params.mode));
  const auto index = static_cast<std::uint8_t>(slot);
  if (params.name) {
    const auto first = params.name->find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
      engine.clip_set_name(index, std::nullopt);
    } else {
      // A non-blank character is known to exist, so last is valid and not before first. For "
      // Kick " first is 2 and last is 5, and substr(2, 4) gives "Kick".
      const auto last = params.name->find_last_not_of(" \t\r\n");
      engine.clip_set_name(index, params.name->substr(first, last - first + 1));
    }
  }
  if (params.color_index) engine.clip_set_color(index, *params.color_index);
}

// Writes what the engine holds, not what a request asked for, so fields a request left out are
// saved with their current values. Call it after the live change.
void persist_clip_slot(const webshell::ShellHandle& app, const audio_engine::RealtimeEngine& engine,
                       std::size_t slot) {
  // Guards both array reads below; a slot past the end is ignored and nothing is stored.
  if (slot >= clip_engine::kClipSlots) return;
  // The row joins two sources: volume, pitch and mode come from this parameter frame, while path,
  // name and colour come from the configuration snapshot.
  const clip_engine::ClipParamsFrame params = engine.params().load().clips;
  const clip_engine::ClipConfigs configs = engine.clip_config_snapshot();
  const auto& p = params.slots[slot];
  const auto& c = configs[slot];
  const auto index = static_cast<std::uint8_t>(slot);
  // Best effort: the live change stands either way.
  (void)webshell::set_setting(app, ffi::clip_setting_key(index),
                              ffi::build_clip_slot_setting(p.volume, p.pitch_semitones, p.mode, c.path, c.name,
                                                           c.color_index));
}

}  // namespace torvex::mcp
