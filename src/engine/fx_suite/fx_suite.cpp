/*
 * Turns effect requests into range-limited writes on the engine's effect rack. Requests come in
 * two forms: a single unit with its fields, or a macro that writes a fixed recipe over one or more
 * units. In both, the deck's clock is read first when timing depends on the beat, so a deck
 * without a tempo yields an error before any setter runs. Beat counts then become milliseconds or
 * cycles per second, pass through the clamping helpers and reach the rack. The answer is built
 * last, from a load of the rack after the writes.
 */
#include "fx_suite/fx_suite.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "effects/effects.h"
#include "foundation/json.h"

namespace torvex::fx_suite {

using audio_engine::AtomicEffectsParams;
using audio_engine::EngineDeck;
using mcp_params::FxBeatDiv;
using mcp_params::FxTriggerParam;
using mcp_params::FxUnitParam;
using nlohmann::json;

namespace {

EngineDeck engine_deck(mcp_params::DeckId deck) {
  // An index that from_index rejects falls back to deck A, so callers have a deck in every case.
  return EngineDeck::from_index(static_cast<std::size_t>(deck)).value_or(EngineDeck::A);
}

// Milliseconds of `beats` beats.
double beats_ms(const DeckClock& clock, double beats) { return 60000.0 * beats / clock.bpm / clock.ratio; }

// Cycles per second of a period of `beats` beats (never shorter than 1/8 beat).
double beats_hz(const DeckClock& clock, double beats) {
  // At 120 bpm and ratio 1, 4 beats give 120 / 60 / 4 = 0.5 Hz. The floor on beats also keeps a
  // zero count from dividing by zero.
  return clock.bpm * clock.ratio / 60.0 / std::max(beats, 0.125);
}

// Clamps to lo..hi while keeping "not given" apart from a value: an empty input stays empty. The
// comparisons are made in double before the cast, so a number too large for a float becomes hi,
// and NaN becomes lo.
std::optional<float> narrowed(std::optional<double> value, float lo, float hi) {
  if (!value) return std::nullopt;
  if (std::isnan(*value) || *value <= static_cast<double>(lo)) return lo;
  if (*value >= static_cast<double>(hi)) return hi;
  return static_cast<float>(*value);
}

// The dereference holds because narrowed returns a value whenever it is given one.
float clamped(double value, float lo, float hi) { return *narrowed(value, lo, hi); }

// Reverb and Filter take neither a time nor a rate, so beat sync has nothing to set on them.
bool uses_clock(FxUnitParam unit) { return unit != FxUnitParam::Reverb && unit != FxUnitParam::Filter; }

// Beats of a set request's division, or the unit's default when none is given.
double set_beats(const mcp_params::FxSetParams& p) {
  if (p.beats) return mcp_params::beats_of(*p.beats);
  switch (p.effect) {
    case FxUnitParam::Flanger:
    case FxUnitParam::Phaser:
      return 4.0;
    case FxUnitParam::Roll:
    case FxUnitParam::Gater:
      return 0.5;
    default:
      return 1.0;
  }
}

// Loads the block anew, so call it after the setters for the answer to include them.
json report(const AtomicEffectsParams& effects) { return shared_state_json(effects.load()); }

}  // namespace

json shared_state_json(const audio_engine::EffectsFrame& frame) {
  return json{{"enabled", frame.enabled},
              {"filter", foundation::to_json_value(frame.filter)},
              {"flanger", foundation::to_json_value(frame.flanger)},
              {"phaser", foundation::to_json_value(frame.phaser)},
              {"delay", foundation::to_json_value(frame.delay)},
              {"roll", foundation::to_json_value(frame.roll)},
              {"gater", foundation::to_json_value(frame.gater)},
              {"reverb", foundation::to_json_value(frame.reverb)}};
}

foundation::Result<DeckClock> deck_clock(const audio_engine::RealtimeEngine& engine, EngineDeck deck) {
  const audio_engine::DeckRuntimeSnapshot s = engine.deck_snapshot(deck);
  // The order matters: presence is tested before the value is read. Past this line bpm is finite
  // and above zero, which beats_ms relies on when it divides by it.
  if (!s.bpm || !std::isfinite(*s.bpm) || *s.bpm <= 0.0) {
    return foundation::Error("deck " + std::string(deck.display()) + " has no beat clock");
  }
  DeckClock clock;
  clock.bpm = *s.bpm;
  // No stretch ratio means unstretched playback, hence 1. The floor keeps the later division by
  // ratio away from zero.
  clock.ratio = s.stretch_ratio ? std::max(static_cast<double>(*s.stretch_ratio), 0.01) : 1.0;
  return clock;
}

foundation::Result<json> apply_fx_set(audio_engine::RealtimeEngine& engine, const mcp_params::FxSetParams& p) {
  const EngineDeck deck = engine_deck(p.deck);
  const bool synced = p.beat_sync.value_or(false);
  std::optional<DeckClock> clock;
  // Beat sync on a unit without timing asks for no clock, so it succeeds on a deck with no tempo.
  // The answer still repeats the requested beat_sync value.
  if (synced && uses_clock(p.effect)) {
    auto got = deck_clock(engine, deck);
    if (!got) return got.error();
    clock = *got;
  }
  const double beats = set_beats(p);
  // The time (ms) or rate (Hz) of the unit: from the clock with beat sync,
  // else the request's own field.
  const std::optional<double> time_ms = clock ? std::optional<double>(beats_ms(*clock, beats)) : p.time_ms;
  const std::optional<double> rate_hz = clock ? std::optional<double>(beats_hz(*clock, beats)) : p.rate_hz;

  AtomicEffectsParams rack = engine.effects();
  switch (p.effect) {
    // Echo and Delay drive the same unit, so setting one overwrites the other. The clamp applies
    // to synced times too: one beat at 20 bpm is 3000 ms and is written as 2000.
    case FxUnitParam::Echo:
    case FxUnitParam::Delay:
      rack.set_delay(p.enabled, narrowed(time_ms, 1.0f, 2000.0f), narrowed(p.feedback, 0.0f, 0.95f),
                     narrowed(p.mix, 0.0f, 1.0f));
      break;
    case FxUnitParam::Reverb:
      rack.set_reverb(p.enabled, narrowed(p.mix, 0.0f, 1.0f), narrowed(p.room_size, 0.0f, 1.0f),
                      narrowed(p.damping, 0.0f, 1.0f));
      break;
    case FxUnitParam::Filter: {
      std::optional<effects::filter::FilterType> type;
      if (p.filter_type) type = effects::filter::filter_type_from_code(mcp_params::filter_code(*p.filter_type));
      rack.set_filter(p.enabled, type, narrowed(p.cutoff_hz, 20.0f, 20000.0f), narrowed(p.resonance, 0.0f, 1.0f));
      break;
    }
    case FxUnitParam::Flanger:
      rack.set_flanger(p.enabled, narrowed(rate_hz, 0.02f, 5.0f), narrowed(p.depth_ms, 0.1f, 8.0f),
                       narrowed(p.feedback, -0.95f, 0.95f), narrowed(p.mix, 0.0f, 1.0f));
      break;
    case FxUnitParam::Phaser:
      rack.set_phaser(p.enabled, narrowed(rate_hz, 0.02f, 4.0f), narrowed(p.depth, 0.0f, 1.0f),
                      narrowed(p.feedback, -0.95f, 0.95f), narrowed(p.mix, 0.0f, 1.0f));
      break;
    case FxUnitParam::Roll:
      rack.set_roll(p.enabled, narrowed(time_ms, 20.0f, 2000.0f), narrowed(p.mix, 0.0f, 1.0f));
      break;
    case FxUnitParam::Gater:
      // The request has no field for the last argument, so it is passed as empty; the GateChop
      // macro does give it a number.
      rack.set_gater(p.enabled, narrowed(rate_hz, 0.1f, 32.0f), narrowed(p.depth, 0.0f, 1.0f),
                     narrowed(p.duty_cycle, 0.05f, 0.95f), std::nullopt);
      break;
  }
  return json{{"deck_clock", std::string(deck.letter())},
              {"effect", mcp_params::to_json(p.effect)},
              {"beat_sync", synced},
              {"state", report(rack)}};
}

foundation::Result<json> apply_fx_trigger(audio_engine::RealtimeEngine& engine, const mcp_params::FxTriggerParams& p) {
  AtomicEffectsParams rack = engine.effects();
  // A missing enabled counts as true. Switching off is handled before the clock is read, so it
  // works on a deck that has no tempo.
  if (!p.enabled.value_or(true)) {
    rack.set_delay(false, std::nullopt, std::nullopt, 0.0f);
    rack.set_filter(false, std::nullopt, std::nullopt, std::nullopt);
    rack.set_roll(false, std::nullopt, std::nullopt);
    rack.set_gater(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    return json{{"trigger", mcp_params::to_json(p.trigger)}, {"enabled", false}, {"state", report(rack)}};
  }
  const EngineDeck deck = engine_deck(p.deck);
  std::optional<DeckClock> clock;
  // FilterSweepIn uses no beat length, so it runs without a clock. The other cases dereference
  // clock, so a new trigger that needs timing must not be exempted here.
  if (p.trigger != FxTriggerParam::FilterSweepIn) {
    auto got = deck_clock(engine, deck);
    if (!got) return got.error();
    clock = *got;
  }
  // The request's division wins; otherwise each macro supplies its own default beat count.
  auto beats_or = [&](double fallback) { return p.beats ? mcp_params::beats_of(*p.beats) : fallback; };
  using effects::filter::FilterType;
  switch (p.trigger) {
    case FxTriggerParam::EchoOut:
      rack.set_filter(true, FilterType::Highpass, 900.0f, 0.15f);
      // With the default of one beat at 120 bpm, the delay time is 500 ms.
      rack.set_delay(true, clamped(beats_ms(*clock, beats_or(1.0)), 1.0f, 2000.0f), 0.72f, 0.55f);
      rack.set_reverb(false, 0.0f, std::nullopt, std::nullopt);
      break;
    case FxTriggerParam::FilterSweepIn:
      rack.set_filter(true, FilterType::Highpass, 220.0f, 0.18f);
      break;
    case FxTriggerParam::PunchOut:
      rack.set_filter(true, FilterType::Highpass, 1200.0f, 0.25f);
      rack.set_delay(true, clamped(beats_ms(*clock, beats_or(0.5)), 1.0f, 2000.0f), 0.45f, 0.35f);
      rack.set_reverb(true, 0.18f, 0.55f, 0.45f);
      break;
    case FxTriggerParam::RollFill:
      rack.set_roll(true, clamped(beats_ms(*clock, beats_or(0.5)), 20.0f, 2000.0f), 1.0f);
      break;
    case FxTriggerParam::GateChop:
      // A quarter of a beat at 120 bpm gives 120 / 60 / 0.25 = 8 gate cycles per second.
      rack.set_gater(true, clamped(beats_hz(*clock, beats_or(0.25)), 0.1f, 32.0f), 0.95f, 0.45f, 0.08f);
      break;
  }
  return json{{"trigger", mcp_params::to_json(p.trigger)},
              {"enabled", true},
              {"deck_clock", std::string(deck.letter())},
              {"state", report(rack)}};
}

foundation::Result<json> trigger_echo_out(audio_engine::RealtimeEngine& engine, mcp_params::DeckId deck) {
  mcp_params::FxTriggerParams p;
  p.deck = deck;
  p.trigger = FxTriggerParam::EchoOut;
  // The division is given explicitly, so the macro's fallback is not used here.
  p.beats = FxBeatDiv::Quarter;
  p.enabled = true;
  return apply_fx_trigger(engine, p);
}

}  // namespace torvex::fx_suite
