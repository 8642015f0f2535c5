#pragma once

// Set recording: the master output of a live set captured into a 24-bit WAV,
// with chapters for what was heard.
//
// - ring.h: the capture tap on the main output. The main render core writes
//   every output buffer into it from the audio thread without blocking; the
//   recording's writer thread drains it.
// - markers.h: the process-wide chapter collector. The engine's command path,
//   its track-load thread, the announcer and the autopilot stamp chapters;
//   the calls never fail and do nothing while no set records.
// - chapters.h / session_row.h: the chapter and stored-session records
//   (header-only; the library database stores and reads them).
// - chapter_docs.h: the CUE sheet and text tracklist of a set.
// - recorder.h: start and stop of a set (one at a time per process), the
//   writer thread, the ID3 chapters, the AAC copy, and the catalogue of
//   recorded sets. Control threads only; never the audio callback.

#include "capture_tap/capture_tap.h"
#include "models/recordings.h"
#include "set_recording/chapter_docs.h"
#include "set_recording/chapters.h"
#include "set_recording/markers.h"
#include "set_recording/recorder.h"
