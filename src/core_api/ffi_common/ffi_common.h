#pragma once

// Ffi_common: what every core operation body shares, whichever module holds
// it: the error of the operations (FfiError and its kinds), the process-wide
// data folder with the library connections it opens, the compact JSON text
// of answers, safe narrowing of boundary numbers, and the sampler pads'
// edited marks (operation threads start with foundation's start_thread).
// Operation modules (ffi, ffi_deck_extras, ffi_record, ffi_voice ...) link
// this and never each other's bodies unless one calls another.
//
// Any thread; each body runs on its caller's thread and keeps nothing between
// calls beyond the data folder.

#include "ffi_common/clip_marks.h"
#include "ffi_common/core_state.h"
#include "ffi_common/ffi_error.h"
#include "ffi_common/json_text.h"
#include "ffi_common/numbers.h"
