// The keylock time stretch of a whole 5-minute stereo track (14.4 million
// frames at 48000 Hz), as a keylocked deck's rate change runs it on the
// caller's thread, against soundstretch (SoundTouch's command-line program)
// doing the same job: the same track as a 32-bit float WAV, tempo +6 %
// (ratio 1.06), the stretched track written to a WAV beside it. Wall-clock
// time for both: what a caller waits for.
//   end to end: the whole rendering (search, buffers, stem-free output, gain);
//   the stretch alone: the segment search with its overlap-add, the part of a
//   stretch that runs on one thread, without the output buffers;
//   a keylocked rate change: how long RealtimeEngine::set_deck_rate holds
//   its caller (the facade's tempo worker, the MIDI rate worker) when the
//   deck has the track loaded with keylock on, on an engine playing into the
//   virtual output.
// "s/track_min" is the time per minute of source audio. A plain copy of the
// track into a new buffer, the least any re-rendering of the track costs,
// stays as a second anchor.
// Where the beats land (keylock_displacement.h): a 5-minute click track
// stretched at ratios 0.92 to 1.08 by the keylock, read as a deck reads it,
// and by soundstretch.
// Run: ./build/bench/bench_keylock (soundstretch from scripts/install-deps).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "audio_engine/audio_engine.h"
#include "audio_engine/virtual_output.h"
#include "keylock_displacement.h"
#include "ratio_report.h"
#include "run_tool.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "wav_io/wav_io.h"

namespace {

using namespace torvex::audio_engine;

constexpr std::size_t kTrackFrames = 48000 * 60 * 5;
constexpr double kTrackMinutes = 5.0;
constexpr int kRepetitions = 5;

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

// The same track as a WAV file for soundstretch, written once per run.
struct TrackFile {
  torvex::test::TempDir dir;
  std::filesystem::path wav = dir / "five-minutes.wav";
  std::filesystem::path stretched = dir / "stretched.wav";

  TrackFile() {
    torvex::wav_io::WavData data;
    data.sample_rate = 48000;
    data.channels = 2;
    data.format = torvex::wav_io::SampleFormat::Float32;
    data.samples.reserve(kTrackFrames * 2);
    for (const StereoFrame& f : *five_minute_track().samples) {
      data.samples.push_back(f.left);
      data.samples.push_back(f.right);
    }
    if (!torvex::wav_io::write_wav(wav, data)) std::exit(1);
  }
};

const TrackFile& track_file() {
  static const TrackFile file;
  return file;
}

void per_track_minute(benchmark::State& state) {
  state.counters["s/track_min"] = benchmark::Counter(kTrackMinutes * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_KeylockRenderingAt106(benchmark::State& state) {
  const DeckAudio& track = five_minute_track();
  for (auto _ : state) {
    DeckAudio out = keylock_rendering(track, 1.06f);
    benchmark::DoNotOptimize(out.samples->data());
  }
  per_track_minute(state);
}

void BM_KeylockRenderingAt094(benchmark::State& state) {
  const DeckAudio& track = five_minute_track();
  for (auto _ : state) {
    DeckAudio out = keylock_rendering(track, 0.94f);
    benchmark::DoNotOptimize(out.samples->data());
  }
  per_track_minute(state);
}

void BM_KeylockSegmentSearchAt106(benchmark::State& state) {
  const DeckAudio& track = five_minute_track();
  for (auto _ : state) {
    auto positions = detail::keylock_segment_positions(track, 1.06f);
    benchmark::DoNotOptimize(positions.data());
  }
  per_track_minute(state);
}

void BM_KeylockedRateChange(benchmark::State& state) {
  auto engine = RealtimeEngine::create(std::make_shared<VirtualOutputBackend>(), std::nullopt, std::nullopt);
  if (!engine) {
    state.SkipWithError(engine.error().to_string().c_str());
    return;
  }
  const EngineDeck deck = EngineDeck::A;
  (*engine)->load_deck_audio_direct(deck, five_minute_track(), false);
  (*engine)->set_keylock(deck, true);
  // Two rates of the 8 % range in turn, so that every change restretches.
  bool up = false;
  for (auto _ : state) {
    up = !up;
    (*engine)->set_deck_rate(deck, up ? 1.06f : 1.055f);
  }
  per_track_minute(state);
}

void BM_SoundstretchTempoPlus6(benchmark::State& state) {
  const TrackFile& file = track_file();
  for (auto _ : state) {
    torvex::bench::run_or_die("/usr/bin/soundstretch", {file.wav.string(), file.stretched.string(), "-tempo=+6"});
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

BENCHMARK(BM_KeylockRenderingAt106)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_KeylockRenderingAt094)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_KeylockSegmentSearchAt106)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_KeylockedRateChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_SoundstretchTempoPlus6)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_CopyFiveMinuteTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
TORVEX_KEYLOCK_DISPLACEMENT_BENCHMARKS();
TORVEX_BENCH_RATIO(BM_KeylockRenderingAt106, BM_SoundstretchTempoPlus6);
TORVEX_BENCH_RATIO(BM_KeylockSegmentSearchAt106, BM_SoundstretchTempoPlus6);
TORVEX_BENCH_RATIO(BM_KeylockedRateChange, BM_SoundstretchTempoPlus6);
TORVEX_BENCH_RATIO(BM_KeylockRenderingAt106, BM_CopyFiveMinuteTrack);

}  // namespace
