#pragma once

// Output device operations: the bodies of ffi_output_devices,
// ffi_set_output_device and ffi_set_cue_device. Caller's thread.
//
// A choice is stored first (settings "master_output_device" and
// "cue_output_device"; no name, or one that is empty or only white space,
// deletes the row and counts as no device for the engine too) and the
// engine switches only afterwards: a failed write
// fails the operation without touching the engine, a failed switch leaves
// the stored choice as written. Without an engine only the choice changes,
// for the next start.

#include <optional>
#include <string>
#include <string_view>

#include "ffi_common/ffi_error.h"

namespace torvex::ffi {

// [{"is_default", "name"}, ...] in the engine's order; an empty array when
// the system takes longer than 5 s to list them.
FfiResult<std::string> ffi_output_devices();
FfiResult<void> ffi_set_output_device(const std::optional<std::string>& name);
FfiResult<void> ffi_set_cue_device(const std::optional<std::string>& name);

}  // namespace torvex::ffi
