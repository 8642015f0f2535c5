// The registry's writes of the web-view shell's mixer model and the
// engine's mixer parameters.

#include <algorithm>
#include <memory>

#include "audio_engine/realtime_engine.h"
#include "engine_types/engine_types.h"
#include "foundation/json.h"
#include "mcp/registry.h"

namespace torvex::mcp {

namespace {

using audio_engine::EngineDeck;

// The change under the model's lock, with the running engine's parameters
// (none without an engine); the access refusal as the registry's error.
Validation change_mixer(const ShellHandle& shell,
                        const std::function<void(ShellMixerValues&, audio_engine::AtomicParams*)>& change) {
  // The engine is looked up inside the callback, so the model and the engine parameters are
  // changed in one pass. The parameters live in a local optional, so the pointer given to change
  // must not be kept after the call returns.
  const auto access = shell.update_mixer([&](ShellMixerValues& values) {
    std::optional<audio_engine::AtomicParams> params;
    if (const auto engine = audio_engine::running_engine()) params = engine->params();
    change(values, params ? &*params : nullptr);
  });
  switch (access) {
    case ShellHandle::MixerAccess::Changed:
      return {};
    case ShellHandle::MixerAccess::Missing:
      return state_unavailable("mixer state unavailable");
    case ShellHandle::MixerAccess::Poisoned:
      return state_unavailable("mixer lock poisoned");
  }
  // Reached only by a value outside the three enumerators; it gets the same answer as Missing.
  return state_unavailable("mixer state unavailable");
}

EngineDeck engine_deck(mcp_params::DeckId deck) {
  // The two deck enumerations are joined by index, so their orders must agree. An index that
  // from_index turns down becomes deck A.
  return EngineDeck::from_index(static_cast<std::size_t>(deck)).value_or(EngineDeck::A);
}

// The model's channel of decks a and b; null for c and d.
ShellMixerChannel* channel(ShellMixerValues& values, mcp_params::DeckId deck) {
  // The pointer refers into values, so use it only inside the change_mixer callback.
  if (deck == mcp_params::DeckId::A) return &values.deck_a;
  if (deck == mcp_params::DeckId::B) return &values.deck_b;
  return nullptr;
}

}  // namespace

Validation McpRegistry::set_mixer_value(const ShellHandle& shell, float value) const {
  // Clamped once before the callback, so the model and the engine get the same number: 1.5 is
  // stored and sent as 1.0.
  const float v = std::clamp(value, -1.0f, 1.0f);
  return change_mixer(shell, [&](ShellMixerValues& values, audio_engine::AtomicParams* engine) {
    values.crossfader_position = v;
    if (engine != nullptr) engine->set_crossfader_position(v);
  });
}

Validation McpRegistry::set_deck_mixer_param(const ShellHandle& shell, mcp_params::DeckId deck, std::string_view name,
                                             float value) const {
  const EngineDeck d = engine_deck(deck);
  return change_mixer(shell, [&](ShellMixerValues& values, audio_engine::AtomicParams* engine) {
    // Null for decks c and d, whose values then go to the engine alone. Each branch clamps to its
    // own range before either write, so a gain_db of 20 becomes 12 in both places. A name other
    // than these three changes neither.
    ShellMixerChannel* ch = channel(values, deck);
    if (name == "volume") {
      const float v = std::clamp(value, 0.0f, 1.0f);
      if (ch != nullptr) ch->volume = v;
      if (engine != nullptr) engine->set_deck_volume(d, v);
    } else if (name == "gain_db") {
      const float v = std::clamp(value, -96.0f, 12.0f);
      if (ch != nullptr) ch->gain_db = v;
      if (engine != nullptr) engine->set_deck_gain(d, v);
    } else if (name == "trim_db") {
      const float v = std::clamp(value, -12.0f, 12.0f);
      if (ch != nullptr) ch->trim_db = v;
      if (engine != nullptr) engine->set_deck_trim(d, v);
    }
  });
}

Validation McpRegistry::set_deck_mixer_cue(const ShellHandle& shell, mcp_params::DeckId deck, bool enabled) const {
  const EngineDeck d = engine_deck(deck);
  return change_mixer(shell, [&](ShellMixerValues& values, audio_engine::AtomicParams* engine) {
    // A flag needs no clamping; for decks c and d only the engine is told.
    if (ShellMixerChannel* ch = channel(values, deck)) ch->cue_enabled = enabled;
    if (engine != nullptr) engine->set_deck_cue(d, enabled);
  });
}

nlohmann::json McpRegistry::deck_snapshot(std::size_t deck) const {
  const auto d = EngineDeck::from_index(deck);
  // The nullptr becomes a JSON null, so a caller cannot tell an unknown deck index from an engine
  // that is not running.
  if (!d) return nullptr;
  const auto engine = audio_engine::running_engine();
  if (!engine) return nullptr;
  return foundation::to_json_value(engine->deck_snapshot(*d));
}

}  // namespace torvex::mcp
