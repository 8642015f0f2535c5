// Tempo detection of a five-minute track against the reference programs on
// the same file: aubio's tempo tracker (`aubio tempo`) and bpm-tools' `bpm`,
// which reads raw mono 32-bit float samples at 44.1 kHz and so is fed by sox
// decoding the file, as bpm-tools' own tagging script does (the run with the
// samples decoded beforehand shows the program alone). detect_bpm decodes
// only the first 60 s, so the reference programs are given those 60 s: the
// same track's first minute as a FLAC of its own.
//
// Then the autocorrelation itself on the same 60 s buffer: with the beat-lag
// choice, the sub-frame refinement and the period fit, against the plain scan
// (envelope, whole-frame lag scan, harmonic correction) that precedes them.
//
// The fixture (a FLAC of 5 minutes at 44.1 kHz stereo: a kick on every beat
// at 126 BPM, a quieter noise hat on the off-beats, a pad and noise under
// them) is made once per run with flac.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bpm_detection/bpm_detection.h"
#include "process_runner/process_runner.h"
#include "ratio_report.h"
#include "run_tool.h"
#include "support/click_track.h"
#include "support/temp_dir.h"
#include "wav_io/wav_io.h"

namespace {

namespace fs = std::filesystem;

using torvex::bench::run_or_die;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

struct Fixture {
  torvex::test::TempDir dir;
  fs::path flac, minute_flac, minute_raw;
  torvex::bpm_detection::AnalysisBuffer first_minute;

  Fixture() {
    constexpr std::uint32_t kRate = 44100;
    constexpr double kSeconds = 300.0;
    const std::vector<float> drums = torvex::test::kick_and_hat(126.0, kRate, kSeconds, 0.25);
    torvex::wav_io::WavData wav;
    wav.sample_rate = kRate;
    wav.channels = 2;
    wav.format = torvex::wav_io::SampleFormat::Pcm16;
    wav.samples.resize(drums.size() * 2);
    std::mt19937 gen(42);
    std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
    for (std::size_t i = 0; i < drums.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double pad =
          0.08 * std::sin(2.0 * std::numbers::pi * 220.0 * t) + 0.05 * std::sin(2.0 * std::numbers::pi * 329.6 * t);
      wav.samples[2 * i] = drums[i] + static_cast<float>(pad) + noise(gen);
      wav.samples[2 * i + 1] = drums[i] - static_cast<float>(pad) + noise(gen);
    }
    const fs::path src = dir / "track.wav";
    if (!torvex::wav_io::write_wav(src, wav)) std::exit(1);
    flac = dir / "track.flac";
    minute_flac = dir / "minute.flac";
    minute_raw = dir / "minute.f32";
    run_or_die("/usr/bin/flac", {"--silent", "--force", "-o", flac.string(), "--", src.string()});
    run_or_die("/usr/bin/sox", {"-q", flac.string(), minute_flac.string(), "trim", "0", "60"});
    run_or_die("/usr/bin/sox",
               {"-q", minute_flac.string(), "-t", "raw", "-r", "44100", "-e", "float", "-c", "1", minute_raw.string()});
    auto buffer = torvex::bpm_detection::extract_audio_samples(flac);
    if (!buffer) {
      std::fprintf(stderr, "%s\n", buffer.error().to_string().c_str());
      std::exit(1);
    }
    first_minute = std::move(*buffer);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

bool have(const char* program, benchmark::State& state) {
  if (fs::exists(program)) return true;
  state.SkipWithError((std::string(program) + " is not installed (scripts/install-deps)").c_str());
  return false;
}

// Every benchmark takes the fixture before its timed loop: the first one
// would otherwise time making it.
void BM_DetectBpm(benchmark::State& state) {
  const fs::path& flac = fixture().flac;
  for (auto _ : state) {
    auto r = torvex::bpm_detection::detect_bpm(flac);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_AubioTempo(benchmark::State& state) {
  if (!have("/usr/bin/aubio", state)) return;
  const std::string flac = fixture().minute_flac.string();
  for (auto _ : state) run_or_die("/usr/bin/aubio", {"tempo", "-i", flac});
}

void BM_SoxIntoBpmTools(benchmark::State& state) {
  if (!have("/usr/bin/bpm", state) || !have("/usr/bin/sox", state)) return;
  const std::string pipeline =
      "/usr/bin/sox -q " + quoted(fixture().minute_flac) + " -t raw -r 44100 -e float -c 1 - | /usr/bin/bpm";
  for (auto _ : state) run_or_die("/bin/sh", {"-c", pipeline});
}

void BM_BpmToolsOnDecodedSamples(benchmark::State& state) {
  if (!have("/usr/bin/bpm", state)) return;
  const std::string command = "/usr/bin/bpm < " + quoted(fixture().minute_raw);
  for (auto _ : state) run_or_die("/bin/sh", {"-c", command});
}

// The plain scan: the 10 ms energy envelope, the whole-frame lag scan over
// 60..180 BPM, the confidence and the harmonic correction of the best lag's
// tempo, with nothing after the scan.
torvex::bpm_detection::BPMResult scan_only(const std::vector<float>& samples, double sample_rate) {
  const auto hop = static_cast<std::size_t>(sample_rate * 0.01);
  std::vector<float> env;
  env.reserve(samples.size() / hop + 1);
  for (std::size_t start = 0; start < samples.size(); start += hop) {
    const std::size_t end = std::min(samples.size(), start + hop);
    float sum = 0.0f;
    for (std::size_t i = start; i < end; ++i) sum += samples[i] * samples[i];
    env.push_back(sum / static_cast<float>(end - start));
  }
  const std::size_t len = env.size();
  const double fps = sample_rate / static_cast<double>(hop);
  const auto min_lag = static_cast<std::size_t>(fps / 3.0);
  const auto max_lag = static_cast<std::size_t>(fps);
  float best = 0.0f;
  std::size_t best_lag = min_lag;
  for (std::size_t lag = min_lag; lag <= max_lag && lag < len; ++lag) {
    float sum = 0.0f;
    for (std::size_t i = 0; i + lag < len; ++i) sum += env[i] * env[i + lag];
    const float c = sum / static_cast<float>(len - lag);
    if (c > best) {
      best = c;
      best_lag = lag;
    }
  }
  float env_sum = 0.0f;
  for (float e : env) env_sum += e;
  const float mean = env_sum / static_cast<float>(len);
  const float confidence = std::clamp(100.0f * best / mean, 0.0f, 100.0f);
  const double period = static_cast<double>(hop) * static_cast<double>(best_lag) / sample_rate;
  return {torvex::bpm_detection::correct_bpm_harmonic(60.0 / period), confidence, "autocorrelation"};
}

void BM_Autocorrelation(benchmark::State& state) {
  const auto& buffer = fixture().first_minute;
  for (auto _ : state) {
    auto r = torvex::bpm_detection::detect_bpm_autocorrelation(buffer.samples, buffer.sample_rate);
    benchmark::DoNotOptimize(r);
  }
}

void BM_AutocorrelationScanOnly(benchmark::State& state) {
  const auto& buffer = fixture().first_minute;
  for (auto _ : state) {
    auto r = scan_only(buffer.samples, buffer.sample_rate);
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_DetectBpm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AubioTempo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoxIntoBpmTools)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BpmToolsOnDecodedSamples)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Autocorrelation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutocorrelationScanOnly)->Unit(benchmark::kMillisecond);

TORVEX_BENCH_RATIO(BM_DetectBpm, BM_AubioTempo);
TORVEX_BENCH_RATIO(BM_DetectBpm, BM_SoxIntoBpmTools);
TORVEX_BENCH_RATIO(BM_DetectBpm, BM_BpmToolsOnDecodedSamples);
TORVEX_BENCH_RATIO(BM_Autocorrelation, BM_AutocorrelationScanOnly);

}  // namespace
