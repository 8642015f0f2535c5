#pragma once

// Hot cues: eight points per deck that the deck can jump back to, kept in
// the library's settings store ("hot_cue.<deck letter>.<slot>") as seconds
// of the track's own time, so that a point names the same music whether the
// deck plays its track as decoded or time-stretched by keylock, and survives
// restarts. The points belong to the deck, not to a track: loading another
// track keeps them.
//
// A deck position (output frames at 48000 Hz of the deck's current audio)
// and track seconds convert with the deck's stretch ratio r:
// seconds = frames x r / 48000, frames = round(max(seconds / r, 0) x 48000).
//
// Threads: any thread; each call uses the database handle it is given and
// touches the engine only through a snapshot and a non-blocking command.
// The slot is not checked here: callers check it with slot_valid.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_engine/realtime_engine.h"
#include "database/database.h"
#include "engine_types/engine_types.h"

namespace torvex::hot_cues {

using audio_engine::EngineDeck;

inline constexpr std::uint8_t kSlots = 8;

// Slots 1..8.
constexpr bool slot_valid(std::uint8_t slot) noexcept { return slot >= 1 && slot <= kSlots; }

// "hot_cue.a.3" for slot 3 of deck A.
std::string key(EngineDeck deck, std::uint8_t slot);

// The ratio r of a snapshot: max(stretch ratio, 0.01), or 1 without one.
double stretch_ratio_of(const audio_engine::DeckRuntimeSnapshot& snapshot) noexcept;

// The settings text of a point: its shortest round-trip decimal ("2.5", "0").
std::string value_text(double seconds);
// A stored text as seconds: any decimal number ("12.5" as well as
// "12.500000"); none for text that is not one.
std::optional<double> parse_value(std::string_view text) noexcept;

// Writes the point of `position_frames` at `ratio` and answers its seconds.
database::DbResult<double> store(const database::Database& db, EngineDeck deck, std::uint8_t slot,
                                 double position_frames, double ratio);
// Stores the deck's playhead; none when the deck has no track.
database::DbResult<std::optional<double>> set(const audio_engine::RealtimeEngine& engine, const database::Database& db,
                                              EngineDeck deck, std::uint8_t slot);
// The stored point; none when the row is absent or does not read as a number.
database::DbResult<std::optional<double>> stored(const database::Database& db, EngineDeck deck, std::uint8_t slot);
// Seeks the deck to the stored point (which also starts it) and answers the
// point; none, sending nothing, when the slot is empty.
database::DbResult<std::optional<double>> jump(audio_engine::RealtimeEngine& engine, const database::Database& db,
                                               EngineDeck deck, std::uint8_t slot);
// Deletes the point; an empty slot is no error.
database::DbResult<void> clear(const database::Database& db, EngineDeck deck, std::uint8_t slot);
// The filled slots in order 1..8 with their points.
database::DbResult<std::vector<std::pair<std::uint8_t, double>>> all_stored(const database::Database& db,
                                                                            EngineDeck deck);

}  // namespace torvex::hot_cues
