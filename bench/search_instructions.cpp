// Runs the smart search's full-text path, or the same FTS5 MATCH straight on
// sqlite3, a fixed number of times, counting only those calls under
// callgrind (run by search_instructions.sh), so that the instructions of one
// call can be compared exactly between changes: times under a millisecond
// say little on a shared machine.
//   search_instructions make LIBRARY TRACKS         makes the library, prints its query
//   search_instructions smart|bare|kept LIBRARY QUERY CALLS [profile]
// "bare" is bench_search's anchor, which prepares the statement each time;
// "kept" prepares it once, as the search keeps it, and only binds, steps,
// reads and resets it per call. Every subject answers the same rows: the
// program says how many, and fails when the search answers other rows than
// the bare statement steps through.

#include <sqlite3.h>
#include <valgrind/callgrind.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "database/database.h"
#include "search_library.h"

namespace {

namespace search = torvex::bench::search;

// Calls before the counted ones: the search's kept statement prepared, the
// answer layout built, the pages of the query read into SQLite's cache.
constexpr int kWarmUpCalls = 3;

// The tracks of an answer, or -1 when it took the fuzzy path.
long answered_tracks(const std::string& answer) {
  const auto document = nlohmann::json::parse(answer);
  if (!document.at("exact").get<bool>()) return -1;
  return static_cast<long>(document.at("count").get<std::size_t>());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 4) {
    std::printf("%s\n", search::make_library(argv[2], std::atoi(argv[3])).c_str());
    return 0;
  }
  if ((mode != "smart" && mode != "bare" && mode != "kept") || argc < 5) {
    std::fprintf(stderr,
                 "usage: search_instructions make LIBRARY TRACKS | smart|bare|kept LIBRARY QUERY CALLS [profile]\n");
    return 2;
  }
  const std::filesystem::path path = argv[2];
  const std::string query = argv[3];
  const int calls = std::atoi(argv[4]);
  // With a sixth argument ("profile") the toggles are left out, so that
  // callgrind --toggle-collect can attribute costs per function instead.
  const bool toggles = argc <= 5;

  sqlite3* plain = nullptr;
  sqlite3_open_v2(path.c_str(), &plain, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  const std::string expr = search::fts_expression(query);
  std::uint64_t sum = 0;
  const std::size_t rows = search::bare_fts(plain, expr, sum);

  long answered = -1;
  if (mode == "smart") {
    auto db = torvex::database::Database::open(path).value();
    std::string answer;
    for (int i = 0; i < kWarmUpCalls; ++i) answer = db.search_tracks_smart(query).value();
    if (toggles) {
      CALLGRIND_ZERO_STATS;
      CALLGRIND_TOGGLE_COLLECT;
    }
    for (int i = 0; i < calls; ++i) answer = db.search_tracks_smart(query).value();
    if (toggles) CALLGRIND_TOGGLE_COLLECT;
    answered = answered_tracks(answer);
  } else if (mode == "kept") {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v3(plain, search::kBareFtsStatement.data(), static_cast<int>(search::kBareFtsStatement.size()),
                       SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    auto run = [&] {
      sqlite3_bind_text(stmt, 1, expr.c_str(), -1, SQLITE_STATIC);
      long stepped = 0;
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        sum += search::read_columns(stmt, search::kBareFtsColumns);
        ++stepped;
      }
      sqlite3_reset(stmt);
      return stepped;
    };
    for (int i = 0; i < kWarmUpCalls; ++i) run();
    if (toggles) {
      CALLGRIND_ZERO_STATS;
      CALLGRIND_TOGGLE_COLLECT;
    }
    for (int i = 0; i < calls; ++i) answered = run();
    if (toggles) CALLGRIND_TOGGLE_COLLECT;
    sqlite3_finalize(stmt);
  } else {
    for (int i = 0; i < kWarmUpCalls; ++i) search::bare_fts(plain, expr, sum);
    std::size_t stepped = 0;
    if (toggles) {
      CALLGRIND_ZERO_STATS;
      CALLGRIND_TOGGLE_COLLECT;
    }
    for (int i = 0; i < calls; ++i) stepped = search::bare_fts(plain, expr, sum);
    if (toggles) CALLGRIND_TOGGLE_COLLECT;
    answered = static_cast<long>(stepped);
  }
  sqlite3_close_v2(plain);
  std::printf("%s: %d calls, %ld tracks (checksum %llu)\n", std::string(mode).c_str(), calls, answered,
              static_cast<unsigned long long>(sum % 1000));
  if (answered != static_cast<long>(rows)) {
    std::fprintf(stderr, "search_instructions: %s answered %ld tracks, the bare statement steps through %zu\n",
                 std::string(mode).c_str(), answered, rows);
    return 1;
  }
  return 0;
}
