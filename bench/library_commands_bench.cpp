// Two of the shell's library commands against the work they stand on:
// - get_library_statistics answered from its cache row against a forced
//   recalculation, on 50 000 generated tracks (target: at most 0.05x);
// - scan_for_duplicates (library read, progress events, storing every group
//   with its pairs, the answer's records) against a bare
//   DuplicateDetector::detect_duplicates over the same 20 000 tracks in
//   memory (target: at most 1.15x).
// The libraries are made once per run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "database/database.h"
#include "duplicate_commands/duplicate_commands.h"
#include "duplicates/duplicates.h"
#include "ratio_report.h"
#include "stats_commands/stats_commands.h"
#include "support/generated_library.h"
#include "support/temp_dir.h"
#include "shell_handle/shell_handle.h"

namespace {

namespace fs = std::filesystem;
using torvex::database::Database;

// A library on disk and the same tracks in memory, so that a command and its bare counterpart work
// on equal data. `dir` must stay declared before `shell`, whose path is built from it.
struct Library {
  torvex::test::TempDir dir;
  torvex::webshell::ShellHandle shell{fs::path(dir.path() / "framework.app"),
                                      [](const std::string&, const std::string&) {
                                        // Ignores both strings and returns at once, so no real
                                        // receiver's work enters the timings.
                                        return torvex::foundation::Result<void, std::string>();
                                      }};
  std::vector<torvex::models::Track> tracks;

  explicit Library(std::size_t n) : tracks(torvex::test::generated_library(n, 2026)) {
    auto db = torvex::webshell::open_library(shell, torvex::webshell::kCreatingOpener);
    if (!db) fail(db.error());
    // All inserts share one transaction; without it SQLite would commit every row on its own, up
    // to 50 000 times.
    auto tx = db->begin_write();
    if (!tx) fail(tx.error().to_string());
    // Taken by reference, so the values set here reach both the inserted row and the copy kept in
    // `tracks`. Every generated track must already have an id, since it is dereferenced.
    for (auto& t : tracks) {
      t.added_at = "2026-12-15T12:00:00+00:00";
      // Spreads tempos over 90 to 149 and play counts over 0 to 6: id 200 gets 90 + 20 = 110 BPM
      // and 4 plays.
      t.bpm = static_cast<float>(90 + *t.id % 60);
      t.play_count = static_cast<std::int32_t>(*t.id % 7);
      if (auto id = db->insert_track(t); !id) fail(id.error().to_string());
    }
    if (auto done = tx->commit(); !done) fail(done.error().to_string());
  }
  // Ends the process, as no benchmark here can run on a half-made library.
  [[noreturn]] static void fail(const std::string& why) {
    std::fprintf(stderr, "cannot make the library: %s\n", why.c_str());
    std::exit(1);
  }
};

// Built on the first call only, so a run filtered to the duplicate scan does not pay for these 50
// 000 tracks.
Library& statistics_library() {
  static Library* made = new Library(50000);  // NOLINT: lives for the run
  return *made;
}

Library& duplicates_library() {
  static Library* made = new Library(20000);  // NOLINT: lives for the run
  return *made;
}

// The forced call before the loop fills the cache outside the timed part. The count checked inside
// must equal the size given in statistics_library(); change both together.
void BM_StatisticsFromCache(benchmark::State& state) {
  Library& lib = statistics_library();
  if (!torvex::stats_commands::get_library_statistics(lib.shell, 10.0, true)) {
    state.SkipWithError("the first computation failed");
    torvex::bench::mark_failed();
    return;
  }
  for (auto _ : state) {
    auto stats = torvex::stats_commands::get_library_statistics(lib.shell);
    if (!stats || (*stats)["total_tracks"] != 50000) {
      state.SkipWithError("the cached record is not the library's");
      torvex::bench::mark_failed();
      return;
    }
  }
}
BENCHMARK(BM_StatisticsFromCache)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatisticsRecalculated(benchmark::State& state) {
  Library& lib = statistics_library();
  for (auto _ : state) {
    auto stats = torvex::stats_commands::get_library_statistics(lib.shell, 10.0, true);
    if (!stats) {
      state.SkipWithError("the recalculation failed");
      return;
    }
  }
}
BENCHMARK(BM_StatisticsRecalculated)->Unit(benchmark::kMillisecond)->UseRealTime();

TORVEX_BENCH_RATIO(BM_StatisticsFromCache, BM_StatisticsRecalculated);

// Every iteration scans the same library, so later ones start from a database that an earlier scan
// has already written to. An empty answer counts as a failure, because a scan without groups would
// skip the storing that is to be measured.
void BM_ScanForDuplicates(benchmark::State& state) {
  Library& lib = duplicates_library();
  for (auto _ : state) {
    auto groups = torvex::duplicate_commands::scan_for_duplicates(lib.shell, torvex::test::kGeneratedScan);
    if (!groups || groups->empty()) {
      state.SkipWithError("the scan found no groups");
      torvex::bench::mark_failed();
      return;
    }
  }
}
BENCHMARK(BM_ScanForDuplicates)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Uses the same scan settings as the command, or the ratio would compare different work. The
// detector is built before the loop, so only detection is timed.
void BM_BareDetectDuplicates(benchmark::State& state) {
  Library& lib = duplicates_library();
  const torvex::duplicates::DuplicateDetector detector(torvex::test::kGeneratedScan);
  for (auto _ : state) {
    auto groups = detector.detect_duplicates(lib.tracks);
    benchmark::DoNotOptimize(groups.data());
  }
}
BENCHMARK(BM_BareDetectDuplicates)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

TORVEX_BENCH_RATIO(BM_ScanForDuplicates, BM_BareDetectDuplicates);

}  // namespace
