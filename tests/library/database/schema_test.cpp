#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database/detail/open_settings.h"
#include "database/detail/schema.h"
#include "db_fixture.h"

namespace torvex::database::test {
namespace {

// Collects the first column of a query as a set, so the result is sorted whatever order SQLite
// returns and repeated values collapse into one. The column must not be NULL, as a std::string
// cannot be built from a null pointer.
std::set<std::string> names(const RawConnection& raw, const std::string& sql) {
  std::set<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(raw.get(), sql.c_str(), -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  return out;
}

// Leaves out SQLite's own tables and the helper tables that full-text search keeps beside
// tracks_fts. The pattern needs at least one character after tracks_fts, so that table itself
// stays in the result.
std::set<std::string> user_tables(const RawConnection& raw) {
  return names(raw,
               "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
               "AND name NOT LIKE 'tracks_fts_%'");
}

// The sqlite_autoindex_ entries are made by SQLite itself for UNIQUE and PRIMARY KEY constraints,
// so they are not indexes that the script names.
std::set<std::string> named_indexes(const RawConnection& raw) {
  return names(raw, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex_%'");
}

// Turns the whole schema into one text for comparison. The set sorts the entries, so two dumps are
// equal even if the objects were created in a different order.
std::string schema_dump(const RawConnection& raw) {
  std::string out;
  // Automatic indexes have a NULL sql, and in SQL joining text with NULL gives NULL. IFNULL keeps
  // those entries readable as text.
  for (const auto& row : names(raw, "SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master")) {
    out += row + "\n";
  }
  return out;
}

using SchemaTest = LibraryTest;

TEST(Schema, HasSixtyThreeStatementsOfWhichNineAreAdditiveColumns) {
  const auto stmts = detail::schema_statements();
  EXPECT_EQ(stmts.size(), 63u);
  std::size_t additive = 0;
  for (std::size_t i = 0; i < stmts.size(); ++i) {
    // Adding a column that is already there is an error in SQLite, so these statements have to be
    // allowed to fail on a library that has the columns.
    const bool is_alter = stmts[i].sql.starts_with("ALTER TABLE");
    // Besides the ALTERs only the first energy index (statement 9) may fail.
    EXPECT_EQ(is_alter || i == 8, stmts[i].ignore_errors) << stmts[i].sql;
    additive += is_alter ? 1 : 0;
  }
  EXPECT_EQ(additive, 9u);
  // The energy index is created twice. In an old library without an energy column the first
  // attempt fails and is ignored; the second, whose errors are not ignored, creates the index.
  EXPECT_EQ(stmts[8].sql, stmts[38].sql);
}

TEST_F(SchemaTest, AFreshOpenCreatesTheTablesAndIndexesAndAReopenChangesNothing) {
  const auto raw_conn = raw();
  const std::set<std::string> expected_tables{"tracks",          "tracks_fts",         "album_art_cache",
                                              "cue_points",      "playlists",          "playlist_tracks",
                                              "waveforms",       "beatgrids",          "statistics_cache",
                                              "play_history",    "saved_searches",     "search_history",
                                              "midi_devices",    "midi_mappings",      "settings",
                                              "effects_presets", "recording_sessions", "recording_chapters",
                                              "crates",          "crate_tracks",       "tags",
                                              "track_tags",      "track_enrichment"};
  // Whole sets are compared, so an extra table fails the test just as a missing one does. A new
  // table in the script has to be added here and to the counts of 23 in this file.
  EXPECT_EQ(user_tables(raw_conn), expected_tables);
  EXPECT_EQ(user_tables(raw_conn).size(), 23u);

  const std::set<std::string> expected_indexes{"idx_artist",
                                               "idx_album",
                                               "idx_genre",
                                               "idx_year",
                                               "idx_bpm",
                                               "idx_key",
                                               "idx_energy",
                                               "idx_added_at",
                                               "idx_play_count",
                                               "idx_key_bpm",
                                               "idx_bpm_key",
                                               "idx_art_ref_count",
                                               "idx_cue_track",
                                               "idx_cue_position",
                                               "idx_playlist_position",
                                               "idx_stats_type",
                                               "idx_stats_expiry",
                                               "idx_play_track",
                                               "idx_play_session",
                                               "idx_play_time",
                                               "idx_search_executed",
                                               "idx_midi_active",
                                               "idx_recording_chapters_session",
                                               "idx_crates_parent",
                                               "idx_crate_tracks_position",
                                               "idx_crate_tracks_track",
                                               "idx_track_tags_tag",
                                               "idx_library_order"};
  EXPECT_EQ(named_indexes(raw_conn), expected_indexes);
  EXPECT_EQ(named_indexes(raw_conn).size(), 28u);

  EXPECT_EQ(raw_conn.scalar("SELECT COUNT(*) FROM pragma_table_info('tracks')"), 27);
  // A fresh library declares energy as INTEGER, whereas an upgraded one has a REAL column, as the
  // upgrade test shows.
  EXPECT_EQ(raw_conn.text("SELECT type FROM pragma_table_info('tracks') WHERE name = 'energy'"), "INTEGER");

  const std::string before = schema_dump(raw_conn);
  ASSERT_TRUE(db().set_setting("k", "v"));
  // The fixture's handle stays open meanwhile, so these are further handles on a file in use. The
  // setting written before must survive them.
  for (int i = 0; i < 2; ++i) {
    auto again = Database::open(path());
    ASSERT_TRUE(again) << again.error().to_string();
  }
  EXPECT_EQ(schema_dump(raw_conn), before);
  EXPECT_EQ(*db().get_setting("k"), "v");
}

TEST(SchemaOncePerProcess, ASecondOpenOfAFileDoesNotRunTheScriptAgain) {
  torvex::test::TempDir dir;
  const auto path = dir / "music_library.db";
  // Other tests in the same process also run the script, so only the difference from this value
  // means anything.
  const std::size_t before = detail::schema_runs();
  ASSERT_TRUE(Database::open(path));
  EXPECT_EQ(detail::schema_runs(), before + 1);
  // Each handle is a temporary and is gone before the next open, so the knowledge that the file
  // has its schema does not depend on an open handle.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Database::open(path));
  EXPECT_EQ(detail::schema_runs(), before + 1);

  // Another file is another library.
  ASSERT_TRUE(Database::open(dir / "other.db"));
  EXPECT_EQ(detail::schema_runs(), before + 2);

  // Opening every time with the script is still possible, and still changes
  // nothing.
  detail::OpenSettings every_open;
  // With the switch off the script runs even though this process has already run it on the same
  // file.
  every_open.schema_once_per_process = false;
  ASSERT_TRUE(Database::open(path, every_open));
  EXPECT_EQ(detail::schema_runs(), before + 3);
}

TEST(SchemaOncePerProcess, AFileWhoseSchemaChangedSinceGetsTheScriptAgain) {
  torvex::test::TempDir dir;
  const auto path = dir / "music_library.db";
  ASSERT_TRUE(Database::open(path));
  {
    // As another process or program could: an index dropped behind our back.
    RawConnection other(path);
    // The raw connection closes at the end of this block, before the library is opened again.
    other.exec("DROP INDEX idx_artist");
  }
  const std::size_t before = detail::schema_runs();
  ASSERT_TRUE(Database::open(path));
  EXPECT_EQ(detail::schema_runs(), before + 1);
  // The second run has put the index back. The open after it adds no further run, so the state
  // after a repair is remembered as well.
  EXPECT_EQ(named_indexes(RawConnection(path)).count("idx_artist"), 1u);
  ASSERT_TRUE(Database::open(path));
  EXPECT_EQ(detail::schema_runs(), before + 1);
}

TEST(SchemaOncePerProcess, AFileDeletedAndMadeAnewGetsItsSchema) {
  torvex::test::TempDir dir;
  const auto path = dir / "music_library.db";
  ASSERT_TRUE(Database::open(path));
  for (int i = 0; i < 3; ++i) {
    // The path is the same but the file is new, so remembering the path alone would leave an empty
    // database without tables.
    std::filesystem::remove(path);
    // The -wal and -shm files belong to the database just removed and must not be left for its
    // successor. No handle is open at this point, since db lives only within one round.
    std::filesystem::remove(path.string() + "-wal");
    std::filesystem::remove(path.string() + "-shm");
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().to_string();
    EXPECT_EQ(user_tables(RawConnection(path)).size(), 23u);
    ASSERT_TRUE(db->set_setting("k", "v")) << "round " << i;
  }
}

TEST(SchemaOncePerProcess, CallersRacingToOpenANewFileAllGetALibrary) {
  torvex::test::TempDir dir;
  const auto path = dir / "music_library.db";
  std::vector<std::thread> threads;
  std::atomic<int> opened{0};
  for (int i = 0; i < 8; ++i) {
    // The loop variable changes while the threads run, so i is copied into each one. The
    // references to path and opened hold because both outlive the join below.
    threads.emplace_back([&, i] {
      auto db = Database::open(path);
      if (!db) {
        ADD_FAILURE() << db.error().to_string();
        return;
      }
      // Each thread also writes a key of its own, so a handle counts only if it opened and its
      // tables are ready for use.
      if (db->set_setting("k" + std::to_string(i), "v")) ++opened;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(opened.load(), 8);
  EXPECT_EQ(user_tables(RawConnection(path)).size(), 23u);
}

TEST_F(SchemaTest, PlayCountIndexStaysDescending) {
  const auto raw_conn = raw();
  EXPECT_EQ(raw_conn.scalar("SELECT desc FROM pragma_index_xinfo('idx_play_count') WHERE name = 'play_count'"), 1);
  EXPECT_NE(raw_conn.text("SELECT sql FROM sqlite_master WHERE name = 'idx_play_count'").find("DESC"),
            std::string::npos);
}

TEST_F(SchemaTest, ForeignKeysAreEnforcedOnTheHandle) {
  // In SQLite, foreign key enforcement is a setting of the connection, not of the file. It has to
  // be checked on the library's own handle, as raw() would show the state of another connection.
  auto guard = db().lock_conn();
  ASSERT_TRUE(guard);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(guard->get(), "PRAGMA foreign_keys", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
  sqlite3_finalize(stmt);
  const int rc = sqlite3_exec(
      guard->get(), "INSERT INTO cue_points (track_id, position, type, created_at) VALUES (999, 1, 'memory', 't')",
      nullptr, nullptr, nullptr);
  // The low byte is the primary result code. If extended codes are on, a foreign key failure is
  // 787, and 787 & 0xff is 19, SQLITE_CONSTRAINT.
  EXPECT_EQ(rc & 0xff, SQLITE_CONSTRAINT);
}

TEST(SchemaUpgrade, AnOldLibraryGainsExactlyTheAddedColumnsAndKeepsItsRows) {
  torvex::test::TempDir dir;
  const auto path = dir / "music_library.db";
  {
    // The block closes this connection before Database opens the file.
    RawConnection old(path);
    // The tracks and waveforms tables as the earliest builds wrote them.
    old.exec(R"(CREATE TABLE tracks (
        id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, title TEXT NOT NULL,
        artist TEXT NOT NULL, album TEXT NOT NULL, album_artist TEXT, year INTEGER, genre TEXT,
        track_number INTEGER, duration REAL NOT NULL, bitrate INTEGER, sample_rate INTEGER, codec TEXT,
        file_size INTEGER NOT NULL, fingerprint TEXT, musicbrainz_id TEXT, artwork_path TEXT, bpm REAL,
        key TEXT, added_at TEXT NOT NULL, play_count INTEGER DEFAULT 0))");
    old.exec(R"(CREATE TABLE waveforms (track_id INTEGER PRIMARY KEY, peaks BLOB NOT NULL,
        sample_count INTEGER NOT NULL, created_at TEXT NOT NULL,
        FOREIGN KEY (track_id) REFERENCES tracks(id) ON DELETE CASCADE))");
    old.exec(R"(INSERT INTO tracks (path, title, artist, album, duration, file_size, bpm, key, added_at, play_count)
        VALUES ('/old.mp3', 'Old', 'Someone', 'Past', 200.0, 99, 120.5, '5A', '2020-01-01T00:00:00+00:00', 7))");
    // The 1 is the id of the track inserted just above, the first row of an AUTOINCREMENT table.
    old.exec("INSERT INTO waveforms VALUES (1, x'0102', 2, '2020-01-01T00:00:00+00:00')");
  }

  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().to_string();

  RawConnection raw(path);
  const std::string track_cols =
      raw.text("SELECT group_concat(name || ':' || type, ',') FROM pragma_table_info('tracks')");
  // The old table has 21 columns. Six are added to tracks and three to waveforms, which makes the
  // nine additive statements counted above. SQLite appends added columns, so they stand at the
  // end, in the order of the script.
  EXPECT_EQ(track_cols,
            "id:INTEGER,path:TEXT,title:TEXT,artist:TEXT,album:TEXT,album_artist:TEXT,year:INTEGER,genre:TEXT,"
            "track_number:INTEGER,duration:REAL,bitrate:INTEGER,sample_rate:INTEGER,codec:TEXT,file_size:INTEGER,"
            "fingerprint:TEXT,musicbrainz_id:TEXT,artwork_path:TEXT,bpm:REAL,key:TEXT,added_at:TEXT,"
            "play_count:INTEGER,energy:REAL,stems_model:TEXT,last_played:TEXT,color_label:INTEGER,"
            "loudness_lufs:REAL,loudness_peak_dbtp:REAL");
  EXPECT_EQ(raw.text("SELECT group_concat(name, ',') FROM pragma_table_info('waveforms')"),
            "track_id,peaks,sample_count,created_at,bass_peaks,mid_peaks,high_peaks");

  auto track = db->get_track(1);
  ASSERT_TRUE(track) << track.error().to_string();
  EXPECT_EQ(track->title, "Old");
  EXPECT_EQ(track->play_count, 7);
  // 120.5 has an exact float value, so comparing with == is sound here.
  EXPECT_EQ(track->bpm, 120.5f);
  // Rows written before the upgrade hold NULL in the added columns, and these read as absent
  // rather than as zero.
  EXPECT_EQ(track->energy, std::nullopt);
  EXPECT_EQ(track->stems_model, std::nullopt);
  EXPECT_EQ(track->color_label, std::nullopt);
  EXPECT_EQ(track->loudness_lufs, std::nullopt);
  EXPECT_EQ(track->loudness_peak_dbtp, std::nullopt);
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM waveforms WHERE bass_peaks IS NULL AND peaks = x'0102'"), 1);

  // A fractional energy is kept as a real in the REAL column of an old
  // library, and reads back as it was.
  raw.exec("UPDATE tracks SET energy = 0.72 WHERE id = 1");
  EXPECT_EQ(db->get_track(1)->energy, 0.72);
}

}  // namespace
}  // namespace torvex::database::test
