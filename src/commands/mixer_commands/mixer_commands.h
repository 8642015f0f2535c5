#pragma once

// The web-view shell's mixer commands: volume, gain, trim and headphone cue
// of decks A and B, crossfader position and curve, master volume, cue mix,
// and the level meters, on the shell's mixer model (MixerState).
//
// Every setter clamps its value, stores it in the mixer model under the
// mixer lock and, when the engine runs (obtaining it may start it), stores
// the same value in the engine's parameter block while still holding the
// lock, so the model and the engine take competing writes in one order.
// The readers report the mixer model; get_vu_levels prefers the engine's
// meters. The meter service (vu_meter_service) tries the same lock.
//
// Threads: any; the mixer lock serialises the commands.

#include <memory>
#include <string_view>

#include "mixer/mixer.h"
#include "vu_meter_service/vu_meter_service.h"
#include "shell_handle/shell_handle.h"

namespace torvex::mixer_commands {

using webshell::CommandAnswer;

// The managed state: the shell's one mixer model behind its lock.
struct MixerState {
  std::shared_ptr<mixer::SharedMixer> mixer = std::make_shared<mixer::SharedMixer>();
};

// A state at the initial values: crossfader 0.0, curve smooth, master
// volume 0.85, cue mix 1.0, decks at volume 0.75, 0 dB gain and trim, cue
// off, meters at 0.
std::shared_ptr<MixerState> init_mixer();

// {"crossfader_position", "crossfader_curve" ("linear", "smooth", "sharp"),
// "master_volume", "master_cue_mix", "deck_a", "deck_b"}, each deck
// {"volume", "gain_db", "trim_db", "cue_enabled"}. The engine is not read.
CommandAnswer get_mixer_state(const MixerState& state);
// {"deck_a_level", "deck_a_peak", "deck_b_level", "deck_b_peak"}: the
// engine's meters, else the mixer model's meter fields.
CommandAnswer get_vu_levels(const MixerState& state);

// "deck" is "a" or "b" in either case, else "Invalid deck: <deck>. Must be
// 'a' or 'b'". A broken lock: "Failed to lock mixer: " and its text.
CommandAnswer set_deck_volume(const MixerState& state, std::string_view deck, float volume);  // 0..1
CommandAnswer set_deck_gain(const MixerState& state, std::string_view deck, float gain_db);   // -96..12 dB
CommandAnswer set_deck_trim(const MixerState& state, std::string_view deck, float trim_db);   // -12..12 dB
// Sets the cue flag to `enabled` (no flip).
CommandAnswer toggle_headphone_cue(const MixerState& state, std::string_view deck, bool enabled);
CommandAnswer set_crossfader_position(const MixerState& state, float position);  // -1..1
// Exactly "linear", "smooth" or "sharp", else "Invalid crossfader curve:
// <curve>. Must be 'linear', 'smooth', or 'sharp'".
CommandAnswer set_crossfader_curve(const MixerState& state, std::string_view curve);
CommandAnswer set_master_volume(const MixerState& state, float volume);  // 0..1
CommandAnswer set_master_cue_mix(const MixerState& state, float mix);    // 0..1

// The meter service's emitter for this shell: each reading goes out as
// "vu-meter-update" through shell.emit, which never blocks.
vu_meter_service::VuEmitter vu_meter_emitter(webshell::ShellHandle shell);

}  // namespace torvex::mixer_commands
