// Decoding and tempo detection of a five-minute track, against the reference
// programs on the same files: ffmpeg decoding to 48 kHz stereo float, and
// aubio's tempo tracker. The fixtures (FLAC and MP3 of 5 minutes of a beat
// with noise and tones at 44.1 kHz) are made once per run with flac and lame.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>

#include "bpm_detection/bpm_detection.h"
#include "decode/decode.h"
#include "process_runner/process_runner.h"
#include "ratio_report.h"
#include "support/temp_dir.h"
#include "wav_io/wav_io.h"

namespace {

namespace fs = std::filesystem;

void run_or_die(const std::string& program, std::vector<std::string> args) {
  torvex::process_runner::Command c;
  c.program = program;
  c.arguments = std::move(args);
  c.standard_error.capture = true;
  c.time_limit = std::chrono::minutes(5);
  auto r = torvex::process_runner::run(c);
  if (!r || !r->success()) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(),
                 r ? (r->describe() + " " + r->standard_error).c_str() : r.error().to_string().c_str());
    std::exit(1);
  }
}

struct Fixtures {
  torvex::test::TempDir dir;
  fs::path flac, mp3;

  Fixtures() {
    constexpr std::uint32_t kRate = 44100;
    constexpr std::size_t kFrames = std::size_t{kRate} * 300;
    torvex::wav_io::WavData wav;
    wav.sample_rate = kRate;
    wav.channels = 2;
    wav.format = torvex::wav_io::SampleFormat::Pcm16;
    wav.samples.resize(kFrames * 2);
    std::mt19937 gen(42);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    const double beat = 60.0 / 126.0;
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double in_beat = std::fmod(t, beat);
      const double kick = std::exp(-in_beat * 30.0) * std::sin(2.0 * std::numbers::pi * 60.0 * in_beat);
      const double pad =
          0.1 * std::sin(2.0 * std::numbers::pi * 220.0 * t) + 0.05 * std::sin(2.0 * std::numbers::pi * 330.0 * t);
      wav.samples[2 * i] = static_cast<float>(0.6 * kick + pad) + noise(gen);
      wav.samples[2 * i + 1] = static_cast<float>(0.6 * kick - pad) + noise(gen);
    }
    const fs::path src = dir / "track.wav";
    if (!torvex::wav_io::write_wav(src, wav)) std::exit(1);
    flac = dir / "track.flac";
    mp3 = dir / "track.mp3";
    run_or_die("/usr/bin/flac", {"--silent", "--force", "-o", flac.string(), "--", src.string()});
    run_or_die("/usr/bin/lame", {"--silent", "-b", "320", "--cbr", src.string(), mp3.string()});
  }
};

const Fixtures& fixtures() {
  static const Fixtures f;
  return f;
}

void decode(benchmark::State& state, const fs::path& path) {
  for (auto _ : state) {
    auto audio = torvex::audio_engine::decode_to_stereo_48k(path);
    if (!audio) state.SkipWithError(audio.error().to_string().c_str());
    benchmark::DoNotOptimize(audio);
  }
}

void ffmpeg(benchmark::State& state, const fs::path& path) {
  for (auto _ : state) {
    run_or_die("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", path.string(), "-f", "f32le", "-ar", "48000", "-ac",
                                   "2", "-y", "/dev/null"});
  }
}

void BM_DecodeFlac(benchmark::State& state) { decode(state, fixtures().flac); }
void BM_FfmpegFlac(benchmark::State& state) { ffmpeg(state, fixtures().flac); }
void BM_DecodeMp3(benchmark::State& state) { decode(state, fixtures().mp3); }
void BM_FfmpegMp3(benchmark::State& state) { ffmpeg(state, fixtures().mp3); }

void BM_DetectBpmFlac(benchmark::State& state) {
  for (auto _ : state) {
    auto r = torvex::bpm_detection::detect_bpm(fixtures().flac);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_AubioTempoFlac(benchmark::State& state) {
  if (!fs::exists("/usr/bin/aubio")) {
    state.SkipWithError("aubio is not installed");
    return;
  }
  for (auto _ : state) run_or_die("/usr/bin/aubio", {"tempo", "-i", fixtures().flac.string()});
}

BENCHMARK(BM_DecodeFlac)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegFlac)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegMp3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectBpmFlac)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AubioTempoFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

TORVEX_BENCH_RATIO(BM_DecodeFlac, BM_FfmpegFlac);
TORVEX_BENCH_RATIO(BM_DecodeMp3, BM_FfmpegMp3);
TORVEX_BENCH_RATIO(BM_DetectBpmFlac, BM_AubioTempoFlac);

}  // namespace
