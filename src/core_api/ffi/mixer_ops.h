#pragma once

// Mixer and meter operations: the bodies of ffi_mixer_* (crossfader, curve,
// master volume, cue mix, deck volume/gain/trim, headphone cue), ffi_vu and
// ffi_master_limiter_gain_reduction_db. Any thread, several at once.
//
// A setter checks its text arguments first, then obtains the running engine,
// narrows the number to a 32-bit float clamped to its range (NaN goes to the
// lower bound) and stores it with one relaxed store into the engine's
// parameter block. Nothing is persisted. The readers never fail: without an
// engine they answer zeros.

#include <string_view>
#include <vector>

#include "ffi_common/ffi_error.h"

namespace torvex::ffi {

inline constexpr std::string_view kCurveMessage = "curve must be 'linear', 'smooth', or 'sharp'";

FfiResult<void> ffi_mixer_crossfader(double position);
FfiResult<void> ffi_mixer_crossfader_curve(std::string_view curve);
FfiResult<void> ffi_mixer_master_volume(double volume);
FfiResult<void> ffi_mixer_cue_mix(double mix);
FfiResult<void> ffi_mixer_deck_volume(std::string_view deck, double volume);
FfiResult<void> ffi_mixer_deck_gain(std::string_view deck, double gain_db);
FfiResult<void> ffi_mixer_deck_trim(std::string_view deck, double trim_db);
FfiResult<void> ffi_mixer_headphone_cue(std::string_view deck, bool enabled);

// Deck A RMS, deck A peak, deck B RMS, deck B peak, master RMS, master peak.
std::vector<float> ffi_vu();
float ffi_master_limiter_gain_reduction_db();

}  // namespace torvex::ffi
