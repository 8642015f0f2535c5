// The asynchronous commands on the shell's own deck-side states: the mixer
// model, the effect rack, the loop engine and the recorder. Each takes its
// state first, then its JSON arguments.

#include <cstdint>
#include <optional>
#include <string>

#include "effects_commands/effects_commands.h"
#include "loop_commands/loop_commands.h"
#include "mixer_commands/mixer_commands.h"
#include "recording_commands/recording_commands.h"
#include "webshell/routes_async.h"
#include "webshell/routes_async_args.h"

namespace torvex::webshell::routes {

using effects_commands::EffectsEngineState;
using loop_commands::LoopState;
using mixer_commands::MixerState;
using recording_commands::RecordingState;
using std::optional;
using std::string;

// ---- Mixer (MixerState)

void route_set_crossfader_position(const ShellHandle& shell, Invocation& call) {
  // MixerState is looked up before `position` is read, and a failed lookup returns at once. With
  // no mixer registered, a call that also lacks `position` is therefore rejected for `state`, not
  // for the argument. The shared_ptr inside with_state_args keeps the mixer alive until this
  // lambda has returned.
  with_state_args<MixerState, float>(shell, call, "state", {"position"}, [](const MixerState& state, float position) {
    // The lambda returns the operation's outcome and leaves `call` alone, because with_args makes
    // the answer from what comes back. Answering here as well would answer the same call twice.
    return mixer_commands::set_crossfader_position(state, position);
  });
}

// The curve is passed on as the text that came in. Nothing here checks it, so which names are
// accepted is decided by the mixer layer.
void route_set_crossfader_curve(const ShellHandle& shell, Invocation& call) {
  with_state_args<MixerState, string>(
      shell, call, "state", {"curve"},
      [](const MixerState& state, const string& curve) { return mixer_commands::set_crossfader_curve(state, curve); });
}

// Kinds, keys and lambda parameters pair up by position: `string` reads `deck`, `float` reads
// `volume`. A call with deck "A" and volume 0.5 becomes set_deck_volume(state, "A", 0.5f).
// Reordering one of the three lists means reordering the other two.
void route_set_deck_volume(const ShellHandle& shell, Invocation& call) {
  with_state_args<MixerState, string, float>(shell, call, "state", {"deck", "volume"},
                                             [](const MixerState& state, const string& deck, float volume) {
                                               return mixer_commands::set_deck_volume(state, deck, volume);
                                             });
}

// `gainDb` is the name looked up in the caller's JSON, while gain_db is only a local name.
// Renaming the parameter changes nothing outside, but renaming the key breaks callers. The value
// is forwarded without clamping here.
void route_set_deck_gain(const ShellHandle& shell, Invocation& call) {
  with_state_args<MixerState, string, float>(shell, call, "state", {"deck", "gainDb"},
                                             [](const MixerState& state, const string& deck, float gain_db) {
                                               return mixer_commands::set_deck_gain(state, deck, gain_db);
                                             });
}

// This has the same kinds and argument order as route_set_deck_gain, so only the `trimDb` key and
// the operation tell them apart. A mix-up between the two operations would compile without a
// complaint.
void route_set_deck_trim(const ShellHandle& shell, Invocation& call) {
  with_state_args<MixerState, string, float>(shell, call, "state", {"deck", "trimDb"},
                                             [](const MixerState& state, const string& deck, float trim_db) {
                                               return mixer_commands::set_deck_trim(state, deck, trim_db);
                                             });
}

// The caller sends the wanted setting in `enabled`. This body does not read the current cue first
// and flip it, so a front end has to know which value it wants.
void route_toggle_headphone_cue(const ShellHandle& shell, Invocation& call) {
  with_state_args<MixerState, string, bool>(shell, call, "state", {"deck", "enabled"},
                                            [](const MixerState& state, const string& deck, bool enabled) {
                                              return mixer_commands::toggle_headphone_cue(state, deck, enabled);
                                            });
}

// No deck is read here, so the lambda has one value after the state. The volume reaches the mixer
// layer as sent, with no range check on the way.
void route_set_master_volume(const ShellHandle& shell, Invocation& call) {
  with_state_args<MixerState, float>(shell, call, "state", {"volume"}, [](const MixerState& state, float volume) {
    return mixer_commands::set_master_volume(state, volume);
  });
}

void route_set_master_cue_mix(const ShellHandle& shell, Invocation& call) {
  with_state_args<MixerState, float>(shell, call, "state", {"mix"}, [](const MixerState& state, float mix) {
    return mixer_commands::set_master_cue_mix(state, mix);
  });
}

// With no argument kinds the key array has length zero, which is what the empty braces build.
// with_args then calls the lambda with no values and the state is added in front. The call can
// still be rejected when the mixer is not registered.
void route_get_mixer_state(const ShellHandle& shell, Invocation& call) {
  with_state_args<MixerState>(shell, call, "state", {},
                              [](const MixerState& state) { return mixer_commands::get_mixer_state(state); });
}

void route_get_vu_levels(const ShellHandle& shell, Invocation& call) {
  with_state_args<MixerState>(shell, call, "state", {},
                              [](const MixerState& state) { return mixer_commands::get_vu_levels(state); });
}

// ---- Effects (EffectsEngineState)

void route_set_eq_band(const ShellHandle& shell, Invocation& call) {
  // Band and value are forwarded as read, and an unknown band is not caught here.
  // route_set_eq_gain takes the same two keys with the same kinds but runs a different operation,
  // so keep each body tied to its own call.
  with_state_args<EffectsEngineState, string, float>(
      shell, call, "state", {"band", "value"}, [](const EffectsEngineState& state, const string& band, float value) {
        return effects_commands::set_eq_band(state, band, value);
      });
}

void route_set_eq_gain(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState, string, float>(
      shell, call, "state", {"band", "value"}, [](const EffectsEngineState& state, const string& band, float value) {
        return effects_commands::set_eq_gain(state, band, value);
      });
}

// The second kind is `bool` where the band and gain bodies read a `float`, and its key is
// `enabled` rather than `value`. Both have to change together if the argument ever does.
void route_set_eq_kill(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState, string, bool>(
      shell, call, "state", {"band", "enabled"}, [](const EffectsEngineState& state, const string& band, bool enabled) {
        return effects_commands::set_eq_kill(state, band, enabled);
      });
}

// Despite the name, the target value comes from the caller in `enabled`, just as in
// route_set_eq_kill. The two bodies read identical arguments and differ only in the operation they
// run.
void route_toggle_eq_kill(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState, string, bool>(
      shell, call, "state", {"band", "enabled"}, [](const EffectsEngineState& state, const string& band, bool enabled) {
        return effects_commands::toggle_eq_kill(state, band, enabled);
      });
}

// The effect is picked by its text at run time, so one command serves several effects. Adding an
// effect needs no change here as long as its name is understood by the effects layer.
void route_toggle_effect(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState, string, bool>(
      shell, call, "state", {"effect", "enabled"},
      [](const EffectsEngineState& state, const string& effect, bool enabled) {
        return effects_commands::toggle_effect(state, effect, enabled);
      });
}

// One named parameter is set per call, with both name and value required. route_set_reverb takes
// its three values under fixed keys instead, and can receive some of them without the others.
void route_set_reverb_parameter(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState, string, float>(
      shell, call, "state", {"parameter", "value"},
      [](const EffectsEngineState& state, const string& parameter, float value) {
        return effects_commands::set_reverb_parameter(state, parameter, value);
      });
}

// Absent values stay empty optionals and are handed on that way, so the effects layer can tell
// "not sent" from 0. A call with only mix 0.25 becomes set_reverb(state, 0.25f, nullopt, nullopt).
void route_set_reverb(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState, optional<float>, optional<float>, optional<float>>(
      shell, call, "state", {"mix", "roomSize", "damping"},
      [](const EffectsEngineState& state, optional<float> mix, optional<float> room_size, optional<float> damping) {
        return effects_commands::set_reverb(state, mix, room_size, damping);
      });
}

void route_set_delay_parameter(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState, string, float>(
      shell, call, "state", {"parameter", "value"},
      [](const EffectsEngineState& state, const string& parameter, float value) {
        return effects_commands::set_delay_parameter(state, parameter, value);
      });
}

// The three values share one type, so the compiler cannot notice a swap. `mix` comes last here but
// first in route_set_reverb, which makes copying the key list from one to the other an easy way to
// set the wrong value.
void route_set_delay(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState, optional<float>, optional<float>, optional<float>>(
      shell, call, "state", {"time", "feedback", "mix"},
      [](const EffectsEngineState& state, optional<float> time, optional<float> feedback, optional<float> mix) {
        return effects_commands::set_delay(state, time, feedback, mix);
      });
}

// Cutoff and resonance are plain floats here, not optionals, so a caller must send both along with
// the type. To change just one of them there are the separate cutoff and resonance commands below.
void route_set_filter(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState, string, float, float>(
      shell, call, "state", {"filterType", "cutoff", "resonance"},
      [](const EffectsEngineState& state, const string& filter_type, float cutoff, float resonance) {
        return effects_commands::set_filter(state, filter_type, cutoff, resonance);
      });
}

void route_set_filter_cutoff(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState, float>(
      shell, call, "state", {"cutoff"},
      [](const EffectsEngineState& state, float cutoff) { return effects_commands::set_filter_cutoff(state, cutoff); });
}

void route_set_filter_resonance(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState, float>(shell, call, "state", {"resonance"},
                                             [](const EffectsEngineState& state, float resonance) {
                                               return effects_commands::set_filter_resonance(state, resonance);
                                             });
}

// The flag comes without an effect name and goes to a separate operation from route_toggle_effect,
// which needs one. Neither body calls the other.
void route_set_effects_enabled(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState, bool>(shell, call, "state", {"enabled"},
                                            [](const EffectsEngineState& state, bool enabled) {
                                              return effects_commands::set_effects_enabled(state, enabled);
                                            });
}

void route_get_effects_state(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState>(shell, call, "state", {}, [](const EffectsEngineState& state) {
    return effects_commands::get_effects_state(state);
  });
}

// The name is required and the description optional. The description is taken by value because it
// is moved onward, while the name is only read and stays a const reference.
void route_save_effects_preset(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState, string, optional<string>>(
      shell, call, "state", {"name", "description"},
      [](const EffectsEngineState& state, const string& name, optional<string> description) {
        // After this move `description` must not be read again in the lambda. The move spares a
        // copy of the text if the layer takes it by value.
        return effects_commands::save_effects_preset(state, name, std::move(description));
      });
}

// Only the preset's name is sent; the rack to load it into is the registered state. Failure to
// find or read a preset comes back through the returned outcome, not through the argument checks.
void route_load_effects_preset(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState, string>(shell, call, "state", {"name"},
                                              [](const EffectsEngineState& state, const string& name) {
                                                return effects_commands::load_effects_preset(state, name);
                                              });
}

void route_list_effects_presets(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState>(shell, call, "state", {}, [](const EffectsEngineState& state) {
    return effects_commands::list_effects_presets(state);
  });
}

void route_delete_effects_preset(const ShellHandle& shell, Invocation& call) {
  with_state_args<EffectsEngineState, string>(shell, call, "state", {"name"},
                                              [](const EffectsEngineState& state, const string& name) {
                                                return effects_commands::delete_effects_preset(state, name);
                                              });
}

// ---- Loops (LoopState): the track id is a text here

void route_set_loop_region(const ShellHandle& shell, Invocation& call) {
  // The order here is track, start, end, enabled, deck. Start and end are both `double`, so
  // swapping their keys would compile and reverse the region. This body does not check that the
  // end lies after the start.
  with_state_args<LoopState, string, double, double, bool, optional<string>>(
      shell, call, "state", {"trackId", "startTime", "endTime", "enabled", "deck"},
      [](const LoopState& state, const string& track_id, double start_time, double end_time, bool enabled,
         const optional<string>& deck) {
        // view_of points into the text held by `deck`, which lives only until this lambda returns.
        // An absent deck becomes an absent view, not an empty text, so the loop layer can still
        // tell the two apart.
        return loop_commands::set_loop_region(state, track_id, start_time, end_time, enabled, view_of(deck));
      });
}

// Only the flag is required. Without a deck the call goes on as toggle_loop(state, enabled,
// nullopt), and the choice of what that means is left to the loop layer.
void route_toggle_loop(const ShellHandle& shell, Invocation& call) {
  with_state_args<LoopState, bool, optional<string>>(
      shell, call, "state", {"enabled", "deck"},
      [](const LoopState& state, bool enabled, const optional<string>& deck) {
        return loop_commands::toggle_loop(state, enabled, view_of(deck));
      });
}

// `beats` is read as an unsigned 32-bit integer, whereas the position and the tempo are doubles
// next to each other and could be swapped unnoticed. The tempo is supplied by the caller, and a
// value of 0 is not filtered out here.
void route_set_auto_loop(const ShellHandle& shell, Invocation& call) {
  with_state_args<LoopState, string, std::uint32_t, double, double, optional<string>>(
      shell, call, "state", {"trackId", "beats", "currentPosition", "bpm", "deck"},
      [](const LoopState& state, const string& track_id, std::uint32_t beats, double current_position, double bpm,
         const optional<string>& deck) {
        return loop_commands::set_auto_loop(state, track_id, beats, current_position, bpm, view_of(deck));
      });
}

// The deck is the sole argument and may be missing, so a call with no arguments of its own still
// reaches clear_loop, with an absent view.
void route_clear_loop(const ShellHandle& shell, Invocation& call) {
  with_state_args<LoopState, optional<string>>(shell, call, "state", {"deck"},
                                               [](const LoopState& state, const optional<string>& deck) {
                                                 return loop_commands::clear_loop(state, view_of(deck));
                                               });
}

void route_get_loop_state(const ShellHandle& shell, Invocation& call) {
  with_state_args<LoopState>(shell, call, "state", {},
                             [](const LoopState& state) { return loop_commands::get_loop_state(state); });
}

// The track id stays a text, as in the other loop bodies that take one. It is not parsed into a
// number here, so an id that makes no sense is for the loop layer to refuse.
void route_cache_beatgrid_for_loop(const ShellHandle& shell, Invocation& call) {
  with_state_args<LoopState, string>(shell, call, "state", {"trackId"},
                                     [](const LoopState& state, const string& track_id) {
                                       return loop_commands::cache_beatgrid_for_loop(state, track_id);
                                     });
}

// ---- Recording (RecordingState)

void route_start_recording(const ShellHandle& shell, Invocation& call) {
  // The recorder is taken by mutable reference, unlike the const mixer, effects and loop states
  // above. Capturing `shell` by reference works because with_state_args runs the lambda before it
  // returns, while the caller's handle is still there.
  with_state_args<RecordingState, string, optional<std::uint32_t>>(
      shell, call, "state", {"outputPath", "sampleRate"},
      [&shell](RecordingState& state, const string& output_path, optional<std::uint32_t> sample_rate) {
        // An absent sample rate is passed on as an empty optional, not replaced by a number here.
        // A default therefore has to be looked for in the recording layer.
        return recording_commands::start_recording(state, shell, output_path, sample_rate);
      });
}

// Stopping takes no path, as the operation gets nothing but the RecordingState that
// route_start_recording also uses. The two must keep naming the same state type to meet on one
// recorder.
void route_stop_recording(const ShellHandle& shell, Invocation& call) {
  with_state_args<RecordingState>(shell, call, "state", {},
                                  [](RecordingState& state) { return recording_commands::stop_recording(state); });
}

void route_get_recording_state(const ShellHandle& shell, Invocation& call) {
  with_state_args<RecordingState>(shell, call, "state", {},
                                  [](RecordingState& state) { return recording_commands::get_recording_state(state); });
}

// Cancelling has the same shape as stopping and differs only in the operation called, so confusing
// the two would compile and end a recording in the wrong way.
void route_cancel_recording(const ShellHandle& shell, Invocation& call) {
  with_state_args<RecordingState>(shell, call, "state", {},
                                  [](RecordingState& state) { return recording_commands::cancel_recording(state); });
}

}  // namespace torvex::webshell::routes
