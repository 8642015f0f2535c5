#pragma once

// Deck load and transport: the bodies of ffi_deck_load, ffi_deck_bpm_scale, ffi_deck_play,
// ffi_deck_pause, ffi_deck_stop, ffi_deck_seek, ffi_deck_rate, ffi_deck_sync
// and ffi_deck_keylock. Each runs on its caller's thread, checks the deck
// letter first and holds the engine handle for the call only. Play, pause,
// seek, rate, sync and keylock go through the deck transport commands and
// pass their failure text on as audio_error; stop and load speak to the
// engine directly and answer engine_unavailable without one.

#include <string>
#include <string_view>

#include "ffi_common/ffi_error.h"

namespace torvex::ffi {

// Adds the file to the library (best effort), then starts its decode and
// answers once its first audio decoded, or with audio_error and the reason
// it gives no audio ("not an audio file", "no audio stream in the file",
// "too long to load: ..."), the deck keeping its track. The deck changes
// when decoding finishes.
FfiResult<void> ffi_deck_load(std::string_view deck, std::string_view path, bool autoplay);
FfiResult<void> ffi_deck_play(std::string_view deck);
FfiResult<void> ffi_deck_pause(std::string_view deck);
FfiResult<void> ffi_deck_stop(std::string_view deck);
// Negative and not-a-number positions seek to the start.
FfiResult<void> ffi_deck_seek(std::string_view deck, double seconds);
FfiResult<void> ffi_deck_rate(std::string_view deck, double rate);
FfiResult<void> ffi_deck_sync(std::string_view deck, bool enabled);
FfiResult<void> ffi_deck_keylock(std::string_view deck, bool enabled);
// Halving and doubling of the loaded track's tempo: sets factor x its BPM
// (kept in 40..300 by the engine) and writes it to the track's library row
// when there is one. Answers {"bpm": applied, "persisted": row written}.
FfiResult<std::string> ffi_deck_bpm_scale(std::string_view deck, double factor);

}  // namespace torvex::ffi
