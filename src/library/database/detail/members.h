#pragma once

// The ordered memberships of crates and playlists share one position rule:
// appends go after COALESCE(MAX(position), -1) + 1 and advance the position
// for every given id (a member already present keeps its place, leaving a
// gap); a removal renumbers the rest 0..n-1 in their order; a reorder writes
// the positions it is given. Each statement commits on its own.

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace torvex::database::detail {

// A membership table: its name and the column naming the owner, both fixed
// names of the schema.
struct MemberTable {
  std::string_view table;         // "crate_tracks"
  std::string_view owner_column;  // "crate_id"
};

inline constexpr MemberTable kCrateMembers{"crate_tracks", "crate_id"};
inline constexpr MemberTable kPlaylistMembers{"playlist_tracks", "playlist_id"};

// Inserts each id at the next position, INSERT OR IGNORE, stamped now. The
// first failing insert throws; the inserts before it stay.
void append_members(sqlite3* db, const MemberTable& members, std::int64_t owner, std::span<const std::int64_t> ids,
                    const std::string& now);
// Deletes the ids' rows, then renumbers the remaining members 0..n-1.
void remove_members(sqlite3* db, const MemberTable& members, std::int64_t owner, std::span<const std::int64_t> ids);
// Writes each (track id, position) pair; non-members change nothing.
void write_member_positions(sqlite3* db, const MemberTable& members, std::int64_t owner,
                            std::span<const std::pair<std::int64_t, std::int32_t>> positions);

// The full track columns qualified with a table alias ("t.id, t.path, ...").
std::string qualified_track_columns(std::string_view alias);

}  // namespace torvex::database::detail
