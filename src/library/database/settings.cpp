/*
 * Stores settings as text under unique keys in one table, with each method running its own
 * statement through with_conn and no values cached in between.
 */
#include "database/database.h"
#include "database/detail/sql.h"
#include "foundation/time.h"

namespace torvex::database {

using detail::Row;
using detail::Statement;
using detail::with_conn;

// An absent key gives an empty optional, which stays distinct from a key stored with an empty
// string.
DbResult<std::optional<std::string>> Database::get_setting(std::string_view key) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, "SELECT value FROM settings WHERE key = ?1");
    stmt.bind(key);
    return stmt.query_optional([](const Row& row) { return row.get<std::string>(0); });
  });
}

DbResult<void> Database::set_setting(std::string_view key, std::string_view value) const {
  return with_conn(*this, [&](sqlite3* db) {
    const std::string now = foundation::now_rfc3339();
    // The key is the primary key, so an existing setting is replaced instead of duplicated.
    detail::execute(db, "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3)", key, value,
                    now);
  });
}

// The row count is ignored, so deleting an absent key is not an error.
DbResult<void> Database::delete_setting(std::string_view key) const {
  return with_conn(*this, [&](sqlite3* db) { detail::execute(db, "DELETE FROM settings WHERE key = ?1", key); });
}

DbResult<std::unordered_map<std::string, std::string>> Database::get_all_settings() const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, "SELECT key, value FROM settings");
    stmt.bind();
    std::unordered_map<std::string, std::string> out;
    // Each step moves to the next row, so the row is read out before the following step.
    while (stmt.step()) {
      const Row row = stmt.row();
      out.insert_or_assign(row.get<std::string>(0), row.get<std::string>(1));
    }
    return out;
  });
}

}  // namespace torvex::database
