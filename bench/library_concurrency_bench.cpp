// Eight callers on one library at once, each call opening its own handle as
// the core operations do: listings, searches and lookups, imports of new
// files, tempo and key writes, and settings writes, in a fixed mix. Every
// call's latency is recorded; the p50 and p99 over all calls are compared
// between the library's connection settings (write-ahead log, 5 s busy
// timeout, schema script once per process) and those of earlier builds
// (rollback journal, 1 s busy timeout, schema script at every open), the
// anchor. Failed calls count in the latencies and are reported ("errors",
// "locked": those that failed with SQLite's busy error).
//   ./build/bench/bench_library_concurrency

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/database.h"
#include "database/detail/open_settings.h"
#include "imports/imports.h"
#include "ratio_report.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using torvex::database::Database;
using torvex::database::DbError;
using torvex::database::detail::OpenSettings;
using Clock = std::chrono::steady_clock;

constexpr int kCallers = 8;
constexpr int kLibraryTracks = 2000;
constexpr auto kRunFor = std::chrono::seconds(4);
constexpr int kNewFiles = 4000;

double percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0.0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

struct Measured {
  std::vector<double> micros;  // every call, sorted
  std::vector<double> reads;   // the listings, searches and lookups among them
  std::vector<double> writes;  // the imports, tempo/key and settings writes
  std::size_t errors = 0;
  std::size_t locked = 0;

  double at(double q) const { return percentile(micros, q); }
};

// Files for the imports, shared by both runs (each run has its own library).
const std::vector<std::string>& new_files() {
  static torvex::test::TempDir dir;
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kNewFiles; ++i) {
      const fs::path p = dir / fmt::format("New Artist {} - New Song {:04}.wav", i % 40, i);
      torvex::test::write_tone_wav(p, 0.05, 8000, 1);
      out.push_back(p.string());
    }
    return out;
  }();
  return files;
}

torvex::models::Track library_track(int i) {
  torvex::models::Track t;
  t.path = fmt::format("/music/artist-{}/album-{}/track-{:05}.flac", i % 97, i % 13, i);
  t.title = fmt::format("Track number {}", i);
  t.artist = fmt::format("Artist {}", i % 97);
  t.album = fmt::format("Album {}", i % 13);
  t.genre = "House";
  t.duration = 200.0 + i % 60;
  t.file_size = 30'000'000 + i;
  t.added_at = "2026-12-15T12:00:00+00:00";
  return t;
}

Measured run_callers(const OpenSettings& settings) {
  torvex::test::TempDir dir;
  const fs::path library = dir / "music_library.db";
  {
    auto db = Database::open(library, settings).value();
    {
      // Set-up only: this connection's commits need not wait for the disk.
      auto conn = db.lock_conn().value();
      sqlite3_exec(conn.get(), "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    }
    for (int i = 0; i < kLibraryTracks; ++i) (void)db.insert_track(library_track(i));
  }
  const auto& files = new_files();

  std::mutex mutex;
  Measured out;
  std::atomic<int> next_file{0};
  const auto stop_at = Clock::now() + kRunFor;

  auto caller = [&](int seed) {
    std::vector<double> reads;
    std::vector<double> writes;
    std::size_t errors = 0;
    std::size_t locked = 0;
    for (int n = seed; Clock::now() < stop_at; ++n) {
      const auto t0 = Clock::now();
      std::optional<DbError> failed;
      auto note = [&](const auto& result) {
        if (!result && !failed) failed = result.error();
      };
      auto db = Database::open(library, settings);
      if (!db) {
        failed = db.error();
      } else {
        switch (n % 8) {
          case 0:
            note(db->get_all_tracks());
            break;
          case 1:
            note(db->search_tracks_smart(fmt::format("artist {} house", n % 97)));
            break;
          case 2:
          case 3:
            note(db->get_track_by_path(library_track(n % kLibraryTracks).path));
            break;
          case 4: {  // as ensure: look up, then import
            const int i = next_file++ % kNewFiles;
            auto row = db->get_track_by_path(files[static_cast<std::size_t>(i)]);
            note(row);
            if (row && !*row) {
              auto imported = torvex::imports::import_file(files[static_cast<std::size_t>(i)], *db, nullptr);
              if (!imported && imported.error().database_failure()) ++errors;
              if (!imported && imported.error().to_string() == "database is locked") ++locked;
            }
            break;
          }
          case 5:
          case 6: {  // as a path analysis storing tempo and key
            auto row = db->get_track_by_path(library_track((n * 7) % kLibraryTracks).path);
            note(row);
            if (row && *row) {
              note(db->update_bpm(*(*row)->id, 120.0 + n % 10));
              note(db->update_key(*(*row)->id, "8A"));
            }
            break;
          }
          default:
            note(db->set_setting(fmt::format("bench.{}", seed), fmt::format("{}", n)));
        }
      }
      (n % 8 < 4 ? reads : writes).push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (failed) {
        ++errors;
        if (failed->is_busy()) ++locked;
      }
    }
    std::lock_guard lock(mutex);
    out.reads.insert(out.reads.end(), reads.begin(), reads.end());
    out.writes.insert(out.writes.end(), writes.begin(), writes.end());
    out.errors += errors;
    out.locked += locked;
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) threads.emplace_back(caller, i);
  for (auto& t : threads) t.join();
  out.micros = out.reads;
  out.micros.insert(out.micros.end(), out.writes.begin(), out.writes.end());
  for (auto* v : {&out.micros, &out.reads, &out.writes}) std::sort(v->begin(), v->end());
  return out;
}

OpenSettings earlier_builds() {
  OpenSettings s;
  s.write_ahead_log = false;
  s.busy_timeout_ms = 1000;
  s.schema_once_per_process = false;
  return s;
}

// One run per setting, shared by its p50 and p99 entries.
const Measured& measured(bool current) {
  static std::map<bool, Measured> runs;
  auto it = runs.find(current);
  if (it == runs.end()) it = runs.emplace(current, run_callers(current ? OpenSettings{} : earlier_builds())).first;
  return it->second;
}

// The iteration time is the percentile, so that the ratio lines compare it.
void report(benchmark::State& state, bool current, double q) {
  const Measured& m = measured(current);
  for (auto _ : state) state.SetIterationTime(m.at(q) / 1e6);
  state.counters["p50_us"] = m.at(0.50);
  state.counters["p99_us"] = m.at(0.99);
  state.counters["read_p50_us"] = percentile(m.reads, 0.50);
  state.counters["read_p99_us"] = percentile(m.reads, 0.99);
  state.counters["write_p50_us"] = percentile(m.writes, 0.50);
  state.counters["write_p99_us"] = percentile(m.writes, 0.99);
  state.counters["calls"] = static_cast<double>(m.micros.size());
  state.counters["errors"] = static_cast<double>(m.errors);
  state.counters["locked"] = static_cast<double>(m.locked);
}

void BM_EightCallersP50_RollbackJournal(benchmark::State& state) { report(state, false, 0.50); }
void BM_EightCallersP99_RollbackJournal(benchmark::State& state) { report(state, false, 0.99); }
void BM_EightCallersP50_WriteAheadLog(benchmark::State& state) { report(state, true, 0.50); }
void BM_EightCallersP99_WriteAheadLog(benchmark::State& state) { report(state, true, 0.99); }

BENCHMARK(BM_EightCallersP50_RollbackJournal)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EightCallersP99_RollbackJournal)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EightCallersP50_WriteAheadLog)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EightCallersP99_WriteAheadLog)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
TORVEX_BENCH_RATIO(BM_EightCallersP50_WriteAheadLog, BM_EightCallersP50_RollbackJournal);
TORVEX_BENCH_RATIO(BM_EightCallersP99_WriteAheadLog, BM_EightCallersP99_RollbackJournal);

}  // namespace
