// A restart with sixteen stored sampler pads of 20 s each: from
// ffi_engine_start to the last pad loaded (each file decoded and read again
// for its tempo), measured in a fresh process per run (clip_restore_child),
// against decoding the same files in turn with
//   ffmpeg -i F -f f32le -ar 48000 -ac 2 -y /dev/null
// Target: within 2.5x.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>

#include "database/database.h"
#include "ffi/clip_settings.h"
#include "process_runner/process_runner.h"
#include "ratio_report.h"
#include "support/temp_dir.h"
#include "wav_io/wav_io.h"

namespace {

namespace fs = std::filesystem;

// The input both benchmarks share: a data folder whose library holds one settings row per pad, and
// the sixteen WAV files those rows name. The child is given only the folder and finds the clips
// through the rows, while the ffmpeg side walks the paths in clips, so both work on the same
// files.
struct Fixtures {
  torvex::test::TempDir dir;
  fs::path data;
  std::vector<fs::path> clips;

  Fixtures() {
    data = dir.path() / "data";
    fs::create_directories(data);
    auto db = torvex::database::Database::open(data / "music_library.db");
    if (!db) {
      std::fprintf(stderr, "library: %s\n", db.error().to_string().c_str());
      std::exit(1);
    }
    // A fixed seed gives the same noise on every run. The generator is not reset between slots, so
    // no two files share their noise.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (int slot = 0; slot < 16; ++slot) {
      torvex::wav_io::WavData wav;
      wav.sample_rate = 44100;
      wav.format = torvex::wav_io::SampleFormat::Pcm16;
      const std::size_t frames = 44100 * 20;
      wav.samples.resize(frames * 2);
      // Each pad has its own tempo: slot 0 at 100 BPM has a beat of 0.6 s, slot 15 at 145 BPM one
      // of about 0.414 s.
      const double beat = 60.0 / (100.0 + 3.0 * slot);
      for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        // Time since the last beat. Decay and sine both restart from it, so each thump begins at
        // zero and peaks below 0.5; with the noise the sum stays under 0.55 and cannot clip in 16
        // bits.
        const double in_beat = std::fmod(t, beat);
        const auto v =
            static_cast<float>(0.5 * std::exp(-in_beat * 30.0) * std::sin(2.0 * std::numbers::pi * 60.0 * in_beat)) +
            noise(gen);
        wav.samples[2 * i] = wav.samples[2 * i + 1] = v;
      }
      const fs::path path = dir.path() / ("pad" + std::to_string(slot) + ".wav");
      if (!torvex::wav_io::write_wav(path, wav)) std::exit(1);
      clips.push_back(path);
      const auto row = torvex::ffi::build_clip_slot_setting(0.8f, 0.0f, torvex::clip_engine::ClipPlayMode::OneShot,
                                                            path.string(), std::nullopt, 0);
      if (!db->set_setting(torvex::ffi::clip_setting_key(static_cast<std::uint8_t>(slot)), row)) std::exit(1);
    }
  }
};

// Built on the first call, which both benchmarks make before their loops, so generating the files
// is not timed.
Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

void BM_RestoreSixteenPads(benchmark::State& state) {
  const Fixtures& f = fixtures();
  for (auto _ : state) {
    torvex::process_runner::Command c;
    c.program = TORVEX_CLIP_RESTORE_CHILD;
    c.arguments = {f.data.string()};
    c.standard_output.capture = true;
    auto r = torvex::process_runner::run(c);
    if (!r || !r->success()) {
      state.SkipWithError("the restore child failed");
      return;
    }
    // The child prints its own measurement, which leaves process start and core initialisation out
    // of the figure.
    state.SetIterationTime(std::stod(r->standard_output));
  }
}

void BM_FfmpegDecodeSixteenInTurn(benchmark::State& state) {
  const Fixtures& f = fixtures();
  for (auto _ : state) {
    for (const fs::path& clip : f.clips) {
      torvex::process_runner::Command c;
      c.program = "/usr/bin/ffmpeg";
      c.arguments = {"-v", "quiet", "-i", clip.string(), "-f", "f32le", "-ar", "48000", "-ac", "2", "-y", "/dev/null"};
      auto r = torvex::process_runner::run(c);
      if (!r || !r->success()) {
        state.SkipWithError("ffmpeg failed");
        return;
      }
    }
  }
}

}  // namespace

// Manual time makes the child's printed seconds count; five iterations mean five fresh processes.
BENCHMARK(BM_RestoreSixteenPads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FfmpegDecodeSixteenInTurn)->Unit(benchmark::kMillisecond)->Iterations(5);
TORVEX_BENCH_RATIO(BM_RestoreSixteenPads, BM_FfmpegDecodeSixteenInTurn);
