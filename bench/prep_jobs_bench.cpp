// Preparing a fresh library: the import job and then the analysis job over
// 64 generated 60 s tracks (click tracks at different tempi, as WAV, FLAC and
// MP3), started and polled through the preparation operations as the front
// end does. The anchor is what a script would do per file, one after the
// other: ffprobe for the stream facts and `aubio tempo` for the tempo.
//
// The analysis measures on a pool of workers (one per hardware thread by
// default); BM_PrepOneWorker shows the same work with a single worker.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "ffi_prep/ffi_prep.h"
#include "prep_jobs/prep_jobs.h"
#include "ratio_report.h"
#include "run_tool.h"
#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using torvex::test::TempDir;
constexpr int kTracks = 64;

struct Fixture {
  TempDir music;
  TempDir data;
  std::vector<fs::path> files;

  Fixture() {
    for (int i = 0; i < kTracks; ++i) {
      const double bpm = 90.0 + i;
      const auto mono = torvex::test::click_track(bpm, 44100, 60.0);
      std::vector<float> stereo;
      stereo.reserve(mono.size() * 2);
      for (float s : mono) {
        stereo.push_back(s);
        stereo.push_back(s * 0.8f);
      }
      const fs::path wav = music / ("clicks-" + std::to_string(i) + ".wav");
      torvex::test::write_wav(wav, stereo, 2, 44100);
      if (i % 3 == 1) {
        const fs::path flac = fs::path(wav).replace_extension(".flac");
        torvex::test::encode_flac(wav, flac);
        fs::remove(wav);
        files.push_back(flac);
      } else if (i % 3 == 2) {
        const fs::path mp3 = fs::path(wav).replace_extension(".mp3");
        torvex::test::encode_mp3(wav, mp3);
        fs::remove(wav);
        files.push_back(mp3);
      } else {
        files.push_back(wav);
      }
    }
    if (!torvex::ffi_prep::ffi_prep_initialize(data.path().string())) std::abort();
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

void wait_done(torvex::ffi::FfiResult<std::uint64_t> started) {
  if (!started) std::abort();
  for (;;) {
    const auto status = nlohmann::json::parse(torvex::ffi_prep::ffi_prep_job_status(*started).value());
    if (status["state"] != "running") {
      if (status["state"] != "done" || status["error_count"] != 0) {
        std::fprintf(stderr, "job ended %s\n", status.dump().c_str());
        std::abort();
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void import_and_analyse(benchmark::State& state, unsigned workers) {
  Fixture& f = fixture();
  torvex::prep_jobs::set_analysis_workers(workers);
  const std::string folders = nlohmann::json::array({f.music.path().string()}).dump();
  for (auto _ : state) {
    state.PauseTiming();
    (void)torvex::database::Database::open(f.data / "music_library.db").value().clear_all_tracks();
    state.ResumeTiming();
    wait_done(torvex::ffi_prep::ffi_prep_import_start(folders));
    wait_done(torvex::ffi_prep::ffi_prep_analyze_start(false));
  }
  state.SetItemsProcessed(state.iterations() * kTracks);
}

void BM_PrepAllWorkers(benchmark::State& state) { import_and_analyse(state, 0); }
void BM_PrepOneWorker(benchmark::State& state) { import_and_analyse(state, 1); }

void BM_FfprobeAubioSerial(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (const auto& file : f.files) {
      benchmark::DoNotOptimize(torvex::bench::run_or_die(
          "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration:stream=sample_rate,channels,bit_rate",
                               "-of", "json", file.string()}));
      benchmark::DoNotOptimize(torvex::bench::run_or_die("/usr/bin/aubio", {"tempo", "-i", file.string()}));
    }
  }
  state.SetItemsProcessed(state.iterations() * kTracks);
}

}  // namespace

BENCHMARK(BM_PrepAllWorkers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PrepOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FfprobeAubioSerial)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

TORVEX_BENCH_RATIO(BM_PrepAllWorkers, BM_FfprobeAubioSerial);
TORVEX_BENCH_RATIO(BM_PrepOneWorker, BM_FfprobeAubioSerial);
