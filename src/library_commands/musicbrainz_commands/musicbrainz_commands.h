#pragma once

// The web-view shell's MusicBrainz commands: look a recording up by id,
// search recordings, compare a track with the service, fill a track from a
// recording, clear its id, count the identified tracks, and enrich the
// whole library (AcoustID by each track's fingerprint, then the first
// recording of the best match) with a "musicbrainz:progress" event per
// track. Every MusicBrainz request of the shell goes through the one client
// of the managed MusicBrainzState, one at a time.
//
// Each call that touches the library opens it for itself (the data folder
// is created when missing). Most failures are the failing operation's own
// text, without a prefix.
//
// Threads: any; every request blocks its caller.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/poison_mutex.h"
#include "musicbrainz/musicbrainz.h"
#include "shell_handle/shell_handle.h"

namespace torvex::musicbrainz_commands {

using webshell::CommandAnswer;

inline constexpr std::string_view kProgressEvent = "musicbrainz:progress";

// The shell's one MusicBrainz client; a request holds the mutex.
struct MusicBrainzState {
  explicit MusicBrainzState(musicbrainz::MusicBrainzClient c) : client(std::move(c)) {}

  foundation::PoisonMutex mutex;
  musicbrainz::MusicBrainzClient client;  // guarded by mutex
};

// A state with a client of those settings; the client's error when its
// base address is not acceptable (the shell then has no state).
foundation::Result<std::shared_ptr<MusicBrainzState>> init_musicbrainz_state(
    musicbrainz::ClientSettings settings = {});

CommandAnswer lookup_recording_by_id(MusicBrainzState& state, std::string_view mbid);
// Null when the track exists.
CommandAnswer get_musicbrainz_metadata(const webshell::ShellHandle& shell, std::int64_t id);
// The final {"current", "total", "current_track", "status",
// "completed_count", "failed_count"} record, also sent as the last event.
CommandAnswer enrich_library(const webshell::ShellHandle& shell, MusicBrainzState& state);
// {"total_tracks", "verified_count", "unverified_count", "percentage"}.
CommandAnswer get_enrichment_stats(const webshell::ShellHandle& shell);
// The track after its fields were filled from the recording.
CommandAnswer update_track_from_musicbrainz(const webshell::ShellHandle& shell, MusicBrainzState& state,
                                            std::int64_t id, std::string_view mbid);
// {"recording", "confidence", "source"}: by the stored id ("direct"), else
// the first of five search hits ("search"). Nothing is written.
CommandAnswer lookup_musicbrainz(const webshell::ShellHandle& shell, MusicBrainzState& state, std::int64_t id);
CommandAnswer search_musicbrainz(MusicBrainzState& state, std::string_view query, std::uint32_t limit);
// Null, also for an unknown track.
CommandAnswer clear_musicbrainz_id(const webshell::ShellHandle& shell, std::int64_t id);

}  // namespace torvex::musicbrainz_commands
