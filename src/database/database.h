#pragma once

// Database: the library database, one SQLite file ("music_library.db" in the
// data folder) holding tracks, cue points, beat grids, waveforms, playlists,
// crates, tags, history, searches, statistics, MIDI rows, effect presets,
// recordings, enrichment and the program-wide settings table.
//
// A Database is a handle on one SQLite connection behind one mutex. Copies of
// a handle share the connection and the mutex; the connection closes with the
// last copy. Every operation takes the mutex for all of its statements, so one
// handle may be used from several threads, one operation at a time. Callers
// usually open a handle per task: every open runs the whole schema script,
// which brings an older library up to date and is otherwise a series of
// no-ops. Statements are prepared on every call; every value is bound.
//
// Operations return a DbResult: the value, or the DbError of the first step
// that failed. If an operation ends abnormally (an exception other than a
// database error leaves it) while holding the mutex, the handle is poisoned
// and every later operation on it fails with the lock error.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/error.h"
#include "foundation/poison_mutex.h"
#include "foundation/result.h"
#include "models/models.h"

struct sqlite3;

namespace torvex::database {

enum class DbErrorKind {
  SqliteFailure,               // SQLite rejected a statement or a step
  NoRow,                       // "Query returned no rows"
  InvalidColumnType,           // a stored type that does not fit the field
  IntegerOutOfRange,           // an integer that does not fit the field
  ConversionFailure,           // text that is not valid UTF-8
  ParameterConversionFailure,  // a value that cannot become a parameter
  InvalidQuery,                // a stored value the operation cannot interpret
  WrongParameterCount,         // fewer or more parameters than the statement has
  InvalidParameterName,        // carries the lock error and argument refusals
};

inline constexpr std::string_view kLockPoisonedText = "database connection lock poisoned";

// The one error of every storage operation: a kind and its display text.
class DbError {
 public:
  DbError(DbErrorKind kind, std::string text, int sqlite_code = 0)
      : kind_(kind), text_(std::move(text)), sqlite_code_(sqlite_code) {}

  static DbError no_row();
  static DbError invalid_parameter_name(std::string_view carried);
  static DbError lock_poisoned() { return invalid_parameter_name(kLockPoisonedText); }

  DbErrorKind kind() const noexcept { return kind_; }
  // The display text, for example "Query returned no rows".
  const std::string& to_string() const noexcept { return text_; }
  // SQLite's extended result code for SqliteFailure, else 0.
  int sqlite_code() const noexcept { return sqlite_code_; }
  bool is_busy() const noexcept;
  bool is_constraint() const noexcept;

  foundation::Error as_error() const { return foundation::Error(text_); }

 private:
  DbErrorKind kind_;
  std::string text_;
  int sqlite_code_;
};

template <class T>
using DbResult = foundation::Result<T, DbError>;

// Exclusive access to a handle's connection, held for one operation.
class ConnGuard {
 public:
  sqlite3* get() const noexcept { return conn_; }

 private:
  friend class Database;
  ConnGuard(foundation::PoisonMutex::Guard guard, sqlite3* conn)
      : guard_(std::move(guard)), conn_(conn) {}

  foundation::PoisonMutex::Guard guard_;
  sqlite3* conn_;
};

class Database {
 public:
  // Opens (creating it when missing) the library database at path, and
  // creates or upgrades the schema. Any thread; blocks on file I/O.
  static DbResult<Database> open(const std::filesystem::path& path);

  // Takes the handle's mutex. Fails with the lock error once poisoned.
  DbResult<ConnGuard> lock_conn() const;

  // ---- settings: the program-wide key/value store -------------------------

  // The value stored under key, or absent.
  DbResult<std::optional<std::string>> get_setting(std::string_view key) const;
  // Inserts or replaces the row of key, stamped with the current time.
  DbResult<void> set_setting(std::string_view key, std::string_view value) const;
  // Removes the row of key; a missing key is not an error.
  DbResult<void> delete_setting(std::string_view key) const;
  // Every row as key -> value (no order).
  DbResult<std::unordered_map<std::string, std::string>> get_all_settings() const;

  // ---- track rows ---------------------------------------------------------

  // Adds the track (and its full-text row) and returns the new id. The
  // record's id, stems_model, color_label and loudness are not written. A
  // path already in the library fails with SQLite's unique-constraint error.
  DbResult<std::int64_t> insert_track(const models::Track& track) const;
  // The track with that id; the no-row error when there is none.
  DbResult<models::Track> get_track(std::int64_t id) const;
  // The track with exactly that path, or absent.
  DbResult<std::optional<models::Track>> get_track_by_path(std::string_view path) const;
  // Whether a track has exactly that path.
  DbResult<bool> track_exists(std::string_view path) const;
  // Every track, ordered by artist, album, track number.
  DbResult<std::vector<models::Track>> get_all_tracks() const;
  // Removes the track and every row that depends on it; the no-row error
  // when no track has that id.
  DbResult<void> delete_track(std::int64_t id) const;
  // Removes every track and every dependent row; returns how many tracks.
  DbResult<std::size_t> clear_all_tracks() const;

 private:
  struct Shared;
  explicit Database(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
};

}  // namespace torvex::database
