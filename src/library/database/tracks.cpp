#include <fmt/format.h>

#include "database/database.h"
#include "database/detail/sql.h"
#include "database/detail/track_row_mapper.h"

namespace torvex::database {

using detail::Row;
using detail::Savepoint;
using detail::Statement;
using detail::TrackRowMapper;
using detail::with_conn;

namespace {

std::string select_full(std::string_view tail) {
  return fmt::format("SELECT {} FROM tracks {}", detail::kTrackColumnsFull, tail);
}

}  // namespace

// The track row and its full-text row go in together: a failure of either
// leaves neither, so the index never holds a row the table lacks.
DbResult<std::int64_t> Database::insert_track(const models::Track& t) const {
  return with_conn(*this, [&](sqlite3* db) {
    Savepoint sp(db);
    detail::execute(db,
                    "INSERT INTO tracks (path, title, artist, album, album_artist, year, genre, track_number, "
                    "duration, bitrate, sample_rate, codec, file_size, fingerprint, musicbrainz_id, "
                    "artwork_path, bpm, key, energy, added_at, play_count) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
                    "?18, ?19, ?20, ?21)",
                    t.path, t.title, t.artist, t.album, t.album_artist, t.year, t.genre, t.track_number, t.duration,
                    t.bitrate, t.sample_rate, t.codec, t.file_size, t.fingerprint, t.musicbrainz_id, t.artwork_path,
                    t.bpm, t.key, t.energy, t.added_at, t.play_count);
    const std::int64_t id = sqlite3_last_insert_rowid(db);
    detail::execute(db, "INSERT INTO tracks_fts (rowid, title, artist, album, genre) VALUES (?1, ?2, ?3, ?4, ?5)", id,
                    t.title, t.artist, t.album, t.genre);
    sp.commit();
    return id;
  });
}

DbResult<models::Track> Database::get_track(std::int64_t id) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, select_full("WHERE id = ?1"));
    stmt.bind(id);
    return stmt.query_row(TrackRowMapper::full);
  });
}

DbResult<std::optional<models::Track>> Database::get_track_by_path(std::string_view path) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, select_full("WHERE path = ?1"));
    stmt.bind(path);
    return stmt.query_optional(TrackRowMapper::full);
  });
}

DbResult<bool> Database::track_exists(std::string_view path) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, "SELECT COUNT(*) FROM tracks WHERE path = ?1");
    stmt.bind(path);
    return stmt.query_row([](const Row& row) { return row.get<std::int64_t>(0) > 0; });
  });
}

DbResult<std::vector<models::Track>> Database::get_all_tracks() const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, select_full("ORDER BY artist, album, track_number"));
    stmt.bind();
    return stmt.query_all(TrackRowMapper::full);
  });
}

// The full-text row goes first, while the track row still holds the texts
// the index must remove. The whole delete is one savepoint: a failure part-way
// leaves the track, its links and its full-text row as they were.
DbResult<void> Database::delete_track(std::int64_t id) const {
  return with_conn(*this, [&](sqlite3* db) {
    Savepoint sp(db);
    detail::execute(db, "DELETE FROM tracks_fts WHERE rowid = ?1", id);
    detail::execute(db, "DELETE FROM crate_tracks WHERE track_id = ?1", id);
    detail::execute(db, "DELETE FROM track_tags WHERE track_id = ?1", id);
    detail::execute(db, "DELETE FROM track_enrichment WHERE track_id = ?1", id);
    // The foreign keys remove cue points, playlist entries, the waveform,
    // the beat grid and the play history.
    if (detail::execute(db, "DELETE FROM tracks WHERE id = ?1", id) == 0) throw DbError::no_row();
    sp.commit();
  });
}

DbResult<std::size_t> Database::clear_all_tracks() const {
  return with_conn(*this, [&](sqlite3* db) {
    Savepoint sp(db);
    detail::execute(db, "DELETE FROM tracks_fts");
    detail::execute(db, "DELETE FROM crate_tracks");
    detail::execute(db, "DELETE FROM track_tags");
    detail::execute(db, "DELETE FROM track_enrichment");
    const auto removed = detail::execute(db, "DELETE FROM tracks");
    sp.commit();
    return static_cast<std::size_t>(removed);
  });
}

}  // namespace torvex::database
