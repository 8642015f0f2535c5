#include "engine_start/engine_start.h"

#include "audio_engine/realtime_engine.h"
#include "ffi/clip_settings.h"
#include "ffi/op_errors.h"
#include "ffi_common/core_state.h"
#include "ffi_mcp/ffi_mcp.h"
#include "midi_runtime/midi_runtime.h"

namespace torvex::ffi {

FfiResult<void> ffi_engine_start() {
  if (!audio_engine::running_engine()) {
    return engine_unavailable();
  }
  // The services that hang off the engine need the data folder; a later
  // start made after ffi_initialize brings them up.
  const auto folder = data_dir();
  if (!folder) return {};
  spawn_clip_rehydrate_once();
  // Controllers are optional: a runtime that cannot start is logged there.
  (void)midi_runtime::ensure_started(*folder);
  // Every start: a server already running is left as it is.
  ffi_mcp::ensure_started_if_enabled();
  return {};
}

}  // namespace torvex::ffi
