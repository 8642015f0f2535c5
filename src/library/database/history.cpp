// Play history, saved searches and the search history.

#include <limits>

#include "database/database.h"
#include "database/detail/sql.h"
#include "foundation/time.h"

namespace torvex::database {

using detail::Row;
using detail::Statement;
using detail::with_conn;

namespace {

// Collects column 0 of each row. The statement must already be bound and must select the track id
// first.
std::vector<std::int64_t> track_ids(Statement& stmt) {
  return stmt.query_all([](const Row& row) { return row.get<std::int64_t>(0); });
}

// Reads by position, so the indexes must follow the order of kSavedSearchColumns; a column added
// in one place needs the same change in the other.
models::SavedSearch saved_search_from_row(const Row& row) {
  models::SavedSearch s;
  row.read(0, s.id);
  row.read(1, s.name);
  row.read(2, s.query);
  row.read(3, s.description);
  row.read(4, s.use_count);
  row.read(5, s.created_at);
  row.read(6, s.last_used_at);
  return s;
}

// Has no trailing space, so the clauses appended by the queries below begin with one.
constexpr std::string_view kSavedSearchColumns =
    "SELECT id, name, query, description, use_count, created_at, last_used_at FROM saved_searches";

}  // namespace

// ---- play history -------------------------------------------------------------

DbResult<void> Database::record_play(std::int64_t track_id, std::optional<std::string_view> session_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    // Taken once and used in both statements, so that last_played on the track equals played_at of
    // the new history row exactly.
    const std::string played_at = foundation::now_rfc3339();
    detail::execute(db, "INSERT INTO play_history (track_id, played_at, session_id) VALUES (?1, ?2, ?3)", track_id,
                    played_at, session_id);
    detail::execute(db, "UPDATE tracks SET last_played = ?1, play_count = play_count + 1 WHERE id = ?2", played_at,
                    track_id);
  });
}

DbResult<std::vector<std::int64_t>> Database::get_recent_plays(std::int64_t limit) const {
  return with_conn(*this, [&](sqlite3* db) {
    // There is one row per play, so a track played three times can appear three times. SQLite
    // treats a negative limit as no limit, and 0 returns nothing.
    Statement stmt(db, "SELECT track_id FROM play_history ORDER BY played_at DESC LIMIT ?1");
    stmt.bind(limit);
    return track_ids(stmt);
  });
}

DbResult<std::vector<std::int64_t>> Database::get_session_plays(std::string_view session_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    // Plays recorded without a session have a null session_id, which no comparison with = matches,
    // so they are not returned for any session.
    Statement stmt(db, "SELECT track_id FROM play_history WHERE session_id = ?1 ORDER BY played_at DESC");
    stmt.bind(session_id);
    return track_ids(stmt);
  });
}

DbResult<void> Database::clear_all_history() const {
  // Only the log is emptied here: the statement does not touch play_count and last_played on the
  // tracks, which record_play keeps separately.
  return with_conn(*this, [&](sqlite3* db) { detail::execute(db, "DELETE FROM play_history"); });
}

DbResult<void> Database::clear_session_history(std::string_view session_id) const {
  return with_conn(
      *this, [&](sqlite3* db) { detail::execute(db, "DELETE FROM play_history WHERE session_id = ?1", session_id); });
}

// ---- saved searches -----------------------------------------------------------

DbResult<std::int64_t> Database::save_search(std::string_view name, std::string_view query,
                                             std::optional<std::string_view> description) const {
  return with_conn(*this, [&](sqlite3* db) {
    // A new search starts at a use count of 0. last_used_at is not written here;
    // increment_search_use_count sets it.
    detail::execute(db,
                    "INSERT INTO saved_searches (name, query, description, use_count, created_at) "
                    "VALUES (?1, ?2, ?3, 0, ?4)",
                    name, query, description, foundation::now_rfc3339());
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
  });
}

DbResult<std::vector<models::SavedSearch>> Database::get_saved_searches() const {
  return with_conn(*this, [&](sqlite3* db) {
    // Most used first, with the name settling ties so that equally used searches keep a steady
    // order.
    Statement stmt(db, std::string(kSavedSearchColumns) + " ORDER BY use_count DESC, name ASC");
    stmt.bind();
    return stmt.query_all(saved_search_from_row);
  });
}

DbResult<models::SavedSearch> Database::get_saved_search(std::int64_t id) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, std::string(kSavedSearchColumns) + " WHERE id = ?1");
    stmt.bind(id);
    return stmt.query_row(saved_search_from_row);
  });
}

DbResult<void> Database::delete_saved_search(std::int64_t id) const {
  return with_conn(*this, [&](sqlite3* db) {
    // An id that matches nothing is an error here, unlike in increment_search_use_count, where the
    // count of changed rows is ignored.
    detail::require_changed(detail::execute(db, "DELETE FROM saved_searches WHERE id = ?1", id));
  });
}

DbResult<void> Database::increment_search_use_count(std::int64_t id) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::execute(db, "UPDATE saved_searches SET use_count = use_count + 1, last_used_at = ?1 WHERE id = ?2",
                    foundation::now_rfc3339(), id);
  });
}

// ---- search history -----------------------------------------------------------

DbResult<void> Database::add_to_search_history(std::string_view query, std::uint64_t result_count) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::execute(db, "INSERT INTO search_history (query, result_count, executed_at) VALUES (?1, ?2, ?3)", query,
                    result_count, foundation::now_rfc3339());
  });
}

DbResult<std::vector<models::SearchHistory>> Database::get_search_history(std::int64_t limit) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db,
                   "SELECT id, query, result_count, executed_at FROM search_history "
                   "ORDER BY executed_at DESC LIMIT ?1");
    stmt.bind(limit);
    return stmt.query_all([](const Row& row) {
      models::SearchHistory h;
      row.read(0, h.id);
      row.read(1, h.query);
      row.read(2, h.result_count);
      row.read(3, h.executed_at);
      return h;
    });
  });
}

DbResult<void> Database::clear_search_history() const {
  return with_conn(*this, [&](sqlite3* db) { detail::execute(db, "DELETE FROM search_history"); });
}

// Deletes entries older than the given number of days. Zero puts the cut-off at the present
// moment, and a negative number puts it in the future.
DbResult<void> Database::clear_old_search_history(std::int64_t days) const {
  // Seconds of 0000-01-01 and of 10000-01-01: the cut-off must be a date
  // that RFC 3339 can write.
  constexpr std::int64_t kFirst = -62'167'219'200;
  constexpr std::int64_t kPastLast = 253'402'300'800;
  constexpr std::int64_t kDay = 86400;
  const auto now = foundation::now_instant();
  // Bounds days by division before anything is multiplied, because days * kDay could overflow for
  // a huge argument. With now at 1,700,000,000 seconds, the accepted range is -2,913,221 to
  // 739,203 days.
  if (days > (now.seconds - kFirst) / kDay || days < (now.seconds - kPastLast) / kDay) {
    return DbError(DbErrorKind::ParameterConversionFailure,
                   "a cut-off of " + std::to_string(days) + " days before now is no date");
  }
  const std::int64_t cutoff = now.seconds - days * kDay;
  // Division rounds toward zero, so the first check can let through a cut-off of exactly kPastLast
  // when now falls on a midnight. This test rejects that last case.
  if (cutoff < kFirst || cutoff >= kPastLast) {
    return DbError(DbErrorKind::ParameterConversionFailure,
                   "a cut-off of " + std::to_string(days) + " days before now is no date");
  }
  // The current nanoseconds are carried over, so the cut-off is a whole number of days before now.
  // For 30 days and now at 1,700,000,000 seconds it lies at 1,697,408,000.
  const std::string cutoff_text = foundation::format_rfc3339(cutoff, now.nanoseconds);
  return with_conn(*this, [&](sqlite3* db) {
    // This compares text, not times, so it depends on executed_at and the cut-off being written in
    // the same RFC 3339 form. An entry exactly at the cut-off is kept.
    detail::execute(db, "DELETE FROM search_history WHERE executed_at < ?1", cutoff_text);
  });
}

}  // namespace torvex::database
