#pragma once

// Deck EQ, stem and effect-rack operations: the bodies of ffi_deck_eq,
// ffi_deck_eq_kill, ffi_deck_stem_level, ffi_deck_stem_kill,
// ffi_deck_stems_enabled, ffi_deck_filter, ffi_deck_delay, ffi_deck_reverb,
// ffi_deck_flanger, ffi_deck_phaser, ffi_deck_gater, ffi_deck_roll and
// ffi_effects_reset. Any thread, several at once.
//
// EQ, kills and stems are per deck (the deck's record in the parameter
// block); the seven rack effects are one global block that every deck's
// chain follows, so the deck letter of an effect operation is checked and
// then selects nothing. Checks run in argument order (deck, then band, stem
// or filter type), then the engine is obtained; numbers are narrowed to
// 32-bit floats clamped to their ranges (never refused) and stored with one
// relaxed store each. Absent optional values leave theirs unchanged. Nothing
// is persisted; a successful call allocates only the lower-cased copy of a
// name and takes no lock.

#include <optional>
#include <string>
#include <string_view>

#include "ffi_common/ffi_error.h"

namespace torvex::ffi {

inline constexpr std::string_view kBandMessage = "band must be 'low', 'mid', or 'high'";
inline constexpr std::string_view kStemMessage = "stem must be 'vocals', 'drums', 'bass', or 'other'";
inline constexpr std::string_view kFilterTypeMessage =
    "filter_type must be 'lpf'/'lowpass', 'hpf'/'highpass', or 'bpf'/'bandpass'";

FfiResult<void> ffi_deck_eq(std::string_view deck, std::string_view band, double value);
FfiResult<void> ffi_deck_eq_kill(std::string_view deck, std::string_view band, bool enabled);
FfiResult<void> ffi_deck_stem_level(std::string_view deck, std::string_view stem, double value);
FfiResult<void> ffi_deck_stem_kill(std::string_view deck, std::string_view stem, bool enabled);
FfiResult<void> ffi_deck_stems_enabled(std::string_view deck, bool enabled);

FfiResult<void> ffi_deck_filter(std::string_view deck, std::optional<bool> enabled,
                                const std::optional<std::string>& filter_type, std::optional<double> cutoff_hz,
                                std::optional<double> resonance);
FfiResult<void> ffi_deck_delay(std::string_view deck, std::optional<bool> enabled, std::optional<double> time_ms,
                               std::optional<double> feedback, std::optional<double> mix);
FfiResult<void> ffi_deck_reverb(std::string_view deck, std::optional<bool> enabled, std::optional<double> mix,
                                std::optional<double> room_size, std::optional<double> damping);
FfiResult<void> ffi_deck_flanger(std::string_view deck, std::optional<bool> enabled, std::optional<double> rate_hz,
                                 std::optional<double> depth_ms, std::optional<double> feedback,
                                 std::optional<double> mix);
FfiResult<void> ffi_deck_phaser(std::string_view deck, std::optional<bool> enabled, std::optional<double> rate_hz,
                                std::optional<double> depth, std::optional<double> feedback, std::optional<double> mix);
FfiResult<void> ffi_deck_gater(std::string_view deck, std::optional<bool> enabled, std::optional<double> rate_hz,
                               std::optional<double> depth, std::optional<double> duty_cycle);
FfiResult<void> ffi_deck_roll(std::string_view deck, std::optional<bool> enabled, std::optional<double> period_ms,
                              std::optional<double> mix);
// Switches the seven rack effects off; their settings, the EQs, kills,
// stems and mixer keep their values.
FfiResult<void> ffi_effects_reset();

}  // namespace torvex::ffi
