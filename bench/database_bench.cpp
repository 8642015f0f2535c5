// Costs of the library database as the core uses it: every core call opens
// its own handle (running the schema script), and the import inserts tracks
// one by one. Each is compared with the least SQLite itself needs for the
// same result. The inserts wait for the disk (each commit syncs the file):
// their times and rates are wall-clock.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <optional>

#include "database/database.h"
#include "ratio_report.h"
#include "support/temp_dir.h"

namespace {

using torvex::database::Database;

constexpr int kTracks = 10'000;

// The index in the path keeps all paths distinct, while artists and albums repeat: track 100 is by
// "Artist 3" on "Album 9". Genre, tempo and key must stay set, because the bulk insert
// dereferences them without a test.
torvex::models::Track bench_track(int i) {
  torvex::models::Track t;
  t.path = fmt::format("/music/artist-{}/album-{}/track-{:05}.flac", i % 97, i % 13, i);
  t.title = fmt::format("Track number {}", i);
  t.artist = fmt::format("Artist {}", i % 97);
  t.album = fmt::format("Album {}", i % 13);
  t.genre = "House";
  t.duration = 200.0 + i % 60;
  t.file_size = 30'000'000 + i;
  t.bpm = 120.0f + static_cast<float>(i % 20);
  t.key = "8A";
  t.added_at = "2026-12-15T12:00:00+00:00";
  return t;
}

void BM_OpenHandleAndReadSetting(benchmark::State& state) {
  torvex::test::TempDir dir;
  const auto path = dir / "music_library.db";
  {
    // Creates the file and stores the setting. The handle closes at the end of this block, so the
    // timed opens find a finished database.
    auto db = Database::open(path).value();
    (void)db.set_setting("master_output_device", "Built-in Output");
  }
  for (auto _ : state) {
    // The handle lives for one pass, so its closing is timed along with the open and the read.
    auto db = Database::open(path).value();
    auto value = db.get_setting("master_output_device");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_OpenHandleAndReadSetting);

void BM_BareOpenAndSelect(benchmark::State& state) {
  torvex::test::TempDir dir;
  const auto path = dir / "music_library.db";
  {
    // The core's own open prepares the file here too, so that both benchmarks read the same
    // setting from the same schema.
    auto db = Database::open(path).value();
    (void)db.set_setting("master_output_device", "Built-in Output");
  }
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = ?1", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, "master_output_device", -1, SQLITE_STATIC);
    sqlite3_step(stmt);
    // Relies on the row stored during set-up: without one the column text is null, from which no
    // string can be built. The text is copied now because finalizing the statement ends the life
    // of SQLite's buffer.
    std::string value(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    benchmark::DoNotOptimize(value);
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
  }
}
BENCHMARK(BM_BareOpenAndSelect);
TORVEX_BENCH_RATIO(BM_OpenHandleAndReadSetting, BM_BareOpenAndSelect);

void BM_InsertTracksOneByOne(benchmark::State& state) {
  std::vector<torvex::models::Track> tracks;
  for (int i = 0; i < kTracks; ++i) tracks.push_back(bench_track(i));
  // Set-up and tear-down of each run's library happen with the timer paused.
  std::optional<Database> db;
  std::optional<torvex::test::TempDir> dir;
  for (auto _ : state) {
    state.PauseTiming();
    // The old handle must close before dir.emplace() destroys the previous directory, which holds
    // its file.
    db.reset();
    dir.emplace();
    db.emplace(Database::open(*dir / "music_library.db").value());
    state.ResumeTiming();
    for (const auto& t : tracks) {
      auto id = db->insert_track(t);
      benchmark::DoNotOptimize(id);
    }
  }
  // dir is declared after db and would be destroyed first, so the handle is closed by hand.
  db.reset();
  // Gives a rate in tracks per second: two iterations count as 20 000 items.
  state.SetItemsProcessed(state.iterations() * kTracks);
}
// Real time is used because CPU time would leave out the waits for the disk. The fixed count of
// two keeps the benchmark library from repeating this slow run until its usual minimum time is
// reached.
BENCHMARK(BM_InsertTracksOneByOne)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The same rows (track and full-text row) in one transaction with one
// prepared statement each: the floor for a bulk import.
void BM_BulkInsertInOneTransaction(benchmark::State& state) {
  std::vector<torvex::models::Track> tracks;
  for (int i = 0; i < kTracks; ++i) tracks.push_back(bench_track(i));
  std::optional<torvex::test::TempDir> dir;
  sqlite3* db = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    // Closes the connection of the previous pass before its directory is replaced. In the first
    // pass db is null, which sqlite3_close_v2 accepts as a no-op.
    sqlite3_close_v2(db);
    dir.emplace();
    const auto path = *dir / "music_library.db";
    (void)Database::open(path).value();
    // The temporary handle above has created the tables and closed again, so the plain connection
    // needs no CREATE flag.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* fts = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO tracks (path, title, artist, album, genre, duration, file_size, bpm, key, "
                       "added_at, play_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 0)",
                       -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO tracks_fts (rowid, title, artist, album, genre) VALUES (?1, ?2, ?3, ?4, ?5)",
                       -1, &fts, nullptr);
    for (const auto& t : tracks) {
      // The texts can be bound without a copy, as the tracks outlive both statements.
      sqlite3_bind_text(ins, 1, t.path.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 2, t.title.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 3, t.artist.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 4, t.album.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 5, t.genre->c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(ins, 6, t.duration);
      sqlite3_bind_int64(ins, 7, t.file_size);
      sqlite3_bind_double(ins, 8, *t.bpm);
      sqlite3_bind_text(ins, 9, t.key->c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 10, t.added_at.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
      // Gives the full-text row the same rowid as its track. It must be read after the track's
      // insert and before the full-text one, which can change the connection's last rowid.
      sqlite3_bind_int64(fts, 1, sqlite3_last_insert_rowid(db));
      sqlite3_bind_text(fts, 2, t.title.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(fts, 3, t.artist.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(fts, 4, t.album.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(fts, 5, t.genre->c_str(), -1, SQLITE_STATIC);
      sqlite3_step(fts);
      sqlite3_reset(fts);
    }
    sqlite3_finalize(ins);
    sqlite3_finalize(fts);
    // The commit belongs to the timed part, so the floor includes the wait for the disk, once for
    // all 10 000 tracks.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // Closes the connection of the last pass, since the loop only closes those of earlier ones.
  sqlite3_close_v2(db);
  state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_BulkInsertInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
TORVEX_BENCH_RATIO(BM_InsertTracksOneByOne, BM_BulkInsertInOneTransaction);

}  // namespace
