/*
 * Builds the shared failure answers, and wraps the engine lookup and the deck parser so that an
 * empty result becomes an FfiError a caller can return as it is.
 */
#include "ffi/op_errors.h"

#include <string>

namespace torvex::ffi {

FfiError engine_unavailable() {
  return FfiError(FfiErrorKind::EngineUnavailable, std::string(kEngineUnavailableMessage));
}

FfiResult<std::shared_ptr<audio_engine::RealtimeEngine>> running_engine_or_error() {
  if (auto running = audio_engine::running_engine()) return running;
  return engine_unavailable();
}

FfiResult<audio_engine::EngineDeck> parse_deck(std::string_view text) {
  if (auto deck = audio_engine::EngineDeck::parse(text)) return *deck;
  return invalid_argument(kDeckLetterMessage);
}

}  // namespace torvex::ffi
