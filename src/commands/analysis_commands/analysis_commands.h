#pragma once

// The web-view shell's analysis commands: the tempo, energy, key and
// loudness of one library track or of every track still lacking them
// (reported as "analysis:progress" events), the harmonic neighbours of a
// track, and the library's analysis figures and filtered track lists.
//
// Each call opens the library of the shell's shared data folder for itself
// (the folder is not created) and closes it when it returns. The detectors
// are the analysis modules' (bpm_detection, key_detection, camelot,
// loudness); results go into the track's row one statement at a time, so a
// command that fails after a write keeps that write.
//
// Threads: any. The detections decode on the calling thread; the shell runs
// these commands on its workers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell_handle/shell_handle.h"

namespace torvex::analysis_commands {

using webshell::CommandAnswer;

inline constexpr std::string_view kAnalysisProgressEvent = "analysis:progress";

// The opener of these commands: no folder created, the database's own error
// text on a failed open.
inline constexpr webshell::LibraryOpener kAnalysisOpener{"Failed to get app data dir: ", false, "", ""};

// "music_library.db" in the shared data folder; "Failed to get app data
// dir: " + the cause.
foundation::Result<std::filesystem::path, std::string> get_db_path(const webshell::ShellHandle& shell);

// Tempo and energy, key, then loudness, written in that order:
// {"bpm": {"bpm", "confidence", "method"}, "key": {"key", "camelot",
// "confidence", "key_code"}, "energy", "loudness_lufs",
// "loudness_peak_dbtp" (null when the loudness cannot be measured),
// "analysis_time_ms"}. "Audio file not found: " + the stored path, the
// detectors' errors (both detections run before anything is written), or
// the database's ("Query returned no rows" for an unknown id).
CommandAnswer analyze_track(const webshell::ShellHandle& shell, std::int64_t track_id);
// The tempo alone (no energy), stored; its record.
CommandAnswer detect_track_bpm(const webshell::ShellHandle& shell, std::int64_t track_id);
// The key alone, its name stored (never the Camelot code); its record.
CommandAnswer detect_track_key(const webshell::ShellHandle& shell, std::int64_t track_id);
// The library tracks of the keys that mix with the track's (its Camelot
// code, the next and previous number, the other letter; in that order),
// matched on the exact key text, without the track itself, and within 5 %
// of its tempo when it has one (candidates without a tempo stay). "Track
// has no key information", "Invalid key format".
CommandAnswer get_harmonic_matches(const webshell::ShellHandle& shell, std::int64_t track_id);

// Analyses the tracks lacking a tempo or a key (every track with
// `force_reanalyze`), one after another, emitting "analysis:progress"
// {"current", "total", "current_track", "status", "completed_count",
// "failed_count"} before each and once at the end ("completed"), which is
// also the answer. A track that fails a step counts as failed, keeps what
// was written before it, and the run goes on. Each emit's outcome is
// written to standard error (the payload too for the first five tracks).
CommandAnswer analyze_library(const webshell::ShellHandle& shell, std::optional<bool> force_reanalyze);
// {"total_tracks", "analyzed_bpm", "analyzed_key", "analyzed_energy",
// "avg_bpm" (null when no track has a tempo), "avg_energy" (likewise),
// "key_distribution" {key: count}}.
CommandAnswer get_analysis_stats(const webshell::ShellHandle& shell);
// Tracks with min <= value <= max (inclusive), ordered by that value, then
// artist, album, track number.
CommandAnswer get_tracks_by_energy_range(const webshell::ShellHandle& shell, double min_energy, double max_energy);
CommandAnswer get_tracks_by_bpm_range(const webshell::ShellHandle& shell, double min_bpm, double max_bpm);
// Tracks whose key is exactly `key`.
CommandAnswer get_tracks_by_key(const webshell::ShellHandle& shell, std::string_view key);

}  // namespace torvex::analysis_commands
