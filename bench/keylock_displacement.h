/*
 * Synthesises one click track, stretches it with two programs and measures how far each click lies
 * from the place the ratio assigns it. Both benchmark functions do all their stretching before the
 * timing loop, reduce each result to one channel and pass it to displacements(), collecting one
 * list per ratio. report_displacement() then pools the lists and hands the error itself to the
 * benchmark library as iteration time, so the milliseconds shown are a displacement and not a
 * running time. The lists must follow the order of kDisplacementRatios, because the report labels
 * them by index.
 */
#pragma once

// Where the beats land after a keylock stretch, as a deck plays it, beside
// soundstretch (SoundTouch's command-line program) on the same track: a
// 5-minute click track (124 BPM, 6 kHz clicks over a pad) stretched at
// ratios 0.92, 0.96, 1.04 and 1.08; every click's onset in the result
// against the beat's time divided by the ratio (where a deck's playhead puts
// it). The keylock's rendering is read as a deck reads it, as far ahead of
// the playhead as its lateness curve gives there. Manual time: the 99th
// percentile of the displacement's magnitude over the four ratios;
// counters: its median, maximum and mean (signed, positive = late), and the
// 99th percentile at each ratio. TORVEX_KEYLOCK_DISPLACEMENT_BENCHMARKS() registers both and
// their ratio. Needs /usr/bin/soundstretch (scripts/install-deps).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "audio_engine/keylock_stretch.h"
#include "autopilot/master_onsets.h"
#include "ratio_report.h"
#include "run_tool.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "wav_io/wav_io.h"

namespace torvex::bench::keylock_displacement {

using audio_engine::DeckAudio;
using audio_engine::keylock_rendering;
using audio_engine::make_sample_buffer;
using audio_engine::StereoFrame;

inline constexpr std::size_t kClickTrackFrames = 48000 * 60 * 5;

inline constexpr double kClickBpm = 124.0;
inline constexpr double kClickFirstBeat = 0.5;
inline constexpr float kDisplacementRatios[] = {0.92f, 0.96f, 1.04f, 1.08f};

inline const std::vector<float>& click_track() {
  static const std::vector<float> mono = [] {
    std::vector<float> x(kClickTrackFrames);
    for (std::size_t i = 0; i < kClickTrackFrames; ++i) {
      const double t = static_cast<double>(i) / 48000.0;
      x[i] = static_cast<float>(0.12 * std::sin(2.0 * std::numbers::pi * 250.0 * t) +
                                0.06 * std::sin(2.0 * std::numbers::pi * 375.0 * t));
    }
    // Each position is computed from the beat number and rounded once. A beat lasts 23225.806
    // frames, so adding up a rounded 23226 would drift by about 120 frames (2.5 ms) by beat 618,
    // and that would be measured as displacement.
    for (std::size_t beat = 0;; ++beat) {
      const auto at = static_cast<std::size_t>(
          std::llround((kClickFirstBeat + 60.0 / kClickBpm * static_cast<double>(beat)) * 48000.0));
      // Keeps the 1440 frames (30 ms) of a click inside the buffer. Beat 618 starts at frame
      // 14377548 and fits; beat 619 would start past the end, so the track holds 619 clicks.
      if (at + 1440 >= kClickTrackFrames) break;
      for (std::size_t k = 0; k < 1440; ++k) {
        x[at + k] += static_cast<float>(0.4 * torvex::test::generated_click(torvex::test::kIntroClickHz, k));
      }
    }
    return x;
  }();
  return mono;
}

// Every click's displacement in seconds in `stretched` (one channel), read
// `lateness_at(frame)` frames ahead of the playhead.
template <class Lateness>
std::vector<double> displacements(const std::vector<float>& stretched, double ratio, Lateness&& lateness_at) {
  const std::vector<double> env = torvex::test::band_envelope(stretched, torvex::test::kIntroClickHz);
  // Subtracted from every raw onset below, so that the detector's own delay in this band does not
  // count as lateness of the stretch.
  const double lag = torvex::test::onset_lag(torvex::test::kIntroClickHz);
  const double beat = 60.0 / kClickBpm * 48000.0 / ratio;
  std::vector<double> out;
  // Beat 0 is left out; measuring starts with the second click. At ratio 0.96 that click is
  // expected at 47225.8 / 0.96 = frame 49193.5.
  for (std::size_t k = 1;; ++k) {
    const double expected = (kClickFirstBeat * 48000.0 + 60.0 / kClickBpm * 48000.0 * static_cast<double>(k)) / ratio;
    // Stops once less than a whole beat follows the expected place, which also keeps the search
    // window below within the signal.
    if (expected + beat >= static_cast<double>(stretched.size())) break;
    // The window reaches 0.3 beat to either side, so neighbouring windows never overlap and one
    // onset cannot serve two beats. It also bounds what can be found: at ratio 0.96 a beat is
    // 24193.5 frames and the window about 7258 frames each way.
    const auto onset = torvex::test::raw_onset(env, static_cast<std::size_t>(expected - 0.3 * beat),
                                               static_cast<std::size_t>(expected + 0.3 * beat));
    // A click without a detected onset adds no value, so it shows only as a lower "clicks" count.
    // With no lateness, a corrected onset 48 frames after the expected place gives +0.001 s.
    if (onset) out.push_back((*onset - lag - lateness_at(expected) - expected) / 48000.0);
  }
  return out;
}

inline void report_displacement(benchmark::State& state, const std::vector<std::vector<double>>& by_ratio) {
  std::vector<double> all;
  double sum = 0.0;
  for (const auto& d : by_ratio) {
    all.insert(all.end(), d.begin(), d.end());
    for (double v : d) sum += v;
  }
  const double p99 = torvex::test::magnitude_quantile(all, 0.99);
  // The floor of one nanosecond keeps the time above zero, so a perfect result cannot put a zero
  // into the ratio of the two benchmarks.
  for (auto _ : state) state.SetIterationTime(std::max(p99, 1e-9));
  state.counters["clicks"] = static_cast<double>(all.size());
  state.counters["p50_ms"] = torvex::test::magnitude_quantile(all, 0.5) * 1000.0;
  state.counters["max_ms"] = torvex::test::magnitude_quantile(all, 1.0) * 1000.0;
  // Signed values are summed, so early and late clicks cancel out: a mean near zero shows no
  // common offset, not small errors.
  state.counters["mean_ms"] = all.empty() ? 0.0 : sum / static_cast<double>(all.size()) * 1000.0;
  for (std::size_t r = 0; r < by_ratio.size(); ++r) {
    // Rounded rather than truncated, since a float product may fall just under the whole number;
    // 0.92 gives the counter "p99_ms_at_92".
    const auto hundredths = static_cast<int>(std::lround(kDisplacementRatios[r] * 100.0f));
    state.counters["p99_ms_at_" + std::to_string(hundredths)] =
        torvex::test::magnitude_quantile(by_ratio[r], 0.99) * 1000.0;
  }
}

inline void BM_KeylockOnsetDisplacement(benchmark::State& state) {
  DeckAudio source;
  source.path = "/bench/clicks.wav";
  source.bpm = kClickBpm;
  source.samples = make_sample_buffer(torvex::test::stereo(click_track()));
  std::vector<std::vector<double>> by_ratio;
  for (float ratio : kDisplacementRatios) {
    const DeckAudio out = keylock_rendering(source, ratio);
    std::vector<float> left;
    left.reserve(out.samples->size());
    for (const StereoFrame& f : *out.samples) left.push_back(f.left);
    by_ratio.push_back(
        displacements(left, static_cast<double>(ratio), [&out](double frame) { return out.lateness_at(frame); }));
  }
  report_displacement(state, by_ratio);
}

inline void BM_SoundstretchOnsetDisplacement(benchmark::State& state) {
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
    // The same file is overwritten for each ratio, so it has to be read back before the next run.
    const std::filesystem::path out = dir / "stretched.wav";
    char tempo[32];
    // The program takes a signed percentage: 0.92 becomes "-tempo=-8.0000" and 1.04 becomes
    // "-tempo=+4.0000".
    std::snprintf(tempo, sizeof tempo, "-tempo=%+.4f", (static_cast<double>(ratio) - 1.0) * 100.0);
    torvex::bench::run_or_die("/usr/bin/soundstretch", {wav.string(), out.string(), tempo});
    auto read = torvex::wav_io::read_wav(out);
    // Zero channels would also make the stride of the loop below zero, and it would never end.
    if (!read || read->channels == 0) std::exit(1);
    std::vector<float> left;
    left.reserve(read->frames());
    for (std::size_t i = 0; i < read->samples.size(); i += read->channels) left.push_back(read->samples[i]);
    // The file is judged as written, with no read-ahead to subtract.
    by_ratio.push_back(displacements(left, static_cast<double>(ratio), [](double) { return 0.0; }));
  }
  report_displacement(state, by_ratio);
}

}  // namespace torvex::bench::keylock_displacement

// One iteration is enough because the value is fixed before the loop; letting the library look for
// an iteration count would call the functions again and repeat every stretch. The explicit names
// drop the namespace, matching the short names given to the ratio line. The caller supplies the
// final semicolon.
#define TORVEX_KEYLOCK_DISPLACEMENT_BENCHMARKS()                                     \
  BENCHMARK(::torvex::bench::keylock_displacement::BM_KeylockOnsetDisplacement)      \
      ->Name("BM_KeylockOnsetDisplacement")                                          \
      ->UseManualTime()                                                              \
      ->Iterations(1)                                                                \
      ->Repetitions(1)                                                               \
      ->Unit(benchmark::kMillisecond);                                               \
  BENCHMARK(::torvex::bench::keylock_displacement::BM_SoundstretchOnsetDisplacement) \
      ->Name("BM_SoundstretchOnsetDisplacement")                                     \
      ->UseManualTime()                                                              \
      ->Iterations(1)                                                                \
      ->Repetitions(1)                                                               \
      ->Unit(benchmark::kMillisecond);                                               \
  TORVEX_BENCH_RATIO(BM_KeylockOnsetDisplacement, BM_SoundstretchOnsetDisplacement)
