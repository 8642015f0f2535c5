#pragma once

// Engine start: the body of ffi_engine_start. Any thread.
//
// After the engine, and once the data folder is set, it brings up what
// hangs off a running engine: the saved sampler slots, the MIDI runtime and
// (when its preference is on) the local MCP server.

#include <string_view>

#include "ffi_common/ffi_error.h"

namespace torvex::ffi {

// Starts (or confirms) the process-wide engine through
// audio_engine::running_engine; EngineUnavailable when there is none
// (TORVEX_HEADLESS set, or no output device). The handle is dropped at once;
// the engine stays up.
FfiResult<void> ffi_engine_start();

}  // namespace torvex::ffi
