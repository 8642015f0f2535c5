#pragma once

// The core's answers the operation tests expect when a deck name is wrong
// or no engine runs.

namespace torvex::ffi {

inline constexpr const char* kBadDeck = "[invalid_argument] deck must be 'a', 'b', 'c', or 'd'";
inline constexpr const char* kNoEngine =
    "[engine_unavailable] realtime engine not initialized (audio output device unavailable?)";

}  // namespace torvex::ffi
