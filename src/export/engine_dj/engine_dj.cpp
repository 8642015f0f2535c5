/*
 * Writes tracks and playlists as rows of two SQLite files that share one connection, p.db being
 * attached under the name p. Both public exports go through write, which notes what does not exist
 * yet, creates the folder, opens the files and runs the schema, track and crate steps inside one
 * transaction. The track step builds row_ids, one row id per input track, and the crate step uses
 * it to turn playlist positions into trackId values, so tracks must come first. Any error leaves
 * through the nested lambdas: the inner one triggers the rollback, the outer one closes the
 * connection, and then the noted paths are removed.
 */
#include "engine_dj/engine_dj.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "foundation/numbers.h"
#include "foundation/os_error.h"
#include "foundation/quote.h"
#include "foundation/utf8.h"

namespace torvex::exports::engine_dj {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Result;

namespace {

struct CloseDb {
  // sqlite3_close_v2 also accepts a connection that still has open statements and finishes closing
  // once they are finalized.
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// The connection keeps only the message of its latest failure, so this must run before another
// call on the same connection replaces it.
Error db_error(sqlite3* db) { return Error(sqlite3_errmsg(db)); }

Result<void> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return db_error(db);
  return {};
}

Result<Statement> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return db_error(db);
  return Statement(raw);
}

// Texts are stored as valid UTF-8 whatever the library held.
std::string utf8(std::string_view text) {
  // The result of validate_utf8 tests true for malformed text, so only that text goes through the
  // lossy conversion; file_name relies on the same sense.
  return foundation::validate_utf8(text) ? foundation::to_utf8_lossy(text) : std::string(text);
}

void bind_text(sqlite3_stmt* s, int index, std::string_view text) {
  const std::string clean = utf8(text);
  // SQLITE_TRANSIENT makes SQLite take its own copy at once. It is needed because clean is gone
  // when this function returns, well before the statement is stepped.
  sqlite3_bind_text(s, index, clean.data(), static_cast<int>(clean.size()), SQLITE_TRANSIENT);
}

void bind_optional_text(sqlite3_stmt* s, int index, const std::optional<std::string>& text) {
  if (text) {
    bind_text(s, index, std::string_view(*text));
  } else {
    sqlite3_bind_null(s, index);
  }
}

template <class Int>
void bind_int(sqlite3_stmt* s, int index, const std::optional<Int>& value) {
  if (value) {
    sqlite3_bind_int64(s, index, static_cast<sqlite3_int64>(*value));
  } else {
    sqlite3_bind_null(s, index);
  }
}

// Runs a prepared statement once and leaves it ready for reuse. Reset and clearing happen on
// failure too, so no value bound for one row can carry over into the next. After a failed step
// sqlite3_reset reports the same error again, so db_error still finds its message. A returned row
// counts as success and is dropped.
Result<void> step_done(sqlite3* db, sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return db_error(db);
  return {};
}

// The track's path made absolute: as it is when absolute, else its canonical
// form, else joined to the working folder.
fs::path absolute_path(const std::string& text) {
  const fs::path path(text);
  if (path.is_absolute()) return path;
  std::error_code ec;
  // canonical works only for a path that exists and also resolves symbolic links. A missing file
  // therefore takes the plain join below, and the track is still exported.
  fs::path canonical = fs::canonical(path, ec);
  if (!ec) return canonical;
  return fs::current_path(ec) / path;
}

// The last named component, or "" when there is none or it is not UTF-8.
std::string file_name(const fs::path& path) {
  std::string last;
  for (const fs::path& part : path.relative_path()) {
    // A trailing separator yields an empty last part, so "music/a.mp3/" still gives "a.mp3".
    if (!part.empty() && part != ".") last = part.native();
  }
  if (last == ".." || foundation::validate_utf8(last)) return {};
  return last;
}

// Run from top to bottom by initialize_databases. A null entry marks where an Information row is
// written, the first for main and the second for p, so each must stay behind the CREATE of its own
// Information table and the two must keep this order. Because of IF NOT EXISTS, a table from an
// earlier export keeps the columns it has: changing a definition here does not alter existing
// libraries.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS main.Information (id INTEGER PRIMARY KEY, uuid TEXT, schemaVersionMajor INTEGER, "
    "schemaVersionMinor INTEGER, schemaVersionPatch INTEGER, currentPlayedIndication INTEGER)",
    nullptr,  // the metadata Information row
    "CREATE TABLE IF NOT EXISTS main.Track (id INTEGER PRIMARY KEY AUTOINCREMENT, playOrder INTEGER, length INTEGER, "
    "lengthCalculated INTEGER, bpm INTEGER, year INTEGER, path TEXT, filename TEXT, bitrate INTEGER, "
    "bpmAnalyzed REAL, trackType INTEGER, isExternalTrack INTEGER, uuidOfExternalDatabase TEXT, idTrack INTEGER, "
    "idAlbumArt INTEGER, pdbImportKey INTEGER, streamingSource TEXT, uri TEXT, isBeatGridLocked INTEGER, "
    "originDatabaseUuid TEXT, originTrackId INTEGER, trackData BLOB, overviewWaveFormData BLOB, beatData BLOB, "
    "quickCues BLOB, loops BLOB, thirdPartySourceId INTEGER, streamingFlags INTEGER, explicitLyrics INTEGER, "
    "activeOnLoadLoops INTEGER, lastEditTime TEXT, title TEXT, artist TEXT, album TEXT, genre TEXT, comment TEXT, "
    "label TEXT, composer TEXT, remixer TEXT, key TEXT, rating INTEGER, albumArt TEXT, timeCreated TEXT, "
    "timeModified TEXT)",
    "CREATE TABLE IF NOT EXISTS main.Crate (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, path TEXT UNIQUE)",
    "CREATE TABLE IF NOT EXISTS main.CrateHierarchy (crateId INTEGER, crateParentId INTEGER, "
    "FOREIGN KEY(crateId) REFERENCES Crate(id) ON DELETE CASCADE, "
    "FOREIGN KEY(crateParentId) REFERENCES Crate(id) ON DELETE CASCADE)",
    "CREATE TABLE IF NOT EXISTS main.CrateTrack (crateId INTEGER, trackId INTEGER, trackOrder INTEGER, "
    "FOREIGN KEY(crateId) REFERENCES Crate(id) ON DELETE CASCADE, "
    "FOREIGN KEY(trackId) REFERENCES Track(id) ON DELETE CASCADE)",
    "CREATE TABLE IF NOT EXISTS p.Information (id INTEGER PRIMARY KEY, uuid TEXT, schemaVersionMajor INTEGER, "
    "schemaVersionMinor INTEGER, schemaVersionPatch INTEGER)",
    nullptr,  // the performance Information row
    "CREATE TABLE IF NOT EXISTS p.PerformanceData (id INTEGER PRIMARY KEY, isAnalyzed INTEGER DEFAULT 0, "
    "isRendered INTEGER DEFAULT 0, trackData BLOB, highResolutionWaveFormData BLOB, overviewWaveFormData BLOB, "
    "beatData BLOB, quickCues BLOB, loops BLOB, hasSeratoValues INTEGER DEFAULT 0, "
    "hasRekordboxValues INTEGER DEFAULT 0, hasTraktorValues INTEGER DEFAULT 0)",
};

// The Track rows a library holds, by path: the first row of each path.
Result<std::unordered_map<std::string, std::int64_t>> known_tracks(sqlite3* db) {
  // The order matters: emplace below ignores a path already in the map, so ascending ids make the
  // lowest id win.
  auto s = prepare(db, "SELECT id, path FROM main.Track WHERE path IS NOT NULL ORDER BY id");
  if (!s) return s.error();
  std::unordered_map<std::string, std::int64_t> out;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(s->get())) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s->get(), 1));
    // Asked for after sqlite3_column_text, so that it is the byte count of the UTF-8 text just
    // fetched.
    const int size = sqlite3_column_bytes(s->get(), 1);
    out.emplace(std::string(text == nullptr ? "" : text, static_cast<std::size_t>(size)),
                sqlite3_column_int64(s->get(), 0));
  }
  if (rc != SQLITE_DONE) return db_error(db);
  return out;
}

// The id of the crate with this path, or none.
Result<std::optional<std::int64_t>> existing_crate(sqlite3* db, sqlite3_stmt* find, const std::string& path) {
  bind_text(find, 1, path);
  const int rc = sqlite3_step(find);
  std::optional<std::int64_t> id;
  // The column must be read before the reset below, which ends the row.
  if (rc == SQLITE_ROW) id = sqlite3_column_int64(find, 0);
  sqlite3_reset(find);
  sqlite3_clear_bindings(find);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return db_error(db);
  return id;
}

Result<void> write_information(sqlite3* db, const char* schema, const std::string& uuid) {
  // A schema name cannot be a bound parameter, so it is joined into the SQL. It must stay one of
  // the fixed names "main" and "p" that initialize_databases passes.
  const std::string sql = std::string("INSERT OR REPLACE INTO ") + schema +
                          ".Information (id, uuid, schemaVersionMajor, schemaVersionMinor, schemaVersionPatch) "
                          "VALUES (?, ?, ?, ?, ?)";
  auto s = prepare(db, sql.c_str());
  if (!s) return s.error();
  // The id is fixed at 1, so a later export replaces this row, uuid included, instead of adding a
  // second one. The three values after the uuid store the schema version 2.21.0.
  sqlite3_bind_int64(s->get(), 1, 1);
  bind_text(s->get(), 2, uuid);
  sqlite3_bind_int64(s->get(), 3, 2);
  sqlite3_bind_int64(s->get(), 4, 21);
  sqlite3_bind_int64(s->get(), 5, 0);
  return step_done(db, s->get());
}

// The metadata and performance schemas with their Information rows.
Result<void> initialize_databases(sqlite3* db, const std::string& uuid) {
  int information = 0;
  for (const char* sql : kSchema) {
    if (sql == nullptr) {
      if (auto r = write_information(db, information++ == 0 ? "main" : "p", uuid); !r) return r;
      continue;
    }
    if (auto r = exec(db, sql); !r) return r;
  }
  return {};
}

// Files and folders an export creates, removed again when it fails.
class CreatedPaths {
 public:
  void note_file(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing and is not
    // removed after a failure. This must be called before the file is opened, or the file would
    // look as if it had been there already.
    if (!fs::exists(fs::symlink_status(path, ec))) files_.push_back(path);
  }
  void note_folders(const fs::path& deepest) {
    std::error_code ec;
    // Climbs from the deepest folder to the first one that exists. With only "/out" present,
    // "/out/Engine Library/Database2" notes Database2 and then Engine Library, which is the order
    // remove needs. A relative path ends with an empty parent, a root with a parent equal to
    // itself.
    for (fs::path p = deepest; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
      folders_.push_back(p);
      if (p == p.parent_path()) break;
    }
  }
  void remove() const noexcept {
    std::error_code ec;
    for (const fs::path& f : files_) {
      fs::remove(f, ec);
      // SQLite names its rollback journal after the database file with "-journal" added; a
      // leftover would keep the new folder from being empty and so from being removed.
      fs::remove(fs::path(f.native() + "-journal"), ec);
    }
    for (const fs::path& d : folders_) fs::remove(d, ec);  // deepest first; only when empty
  }

 private:
  std::vector<fs::path> files_;
  std::vector<fs::path> folders_;
};

}  // namespace

EngineDJExporter::EngineDJExporter(ExportOptions options)
    : options_(std::move(options)), library_uuid_(uuid_v4()) {}

Result<fs::path> EngineDJExporter::create_library_structure(const fs::path& output_path) {
  auto base = output_folder(output_path);
  if (!base) return base.error();
  fs::path folder = *base / "Engine Library" / "Database2";
  std::error_code ec;
  // Folders that exist already are no error, which is what lets a second export go into the same
  // library.
  fs::create_directories(folder, ec);
  if (ec) return Error("Failed to create Engine Library/Database2 directory", foundation::os_error(ec));
  return folder;
}

Result<void> EngineDJExporter::write(std::span<const models::Track> tracks,
                                     const std::span<const models::Playlist>* playlists,
                                     std::span<const PlaylistMembers> members, const fs::path& output_path) {
  auto base = output_folder(output_path);
  if (!base) return base.error();
  CreatedPaths created;
  // Has to run before create_library_structure, since afterwards every folder exists and none
  // would be noted.
  created.note_folders(*base / "Engine Library" / "Database2");
  auto folder = create_library_structure(output_path);
  // create_directories may have made some of the folders before it failed, so they are removed
  // here too.
  if (!folder) {
    created.remove();
    return folder.error();
  }
  const fs::path m_path = *folder / "m.db";
  const fs::path p_path = *folder / "p.db";
  created.note_file(m_path);
  created.note_file(p_path);

  Result<void> outcome = [&]() -> Result<void> {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(m_path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Takes the handle before rc is checked, because sqlite3_open_v2 normally returns one even on
    // failure and it must still be closed. It is null only when SQLite could not allocate it,
    // hence the sqlite3_errstr fallback.
    Db db(raw);
    if (rc != SQLITE_OK) {
      return Error("Failed to create m.db database", raw ? db_error(raw) : Error(sqlite3_errstr(rc)));
    }
    {
      auto attach = prepare(db.get(), "ATTACH DATABASE ?1 AS p");
      if (!attach) return Error("Failed to create p.db database", attach.error());
      // The path is bound, not joined into the SQL, so quotes in a folder name cannot break the
      // statement.
      bind_text(attach->get(), 1, p_path.native());
      if (auto r = step_done(db.get(), attach->get()); !r) return Error("Failed to create p.db database", r.error());
    }
    // Rollback journals, so that one transaction spans both files.
    if (auto r = exec(db.get(), "PRAGMA main.journal_mode=DELETE"); !r) return r;
    if (auto r = exec(db.get(), "PRAGMA p.journal_mode=DELETE"); !r) return r;
    // The journal modes are set before this, as SQLite does not change them inside a transaction.
    // IMMEDIATE takes the write locks now, so a database in use by another program fails here and
    // not halfway through the rows.
    if (auto r = exec(db.get(), "BEGIN IMMEDIATE"); !r) return r;

    // The prepared statements are locals of this lambda, so they are finalized before the ROLLBACK
    // that follows it.
    Result<void> body = [&]() -> Result<void> {
      if (auto r = initialize_databases(db.get(), library_uuid_); !r) return r;
      auto insert_track = prepare(db.get(),
                                  "INSERT INTO main.Track (path, filename, title, artist, album, genre, year, length, "
                                  "bpm, bpmAnalyzed, key, bitrate, originDatabaseUuid, originTrackId, idTrack, "
                                  "timeCreated, timeModified, rating, isExternalTrack) VALUES (?1, ?2, ?3, ?4, ?5, "
                                  "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)");
      if (!insert_track) return insert_track.error();
      auto insert_performance =
          prepare(db.get(), "INSERT INTO p.PerformanceData (id, isAnalyzed, isRendered) VALUES (?1, ?2, ?3)");
      if (!insert_performance) return insert_performance.error();

      // A library exported to before keeps its tracks: a path it holds
      // already is not added again (its first row stands for it), so that
      // crates point at one row per file.
      auto known = known_tracks(db.get());
      if (!known) return known.error();

      std::vector<std::int64_t> row_ids;
      row_ids.reserve(tracks.size());
      for (std::size_t i = 0; i < tracks.size(); ++i) {
        const models::Track& track = tracks[i];
        // The one-based position in this call's input, counting tracks that are skipped: if the
        // first of three is already in the library, the other two get 2 and 3. It is separate from
        // the row id that SQLite assigns.
        const auto n = static_cast<std::int64_t>(i + 1);
        sqlite3_stmt* s = insert_track->get();
        const fs::path absolute = absolute_path(track.path);
        // The lookup key is the same cleaned text that is stored, since known_tracks reads back
        // stored paths. Comparing the raw path would miss a name that is not valid UTF-8 and add
        // the file again.
        const std::string stored_path = utf8(absolute.native());
        if (const auto it = known->find(stored_path); it != known->end()) {
          // A skipped track still adds an entry, which keeps row_ids[i] matched to tracks[i]. Its
          // stored title, artist and other fields are not updated.
          row_ids.push_back(it->second);
          continue;
        }
        bind_text(s, 1, stored_path);
        bind_text(s, 2, file_name(absolute));
        bind_text(s, 3, track.title);
        bind_text(s, 4, track.artist);
        bind_text(s, 5, track.album);
        bind_optional_text(s, 6, track.genre);
        bind_int(s, 7, track.year);
        sqlite3_bind_int64(s, 8, foundation::saturating_cast<std::int64_t>(track.duration * 1000.0));
        // A track without a tempo gets NULL in both columns, not 0. A bpm of 128.5 is stored as
        // the integer 12850 in bpm and as 128.5 in bpmAnalyzed.
        if (track.bpm) {
          sqlite3_bind_int64(s, 9, foundation::saturating_cast<std::int64_t>(*track.bpm * 100.0f));
          sqlite3_bind_double(s, 10, static_cast<double>(*track.bpm));
        } else {
          sqlite3_bind_null(s, 9);
          sqlite3_bind_null(s, 10);
        }
        bind_optional_text(s, 11, track.key);
        bind_int(s, 12, track.bitrate);
        bind_text(s, 13, library_uuid_);
        sqlite3_bind_int64(s, 14, n);
        sqlite3_bind_int64(s, 15, n);
        const std::string now = utc_timestamp();
        bind_text(s, 16, now);
        bind_text(s, 17, now);
        sqlite3_bind_int64(s, 18, 0);
        sqlite3_bind_int64(s, 19, 0);
        if (auto r = step_done(db.get(), s); !r) return r;
        // Must be read before the PerformanceData insert below, which sets the connection's last
        // row id anew.
        const std::int64_t row_id = sqlite3_last_insert_rowid(db.get());
        row_ids.push_back(row_id);
        // Makes a path that occurs twice in this call's input resolve to the row just added.
        known->emplace(stored_path, row_id);

        sqlite3_stmt* p = insert_performance->get();
        // The performance row takes the id of its Track row; this equal id is the only link
        // between the two files' rows.
        sqlite3_bind_int64(p, 1, row_id);
        sqlite3_bind_int64(p, 2, 0);
        sqlite3_bind_int64(p, 3, 0);
        if (auto r = step_done(db.get(), p); !r) return r;
      }

      if (playlists != nullptr && options_.include_playlists) {
        auto find_crate = prepare(db.get(), "SELECT id FROM main.Crate WHERE path = ?1");
        if (!find_crate) return find_crate.error();
        auto insert_crate = prepare(db.get(), "INSERT INTO main.Crate (title, path) VALUES (?1, ?2)");
        if (!insert_crate) return insert_crate.error();
        auto clear_crate = prepare(db.get(), "DELETE FROM main.CrateTrack WHERE crateId = ?1");
        if (!clear_crate) return clear_crate.error();
        auto insert_member =
            prepare(db.get(), "INSERT INTO main.CrateTrack (crateId, trackId, trackOrder) VALUES (?1, ?2, ?3)");
        if (!insert_member) return insert_member.error();
        // The crate paths this call writes: a second playlist of one name
        // would silently replace the first one's tracks.
        std::set<std::string> written;
        // Entries are paired by index, so playlists[i] goes with members[i] and an unpaired rest
        // of the longer span is ignored.
        const std::size_t lists = std::min(playlists->size(), members.size());
        for (std::size_t i = 0; i < lists; ++i) {
          const models::Playlist& playlist = (*playlists)[i];
          if (playlist.is_smart) {
            foundation::log_line("Warning: Skipping smart playlist '" + playlist.name +
                                 "' - not supported in Engine DJ export");
            continue;
          }
          // The results are positions in tracks and are therefore valid indexes into row_ids,
          // which has the same length.
          const std::vector<std::size_t> found = resolve_members(members[i].second, row_ids.size());
          // Skipped before the name is recorded or looked up, so a crate of that name from an
          // earlier export keeps its tracks, and another playlist in this call may still use the
          // name.
          if (found.empty()) {
            foundation::log_line("Warning: Playlist '" + playlist.name + "' has no tracks, skipping");
            continue;
          }
          // Compared after cleaning, because two names that differ only in malformed bytes can end
          // up as the same stored path, and Crate.path is UNIQUE.
          const std::string path = utf8("/" + playlist.name);
          // Returning the error rolls back the whole export, including the tracks and the crates
          // written before this one.
          if (!written.insert(path).second) {
            return Error("two playlists are named '" + utf8(playlist.name) +
                         "'; an Engine DJ library holds one crate per name");
          }
          // A crate of that name from an earlier export gets this list.
          auto existing = existing_crate(db.get(), find_crate->get(), path);
          if (!existing) return existing.error();
          std::int64_t crate_id = 0;
          if (*existing) {
            crate_id = **existing;
            // The crate row and its id stay; only its track list is emptied, so the new list
            // replaces the old one instead of being appended.
            sqlite3_bind_int64(clear_crate->get(), 1, crate_id);
            if (auto r = step_done(db.get(), clear_crate->get()); !r) return r;
          } else {
            bind_text(insert_crate->get(), 1, playlist.name);
            bind_text(insert_crate->get(), 2, path);
            if (auto r = step_done(db.get(), insert_crate->get()); !r) return r;
            crate_id = sqlite3_last_insert_rowid(db.get());
          }
          // The order k starts at 0 and follows the playlist. A track listed twice gets two rows
          // with different order values.
          for (std::size_t k = 0; k < found.size(); ++k) {
            sqlite3_stmt* s = insert_member->get();
            sqlite3_bind_int64(s, 1, crate_id);
            sqlite3_bind_int64(s, 2, row_ids[found[k]]);
            sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(k));
            if (auto r = step_done(db.get(), s); !r) return r;
          }
        }
      }
      if (auto r = exec(db.get(), "PRAGMA main.optimize"); !r) return r;
      if (auto r = exec(db.get(), "PRAGMA p.optimize"); !r) return r;
      // Still part of body, so a failed commit also leads to the rollback below and is returned as
      // the export's error.
      return exec(db.get(), "COMMIT");
    }();
    // The rollback's own result is dropped, so that the caller gets the error that caused it.
    if (!body) (void)exec(db.get(), "ROLLBACK");
    return body;
  }();

  // The outer lambda has returned, so the connection is closed and both files are released before
  // they are removed.
  if (!outcome) {
    created.remove();
    return outcome;
  }
  print_line("Engine DJ export complete:");
  print_line("  - Metadata DB: " + foundation::debug_quoted(m_path.native()));
  print_line("  - Performance DB: " + foundation::debug_quoted(p_path.native()));
  // Counts the tracks passed in, including those the library held already; the playlist total
  // likewise includes skipped playlists.
  print_line("  - Total tracks: " + std::to_string(tracks.size()));
  if (playlists != nullptr) print_line("  - Total playlists: " + std::to_string(playlists->size()));
  print_line("  - Library UUID: " + library_uuid_);
  return {};
}

Result<void> EngineDJExporter::export_tracks(std::span<const models::Track> tracks, std::span<const CueList>,
                                             const fs::path& output_path) {
  // The null playlists pointer makes write leave out the crate step and the playlist total,
  // whatever include_playlists says.
  return write(tracks, nullptr, {}, output_path);
}

Result<void> EngineDJExporter::export_playlists(std::span<const models::Track> tracks, std::span<const CueList>,
                                                std::span<const models::Playlist> playlists,
                                                std::span<const PlaylistMembers> members,
                                                const fs::path& output_path) {
  return write(tracks, &playlists, members, output_path);
}

}  // namespace torvex::exports::engine_dj
