// A deck load from the call to the deck playing, wall-clock time, for
// 10-minute FLAC, MP3 and Opus tracks without a hint (so the load decodes the
// whole track, detects the tempo over 60 s and finds the first beat over
// 180 s), against ffmpeg decoding the same file on one thread (`ffmpeg
// -threads 1 -i FILE -f f32le -ar 48000 -ac 2 -`, wall-clock). Goal: under
// 1.5x. The engine runs on the virtual output, paced like the JACK dummy
// server (128 frames at 48000 Hz), so no audio server is needed.
//
// BM_LoadStepsInTurn_* runs the same three steps one after the other on the
// calling thread, as a load once did: the sum the concurrent load avoids.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "audio_engine/realtime_engine.h"
#include "audio_engine/virtual_output.h"
#include "bpm_detection/bpm_detection.h"
#include "deck_load/deck_load.h"
#include "decode/decode.h"
#include "ratio_report.h"
#include "track_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace torvex::audio_engine;
using torvex::bench::TrackFormat;
using Clock = std::chrono::steady_clock;

constexpr int kMinutes = 10;

std::shared_ptr<RealtimeEngine> bench_engine() {
  static auto engine = [] {
    auto e = RealtimeEngine::create(std::make_shared<VirtualOutputBackend>(VirtualOutputBackend::Options{}),
                                    std::nullopt, std::nullopt);
    return e ? *e : std::shared_ptr<RealtimeEngine>();
  }();
  return engine;
}

bool wait_for(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + std::chrono::minutes(2);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void load_to_playing(benchmark::State& state, TrackFormat format) {
  auto engine = bench_engine();
  if (!engine) {
    state.SkipWithError("the engine did not start on the virtual output");
    return;
  }
  const fs::path& path = torvex::bench::track_fixtures().track(format, kMinutes);
  const std::string text = path.string();
  DeckAudio blank;
  blank.path = "/bench/blank.wav";
  blank.samples = make_sample_buffer(std::vector<StereoFrame>(4800));
  for (auto _ : state) {
    // Untimed: the deck holds something else, so the timed load is seen arriving.
    state.PauseTiming();
    engine->load_deck_audio_direct(EngineDeck::A, blank, false);
    wait_for([&] { return engine->deck_snapshot(EngineDeck::A).track_path == blank.path.string(); });
    state.ResumeTiming();

    const auto t0 = Clock::now();
    if (!load_deck_with_analysis(*engine, EngineDeck::A, path, true, std::nullopt)) {
      state.SkipWithError("the load did not start");
      return;
    }
    const bool playing = wait_for([&] {
      const auto snapshot = engine->deck_snapshot(EngineDeck::A);
      return snapshot.playing && snapshot.track_path == text;
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!playing) {
      state.SkipWithError("the deck never played the track");
      return;
    }
    state.SetIterationTime(seconds);
  }
}

void steps_in_turn(benchmark::State& state, TrackFormat format) {
  const fs::path& path = torvex::bench::track_fixtures().track(format, kMinutes);
  for (auto _ : state) {
    auto audio = decode_to_stereo_48k(path);
    auto bpm = torvex::bpm_detection::detect_bpm(path);
    if (!audio || !bpm) {
      state.SkipWithError("the track did not decode or had no tempo");
      return;
    }
    auto first_beat = derive_first_beat_offset_seconds(path, bpm->bpm);
    benchmark::DoNotOptimize(first_beat);
    benchmark::DoNotOptimize(audio);
  }
}

void ffmpeg_wall(benchmark::State& state, TrackFormat format) {
  const fs::path& path = torvex::bench::track_fixtures().track(format, kMinutes);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    torvex::bench::ffmpeg_decode_cpu_seconds(path);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}

const bool registered = [] {
  for (TrackFormat format : {TrackFormat::Flac, TrackFormat::Mp3, TrackFormat::Opus}) {
    const std::string suffix = std::string(torvex::bench::format_name(format)) + "_" + std::to_string(kMinutes) + "min";
    const std::string load = "BM_LoadToPlaying" + suffix;
    const std::string in_turn = "BM_LoadStepsInTurn" + suffix;
    const std::string anchor = "BM_FfmpegWall" + suffix;
    benchmark::RegisterBenchmark(load.c_str(), load_to_playing, format)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(5);
    benchmark::RegisterBenchmark(in_turn.c_str(), steps_in_turn, format)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5);
    benchmark::RegisterBenchmark(anchor.c_str(), ffmpeg_wall, format)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(5);
    torvex::bench::ratio_pairs().push_back({load, anchor});
    torvex::bench::ratio_pairs().push_back({in_turn, anchor});
  }
  return true;
}();

}  // namespace
