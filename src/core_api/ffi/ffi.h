#pragma once

// Ffi: the core call surface, the flat list of operations the front end
// calls. Every operation is listed once in operations.table; the build
// generates from it the C exports, their call guards (boundary.h: lifting
// arguments, lowering results and errors, containing every failure) and the
// interface checksums, and links them with the bodies into the shared core
// library, which exports the boundary and nothing else.
//
// This header holds the bodies that live here (initialisation, library listing and search, deck, mixer and snapshot operations)
// and, through ffi_common, what every operation body shares. Any thread;
// each body runs on its caller's thread and keeps nothing between calls
// beyond the data folder.

#include "ffi/library.h"
#include "ffi_common/ffi_common.h"
