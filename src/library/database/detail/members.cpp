/*
 * Edits the ordered track list of one owner in whichever membership table the caller names. The
 * table and column names are formatted into the SQL text, while ids, positions and times are bound
 * as parameters. No transaction is opened here, so a caller that needs a whole call to take effect
 * or fail as one has to supply it.
 */
#include "database/detail/members.h"

#include <fmt/format.h>

#include "database/detail/sql.h"
#include "database/detail/track_row_mapper.h"

namespace torvex::database::detail {

void append_members(sqlite3* db, const MemberTable& members, std::int64_t owner, std::span<const std::int64_t> ids,
                    const std::string& now) {
  Statement last(
      db, fmt::format("SELECT COALESCE(MAX(position), -1) FROM {} WHERE {} = ?1", members.table, members.owner_column));
  last.bind(owner);
  // An aggregate without GROUP BY yields one row even for an owner with no members, so query_row
  // finds a row and the first position is 0.
  std::int32_t position = last.query_row([](const Row& row) { return row.get<std::int32_t>(0); }) + 1;
  const std::string insert = fmt::format(
      "INSERT OR IGNORE INTO {} ({}, track_id, position, added_at) "
      "VALUES (?1, ?2, ?3, ?4)",
      members.table, members.owner_column);
  // With positions 0..2 taken and ids {7, 9} given, 7 already a member, the insert of 7 at 3 is
  // ignored and 9 lands at 4.
  for (const std::int64_t track_id : ids) {
    execute(db, insert, owner, track_id, position, now);
    ++position;
  }
}

void remove_members(sqlite3* db, const MemberTable& members, std::int64_t owner, std::span<const std::int64_t> ids) {
  const std::string remove =
      fmt::format("DELETE FROM {} WHERE {} = ?1 AND track_id = ?2", members.table, members.owner_column);
  for (const std::int64_t track_id : ids) execute(db, remove, owner, track_id);
  Statement remaining(db, fmt::format("SELECT track_id FROM {} WHERE {} = ?1 ORDER BY position ASC", members.table,
                                      members.owner_column));
  remaining.bind(owner);
  // The list is read to its end before the updates start, so they cannot disturb the order being
  // read. Removing the second of four leaves positions 0, 2, 3, which become 0, 1, 2.
  const auto rest = remaining.query_all([](const Row& row) { return row.get<std::int64_t>(0); });
  const std::string update =
      fmt::format("UPDATE {} SET position = ?1 WHERE {} = ?2 AND track_id = ?3", members.table, members.owner_column);
  for (std::size_t k = 0; k < rest.size(); ++k) execute(db, update, static_cast<std::int64_t>(k), owner, rest[k]);
}

void write_member_positions(sqlite3* db, const MemberTable& members, std::int64_t owner,
                            std::span<const std::pair<std::int64_t, std::int32_t>> positions) {
  const std::string update =
      fmt::format("UPDATE {} SET position = ?1 WHERE {} = ?2 AND track_id = ?3", members.table, members.owner_column);
  for (const auto& [track_id, position] : positions) execute(db, update, position, owner, track_id);
}

// Splits the list at its commas, so an entry that itself contains a comma would be cut in two.
// With alias "t", "id, path" becomes "t.id, t.path".
std::string qualified_track_columns(std::string_view alias) {
  std::string columns;
  std::string_view rest = kTrackColumnsFull;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    if (!columns.empty()) columns += ", ";
    columns += alias;
    columns += '.';
    columns += name;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return columns;
}

}  // namespace torvex::database::detail
