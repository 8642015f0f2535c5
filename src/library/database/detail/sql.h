#pragma once

// Statements, parameters and column conversion over the SQLite C API, for the
// storage operations of this module only. Everything here throws DbError;
// with_conn turns it back into a result while the handle's lock is still
// held, so that a database error never poisons the handle.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "database/database.h"

namespace torvex::database::detail {

// ---- errors ---------------------------------------------------------------

// SQLite's message for the connection, or the result code's description.
[[noreturn]] void throw_sqlite(sqlite3* db, int rc);
DbError sqlite_error(sqlite3* db, int rc);
[[noreturn]] void throw_invalid_column_type(sqlite3_stmt* stmt, int idx);
[[noreturn]] void throw_integer_out_of_range(std::int64_t value, int idx);
// Throws NoRow ("Query returned no rows") when a statement changed no row.
inline void require_changed(std::int64_t changed) {
  if (changed == 0) throw DbError::no_row();
}
[[noreturn]] void throw_conversion_failure(sqlite3_stmt* stmt, int idx, const std::string& cause);

// ---- parameters -----------------------------------------------------------

struct Blob {
  std::span<const std::uint8_t> bytes;
};

void bind_value(sqlite3_stmt* stmt, int idx, std::nullptr_t);
void bind_value(sqlite3_stmt* stmt, int idx, std::int64_t v);
void bind_value(sqlite3_stmt* stmt, int idx, std::uint64_t v);
void bind_value(sqlite3_stmt* stmt, int idx, double v);
void bind_value(sqlite3_stmt* stmt, int idx, std::string_view v);
void bind_value(sqlite3_stmt* stmt, int idx, Blob v);
inline void bind_value(sqlite3_stmt* stmt, int idx, bool v) { bind_value(stmt, idx, std::int64_t{v ? 1 : 0}); }
inline void bind_value(sqlite3_stmt* stmt, int idx, std::int32_t v) { bind_value(stmt, idx, std::int64_t{v}); }
inline void bind_value(sqlite3_stmt* stmt, int idx, std::uint32_t v) { bind_value(stmt, idx, std::int64_t{v}); }
inline void bind_value(sqlite3_stmt* stmt, int idx, std::uint8_t v) { bind_value(stmt, idx, std::int64_t{v}); }
// A 32-bit float binds as the double it widens to exactly.
inline void bind_value(sqlite3_stmt* stmt, int idx, float v) { bind_value(stmt, idx, static_cast<double>(v)); }
inline void bind_value(sqlite3_stmt* stmt, int idx, const std::string& v) {
  bind_value(stmt, idx, std::string_view(v));
}
inline void bind_value(sqlite3_stmt* stmt, int idx, const char* v) { bind_value(stmt, idx, std::string_view(v)); }
template <class T>
void bind_value(sqlite3_stmt* stmt, int idx, const std::optional<T>& v) {
  if (v) {
    bind_value(stmt, idx, *v);
  } else {
    bind_value(stmt, idx, nullptr);
  }
}

// ---- columns --------------------------------------------------------------

template <class T>
struct FromSql;

template <>
struct FromSql<std::int64_t> {
  static std::int64_t read(sqlite3_stmt* stmt, int idx);
};
template <>
struct FromSql<std::int32_t> {
  static std::int32_t read(sqlite3_stmt* stmt, int idx);
};
template <>
struct FromSql<std::uint64_t> {
  static std::uint64_t read(sqlite3_stmt* stmt, int idx);
};
template <>
struct FromSql<std::uint8_t> {
  static std::uint8_t read(sqlite3_stmt* stmt, int idx);
};
template <>
struct FromSql<bool> {
  static bool read(sqlite3_stmt* stmt, int idx);
};
template <>
struct FromSql<double> {
  static double read(sqlite3_stmt* stmt, int idx);
};
template <>
struct FromSql<float> {
  static float read(sqlite3_stmt* stmt, int idx);
};
template <>
struct FromSql<std::string> {
  static std::string read(sqlite3_stmt* stmt, int idx);
};
// Text read with every invalid UTF-8 sequence replaced by U+FFFD, for the
// columns whose rows must stay readable whatever bytes an older build or
// another program stored in them.
struct LossyText {
  std::string text;
};
template <>
struct FromSql<LossyText> {
  static LossyText read(sqlite3_stmt* stmt, int idx);
};
template <>
struct FromSql<std::vector<std::uint8_t>> {
  static std::vector<std::uint8_t> read(sqlite3_stmt* stmt, int idx);
};
template <class T>
struct FromSql<std::optional<T>> {
  static std::optional<T> read(sqlite3_stmt* stmt, int idx) {
    if (sqlite3_column_type(stmt, idx) == SQLITE_NULL) return std::nullopt;
    return FromSql<T>::read(stmt, idx);
  }
};

// The bytes of a column of the current row as stored (text or blob; empty
// for any other type), valid until the statement steps again.
std::string_view column_bytes(sqlite3_stmt* stmt, int idx);

// The current row of a statement.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  template <class T>
  T get(int idx) const {
    return FromSql<T>::read(stmt_, idx);
  }

  // Reads column idx into out, converting by out's type.
  template <class T>
  void read(int idx, T& out) const {
    out = FromSql<T>::read(stmt_, idx);
  }

 private:
  sqlite3_stmt* stmt_;
};

// ---- statements -----------------------------------------------------------

// Finalizes a statement of its own; hands a borrowed one back to its cache
// (reset, bindings cleared, free again) instead.
struct StmtDeleter {
  bool* borrowed_in_use = nullptr;
  void operator()(sqlite3_stmt* s) const noexcept;
};

// Statements kept prepared on one connection, for the operations that run
// often enough for preparing to show (the library search). A statement is
// lent to one Statement at a time; while it is lent, the same text is
// prepared afresh. Reached only through the handle's lock, like the
// connection it belongs to, and destroyed before the connection closes.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  sqlite3* db() const noexcept { return db_; }
  // Finalizes every kept statement, so that the connection can close. Only
  // when none is lent out: under the handle's mutex.
  void clear() noexcept { entries_.clear(); }

 private:
  friend class Statement;
  struct Entry {
    std::unique_ptr<sqlite3_stmt, StmtDeleter> stmt;
    bool in_use = false;
  };

  sqlite3* db_;
  // Node-based: a lent entry's in_use flag stays where the borrower points.
  std::map<std::string, Entry, std::less<>> entries_;
};

class Statement {
 public:
  // Prepares sql (one statement). Throws the SQLite error.
  Statement(sqlite3* db, std::string_view sql);
  // Borrows the cache's statement of sql, preparing it at its first use.
  // The statement is reset and its bindings cleared when this Statement
  // ends, also when a row fails to map half-way, so that a kept statement
  // never holds a read transaction open between operations.
  Statement(StatementCache& cache, std::string_view sql);

  // Binds every parameter, in order. Their number must match the statement's.
  template <class... Args>
  Statement& bind(const Args&... args) {
    check_parameter_count(sizeof...(Args));
    int idx = 0;
    (bind_value(stmt_.get(), ++idx, args), ...);
    return *this;
  }

  // Steps once; true when a row is ready.
  bool step();
  Row row() const { return Row(stmt_.get()); }

  // Runs to completion; the number of rows changed.
  std::int64_t execute();

  // The first row mapped, or the no-row error.
  template <class F>
  auto query_row(F&& map) -> std::invoke_result_t<F&, const Row&> {
    if (!step()) throw DbError::no_row();
    return map(row());
  }

  // The first row mapped, or absent.
  template <class F>
  auto query_optional(F&& map) -> std::optional<std::invoke_result_t<F&, const Row&>> {
    if (!step()) return std::nullopt;
    return map(row());
  }

  // Every row mapped; the first row that fails to map fails the whole list.
  template <class F>
  auto query_all(F&& map) -> std::vector<std::invoke_result_t<F&, const Row&>> {
    std::vector<std::invoke_result_t<F&, const Row&>> out;
    while (step()) out.push_back(map(row()));
    return out;
  }

  sqlite3_stmt* raw() const noexcept { return stmt_.get(); }

 private:
  void check_parameter_count(int given) const;

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, StmtDeleter> stmt_;
};

// Prepares, binds and runs a statement that returns no rows.
template <class... Args>
std::int64_t execute(sqlite3* db, std::string_view sql, const Args&... args) {
  Statement stmt(db, sql);
  stmt.bind(args...);
  return stmt.execute();
}

// A savepoint that rolls back unless committed: the statements run inside it
// take effect together or not at all.
class Savepoint {
 public:
  explicit Savepoint(sqlite3* db);
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();

  void commit();

 private:
  sqlite3* db_;
  bool open_ = true;
};

// Runs body(sqlite3*) under the handle's lock and returns its value as a
// result. A DbError thrown by body is caught while the lock is still held.
template <class F>
auto with_conn(const Database& db, F&& body) -> DbResult<std::invoke_result_t<F&, sqlite3*>> {
  using R = std::invoke_result_t<F&, sqlite3*>;
  auto guard = db.lock_conn();
  if (!guard) return std::move(guard).error();
  try {
    if constexpr (std::is_void_v<R>) {
      body(guard->get());
      return {};
    } else {
      return body(guard->get());
    }
  } catch (const DbError& e) {
    return e;
  }
}

// The same for a body that uses the connection's kept statements:
// body(StatementCache&), whose db() is the connection.
template <class F>
auto with_cached_conn(const Database& db, F&& body) -> DbResult<std::invoke_result_t<F&, StatementCache&>> {
  using R = std::invoke_result_t<F&, StatementCache&>;
  auto guard = db.lock_conn();
  if (!guard) return std::move(guard).error();
  try {
    if constexpr (std::is_void_v<R>) {
      body(guard->statements());
      return {};
    } else {
      return body(guard->statements());
    }
  } catch (const DbError& e) {
    return e;
  }
}

}  // namespace torvex::database::detail
