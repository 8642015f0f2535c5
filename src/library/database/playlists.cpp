// Playlists, their ordered members, and the reader of flat smart rules.

#include <fmt/format.h>

#include "database/database.h"
#include "database/detail/members.h"
#include "database/detail/sql.h"
#include "database/detail/track_row_mapper.h"
#include "foundation/time.h"
#include "strict_json/record_reader.h"

namespace torvex::database {

using detail::Row;
using detail::Statement;
using detail::with_conn;

namespace {

// The column order is tied to the indexes in playlist_from_row. The text stops after the table
// name, so callers append their own WHERE or ORDER BY with a leading space.
constexpr std::string_view kPlaylistColumns =
    "SELECT id, name, description, is_smart, rules_json, created_at, updated_at FROM playlists";

models::Playlist playlist_from_row(const Row& row) {
  models::Playlist p;
  row.read(0, p.id);
  row.read(1, p.name);
  row.read(2, p.description);
  p.is_smart = row.get<std::int32_t>(3) != 0;
  row.read(4, p.rules_json);
  row.read(5, p.created_at);
  row.read(6, p.updated_at);
  return p;
}

// Leaves the changed row count unchecked, so an id without a playlist passes silently here, unlike
// in rename_playlist.
void touch_playlist(sqlite3* db, std::int64_t id, const std::string& now) {
  detail::execute(db, "UPDATE playlists SET updated_at = ?1 WHERE id = ?2", now, id);
}

// Shared by the three create methods. The timestamp is bound once as ?5 and used twice, so a new
// playlist has equal created_at and updated_at.
std::int64_t insert_playlist(sqlite3* db, std::string_view name, std::optional<std::string_view> description,
                             bool smart, std::optional<std::string_view> rules_json) {
  detail::execute(db,
                  "INSERT INTO playlists (name, description, is_smart, rules_json, created_at, updated_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                  name, description, smart, rules_json, foundation::now_rfc3339());
  // The rowid belongs to the connection's latest insert, so it must be read before anything else
  // inserts on db.
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
}

// Runs the statements of one membership edit as one commit: an edit of a
// few thousand rows would otherwise commit (and sync the file) once per row.
// A failing statement still keeps the statements before it, as if each had
// committed on its own.
template <class F>
void as_one_commit(sqlite3* db, F&& body) {
  detail::Savepoint savepoint(db);
  // Only DbError takes the path that keeps finished statements. Any other exception leaves through
  // the destructor of savepoint without a commit.
  try {
    body();
  } catch (const DbError&) {
    try {
      savepoint.commit();
    } catch (const DbError&) {
      // Rolled back by SQLite itself (a full disk, an I/O error).
    }
    // The inner handler has ended by now, so this rethrows the error from body, even when the
    // commit above failed too.
    throw;
  }
  savepoint.commit();
}

}  // namespace

DbResult<std::int64_t> Database::create_playlist(std::string_view name,
                                                 std::optional<std::string_view> description) const {
  return with_conn(*this, [&](sqlite3* db) { return insert_playlist(db, name, description, false, std::nullopt); });
}

// The rules text is stored as given, without being parsed. SmartPlaylistRulesReader::read is a
// separate step.
DbResult<std::int64_t> Database::create_smart_playlist(std::string_view name, std::string_view rules_json) const {
  return with_conn(*this, [&](sqlite3* db) { return insert_playlist(db, name, std::nullopt, true, rules_json); });
}

DbResult<std::int64_t> Database::create_smart_playlist_v2(std::string_view name,
                                                          std::optional<std::string_view> description,
                                                          std::string_view rules_json) const {
  return with_conn(*this, [&](sqlite3* db) { return insert_playlist(db, name, description, true, rules_json); });
}

DbResult<models::Playlist> Database::get_playlist(std::int64_t id) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, std::string(kPlaylistColumns) + " WHERE id = ?1");
    stmt.bind(id);
    return stmt.query_row(playlist_from_row);
  });
}

DbResult<std::vector<models::Playlist>> Database::get_all_playlists() const {
  return with_conn(*this, [&](sqlite3* db) {
    // The name column has SQLite's default binary collation, so capitals sort before small
    // letters: "Zoo" comes before "abba".
    Statement stmt(db, std::string(kPlaylistColumns) + " ORDER BY name");
    stmt.bind();
    return stmt.query_all(playlist_from_row);
  });
}

DbResult<void> Database::rename_playlist(std::int64_t id, std::string_view name) const {
  return with_conn(*this, [&](sqlite3* db) {
    // SQLite counts a matched row as changed even when the new name equals the old one, so a count
    // of zero means that the id does not exist.
    detail::require_changed(detail::execute(db, "UPDATE playlists SET name = ?1, updated_at = ?2 WHERE id = ?3", name,
                                    foundation::now_rfc3339(), id));
  });
}

DbResult<void> Database::update_smart_playlist_rules(std::int64_t id, std::string_view rules_json) const {
  return with_conn(*this, [&](sqlite3* db) {
    // The is_smart condition keeps rules off plain playlists. For those the count is zero, the
    // same outcome as for an unknown id.
    detail::require_changed(detail::execute(db,
                                    "UPDATE playlists SET rules_json = ?1, updated_at = ?2 WHERE id = ?3 AND "
                                    "is_smart = 1",
                                    rules_json, foundation::now_rfc3339(), id));
  });
}

DbResult<void> Database::delete_playlist(std::int64_t id) const {
  // Only the playlist row is named here. Its playlist_tracks rows go through ON DELETE CASCADE,
  // which SQLite carries out only while foreign keys are enabled on the connection.
  return with_conn(
      *this, [&](sqlite3* db) { detail::require_changed(detail::execute(db, "DELETE FROM playlists WHERE id = ?1", id)); });
}

DbResult<void> Database::add_tracks_to_playlist(std::int64_t playlist_id,
                                                std::span<const std::int64_t> track_ids) const {
  return with_conn(*this, [&](sqlite3* db) {
    // One timestamp is taken for the whole edit, so the new members and the playlist's updated_at
    // agree.
    const std::string now = foundation::now_rfc3339();
    as_one_commit(db, [&] {
      detail::append_members(db, detail::kPlaylistMembers, playlist_id, track_ids, now);
      // Runs only if the append finished. If the append throws halfway, the rows already added are
      // kept by as_one_commit, but updated_at stays as it was.
      touch_playlist(db, playlist_id, now);
    });
  });
}

DbResult<void> Database::remove_tracks_from_playlist(std::int64_t playlist_id,
                                                     std::span<const std::int64_t> track_ids) const {
  return with_conn(*this, [&](sqlite3* db) {
    const std::string now = foundation::now_rfc3339();
    as_one_commit(db, [&] {
      detail::remove_members(db, detail::kPlaylistMembers, playlist_id, track_ids);
      touch_playlist(db, playlist_id, now);
    });
  });
}

DbResult<void> Database::reorder_playlist_tracks(
    std::int64_t playlist_id, std::span<const std::pair<std::int64_t, std::int32_t>> positions) const {
  return with_conn(*this, [&](sqlite3* db) {
    const std::string now = foundation::now_rfc3339();
    as_one_commit(db, [&] {
      // The index on (playlist_id, position) is not unique, so swapping positions 0 and 1 may pass
      // through a moment where two tracks share a position.
      detail::write_member_positions(db, detail::kPlaylistMembers, playlist_id, positions);
      touch_playlist(db, playlist_id, now);
    });
  });
}

DbResult<std::vector<models::Track>> Database::get_playlist_tracks(std::int64_t playlist_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    // Both joined tables have an added_at column, so the track columns carry the "t" prefix to
    // stay unambiguous. Tracks with equal positions come back in no fixed order.
    Statement stmt(db, fmt::format("SELECT {} FROM playlist_tracks pt JOIN tracks t ON t.id = pt.track_id "
                                   "WHERE pt.playlist_id = ?1 ORDER BY pt.position ASC",
                                   detail::qualified_track_columns("t")));
    stmt.bind(playlist_id);
    return stmt.query_all(detail::TrackRowMapper::full);
  });
}

// Works on text alone and needs no connection, which is why its failures arrive as a
// foundation::Result and not as a DbResult.
foundation::Result<models::SmartPlaylistRules> SmartPlaylistRulesReader::read(std::string_view rules_json) {
  return strict_json::read_record_text<models::SmartPlaylistRules>(rules_json);
}

}  // namespace torvex::database
