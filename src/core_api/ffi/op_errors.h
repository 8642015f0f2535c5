#pragma once

// The answers the deck, mixer, effect, clip and snapshot bodies give when an
// argument is wrong or the engine is not running. Any thread.

#include <memory>
#include <string_view>

#include "audio_engine/realtime_engine.h"
#include "ffi_common/ffi_error.h"

namespace torvex::ffi {

inline constexpr std::string_view kEngineUnavailableMessage =
    "realtime engine not initialized (audio output device unavailable?)";
inline constexpr std::string_view kDeckLetterMessage = "deck must be 'a', 'b', 'c', or 'd'";

// EngineUnavailable, with its one message.
FfiError engine_unavailable();
// The running engine, or EngineUnavailable.
FfiResult<std::shared_ptr<audio_engine::RealtimeEngine>> running_engine_or_error();
// The deck of a letter "a" to "d" (any case), or InvalidArgument.
FfiResult<audio_engine::EngineDeck> parse_deck(std::string_view text);

}  // namespace torvex::ffi
