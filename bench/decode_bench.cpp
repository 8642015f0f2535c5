// Decoding a track to the engine's 48 kHz stereo float frames, against
// ffmpeg doing the same on one thread (`ffmpeg -threads 1 -i FILE -f f32le
// -ar 48000 -ac 2 -`), for FLAC, MP3 and Opus tracks of 1, 5 and 10
// minutes (bench/track_fixtures.h). Both sides are timed in CPU seconds: the
// decoding thread's own (its page faults included) and the ffmpeg child's,
// so that a loaded machine slows both alike. Goal: at most 1.0x.
//
// Also the tempo detection on the 5-minute FLAC against aubio's tempo tracker
// on the part of it that the detection reads: its first 60 s, cut by sox into
// a FLAC of its own.

#include <benchmark/benchmark.h>

#include <time.h>

#include <filesystem>
#include <string>

#include "bpm_detection/bpm_detection.h"
#include "decode/decode.h"
#include "ratio_report.h"
#include "run_tool.h"
#include "support/temp_dir.h"
#include "track_fixtures.h"

namespace {

namespace fs = std::filesystem;

using torvex::bench::TrackFormat;

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void decode(benchmark::State& state, TrackFormat format, int minutes) {
  const fs::path& path = torvex::bench::track_fixtures().track(format, minutes);
  for (auto _ : state) {
    const double before = thread_cpu_seconds();
    {
      auto audio = torvex::audio_engine::decode_to_stereo_48k(path);
      if (!audio) state.SkipWithError(audio.error().to_string().c_str());
      benchmark::DoNotOptimize(audio);
      // Released inside the timing: a load's buffer is given back too.
    }
    state.SetIterationTime(thread_cpu_seconds() - before);
  }
}

void ffmpeg(benchmark::State& state, TrackFormat format, int minutes) {
  const fs::path& path = torvex::bench::track_fixtures().track(format, minutes);
  for (auto _ : state) state.SetIterationTime(torvex::bench::ffmpeg_decode_cpu_seconds(path));
}

// BM_Decode<Format>_<N>min against BM_Ffmpeg<Format>_<N>min, for every
// format and length, each pair with its ratio.
const bool registered = [] {
  for (int minutes : {1, 5, 10}) {
    for (TrackFormat format : {TrackFormat::Flac, TrackFormat::Mp3, TrackFormat::Opus}) {
      const std::string suffix =
          std::string(torvex::bench::format_name(format)) + "_" + std::to_string(minutes) + "min";
      const std::string ours = "BM_Decode" + suffix;
      const std::string theirs = "BM_Ffmpeg" + suffix;
      benchmark::RegisterBenchmark(ours.c_str(), decode, format, minutes)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Repetitions(5);
      benchmark::RegisterBenchmark(theirs.c_str(), ffmpeg, format, minutes)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Repetitions(5);
      torvex::bench::ratio_pairs().push_back({ours, theirs});
    }
  }
  return true;
}();

void BM_DetectBpmFlac(benchmark::State& state) {
  const fs::path& path = torvex::bench::track_fixtures().track(TrackFormat::Flac, 5);
  for (auto _ : state) {
    auto r = torvex::bpm_detection::detect_bpm(path);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_AubioTempoFlac(benchmark::State& state) {
  if (!fs::exists("/usr/bin/aubio")) {
    state.SkipWithError("aubio is not installed");
    return;
  }
  static const torvex::test::TempDir dir;
  static const fs::path minute = [] {
    const fs::path out = dir.path() / "minute.flac";
    const fs::path& path = torvex::bench::track_fixtures().track(TrackFormat::Flac, 5);
    torvex::bench::run_or_die("/usr/bin/sox", {"-q", path.string(), out.string(), "trim", "0", "60"});
    return out;
  }();
  for (auto _ : state) torvex::bench::run_or_die("/usr/bin/aubio", {"tempo", "-i", minute.string()});
}

BENCHMARK(BM_DetectBpmFlac)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AubioTempoFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

TORVEX_BENCH_RATIO(BM_DetectBpmFlac, BM_AubioTempoFlac);

}  // namespace
