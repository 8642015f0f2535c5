#pragma once

// The web-view shell's statistics commands: the full library statistics,
// kept in the library's statistics cache row for a day, single
// distributions and the most played tracks (always computed afresh), and
// the cache's validity, metadata and removal. The computations are
// statistics'; the cache row is the library database's.
//
// Each call opens the library in the shared data folder for itself; the
// folder is never created here. Database failures are answered as their own
// text, without a prefix.
//
// Threads: any.

#include <cstdint>
#include <filesystem>
#include <string>

#include "shell_handle/shell_handle.h"

namespace torvex::stats_commands {

using webshell::CommandAnswer;

inline constexpr double kDefaultBinSize = 10.0;
inline constexpr std::uint64_t kDefaultTopTracks = 50;

// "music_library.db" in the shared data folder; "Failed to get app data
// dir: " + the cause.
foundation::Result<std::filesystem::path, std::string> get_db_path(const webshell::ShellHandle& shell);

// The cached record while one reads back (whatever its age or the library's
// size), else computed and cached; force_recalc always computes.
CommandAnswer get_library_statistics(const webshell::ShellHandle& shell, double bin_size = kDefaultBinSize,
                                     bool force_recalc = false);
CommandAnswer get_bpm_distribution(const webshell::ShellHandle& shell, double bin_size = kDefaultBinSize);
CommandAnswer get_key_distribution(const webshell::ShellHandle& shell);
CommandAnswer get_genre_breakdown(const webshell::ShellHandle& shell);
CommandAnswer get_energy_distribution(const webshell::ShellHandle& shell);
CommandAnswer get_timeline_stats(const webshell::ShellHandle& shell);
CommandAnswer get_top_tracks(const webshell::ShellHandle& shell, std::uint64_t limit = kDefaultTopTracks);
CommandAnswer is_statistics_cache_valid(const webshell::ShellHandle& shell);
CommandAnswer invalidate_statistics_cache(const webshell::ShellHandle& shell);
// {"has_cache", "is_valid", "calculated_at", "expires_at", "track_count"}.
CommandAnswer get_statistics_metadata(const webshell::ShellHandle& shell);

}  // namespace torvex::stats_commands
