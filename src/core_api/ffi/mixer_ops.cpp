/*
 * Carries mixer changes into the running engine and reads its meters back. Each setter ends in
 * with_params, which looks the engine up for that one call; setters that name a deck go through
 * with_deck_params first, so a bad letter is reported even when no engine runs. The work on the
 * parameter block is handed in as a lambda that runs before the call returns. Nothing is kept here
 * between calls.
 */
#include "ffi/mixer_ops.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio_engine/params.h"
#include "audio_engine/realtime_engine.h"
#include "engine_types/engine_types.h"
#include "ffi/op_errors.h"
#include "ffi_common/numbers.h"
#include "foundation/ascii.h"

namespace torvex::ffi {
namespace {

using audio_engine::EngineDeck;

// Compares a lowered copy, so "Sharp" and "SHARP" both match; any other word gives an empty
// result, which the caller turns into kCurveMessage.
std::optional<std::uint8_t> curve_code(std::string_view text) noexcept {
  const std::string lowered = foundation::ascii_lower(text);
  if (lowered == "linear") return audio_engine::kCurveLinear;
  if (lowered == "smooth") return audio_engine::kCurveSmooth;
  if (lowered == "sharp") return audio_engine::kCurveSharp;
  return std::nullopt;
}

// Runs `store` on a handle of the running engine's parameter block (a copy of
// the handle shares the engine's cells).
template <class F>
FfiResult<void> with_params(F&& store) {
  // Holding the shared pointer keeps the engine alive until the store has finished, even if
  // another thread drops its own reference meanwhile.
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  if (!engine) return engine_unavailable();
  audio_engine::AtomicParams params = engine->params();
  store(params);
  return {};
}

template <class F>
FfiResult<void> with_deck_params(std::string_view deck_text, F&& store) {
  const std::optional<EngineDeck> deck = EngineDeck::parse(deck_text);
  if (!deck) return invalid_argument(kDeckLetterMessage);
  return with_params([&](audio_engine::AtomicParams& params) { store(params, *deck); });
}

}  // namespace

FfiResult<void> ffi_mixer_crossfader(double position) {
  return with_params(
      [&](audio_engine::AtomicParams& p) { p.set_crossfader_position(clamped_f32(position, -1.0f, 1.0f)); });
}

FfiResult<void> ffi_mixer_crossfader_curve(std::string_view curve) {
  const std::optional<std::uint8_t> code = curve_code(curve);
  if (!code) return invalid_argument(kCurveMessage);
  return with_params([&](audio_engine::AtomicParams& p) { p.set_crossfader_curve(*code); });
}

FfiResult<void> ffi_mixer_master_volume(double volume) {
  return with_params([&](audio_engine::AtomicParams& p) { p.set_master_volume(clamped_f32(volume, 0.0f, 1.0f)); });
}

FfiResult<void> ffi_mixer_cue_mix(double mix) {
  return with_params([&](audio_engine::AtomicParams& p) { p.set_master_cue_mix(clamped_f32(mix, 0.0f, 1.0f)); });
}

FfiResult<void> ffi_mixer_deck_volume(std::string_view deck, double volume) {
  return with_deck_params(deck, [&](audio_engine::AtomicParams& p, EngineDeck d) {
    p.set_deck_volume(d, clamped_f32(volume, 0.0f, 1.0f));
  });
}

// A request of 20 dB is stored as 12 and one of -200 dB as -96.
FfiResult<void> ffi_mixer_deck_gain(std::string_view deck, double gain_db) {
  return with_deck_params(deck, [&](audio_engine::AtomicParams& p, EngineDeck d) {
    p.set_deck_gain(d, clamped_f32(gain_db, -96.0f, 12.0f));
  });
}

// The range is narrower than the gain's: -96 is kept as a gain, but as a trim it is stored as -12.
FfiResult<void> ffi_mixer_deck_trim(std::string_view deck, double trim_db) {
  return with_deck_params(deck, [&](audio_engine::AtomicParams& p, EngineDeck d) {
    p.set_deck_trim(d, clamped_f32(trim_db, -12.0f, 12.0f));
  });
}

FfiResult<void> ffi_mixer_headphone_cue(std::string_view deck, bool enabled) {
  return with_deck_params(deck, [&](audio_engine::AtomicParams& p, EngineDeck d) { p.set_deck_cue(d, enabled); });
}

std::vector<float> ffi_vu() {
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  // Six zeros keep the length the same as a live reading, so a caller may index the levels without
  // asking whether an engine runs.
  if (!engine) return std::vector<float>(6, 0.0f);
  const std::array<float, 6> levels = engine->vu_levels();
  return std::vector<float>(levels.begin(), levels.end());
}

float ffi_master_limiter_gain_reduction_db() {
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  return engine ? engine->master_limiter_gain_reduction_db() : 0.0f;
}

}  // namespace torvex::ffi
