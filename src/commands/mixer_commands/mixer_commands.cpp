/*
 * Applies the shell's mixer controls to a mixer model and, when an engine is running, to that
 * engine's parameter block as well. Setters validate or clamp their input first, then pass a small
 * closure to write_locked, which runs it under the mixer lock so that model and engine are changed
 * together. Reading the mixer state uses the model alone, whereas the level meters prefer the
 * engine and fall back to the model. Only two channels exist here, so deck texts other than a and
 * b are refused.
 */
#include "mixer_commands/mixer_commands.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "audio_engine/realtime_engine.h"
#include "foundation/ascii.h"

namespace torvex::mixer_commands {
namespace {

using audio_engine::AtomicParams;
using audio_engine::EngineDeck;
using nlohmann::ordered_json;
using webshell::json_f32;

// Under the mixer lock: `write` changes the model and, with an engine, the
// engine's parameter block (null without one).
CommandAnswer write_locked(const MixerState& state, const std::function<void(mixer::Mixer&, AtomicParams*)>& write) {
  // Held across both writes, so two setters running at once can't leave the model with one value
  // and the engine with the other.
  auto guard = state.mixer->mutex.lock();
  if (state.mixer->mutex.poisoned()) return "Failed to lock mixer: " + std::string(webshell::kPoisonedLockText);
  // The block is kept in this local, so the pointer passed to write is valid only until write
  // returns and must not be stored.
  std::optional<AtomicParams> params;
  if (auto engine = audio_engine::running_engine()) params = engine->params();
  write(state.mixer->mixer, params ? &*params : nullptr);
  return ordered_json(nullptr);
}

// The channel of a deck text: "a" or "b" after lower-casing.
std::optional<EngineDeck> channel(std::string_view deck) {
  // "A" and "a" name the same channel; "c", "d" and the empty text give no channel.
  const std::string lower = foundation::ascii_lower(deck);
  if (lower == "a") return EngineDeck::A;
  if (lower == "b") return EngineDeck::B;
  return std::nullopt;
}

std::string invalid_deck(std::string_view deck) { return "Invalid deck: " + std::string(deck) + ". Must be 'a' or 'b'"; }

// Everything except A maps to deck_b, so pass only a deck that came from channel().
mixer::DeckState& model_deck(mixer::Mixer& m, EngineDeck deck) { return deck == EngineDeck::A ? m.deck_a : m.deck_b; }

// A channel setter: the deck checked before the lock, the value clamped to
// lo..hi into the model's field and the engine's cell.
CommandAnswer set_channel(const MixerState& state, std::string_view deck_text, float value, float lo, float hi,
                          float mixer::DeckState::*field,
                          void (AtomicParams::*store)(EngineDeck, float) noexcept) {
  const auto deck = channel(deck_text);
  if (!deck) return invalid_deck(deck_text);
  const float clamped = std::clamp(value, lo, hi);
  return write_locked(state, [&](mixer::Mixer& m, AtomicParams* engine) {
    // The caller supplies field and store as a pair, and both must name the same quantity. The
    // types don't enforce this: a volume field with the trim setter would compile.
    model_deck(m, *deck).*field = clamped;
    if (engine != nullptr) (engine->*store)(*deck, clamped);
  });
}

// A global setter: the value clamped to lo..hi.
CommandAnswer set_global(const MixerState& state, float value, float lo, float hi, float mixer::Mixer::*field,
                         void (AtomicParams::*store)(float) noexcept) {
  // Clamped once, before the lock, so the model and the engine receive the identical number: a
  // master volume of 1.4 becomes 1.0 in both.
  const float clamped = std::clamp(value, lo, hi);
  return write_locked(state, [&](mixer::Mixer& m, AtomicParams* engine) {
    m.*field = clamped;
    if (engine != nullptr) (engine->*store)(clamped);
  });
}

std::string_view curve_name(mixer::CrossfaderCurve curve) {
  switch (curve) {
    case mixer::CrossfaderCurve::Linear:
      return "linear";
    case mixer::CrossfaderCurve::Smooth:
      return "smooth";
    case mixer::CrossfaderCurve::Sharp:
      return "sharp";
  }
  // Reached only for a value outside the three enumerators. The switch has no default, which lets
  // a compiler warn when a new curve is added without a name.
  return "smooth";
}

ordered_json deck_snapshot(const mixer::DeckState& d) {
  ordered_json j = ordered_json::object();
  j["volume"] = json_f32(d.volume);
  j["gain_db"] = json_f32(d.gain_db);
  j["trim_db"] = json_f32(d.trim_db);
  j["cue_enabled"] = d.cue_enabled;
  return j;
}

// Four floats in a row: level before peak, deck a before deck b. Both callers in get_vu_levels
// depend on this order.
ordered_json vu_levels(float a_level, float a_peak, float b_level, float b_peak) {
  ordered_json j = ordered_json::object();
  j["deck_a_level"] = json_f32(a_level);
  j["deck_a_peak"] = json_f32(a_peak);
  j["deck_b_level"] = json_f32(b_level);
  j["deck_b_peak"] = json_f32(b_peak);
  return j;
}

}  // namespace

std::shared_ptr<MixerState> init_mixer() { return std::make_shared<MixerState>(); }

CommandAnswer get_mixer_state(const MixerState& state) {
  auto guard = state.mixer->mutex.lock();
  if (state.mixer->mutex.poisoned()) return "Failed to lock mixer: " + std::string(webshell::kPoisonedLockText);
  // Read in one go under the guard, so the answer never mixes values from before and after a
  // setter.
  const mixer::Mixer& m = state.mixer->mixer;
  ordered_json j = ordered_json::object();
  j["crossfader_position"] = json_f32(m.crossfader);
  j["crossfader_curve"] = std::string(curve_name(m.crossfader_curve));
  j["master_volume"] = json_f32(m.master_volume);
  j["master_cue_mix"] = json_f32(m.master_cue_mix);
  j["deck_a"] = deck_snapshot(m.deck_a);
  j["deck_b"] = deck_snapshot(m.deck_b);
  return j;
}

CommandAnswer get_vu_levels(const MixerState& state) {
  // With an engine running the mixer lock is not taken, so a broken lock fails this command only
  // when the model has to answer.
  if (auto engine = audio_engine::running_engine()) {
    const auto meters = engine->vu_levels();
    return vu_levels(meters[0], meters[1], meters[2], meters[3]);
  }
  auto guard = state.mixer->mutex.lock();
  if (state.mixer->mutex.poisoned()) return "Failed to lock mixer: " + std::string(webshell::kPoisonedLockText);
  const mixer::Mixer& m = state.mixer->mixer;
  return vu_levels(m.deck_a.vu_level, m.deck_a.vu_peak, m.deck_b.vu_level, m.deck_b.vu_peak);
}

CommandAnswer set_deck_volume(const MixerState& state, std::string_view deck, float volume) {
  return set_channel(state, deck, volume, 0.0f, 1.0f, &mixer::DeckState::volume, &AtomicParams::set_deck_volume);
}

CommandAnswer set_deck_gain(const MixerState& state, std::string_view deck, float gain_db) {
  // The range is lopsided: a request for 20 dB is stored as 12, one for -120 dB as -96.
  return set_channel(state, deck, gain_db, -96.0f, 12.0f, &mixer::DeckState::gain_db, &AtomicParams::set_deck_gain);
}

CommandAnswer set_deck_trim(const MixerState& state, std::string_view deck, float trim_db) {
  return set_channel(state, deck, trim_db, -12.0f, 12.0f, &mixer::DeckState::trim_db, &AtomicParams::set_deck_trim);
}

// A switch has nothing to clamp, so this bypasses set_channel but keeps its order: the deck is
// checked before the lock is taken.
CommandAnswer toggle_headphone_cue(const MixerState& state, std::string_view deck_text, bool enabled) {
  const auto deck = channel(deck_text);
  if (!deck) return invalid_deck(deck_text);
  return write_locked(state, [&](mixer::Mixer& m, AtomicParams* engine) {
    model_deck(m, *deck).cue_enabled = enabled;
    if (engine != nullptr) engine->set_deck_cue(*deck, enabled);
  });
}

CommandAnswer set_crossfader_position(const MixerState& state, float position) {
  // Signed, unlike the 0 to 1 range of the master controls: -1.5 is stored as -1.
  return set_global(state, position, -1.0f, 1.0f, &mixer::Mixer::crossfader, &AtomicParams::set_crossfader_position);
}

CommandAnswer set_crossfader_curve(const MixerState& state, std::string_view curve) {
  // Curve names are compared exactly, so "Linear" is refused although deck texts may be in either
  // case. An unknown name returns before the lock, leaving the current curve in place.
  std::optional<mixer::CrossfaderCurve> parsed;
  if (curve == "linear") parsed = mixer::CrossfaderCurve::Linear;
  if (curve == "smooth") parsed = mixer::CrossfaderCurve::Smooth;
  if (curve == "sharp") parsed = mixer::CrossfaderCurve::Sharp;
  if (!parsed) {
    return "Invalid crossfader curve: " + std::string(curve) + ". Must be 'linear', 'smooth', or 'sharp'";
  }
  return write_locked(state, [&](mixer::Mixer& m, AtomicParams* engine) {
    m.crossfader_curve = *parsed;
    // The engine gets the curve as the enumerator's number, so renumbering CrossfaderCurve changes
    // what is written to the parameter block.
    if (engine != nullptr) engine->set_crossfader_curve(static_cast<std::uint8_t>(*parsed));
  });
}

CommandAnswer set_master_volume(const MixerState& state, float volume) {
  return set_global(state, volume, 0.0f, 1.0f, &mixer::Mixer::master_volume, &AtomicParams::set_master_volume);
}

CommandAnswer set_master_cue_mix(const MixerState& state, float mix) {
  return set_global(state, mix, 0.0f, 1.0f, &mixer::Mixer::master_cue_mix, &AtomicParams::set_master_cue_mix);
}

vu_meter_service::VuEmitter vu_meter_emitter(webshell::ShellHandle shell) {
  // The closure owns the shell handle, so the emitter does not depend on the caller's object
  // staying alive. The result of emit is passed back to whoever calls the emitter.
  return [shell = std::move(shell)](const vu_meter_service::VuMeterEvent& event) {
    return shell.emit(vu_meter_service::kEventName, webshell::to_ordered_json(event));
  };
}

}  // namespace torvex::mixer_commands
