#pragma once

// Deck transport commands: play, pause, seek, re-tempo, keylock and sync of
// one deck of the running engine, and the lookup of a track's stored
// analysis that every deck load uses. The core's deck operations and the
// other front ends share these, so their validation and texts are the same.
//
// Threads: any. Parameter writes are single atomic stores into the engine's
// parameter block; render commands are sent without waiting. The engine
// handle is held for the call only. set_keylock, and set_deck_rate on a
// keylocked deck, time-stretch the deck's track on the caller's thread:
// callers that must stay responsive make them off their interface thread.
// The check-then-write of set_sync_deck and the toggle of sync_deck may
// interleave with another caller on the same deck; the last write wins.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "audio_engine/realtime_engine.h"
#include "database/database.h"
#include "foundation/result.h"

namespace torvex::audio_commands {

// Success, or the text the caller hands on.
using CommandResult = foundation::Result<void, std::string>;

inline constexpr std::string_view kInvalidDeckMessage = "deck must be 'a', 'b', 'c', or 'd'";
inline constexpr std::string_view kNoEngineMessage = "Realtime engine not initialized";
inline constexpr std::string_view kInvalidTempoRangeMessage = "tempo range must be 8, 16, or 50";

// What is known in advance about a track being loaded: its stored BPM and
// the time of its first beat in seconds from the start of the file.
using DeckAnalysisHint = audio_engine::AnalysisHint;

CommandResult play_deck(std::string_view deck);
CommandResult pause_deck(std::string_view deck);
// Negative and not-a-number positions seek to the start.
CommandResult seek_deck(std::string_view deck, double position_seconds);
// Clamped into 1 +- the deck's tempo range. On a keylocked deck without
// sync this waits for the deck's track to be time-stretched to the new rate.
CommandResult set_deck_rate(std::string_view deck, float rate);
// Stores the flag and refreshes the deck's audio for the ratio it plays at
// (stretched with keylock on, the plain source with it off); waits for the
// stretch.
CommandResult set_keylock(std::string_view deck, bool enabled);
// Writes only when the flag changes.
CommandResult set_sync_deck(std::string_view deck, bool enabled);
// Toggles the deck's sync flag.
CommandResult sync_deck(std::string_view deck);
// "8", "8%", "eight", "16", "16%", "sixteen", "50", "50%", "fifty" (ASCII
// case ignored, nothing trimmed); pulls the deck's rate into the new range.
CommandResult set_tempo_range(std::string_view deck, std::string_view range);

// Loads `path` onto the deck for a front end that has no library of its
// own open: the hint comes from the shared library next to the host
// framework's data folder `host_data_dir` (see app_paths). Neither checks
// that the file exists nor adds it to the library; fails with the engine's
// outermost load error ("main command channel unavailable", "failed to spawn
// decode thread").
CommandResult load_deck_audio(std::string_view deck, std::string_view path, bool autoplay,
                              const std::filesystem::path& host_data_dir);

// What the library knows of `path`: the row's own BPM, else its stored beat
// grid's, and the grid's first beat. None when the lookup fails or the path
// is not in the library; a grid that cannot be read counts as none. Never
// fails.
std::optional<DeckAnalysisHint> resolve_deck_analysis(const database::Database& db, std::string_view path);

}  // namespace torvex::audio_commands
