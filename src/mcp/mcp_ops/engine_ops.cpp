/*
 * Applies tool requests to the running engine's mixer and effect parameters, and renders engine
 * state as JSON. Writes go through copies of the parameter blocks, which share their cells with
 * the engine, so const engine references are enough. Numbers are brought into range on the way in,
 * and the effect setters then load the effects again, so their answer shows what the engine holds
 * rather than what was asked for. Deck and stem setters return nothing.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "audio_engine/realtime_engine.h"
#include "foundation/json.h"
#include "mcp_ops/mcp_ops.h"

namespace torvex::mcp_ops {
namespace {

using audio_engine::EngineDeck;
using nlohmann::json;

// The position is the lane index used for the gains and kills, so reordering the names would
// mislabel lanes. Should kStemLanes grow, the extra entries would be empty names without a compile
// error.
constexpr std::array<std::string_view, audio_engine::kStemLanes> kLaneNames{"vocals", "drums", "bass", "other"};

std::string_view band_name(mcp_params::EqBand band) {
  switch (band) {
    case mcp_params::EqBand::Low:
      return "low";
    case mcp_params::EqBand::Mid:
      return "mid";
    case mcp_params::EqBand::High:
      return "high";
  }
  // Reached only by a value outside the enumerators, which then acts on the mid band.
  return "mid";
}

// A copy of a parameter block shares the engine's cells: writing through it
// is writing the engine's values.
audio_engine::AtomicParams params_of(const audio_engine::RealtimeEngine& engine) { return engine.params(); }
audio_engine::AtomicEffectsParams effects_of(const audio_engine::RealtimeEngine& engine) { return engine.effects(); }

// A requested number brought into [low, high] while it is still a double,
// then narrowed: 1e300 narrowed first would be out of a float's range, which
// is undefined behaviour. NaN is left for the engine's own clamp.
std::optional<float> clamped(const std::optional<double>& value, double low, double high) {
  // Absent stays absent, so the setter can tell a field left out from one given as its lower
  // bound.
  if (!value) return std::nullopt;
  const double v = *value;
  if (v != v) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(std::clamp(v, low, high));
}

// NaN is passed through unchanged, as in clamped; 1.5 becomes 1 and -0.2 becomes 0.
float unit(float value) { return value != value ? value : std::clamp(value, 0.0f, 1.0f); }

json setter_answer(const audio_engine::RealtimeEngine& engine, const char* name,
                   json (*state)(const audio_engine::EffectsFrame&)) {
  // Must be loaded after the setter has run. Both members come from this one frame, so the
  // effect's state and its enabled flags belong to the same load.
  const audio_engine::EffectsFrame frame = engine.effects().load();
  return json{{name, state(frame)}, {"enabled", frame.enabled}};
}

}  // namespace

void apply_deck_eq(const audio_engine::RealtimeEngine& engine, EngineDeck deck, mcp_params::EqBand band, float value) {
  params_of(engine).set_deck_eq_band(deck, band_name(band), unit(value));
}

void apply_deck_eq_kill(const audio_engine::RealtimeEngine& engine, EngineDeck deck, mcp_params::EqBand band,
                        bool killed) {
  params_of(engine).set_deck_eq_kill(deck, band_name(band), killed);
}

void apply_stem_level(const audio_engine::RealtimeEngine& engine, EngineDeck deck, std::size_t lane, float level) {
  // A lane past the end is dropped without any sign to the caller, so a caller that must report it
  // has to check the lane beforehand.
  if (lane >= audio_engine::kStemLanes) return;
  params_of(engine).set_deck_stem_gain(deck, lane, unit(level));
}

void apply_stem_kill(const audio_engine::RealtimeEngine& engine, EngineDeck deck, std::size_t lane, bool killed) {
  if (lane >= audio_engine::kStemLanes) return;
  params_of(engine).set_deck_stem_kill(deck, lane, killed);
}

// Gives parallel arrays: entry i of gains, kills and names describes the same lane, so all three
// must be filled in the same pass.
json stems_json(const audio_engine::RealtimeEngine& engine, EngineDeck deck) {
  const audio_engine::DeckParamFrame frame = engine.params().load().decks[deck.index()];
  // Read separately from the parameter frame, so a change between the two reads can show up in one
  // and not in the other.
  const bool has_stems = engine.deck_snapshot(deck).has_stems;
  json gains = json::array();
  json kills = json::array();
  json names = json::array();
  for (std::size_t lane = 0; lane < audio_engine::kStemLanes; ++lane) {
    gains.push_back(foundation::make_json_value(frame.stem_gains[lane]));
    kills.push_back(frame.stem_kills[lane]);
    names.push_back(kLaneNames[lane]);
  }
  return json{{"enabled", frame.stems_enabled},
              {"gains", std::move(gains)},
              {"has_stems", has_stems},
              {"kills", std::move(kills)},
              {"names", std::move(names)}};
}

// Carries the same facts as stems_json, but as one object per lane and with the deck's letter
// added.
json read_stem_status(const audio_engine::RealtimeEngine& engine, EngineDeck deck) {
  const audio_engine::DeckParamFrame frame = engine.params().load().decks[deck.index()];
  const bool has_stems = engine.deck_snapshot(deck).has_stems;
  json stems = json::array();
  for (std::size_t lane = 0; lane < audio_engine::kStemLanes; ++lane) {
    stems.push_back(json{{"gain", foundation::make_json_value(frame.stem_gains[lane])},
                         {"kill", frame.stem_kills[lane]},
                         {"name", kLaneNames[lane]}});
  }
  return json{
      {"deck", deck.letter()}, {"enabled", frame.stems_enabled}, {"has_stems", has_stems}, {"stems", std::move(stems)}};
}

json hot_cues_json(std::span<const std::pair<std::uint8_t, double>> cues) {
  json out = json::array();
  for (const auto& [slot, seconds] : cues) {
    // JSON has no NaN or infinity, so a cue with such a position keeps its slot entry and gets
    // null as its position.
    out.push_back(json{{"position_seconds", std::isfinite(seconds) ? json(seconds) : json(nullptr)}, {"slot", slot}});
  }
  return out;
}

json apply_fx_delay(const audio_engine::RealtimeEngine& engine, const mcp_params::FxDelayParams& p) {
  effects_of(engine).set_delay(p.enabled, clamped(p.time_ms, 1.0, 2000.0), clamped(p.feedback, 0.0, 0.95),
                               clamped(p.mix, 0.0, 1.0));
  return setter_answer(engine, "delay",
                       [](const audio_engine::EffectsFrame& f) { return foundation::to_json_value(f.delay); });
}

json apply_fx_filter(const audio_engine::RealtimeEngine& engine, const mcp_params::FxFilterParams& p) {
  // Stays empty when no type was requested, so the setter is not handed a made-up default.
  std::optional<effects::filter::FilterType> type;
  if (p.filter_type) {
    switch (*p.filter_type) {
      case mcp_params::FilterTypeParam::Lpf:
        type = effects::filter::FilterType::Lowpass;
        break;
      case mcp_params::FilterTypeParam::Hpf:
        type = effects::filter::FilterType::Highpass;
        break;
      case mcp_params::FilterTypeParam::Bpf:
        type = effects::filter::FilterType::Bandpass;
        break;
    }
  }
  // The engine takes the cutoff in hertz between 20 and 20000, so a request for 30000 is applied
  // as 20000.
  effects_of(engine).set_filter(p.enabled, type, clamped(p.cutoff_hz, 20.0, 20000.0), clamped(p.resonance, 0.0, 1.0));
  return setter_answer(engine, "filter",
                       [](const audio_engine::EffectsFrame& f) { return foundation::to_json_value(f.filter); });
}

json apply_fx_reverb(const audio_engine::RealtimeEngine& engine, const mcp_params::FxReverbParams& p) {
  // All three amounts share the 0 to 1 range, and those not given are passed on as empty.
  effects_of(engine).set_reverb(p.enabled, clamped(p.mix, 0.0, 1.0), clamped(p.room_size, 0.0, 1.0),
                                clamped(p.damping, 0.0, 1.0));
  return setter_answer(engine, "reverb",
                       [](const audio_engine::EffectsFrame& f) { return foundation::to_json_value(f.reverb); });
}

json effects_state_json(const std::optional<audio_engine::EffectsFrame>& frame) {
  if (!frame) {
    json out = json::object();
    // These names repeat the keys of the full answer below, so that a reader finds the same
    // members with or without an engine; an effect added there belongs here too.
    for (const char* name : {"delay", "enabled", "filter", "flanger", "gater", "phaser", "reverb", "roll"})
      out[name] = nullptr;
    out["error"] = "realtime engine unavailable";
    return out;
  }
  return json{
      {"delay", foundation::to_json_value(frame->delay)},   {"enabled", frame->enabled},
      {"filter", foundation::to_json_value(frame->filter)}, {"flanger", foundation::to_json_value(frame->flanger)},
      {"gater", foundation::to_json_value(frame->gater)},   {"phaser", foundation::to_json_value(frame->phaser)},
      {"reverb", foundation::to_json_value(frame->reverb)}, {"roll", foundation::to_json_value(frame->roll)}};
}

// No request gives 400 bins. A request is held between 16 and 2000, so 0 becomes 16, not the
// default, and 5000 becomes 2000.
std::uint32_t clamp_waveform_bins(std::optional<std::uint32_t> requested) {
  if (!requested) return 400;
  return std::clamp<std::uint32_t>(*requested, 16, 2000);
}

}  // namespace torvex::mcp_ops
