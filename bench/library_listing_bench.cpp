// The whole-library listing the front end's library panel asks for, on a
// library of 100 000 tracks with their tags filled in, against the sqlite3
// program writing the same table as JSON (`sqlite3 -json music_library.db
// "select * from tracks"`, its output read back through a pipe). Both in
// wall-clock time: the anchor's work is done in a child process.
// - BM_LibraryAll: the operation body, from opening the library to the
//   answer text;
// - BM_GetAllTracks: the row reading alone (every row mapped, library order);
// - BM_WriteListingText: the writing alone, of rows already read (without
//   the listing's size estimate: the text grows as it is written);
// - BM_LibraryAllThroughTree: the rows written through a JSON value tree,
//   the way the listing used to write them (the same text).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "ffi/library.h"
#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "foundation/json.h"
#include "process_runner/process_runner.h"
#include "ratio_report.h"
#include "support/temp_dir.h"

namespace {

constexpr int kTracks = 100'000;

constexpr const char* kGenres[] = {"House", "Techno", "Deep House", "Drum & Bass", "Ambient", "Disco", "Trance"};
constexpr const char* kKeys[] = {"A Minor", "C Major", "F# Minor", "Bb Major", "E Minor", "G Major"};
constexpr const char* kCodecs[] = {"flac", "mp3", "aac", "opus"};

// The data folder with its library, made once per process and handed to the
// core as its data folder.
const torvex::test::TempDir& data_folder() {
  static torvex::test::TempDir dir;
  static const bool made = [] {
    if (!torvex::ffi::initialize(dir.path().string())) {
      std::fprintf(stderr, "the core did not initialise\n");
      std::exit(1);
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2((dir / "music_library.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO tracks (path, title, artist, album, album_artist, year, genre, track_number, "
                       "duration, bitrate, sample_rate, codec, file_size, fingerprint, musicbrainz_id, "
                       "artwork_path, bpm, key, energy, added_at, play_count, stems_model, color_label, "
                       "loudness_lufs, loudness_peak_dbtp) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                       "?12, ?13, NULL, ?14, ?15, ?16, ?17, ?18, ?19, ?20, NULL, ?21, ?22, ?23)",
                       -1, &ins, nullptr);
    std::mt19937 rng(7);
    auto draw = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    for (int i = 0; i < kTracks; ++i) {
      const std::string artist = fmt::format("Artist {} Caf\u00e9", draw(4000));
      const std::string album = fmt::format("Album \"{}\"", draw(9000));
      const std::string title = fmt::format("Title {} (Extended Mix)", i);
      const std::string path = fmt::format("/home/dj/Music/{}/{}/{:02} {}.flac", artist, album, i % 14 + 1, title);
      const std::string mbid = fmt::format("{:08x}-1b2c-4d3e-8f90-{:012x}", rng(), i);
      const std::string art = fmt::format("/home/dj/.local/share/app.torvex.dj/artwork/{:016x}.jpg", rng());
      sqlite3_bind_text(ins, 1, path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, album.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 5, "Various Artists", -1, SQLITE_STATIC);
      sqlite3_bind_int(ins, 6, 1990 + static_cast<int>(draw(36)));
      sqlite3_bind_text(ins, 7, kGenres[draw(std::size(kGenres))], -1, SQLITE_STATIC);
      sqlite3_bind_int(ins, 8, i % 14 + 1);
      sqlite3_bind_double(ins, 9, 180.0 + static_cast<double>(draw(400'000)) / 1000.0);
      sqlite3_bind_int(ins, 10, 320);
      sqlite3_bind_int(ins, 11, 44100);
      sqlite3_bind_text(ins, 12, kCodecs[draw(std::size(kCodecs))], -1, SQLITE_STATIC);
      sqlite3_bind_int64(ins, 13, 8'000'000 + static_cast<std::int64_t>(draw(60'000'000)));
      sqlite3_bind_text(ins, 14, mbid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 15, art.c_str(), -1, SQLITE_TRANSIENT);
      // Tempos as 32-bit floats store them (what the analysis writes).
      sqlite3_bind_double(ins, 16, static_cast<double>(90.0f + static_cast<float>(draw(900)) / 10.0f));
      sqlite3_bind_text(ins, 17, kKeys[draw(std::size(kKeys))], -1, SQLITE_STATIC);
      sqlite3_bind_double(ins, 18, static_cast<double>(draw(100)) / 100.0);
      sqlite3_bind_text(ins, 19, "2026-12-15T12:00:00.123456+00:00", -1, SQLITE_STATIC);
      sqlite3_bind_int(ins, 20, static_cast<int>(draw(50)));
      sqlite3_bind_int(ins, 21, static_cast<int>(draw(8)));
      sqlite3_bind_double(ins, 22, -8.0 - static_cast<double>(draw(8000)) / 1000.0);
      sqlite3_bind_double(ins, 23, -0.1 - static_cast<double>(draw(3000)) / 1000.0);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    return true;
  }();
  (void)made;
  return dir;
}

void BM_LibraryAll(benchmark::State& state) {
  (void)data_folder();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = torvex::ffi::ffi_library_all();
    if (!answer) {
      state.SkipWithError(answer.error().to_string().c_str());
      return;
    }
    bytes = answer->size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_GetAllTracks(benchmark::State& state) {
  (void)data_folder();
  for (auto _ : state) {
    auto db = torvex::ffi::database();
    auto tracks = db->get_all_tracks();
    if (!tracks) {
      state.SkipWithError(tracks.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(tracks);
  }
}

// The text of rows already read, as the listing writes it.
void BM_WriteListingText(benchmark::State& state) {
  (void)data_folder();
  const auto tracks = torvex::ffi::database()->get_all_tracks().value();
  for (auto _ : state) {
    std::string text = "{\"count\":";
    torvex::foundation::append_json_value_text(text, tracks.size());
    text += ",\"tracks\":[";
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      if (i != 0) text += ',';
      torvex::foundation::append_json_value_text(text, tracks[i]);
    }
    text += "]}";
    benchmark::DoNotOptimize(text);
  }
}

void BM_LibraryAllThroughTree(benchmark::State& state) {
  (void)data_folder();
  for (auto _ : state) {
    auto db = torvex::ffi::database();
    auto tracks = db->get_all_tracks();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& t : *tracks) list.push_back(torvex::foundation::to_json_value(t));
    nlohmann::json answer;
    answer["count"] = tracks->size();
    answer["tracks"] = std::move(list);
    auto text = torvex::ffi::to_json_string(answer);
    benchmark::DoNotOptimize(text);
  }
}

void BM_Sqlite3Json(benchmark::State& state) {
  torvex::process_runner::Command c;
  c.program = "/usr/bin/sqlite3";
  c.arguments = {"-json", (data_folder() / "music_library.db").string(), "select * from tracks"};
  c.standard_output.capture = true;
  c.capture_limit = std::size_t{1} << 30;  // the whole text, as the listing's answer holds it
  c.time_limit = std::chrono::minutes(5);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto run = torvex::process_runner::run(c);
    if (!run || !run->success() || run->output_truncated) {
      state.SkipWithError("sqlite3 -json failed or its output was cut short");
      return;
    }
    bytes = run->standard_output.size();
    benchmark::DoNotOptimize(run);
  }
  state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_LibraryAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetAllTracks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteListingText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibraryAllThroughTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sqlite3Json)->Unit(benchmark::kMillisecond)->UseRealTime();
TORVEX_BENCH_RATIO(BM_LibraryAll, BM_Sqlite3Json);
TORVEX_BENCH_RATIO(BM_LibraryAllThroughTree, BM_Sqlite3Json);
TORVEX_BENCH_RATIO(BM_GetAllTracks, BM_Sqlite3Json);
TORVEX_BENCH_RATIO(BM_WriteListingText, BM_Sqlite3Json);

}  // namespace
