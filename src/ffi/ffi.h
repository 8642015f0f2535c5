#pragma once

// Ffi: the core call surface, the flat list of operations the front end
// calls. Every operation is listed once in operations.table; the build
// generates from it the C exports, their call guards (boundary.h: lifting
// arguments, lowering results and errors, containing every failure) and the
// interface checksums, and links them with the bodies into the shared core
// library, which exports the boundary and nothing else.
//
// This header holds what every operation body shares: the error of the
// operations, the process-wide data folder and library connections, the
// compact JSON text of answers, safe narrowing of boundary numbers and
// guarded operation threads; and the bodies that live here (initialisation,
// engine start, library listing and search). Any thread; each body runs on
// its caller's thread and keeps nothing between calls beyond the data folder.

#include "ffi/core_state.h"
#include "ffi/engine_start.h"
#include "ffi/ffi_error.h"
#include "ffi/json_text.h"
#include "ffi/library.h"
#include "ffi/numbers.h"
#include "ffi/threads.h"
