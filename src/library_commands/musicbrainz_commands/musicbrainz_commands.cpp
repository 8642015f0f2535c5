/*
 * Answers the web view's MusicBrainz requests by joining the track library with one shared,
 * mutex-guarded client. Two wrappers carry the commands: with_library opens the database for a
 * body, and with_client runs a body while holding the client. Commands that need both open the
 * library first and take the client inside it. enrich_library is the exception: it locks the
 * client afresh for each track, so a long run does not keep other requests out from start to end.
 * Expected failures come back as text in the answer, except in the enrichment loop, where they are
 * logged and counted.
 */
#include "musicbrainz_commands/musicbrainz_commands.h"

#include <cstdio>
#include <functional>

#include "command_frame/command_frame.h"
#include "acoustid/acoustid.h"
#include "database/database.h"
#include "models/models.h"
#include "settings_commands/settings_commands.h"

namespace torvex::musicbrainz_commands {
namespace {

using nlohmann::ordered_json;

constexpr webshell::LibraryOpener kOpener{"Failed to get app data dir: ", true, "", ""};

// Running tally of one enrichment, sent as events and returned at the end. `current` counts tracks
// started, the other two counts tracks finished, so once a track is done completed_count +
// failed_count equals current.
struct EnrichProgress {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::string current_track;
  std::string status;
  std::uint64_t completed_count = 0;
  std::uint64_t failed_count = 0;

  // The strings are the JSON member names that the web view receives, so renaming one changes the
  // event format. Self is a template parameter so that one description can serve const and mutable
  // records.
  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("current", s.current);
    v("total", s.total);
    v("current_track", s.current_track);
    v("status", s.status);
    v("completed_count", s.completed_count);
    v("failed_count", s.failed_count);
  }
};

CommandAnswer with_library(const webshell::ShellHandle& shell, const command_frame::LibraryBody& body) {
  return command_frame::with_library(shell, kOpener, body);
}

// Runs `body` holding the client; the poisoned-lock text when an earlier
// holder failed inside.
CommandAnswer with_client(MusicBrainzState& state,
                          const std::function<CommandAnswer(const musicbrainz::MusicBrainzClient&)>& body) {
  auto guard = state.mutex.lock();
  // Asked only after the lock is held, since the holder waited for may be the one that failed. The
  // guard lives until the return, so the whole body, retries included, runs under the mutex.
  if (state.mutex.poisoned()) return std::string(webshell::kPoisonedLockText);
  return body(state.client);
}

void line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

}  // namespace

foundation::Result<std::shared_ptr<MusicBrainzState>> init_musicbrainz_state(musicbrainz::ClientSettings settings) {
  auto client = musicbrainz::MusicBrainzClient::create(std::move(settings));
  if (!client) return client.error();
  return std::make_shared<MusicBrainzState>(std::move(*client));
}

CommandAnswer lookup_recording_by_id(MusicBrainzState& state, std::string_view mbid) {
  return with_client(state, [mbid](const musicbrainz::MusicBrainzClient& client) -> CommandAnswer {
    // The captured view of mbid stays valid because with_client runs the body before it returns;
    // it must not be kept for later work.
    auto recording = client.lookup_recording_with_retry(mbid, musicbrainz::kLookupRetries);
    if (!recording) return recording.error().to_string();
    return webshell::to_ordered_json(*recording);
  });
}

CommandAnswer get_musicbrainz_metadata(const webshell::ShellHandle& shell, std::int64_t id) {
  return with_library(shell, [id](const database::Database& db) -> CommandAnswer {
    if (auto track = db.get_track(id); !track) return track.error().to_string();
    return ordered_json(nullptr);
  });
}

// Works in two phases. Until the candidates are chosen, a failure ends the command with its text
// and no event is sent; a setting that cannot be read is the exception, leaving `lookup` empty for
// is_switch_on to judge. From then on a failure costs only its own track: it is logged, counted in
// failed_count, and the loop goes on.
CommandAnswer enrich_library(const webshell::ShellHandle& shell, MusicBrainzState& state) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    std::optional<std::string> lookup;
    if (auto stored = db.get_setting(settings_commands::kMetadataLookupSetting)) lookup = *stored;
    if (!settings_commands::is_switch_on(lookup)) {
      return std::string("Metadata lookup is not enabled. Please enable it in Settings.");
    }
    auto key = settings_commands::resolve_acoustid_api_key(shell);
    if (!key) {
      return "AcoustID API key not configured. Please add your API key in Settings. " + key.error().message();
    }
    auto tracks = db.get_all_tracks();
    if (!tracks) return tracks.error().to_string();
    // These point into `tracks`, which must therefore stay alive and unchanged until the loop
    // ends.
    std::vector<const models::Track*> candidates;
    for (const auto& t : *tracks) {
      // Requiring a fingerprint here is what allows the loop to dereference it without asking
      // again. Tracks that already have an id are left alone.
      if (t.fingerprint && !t.musicbrainz_id) candidates.push_back(&t);
    }
    EnrichProgress progress;
    progress.total = candidates.size();
    for (const models::Track* track : candidates) {
      // Raised before the event goes out, so the event announces a track about to be worked on.
      // With three candidates the second event says current 2 of 3, while completed and failed
      // together are still 1.
      ++progress.current;
      progress.current_track = track->artist + " - " + track->title;
      progress.status = "processing";
      (void)shell.emit(kProgressEvent, webshell::to_ordered_json(progress));
      // Used only in log lines. A track without an id is still looked up and is turned away just
      // before the write.
      const std::string id = track->id ? std::to_string(*track->id) : std::string("?");
      // Runs without the client mutex, so other commands can use the MusicBrainz client while this
      // request waits.
      auto match = acoustid::lookup_fingerprint(*key, *track->fingerprint, track->duration);
      if (!match) {
        line("AcoustID lookup failed for track " + id + ": " + match.error().to_string());
        ++progress.failed_count;
        continue;
      }
      if (match->recording_ids.empty()) {
        line("No MusicBrainz IDs found for track " + id + " (" + track->artist + " - " + track->title + ")");
        ++progress.failed_count;
        continue;
      }
      // Starts out as the poisoned-lock error: when the mutex turns out to be poisoned, the block
      // below assigns nothing and the track falls into the ordinary failure branch.
      foundation::Result<musicbrainz::Recording> recording = foundation::Error(std::string(webshell::kPoisonedLockText));
      {
        // The guard ends with this block, before the database write, which gives other requests a
        // chance at the client between tracks.
        auto guard = state.mutex.lock();
        if (!state.mutex.poisoned()) {
          recording = state.client.lookup_recording_with_retry(match->recording_ids.front(), musicbrainz::kLookupRetries);
        }
      }
      if (!recording) {
        line("Failed to fetch MusicBrainz metadata for track " + id + ": " + recording.error().to_string());
        ++progress.failed_count;
        continue;
      }
      // Must stand before the update, which dereferences the id.
      if (!track->id) {
        line("Failed to update track " + id + " in database: the track has no id");
        ++progress.failed_count;
        continue;
      }
      if (auto written = db.update_track_metadata_from_mb(*track->id, *recording); !written) {
        line("Failed to update track " + id + " in database: " + written.error().to_string());
        ++progress.failed_count;
        continue;
      }
      ++progress.completed_count;
    }
    // With no candidates the loop sends nothing, and this record, all counts 0 and status
    // "completed", is the only event.
    progress.current = progress.total;
    progress.current_track = "Completed";
    progress.status = "completed";
    // Converted once so that the last event and the command's answer are the same record.
    const ordered_json final_record = webshell::to_ordered_json(progress);
    (void)shell.emit(kProgressEvent, final_record);
    return final_record;
  });
}

CommandAnswer get_enrichment_stats(const webshell::ShellHandle& shell) {
  return with_library(shell, [](const database::Database& db) -> CommandAnswer {
    auto total = db.get_track_count();
    if (!total) return total.error().to_string();
    auto verified = db.get_verified_count();
    if (!verified) return verified.error().to_string();
    ordered_json out;
    out["total_tracks"] = *total;
    out["verified_count"] = *verified;
    out["unverified_count"] = *total - *verified;
    // The test for zero avoids dividing 0 by 0 in an empty library, and the casts keep the
    // fraction: 50 verified of 200 tracks gives 25.0.
    out["percentage"] = *total == 0 ? 0.0 : static_cast<double>(*verified) / static_cast<double>(*total) * 100.0;
    return out;
  });
}

CommandAnswer update_track_from_musicbrainz(const webshell::ShellHandle& shell, MusicBrainzState& state,
                                            std::int64_t id, std::string_view mbid) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    return with_client(state, [&](const musicbrainz::MusicBrainzClient& client) -> CommandAnswer {
      // The recording is fetched before anything is written, so a failed request leaves the track
      // as it was. The track id is first used by the update after it, so a wrong one shows only
      // once the request has been made.
      auto recording = client.lookup_recording_with_retry(mbid, musicbrainz::kLookupRetries);
      if (!recording) return recording.error().to_string();
      if (auto written = db.update_track_metadata_from_mb(id, *recording); !written) return written.error().to_string();
      // Read back after the update so that the answer shows what the database now holds, not what
      // was asked for.
      auto track = db.get_track(id);
      if (!track) return track.error().to_string();
      return webshell::to_ordered_json(*track);
    });
  });
}

CommandAnswer lookup_musicbrainz(const webshell::ShellHandle& shell, MusicBrainzState& state, std::int64_t id) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    // Read before the client is taken, so an unknown track fails without waiting for the mutex or
    // making a request.
    auto track = db.get_track(id);
    if (!track) return track.error().to_string();
    return with_client(state, [&](const musicbrainz::MusicBrainzClient& client) -> CommandAnswer {
      musicbrainz::EnrichedMetadata out;
      if (track->musicbrainz_id) {
        auto recording = client.lookup_recording_with_retry(*track->musicbrainz_id, musicbrainz::kLookupRetries);
        if (!recording) return recording.error().to_string();
        out.recording = std::move(*recording);
        // A recording reached through the stored id is not compared with title or artist; it
        // counts as certain. Only search hits get a calculated confidence.
        out.confidence = 1.0;
        out.source = "direct";
        return webshell::to_ordered_json(out);
      }
      // Title "Blue" by artist "Ann" makes the query `recording:Blue AND artist:Ann`. Up to five
      // hits are requested, but only the first is scored and returned.
      auto hits = client.search_recordings("recording:" + track->title + " AND artist:" + track->artist, 5);
      if (!hits) return hits.error().to_string();
      if (hits->empty()) return "No recordings found for " + track->artist + " - " + track->title;
      // Has to come before the move below, which empties the hit that this call reads.
      out.confidence = musicbrainz::MusicBrainzClient::calculate_confidence(hits->front(), track->title, track->artist);
      out.recording = std::move(hits->front());
      out.source = "search";
      return webshell::to_ordered_json(out);
    });
  });
}

CommandAnswer search_musicbrainz(MusicBrainzState& state, std::string_view query, std::uint32_t limit) {
  return with_client(state, [&](const musicbrainz::MusicBrainzClient& client) -> CommandAnswer {
    auto hits = client.search_recordings(query, limit);
    if (!hits) return hits.error().to_string();
    return webshell::to_ordered_json(*hits);
  });
}

CommandAnswer clear_musicbrainz_id(const webshell::ShellHandle& shell, std::int64_t id) {
  return with_library(shell, [id](const database::Database& db) -> CommandAnswer {
    if (auto cleared = db.update_musicbrainz_id(id, std::nullopt); !cleared) return cleared.error().to_string();
    return ordered_json(nullptr);
  });
}

}  // namespace torvex::musicbrainz_commands
