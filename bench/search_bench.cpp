// The smart library search at library sizes the front end and the
// assistants meet: a full-text hit (the common case) and the fuzzy fallback
// (no hit: every track is read and scored). The full-text path is compared
// with the same FTS5 MATCH run straight on the sqlite3 library; the fuzzy
// path with a plain scan of the columns it scores (the same columns, the
// same storage order, nothing scored).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>

#include "database/database.h"
#include "ratio_report.h"
#include "search_library.h"
#include "support/temp_dir.h"

namespace {

using torvex::database::Database;

namespace search = torvex::bench::search;

// One generated library per size, built once per process.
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
  slot->fts_query = search::make_library(slot->path, tracks);
  return *slot;
}

// No track holds this word and the number is a tempo: the fuzzy stage
// scores the whole library.
constexpr std::string_view kFuzzyQuery = "qzxv 124";

// The rows the bare full-text statement steps through for the library's query.
std::size_t bare_fts_rows(const Library& lib) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(lib.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::uint64_t sum = 0;
  const std::size_t rows = search::bare_fts(db, search::fts_expression(lib.fts_query), sum);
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

// The same full-text statement on a plain connection: prepared each time,
// every row stepped and every column read.
void bare_fts(benchmark::State& state, int tracks) {
  const auto& lib = library(tracks);
  sqlite3* db = nullptr;
  sqlite3_open_v2(lib.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  const std::string expr = search::fts_expression(lib.fts_query);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    benchmark::DoNotOptimize(search::bare_fts(db, expr, sum));
    benchmark::DoNotOptimize(sum);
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
    std::uint64_t sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) sum += search::read_columns(stmt, 8);
    benchmark::DoNotOptimize(sum);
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
