// The keylock time stretch of a whole 5-minute stereo track (14.4 million
// frames at 48000 Hz), as a keylocked deck's rate change runs it on the
// caller's thread. "s/track_min" is the time per minute of source audio.
// Compared with a plain copy of the track into a new buffer, the least any
// re-rendering of the track costs.

#include <benchmark/benchmark.h>

#include <vector>

#include "audio_engine/keylock_stretch.h"
#include "ratio_report.h"
#include "support/signals.h"

namespace {

using namespace torvex::audio_engine;

constexpr std::size_t kTrackFrames = 48000 * 60 * 5;
constexpr double kTrackMinutes = 5.0;

// Tones over noise, so that the correlation search has something to find.
const DeckAudio& five_minute_track() {
  static const DeckAudio track = [] {
    const auto a = torvex::test::sine(220.0, kTrackFrames, 0.3f);
    const auto b = torvex::test::sine(331.0, kTrackFrames, 0.2f);
    const auto hiss = torvex::test::noise(kTrackFrames, 0.05f, 42);
    std::vector<float> left(kTrackFrames);
    std::vector<float> right(kTrackFrames);
    for (std::size_t i = 0; i < kTrackFrames; ++i) {
      left[i] = a[i] + hiss[i];
      right[i] = b[i] + hiss[i];
    }
    DeckAudio audio;
    audio.path = "/bench/five-minutes.wav";
    audio.bpm = 124.0;
    audio.samples = make_sample_buffer(torvex::test::stereo(left, right));
    return audio;
  }();
  return track;
}

void per_track_minute(benchmark::State& state) {
  state.counters["s/track_min"] = benchmark::Counter(kTrackMinutes * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_KeylockStretchFiveMinutesAt106(benchmark::State& state) {
  const DeckAudio& track = five_minute_track();
  for (auto _ : state) {
    DeckAudio out = keylock_rendering(track, 1.06f);
    benchmark::DoNotOptimize(out.samples->data());
  }
  per_track_minute(state);
}

void BM_KeylockStretchFiveMinutesAt094(benchmark::State& state) {
  const DeckAudio& track = five_minute_track();
  for (auto _ : state) {
    DeckAudio out = keylock_rendering(track, 0.94f);
    benchmark::DoNotOptimize(out.samples->data());
  }
  per_track_minute(state);
}

void BM_CopyFiveMinuteTrack(benchmark::State& state) {
  const DeckAudio& track = five_minute_track();
  for (auto _ : state) {
    SampleBuffer copy = make_sample_buffer(std::vector<StereoFrame>(*track.samples));
    benchmark::DoNotOptimize(copy->data());
  }
  per_track_minute(state);
}

BENCHMARK(BM_KeylockStretchFiveMinutesAt106)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeylockStretchFiveMinutesAt094)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyFiveMinuteTrack)->Unit(benchmark::kMillisecond)->UseRealTime();
TORVEX_BENCH_RATIO(BM_KeylockStretchFiveMinutesAt106, BM_CopyFiveMinuteTrack);

}  // namespace
