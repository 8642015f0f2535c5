/*
 * Changes the effects rack's state on command and copies it to the running audio engine. A setter
 * passes a small change function to change_locked, which takes the effects lock, applies the
 * change, pushes the whole state with sync_engine_effects and answers null. A refused change
 * returns before the push, so the change functions must refuse before they write. EQ changes also
 * go to the engine's decks, within the same lock. Without a running engine the state is still
 * kept, and a later push carries it over in full. The database handle sits behind a separate
 * mutex.
 */
#include "effects_commands/effects_commands.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

#include "audio_engine/realtime_engine.h"
#include "effects/effects.h"

namespace torvex::effects_commands {
namespace {

using audio_processor::EffectsState;
using nlohmann::ordered_json;

// The ranges are kept by clamping, not by refusing: a mix of 1.5 is stored as 1.0 and the command
// still succeeds.
float unit(float v) { return std::clamp(v, 0.0f, 1.0f); }
float delay_time(float ms) { return std::clamp(ms, 1.0f, 2000.0f); }
// Stops short of 1.0, because a delay that feeds back its full signal would never die away.
float delay_feedback(float v) { return std::clamp(v, 0.0f, 0.95f); }
float cutoff(float hz) { return std::clamp(hz, 20.0f, 20000.0f); }

// The exact lower-case names. Both EQ setters test this before they touch the rack or the decks.
bool is_band(std::string_view band) { return band == "low" || band == "mid" || band == "high"; }

// The common frame of the setters: the effects lock, then `change`, which
// answers a rejection (nothing changed) or none; on success the push, still
// under the lock, and null.
CommandAnswer change_locked(const EffectsEngineState& state,
                            const std::function<std::optional<std::string>(EffectsState&)>& change) {
  auto& locked = *state.effects;
  // Held until the function returns, so the change and its push are one step. Otherwise two
  // setters could push in the wrong order and leave the engine with the older values.
  auto guard = locked.mutex.lock();
  // Asked only once the lock is held. A poisoned lock is answered as an error, with nothing
  // changed or pushed.
  if (locked.mutex.poisoned()) return "Failed to lock effects: " + std::string(webshell::kPoisonedLockText);
  if (auto refused = change(locked.state)) return std::move(*refused);
  sync_engine_effects(locked.state);
  return ordered_json(nullptr);
}

// The same for changes that cannot be refused.
CommandAnswer apply_locked(const EffectsEngineState& state, const std::function<void(EffectsState&)>& change) {
  return change_locked(state, [&](EffectsState& e) -> std::optional<std::string> {
    change(e);
    return std::nullopt;
  });
}

// The engine decks' EQ follows the rack's; without an engine the state alone.
void set_decks_eq(const std::function<void(audio_engine::AtomicParams&)>& write) {
  if (auto engine = audio_engine::running_engine()) {
    audio_engine::AtomicParams params = engine->params();
    write(params);
  }
}

// Reads the current settings, replaces the values given and writes all of them back, so absent
// values and the on/off flag survive. The caller must hold the effects lock, or a change made
// between the read and the write would be lost.
void set_reverb_value(EffectsState& e, std::optional<float> mix, std::optional<float> room, std::optional<float> damping) {
  auto r = e.reverb.state();
  if (mix) r.mix = unit(*mix);
  if (room) r.room_size = unit(*room);
  if (damping) r.damping = unit(*damping);
  e.reverb.set_state(r);
}

// Works as set_reverb_value does, but each value has its own range. Time 5000 with feedback 1.0 is
// stored as 2000 ms and 0.95, and the mix stays as it was.
void set_delay_value(EffectsState& e, std::optional<float> time_ms, std::optional<float> feedback,
                     std::optional<float> mix) {
  auto d = e.delay.state();
  if (time_ms) d.time_ms = delay_time(*time_ms);
  if (feedback) d.feedback = delay_feedback(*feedback);
  if (mix) d.mix = unit(*mix);
  e.delay.set_state(d);
}

}  // namespace

// Hands out shared ownership, so a caller can go on using the handle after set_database has put
// another in its place.
std::shared_ptr<webshell::SharedDatabaseHandle> EffectsEngineState::database() const {
  std::lock_guard lock(slot_mutex_);
  return database_;
}

void EffectsEngineState::set_database(std::shared_ptr<webshell::SharedDatabaseHandle> db) {
  std::lock_guard lock(slot_mutex_);
  database_ = std::move(db);
}

std::shared_ptr<EffectsEngineState> init_effects_engine(std::uint32_t sample_rate) {
  return std::make_shared<EffectsEngineState>(sample_rate);
}

void set_effects_database(EffectsEngineState& state, std::shared_ptr<webshell::SharedDatabaseHandle> db) {
  state.set_database(std::move(db));
}

// Takes no lock itself: the caller must hold the effects lock while the state is read. It sends
// every setting, not just the changed one, so one call brings the engine fully in line.
void sync_engine_effects(const EffectsState& e) {
  // Only the variable's presence counts, so setting it to "0" turns the push off as well.
  if (std::getenv("TORVEX_HEADLESS") != nullptr) return;
  auto engine = audio_engine::running_engine();
  if (!engine) return;
  audio_engine::AtomicEffectsParams block = engine->effects();
  block.set_enabled(e.enabled);
  const auto& eq = e.eq.state();
  // Clamped again on the way out, so that a state filled by something other than these setters
  // also reaches the engine within range.
  block.set_eq_band("low", unit(eq.low));
  block.set_eq_band("mid", unit(eq.mid));
  block.set_eq_band("high", unit(eq.high));
  block.set_eq_kill("low", eq.low_kill);
  block.set_eq_kill("mid", eq.mid_kill);
  block.set_eq_kill("high", eq.high_kill);
  const auto& r = e.reverb.state();
  block.set_reverb(r.enabled, unit(r.mix), unit(r.room_size), unit(r.damping));
  const auto& d = e.delay.state();
  block.set_delay(d.enabled, delay_time(d.time_ms), delay_feedback(d.feedback), unit(d.mix));
  const auto& f = e.filter.state();
  block.set_filter(f.enabled, f.filter_type, cutoff(f.cutoff_hz), unit(f.resonance));
}

// Copies the values as stored, without clamping, and turns the filter type into its text name. The
// caller must hold the effects lock for the values to belong together.
EffectsStateSnapshot snapshot(const EffectsState& e) {
  const auto& eq = e.eq.state();
  const auto& r = e.reverb.state();
  const auto& d = e.delay.state();
  const auto& f = e.filter.state();
  return EffectsStateSnapshot{
      e.enabled,
      eq,
      {r.enabled, r.mix, r.room_size, r.damping},
      {d.enabled, d.time_ms, d.feedback, d.mix},
      {f.enabled, std::string(effects::filter::to_string(f.filter_type)), f.cutoff_hz, f.resonance},
  };
}

CommandAnswer set_eq_band(const EffectsEngineState& state, std::string_view band, float value) {
  // Clamped once, before the lock, so that the rack and the decks receive the same number.
  const float v = unit(value);
  return apply_locked(state, [&](EffectsState& e) {
    // An unknown band is not an error here: nothing changes and the answer is still null.
    // toggle_effect, by contrast, refuses unknown names.
    if (!is_band(band)) return;
    e.eq.set_band(band, v);
    set_decks_eq([&](audio_engine::AtomicParams& p) { p.set_eq_band_all(band, v); });
  });
}

CommandAnswer set_eq_gain(const EffectsEngineState& state, std::string_view band, float value) {
  return set_eq_band(state, band, value);
}

CommandAnswer set_eq_kill(const EffectsEngineState& state, std::string_view band, bool enabled) {
  return apply_locked(state, [&](EffectsState& e) {
    if (!is_band(band)) return;
    e.eq.set_kill(band, enabled);
    set_decks_eq([&](audio_engine::AtomicParams& p) { p.set_eq_kill_all(band, enabled); });
  });
}

// Sets the kill to `enabled` and does not flip it, so repeating a call has no further effect.
CommandAnswer toggle_eq_kill(const EffectsEngineState& state, std::string_view band, bool enabled) {
  return set_eq_kill(state, band, enabled);
}

// Each branch copies the effect's settings, changes only the flag and writes them back, so an
// effect switched off and on again keeps its mix and other values. The EQ has no such flag here,
// so "eq" is refused as unknown.
CommandAnswer toggle_effect(const EffectsEngineState& state, std::string_view effect, bool enabled) {
  return change_locked(state, [&](EffectsState& e) -> std::optional<std::string> {
    if (effect == "delay") {
      auto d = e.delay.state();
      d.enabled = enabled;
      e.delay.set_state(d);
    } else if (effect == "reverb") {
      auto r = e.reverb.state();
      r.enabled = enabled;
      e.reverb.set_state(r);
    } else if (effect == "filter") {
      auto f = e.filter.state();
      f.enabled = enabled;
      e.filter.set_state(f);
    } else {
      return "Unknown effect: " + std::string(effect);
    }
    return std::nullopt;
  });
}

// Turns the parameter's name into the one filled argument of set_reverb_value. An unknown name is
// refused before anything is written.
CommandAnswer set_reverb_parameter(const EffectsEngineState& state, std::string_view parameter, float value) {
  return change_locked(state, [&](EffectsState& e) -> std::optional<std::string> {
    if (parameter == "mix") {
      set_reverb_value(e, value, std::nullopt, std::nullopt);
    } else if (parameter == "room_size") {
      set_reverb_value(e, std::nullopt, value, std::nullopt);
    } else if (parameter == "damping") {
      set_reverb_value(e, std::nullopt, std::nullopt, value);
    } else {
      return "Unknown reverb parameter: " + std::string(parameter);
    }
    return std::nullopt;
  });
}

// Several values change under one lock and reach the engine in one push. With none given the
// settings stay the same, but the push still takes place.
CommandAnswer set_reverb(const EffectsEngineState& state, std::optional<float> mix, std::optional<float> room_size,
                         std::optional<float> damping) {
  return apply_locked(state, [&](EffectsState& e) { set_reverb_value(e, mix, room_size, damping); });
}

CommandAnswer set_delay_parameter(const EffectsEngineState& state, std::string_view parameter, float value) {
  return change_locked(state, [&](EffectsState& e) -> std::optional<std::string> {
    // The parameter is called "time" and its value is in milliseconds.
    if (parameter == "time") {
      set_delay_value(e, value, std::nullopt, std::nullopt);
    } else if (parameter == "feedback") {
      set_delay_value(e, std::nullopt, value, std::nullopt);
    } else if (parameter == "mix") {
      set_delay_value(e, std::nullopt, std::nullopt, value);
    } else {
      return "Unknown delay parameter: " + std::string(parameter);
    }
    return std::nullopt;
  });
}

CommandAnswer set_delay(const EffectsEngineState& state, std::optional<float> time_ms, std::optional<float> feedback,
                        std::optional<float> mix) {
  return apply_locked(state, [&](EffectsState& e) { set_delay_value(e, time_ms, feedback, mix); });
}

CommandAnswer set_filter(const EffectsEngineState& state, std::string_view filter_type, float cutoff_hz,
                         float resonance) {
  return change_locked(state, [&](EffectsState& e) -> std::optional<std::string> {
    // The type is the only input that can be refused, so it is parsed first. With an unknown type
    // the cutoff and resonance are not applied either.
    auto type = effects::filter::filter_type_from_string(filter_type);
    if (!type) return "Unknown filter type: " + std::string(filter_type);
    auto f = e.filter.state();
    f.filter_type = *type;
    f.cutoff_hz = cutoff(cutoff_hz);
    f.resonance = unit(resonance);
    e.filter.set_state(f);
    return std::nullopt;
  });
}

CommandAnswer set_filter_cutoff(const EffectsEngineState& state, float cutoff_hz) {
  // The filter's type, resonance and on/off flag are carried over. A cutoff of 5 Hz is stored as
  // 20.
  return apply_locked(state, [&](EffectsState& e) {
    auto f = e.filter.state();
    f.cutoff_hz = cutoff(cutoff_hz);
    e.filter.set_state(f);
  });
}

CommandAnswer set_filter_resonance(const EffectsEngineState& state, float resonance) {
  return apply_locked(state, [&](EffectsState& e) {
    auto f = e.filter.state();
    f.resonance = unit(resonance);
    e.filter.set_state(f);
  });
}

// A switch for the whole rack, kept apart from the effects' own flags. Turning it off and on again
// leaves each effect as it was.
CommandAnswer set_effects_enabled(const EffectsEngineState& state, bool enabled) {
  return apply_locked(state, [&](EffectsState& e) { e.enabled = enabled; });
}

CommandAnswer get_effects_state(const EffectsEngineState& state) {
  auto& locked = *state.effects;
  // The same lock as the setters', held until the JSON is built, so the answer never shows a
  // half-made change. Reading pushes nothing to the engine.
  auto guard = locked.mutex.lock();
  if (locked.mutex.poisoned()) return "Failed to lock effects: " + std::string(webshell::kPoisonedLockText);
  return webshell::to_ordered_json(snapshot(locked.state));
}

}  // namespace torvex::effects_commands
