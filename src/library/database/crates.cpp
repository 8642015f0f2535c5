// The crate tree and the ordered members of manual crates.
//
// Every operation holds the handle's lock for all of its statements but runs
// no transaction: other connections may see the states between them (for
// example after a removal and before the renumbering).

#include <fmt/format.h>

#include "database/database.h"
#include "database/detail/members.h"
#include "database/detail/sql.h"
#include "database/detail/track_row_mapper.h"
#include "foundation/time.h"

namespace torvex::database {

using detail::Row;
using detail::Statement;
using detail::with_conn;

namespace {

// crate_from_row reads these columns by number, so their order here and the indices there must
// change together.
constexpr std::string_view kCrateColumns = "id, name, parent_id, color, is_smart, rules_json, created_at, updated_at";

// Takes the caller's timestamp so that one operation writes a single time throughout. The changed
// row count is dropped, so a missing crate raises no error at this point.
void touch_crate(sqlite3* db, std::int64_t crate_id, const std::string& now) {
  detail::execute(db, "UPDATE crates SET updated_at = ?1 WHERE id = ?2", now, crate_id);
}

}  // namespace

models::Crate Database::crate_from_row(const Row& row) {
  models::Crate c;
  row.read(0, c.id);
  row.read(1, c.name);
  row.read(2, c.parent_id);
  row.read(3, c.color);
  c.is_smart = row.get<std::int64_t>(4) != 0;
  row.read(5, c.rules_json);
  row.read(6, c.created_at);
  row.read(7, c.updated_at);
  return c;
}

// A crate is smart when rules are passed at all; their text is not examined here. Without a
// parent_id the crate is stored at the top of the tree.
DbResult<std::int64_t> Database::create_crate(std::string_view name, std::optional<std::int64_t> parent_id,
                                              std::optional<std::int64_t> color,
                                              std::optional<std::string_view> rules_json) const {
  return with_conn(*this, [&](sqlite3* db) {
    const std::string now = foundation::now_rfc3339();
    const std::int64_t is_smart = rules_json.has_value() ? 1 : 0;
    detail::execute(db,
                    "INSERT INTO crates (name, parent_id, color, is_smart, rules_json, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
                    name, parent_id, color, is_smart, rules_json, now);
    // SQLite keeps the last row id per connection, so it must be read under the same lock as the
    // INSERT. After unlocking, another thread's insert on this handle could replace it.
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
  });
}

DbResult<void> Database::rename_crate(std::int64_t id, std::string_view name) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::require_changed(detail::execute(db, "UPDATE crates SET name = ?1, updated_at = ?2 WHERE id = ?3", name,
                                    foundation::now_rfc3339(), id));
  });
}

DbResult<void> Database::move_crate(std::int64_t id, std::optional<std::int64_t> parent_id) const {
  // Tested before the connection is taken, so this refusal touches no data. An absent parent_id
  // skips the test and moves the crate to the top level.
  if (parent_id && *parent_id == id) return DbError::invalid_parameter_name("a crate cannot be its own parent");
  return with_conn(*this, [&](sqlite3* db) {
    detail::require_changed(detail::execute(db, "UPDATE crates SET parent_id = ?1, updated_at = ?2 WHERE id = ?3", parent_id,
                                    foundation::now_rfc3339(), id));
  });
}

// An absent colour is bound as NULL and so clears the stored one, rather than leaving it
// unchanged.
DbResult<void> Database::set_crate_color(std::int64_t id, std::optional<std::int64_t> color) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::require_changed(detail::execute(db, "UPDATE crates SET color = ?1, updated_at = ?2 WHERE id = ?3", color,
                                    foundation::now_rfc3339(), id));
  });
}

// Also sets is_smart, so giving rules to a manual crate makes it a smart one. Its rows in
// crate_tracks are not removed by this.
DbResult<void> Database::set_crate_rules(std::int64_t id, std::string_view rules_json) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::require_changed(detail::execute(db,
                                    "UPDATE crates SET rules_json = ?1, is_smart = 1, updated_at = ?2 WHERE id = ?3",
                                    rules_json, foundation::now_rfc3339(), id));
  });
}

// The children move up before the crate row goes: parent_id has no delete
// action, so SQLite refuses to delete a crate that still has children.
DbResult<void> Database::delete_crate(std::int64_t id) const {
  return with_conn(*this, [&](sqlite3* db) {
    const std::string now = foundation::now_rfc3339();
    Statement parent(db, "SELECT parent_id FROM crates WHERE id = ?1");
    parent.bind(id);
    // Read first because the crate's row, deleted below, is the source of the new parent. If crate
    // 7 sits under 3 and holds 8 and 9, both get parent 3; if 7 is at the top level, the value is
    // NULL and they become top-level crates. An unknown id fails here, before anything is written.
    const auto grandparent = parent.query_row([](const Row& row) { return row.get<std::optional<std::int64_t>>(0); });
    detail::execute(db, "UPDATE crates SET parent_id = ?1, updated_at = ?2 WHERE parent_id = ?3", grandparent, now, id);
    detail::execute(db, "DELETE FROM crate_tracks WHERE crate_id = ?1", id);
    detail::execute(db, "DELETE FROM crates WHERE id = ?1", id);
  });
}

// An unknown id is an error here, not an empty result, because query_row needs a row.
DbResult<models::Crate> Database::get_crate(std::int64_t id) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, fmt::format("SELECT {} FROM crates WHERE id = ?1", kCrateColumns));
    stmt.bind(id);
    return stmt.query_row(crate_from_row);
  });
}

DbResult<std::vector<models::Crate>> Database::get_all_crates() const {
  return with_conn(*this, [&](sqlite3* db) {
    // The list is flat: the tree has to be built from each crate's parent_id, and a child may come
    // before its parent. NOCASE treats only ASCII letters as equal across case, so accented
    // letters keep their byte order.
    Statement stmt(db, fmt::format("SELECT {} FROM crates ORDER BY name COLLATE NOCASE", kCrateColumns));
    stmt.bind();
    return stmt.query_all(crate_from_row);
  });
}

// Bounded, so that a corrupted tree whose parent links loop ends with false.
DbResult<bool> Database::is_crate_or_descendant(std::int64_t candidate, std::int64_t ancestor) const {
  return with_conn(*this, [&](sqlite3* db) {
    // Walks upward from the candidate, one parent per lookup, until it meets the ancestor or runs
    // out of parents. With 9 under 5 under 2, asking whether 9 is below 2 takes two lookups and
    // answers true. A crate counts as its own descendant, and that case needs no lookup.
    std::optional<std::int64_t> current = candidate;
    for (int lookups = 0;;) {
      if (!current) return false;
      if (*current == ancestor) return true;
      try {
        Statement stmt(db, "SELECT parent_id FROM crates WHERE id = ?1");
        stmt.bind(*current);
        current = stmt.query_row([](const Row& row) { return row.get<std::optional<std::int64_t>>(0); });
      } catch (const DbError&) {
        // A failed lookup, such as a parent id with no row, is treated as the top of the tree, so
        // the next round answers false instead of passing on an error.
        current.reset();
      }
      // Stops after the 1000th lookup without comparing its result, so an ancestor is found up to
      // 999 levels above the candidate.
      if (++lookups >= 1000) return false;
    }
  });
}

DbResult<void> Database::add_tracks_to_crate(std::int64_t crate_id, std::span<const std::int64_t> track_ids) const {
  return with_conn(*this, [&](sqlite3* db) {
    const std::string now = foundation::now_rfc3339();
    detail::append_members(db, detail::kCrateMembers, crate_id, track_ids, now);
    // Reached only if append_members did not throw. The crate's updated_at then moves whether or
    // not a track was really added.
    touch_crate(db, crate_id, now);
  });
}

DbResult<void> Database::remove_tracks_from_crate(std::int64_t crate_id,
                                                  std::span<const std::int64_t> track_ids) const {
  return with_conn(*this, [&](sqlite3* db) {
    const std::string now = foundation::now_rfc3339();
    detail::remove_members(db, detail::kCrateMembers, crate_id, track_ids);
    touch_crate(db, crate_id, now);
  });
}

DbResult<void> Database::reorder_crate_tracks(std::int64_t crate_id,
                                              std::span<const std::pair<std::int64_t, std::int32_t>> positions) const {
  return with_conn(*this, [&](sqlite3* db) {
    const std::string now = foundation::now_rfc3339();
    // Each pair goes on as given, first a 64-bit value and then a 32-bit one; the pairs are not
    // checked or sorted here.
    detail::write_member_positions(db, detail::kCrateMembers, crate_id, positions);
    touch_crate(db, crate_id, now);
  });
}

// Lists stored members in position order. A smart crate's rules are not evaluated, so a crate with
// no rows in crate_tracks gives an empty list.
DbResult<std::vector<models::Track>> Database::get_crate_tracks(std::int64_t crate_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    // The track columns qualified with the table, since crate_tracks has an
    // added_at of its own.
    Statement stmt(db, fmt::format("SELECT {} FROM crate_tracks ct JOIN tracks t ON t.id = ct.track_id "
                                   "WHERE ct.crate_id = ?1 ORDER BY ct.position ASC",
                                   detail::qualified_track_columns("t")));
    stmt.bind(crate_id);
    return stmt.query_all(detail::TrackRowMapper::full);
  });
}

DbResult<std::vector<std::int64_t>> Database::get_crate_track_ids(std::int64_t crate_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, "SELECT track_id FROM crate_tracks WHERE crate_id = ?1 ORDER BY position ASC");
    stmt.bind(crate_id);
    return stmt.query_all([](const Row& row) { return row.get<std::int64_t>(0); });
  });
}

// Ordered by crate id, not by name or position, so the result is stable between calls.
DbResult<std::vector<std::int64_t>> Database::crates_for_track(std::int64_t track_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, "SELECT crate_id FROM crate_tracks WHERE track_id = ?1 ORDER BY crate_id ASC");
    stmt.bind(track_id);
    return stmt.query_all([](const Row& row) { return row.get<std::int64_t>(0); });
  });
}

DbResult<std::unordered_map<std::int64_t, std::int64_t>> Database::crate_track_counts() const {
  return with_conn(*this, [&](sqlite3* db) {
    // GROUP BY gives each crate once, so emplace never meets a key it already holds. A crate
    // without members has no row to group and is absent from the map; callers must read a missing
    // key as 0.
    Statement stmt(db, "SELECT crate_id, COUNT(*) FROM crate_tracks GROUP BY crate_id");
    stmt.bind();
    std::unordered_map<std::int64_t, std::int64_t> counts;
    while (stmt.step()) {
      const Row row = stmt.row();
      counts.emplace(row.get<std::int64_t>(0), row.get<std::int64_t>(1));
    }
    return counts;
  });
}

}  // namespace torvex::database
