#pragma once

// Set recording: capture of the master output for a recorded set.
//
// For now this module holds the capture tap and its record ring
// (set_recording/ring.h): the main render core writes every output buffer
// into the tap from the audio thread without blocking; the recording's writer
// thread drains it. See ring.h for which thread may call what.

#include "set_recording/ring.h"
