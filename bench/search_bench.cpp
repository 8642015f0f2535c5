// The smart library search at library sizes the front end and the
// assistants meet: a full-text hit (the common case) and the fuzzy fallback
// (no hit: every track is read and scored). The full-text path is compared
// with the same FTS5 MATCH run straight on the sqlite3 library; the fuzzy
// path with a plain scan of the columns it scores (the same columns, the
// same storage order, nothing scored).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "database/database.h"
#include "ratio_report.h"
#include "support/temp_dir.h"

namespace {

using torvex::database::Database;

constexpr std::string_view kGenres[] = {"House",  "Techno", "Deep House", "Drum and Bass", "Ambient", "Disco",
                                        "Trance", "Breaks", "Dubstep",    "Garage",        "Funk",    "Downtempo"};
constexpr std::string_view kSyllables[] = {"ka", "vra", "lo", "mi",  "ten", "sor", "dri", "ne",  "ul",  "pha",
                                           "zo", "rin", "ta", "bel", "quo", "ser", "an",  "vex", "tor", "lu"};

// A pronounceable word from a number: distinct numbers give distinct words.
std::string word(std::uint32_t n, int syllables) {
  std::string out;
  for (int i = 0; i < syllables; ++i) {
    out += kSyllables[n % std::size(kSyllables)];
    n /= static_cast<std::uint32_t>(std::size(kSyllables));
  }
  return out;
}

// One generated library per size, built once per process with one bulk
// transaction through a plain connection (track rows and full-text rows).
struct Library {
  torvex::test::TempDir dir;
  std::filesystem::path path;
  std::string fts_query;  // one artist name: ~n/2000 hits
};

const Library& library(int tracks) {
  static std::map<int, std::unique_ptr<Library>> cache;
  auto& slot = cache[tracks];
  if (slot) return *slot;
  slot = std::make_unique<Library>();
  slot->path = slot->dir / "music_library.db";
  (void)Database::open(slot->path).value();
  sqlite3* db = nullptr;
  sqlite3_open_v2(slot->path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* fts = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO tracks (path, title, artist, album, genre, track_number, duration, file_size, "
                     "bpm, key, energy, added_at, play_count) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 0)",
                     -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO tracks_fts (rowid, title, artist, album, genre) VALUES (?1, ?2, ?3, ?4, ?5)", -1,
                     &fts, nullptr);
  std::mt19937 rng(1234);
  // mt19937 draws 32-bit values, though its result type is wider.
  auto draw = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  for (int i = 0; i < tracks; ++i) {
    const std::string artist = word(draw(2000), 3);
    const std::string title = word(draw(5000), 2) + " " + word(draw(5000), 3);
    const std::string album = word(draw(8000), 3);
    const std::string genre(kGenres[rng() % std::size(kGenres)]);
    const std::string path = fmt::format("/music/{}/{}/{:06}.flac", artist, album, i);
    const double bpm = 90.0 + static_cast<double>(rng() % 800) / 10.0;
    sqlite3_bind_text(ins, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, album.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 5, genre.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 6, 1 + i % 12);
    sqlite3_bind_double(ins, 7, 180.0 + i % 240);
    sqlite3_bind_int64(ins, 8, 8'000'000 + i);
    sqlite3_bind_double(ins, 9, bpm);
    sqlite3_bind_text(ins, 10, "8A", -1, SQLITE_STATIC);
    sqlite3_bind_double(ins, 11, static_cast<double>(rng() % 100) / 100.0);
    sqlite3_bind_text(ins, 12, "2026-12-15T12:00:00+00:00", -1, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
    sqlite3_bind_int64(fts, 1, sqlite3_last_insert_rowid(db));
    sqlite3_bind_text(fts, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fts, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fts, 4, album.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fts, 5, genre.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(fts);
    sqlite3_reset(fts);
    if (i == 0) slot->fts_query = artist;
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(fts);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  return *slot;
}

// No track holds this word and the number is a tempo: the fuzzy stage
// scores the whole library.
constexpr std::string_view kFuzzyQuery = "qzxv 124";

constexpr const char* kBareFtsStatement =
    "SELECT t.id, t.path, t.title, t.artist, t.album, t.album_artist, t.year, t.genre, "
    "t.track_number, t.duration, t.bitrate, t.sample_rate, t.codec, t.file_size, t.fingerprint, "
    "t.musicbrainz_id, t.artwork_path, t.bpm, t.key, t.energy, t.added_at, t.play_count, "
    "t.stems_model, t.color_label, t.loudness_lufs, t.loudness_peak_dbtp "
    "FROM tracks t JOIN tracks_fts ON t.id = tracks_fts.rowid "
    "WHERE tracks_fts MATCH ?1 ORDER BY rank";

// The rows the bare full-text statement steps through for the library's query.
std::size_t bare_fts_rows(const Library& lib) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(lib.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, kBareFtsStatement, -1, &stmt, nullptr);
  const std::string expr = lib.fts_query + "*";
  sqlite3_bind_text(stmt, 1, expr.c_str(), -1, SQLITE_STATIC);
  std::size_t rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return rows;
}

void smart_search(benchmark::State& state, int tracks, bool fuzzy) {
  const auto& lib = library(tracks);
  auto db = Database::open(lib.path).value();
  const std::string query = fuzzy ? std::string(kFuzzyQuery) : lib.fts_query;
  std::string answer;
  for (auto _ : state) {
    answer = db.search_tracks_smart(query).value();
    benchmark::DoNotOptimize(answer);
  }
  // The last answer read back, outside the timed loop.
  const auto document = nlohmann::json::parse(answer);
  const auto count = document.at("count").get<std::size_t>();
  if (document.at("exact").get<bool>() == fuzzy) state.SkipWithError("the query took the other path");
  state.counters["tracks_answered"] = static_cast<double>(count);
  // The anchor must step through the very rows the search answers with.
  if (!fuzzy && count != bare_fts_rows(lib)) {
    state.SkipWithError("the bare statement reads other rows than the search answers");
    torvex::bench::mark_failed();
  }
}

// Reads the first `columns` columns of the current row in their stored type.
void read_columns(sqlite3_stmt* stmt, int columns) {
  for (int c = 0; c < columns; ++c) {
    switch (sqlite3_column_type(stmt, c)) {
      case SQLITE_INTEGER:
        benchmark::DoNotOptimize(sqlite3_column_int64(stmt, c));
        break;
      case SQLITE_FLOAT:
        benchmark::DoNotOptimize(sqlite3_column_double(stmt, c));
        break;
      case SQLITE_TEXT:
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
        break;
      default:
        break;
    }
  }
}

// The same full-text statement on a plain connection: prepared each time,
// every row stepped and every column read.
void bare_fts(benchmark::State& state, int tracks) {
  const auto& lib = library(tracks);
  sqlite3* db = nullptr;
  sqlite3_open_v2(lib.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  const std::string expr = lib.fts_query + "*";
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kBareFtsStatement, -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, expr.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      read_columns(stmt, 26);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
}

// The columns the fuzzy stage scores every track by, in storage order on a
// plain connection: the read it cannot avoid.
void bare_scan(benchmark::State& state, int tracks) {
  const auto& lib = library(tracks);
  sqlite3* db = nullptr;
  sqlite3_open_v2(lib.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, title, artist, album, genre, bpm, energy, track_number FROM tracks", -1, &stmt,
                       nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      read_columns(stmt, 8);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
}

void BM_SmartSearchFullText_10k(benchmark::State& s) { smart_search(s, 10'000, false); }
void BM_SmartSearchFullText_100k(benchmark::State& s) { smart_search(s, 100'000, false); }
void BM_BareFtsMatch_10k(benchmark::State& s) { bare_fts(s, 10'000); }
void BM_BareFtsMatch_100k(benchmark::State& s) { bare_fts(s, 100'000); }
void BM_SmartSearchFuzzy_10k(benchmark::State& s) { smart_search(s, 10'000, true); }
void BM_SmartSearchFuzzy_100k(benchmark::State& s) { smart_search(s, 100'000, true); }
void BM_BareLibraryScan_10k(benchmark::State& s) { bare_scan(s, 10'000); }
void BM_BareLibraryScan_100k(benchmark::State& s) { bare_scan(s, 100'000); }

BENCHMARK(BM_SmartSearchFullText_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFtsMatch_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartSearchFullText_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFtsMatch_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartSearchFuzzy_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibraryScan_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartSearchFuzzy_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibraryScan_100k)->Unit(benchmark::kMillisecond);

TORVEX_BENCH_RATIO(BM_SmartSearchFullText_10k, BM_BareFtsMatch_10k);
TORVEX_BENCH_RATIO(BM_SmartSearchFullText_100k, BM_BareFtsMatch_100k);
TORVEX_BENCH_RATIO(BM_SmartSearchFuzzy_10k, BM_BareLibraryScan_10k);
TORVEX_BENCH_RATIO(BM_SmartSearchFuzzy_100k, BM_BareLibraryScan_100k);

}  // namespace
