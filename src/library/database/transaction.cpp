#include <sqlite3.h>

#include "database/database.h"
#include "database/detail/sql.h"

namespace torvex::database {

DbResult<WriteTransaction> Database::begin_write() const {
  auto started = detail::with_conn(*this, [](sqlite3* db) { detail::execute(db, "BEGIN IMMEDIATE"); });
  if (!started) return started.error();
  return WriteTransaction(this);
}

DbResult<void> WriteTransaction::commit() {
  const Database* db = std::exchange(db_, nullptr);
  if (db == nullptr) return {};
  auto done = detail::with_conn(*db, [](sqlite3* conn) {
    try {
      detail::execute(conn, "COMMIT");
    } catch (...) {
      // A COMMIT that failed (busy past the timeout, I/O) may leave the
      // transaction open; end it so that the handle stays usable.
      if (sqlite3_get_autocommit(conn) == 0) sqlite3_exec(conn, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  });
  return done;
}

WriteTransaction::~WriteTransaction() {
  if (db_ == nullptr) return;
  auto guard = db_->lock_conn();
  if (!guard) return;
  // A failure that rolled the transaction back by itself leaves nothing to end.
  if (sqlite3_get_autocommit(guard->get()) == 0) sqlite3_exec(guard->get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace torvex::database
