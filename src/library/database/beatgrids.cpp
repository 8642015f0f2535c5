// Stored beat grids: one row per track, the beat and phrase lists as JSON.

#include "database/database.h"
#include "database/detail/sql.h"
#include "foundation/time.h"
#include "models/beatgrid.h"

namespace torvex::database {

using detail::Row;
using detail::Statement;
using detail::with_conn;

namespace {
// A stored list that does not read back. The reader's own message is not
// kept: the row is damaged whichever field broke.
DbError unreadable_grid() { return DbError(DbErrorKind::InvalidQuery, "Query is not read-only"); }
}  // namespace

// The lists are turned into JSON before with_conn, so that work is done without holding the
// connection. Saving again replaces the track's row whole, and created_at then takes the new time
// too, equal to updated_at.
DbResult<void> Database::save_beatgrid(std::int64_t track_id, const models::BeatgridResult& grid) const {
  const std::string now = foundation::now_rfc3339();
  const std::string beats = models::beats_to_json_text(grid.beats);
  const std::string phrases = models::phrases_to_json_text(grid.phrases);
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db,
                   "INSERT OR REPLACE INTO beatgrids (track_id, beats, phrases, bpm, confidence, time_signature, "
                   "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    stmt.bind(track_id, beats, phrases, grid.bpm, grid.confidence, grid.time_signature, now, now);
    stmt.execute();
  });
}

// A track without a grid gives an empty optional, while a row whose JSON cannot be read gives an
// error. Callers can therefore tell "not stored" from "damaged".
DbResult<std::optional<models::BeatgridResult>> Database::get_beatgrid(std::int64_t track_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, "SELECT beats, phrases, bpm, confidence, time_signature FROM beatgrids WHERE track_id = ?1");
    stmt.bind(track_id);
    return stmt.query_optional([](const Row& row) {
      auto beats = models::read_beats_json(row.get<std::string>(0));
      // Throwing leaves both the row reader and the query, so a grid with just one readable list
      // is never returned.
      if (!beats) throw unreadable_grid();
      auto phrases = models::read_phrases_json(row.get<std::string>(1));
      if (!phrases) throw unreadable_grid();
      models::BeatgridResult grid;
      grid.beats = std::move(*beats);
      grid.phrases = std::move(*phrases);
      grid.bpm = row.get<double>(2);
      grid.confidence = row.get<double>(3);
      grid.time_signature = row.get<std::string>(4);
      return grid;
    });
  });
}

// COUNT(*) yields one row even when nothing matches, so query_row has a row to read. The JSON is
// not parsed: a damaged grid also answers true here, although get_beatgrid fails on it.
DbResult<bool> Database::has_beatgrid(std::int64_t track_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, "SELECT COUNT(*) FROM beatgrids WHERE track_id = ?1");
    stmt.bind(track_id);
    return stmt.query_row([](const Row& row) { return row.get<std::int64_t>(0) > 0; });
  });
}

// Deleting a grid that does not exist succeeds, since the number of deleted rows is not checked.
DbResult<void> Database::delete_beatgrid(std::int64_t track_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, "DELETE FROM beatgrids WHERE track_id = ?1");
    stmt.bind(track_id);
    stmt.execute();
  });
}

}  // namespace torvex::database
