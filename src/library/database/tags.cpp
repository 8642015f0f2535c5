// Tags and their links to tracks. Every name is reduced to its tag key
// first, so names that differ only in letter case or surrounding white space
// are the same tag.

#include "database/database.h"
#include "database/detail/sql.h"
#include "foundation/time.h"
#include "foundation/unicode.h"

namespace torvex::database {

using detail::Row;
using detail::Statement;
using detail::with_conn;

std::string tag_key(std::string_view raw_name) {
  // Trimmed first: bytes that are not UTF-8 (replaced by the lower-casing)
  // are no white space, so trimming before or after the conversion ends at
  // the same places.
  return foundation::unicode_lower(foundation::trim_unicode_space(raw_name));
}

DbResult<std::int64_t> Database::find_or_create_tag(std::string_view name) const {
  const std::string key = tag_key(name);
  if (key.empty()) return DbError::invalid_parameter_name("tag name must not be empty");
  return with_conn(*this, [&](sqlite3* db) {
    std::optional<std::int64_t> existing;
    try {
      Statement lookup(db, "SELECT id FROM tags WHERE name = ?1");
      lookup.bind(key);
      existing = lookup.query_optional([](const Row& row) { return row.get<std::int64_t>(0); });
    } catch (const DbError&) {
      // A failed lookup counts as a miss; a real fault shows in the insert.
    }
    if (existing) return *existing;
    detail::execute(db, "INSERT INTO tags (name, color, created_at) VALUES (?1, NULL, ?2)", key,
                    foundation::now_rfc3339());
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
  });
}

DbResult<void> Database::tag_track(std::int64_t track_id, std::int64_t tag_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::execute(db, "INSERT OR IGNORE INTO track_tags (track_id, tag_id) VALUES (?1, ?2)", track_id, tag_id);
  });
}

DbResult<void> Database::untag_track(std::int64_t track_id, std::string_view name) const {
  const std::string key = tag_key(name);
  return with_conn(*this, [&](sqlite3* db) {
    detail::execute(db,
                    "DELETE FROM track_tags WHERE track_id = ?1 AND tag_id IN (SELECT id FROM tags WHERE name = ?2)",
                    track_id, key);
  });
}

DbResult<void> Database::delete_tag(std::int64_t tag_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::execute(db, "DELETE FROM track_tags WHERE tag_id = ?1", tag_id);
    if (detail::execute(db, "DELETE FROM tags WHERE id = ?1", tag_id) == 0) throw DbError::no_row();
  });
}

DbResult<std::vector<std::string>> Database::tags_for_track(std::int64_t track_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db,
                   "SELECT t.name FROM tags t JOIN track_tags tt ON tt.tag_id = t.id WHERE tt.track_id = ?1 "
                   "ORDER BY t.name ASC");
    stmt.bind(track_id);
    return stmt.query_all([](const Row& row) { return row.get<std::string>(0); });
  });
}

DbResult<std::vector<std::pair<models::LibraryTag, std::int64_t>>> Database::tags_with_counts() const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db,
                   "SELECT t.id, t.name, t.color, t.created_at, COUNT(tt.track_id) AS n FROM tags t "
                   "LEFT JOIN track_tags tt ON tt.tag_id = t.id GROUP BY t.id ORDER BY n DESC, t.name ASC");
    stmt.bind();
    return stmt.query_all([](const Row& row) {
      models::LibraryTag tag;
      row.read(0, tag.id);
      row.read(1, tag.name);
      row.read(2, tag.color);
      row.read(3, tag.created_at);
      return std::make_pair(std::move(tag), row.get<std::int64_t>(4));
    });
  });
}

DbResult<std::vector<std::int64_t>> Database::track_ids_for_tag(std::string_view name) const {
  const std::string key = tag_key(name);
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db,
                   "SELECT tt.track_id FROM track_tags tt JOIN tags t ON t.id = tt.tag_id WHERE t.name = ?1 "
                   "ORDER BY tt.track_id ASC");
    stmt.bind(key);
    return stmt.query_all([](const Row& row) { return row.get<std::int64_t>(0); });
  });
}

}  // namespace torvex::database
