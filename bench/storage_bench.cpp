// Library storage: the statistics document and its cache on a large
// library against loading its tracks; a playlist edit (one savepoint)
// against the same statements in one transaction; the cached audio hash of a
// five-minute FLAC against ffmpeg hashing the same decoded samples.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <memory>
#include <random>

#include "database/database.h"
#include "process_runner/process_runner.h"
#include "ratio_report.h"
#include "similarity/similarity.h"
#include "statistics/statistics.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace {

using torvex::database::Database;

// SQLite reports success with three codes: OK from exec and prepare, DONE or ROW from step.
// Accepting all three lets one helper serve each kind of call. The message belongs to the
// connection's latest failure, so the check must come before another call on the same connection.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(fmt::format("sqlite: {}", sqlite3_errmsg(db)));
  }
}

// A plain connection held for the scope, used to write rows without going through Database. It has
// no schema of its own to create.
struct Raw {
  sqlite3* db = nullptr;
  explicit Raw(const std::filesystem::path& path) {
    // Without the CREATE flag a missing file is not made, so Database::open must have run on the
    // path first. The fixtures below all keep that order.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  }
  ~Raw() { sqlite3_close_v2(db); }
  void exec(const std::string& sql) const { check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db); }
};

// Tracks written in one transaction through a plain connection.
void fill(const std::filesystem::path& path, int tracks) {
  static constexpr const char* kGenres[] = {"House", "Techno", "Trance", "Disco", "Ambient", "Electro"};
  static constexpr const char* kKeys[] = {"A Minor", "C Major", "F# Minor", "Eb Major", "G Minor", "D Major"};
  Raw raw(path);
  // The fixed seed gives the same rows in each run, which keeps timings comparable between runs.
  std::mt19937 rng(7);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  // The distribution includes both bounds, hence n - 1: pick(6) gives 0 to 5, valid indexes into
  // the six genres and six keys.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // One transaction around the whole loop spares a commit for each row, which would dominate the
  // set-up of 50,000 tracks.
  raw.exec("BEGIN");
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(raw.db,
                           "INSERT INTO tracks (path, title, artist, album, genre, duration, file_size, bpm, key, "
                           "energy, added_at, play_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                           -1, &ins, nullptr),
        raw.db);
  for (int i = 0; i < tracks; ++i) {
    const std::string p = fmt::format("/music/{:05}.flac", i);
    const std::string title = fmt::format("Track {}", i);
    // The two moduli differ, so albums mix artists: track 3000 is back at Album 0 but belongs to
    // Artist 200. With 50,000 tracks an artist has about 71 of them and an album 16 or 17.
    const std::string artist = fmt::format("Artist {}", i % 700);
    const std::string album = fmt::format("Album {}", i % 3000);
    // Years run from 2010 to 2025 and months from 01 to 12. Day 15 exists in every month, so no
    // date is invalid.
    const std::string added = fmt::format("20{:02}-{:02}-15T12:00:00+00:00", 10 + pick(16), 1 + pick(12));
    // Reset keeps the bindings, while these strings end with the iteration, so SQLite is told to
    // copy them. The genre and key literals last for the whole program and are bound without a
    // copy.
    sqlite3_bind_text(ins, 1, p.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, album.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 5, kGenres[pick(6)], -1, SQLITE_STATIC);
    sqlite3_bind_double(ins, 6, uniform(90, 720));
    sqlite3_bind_int64(ins, 7, 10'000'000 + i);
    sqlite3_bind_double(ins, 8, uniform(80, 180));
    sqlite3_bind_text(ins, 9, kKeys[pick(6)], -1, SQLITE_STATIC);
    sqlite3_bind_double(ins, 10, uniform(0, 1));
    sqlite3_bind_text(ins, 11, added.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 12, pick(50));
    check(sqlite3_step(ins), raw.db);
    // A stepped statement refuses new bindings until it is reset.
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  raw.exec("COMMIT");
}

struct Library {
  // Declared before the database so that it is destroyed after it: the connection closes before
  // its folder goes. The optional lets the folder exist before the path is opened.
  torvex::test::TempDir dir;
  std::optional<Database> db;
  std::filesystem::path path() const { return dir / "music_library.db"; }
};

Library& large_library() {
  // Built on the first call and kept for the process. Benchmarks call this before their loop, so
  // that filling the library is not timed.
  static Library* lib = [] {
    auto* l = new Library;
    l->db.emplace(Database::open(l->path()).value());
    fill(l->path(), 50'000);
    return l;
  }();
  return *lib;
}

void BM_GetAllTracks(benchmark::State& state) {
  const auto& db = *large_library().db;
  for (auto _ : state) benchmark::DoNotOptimize(db.get_all_tracks().value());
}
BENCHMARK(BM_GetAllTracks)->Unit(benchmark::kMillisecond);

void BM_StatisticsAndCache(benchmark::State& state) {
  const auto& db = *large_library().db;
  // Loaded once outside the loop: the timed part is the calculation and the cache write, and the
  // load is measured by the anchor alone.
  const auto tracks = db.get_all_tracks().value();
  for (auto _ : state) {
    const auto stats = torvex::statistics::calculate_library_statistics(tracks, 10.0);
    if (!db.cache_statistics(stats)) state.SkipWithError("cache_statistics failed");
  }
}
BENCHMARK(BM_StatisticsAndCache)->Unit(benchmark::kMillisecond);
TORVEX_BENCH_RATIO(BM_StatisticsAndCache, BM_GetAllTracks);

// ---- playlist edits -------------------------------------------------------------

struct PlaylistLibrary {
  Library lib;
  std::int64_t playlist = 0;
};

PlaylistLibrary& playlist_library() {
  static PlaylistLibrary* pl = [] {
    auto* p = new PlaylistLibrary;
    p->lib.db.emplace(Database::open(p->lib.path()).value());
    // 2000 tracks for the starting playlist and 1000 more for the edit to add.
    fill(p->lib.path(), 3000);
    return p;
  }();
  return *pl;
}

// A fresh playlist holding tracks 1..2000.
std::int64_t fresh_playlist(PlaylistLibrary& pl) {
  Raw raw(pl.lib.path());
  raw.exec("DELETE FROM playlists");
  raw.exec("INSERT INTO playlists (name, is_smart, created_at, updated_at) VALUES ('p', 0, 'x', 'x')");
  // Read before the next insert on this connection, which would replace the value with a
  // playlist_tracks rowid.
  const auto id = sqlite3_last_insert_rowid(raw.db);
  // Positions count from 0: track 1 sits at 0 and track 2000 at 1999, so the first free position
  // is 2000.
  raw.exec(
      fmt::format("INSERT INTO playlist_tracks (playlist_id, track_id, position, added_at) "
                  "SELECT {}, id, id - 1, 'x' FROM tracks WHERE id <= 2000",
                  id));
  return id;
}

std::vector<std::int64_t> added_ids() {
  std::vector<std::int64_t> ids;
  for (std::int64_t k = 2001; k <= 3000; ++k) ids.push_back(k);
  return ids;
}

void BM_PlaylistEdit(benchmark::State& state) {
  auto& pl = playlist_library();
  const auto ids = added_ids();
  // Track 1000 sits at position 999, so removing it leaves a gap in the middle.
  const std::vector<std::int64_t> removed = {1000};
  for (auto _ : state) {
    // Each round needs the untouched playlist again, since the edit has already added the ids and
    // removed the track. Restoring it stays off the clock.
    state.PauseTiming();
    const auto id = fresh_playlist(pl);
    state.ResumeTiming();
    if (!pl.lib.db->add_tracks_to_playlist(id, ids) || !pl.lib.db->remove_tracks_from_playlist(id, removed)) {
      state.SkipWithError("playlist edit failed");
    }
  }
}
BENCHMARK(BM_PlaylistEdit)->Unit(benchmark::kMillisecond);

// The same statements, prepared once and run in one transaction.
void BM_PlaylistEditOneTransaction(benchmark::State& state) {
  auto& pl = playlist_library();
  const auto ids = added_ids();
  for (auto _ : state) {
    state.PauseTiming();
    const auto id = fresh_playlist(pl);
    Raw raw(pl.lib.path());
    state.ResumeTiming();
    raw.exec("BEGIN");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(raw.db,
                       "INSERT OR IGNORE INTO playlist_tracks (playlist_id, track_id, position, added_at) "
                       "VALUES (?1, ?2, ?3, 'x')",
                       -1, &ins, nullptr);
    // Continues after the 2000 tracks already there; the 1000 added ones take 2000 to 2999.
    int position = 2000;
    for (const auto t : ids) {
      sqlite3_bind_int64(ins, 1, id);
      sqlite3_bind_int64(ins, 2, t);
      sqlite3_bind_int(ins, 3, position++);
      check(sqlite3_step(ins), raw.db);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    raw.exec(fmt::format("DELETE FROM playlist_tracks WHERE playlist_id = {} AND track_id = 1000", id));
    // The order is read out completely before the updates, because they change the very column the
    // SELECT sorts by.
    std::vector<std::int64_t> rest;
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(raw.db, "SELECT track_id FROM playlist_tracks WHERE playlist_id = ?1 ORDER BY position", -1,
                       &sel, nullptr);
    sqlite3_bind_int64(sel, 1, id);
    while (sqlite3_step(sel) == SQLITE_ROW) rest.push_back(sqlite3_column_int64(sel, 0));
    sqlite3_finalize(sel);
    sqlite3_stmt* upd = nullptr;
    sqlite3_prepare_v2(raw.db, "UPDATE playlist_tracks SET position = ?1 WHERE playlist_id = ?2 AND track_id = ?3", -1,
                       &upd, nullptr);
    // Closes the gap by writing each index back as the position. The 2999 remaining tracks get 0
    // to 2998: the first 999 keep their place, and track 1001 moves from 1000 to 999. Unchanged
    // rows are written too.
    for (std::size_t k = 0; k < rest.size(); ++k) {
      sqlite3_bind_int64(upd, 1, static_cast<sqlite3_int64>(k));
      sqlite3_bind_int64(upd, 2, id);
      sqlite3_bind_int64(upd, 3, rest[k]);
      check(sqlite3_step(upd), raw.db);
      sqlite3_reset(upd);
    }
    sqlite3_finalize(upd);
    raw.exec("COMMIT");
  }
}
BENCHMARK(BM_PlaylistEditOneTransaction)->Unit(benchmark::kMillisecond);
TORVEX_BENCH_RATIO(BM_PlaylistEdit, BM_PlaylistEditOneTransaction);

// ---- audio hash -------------------------------------------------------------------

struct HashFixture {
  Library lib;
  std::filesystem::path flac;
  std::int64_t track = 0;
};

HashFixture& hash_fixture() {
  static HashFixture* f = [] {
    auto* h = new HashFixture;
    h->lib.db.emplace(Database::open(h->lib.path()).value());
    fill(h->lib.path(), 1);
    // The only row of a fresh library. Its stored path is a made-up one, so the real FLAC is
    // handed to the hash call separately.
    h->track = 1;
    const auto wav = h->lib.dir / "long.wav";
    torvex::test::write_tone_wav(wav, 300.0);
    h->flac = h->lib.dir / "long.flac";
    torvex::test::encode_flac(wav, h->flac);
    return h;
  }();
  return *f;
}

void BM_FileHash(benchmark::State& state) {
  auto& f = hash_fixture();
  for (auto _ : state) {
    state.PauseTiming();
    // Clears what the previous round stored, off the clock, so that the timed call has to compute
    // the hash with the function passed to it.
    if (!f.lib.db->clear_duplicate_data()) state.SkipWithError("clear failed");
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        f.lib.db->get_or_create_file_hash(f.track, f.flac, torvex::similarity::calculate_audio_hash));
  }
}
BENCHMARK(BM_FileHash)->Unit(benchmark::kMillisecond);

void BM_FfmpegHash(benchmark::State& state) {
  auto& f = hash_fixture();
  torvex::process_runner::Command c;
  c.program = "/usr/bin/ffmpeg";
  // Decodes the first audio stream to 32-bit float samples and writes only their SHA-256 to
  // standard output, so no decoded file is written to disk.
  c.arguments = {"-v",        "error", "-i",   f.flac.string(), "-map",   "0:a:0", "-c:a",
                 "pcm_f32le", "-f",    "hash", "-hash",         "sha256", "-"};
  for (auto _ : state) {
    auto r = torvex::process_runner::run(c);
    if (!r || !r->success()) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_FfmpegHash)->Unit(benchmark::kMillisecond);
TORVEX_BENCH_RATIO(BM_FileHash, BM_FfmpegHash);

}  // namespace
