// The cost of filling the library: importing a folder of tagged files
// (tracks per second) and detecting the key of a five-minute file.

#include <benchmark/benchmark.h>
#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>

#include <optional>

#include "album_art/album_art.h"
#include "database/database.h"
#include "imports/imports.h"
#include "key_detection/key_detection.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 1000;

// One folder of tagged files for the whole run.
const torvex::test::TempDir& library_folder() {
  static torvex::test::TempDir dir;
  static bool made = [] {
    fs::create_directories(dir / "music");
    const fs::path first = dir / "music" / "track-0000.wav";
    torvex::test::write_tone_wav(first, 0.25);
    for (int i = 0; i < kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "track-%04d.wav", i);
      const fs::path path = dir / "music" / name;
      if (i > 0) fs::copy_file(first, path);
      TagLib::RIFF::WAV::File wav(path.c_str());
      auto* tag = wav.ID3v2Tag();
      tag->setTitle(TagLib::String("Title " + std::to_string(i)));
      tag->setArtist(TagLib::String("Artist " + std::to_string(i % 50)));
      tag->setAlbum(TagLib::String("Album " + std::to_string(i % 20)));
      tag->setYear(2000 + static_cast<unsigned>(i % 25));
      wav.save();
    }
    return true;
  }();
  (void)made;
  return dir;
}

void BM_ImportTaggedFolder(benchmark::State& state) {
  const auto& dir = library_folder();
  std::optional<torvex::test::TempDir> data;
  std::optional<torvex::database::Database> db;
  for (auto _ : state) {
    state.PauseTiming();
    db.reset();
    data.emplace();
    db.emplace(torvex::database::Database::open(*data / "music_library.db").value());
    state.ResumeTiming();
    for (const auto& path : torvex::imports::scan_directory(dir / "music")) {
      auto track = torvex::imports::import_file(path.string(), *db, nullptr);
      benchmark::DoNotOptimize(track);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
// Each imported track is a commit that syncs the library file: the time and
// the rate are wall-clock, waits included.
BENCHMARK(BM_ImportTaggedFolder)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_DetectKeyFiveMinutes(benchmark::State& state) {
  static torvex::test::TempDir dir;
  static const fs::path file = [] {
    const fs::path p = dir / "five-minutes.wav";
    torvex::test::write_tone_wav(p, 300.0, 44100, 2);
    return p;
  }();
  for (auto _ : state) {
    auto key = torvex::key_detection::detect_key(file);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DetectKeyFiveMinutes)->Unit(benchmark::kMillisecond);

}  // namespace
