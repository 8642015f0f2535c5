#pragma once

// Ffi_autopilot: the eight autopilot operations of the core boundary, each a
// thin layer over the process-wide autopilot. Start reads its options, needs
// the data folder and starts the engine (ffi_engine_start) before it engages
// the autopilot; configure checks its names; the others only set requests
// and succeed whatever the autopilot's state. Every body runs on its
// caller's thread and returns at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffi_common/ffi_error.h"

namespace torvex::ffi_autopilot {

inline constexpr std::string_view kBadOptions = "bad autopilot options: ";

// opts_json: empty (or white space) for none, else the start options.
// InvalidArgument "bad autopilot options: " + the reader's message;
// NotInitialized; the engine start's error; StateUnavailable with the
// autopilot's refusal.
ffi::FfiResult<void> ffi_autopilot_start(std::string_view opts_json);
ffi::FfiResult<void> ffi_autopilot_stop();
ffi::FfiResult<void> ffi_autopilot_pause();
ffi::FfiResult<void> ffi_autopilot_resume();
ffi::FfiResult<void> ffi_autopilot_skip_next();
// An empty (after trimming) arc or style leaves it unchanged; InvalidArgument
// "unknown energy arc '…'" or "unknown announce style '…'", changing nothing.
ffi::FfiResult<void> ffi_autopilot_configure(std::string_view energy_arc, std::optional<bool> announce,
                                             std::string_view announce_style);
ffi::FfiResult<void> ffi_autopilot_set_queue_override(std::vector<std::int64_t> track_ids);
// The status as compact JSON text; never fails.
std::string ffi_autopilot_status();

}  // namespace torvex::ffi_autopilot
