// MIDI devices that were seen and one controller mapping per device.

#include "database/database.h"
#include "database/detail/sql.h"
#include "foundation/time.h"

namespace torvex::database {

using detail::Row;
using detail::Statement;
using detail::with_conn;

// The schema makes device_id unique, so INSERT OR REPLACE deletes the row of a known device and
// inserts a new one. Its id changes, manufacturer, which is not listed here, goes back to NULL,
// and enabled returns to 1 even if it had been 0.
DbResult<void> Database::save_midi_device(std::string_view device_id, std::string_view name) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::execute(db,
                    "INSERT OR REPLACE INTO midi_devices (device_id, name, last_connected, enabled) "
                    "VALUES (?1, ?2, ?3, 1)",
                    device_id, name, foundation::now_rfc3339());
  });
}

// The deactivation and the insert take effect together, so that a failed
// insert leaves the controller with the mapping it had.
DbResult<void> Database::save_midi_mapping(std::string_view device_id, std::string_view config_json) const {
  return with_conn(*this, [&](sqlite3* db) {
    const std::string now = foundation::now_rfc3339();
    detail::Savepoint savepoint(db);
    // Clears every mapping of the device, whatever its mapping_name, so the row inserted next is
    // its only active one. A device without mappings matches no rows.
    detail::execute(db, "UPDATE midi_mappings SET is_active = 0 WHERE device_id = ?1", device_id);
    // A second save for the same device collides on (device_id, 'default') and replaces that row,
    // so created_at is reset along with updated_at.
    detail::execute(db,
                    "INSERT OR REPLACE INTO midi_mappings (device_id, mapping_name, config_json, is_active, "
                    "created_at, updated_at) VALUES (?1, 'default', ?2, 1, ?3, ?3)",
                    device_id, config_json, now);
    savepoint.commit();
  });
}

DbResult<std::string> Database::get_midi_mappings(std::string_view device_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db,
                   "SELECT config_json FROM midi_mappings WHERE device_id = ?1 AND is_active = 1 "
                   "ORDER BY updated_at DESC LIMIT 1");
    stmt.bind(device_id);
    return stmt.query_row([](const Row& row) { return row.get<std::string>(0); });
  });
}

// Looks across all devices, each of which may have its own active row: with two devices active,
// the row with the greater updated_at text wins.
DbResult<std::optional<std::string>> Database::get_active_mapping() const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, "SELECT config_json FROM midi_mappings WHERE is_active = 1 ORDER BY updated_at DESC LIMIT 1");
    stmt.bind();
    return stmt.query_optional([](const Row& row) { return row.get<std::string>(0); });
  });
}

}  // namespace torvex::database
