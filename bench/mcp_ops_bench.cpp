// One page of the whole-track list as the assistants' library_all answers
// it, on a library of 20 000 tracks with their tags filled in, against the
// reading of that list alone, which every page pays for:
// - BM_GetAllTracks: get_all_tracks, every row mapped, library order;
// - BM_PageTracks: the same reading, then page_tracks with the default
//   offset and a limit of 200 (only the page's 200 tracks are written).
// The page should cost at most 1.2x the reading.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "mcp_ops/mcp_ops.h"
#include "ratio_report.h"
#include "support/temp_dir.h"

namespace {

constexpr int kTracks = 20'000;
constexpr std::uint32_t kPage = 200;

constexpr const char* kGenres[] = {"House", "Techno", "Deep House", "Drum & Bass", "Ambient", "Disco"};
constexpr const char* kKeys[] = {"A Minor", "C Major", "F# Minor", "Bb Major", "E Minor"};

// The library, made once per process.
const torvex::test::TempDir& library() {
  static torvex::test::TempDir dir;
  static const bool made = [] {
    // The schema as the library makes it, then the rows in one transaction.
    if (!torvex::database::Database::open(dir / "music_library.db")) {
      std::fprintf(stderr, "the library did not open\n");
      std::exit(1);
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2((dir / "music_library.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO tracks (path, title, artist, album, album_artist, year, genre, track_number, "
                       "duration, bitrate, sample_rate, codec, file_size, bpm, key, energy, added_at, play_count, "
                       "loudness_lufs) VALUES (?1, ?2, ?3, ?4, 'Various Artists', ?5, ?6, ?7, ?8, 320000, 44100, "
                       "'flac', ?9, ?10, ?11, ?12, '2025-01-01T00:00:00+00:00', ?13, ?14)",
                       -1, &ins, nullptr);
    std::mt19937 rng(11);
    auto draw = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    for (int i = 0; i < kTracks; ++i) {
      const std::string artist = fmt::format("Artist {} Caf\u00e9", draw(2000));
      const std::string album = fmt::format("Album \"{}\"", draw(5000));
      const std::string title = fmt::format("Title {} (Extended Mix)", i);
      const std::string path = fmt::format("/home/dj/Music/{}/{}/{:02} {}.flac", artist, album, i % 14 + 1, title);
      sqlite3_bind_text(ins, 1, path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, album.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 5, 1990 + static_cast<int>(draw(36)));
      sqlite3_bind_text(ins, 6, kGenres[draw(std::size(kGenres))], -1, SQLITE_STATIC);
      sqlite3_bind_int(ins, 7, i % 14 + 1);
      sqlite3_bind_double(ins, 8, 180.0 + draw(300));
      sqlite3_bind_int64(ins, 9, 30'000'000 + draw(20'000'000));
      sqlite3_bind_double(ins, 10, 90.0 + draw(80));
      sqlite3_bind_text(ins, 11, kKeys[draw(std::size(kKeys))], -1, SQLITE_STATIC);
      sqlite3_bind_double(ins, 12, draw(100) / 100.0);
      sqlite3_bind_int(ins, 13, static_cast<int>(draw(50)));
      sqlite3_bind_double(ins, 14, -8.0 - draw(60) / 10.0);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return true;
  }();
  (void)made;
  return dir;
}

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
