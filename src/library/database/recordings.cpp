// Recorded sets and their chapters.

#include <algorithm>

#include "database/database.h"
#include "database/detail/sql.h"

namespace torvex::database {

using detail::Row;
using detail::Statement;
using detail::with_conn;
using models::Chapter;
using models::ChapterKind;
using models::RecordingSessionRow;

namespace {

// The last column counts only chapters of kind 'track': three tracks and two markers give 3.
// Inside the subquery the session id must be written as recording_sessions.id, because a bare id
// would mean the chapter's own id. The column order is tied to recording_row.
constexpr std::string_view kSessionSelect =
    "SELECT id, title, output_path, aac_path, aac_error, format, sample_rate, bit_depth, started_at_ms, "
    "stopped_at_ms, duration_ms, frames, dropped_frames, status, "
    "(SELECT COUNT(*) FROM recording_chapters c WHERE c.session_id = recording_sessions.id AND c.kind = 'track') "
    "FROM recording_sessions";

// A negative stored value reads as 0; a larger one keeps its low 32 bits.
std::uint32_t narrow_u32(std::int64_t v) {
  // Without this check -1 would turn into 4294967295. Above the range the value wraps: 4294967297
  // gives 1.
  if (v < 0) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) & 0xFFFFFFFFu);
}

// The indexes follow kSessionSelect, so a column added in the middle there shifts every later
// index here. aac_path, aac_error and stopped_at_ms can be NULL in the table, and index 14 is the
// chapter count from the subquery.
RecordingSessionRow recording_row(const Row& row) {
  RecordingSessionRow r;
  row.read(0, r.id);
  row.read(1, r.title);
  row.read(2, r.output_path);
  row.read(3, r.aac_path);
  row.read(4, r.aac_error);
  row.read(5, r.format);
  r.sample_rate = narrow_u32(row.get<std::int64_t>(6));
  r.bit_depth = narrow_u32(row.get<std::int64_t>(7));
  row.read(8, r.started_at_ms);
  row.read(9, r.stopped_at_ms);
  row.read(10, r.duration_ms);
  row.read(11, r.frames);
  row.read(12, r.dropped_frames);
  row.read(13, r.status);
  row.read(14, r.chapter_count);
  return r;
}

// Joins the texts without a separator, so the second must begin with a space; otherwise the table
// name and WHERE would run together.
std::string sql(std::string_view a, std::string_view b) {
  std::string s(a);
  s += b;
  return s;
}

}  // namespace

// Columns not listed take their defaults: the duration and both frame counts start at 0 and
// stopped_at_ms is NULL until the session is marked complete or failed. This is a plain INSERT, so
// reusing an id fails on the primary key instead of replacing the earlier session.
DbResult<void> Database::recording_insert_session(std::string_view id, std::string_view title,
                                                  std::string_view output_path, std::string_view format,
                                                  std::uint32_t sample_rate, std::uint32_t bit_depth,
                                                  std::int64_t started_at_ms) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::execute(db,
                    "INSERT INTO recording_sessions (id, title, output_path, format, sample_rate, bit_depth, "
                    "started_at_ms, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'recording')",
                    id, title, output_path, format, sample_rate, bit_depth, started_at_ms);
  });
}

DbResult<void> Database::recording_set_title(std::string_view id, std::string_view title) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::execute(db, "UPDATE recording_sessions SET title = ?1 WHERE id = ?2", title, id);
  });
}

// No foreign key ties session_id to recording_sessions, so SQLite accepts a chapter whose session
// row does not exist.
DbResult<void> Database::recording_add_chapter(std::string_view session_id, const Chapter& chapter) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::execute(db,
                    "INSERT INTO recording_chapters (session_id, kind, title, artist, track_path, deck, source, "
                    "start_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                    session_id, models::to_string(chapter.kind), chapter.title, chapter.artist, chapter.track_path,
                    chapter.deck, chapter.source,
                    static_cast<std::int64_t>(std::min<std::uint64_t>(chapter.start_ms, INT64_MAX)));
  });
}

// The final status is whatever text the caller passes. The totals overwrite the stored ones rather
// than adding to them, and aac_error is left alone.
DbResult<void> Database::recording_mark_complete(std::string_view id, std::int64_t stopped_at_ms,
                                                 std::int64_t duration_ms, std::int64_t frames,
                                                 std::int64_t dropped_frames, std::string_view status) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::execute(db,
                    "UPDATE recording_sessions SET stopped_at_ms = ?1, duration_ms = ?2, frames = ?3, "
                    "dropped_frames = ?4, status = ?5 WHERE id = ?6",
                    stopped_at_ms, duration_ms, frames, dropped_frames, status, id);
  });
}

// Differs from recording_mark_complete in its fixed status and in storing the message in
// aac_error. recording_set_aac writes that column too, so the later call decides what it holds.
DbResult<void> Database::recording_mark_failed(std::string_view id, std::int64_t stopped_at_ms,
                                               std::int64_t duration_ms, std::int64_t frames,
                                               std::int64_t dropped_frames, std::string_view error) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::execute(db,
                    "UPDATE recording_sessions SET stopped_at_ms = ?1, duration_ms = ?2, frames = ?3, "
                    "dropped_frames = ?4, status = 'failed', aac_error = ?5 WHERE id = ?6",
                    stopped_at_ms, duration_ms, frames, dropped_frames, error, id);
  });
}

// Both columns are written on every call, so passing one value does not preserve the other one's
// stored content.
DbResult<void> Database::recording_set_aac(std::string_view id, const std::optional<std::string>& aac_path,
                                           const std::optional<std::string>& aac_error) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::execute(db, "UPDATE recording_sessions SET aac_path = ?1, aac_error = ?2 WHERE id = ?3", aac_path,
                    aac_error, id);
  });
}

DbResult<std::optional<RecordingSessionRow>> Database::recording_session(std::string_view id) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, sql(kSessionSelect, " WHERE id = ?1"));
    stmt.bind(id);
    return stmt.query_optional(recording_row);
  });
}

DbResult<std::vector<RecordingSessionRow>> Database::recording_sessions(std::uint32_t limit) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, sql(kSessionSelect, " ORDER BY started_at_ms DESC LIMIT ?1"));
    // LIMIT 0 would return no rows, so a limit of 0 is raised to 1 and yields the latest session.
    stmt.bind(std::max<std::uint32_t>(limit, 1));
    return stmt.query_all(recording_row);
  });
}

// Oldest first, the reverse of recording_sessions. Asking for 'recording' finds the sessions that
// were inserted but whose status has not been changed since.
DbResult<std::vector<RecordingSessionRow>> Database::recording_sessions_in_status(std::string_view status) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, sql(kSessionSelect, " WHERE status = ?1 ORDER BY started_at_ms ASC"));
    stmt.bind(status);
    return stmt.query_all(recording_row);
  });
}

// Changes the stored path only; no file is moved or checked here.
DbResult<void> Database::recording_set_output_path(std::string_view id, std::string_view output_path) const {
  return with_conn(*this, [&](sqlite3* db) {
    detail::execute(db, "UPDATE recording_sessions SET output_path = ?1 WHERE id = ?2", output_path, id);
  });
}

DbResult<std::vector<Chapter>> Database::recording_chapters(std::string_view session_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    // Chapters may share a start_ms. The autoincremented id then keeps them in the order they were
    // inserted.
    Statement stmt(db,
                   "SELECT kind, title, artist, track_path, deck, source, start_ms FROM recording_chapters "
                   "WHERE session_id = ?1 ORDER BY start_ms ASC, id ASC");
    stmt.bind(session_id);
    return stmt.query_all([](const Row& row) {
      Chapter c;
      // Any text other than "marker" becomes Track, so an unknown kind still loads.
      c.kind = row.get<std::string>(0) == "marker" ? ChapterKind::Marker : ChapterKind::Track;
      row.read(1, c.title);
      row.read(2, c.artist);
      row.read(3, c.track_path);
      row.read(4, c.deck);
      row.read(5, c.source);
      // The clamp comes before the cast because a negative value made unsigned would be huge: -1
      // would become 18446744073709551615.
      c.start_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(row.get<std::int64_t>(6), 0));
      return c;
    });
  });
}

DbResult<void> Database::recording_delete(std::string_view id) const {
  return with_conn(*this, [&](sqlite3* db) {
    // The chapters table has no cascade from its session, so its rows are deleted explicitly. They
    // go first: if this fails, the exception skips the session delete and no chapters outlive
    // their session.
    detail::execute(db, "DELETE FROM recording_chapters WHERE session_id = ?1", id);
    detail::execute(db, "DELETE FROM recording_sessions WHERE id = ?1", id);
  });
}

}  // namespace torvex::database
