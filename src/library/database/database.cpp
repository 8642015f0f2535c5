#include "database/database.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "database/detail/schema.h"
#include "database/detail/sql.h"

namespace torvex::database {

DbError DbError::no_row() { return DbError(DbErrorKind::NoRow, "Query returned no rows"); }

DbError DbError::invalid_parameter_name(std::string_view carried) {
  return DbError(DbErrorKind::InvalidParameterName, fmt::format("Invalid parameter name: {}", carried));
}

bool DbError::is_busy() const noexcept {
  return kind_ == DbErrorKind::SqliteFailure && (sqlite_code_ & 0xff) == SQLITE_BUSY;
}

bool DbError::is_constraint() const noexcept {
  return kind_ == DbErrorKind::SqliteFailure && (sqlite_code_ & 0xff) == SQLITE_CONSTRAINT;
}

namespace {
struct ConnDeleter {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using ConnPtr = std::unique_ptr<sqlite3, ConnDeleter>;
}  // namespace

struct Database::Shared {
  explicit Shared(ConnPtr c) : conn(std::move(c)) {}
  foundation::PoisonMutex mutex;
  ConnPtr conn;
};

DbResult<Database> Database::open(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (const auto nul = native.find('\0'); nul != std::string::npos) {
    return DbError(DbErrorKind::SqliteFailure, fmt::format("nul byte found in provided data at position: {}", nul),
                   SQLITE_CANTOPEN);
  }

  // No SQLite-side mutex: the handle's own mutex serialises every use.
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(native.c_str(), &raw, kFlags, nullptr);
  ConnPtr conn(raw);
  if (rc != SQLITE_OK) return detail::sqlite_error(raw, rc);

  sqlite3_extended_result_codes(raw, 1);
  // Debian's SQLite leaves foreign keys off by default, and every ON DELETE
  // CASCADE of the schema relies on them. A connection option rather than a
  // PRAGMA, so that the statements run against the file stay the schema's.
  int fk_enabled = 0;
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &fk_enabled);
  sqlite3_busy_timeout(raw, 1000);

  try {
    detail::apply_schema(raw);
  } catch (const DbError& e) {
    return e;  // conn closes here
  }

  return Database(std::make_shared<Shared>(std::move(conn)));
}

DbResult<ConnGuard> Database::lock_conn() const {
  auto guard = shared_->mutex.lock();
  if (shared_->mutex.poisoned()) return DbError::lock_poisoned();
  return ConnGuard(std::move(guard), shared_->conn.get());
}

}  // namespace torvex::database
