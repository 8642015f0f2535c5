#pragma once

// The web-view shell's fingerprint commands: compute and store one track's
// acoustic fingerprint (fpcalc, through fingerprint::generate_fingerprint),
// fingerprint every track that has none with a "fingerprint:progress"
// event per track, count the fingerprinted tracks, identify a fingerprint
// through AcoustID, do both for one track and keep its MusicBrainz id, and
// check that fpcalc runs. The AcoustID key comes from
// settings_commands::resolve_acoustid_api_key and goes to the AcoustID
// service alone.
//
// Each call that touches the library opens it for itself (the data folder
// is created when missing).
//
// Threads: any; every call blocks while fpcalc or the service works.

#include <cstdint>
#include <string>
#include <string_view>

#include "shell_handle/shell_handle.h"

namespace torvex::fingerprint_commands {

using webshell::CommandAnswer;

inline constexpr std::string_view kProgressEvent = "fingerprint:progress";

// The fingerprint stored.
CommandAnswer fingerprint_track(const webshell::ShellHandle& shell, std::int64_t id);
// The final {"current", "total", "current_track", "status",
// "fingerprinted_count", "failed_count"} record, also sent as the last event.
CommandAnswer fingerprint_library(const webshell::ShellHandle& shell);
// [fingerprinted, total].
CommandAnswer get_fingerprint_stats(const webshell::ShellHandle& shell);
// {"acoustid", "score", "recording_ids"} of the best match.
CommandAnswer lookup_acoustid(const webshell::ShellHandle& shell, std::string_view fingerprint, double duration);
// Fingerprints the track, stores it, identifies it and stores the first
// recording id of the best match; the match.
CommandAnswer fingerprint_and_identify(const webshell::ShellHandle& shell, std::int64_t id);
CommandAnswer validate_fingerprint_deps();

}  // namespace torvex::fingerprint_commands
