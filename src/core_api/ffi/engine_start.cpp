#include "ffi/engine_start.h"

#include "audio_engine/realtime_engine.h"

namespace torvex::ffi {

FfiResult<void> ffi_engine_start() {
  if (!audio_engine::running_engine()) {
    return FfiError(FfiErrorKind::EngineUnavailable, std::string(kEngineUnavailableMessage));
  }
  // With the data folder set, the services that hang off the engine (MIDI
  // runtime, MCP auto-start, the once-only sampler restore thread) start
  // here; each joins as its subsystem arrives.
  return {};
}

}  // namespace torvex::ffi
