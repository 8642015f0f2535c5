/*
 * Turns C++ values into bound parameters, runs statements and converts result columns back,
 * raising each SQLite failure or type mismatch as a DbError. A Statement is prepared or borrowed
 * from the cache, then bound, then stepped, and its rows are read through the FromSql converters.
 * Whether it is finalized or handed back to the cache at its end is decided by the deleter it
 * carries. A Savepoint groups several such statements on the same connection.
 */
#include "database/detail/sql.h"

#include <fmt/format.h>

#include <limits>

#include "foundation/utf8.h"

namespace torvex::database::detail {

namespace {

std::string_view stored_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// SQLite gives a null name when it runs out of memory or the index is out of range, and a
// std::string cannot be built from null.
std::string column_name(sqlite3_stmt* stmt, int idx) {
  const char* name = sqlite3_column_name(stmt, idx);
  return name != nullptr ? name : "";
}

}  // namespace

// The low byte of rc is the primary code, so extended read-only codes get the library's text too:
// 1032 & 0xff is 8, SQLITE_READONLY. The error itself keeps the full rc.
DbError sqlite_error(sqlite3* db, int rc) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  // errmsg describes the connection's last error; when it is the generic
  // "not an error" the code's own description says more.
  std::string text = msg != nullptr && sqlite3_errcode(db) != SQLITE_OK ? msg : sqlite3_errstr(rc);
  // SQLite's "attempt to write a readonly database" names neither the
  // library nor what to do; every write to a read-only library says this.
  if ((rc & 0xff) == SQLITE_READONLY) text = std::string(kReadOnlyText);
  return DbError(DbErrorKind::SqliteFailure, std::move(text), rc);
}

void throw_sqlite(sqlite3* db, int rc) { throw sqlite_error(db, rc); }

void throw_invalid_column_type(sqlite3_stmt* stmt, int idx) {
  throw DbError(DbErrorKind::InvalidColumnType,
                fmt::format("Invalid column type {} at index: {}, name: {}",
                            stored_type_name(sqlite3_column_type(stmt, idx)), idx, column_name(stmt, idx)));
}

void throw_integer_out_of_range(std::int64_t value, int idx) {
  throw DbError(DbErrorKind::IntegerOutOfRange, fmt::format("Integer {} out of range at index {}", value, idx));
}

void throw_conversion_failure(sqlite3_stmt* stmt, int idx, const std::string& cause) {
  throw DbError(DbErrorKind::ConversionFailure,
                fmt::format("Conversion error from type {} at index: {}, {}",
                            stored_type_name(sqlite3_column_type(stmt, idx)), idx, cause));
}

// ---- parameters -----------------------------------------------------------

namespace {
void check_bind(sqlite3_stmt* stmt, int rc) {
  if (rc != SQLITE_OK) throw_sqlite(sqlite3_db_handle(stmt), rc);
}
}  // namespace

void bind_value(sqlite3_stmt* stmt, int idx, std::nullptr_t) { check_bind(stmt, sqlite3_bind_null(stmt, idx)); }

void bind_value(sqlite3_stmt* stmt, int idx, std::int64_t v) { check_bind(stmt, sqlite3_bind_int64(stmt, idx, v)); }

// SQLite integers are signed 64-bit. A value from 9223372036854775808 up would turn negative when
// cast, so it is refused before anything is bound.
void bind_value(sqlite3_stmt* stmt, int idx, std::uint64_t v) {
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw DbError(DbErrorKind::ParameterConversionFailure, "out of range integral type conversion attempted");
  }
  bind_value(stmt, idx, static_cast<std::int64_t>(v));
}

void bind_value(sqlite3_stmt* stmt, int idx, double v) { check_bind(stmt, sqlite3_bind_double(stmt, idx, v)); }

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's string may end
// before the statement runs.
void bind_value(sqlite3_stmt* stmt, int idx, std::string_view v) {
  check_bind(stmt, sqlite3_bind_text64(stmt, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void bind_value(sqlite3_stmt* stmt, int idx, Blob v) {
  // A zero-length blob still binds as a blob, not NULL.
  static const std::uint8_t kEmpty = 0;
  const void* data = v.bytes.empty() ? &kEmpty : v.bytes.data();
  check_bind(stmt, sqlite3_bind_blob64(stmt, idx, data, v.bytes.size(), SQLITE_TRANSIENT));
}

// ---- columns --------------------------------------------------------------

std::int64_t FromSql<std::int64_t>::read(sqlite3_stmt* stmt, int idx) {
  // The type is checked first because sqlite3_column_int64 would quietly convert text or NULL to a
  // number. NULL therefore throws here; a nullable column is read as std::optional, which tests
  // for NULL before it gets this far.
  if (sqlite3_column_type(stmt, idx) != SQLITE_INTEGER) throw_invalid_column_type(stmt, idx);
  return sqlite3_column_int64(stmt, idx);
}

// Reads the full 64-bit value first, so a stored 2147483648 is reported as out of range instead of
// wrapping to a negative number.
std::int32_t FromSql<std::int32_t>::read(sqlite3_stmt* stmt, int idx) {
  const std::int64_t v = FromSql<std::int64_t>::read(stmt, idx);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    throw_integer_out_of_range(v, idx);
  }
  return static_cast<std::int32_t>(v);
}

std::uint64_t FromSql<std::uint64_t>::read(sqlite3_stmt* stmt, int idx) {
  const std::int64_t v = FromSql<std::int64_t>::read(stmt, idx);
  if (v < 0) throw_integer_out_of_range(v, idx);
  return static_cast<std::uint64_t>(v);
}

std::uint8_t FromSql<std::uint8_t>::read(sqlite3_stmt* stmt, int idx) {
  const std::int64_t v = FromSql<std::int64_t>::read(stmt, idx);
  if (v < 0 || v > 255) throw_integer_out_of_range(v, idx);
  return static_cast<std::uint8_t>(v);
}

// Any nonzero integer counts as true, so a stored 2 reads as true; a non-integer column throws.
bool FromSql<bool>::read(sqlite3_stmt* stmt, int idx) { return FromSql<std::int64_t>::read(stmt, idx) != 0; }

// Integers are accepted as well, since a column without REAL affinity keeps a whole number such as
// 120 as an integer. Text, blobs and NULL throw.
double FromSql<double>::read(sqlite3_stmt* stmt, int idx) {
  switch (sqlite3_column_type(stmt, idx)) {
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_column_int64(stmt, idx));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, idx);
    default:
      throw_invalid_column_type(stmt, idx);
  }
}

float FromSql<float>::read(sqlite3_stmt* stmt, int idx) {
  switch (sqlite3_column_type(stmt, idx)) {
    case SQLITE_INTEGER:
      return static_cast<float>(sqlite3_column_int64(stmt, idx));
    case SQLITE_FLOAT:
      return static_cast<float>(sqlite3_column_double(stmt, idx));
    default:
      throw_invalid_column_type(stmt, idx);
  }
}

std::string FromSql<std::string>::read(sqlite3_stmt* stmt, int idx) {
  if (sqlite3_column_type(stmt, idx) != SQLITE_TEXT) throw_invalid_column_type(stmt, idx);
  // The text is fetched before its size, the order SQLite asks for, because fetching may convert
  // the value and change its byte count.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, idx));
  const int size = sqlite3_column_bytes(stmt, idx);
  std::string_view text(data != nullptr ? data : "", data != nullptr ? static_cast<std::size_t>(size) : 0);
  // A result from validate_utf8 means the bytes are malformed; the row then fails with the cause
  // in its message. LossyText is the reader that accepts such bytes.
  if (auto err = foundation::validate_utf8(text)) throw_conversion_failure(stmt, idx, err->to_string());
  return std::string(text);
}

// Does not throw on a type mismatch, unlike the converters. The view points into SQLite's own
// memory, so a caller that keeps the bytes past the current row must copy them.
std::string_view column_bytes(sqlite3_stmt* stmt, int idx) {
  const int type = sqlite3_column_type(stmt, idx);
  if (type != SQLITE_TEXT && type != SQLITE_BLOB) return {};
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, idx));
  const int size = sqlite3_column_bytes(stmt, idx);
  return data != nullptr && size > 0 ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

LossyText FromSql<LossyText>::read(sqlite3_stmt* stmt, int idx) {
  if (sqlite3_column_type(stmt, idx) != SQLITE_TEXT) throw_invalid_column_type(stmt, idx);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, idx));
  const int size = sqlite3_column_bytes(stmt, idx);
  std::string_view text(data != nullptr ? data : "", data != nullptr ? static_cast<std::size_t>(size) : 0);
  // Well-formed text is copied unchanged; the replacing conversion runs only when validation
  // reports an error.
  if (!foundation::validate_utf8(text)) return LossyText{std::string(text)};
  return LossyText{foundation::to_utf8_lossy(text)};
}

std::vector<std::uint8_t> FromSql<std::vector<std::uint8_t>>::read(sqlite3_stmt* stmt, int idx) {
  if (sqlite3_column_type(stmt, idx) != SQLITE_BLOB) throw_invalid_column_type(stmt, idx);
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, idx));
  const int size = sqlite3_column_bytes(stmt, idx);
  // SQLite returns a null pointer for a zero-length blob, which becomes an empty vector here.
  if (data == nullptr || size <= 0) return {};
  return std::vector<std::uint8_t>(data, data + size);
}

// ---- statements -----------------------------------------------------------

namespace {

// The flags tell SQLite how long the statement will live. Only the first statement in sql is
// compiled, as the tail pointer is not requested.
std::unique_ptr<sqlite3_stmt, StmtDeleter> prepare(sqlite3* db, std::string_view sql, unsigned flags) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &raw, nullptr);
  // Ownership is taken before rc is looked at, so every throw below leaves nothing to free by
  // hand. The default deleter finalizes, and a cache entry relies on that for its own copy.
  std::unique_ptr<sqlite3_stmt, StmtDeleter> stmt(raw);
  if (rc != SQLITE_OK) throw_sqlite(db, rc);
  if (raw == nullptr) {
    // Only white space or a comment: nothing to run.
    throw DbError(DbErrorKind::SqliteFailure, "not an error", SQLITE_MISUSE);
  }
  return stmt;
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db), stmt_(prepare(db, sql, 0)) {}

// SQLite would run an unbound parameter as NULL without complaint, so a mismatch is stopped here.
// The count is the highest parameter number: a statement that uses ?1 twice and nothing else needs
// one value.
void Statement::check_parameter_count(int given) const {
  const int needed = sqlite3_bind_parameter_count(stmt_.get());
  if (given != needed) {
    throw DbError(DbErrorKind::WrongParameterCount,
                  fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", given, needed));
  }
}

void StmtDeleter::operator()(sqlite3_stmt* s) const noexcept {
  // A null flag pointer marks a statement that is owned outright. For a borrowed one the flag is
  // cleared last, after the reset, so the entry becomes free only once it is ready for its next
  // user.
  if (borrowed_in_use == nullptr) {
    sqlite3_finalize(s);
    return;
  }
  // The error of the last step, if any, was reported by that step.
  (void)sqlite3_reset(s);
  (void)sqlite3_clear_bindings(s);
  *borrowed_in_use = false;
}

Statement::Statement(StatementCache& cache, std::string_view sql) : db_(cache.db()) {
  // The map's transparent comparison looks the text up without building a std::string. The match
  // is on exact text, so a difference in spacing alone makes a separate entry.
  auto it = cache.entries_.find(sql);
  if (it == cache.entries_.end()) {
    // Persistent: SQLite keeps a long-lived statement out of its small
    // per-connection allocator.
    auto prepared = prepare(db_, sql, SQLITE_PREPARE_PERSISTENT);
    // Preparing comes before the insertion, so SQL that fails to compile throws without leaving an
    // entry behind.
    it = cache.entries_.emplace(std::string(sql), StatementCache::Entry{std::move(prepared), false}).first;
  }
  auto& entry = it->second;
  if (entry.in_use) {
    // Lent out further up this operation: this use gets a statement of its own.
    stmt_ = prepare(db_, sql, 0);
    return;
  }
  entry.in_use = true;
  // Two unique_ptrs now hold the same statement: the entry's finalizes it, this one only resets it
  // and clears the flag. The cache must therefore outlive this Statement.
  stmt_ = std::unique_ptr<sqlite3_stmt, StmtDeleter>(entry.stmt.get(), StmtDeleter{&entry.in_use});
}

// After a false result the statement is finished; a further step would make SQLite run it again
// from the start.
bool Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_sqlite(db_, rc);
}

// Rows the statement produces are stepped over and dropped. The count is the connection's, from
// its latest INSERT, UPDATE or DELETE, so after other statements such as SAVEPOINT it says nothing
// about them.
std::int64_t Statement::execute() {
  while (step()) {}
  return sqlite3_changes64(db_);
}

// Outside a transaction this starts one, and releasing it commits. Inside one it nests, and since
// SQLite matches the most recent savepoint of a name, nested uses can share this name.
Savepoint::Savepoint(sqlite3* db) : db_(db) { execute(db_, "SAVEPOINT torvex_op"); }

void Savepoint::commit() {
  execute(db_, "RELEASE torvex_op");
  // Reached only when the release succeeded. If it throws, open_ stays true and the destructor
  // rolls back.
  open_ = false;
}

// Calls sqlite3_exec directly and ignores its result, because the throwing execute would end the
// program if it failed inside a destructor.
Savepoint::~Savepoint() {
  if (!open_) return;
  // Some failures (I/O, a full disk) roll the whole transaction back by
  // themselves; then there is no savepoint left and these fail harmlessly.
  sqlite3_exec(db_, "ROLLBACK TO torvex_op", nullptr, nullptr, nullptr);
  // ROLLBACK TO undoes the changes but leaves the savepoint in place; without this release the
  // transaction it opened would stay open.
  sqlite3_exec(db_, "RELEASE torvex_op", nullptr, nullptr, nullptr);
}

}  // namespace torvex::database::detail
