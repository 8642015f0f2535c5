// Effect presets: named effect settings kept as opaque JSON text.

#include <sqlite3.h>

#include "database/database.h"
#include "database/detail/sql.h"
#include "foundation/time.h"

namespace torvex::database {

using detail::Row;
using detail::Statement;
using detail::with_conn;

// Saves under a name, overwriting a preset that already has it. Trying the UPDATE first keeps the
// existing id and created_at, which INSERT OR REPLACE would not. An absent description clears the
// stored one on overwrite.
DbResult<std::int64_t> Database::save_effects_preset(std::string_view name,
                                                     const std::optional<std::string>& description,
                                                     std::string_view config_json) const {
  return with_conn(*this, [&](sqlite3* db) -> std::int64_t {
    const std::string now = foundation::now_rfc3339();
    const std::int64_t changed = detail::execute(
        db, "UPDATE effects_presets SET config_json = ?1, description = ?2, updated_at = ?3 WHERE name = ?4",
        config_json, description, now, name);
    if (changed > 0) {
      // An UPDATE does not set the last insert rowid, so the id of the overwritten preset has to
      // be looked up by name.
      Statement stmt(db, "SELECT id FROM effects_presets WHERE name = ?1");
      stmt.bind(name);
      return stmt.query_row([](const Row& row) { return row.get<std::int64_t>(0); });
    }
    // Reached only when no row had the name. ?4 is used twice, so a new preset starts with equal
    // created_at and updated_at.
    detail::execute(db,
                    "INSERT INTO effects_presets (name, description, config_json, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?4)",
                    name, description, config_json, now);
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
  });
}

// Returns the JSON text as stored; nothing here parses or checks it, on saving or on loading.
DbResult<std::string> Database::load_effects_preset(std::string_view name) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, "SELECT config_json FROM effects_presets WHERE name = ?1");
    stmt.bind(name);
    return stmt.query_row([](const Row& row) { return row.get<std::string>(0); });
  });
}

DbResult<std::vector<EffectsPresetMetadata>> Database::list_effects_presets() const {
  return with_conn(*this, [&](sqlite3* db) {
    // Leaves out config_json, so listing presets does not load their settings; load_effects_preset
    // fetches those by name.
    Statement stmt(db, "SELECT id, name, description, created_at, updated_at FROM effects_presets ORDER BY name ASC");
    stmt.bind();
    return stmt.query_all([](const Row& row) {
      EffectsPresetMetadata m;
      row.read(0, m.id);
      row.read(1, m.name);
      row.read(2, m.description);
      row.read(3, m.created_at);
      row.read(4, m.updated_at);
      return m;
    });
  });
}

DbResult<void> Database::delete_effects_preset(std::string_view name) const {
  // The count of deleted rows is ignored, so deleting a name that does not exist succeeds.
  return with_conn(*this,
                   [&](sqlite3* db) { detail::execute(db, "DELETE FROM effects_presets WHERE name = ?1", name); });
}

DbResult<bool> Database::preset_exists(std::string_view name) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, "SELECT COUNT(*) FROM effects_presets WHERE name = ?1");
    stmt.bind(name);
    // COUNT(*) gives one row even when nothing matches, so a missing preset is a plain false and
    // not a missing row.
    return stmt.query_row([](const Row& row) { return row.get<std::int64_t>(0) > 0; });
  });
}

}  // namespace torvex::database
