// One page of the whole-track list as the assistants' library_all answers
// it, on a library of 20 000 tracks with their tags filled in, against the
// reading of that list alone, which every page pays for:
// - BM_GetAllTracks: get_all_tracks, every row mapped, library order;
// - BM_PageTracks: the same reading, then page_tracks with the default
//   offset and a limit of 200 (only the page's 200 tracks are written).
// The page should cost at most 1.2x the reading.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "filled_library.h"
#include "mcp_ops/mcp_ops.h"
#include "ratio_report.h"
#include "support/temp_dir.h"

namespace {

constexpr int kTracks = 20'000;
constexpr std::uint32_t kPage = 200;

// The library, made once per process.
const torvex::test::TempDir& library() { return torvex::bench::filled_library(kTracks); }

torvex::database::Database open_library() {
  auto db = torvex::database::Database::open(library() / "music_library.db");
  if (!db) {
    std::fprintf(stderr, "the library did not open: %s\n", db.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(db).value();
}

void BM_GetAllTracks(benchmark::State& state) {
  const auto db = open_library();
  for (auto _ : state) {
    auto tracks = db.get_all_tracks();
    if (!tracks || tracks->size() != kTracks) state.SkipWithError("the library did not read whole");
    benchmark::DoNotOptimize(tracks);
  }
}
BENCHMARK(BM_GetAllTracks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PageTracks(benchmark::State& state) {
  const auto db = open_library();
  for (auto _ : state) {
    auto tracks = db.get_all_tracks();
    if (!tracks) state.SkipWithError("the library did not read");
    const nlohmann::json page = torvex::mcp_ops::page_tracks(std::move(tracks).value(), std::nullopt, kPage);
    if (page["count"] != kPage || page["total"] != kTracks) {
      torvex::bench::mark_failed();
      state.SkipWithError("the page is wrong");
    }
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_PageTracks)->Unit(benchmark::kMillisecond)->UseRealTime();

TORVEX_BENCH_RATIO(BM_PageTracks, BM_GetAllTracks);

}  // namespace
