// The named presets of the shell's effect rack in the library database.

#include <functional>
#include <utility>

#include "database/database.h"
#include "effects/effects.h"
#include "effects_commands/effects_commands.h"
#include "foundation/json.h"
#include "strict_json/record_reader.h"

namespace torvex::effects_commands {
namespace {

using nlohmann::ordered_json;

std::string effects_lock_failure() { return "Failed to lock effects: " + std::string(webshell::kPoisonedLockText); }

// Runs `body` on the database of the slot under its lock.
CommandAnswer with_database(const EffectsEngineState& state,
                            const std::function<CommandAnswer(const database::Database&)>& body) {
  // The slot is copied into a local pointer, so the handle stays alive for the whole call even if
  // set_effects_database replaces the slot meanwhile.
  const auto shared = state.database();
  if (!shared) return std::string("Database not available");
  auto lease = shared->lock();
  if (!lease) return "Failed to lock database: " + lease.error();
  // The lease lives until body returns, so a body must not take the effects lock.
  return body(**lease);
}

}  // namespace

CommandAnswer save_effects_preset(const EffectsEngineState& state, std::string_view name,
                                  std::optional<std::string> description) {
  // Filled in the inner block below, whose end releases the effects lock before with_database
  // takes the database lock. The text is therefore a finished copy, and later setter calls don't
  // alter what gets stored.
  std::string config;
  {
    auto& locked = *state.effects;
    auto guard = locked.mutex.lock();
    if (locked.mutex.poisoned()) return effects_lock_failure();
    config = foundation::to_json_text(snapshot(locked.state));
  }
  return with_database(state, [&](const database::Database& db) -> CommandAnswer {
    if (auto saved = db.save_effects_preset(name, description, config); !saved) {
      return "Failed to save preset: " + saved.error().to_string();
    }
    return ordered_json(nullptr);
  });
}

CommandAnswer load_effects_preset(const EffectsEngineState& state, std::string_view name) {
  std::string config;
  // The stored text is only moved out under the database lock; parsing and applying wait until
  // with_database has returned and released it.
  auto read = with_database(state, [&](const database::Database& db) -> CommandAnswer {
    auto stored = db.load_effects_preset(name);
    if (!stored) return "Failed to load preset: " + stored.error().to_string();
    config = std::move(*stored);
    return ordered_json(nullptr);
  });
  if (!read) return read;
  // Parsed with neither lock held and before any field is touched, so a preset that breaks the
  // record's rules leaves the state unchanged.
  auto preset = strict_json::read_record_text<EffectsStateSnapshot>(config);
  if (!preset) return "Failed to deserialize preset: " + preset.error().to_string();

  auto& locked = *state.effects;
  auto guard = locked.mutex.lock();
  if (locked.mutex.poisoned()) return effects_lock_failure();
  // Every check is behind us: the whole preset goes in, unclamped.
  auto& e = locked.state;
  e.enabled = preset->enabled;
  e.eq.state_mut() = preset->eq;
  // The line above overwrites the EQ record through state_mut, so this has to come after it to
  // work from the preset's values.
  e.eq.refresh_targets();
  // These initialisers go by position, with the switch last, whereas the snapshot declares it
  // first. The neighbouring values are all floats, so a swapped pair would still compile; the same
  // holds for delay and filter below.
  e.reverb.set_state({preset->reverb.mix, preset->reverb.room_size, preset->reverb.damping, preset->reverb.enabled});
  e.delay.set_state({preset->delay.time_ms, preset->delay.feedback, preset->delay.mix, preset->delay.enabled});
  // Any text but "highpass" and "bandpass" plays as low-pass.
  const auto type = effects::filter::filter_type_from_string(preset->filter.filter_type);
  e.filter.set_state({preset->filter.cutoff_hz, preset->filter.resonance,
                      type ? *type : effects::filter::FilterType::Lowpass, preset->filter.enabled});
  return ordered_json(nullptr);
}

CommandAnswer list_effects_presets(const EffectsEngineState& state) {
  return with_database(state, [](const database::Database& db) -> CommandAnswer {
    auto presets = db.list_effects_presets();
    if (!presets) return "Failed to list presets: " + presets.error().to_string();
    return webshell::to_ordered_json(*presets);
  });
}

CommandAnswer delete_effects_preset(const EffectsEngineState& state, std::string_view name) {
  return with_database(state, [&](const database::Database& db) -> CommandAnswer {
    if (auto deleted = db.delete_effects_preset(name); !deleted) {
      return "Failed to delete preset: " + deleted.error().to_string();
    }
    return ordered_json(nullptr);
  });
}

}  // namespace torvex::effects_commands
