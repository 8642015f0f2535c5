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
// Where the beats land: a 5-minute click track (124 BPM, 6 kHz clicks over
// a pad) stretched at ratios 0.92, 0.96, 1.04 and 1.08 by the keylock and by
// soundstretch; every click's onset in the result against the beat's time
// divided by the ratio (where a deck's playhead puts it). Manual time: the
// 99th percentile of the displacement's magnitude over the four ratios;
// counters: its median, maximum and mean (signed, positive = late), and the
// 99th percentile at each ratio.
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
#include "autopilot/master_onsets.h"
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

constexpr double kClickBpm = 124.0;
constexpr double kClickFirstBeat = 0.5;
constexpr float kDisplacementRatios[] = {0.92f, 0.96f, 1.04f, 1.08f};

const std::vector<float>& click_track() {
  static const std::vector<float> mono = [] {
    std::vector<float> x(kTrackFrames);
    for (std::size_t i = 0; i < kTrackFrames; ++i) {
      const double t = static_cast<double>(i) / 48000.0;
      x[i] = static_cast<float>(0.12 * std::sin(2.0 * std::numbers::pi * 250.0 * t) +
                                0.06 * std::sin(2.0 * std::numbers::pi * 375.0 * t));
    }
    for (std::size_t beat = 0;; ++beat) {
      const auto at = static_cast<std::size_t>(
          std::llround((kClickFirstBeat + 60.0 / kClickBpm * static_cast<double>(beat)) * 48000.0));
      if (at + 1440 >= kTrackFrames) break;
      for (std::size_t k = 0; k < 1440; ++k) {
        x[at + k] += static_cast<float>(0.4 * torvex::test::generated_click(torvex::test::kIntroClickHz, k));
      }
    }
    return x;
  }();
  return mono;
}

// Every click's displacement in seconds in `stretched` (one channel).
std::vector<double> displacements(const std::vector<float>& stretched, double ratio) {
  const std::vector<double> env = torvex::test::band_envelope(stretched, torvex::test::kIntroClickHz);
  const double lag = torvex::test::onset_lag(torvex::test::kIntroClickHz);
  const double beat = 60.0 / kClickBpm * 48000.0 / ratio;
  std::vector<double> out;
  for (std::size_t k = 1;; ++k) {
    const double expected = (kClickFirstBeat * 48000.0 + 60.0 / kClickBpm * 48000.0 * static_cast<double>(k)) / ratio;
    if (expected + beat >= static_cast<double>(stretched.size())) break;
    const auto onset = torvex::test::raw_onset(env, static_cast<std::size_t>(expected - 0.3 * beat),
                                               static_cast<std::size_t>(expected + 0.3 * beat));
    if (onset) out.push_back((*onset - lag - expected) / 48000.0);
  }
  return out;
}

void report_displacement(benchmark::State& state, const std::vector<std::vector<double>>& by_ratio) {
  std::vector<double> all;
  double sum = 0.0;
  for (const auto& d : by_ratio) {
    all.insert(all.end(), d.begin(), d.end());
    for (double v : d) sum += v;
  }
  const double p99 = torvex::test::magnitude_quantile(all, 0.99);
  for (auto _ : state) state.SetIterationTime(std::max(p99, 1e-9));
  state.counters["clicks"] = static_cast<double>(all.size());
  state.counters["p50_ms"] = torvex::test::magnitude_quantile(all, 0.5) * 1000.0;
  state.counters["max_ms"] = torvex::test::magnitude_quantile(all, 1.0) * 1000.0;
  state.counters["mean_ms"] = all.empty() ? 0.0 : sum / static_cast<double>(all.size()) * 1000.0;
  for (std::size_t r = 0; r < by_ratio.size(); ++r) {
    const auto hundredths = static_cast<int>(std::lround(kDisplacementRatios[r] * 100.0f));
    state.counters["p99_ms_at_" + std::to_string(hundredths)] =
        torvex::test::magnitude_quantile(by_ratio[r], 0.99) * 1000.0;
  }
}

void BM_KeylockOnsetDisplacement(benchmark::State& state) {
  DeckAudio source;
  source.path = "/bench/clicks.wav";
  source.bpm = kClickBpm;
  source.samples = make_sample_buffer(torvex::test::stereo(click_track()));
  std::vector<std::vector<double>> by_ratio;
  for (float ratio : kDisplacementRatios) {
    const KeylockStretch out = keylock_stretch(source, ratio);
    std::vector<float> left;
    left.reserve(out.samples->size());
    for (const StereoFrame& f : *out.samples) left.push_back(f.left);
    by_ratio.push_back(displacements(left, static_cast<double>(ratio)));
  }
  report_displacement(state, by_ratio);
}

void BM_SoundstretchOnsetDisplacement(benchmark::State& state) {
  torvex::test::TempDir dir;
  const std::filesystem::path wav = dir / "clicks.wav";
  torvex::wav_io::WavData data;
  data.sample_rate = 48000;
  data.channels = 2;
  data.format = torvex::wav_io::SampleFormat::Float32;
  for (float v : click_track()) {
    data.samples.push_back(v);
    data.samples.push_back(v);
  }
  if (!torvex::wav_io::write_wav(wav, data)) std::exit(1);
  std::vector<std::vector<double>> by_ratio;
  for (float ratio : kDisplacementRatios) {
    const std::filesystem::path out = dir / "stretched.wav";
    char tempo[32];
    std::snprintf(tempo, sizeof tempo, "-tempo=%+.4f", (static_cast<double>(ratio) - 1.0) * 100.0);
    torvex::bench::run_or_die("/usr/bin/soundstretch", {wav.string(), out.string(), tempo});
    auto read = torvex::wav_io::read_wav(out);
    if (!read || read->channels == 0) std::exit(1);
    std::vector<float> left;
    left.reserve(read->frames());
    for (std::size_t i = 0; i < read->samples.size(); i += read->channels) left.push_back(read->samples[i]);
    by_ratio.push_back(displacements(left, static_cast<double>(ratio)));
  }
  report_displacement(state, by_ratio);
}

BENCHMARK(BM_KeylockRenderingAt106)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_KeylockRenderingAt094)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_KeylockSegmentSearchAt106)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_KeylockedRateChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_SoundstretchTempoPlus6)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_CopyFiveMinuteTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_KeylockOnsetDisplacement)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoundstretchOnsetDisplacement)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);
TORVEX_BENCH_RATIO(BM_KeylockRenderingAt106, BM_SoundstretchTempoPlus6);
TORVEX_BENCH_RATIO(BM_KeylockSegmentSearchAt106, BM_SoundstretchTempoPlus6);
TORVEX_BENCH_RATIO(BM_KeylockedRateChange, BM_SoundstretchTempoPlus6);
TORVEX_BENCH_RATIO(BM_KeylockRenderingAt106, BM_CopyFiveMinuteTrack);
TORVEX_BENCH_RATIO(BM_KeylockOnsetDisplacement, BM_SoundstretchOnsetDisplacement);

}  // namespace
