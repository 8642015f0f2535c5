#pragma once

// The web-view shell's cue point commands: add, list, change and delete a
// track's stored cue points, delete all of them, and derive automatic ones
// from the track's analysis (auto_cue). They work on the library's
// cue_points table only, never on a deck.
//
// Each call opens the library for itself through create_database (the data
// folder is created when missing) and closes it when it returns.
//
// Threads: any.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "models/models.h"
#include "shell_handle/shell_handle.h"

namespace torvex::cue_commands {

using webshell::CommandAnswer;

// The library in the shared data folder, made when missing, with the
// database commands' three texts.
foundation::Result<database::Database, std::string> create_database(const webshell::ShellHandle& shell);

// Checks the new cue against its track (cue_points::validate_cue_point:
// position within 0..duration, a hot cue numbered 1..8, a "#RRGGBB"
// colour) and stores it stamped now; the new id. "Failed to get track: ",
// "Failed to add cue point: " + the cause.
CommandAnswer add_cue_point(const webshell::ShellHandle& shell, std::int64_t track_id, double position,
                            models::CueType cue_type, std::optional<std::uint8_t> hot_cue_number,
                            std::optional<std::string> label, std::optional<std::string> color);
// The track's cue points by position ([] for none, also for an unknown
// track). "Failed to get cue points: " + the cause.
CommandAnswer get_cue_points(const webshell::ShellHandle& shell, std::int64_t track_id);
// Changes the fields given (a label or colour cannot be removed here); with
// none given nothing is looked for. A negative position or a bad colour is
// refused first; "Cue point with ID N not found"; "Failed to update cue
// point: " + the cause. Null.
CommandAnswer update_cue_point(const webshell::ShellHandle& shell, std::int64_t id, std::optional<double> position,
                               std::optional<std::string> label, std::optional<std::string> color);
// "Cue point with ID N not found"; "Failed to delete cue point: " + the cause. Null.
CommandAnswer delete_cue_point(const webshell::ShellHandle& shell, std::int64_t id);
// Null, also when there was nothing to delete. "Failed to delete all cue
// points: " + the cause.
CommandAnswer delete_all_cues(const webshell::ShellHandle& shell, std::int64_t track_id);
// The automatic cues now stored for the track (earlier automatic ones
// replaced), or auto_cue's error text.
CommandAnswer generate_auto_cues(const webshell::ShellHandle& shell, std::int64_t track_id);

}  // namespace torvex::cue_commands
