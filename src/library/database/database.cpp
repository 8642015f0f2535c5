#include "database/database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "database/detail/open_settings.h"
#include "database/detail/schema.h"
#include "database/detail/sql.h"
#include "foundation/worker_group.h"

namespace torvex::database {

DbError DbError::no_row() { return DbError(DbErrorKind::NoRow, "Query returned no rows"); }

DbError DbError::invalid_parameter_name(std::string_view carried) {
  return DbError(DbErrorKind::InvalidParameterName, fmt::format("Invalid parameter name: {}", carried));
}

// SQLite's code for a connection used after its close.
DbError DbError::closed() { return DbError(DbErrorKind::SqliteFailure, std::string(kClosedText), SQLITE_MISUSE); }

bool DbError::is_busy() const noexcept {
  return kind_ == DbErrorKind::SqliteFailure && (sqlite_code_ & 0xff) == SQLITE_BUSY;
}

bool DbError::is_constraint() const noexcept {
  return kind_ == DbErrorKind::SqliteFailure && (sqlite_code_ & 0xff) == SQLITE_CONSTRAINT;
}

// Named, not file-local: Database::Shared, a member of the public class, holds it.
namespace detail {
struct ConnDeleter {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using ConnPtr = std::unique_ptr<sqlite3, ConnDeleter>;
}  // namespace detail
using detail::ConnPtr;

struct Database::Shared {
  explicit Shared(ConnPtr c) : conn(std::move(c)), statements(conn.get()) {}
  foundation::PoisonMutex mutex;
  ConnPtr conn;
  // Declared after conn: its statements are finalized before the connection closes.
  detail::StatementCache statements;
  // Set, under the mutex, once close_all_connections has closed conn.
  bool closed = false;
};

namespace {

using FileIdentity = std::pair<dev_t, ino_t>;

// The library files whose schema script this process has run, by file
// identity, each with the schema cookie (SQLite's schema_version, which every
// schema change advances) the file had afterwards. A file deleted and made
// anew (its inode may come back), or whose schema another process or program
// changed since, has another cookie and gets the script again.
struct SchemaRegistry {
  std::mutex mutex;  // guards cookies
  std::map<FileIdentity, std::int64_t> cookies;
  // Held while a first open runs the script, so that callers racing to open
  // the same new file run it once between them.
  std::mutex apply_mutex;

  std::optional<std::int64_t> cookie(const FileIdentity& id) {
    std::lock_guard lock(mutex);
    const auto it = cookies.find(id);
    if (it == cookies.end()) return std::nullopt;
    return it->second;
  }
  void record(const FileIdentity& id, std::int64_t cookie) {
    std::lock_guard lock(mutex);
    cookies[id] = cookie;
  }
};

// Never destroyed: a worker still opening the library while the process
// exits would otherwise find its map freed.
SchemaRegistry& schema_registry() {
  static auto* registry = new SchemaRegistry;  // NOLINT: never destroyed, see above
  return *registry;
}

// The identity of the connection's main file; none for an in-memory or
// temporary database, or a file that cannot be looked at.
std::optional<FileIdentity> file_identity(sqlite3* db) {
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || *name == '\0') return std::nullopt;
  struct stat st {};
  if (::stat(name, &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

std::int64_t schema_cookie(sqlite3* db) {
  detail::Statement stmt(db, "PRAGMA schema_version");
  stmt.bind();
  return stmt.query_row([](const detail::Row& row) { return row.get<std::int64_t>(0); });
}

// Whether the file is now in write-ahead-log mode. A file that cannot be
// switched (read-only, or locked by a connection of an older build for
// longer than the busy timeout) stays in its mode for this open.
bool switch_to_write_ahead_log(sqlite3* db) {
  try {
    detail::Statement stmt(db, "PRAGMA journal_mode = WAL");
    stmt.bind();
    return stmt.query_row([](const detail::Row& row) { return row.get<std::string>(0); }) == "wal";
  } catch (const DbError&) {
    return false;
  }
}

// The journal mode and the schema script, at the first open of the file in
// this process (or after its schema changed). Throws the script's DbError.
void set_up_file(sqlite3* db, const detail::OpenSettings& settings) {
  auto& registry = schema_registry();
  std::optional<FileIdentity> id = file_identity(db);
  auto up_to_date = [&] {
    if (!id) return false;
    const auto known = registry.cookie(*id);
    return known && *known == schema_cookie(db);
  };
  if (settings.schema_once_per_process && up_to_date()) return;

  std::unique_lock apply_lock(registry.apply_mutex, std::defer_lock);
  if (settings.schema_once_per_process) {
    apply_lock.lock();
    if (up_to_date()) return;  // a racing first open has run it
  }
  const bool wal = !settings.write_ahead_log || switch_to_write_ahead_log(db);
  detail::apply_schema(db);
  if (!id) id = file_identity(db);
  // A file left out of write-ahead-log mode is tried again at its next open.
  if (settings.schema_once_per_process && id && wal) registry.record(*id, schema_cookie(db));
}

// Every connection this process opened, as the weak handles of their
// shared states, for close_all_connections. Never destroyed: the exit hook
// that reads it runs while static objects are being destroyed.
struct OpenConnections {
  std::mutex mutex;  // guards list
  std::vector<std::weak_ptr<void>> list;

  void add(std::weak_ptr<void> shared) {
    std::lock_guard lock(mutex);
    std::erase_if(list, [](const std::weak_ptr<void>& p) { return p.expired(); });
    list.push_back(std::move(shared));
  }
  std::vector<std::shared_ptr<void>> live() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<void>> out;
    for (const auto& weak : list) {
      if (auto p = weak.lock()) out.push_back(std::move(p));
    }
    return out;
  }
};

OpenConnections& open_connections() {
  static auto* connections = new OpenConnections;  // NOLINT: never destroyed, see above
  return *connections;
}

// Handles that a program leaks (kept for the life of the process, or held
// by a thread that is still running) would otherwise never close, and
// their file would keep the latest changes in its log alone. The workers
// the exit stops end first, whichever handler was registered first, so
// that what they write still reaches the file.
void close_at_exit() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    std::atexit([] {
      foundation::stop_worker_groups();
      close_all_connections();
    });
  });
}

}  // namespace

void close_all_connections() noexcept {
  for (const auto& live : open_connections().live()) {
    auto& shared = *std::static_pointer_cast<Database::Shared>(live);
    auto guard = shared.mutex.lock();
    if (shared.closed) continue;
    shared.closed = true;
    shared.statements.clear();
    shared.conn.reset();
  }
}

DbResult<Database> Database::open(const std::filesystem::path& path) { return open(path, detail::OpenSettings{}); }

namespace {

// Sets up a connection the way every open does: extended result codes,
// foreign keys on, the busy timeout.
void configure(sqlite3* raw, const detail::OpenSettings& settings) {
  sqlite3_extended_result_codes(raw, 1);
  // Debian's SQLite leaves foreign keys off by default, and every ON DELETE
  // CASCADE of the schema relies on them. A connection option: it must hold
  // for every connection, also those that skip the file's set-up below.
  int fk_enabled = 0;
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &fk_enabled);
  sqlite3_busy_timeout(raw, settings.busy_timeout_ms);
}

DbResult<ConnPtr> open_read_write(const std::string& native, const detail::OpenSettings& settings) {
  // No SQLite-side mutex: the handle's own mutex serialises every use.
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(native.c_str(), &raw, kFlags, nullptr);
  ConnPtr conn(raw);
  if (rc != SQLITE_OK) return detail::sqlite_error(raw, rc);
  configure(raw, settings);
  try {
    set_up_file(raw, settings);
  } catch (const DbError& e) {
    return e;  // conn closes here
  }
  return conn;
}

// Whether a failed read-write open says that this process may not write the
// file or its folder (a read-only file, folder or medium), rather than that
// the file is damaged or the path wrong.
bool refused_write(const DbError& error) {
  switch (error.sqlite_code() & 0xff) {
    case SQLITE_CANTOPEN:  // the journal or write-ahead log cannot be made
    case SQLITE_READONLY:  // a schema step would write
    case SQLITE_PERM:
      return true;
    default:
      return false;
  }
}

bool is_regular_file(const std::string& native) {
  struct stat st {};
  return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A read-only URI of the path: every byte outside the unreserved set and "/"
// percent-encoded, so that "?", "#" and "%" in a name stay part of it.
std::string read_only_uri(const std::string& native, bool immutable) {
  std::string uri = "file:";
  for (const char ch : native) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    uri += plain ? std::string(1, ch) : fmt::format("%{:02X}", c);
  }
  uri += "?mode=ro";
  if (immutable) uri += "&immutable=1";
  return uri;
}

// The library opened for reading only, without the schema script (which
// cannot change a read-only file). A file in write-ahead-log mode needs its
// shared-memory index beside it; in a folder where that cannot be made the
// file is opened as immutable, which reads it without the index or any
// locking: nothing can write it there either. Answers the last failure when
// neither way reads the file.
DbResult<ConnPtr> open_read_only(const std::string& native, const detail::OpenSettings& settings) {
  constexpr int kFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  std::optional<DbError> last;
  for (const bool immutable : {false, true}) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(read_only_uri(native, immutable).c_str(), &raw, kFlags, nullptr);
    ConnPtr conn(raw);
    if (rc != SQLITE_OK) {
      last = detail::sqlite_error(raw, rc);
      continue;
    }
    configure(raw, settings);
    try {
      (void)schema_cookie(raw);  // the first read: opens the log and its index
    } catch (const DbError& e) {
      last = e;
      continue;
    }
    return conn;
  }
  return *last;
}

}  // namespace

DbResult<Database> Database::open(const std::filesystem::path& path, const detail::OpenSettings& settings) {
  const std::string& native = path.native();
  if (const auto nul = native.find('\0'); nul != std::string::npos) {
    return DbError(DbErrorKind::SqliteFailure, fmt::format("nul byte found in provided data at position: {}", nul),
                   SQLITE_CANTOPEN);
  }

  auto conn = open_read_write(native, settings);
  if (!conn && refused_write(conn.error()) && is_regular_file(native)) {
    // A library this process may read but not write still lists, searches
    // and loads decks; its writes fail with kReadOnlyText.
    if (auto read_only = open_read_only(native, settings)) conn = std::move(read_only);
  }
  if (!conn) return conn.error();
  auto shared = std::make_shared<Shared>(std::move(conn).value());
  close_at_exit();
  open_connections().add(shared);
  return Database(std::move(shared));
}

bool Database::read_only() const {
  auto guard = shared_->mutex.lock();
  return !shared_->closed && sqlite3_db_readonly(shared_->conn.get(), "main") == 1;
}

DbResult<ConnGuard> Database::lock_conn() const {
  auto guard = shared_->mutex.lock();
  if (shared_->mutex.poisoned()) return DbError::lock_poisoned();
  if (shared_->closed) return DbError::closed();
  return ConnGuard(std::move(guard), shared_->conn.get(), &shared_->statements);
}

}  // namespace torvex::database
