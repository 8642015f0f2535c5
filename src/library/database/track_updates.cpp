/*
 * Changes stored tracks by id, from a single column up to the whole set of tags taken from a
 * MusicBrainz recording. The database work runs as a lambda under with_conn, and what it returns
 * or throws reaches the caller as a DbResult. Setters built on update_one fail for an unknown id,
 * while those calling detail::execute directly ignore it. Only the MusicBrainz tag update touches
 * tracks_fts, because the other columns written here are not indexed; a new setter for title,
 * artist, album or genre must keep that index in step too.
 */
#include <limits>

#include "database/database.h"
#include "database/detail/sql.h"
#include "models/musicbrainz.h"

namespace torvex::database {

using detail::Savepoint;
using detail::Statement;
using detail::with_conn;

namespace {

// Runs an UPDATE by id; no changed row is the no-row error.
template <class... Args>
void update_one(sqlite3* db, std::string_view sql, const Args&... args) {
  // SQLite counts a row the WHERE matched even if the new value equals the old, so storing the
  // same value again succeeds and 0 means no track has this id.
  if (detail::execute(db, sql, args...) == 0) throw DbError::no_row();
}

}  // namespace

// A track stays in get_unanalyzed_tracks while either bpm or key is NULL, so this call alone does
// not take it off that list; update_key must follow.
DbResult<void> Database::update_bpm(std::int64_t track_id, double bpm) const {
  return with_conn(*this,
                   [&](sqlite3* db) { update_one(db, "UPDATE tracks SET bpm = ?1 WHERE id = ?2", bpm, track_id); });
}

DbResult<void> Database::update_key(std::int64_t track_id, std::string_view key) const {
  return with_conn(*this,
                   [&](sqlite3* db) { update_one(db, "UPDATE tracks SET key = ?1 WHERE id = ?2", key, track_id); });
}

DbResult<void> Database::update_energy(std::int64_t track_id, double energy) const {
  return with_conn(
      *this, [&](sqlite3* db) { update_one(db, "UPDATE tracks SET energy = ?1 WHERE id = ?2", energy, track_id); });
}

// An empty fingerprint is stored without error, but get_unfingerprinted_tracks goes on listing the
// track.
DbResult<void> Database::update_fingerprint(std::int64_t track_id, std::string_view fingerprint) const {
  return with_conn(*this, [&](sqlite3* db) {
    update_one(db, "UPDATE tracks SET fingerprint = ?1 WHERE id = ?2", fingerprint, track_id);
  });
}

DbResult<void> Database::update_stems_model(std::int64_t track_id, std::optional<std::string_view> model) const {
  return with_conn(
      *this, [&](sqlite3* db) { update_one(db, "UPDATE tracks SET stems_model = ?1 WHERE id = ?2", model, track_id); });
}

// An unknown id is an error, while a track whose column is NULL succeeds with nullopt; callers
// must tell the two apart.
DbResult<std::optional<std::string>> Database::get_stems_model(std::int64_t track_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, "SELECT stems_model FROM tracks WHERE id = ?1");
    stmt.bind(track_id);
    return stmt.query_row([](const detail::Row& row) { return row.get<std::optional<std::string>>(0); });
  });
}

DbResult<void> Database::set_track_color(std::int64_t track_id, std::optional<std::int64_t> color_label) const {
  return with_conn(*this, [&](sqlite3* db) {
    update_one(db, "UPDATE tracks SET color_label = ?1 WHERE id = ?2", color_label, track_id);
  });
}

DbResult<void> Database::update_track_loudness(std::int64_t track_id, double loudness_lufs,
                                               double loudness_peak_dbtp) const {
  return with_conn(*this, [&](sqlite3* db) {
    update_one(db, "UPDATE tracks SET loudness_lufs = ?1, loudness_peak_dbtp = ?2 WHERE id = ?3", loudness_lufs,
               loudness_peak_dbtp, track_id);
  });
}

// Both columns are overwritten: nullopt for the id replaces one stored earlier, so pass the known
// id again to keep it.
DbResult<void> Database::update_fingerprint_and_mbid(std::int64_t track_id, std::string_view fingerprint,
                                                     std::optional<std::string_view> musicbrainz_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    update_one(db, "UPDATE tracks SET fingerprint = ?1, musicbrainz_id = ?2 WHERE id = ?3", fingerprint, musicbrainz_id,
               track_id);
  });
}

// An unknown id is not an error here: enrichment may race a delete.
DbResult<void> Database::update_musicbrainz_id(std::int64_t track_id,
                                               std::optional<std::string_view> musicbrainz_id) const {
  // Storing nullopt puts the track back among get_unenriched_tracks; an empty string does not.
  return with_conn(*this, [&](sqlite3* db) {
    detail::execute(db, "UPDATE tracks SET musicbrainz_id = ?1 WHERE id = ?2", musicbrainz_id, track_id);
  });
}

// Each pair is its own statement: a failure keeps the updates before it.
DbResult<std::size_t> Database::batch_update_musicbrainz_ids(
    std::span<const std::pair<std::int64_t, std::string>> updates) const {
  return with_conn(*this, [&](sqlite3* db) {
    // Counts updates that found a row, not distinct tracks: three pairs of which one has an
    // unknown id give 2, and an id listed twice counts twice, its last value staying.
    std::size_t changed = 0;
    for (const auto& [track_id, musicbrainz_id] : updates) {
      changed += static_cast<std::size_t>(
          detail::execute(db, "UPDATE tracks SET musicbrainz_id = ?1 WHERE id = ?2", musicbrainz_id, track_id));
    }
    return changed;
  });
}

DbResult<void> Database::update_track_artwork(std::int64_t track_id, std::string_view artwork_path) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::execute(db, "UPDATE tracks SET artwork_path = ?1 WHERE id = ?2", artwork_path, track_id);
  });
}

// The full-text row changes first: tracks_fts takes its content from the
// tracks row, and removes the old index entry using the texts that row holds
// at that moment, so they must still be the old ones. Both statements run in
// one savepoint, so the index and the row never disagree after a failure.
DbResult<void> Database::update_track_metadata_from_mb(std::int64_t track_id,
                                                       const models::MusicBrainzRecording& recording) const {
  const auto artist = recording.get_artist();
  const auto release = recording.get_primary_release();
  // Missing data still overwrites the tags: a recording with no release sets the album to "Unknown
  // Album" and the year to NULL, whatever the track held before.
  const std::string artist_name = artist ? artist->name : "Unknown Artist";
  const std::string album = release ? release->title : "Unknown Album";
  const std::optional<std::int32_t> year = release ? release->get_year() : std::nullopt;
  return with_conn(*this, [&](sqlite3* db) {
    Savepoint sp(db);
    // Genre is indexed too but left out, since the row's genre does not change here. The texts
    // must be the same ones the next statement writes, or later removals from the index would not
    // match it.
    detail::execute(db, "UPDATE tracks_fts SET title = ?1, artist = ?2, album = ?3 WHERE rowid = ?4", recording.title,
                    artist_name, album, track_id);
    detail::execute(db,
                    "UPDATE tracks SET title = ?1, artist = ?2, album = ?3, year = ?4, musicbrainz_id = ?5 "
                    "WHERE id = ?6",
                    recording.title, artist_name, album, year, recording.id, track_id);
    sp.commit();
  });
}

// Nothing is stored for it: an existing track answers absent.
DbResult<std::optional<models::MusicBrainzRecording>> Database::get_musicbrainz_metadata(std::int64_t track_id) const {
  // Read only to learn whether the track exists, so an unknown id gives get_track's error instead
  // of an absent value.
  auto track = get_track(track_id);
  if (!track) return std::move(track).error();
  return std::optional<models::MusicBrainzRecording>();
}

}  // namespace torvex::database
