// The core export operation on a library of 20 000 tracks with 4 cue points
// each, in every format, against the library reads it cannot do without
// (get_track and get_cue_points for the same ids through one handle). The
// heap counters show the peak live C++ heap of a run above the library's
// idle state: a streamed export holds the track list and little else.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "database/database.h"
#include "ffi_common/core_state.h"
#include "ffi_export/ffi_export.h"
#include "ffi_prep/ffi_prep.h"
#include "ratio_report.h"
#include "support/temp_dir.h"

namespace {

// ---- the C++ heap's live bytes and their peak -------------------------------

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void note_alloc(std::size_t n) {
  const std::int64_t now = g_live.fetch_add(static_cast<std::int64_t>(n)) + static_cast<std::int64_t>(n);
  std::int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Each block carries its size in front so that delete can count it. GCC
// cannot see that these two replace the global pair, and would warn that
// free() meets memory from operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (p == nullptr) throw std::bad_alloc();
  *p = n;
  note_alloc(n);
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* base = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  g_live.fetch_sub(static_cast<std::int64_t>(*base));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;
using torvex::database::Database;

constexpr int kTracks = 20'000;

struct Library {
  torvex::test::TempDir dir;
  std::vector<std::int64_t> ids;

  Library() {
    if (!torvex::ffi::initialize((dir / "data").string())) std::abort();
    // The export reads the preparation side's library: the same folder.
    if (!torvex::ffi_prep::ffi_prep_initialize((dir / "data").string())) std::abort();
    auto db = torvex::ffi::database().value();
    for (int i = 0; i < kTracks; ++i) {
      torvex::models::Track t;
      t.path = fmt::format("/music/artist-{}/album-{}/track-{:05} & friends.flac", i % 97, i % 13, i);
      t.title = fmt::format("Track number {}", i);
      t.artist = fmt::format("Artist {}", i % 97);
      t.album = fmt::format("Album {}", i % 13);
      t.genre = "House";
      t.duration = 200.0 + i % 60;
      t.file_size = 30'000'000 + i;
      t.bpm = 120.0f + static_cast<float>(i % 20) / 10.0f;
      t.key = "Am";
      t.codec = "flac";
      t.bitrate = 1411;
      t.added_at = "2026-12-15T12:00:00+00:00";
      const std::int64_t id = db.insert_track(t).value();
      ids.push_back(id);
      for (int c = 0; c < 4; ++c) {
        torvex::models::CuePoint cue;
        cue.track_id = id;
        cue.position = 10.0 * c + 0.5;
        cue.type = c == 3 ? "memory" : "hot_cue";
        if (c < 3) cue.hot_cue_number = static_cast<std::uint8_t>(c);
        cue.label = fmt::format("Cue {}", c);
        cue.color = "#FF8800";
        cue.created_at = t.added_at;
        (void)db.add_cue_point(cue).value();
      }
    }
  }
};

Library& library() {
  static Library lib;
  return lib;
}

void report_heap(benchmark::State& state, std::int64_t before) {
  state.counters["peak_heap_MB"] = static_cast<double>(g_peak.load() - before) / 1e6;
}

void BM_LibraryReads(benchmark::State& state) {
  Library& lib = library();
  const std::int64_t before = g_live.load();
  g_peak.store(before);
  for (auto _ : state) {
    auto db = torvex::ffi::database().value();
    std::vector<torvex::models::Track> tracks;
    std::vector<std::vector<torvex::models::CuePoint>> cues;
    for (const std::int64_t id : lib.ids) {
      tracks.push_back(db.get_track(id).value());
      cues.push_back(db.get_cue_points(id).value());
    }
    benchmark::DoNotOptimize(tracks.data());
  }
  report_heap(state, before);
}
BENCHMARK(BM_LibraryReads)->Unit(benchmark::kMillisecond)->Iterations(3);

void export_format(benchmark::State& state, const char* format, const std::string& target) {
  Library& lib = library();
  const fs::path out = lib.dir / "out" / format;
  fs::create_directories(out);
  const std::int64_t before = g_live.load();
  g_peak.store(before);
  for (auto _ : state) {
    auto answer = torvex::ffi_prep::ffi_prep_export(format, (out / target).string(), lib.ids, "Bench");
    if (!answer) state.SkipWithError(answer.error().message().c_str());
    state.PauseTiming();
    fs::remove_all(out / "Engine Library");  // each run writes a fresh Engine library
    state.ResumeTiming();
  }
  report_heap(state, before);
}

void BM_ExportTraktor(benchmark::State& state) { export_format(state, "traktor", "c.nml"); }
void BM_ExportRekordbox(benchmark::State& state) { export_format(state, "rekordbox", "c.xml"); }
void BM_ExportSerato(benchmark::State& state) { export_format(state, "serato", ""); }
void BM_ExportEngineDJ(benchmark::State& state) { export_format(state, "engine_dj", ""); }
BENCHMARK(BM_ExportTraktor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportRekordbox)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportSerato)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportEngineDJ)->Unit(benchmark::kMillisecond)->Iterations(3);
TORVEX_BENCH_RATIO(BM_ExportTraktor, BM_LibraryReads);
TORVEX_BENCH_RATIO(BM_ExportRekordbox, BM_LibraryReads);
TORVEX_BENCH_RATIO(BM_ExportSerato, BM_LibraryReads);
TORVEX_BENCH_RATIO(BM_ExportEngineDJ, BM_LibraryReads);

}  // namespace
