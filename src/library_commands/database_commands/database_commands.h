#pragma once

// The web-view shell's track commands: list, fetch, delete and search the
// library's tracks, empty the library, count tracks, artists and albums, and
// the smart search of the shell's registry server.
//
// Each call opens the library for itself through create_database (the data
// folder is created when missing) and closes it when it returns.
//
// Threads: any.

#include <cstdint>
#include <string>
#include <string_view>

#include "database/database.h"
#include "shell_handle/shell_handle.h"

namespace torvex::database_commands {

using webshell::CommandAnswer;

// The library in the shared data folder, made when missing: "Failed to get
// app data directory: ", "Failed to create app data directory: ", "Failed to
// initialize database: " + the cause.
foundation::Result<database::Database, std::string> create_database(const webshell::ShellHandle& shell);

// Every track, in artist, album, track number order.
CommandAnswer list_tracks(const webshell::ShellHandle& shell);
// One track; "Track with ID N not found".
CommandAnswer get_track(const webshell::ShellHandle& shell, std::int64_t id);
// Removes the track and its dependent rows; null. "Track with ID N not found".
CommandAnswer delete_track(const webshell::ShellHandle& shell, std::int64_t id);
// Removes every track; answers how many tracks were removed.
CommandAnswer clear_library(const webshell::ShellHandle& shell);
// Full-text search, best first; a blank query answers [] without touching
// the data folder.
CommandAnswer search_tracks(const webshell::ShellHandle& shell, std::string_view query);
// {"track_count", "artist_count", "album_count"}.
CommandAnswer get_library_stats(const webshell::ShellHandle& shell);
// The library's smart search answer {"count", "exact", "hint", "tracks"}
// unchanged; for the registry server, not a shell command.
CommandAnswer search_tracks_smart(const webshell::ShellHandle& shell, std::string_view query);

}  // namespace torvex::database_commands
