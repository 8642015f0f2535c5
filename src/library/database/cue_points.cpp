// Cue point rows of the library's tracks.

#include <string>
#include <vector>

#include "database/database.h"
#include "database/detail/sql.h"

namespace torvex::database {

using detail::Row;
using detail::Statement;
using detail::with_conn;

namespace {

// The cue's own id is ignored, as SQLite assigns a new one, which is returned. created_at is
// stored as the caller set it; no clock is read here.
std::int64_t insert_cue(sqlite3* db, const models::CuePoint& cue) {
  detail::execute(db,
                  "INSERT INTO cue_points (track_id, position, type, hot_cue_number, label, color, created_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                  cue.track_id, cue.position, cue.type, cue.hot_cue_number, cue.label, cue.color, cue.created_at);
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
}

// Returns a finished vector, so replace_cues_by_label_prefix can delete rows while going through
// it without disturbing an open query.
std::vector<models::CuePoint> select_cues(sqlite3* db, std::int64_t track_id) {
  Statement stmt(db,
                 "SELECT id, track_id, position, type, hot_cue_number, label, color, created_at FROM cue_points "
                 "WHERE track_id = ?1 ORDER BY position ASC");
  stmt.bind(track_id);
  return stmt.query_all([](const Row& row) {
    models::CuePoint cue;
    cue.id = row.get<std::int64_t>(0);
    row.read(1, cue.track_id);
    row.read(2, cue.position);
    row.read(3, cue.type);
    row.read(4, cue.hot_cue_number);
    row.read(5, cue.label);
    row.read(6, cue.color);
    row.read(7, cue.created_at);
    return cue;
  });
}

}  // namespace

DbResult<std::int64_t> Database::add_cue_point(const models::CuePoint& cue) const {
  return with_conn(*this, [&](sqlite3* db) { return insert_cue(db, cue); });
}

DbResult<std::vector<models::CuePoint>> Database::get_cue_points(std::int64_t track_id) const {
  return with_conn(*this, [&](sqlite3* db) { return select_cues(db, track_id); });
}

foundation::Result<std::vector<std::int64_t>, CueReplaceError> Database::replace_cues_by_label_prefix(
    std::int64_t track_id, std::string_view label_prefix, std::span<const models::CuePoint> cues) const {
  // Lives outside the lambda so that the phase reached is still known after a throw. It starts at
  // Read, which is therefore also reported when the connection cannot be taken.
  CueReplaceStep step = CueReplaceStep::Read;
  auto done = with_conn(*this, [&](sqlite3* db) {
    detail::Savepoint savepoint(db);
    const auto existing = select_cues(db, track_id);
    step = CueReplaceStep::Delete;
    for (const auto& cue : existing) {
      // Cues without a label are kept, and the prefix match is case-sensitive. With prefix "auto"
      // the label "auto 1" is deleted, while "Auto 1" and "Drop" stay.
      if (!cue.id || !cue.label || !cue.label->starts_with(label_prefix)) continue;
      if (detail::execute(db, "DELETE FROM cue_points WHERE id = ?1", *cue.id) == 0) throw DbError::no_row();
    }
    step = CueReplaceStep::Insert;
    std::vector<std::int64_t> ids;
    ids.reserve(cues.size());
    // Each cue is stored with its own track_id and label; neither is compared with the arguments,
    // so the caller must make them agree. The returned ids are in the order of cues.
    for (const auto& cue : cues) ids.push_back(insert_cue(db, cue));
    // A throw in any step above skips this, so the deletions are not committed without the
    // insertions. A failing commit is reported under Insert.
    savepoint.commit();
    return ids;
  });
  if (!done) return CueReplaceError{step, std::move(done).error()};
  return std::move(*done);
}

DbResult<void> Database::update_cue_point(std::int64_t cue_id, std::optional<double> position,
                                          std::optional<std::string_view> label,
                                          std::optional<std::string_view> color) const {
  // The fixed order position, label, colour; only the fixed assignments
  // enter the statement text, every value is bound.
  std::vector<std::string> assignments;
  if (position) assignments.emplace_back("position = ?");
  if (label) assignments.emplace_back("label = ?");
  if (color) assignments.emplace_back("color = ?");
  // With nothing to change this succeeds without touching the database, even for an unknown
  // cue_id.
  if (assignments.empty()) return {};
  std::string sql = "UPDATE cue_points SET ";
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    if (i != 0) sql += ", ";
    sql += assignments[i];
  }
  sql += " WHERE id = ?";
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, sql);
    sqlite3_stmt* raw = stmt.raw();
    // Plain "?" parameters are numbered from left to right, so the binds must follow the order of
    // the assignments. With position and color given, the text is "SET position = ?, color = ?
    // WHERE id = ?" and the values take 1, 2 and 3.
    int idx = 0;
    if (position) detail::bind_value(raw, ++idx, *position);
    if (label) detail::bind_value(raw, ++idx, *label);
    if (color) detail::bind_value(raw, ++idx, *color);
    detail::bind_value(raw, ++idx, cue_id);
    if (stmt.execute() == 0) throw DbError::no_row();
  });
}

DbResult<void> Database::delete_cue_point(std::int64_t cue_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    // An unknown cue is an error here, whereas delete_all_cues accepts a track that has none.
    if (detail::execute(db, "DELETE FROM cue_points WHERE id = ?1", cue_id) == 0) throw DbError::no_row();
  });
}

DbResult<void> Database::delete_all_cues(std::int64_t track_id) const {
  return with_conn(*this,
                   [&](sqlite3* db) { detail::execute(db, "DELETE FROM cue_points WHERE track_id = ?1", track_id); });
}

}  // namespace torvex::database
