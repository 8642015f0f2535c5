#pragma once

// The web-view shell's waveform commands: read a track's stored overview,
// count the stored overviews, compute and store one track's, and compute
// every missing one with "waveform:progress" events.
//
// Each call opens the library for itself through create_database (the data
// folder is created when missing) and closes it when it returns. The
// overviews are the waveform analysis's, decoded on the calling thread.
//
// Threads: any.

#include <cstdint>
#include <string>
#include <string_view>

#include "database/database.h"
#include "shell_handle/shell_handle.h"

namespace torvex::waveform_commands {

using webshell::CommandAnswer;

inline constexpr std::string_view kProgressEvent = "waveform:progress";

// The library in the shared data folder, made when missing: "Failed to get
// app data directory: ", "Failed to create app data directory: ", "Failed
// to initialize database: " + the cause.
foundation::Result<database::Database, std::string> create_database(const webshell::ShellHandle& shell);

// {"peaks", "sample_count", "created_at", "bass_peaks", "mid_peaks",
// "high_peaks"}. "Failed to get track: ", "Failed to get waveform: " + the
// cause, or "No waveform data found for track " + the id.
CommandAnswer get_waveform_data(const webshell::ShellHandle& shell, std::int64_t track_id);
// [stored waveforms, library tracks].
CommandAnswer get_waveform_stats(const webshell::ShellHandle& shell);
// Computes and stores (replacing) the track's overview. "Failed to generate
// waveform: Failed to generate waveform for: " + the path when the file
// does not decode. Null.
CommandAnswer generate_waveform_cmd(const webshell::ShellHandle& shell, std::int64_t track_id);
// The tracks without a stored overview (chosen once, at the start), with
// "waveform:progress" {"current", "total", "current_track" ("artist -
// title"), "status", "generated_count", "failed_count"} before each and a
// final one ("Complete"). A failed track is counted and written to standard
// error; the run goes on. An event that cannot be sent ends the run
// ("Failed to emit progress event: " / "Failed to emit final progress
// event: " + the cause). Null.
CommandAnswer generate_library_waveforms(const webshell::ShellHandle& shell);

}  // namespace torvex::waveform_commands
