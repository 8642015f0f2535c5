#pragma once

// The web-view shell's beat grid commands: read, generate and store the grid
// of one library track, generate the grid of every track that has none
// (reported as "beatgrid:progress" and "beatgrid:complete" events), and count
// the stored grids.
//
// Each call opens the library of the shell's shared data folder for itself
// (the folder is not created) and closes it when it returns. Generation is
// the beat grid analysis's (beatgrid::generate_beatgrid), on the calling
// thread.
//
// Threads: any.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "models/beatgrid.h"
#include "shell_handle/shell_handle.h"

namespace torvex::beatgrid_commands {

using webshell::CommandAnswer;

inline constexpr std::string_view kProgressEvent = "beatgrid:progress";
inline constexpr std::string_view kCompleteEvent = "beatgrid:complete";

// The opener of these commands: the cause alone when the data folder cannot
// be resolved, the database's error text on a failed open.
inline constexpr webshell::LibraryOpener kBeatgridOpener{"", false, "", ""};

// "music_library.db" in the shared data folder; the resolver's error alone.
foundation::Result<std::filesystem::path, std::string> get_db_path(const webshell::ShellHandle& shell);

// The stored grid of the track, or none (also for an id no track has).
foundation::Result<std::optional<models::BeatgridResult>, std::string> get_beatgrid(const webshell::ShellHandle& shell,
                                                                                    std::int64_t track_id);
// The same as the command's answer: {"beats", "phrases", "bpm",
// "confidence", "time_signature"} or null.
CommandAnswer get_beatgrid_cmd(const webshell::ShellHandle& shell, std::int64_t track_id);
// Generates the track's grid (with its stored tempo when it has one),
// replaces the stored one and answers it. "Failed to generate beatgrid: "
// or "Failed to save beatgrid: " + the cause.
CommandAnswer generate_beatgrid_cmd(const webshell::ShellHandle& shell, std::int64_t track_id);
// Every track without a stored grid, in library order: "beatgrid:progress"
// {"current" (its position among all tracks), "current_track", "total"}
// before each; then "beatgrid:complete" {"errors": [[id, message]],
// "failed", "success" (grids there before or stored now), "total"}. A
// failed track is recorded and the run goes on; a track without an id ends
// it with "Track has no ID". Null.
CommandAnswer generate_library_beatgrids(const webshell::ShellHandle& shell);
// {"total_tracks", "beatgrids_generated", "coverage_percentage"}.
CommandAnswer get_beatgrid_stats(const webshell::ShellHandle& shell);

}  // namespace torvex::beatgrid_commands
