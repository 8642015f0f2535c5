// Library counts and the cached statistics document.

#include <limits>

#include "database/database.h"
#include "database/detail/sql.h"
#include "foundation/time.h"
#include "models/statistics.h"

namespace torvex::database {

using detail::Row;
using detail::Statement;
using detail::with_conn;

namespace {

// Runs on a connection that is already open, so is_statistics_cache_valid can count tracks within
// the same with_conn call that reads the cached row.
std::int64_t count_of(sqlite3* db, std::string_view sql) {
  Statement stmt(db, sql);
  stmt.bind();
  return stmt.query_row([](const Row& row) { return row.get<std::int64_t>(0); });
}

DbResult<std::int64_t> count(const Database& handle, std::string_view sql) {
  return with_conn(handle, [&](sqlite3* db) { return count_of(db, sql); });
}

// The INSERT in cache_statistics spells this value out as a literal; the two must stay equal, or
// cached_row finds nothing that was stored.
constexpr std::string_view kStatType = "library_statistics";

// Newest row by calculated_at, or an empty optional when there is none. Expiry is not looked at
// here, that is left to the caller.
std::optional<models::StatisticsCache> cached_row(sqlite3* db) {
  Statement stmt(db,
                 "SELECT id, stat_type, cache_key, data_json, track_count, calculated_at, expires_at "
                 "FROM statistics_cache WHERE stat_type = ?1 ORDER BY calculated_at DESC LIMIT 1");
  stmt.bind(kStatType);
  return stmt.query_optional([](const Row& row) {
    // The indexes follow the order of the SELECT list, so a column added or moved there has to be
    // moved here too.
    models::StatisticsCache c;
    c.id = row.get<std::int64_t>(0);
    row.read(1, c.stat_type);
    row.read(2, c.cache_key);
    row.read(3, c.data_json);
    row.read(4, c.track_count);
    row.read(5, c.calculated_at);
    row.read(6, c.expires_at);
    return c;
  });
}

}  // namespace

DbResult<std::int64_t> Database::get_track_count() const { return count(*this, "SELECT COUNT(*) FROM tracks"); }

// DISTINCT skips NULL, and tracks that share an artist value count once.
DbResult<std::int64_t> Database::get_artist_count() const {
  return count(*this, "SELECT COUNT(DISTINCT artist) FROM tracks");
}

// Grouped by title alone: two artists who each have an album called "Live" add one here, not two.
DbResult<std::int64_t> Database::get_album_count() const {
  return count(*this, "SELECT COUNT(DISTINCT album) FROM tracks");
}

// All three values must be present; a track with bpm and key but a NULL energy is left out.
DbResult<std::int64_t> Database::get_analyzed_track_count() const {
  return count(*this, "SELECT COUNT(*) FROM tracks WHERE bpm IS NOT NULL AND key IS NOT NULL AND energy IS NOT NULL");
}

DbResult<std::int64_t> Database::get_fingerprinted_count() const {
  return count(*this, "SELECT COUNT(*) FROM tracks WHERE fingerprint IS NOT NULL AND fingerprint != ''");
}

DbResult<std::int64_t> Database::get_verified_count() const {
  return count(*this, "SELECT COUNT(*) FROM tracks WHERE musicbrainz_id IS NOT NULL");
}

DbResult<std::int64_t> Database::count_tracks_with_stems() const {
  return count(*this, "SELECT COUNT(*) FROM tracks WHERE stems_model IS NOT NULL");
}

DbResult<std::int64_t> Database::get_total_plays() const { return count(*this, "SELECT COUNT(*) FROM play_history"); }

DbResult<std::int64_t> Database::get_beatgrid_count() const { return count(*this, "SELECT COUNT(*) FROM beatgrids"); }

DbResult<std::int64_t> Database::get_waveform_count() const { return count(*this, "SELECT COUNT(*) FROM waveforms"); }

DbResult<std::int64_t> Database::get_crate_count() const { return count(*this, "SELECT COUNT(*) FROM crates"); }

DbResult<std::int64_t> Database::get_tag_count() const { return count(*this, "SELECT COUNT(*) FROM tags"); }

DbResult<void> Database::cache_statistics(const models::LibraryStatistics& stats) const {
  // The stored count is signed 64-bit, so a total above 2^63 - 1 would turn negative in the cast
  // below; it is refused before the database is touched.
  if (stats.total_tracks > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return DbError(DbErrorKind::ParameterConversionFailure, "track count out of range");
  }
  const std::string data_json = models::to_json_text(stats);
  const auto track_count = static_cast<std::int64_t>(stats.total_tracks);
  return with_conn(*this, [&](sqlite3* db) {
    const std::string calculated_at = foundation::now_rfc3339();
    const auto now = foundation::now_instant();
    const std::string expires_at =
        foundation::format_rfc3339(now.seconds + models::kStatisticsCacheLifetimeSeconds, now.nanoseconds);
    // REPLACE removes an old row only where a uniqueness constraint collides; if rows do pile up,
    // cached_row still picks the latest.
    detail::execute(db,
                    "INSERT OR REPLACE INTO statistics_cache (stat_type, cache_key, data_json, track_count, "
                    "calculated_at, expires_at) VALUES ('library_statistics', 'default', ?1, ?2, ?3, ?4)",
                    data_json, track_count, calculated_at, expires_at);
  });
}

// Hands back an expired row as well; is_statistics_cache_valid is the check for freshness.
DbResult<std::optional<models::StatisticsCache>> Database::get_cached_statistics() const {
  return with_conn(*this, [&](sqlite3* db) { return cached_row(db); });
}

DbResult<bool> Database::is_statistics_cache_valid() const {
  return with_conn(*this, [&](sqlite3* db) {
    const auto row = cached_row(db);
    // A missing or expired row answers without running the count query.
    if (!row || !row->is_valid()) return false;
    // A row cached at 500 tracks stops being valid once the table holds 501, even before it
    // expires. Edits that leave the number at 500 are not noticed here.
    return count_of(db, "SELECT COUNT(*) FROM tracks") == row->track_count;
  });
}

// Clears every row whatever its stat_type; an already empty table is no error.
DbResult<void> Database::invalidate_statistics_cache() const {
  return with_conn(*this, [&](sqlite3* db) { detail::execute(db, "DELETE FROM statistics_cache"); });
}

}  // namespace torvex::database
