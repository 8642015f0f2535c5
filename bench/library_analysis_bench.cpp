// The shell's library analysis (analyze_library) on 20 generated tracks
// against a bare loop of the same analysis calls and row writes, one track
// after another: what the command's own work costs (its progress events,
// log lines and library reads). Target: at most 1.05x.
//
// The tracks (12 s of clicks at 120 BPM over a quiet A minor triad, 44.1 kHz
// mono) and the library are made once per run; every iteration analyses
// every track (forced) and writes its columns again. Whichever of the two
// runs first is favoured by a warmer machine: compare them with
// --benchmark_enable_random_interleaving=true.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis_commands/analysis_commands.h"
#include "bpm_detection/bpm_detection.h"
#include "database/database.h"
#include "key_detection/key_detection.h"
#include "loudness/loudness.h"
#include "ratio_report.h"
#include "support/analysable_track.h"
#include "support/temp_dir.h"
#include "shell_handle/shell_handle.h"

namespace {

namespace fs = std::filesystem;
using torvex::database::Database;

constexpr int kTracks = 20;

struct Library {
  torvex::test::TempDir dir;
  fs::path data_dir = dir.path() / "app.torvex.dj";
  torvex::webshell::ShellHandle shell{fs::path(dir.path() / "framework.app"),
                                      [](const std::string&, const std::string&) {
                                        return torvex::foundation::Result<void, std::string>();
                                      }};
  std::vector<std::pair<std::int64_t, std::string>> tracks;

  Library() {
    auto db = torvex::webshell::open_library(shell, torvex::webshell::kCreatingOpener);
    if (!db) {
      std::fprintf(stderr, "cannot open the library: %s\n", db.error().c_str());
      std::exit(1);
    }
    for (int i = 0; i < kTracks; ++i) {
      const auto path = dir.path() / ("track" + std::to_string(i) + ".wav");
      torvex::test::write_analysable_track(path, 118.0 + i % 5, 12.0);
      tracks.emplace_back(torvex::test::add_track(*db, path, "t" + std::to_string(i)), path.string());
    }
  }
  Database open() const { return *torvex::webshell::open_library(shell, torvex::webshell::kCreatingOpener); }
};

Library& library() {
  static Library* made = new Library();  // NOLINT: lives for the run
  return *made;
}

// The same calls and writes as the command, without its events, log lines
// or selection query.
bool analyse_bare(const Database& db, std::int64_t id, const std::string& path) {
  auto tempo = torvex::bpm_detection::detect_bpm_and_energy(path);
  if (!tempo || !db.update_bpm(id, tempo->bpm) || !db.update_energy(id, tempo->energy)) return false;
  auto key = torvex::key_detection::detect_key(path);
  if (!key || !db.update_key(id, key->key)) return false;
  if (auto loudness = torvex::loudness::measure_file(path)) {
    if (!db.update_track_loudness(id, loudness->loudness_lufs, loudness->loudness_peak_dbtp)) return false;
  }
  return true;
}

void BM_AnalyzeLibrary(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) {
    auto closing = torvex::analysis_commands::analyze_library(lib.shell, true);
    if (!closing || (*closing)["completed_count"] != kTracks) {
      state.SkipWithError("the library run failed a track");
      torvex::bench::mark_failed();
      return;
    }
  }
  (void)lib.shell.wait_delivered(std::chrono::seconds(10));
}
BENCHMARK(BM_AnalyzeLibrary)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BareAnalysisLoop(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) {
    const Database db = lib.open();
    for (const auto& [id, path] : lib.tracks) {
      if (!analyse_bare(db, id, path)) {
        state.SkipWithError("a bare analysis failed");
        return;
      }
    }
  }
}
BENCHMARK(BM_BareAnalysisLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

TORVEX_BENCH_RATIO(BM_AnalyzeLibrary, BM_BareAnalysisLoop);

}  // namespace
