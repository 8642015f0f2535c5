// Running a compiled tree on a library database.

#include <sqlite3.h>

#include <memory>

#include "smart_playlist/smart_playlist.h"

namespace torvex::smart_playlist {

using database::DbError;
using database::DbErrorKind;
using database::DbResult;

// Compiles a rule tree into a WHERE condition with bound values and runs it on the library in one
// of three ways: the full track list, a limited page, or a bare count. Each entry point calls
// QueryBuilder::build_query first and returns its error before touching the database. The list and
// the page hand the condition to the database layer, while the count prepares, binds and steps its
// own statement with the helpers in the unnamed namespace. Condition and values must stay
// together, since values match placeholders by position.
DbResult<std::vector<models::Track>> evaluate_rules(const RuleNode& tree, const database::Database& db) {
  auto compiled = QueryBuilder::build_query(tree);
  if (!compiled) return std::move(compiled).error();
  const auto& [condition, params] = *compiled;
  return db.query_tracks_with_filters(database::TrackFilter::where(condition), params);
}

DbResult<database::TrackPage> first_matching_tracks(const RuleNode& tree, const database::Database& db,
                                                    std::uint32_t limit) {
  auto compiled = QueryBuilder::build_query(tree);
  if (!compiled) return std::move(compiled).error();
  const auto& [condition, params] = *compiled;
  return database::query_track_page(db, database::TrackFilter::where(condition), params, limit);
}

namespace {

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};

// Prefers the connection's extended code and falls back to rc when that code is 0. Call it while
// the lock is still held, because a later call on the connection can replace the message.
DbError sqlite_failure(sqlite3* db, int rc) {
  const int code = sqlite3_extended_errcode(db);
  return DbError(DbErrorKind::SqliteFailure, sqlite3_errmsg(db), code != 0 ? code : rc);
}

int bind_param(sqlite3_stmt* stmt, int idx, const SqlParam& value) {
  return std::visit(
      [&](const auto& v) -> int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return sqlite3_bind_null(stmt, idx);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return sqlite3_bind_int64(stmt, idx, v);
        } else if constexpr (std::is_same_v<T, double>) {
          return sqlite3_bind_double(stmt, idx, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the value need not
          // outlive the binding.
          return sqlite3_bind_text64(stmt, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
          return sqlite3_bind_blob64(stmt, idx, v.data(), v.size(), SQLITE_TRANSIENT);
        }
      },
      value);
}

}  // namespace

// Runs "SELECT COUNT(*) FROM tracks WHERE {}" on the handle's own connection
// while its lock is held, so that a count and a list taken on one handle see
// the same library.
DbResult<std::int64_t> count_matching_tracks(const RuleNode& tree, const database::Database& db) {
  auto compiled = QueryBuilder::build_query(tree);
  if (!compiled) return std::move(compiled).error();
  const auto& [condition, params] = *compiled;
  const std::string sql = std::string("SELECT COUNT(*) FROM tracks WHERE ") + std::string(condition.str());

  auto guard = db.lock_conn();
  if (!guard) return std::move(guard).error();
  sqlite3* conn = guard->get();

  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(conn, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  // Declared after the guard, so on return the statement is finalized first and the lock released
  // after it.
  std::unique_ptr<sqlite3_stmt, StmtDeleter> stmt(raw);
  if (rc != SQLITE_OK) return sqlite_failure(conn, rc);
  const int expected = sqlite3_bind_parameter_count(raw);
  // SQLite treats an unbound placeholder as NULL and would run anyway, so a mismatch is refused
  // before binding.
  if (expected != static_cast<int>(params.size())) {
    return DbError(DbErrorKind::WrongParameterCount, "Wrong number of parameters passed to query. Got " +
                                                         std::to_string(params.size()) + ", needed " +
                                                         std::to_string(expected));
  }
  for (std::size_t k = 0; k < params.size(); ++k) {
    // SQLite numbers parameters from 1, so params[0] goes to index 1.
    rc = bind_param(raw, static_cast<int>(k + 1), params[k]);
    if (rc != SQLITE_OK) return sqlite_failure(conn, rc);
  }
  rc = sqlite3_step(raw);
  if (rc == SQLITE_ROW) return static_cast<std::int64_t>(sqlite3_column_int64(raw, 0));
  if (rc == SQLITE_DONE) return DbError::no_row();
  return sqlite_failure(conn, rc);
}

}  // namespace torvex::smart_playlist
