#pragma once

// The web-view shell's effect rack: the overall switch, a three-band EQ
// with kills, reverb, delay and filter, on the shell's own effects state
// (EffectsEngineState), and the named presets of that state kept in the
// library's effects_presets table.
//
// Every setter changes the state under the effects lock and then, still
// holding it, pushes the whole state into the engine's global effects block
// (sync_engine_effects); the EQ setters also set the band on all four engine
// decks. Names (effects, bands, parameters, filter types) are compared
// exactly. A preset save writes the state as compact JSON; a load reads it
// back strictly and replaces the state whole, without clamping and without
// a push. The effects lock and the database lock are never held together.
//
// Threads: any; the effects lock serialises the commands and the push.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "audio_processor/audio_processor.h"
#include "effects/eq.h"
#include "foundation/poison_mutex.h"
#include "shell_handle/shell_handle.h"

namespace torvex::effects_commands {

using webshell::CommandAnswer;

// The state record, also the stored form of a preset. JSON keys in the
// declared order; the EQ's record is the effect's own (effects::eq::EqState:
// "low", "mid", "high", "low_kill", "mid_kill", "high_kill").
struct ReverbStateSnapshot {
  bool enabled = false;
  float mix = 0.0f;
  float room_size = 0.0f;
  float damping = 0.0f;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("enabled", s.enabled);
    v("mix", s.mix);
    v("room_size", s.room_size);
    v("damping", s.damping);
  }
};
struct DelayStateSnapshot {
  bool enabled = false;
  float time_ms = 0.0f;
  float feedback = 0.0f;
  float mix = 0.0f;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("enabled", s.enabled);
    v("time_ms", s.time_ms);
    v("feedback", s.feedback);
    v("mix", s.mix);
  }
};
struct FilterStateSnapshot {
  bool enabled = false;
  std::string filter_type;  // "lowpass", "highpass" or "bandpass"
  float cutoff_hz = 0.0f;
  float resonance = 0.0f;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("enabled", s.enabled);
    v("filter_type", s.filter_type);
    v("cutoff_hz", s.cutoff_hz);
    v("resonance", s.resonance);
  }
};
struct EffectsStateSnapshot {
  bool enabled = true;
  effects::eq::EqState eq;
  ReverbStateSnapshot reverb;
  DelayStateSnapshot delay;
  FilterStateSnapshot filter;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("enabled", s.enabled);
    v("eq", s.eq);
    v("reverb", s.reverb);
    v("delay", s.delay);
    v("filter", s.filter);
  }
};

// The shell's effects state behind its lock.
struct LockedEffects {
  explicit LockedEffects(std::uint32_t sample_rate) : state(sample_rate) {}
  foundation::PoisonMutex mutex;
  audio_processor::EffectsState state;
};

// The managed state: the effects state and the database slot of the
// presets.
class EffectsEngineState {
 public:
  explicit EffectsEngineState(std::uint32_t sample_rate) : effects(std::make_shared<LockedEffects>(sample_rate)) {}

  const std::shared_ptr<LockedEffects> effects;

  // The shell's shared library database, or null before it is set.
  std::shared_ptr<webshell::SharedDatabaseHandle> database() const;
  void set_database(std::shared_ptr<webshell::SharedDatabaseHandle> db);

 private:
  mutable std::mutex slot_mutex_;
  std::shared_ptr<webshell::SharedDatabaseHandle> database_;
};

// A state at `sample_rate` (the shell passes 44100; it sizes the shell's
// own processors, at least 5000 Hz): switch on, EQ flat, reverb, delay and
// filter off at their defaults; the database slot empty.
std::shared_ptr<EffectsEngineState> init_effects_engine(std::uint32_t sample_rate);
// Puts the shell's database into the slot, replacing an earlier one.
void set_effects_database(EffectsEngineState& state, std::shared_ptr<webshell::SharedDatabaseHandle> db);
// Pushes the state into the engine's global effects block, each value
// clamped (the flanger, phaser, gater and roll values stay as they are).
// Nothing with TORVEX_HEADLESS set or without an engine; obtaining the
// engine may start it. Call with the effects lock held.
void sync_engine_effects(const audio_processor::EffectsState& effects);
// The state's values as the record above.
EffectsStateSnapshot snapshot(const audio_processor::EffectsState& effects);

// A broken effects lock: "Failed to lock effects: " and its text. Every
// setter answers null.

// The band "low", "mid" or "high" (any other text changes nothing and is no
// error), clamped to 0..1; also on engine decks a..d. set_eq_gain is the same.
CommandAnswer set_eq_band(const EffectsEngineState& state, std::string_view band, float value);
CommandAnswer set_eq_gain(const EffectsEngineState& state, std::string_view band, float value);
// The band's kill set to `enabled`; also on engine decks a..d.
// toggle_eq_kill is the same (it sets, it does not flip).
CommandAnswer set_eq_kill(const EffectsEngineState& state, std::string_view band, bool enabled);
CommandAnswer toggle_eq_kill(const EffectsEngineState& state, std::string_view band, bool enabled);
// "delay", "reverb" or "filter", else "Unknown effect: " + the name.
CommandAnswer toggle_effect(const EffectsEngineState& state, std::string_view effect, bool enabled);
// "mix", "room_size" or "damping", clamped to 0..1; else "Unknown reverb
// parameter: " + the name.
CommandAnswer set_reverb_parameter(const EffectsEngineState& state, std::string_view parameter, float value);
// Each value given, clamped to 0..1.
CommandAnswer set_reverb(const EffectsEngineState& state, std::optional<float> mix, std::optional<float> room_size,
                         std::optional<float> damping);
// "time" (1..2000 ms), "feedback" (0..0.95) or "mix" (0..1); else
// "Unknown delay parameter: " + the name.
CommandAnswer set_delay_parameter(const EffectsEngineState& state, std::string_view parameter, float value);
CommandAnswer set_delay(const EffectsEngineState& state, std::optional<float> time_ms, std::optional<float> feedback,
                        std::optional<float> mix);
// "lowpass", "highpass" or "bandpass" (else "Unknown filter type: " + the
// text), cutoff 20..20000 Hz, resonance 0..1; the filter stays on or off.
CommandAnswer set_filter(const EffectsEngineState& state, std::string_view filter_type, float cutoff_hz,
                         float resonance);
CommandAnswer set_filter_cutoff(const EffectsEngineState& state, float cutoff_hz);
CommandAnswer set_filter_resonance(const EffectsEngineState& state, float resonance);
CommandAnswer set_effects_enabled(const EffectsEngineState& state, bool enabled);
// The snapshot; pushes nothing.
CommandAnswer get_effects_state(const EffectsEngineState& state);

// ---- presets -------------------------------------------------------------------
// An empty database slot: "Database not available". A broken database lock:
// "Failed to lock database: " and its text.

// Stores the current state under `name` (replacing that preset's values
// and description, keeping its id and creation time). "Failed to save
// preset: " + the database error.
CommandAnswer save_effects_preset(const EffectsEngineState& state, std::string_view name,
                                  std::optional<std::string> description);
// Replaces the state with the stored preset. "Failed to load preset: " +
// the database error ("Query returned no rows" for an unknown name), or
// "Failed to deserialize preset: " + where the stored text breaks the
// record's rules; the state then stays as it was.
CommandAnswer load_effects_preset(const EffectsEngineState& state, std::string_view name);
// [{"id", "name", "description", "created_at", "updated_at"}] by name in
// byte order. "Failed to list presets: " + the database error.
CommandAnswer list_effects_presets(const EffectsEngineState& state);
// An unknown name is no error. "Failed to delete preset: " + the database error.
CommandAnswer delete_effects_preset(const EffectsEngineState& state, std::string_view name);

}  // namespace torvex::effects_commands
