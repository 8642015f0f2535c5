#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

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

// The rows are read in storage order and put in library order here. Read in
// library order, every row is a lookup of a table page of its own (through
// the index or a sort of the whole table): at 100 000 tracks that costs
// several times the reading itself. The order is SQLite's own: artist, then
// album as bytes (a shorter text before its longer continuations), then
// track number with none first, ties by id, as the index idx_library_order
// gives them.
DbResult<std::vector<models::Track>> Database::get_all_tracks() const {
  return with_conn(*this, [&](sqlite3* db) {
    std::vector<models::Track> rows;
    {
      Statement count(db, "SELECT COUNT(*) FROM tracks");
      count.bind();
      rows.reserve(static_cast<std::size_t>(count.query_row([](const Row& row) { return row.get<std::int64_t>(0); })));
    }
    // The stored bytes of an artist or album that the mapping repaired: the
    // order is that of the stored bytes.
    struct StoredKey {
      std::size_t row;
      std::string artist;
      std::string album;
    };
    std::vector<StoredKey> repaired;
    Statement stmt(db, select_full("ORDER BY id"));
    stmt.bind();
    sqlite3_stmt* raw = stmt.raw();
    while (stmt.step()) {
      rows.push_back(TrackRowMapper::full(stmt.row()));
      const auto& t = rows.back();
      const std::string_view artist = detail::column_bytes(raw, 3);
      const std::string_view album = detail::column_bytes(raw, 4);
      if (artist != t.artist || album != t.album) {
        repaired.push_back({rows.size() - 1, std::string(artist), std::string(album)});
      }
    }
    struct Key {
      std::string_view artist;
      std::string_view album;
      std::optional<std::int32_t> track_number;
    };
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (const auto& t : rows) keys.push_back({t.artist, t.album, t.track_number});
    for (const auto& r : repaired) keys[r.row] = {r.artist, r.album, rows[r.row].track_number};
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable: equal keys keep storage (id) order. string_view compares bytes
    // as unsigned, as SQLite's binary collation does; nullopt sorts first.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const Key& x = keys[a];
      const Key& y = keys[b];
      if (const int c = x.artist.compare(y.artist); c != 0) return c < 0;
      if (const int c = x.album.compare(y.album); c != 0) return c < 0;
      return x.track_number < y.track_number;
    });
    // Position k takes row order[k]: each cycle of the permutation moves
    // round once, so no second list of the whole library is needed.
    std::vector<bool> placed(rows.size(), false);
    for (std::size_t start = 0; start < rows.size(); ++start) {
      if (placed[start] || order[start] == start) continue;
      models::Track held = std::move(rows[start]);
      std::size_t at = start;
      for (;;) {
        placed[at] = true;
        const std::size_t from = order[at];
        if (from == start) {
          rows[at] = std::move(held);
          break;
        }
        rows[at] = std::move(rows[from]);
        at = from;
      }
    }
    return rows;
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
