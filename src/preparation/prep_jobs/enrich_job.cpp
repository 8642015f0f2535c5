// The enrichment job: AcoustID identification and MusicBrainz metadata of
// fingerprinted tracks. The clients block on the job thread, one lookup at a
// time; their own gates space the requests. A MusicBrainz lookup is retried
// (kLookupRetries times, with growing waits), so that one busy answer of the
// service does not cost the track its metadata.

#include <fmt/format.h>

#include <mutex>

#include "acoustid/acoustid.h"
#include "musicbrainz/musicbrainz.h"
#include "prep_jobs/detail/common.h"
#include "prep_jobs/detail/seams.h"
#include "prep_jobs/prep_jobs.h"

namespace torvex::prep_jobs {

using detail::ItemEnd;

namespace {

// The pace can be set on one thread while a job thread reads it, so both sides go through this
// mutex.
struct PaceCell {
  std::mutex mutex;
  detail::MusicBrainzPace pace;
};

PaceCell& pace_cell() {
  static PaceCell cell;
  return cell;
}

// Answers a copy made under the lock. The job reads it once, so a later change of pace does not
// reach a client already built.
detail::MusicBrainzPace musicbrainz_pace() {
  std::lock_guard lock(pace_cell().mutex);
  return pace_cell().pace;
}

}  // namespace

void detail::set_musicbrainz_pace(MusicBrainzPace pace) {
  std::lock_guard lock(pace_cell().mutex);
  pace_cell().pace = pace;
}

JobOutcome run_enrich(const std::filesystem::path& data_dir, bool only_missing, const JobCtx& ctx) {
  auto db = detail::open_library(data_dir);
  if (!db) return db.error();
  const std::optional<AcoustidKey> key = resolve_acoustid_key(*db);
  const std::string client_key = key ? key->key : std::string();

  auto all = db->get_all_tracks();
  if (!all) return fmt::format("cannot list tracks: {}", all.error().to_string());
  std::vector<models::Track> work;
  for (auto& t : *all) {
    // Tracks that already have an id drop out without being counted. With only_missing and ten
    // tracks, six with an id and one of the others without a fingerprint, the total is 3 and the
    // skip count 1. In a full run, tracks without a fingerprint are dropped uncounted too.
    if (only_missing && t.musicbrainz_id) continue;
    // This test is what lets the item below dereference track.fingerprint without checking it
    // again.
    if (t.fingerprint && !t.fingerprint->empty()) {
      work.push_back(std::move(t));
    } else if (only_missing) {
      ctx.add_skip();
    }
  }

  const detail::MusicBrainzPace pace = musicbrainz_pace();
  musicbrainz::ClientSettings settings;
  settings.request_spacing = pace.request_spacing;
  settings.first_retry_wait = pace.first_retry_wait;
  // One client serves all tracks of the job. Failing to create it ends the job before any lookup,
  // though skips counted above remain.
  auto client = musicbrainz::MusicBrainzClient::create(settings);
  if (!client) return fmt::format("MusicBrainz client: {}", client.error().message());

  // Every path through the item answers Close, so a failed track still moves the progress on. A
  // cancel is acted on by each_track's test before the next track, not between the steps of this
  // one.
  return detail::each_track(work, ctx, [&](const models::Track& track, std::int64_t id, const std::string& label) {
    auto match = acoustid::lookup_fingerprint(client_key, *track.fingerprint, track.duration);
    if (!match) {
      ctx.add_error(fmt::format("{}: AcoustID: {}", label, match.error().message()));
      return ItemEnd::Close;
    }
    if (match->recording_ids.empty()) {
      ctx.add_error(fmt::format("{}: AcoustID match has no MusicBrainz recording", label));
      return ItemEnd::Close;
    }
    // Only the first recording is used when the match names several. The same id goes to the
    // lookup and into the library, so the stored metadata and id belong together.
    const std::string& recording_id = match->recording_ids.front();
    auto recording = client->lookup_recording_with_retry(recording_id, musicbrainz::kLookupRetries);
    if (!recording) {
      ctx.add_error(fmt::format("{}: MusicBrainz: {}", label, recording.error().message()));
      return ItemEnd::Close;
    }

    // Both writes of the track commit together.
    auto tx = db->begin_write();
    // The transaction begins after both network lookups, so the job holds no write transaction
    // while it waits for a service.
    if (!tx) {
      ctx.add_error(fmt::format("{}: save metadata: {}", label, tx.error().to_string()));
      return ItemEnd::Close;
    }
    // A failed write does not skip the steps after it, so each failure gets its own message. The
    // track counts as succeeded only when both writes and the commit pass.
    bool ok = true;
    if (auto saved = db->update_track_metadata_from_mb(id, *recording); !saved) {
      ctx.add_error(fmt::format("{}: save metadata: {}", label, saved.error().to_string()));
      ok = false;
    }
    if (auto saved = db->update_fingerprint_and_mbid(id, *track.fingerprint, recording_id); !saved) {
      ctx.add_error(fmt::format("{}: save MusicBrainz id: {}", label, saved.error().to_string()));
      ok = false;
    }
    if (auto done = tx->commit(); !done) {
      ctx.add_error(fmt::format("{}: save MusicBrainz id: {}", label, done.error().to_string()));
      ok = false;
    }
    if (ok) ctx.add_success();
    return ItemEnd::Close;
  });
}

}  // namespace torvex::prep_jobs
