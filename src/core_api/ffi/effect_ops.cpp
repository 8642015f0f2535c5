/*
 * Writes EQ, stem and effect settings into the running engine from text and double arguments.
 * Names are matched against fixed lists after ASCII lower-casing, and an unknown one is refused,
 * while numbers are clamped. with_deck and with_effects carry the shared path: parse the deck
 * letter, fetch the engine, take its parameter object and pass it to a lambda that makes the one
 * setter call. Operations with a name to check parse the letter beforehand as well, to keep the
 * order of errors.
 */
#include "ffi/effect_ops.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "audio_engine/params.h"
#include "audio_engine/realtime_engine.h"
#include "effects/filter.h"
#include "engine_types/engine_types.h"
#include "ffi/op_errors.h"
#include "ffi/mixer_ops.h"
#include "ffi_common/numbers.h"
#include "foundation/ascii.h"

namespace torvex::ffi {
namespace {

using audio_engine::EngineDeck;
using effects::filter::FilterType;

// The canonical band name, or none.
std::optional<std::string_view> normalize_band(std::string_view text) {
  const std::string lowered = foundation::ascii_lower(text);
  for (std::string_view band : {"low", "mid", "high"}) {
    // Returns the list's literal and not lowered, whose buffer ends with this function; "MID"
    // gives "mid".
    if (lowered == band) return band;
  }
  return std::nullopt;
}

// The stem lane 0..3 (vocals, drums, bass, other), or none.
std::optional<std::size_t> parse_stem(std::string_view text) {
  // The order here is the lane number the engine receives, so moving an entry would send gains and
  // kills to another stem. "Bass" gives 2.
  static constexpr std::array<std::string_view, 4> kStems{"vocals", "drums", "bass", "other"};
  const std::string lowered = foundation::ascii_lower(text);
  for (std::size_t i = 0; i < kStems.size(); ++i) {
    if (lowered == kStems[i]) return i;
  }
  return std::nullopt;
}

// Only whole names match: "Low-Pass" is lowered to "low-pass" and gives Lowpass, while "low" alone
// gives none.
std::optional<FilterType> parse_filter_type(std::string_view text) {
  const std::string lowered = foundation::ascii_lower(text);
  for (std::string_view s : {"lpf", "lowpass", "low_pass", "low-pass"}) {
    if (lowered == s) return FilterType::Lowpass;
  }
  for (std::string_view s : {"hpf", "highpass", "high_pass", "high-pass"}) {
    if (lowered == s) return FilterType::Highpass;
  }
  for (std::string_view s : {"bpf", "bandpass", "band_pass", "band-pass"}) {
    if (lowered == s) return FilterType::Bandpass;
  }
  return std::nullopt;
}

// A present number narrowed and clamped; absent stays absent.
std::optional<float> clamp_opt(std::optional<double> value, float lo, float hi) {
  if (!value) return std::nullopt;
  // With the cutoff range 20..20000, a value of 50000 becomes 20000 and 5 becomes 20.
  return clamped_f32(*value, lo, hi);
}

// Null means no engine is running. Callers keep the pointer in a local, so the engine outlives the
// store they make.
std::shared_ptr<audio_engine::RealtimeEngine> engine_or_null() { return audio_engine::running_engine(); }

// A per-deck store after the deck letter (and whatever `check` adds) passed.
template <class F>
FfiResult<void> with_deck(std::string_view deck_text, F&& store) {
  // The EQ and stem level and kill operations have parsed this letter already;
  // ffi_deck_stems_enabled relies on this check alone.
  const std::optional<EngineDeck> deck = EngineDeck::parse(deck_text);
  if (!deck) return invalid_argument(kDeckLetterMessage);
  const auto engine = engine_or_null();
  if (!engine) return engine_unavailable();
  audio_engine::AtomicParams params = engine->params();
  // params is a local of this call, so store must not keep the reference it is given.
  store(params, *deck);
  return {};
}

// A store into the global effect block once the (unused) deck letter passed.
template <class F>
FfiResult<void> with_effects(std::string_view deck_text, F&& store) {
  if (!EngineDeck::parse(deck_text)) return invalid_argument(kDeckLetterMessage);
  const auto engine = engine_or_null();
  if (!engine) return engine_unavailable();
  audio_engine::AtomicEffectsParams effects = engine->effects();
  store(effects);
  return {};
}

}  // namespace

FfiResult<void> ffi_deck_eq(std::string_view deck, std::string_view band, double value) {
  // Parsed ahead of the band so that the deck message wins when both are wrong. The lambda's own
  // deck comes from the second parse in with_deck.
  if (!EngineDeck::parse(deck)) return invalid_argument(kDeckLetterMessage);
  const auto name = normalize_band(band);
  if (!name) return invalid_argument(kBandMessage);
  return with_deck(deck, [&](audio_engine::AtomicParams& p, EngineDeck d) {
    // Capturing name and value by reference holds because with_deck runs the lambda before it
    // returns. A value of 1.5 is stored as 1.0 and -0.2 as 0.0.
    p.set_deck_eq_band(d, *name, clamped_f32(value, 0.0f, 1.0f));
  });
}

FfiResult<void> ffi_deck_eq_kill(std::string_view deck, std::string_view band, bool enabled) {
  if (!EngineDeck::parse(deck)) return invalid_argument(kDeckLetterMessage);
  const auto name = normalize_band(band);
  if (!name) return invalid_argument(kBandMessage);
  // The kill has its own setter and no level is passed, so the level given to ffi_deck_eq is not
  // overwritten from here.
  return with_deck(deck, [&](audio_engine::AtomicParams& p, EngineDeck d) { p.set_deck_eq_kill(d, *name, enabled); });
}

FfiResult<void> ffi_deck_stem_level(std::string_view deck, std::string_view stem, double value) {
  if (!EngineDeck::parse(deck)) return invalid_argument(kDeckLetterMessage);
  // Level and kill both take their lane from parse_stem, so the same stem name reaches the same
  // lane in either operation.
  const auto lane = parse_stem(stem);
  if (!lane) return invalid_argument(kStemMessage);
  return with_deck(deck, [&](audio_engine::AtomicParams& p, EngineDeck d) {
    p.set_deck_stem_gain(d, *lane, clamped_f32(value, 0.0f, 1.0f));
  });
}

FfiResult<void> ffi_deck_stem_kill(std::string_view deck, std::string_view stem, bool enabled) {
  if (!EngineDeck::parse(deck)) return invalid_argument(kDeckLetterMessage);
  const auto lane = parse_stem(stem);
  if (!lane) return invalid_argument(kStemMessage);
  // Like the EQ kill, this passes only the switch and no gain.
  return with_deck(deck, [&](audio_engine::AtomicParams& p, EngineDeck d) { p.set_deck_stem_kill(d, *lane, enabled); });
}

FfiResult<void> ffi_deck_stems_enabled(std::string_view deck, bool enabled) {
  // There is no name to check, so the letter check in with_deck is enough.
  return with_deck(deck, [&](audio_engine::AtomicParams& p, EngineDeck d) { p.set_deck_stems_enabled(d, enabled); });
}

FfiResult<void> ffi_deck_filter(std::string_view deck, std::optional<bool> enabled,
                                const std::optional<std::string>& filter_type, std::optional<double> cutoff_hz,
                                std::optional<double> resonance) {
  if (!EngineDeck::parse(deck)) return invalid_argument(kDeckLetterMessage);
  std::optional<FilterType> type;
  if (filter_type) {
    type = parse_filter_type(*filter_type);
    // An absent type goes on to set_filter as none, but an unknown one ends the call here, before
    // the switch, cutoff or resonance given with it is stored.
    if (!type) return invalid_argument(kFilterTypeMessage);
  }
  return with_effects(deck, [&](audio_engine::AtomicEffectsParams& e) {
    e.set_filter(enabled, type, clamp_opt(cutoff_hz, 20.0f, 20000.0f), clamp_opt(resonance, 0.0f, 1.0f));
  });
}

FfiResult<void> ffi_deck_delay(std::string_view deck, std::optional<bool> enabled, std::optional<double> time_ms,
                               std::optional<double> feedback, std::optional<double> mix) {
  return with_effects(deck, [&](audio_engine::AtomicEffectsParams& e) {
    // Feedback stops at 0.95 because a loop gain of 1 or more would keep the repeats from dying
    // away.
    e.set_delay(enabled, clamp_opt(time_ms, 1.0f, 2000.0f), clamp_opt(feedback, 0.0f, 0.95f),
                clamp_opt(mix, 0.0f, 1.0f));
  });
}

FfiResult<void> ffi_deck_reverb(std::string_view deck, std::optional<bool> enabled, std::optional<double> mix,
                                std::optional<double> room_size, std::optional<double> damping) {
  return with_effects(deck, [&](audio_engine::AtomicEffectsParams& e) {
    // mix comes first here, though it is last for the delay, flanger and phaser. All three numbers
    // share one type and range, so a swapped pair would compile and go unnoticed.
    e.set_reverb(enabled, clamp_opt(mix, 0.0f, 1.0f), clamp_opt(room_size, 0.0f, 1.0f), clamp_opt(damping, 0.0f, 1.0f));
  });
}

FfiResult<void> ffi_deck_flanger(std::string_view deck, std::optional<bool> enabled, std::optional<double> rate_hz,
                                 std::optional<double> depth_ms, std::optional<double> feedback,
                                 std::optional<double> mix) {
  return with_effects(deck, [&](audio_engine::AtomicEffectsParams& e) {
    // Negative feedback is allowed and inverts the returned signal; its size stays below 1 either
    // way, so -2 becomes -0.95.
    e.set_flanger(enabled, clamp_opt(rate_hz, 0.02f, 5.0f), clamp_opt(depth_ms, 0.1f, 8.0f),
                  clamp_opt(feedback, -0.95f, 0.95f), clamp_opt(mix, 0.0f, 1.0f));
  });
}

FfiResult<void> ffi_deck_phaser(std::string_view deck, std::optional<bool> enabled, std::optional<double> rate_hz,
                                std::optional<double> depth, std::optional<double> feedback,
                                std::optional<double> mix) {
  return with_effects(deck, [&](audio_engine::AtomicEffectsParams& e) {
    // depth is a 0..1 amount here, while the flanger's is in milliseconds up to 8, and the rate
    // stops at 4 Hz instead of 5.
    e.set_phaser(enabled, clamp_opt(rate_hz, 0.02f, 4.0f), clamp_opt(depth, 0.0f, 1.0f),
                 clamp_opt(feedback, -0.95f, 0.95f), clamp_opt(mix, 0.0f, 1.0f));
  });
}

FfiResult<void> ffi_deck_gater(std::string_view deck, std::optional<bool> enabled, std::optional<double> rate_hz,
                               std::optional<double> depth, std::optional<double> duty_cycle) {
  return with_effects(deck, [&](audio_engine::AtomicEffectsParams& e) {
    // The duty cycle keeps away from 0 and 1, so the gate is neither shut nor open for the whole
    // cycle. The closing nullopt fills a further set_gater parameter that this operation does not
    // offer.
    e.set_gater(enabled, clamp_opt(rate_hz, 0.1f, 32.0f), clamp_opt(depth, 0.0f, 1.0f),
                clamp_opt(duty_cycle, 0.05f, 0.95f), std::nullopt);
  });
}

FfiResult<void> ffi_deck_roll(std::string_view deck, std::optional<bool> enabled, std::optional<double> period_ms,
                              std::optional<double> mix) {
  return with_effects(deck, [&](audio_engine::AtomicEffectsParams& e) {
    // A period of 5 ms is raised to 20 and one of 3000 is cut to 2000.
    e.set_roll(enabled, clamp_opt(period_ms, 20.0f, 2000.0f), clamp_opt(mix, 0.0f, 1.0f));
  });
}

// Takes no deck letter, so a missing engine is the only error it returns itself.
FfiResult<void> ffi_effects_reset() {
  const auto engine = engine_or_null();
  if (!engine) return engine_unavailable();
  audio_engine::AtomicEffectsParams e = engine->effects();
  // These are separate stores and not one step, so audio processed meanwhile may find some effects
  // off and others still on. An effect added to the rack needs its own line here to be reset.
  e.set_filter(false, std::nullopt, std::nullopt, std::nullopt);
  e.set_delay(false, std::nullopt, std::nullopt, std::nullopt);
  e.set_reverb(false, std::nullopt, std::nullopt, std::nullopt);
  e.set_flanger(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  e.set_phaser(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  e.set_roll(false, std::nullopt, std::nullopt);
  e.set_gater(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  return {};
}

}  // namespace torvex::ffi
