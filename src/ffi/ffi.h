#pragma once

// Ffi: the core call surface, the flat list of operations the front end
// calls. This header holds what every operation body shares: the error of
// the operations, the process-wide data folder and library connections, and
// the compact JSON text of answers. Any thread.

#include "ffi/core_state.h"
#include "ffi/ffi_error.h"
#include "ffi/json_text.h"
