#pragma once

// A deck's performance controls: the bodies of ffi_deck_loop,
// ffi_deck_loop_state, ffi_deck_hot_cue, ffi_deck_hot_cues, ffi_deck_motion,
// ffi_platter_touch, ffi_platter_settings and ffi_deck_scratch_pattern.
//
// Each checks the deck letter first ("deck must be 'a', 'b', 'c', or 'd'"),
// then its own arguments, then obtains what it needs, in that order, and
// stops at the first failure; a failed call changes nothing. Any thread.
// The loop-state and motion readers run on every poll tick and open no
// database; ffi_deck_hot_cues needs no engine. Answers are compact JSON with
// sorted keys; values the engine holds as 32-bit floats are written as the
// 64-bit value of that float.

#include <cstdint>
#include <string>
#include <string_view>

#include "ffi_common/ffi_error.h"

namespace torvex::ffi {

// A loop of 1, 2, 4, 8, 16 or 32 beats switched on (the beats are looked at
// only then) or off.
FfiResult<void> ffi_deck_loop(std::string_view deck, std::uint32_t beats, bool enabled);
// {"beats", "enabled", "end_s", "start_s"}; null beats and times without a loop.
FfiResult<std::string> ffi_deck_loop_state(std::string_view deck);
// "set", "jump" or "clear" (any case) of slot 1..8: {"ok", "position_seconds",
// "slot"}, or for "clear" {"cleared", "ok", "slot"}.
FfiResult<std::string> ffi_deck_hot_cue(std::string_view deck, std::uint8_t slot, std::string_view action);
// [{"position_seconds", "slot"}] of the filled slots in order.
FfiResult<std::string> ffi_deck_hot_cues(std::string_view deck);
// {"audible_rate", "effective_rate", "keylock", "step", "stretch_ratio",
// "sync_enabled"} from the deck's parameters.
FfiResult<std::string> ffi_deck_motion(std::string_view deck);
FfiResult<void> ffi_platter_touch(std::string_view deck, bool touched, double hand_rate);
// Feel exactly "tight", "loose" or "motorized".
FfiResult<void> ffi_platter_settings(std::string_view deck, std::string_view feel, bool noise_enabled);
FfiResult<void> ffi_deck_scratch_pattern(std::string_view deck, std::string_view pattern, std::uint32_t bars,
                                         bool quantize);

}  // namespace torvex::ffi
