#pragma once

// The web-view shell's loop commands: a loop region by times, an automatic
// loop of 4, 8, 16 or 32 beats from a position (snapped to the track's
// cached beat grid), switching it on and off, clearing and reading it, and
// caching a track's stored beat grid for the snapping.
//
// The shell keeps one region for all decks in its loop engine
// (loop_engine::LoopEngine); the deck argument ("a" when absent; "a".."d" in
// either case) only chooses which engine deck the SetLoop or ClearLoop
// render command goes to, sent while the loop engine's lock is held and only
// after the loop engine took the change. Times become engine frames through
// the saturating seconds-to-frames conversion.
//
// Threads: any; the loop engine's lock serialises the commands. The
// database lock and the loop engine's lock are never held together.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "foundation/poison_mutex.h"
#include "loop_engine/loop_engine.h"
#include "shell_handle/shell_handle.h"

namespace torvex::loop_commands {

using webshell::CommandAnswer;

struct LockedLoopEngine {
  foundation::PoisonMutex mutex;
  loop_engine::LoopEngine engine;
};

// The managed state: the loop engine behind its lock, and the shell's
// shared library database.
struct LoopState {
  std::shared_ptr<LockedLoopEngine> loops = std::make_shared<LockedLoopEngine>();
  std::shared_ptr<webshell::SharedDatabaseHandle> database;
};

// A state with an empty loop engine on the shell's database.
std::shared_ptr<LoopState> init_loop_engine(std::shared_ptr<webshell::SharedDatabaseHandle> database);

// A broken loop lock: "Failed to lock loop engine: " and its text. A bad
// deck: "deck must be 'a', 'b', 'c', or 'd'".

// "Loop times must be non-negative", "Loop start time must be before end
// time", then the loop engine's "Loop duration too short (minimum 0.01
// seconds)". Null.
CommandAnswer set_loop_region(const LoopState& state, std::string_view track_id, double start_time, double end_time,
                              bool enabled, std::optional<std::string_view> deck);
// "Current position must be non-negative", "BPM must be between 0 and 300",
// then the loop engine's "Loop size must be 4, 8, 16, or 32 beats, got N".
// {"track_id", "start_time", "end_time", "enabled", "loop_size_beats"}.
CommandAnswer set_auto_loop(const LoopState& state, std::string_view track_id, std::uint32_t beats,
                            double current_position, double bpm, std::optional<std::string_view> deck);
// Sets the region's flag (the times stay); "No active loop to toggle". Null.
CommandAnswer toggle_loop(const LoopState& state, bool enabled, std::optional<std::string_view> deck);
// Removes the region (the grid cache stays); clearing none is fine. Null.
CommandAnswer clear_loop(const LoopState& state, std::optional<std::string_view> deck);
// {"active", "track_id", "start_time", "end_time", "loop_size_beats",
// "auto_loop"}; false and nulls without a region.
CommandAnswer get_loop_state(const LoopState& state);
// Caches the stored grid of the track whose id the text holds (an optional
// sign, then digits) under the text as given ("7" and "+7" are two
// entries). "Invalid track ID: " + the text; "Failed to load beatgrid: " +
// the database error. A track without a grid caches nothing. Null.
CommandAnswer cache_beatgrid_for_loop(const LoopState& state, std::string_view track_id);

}  // namespace torvex::loop_commands
