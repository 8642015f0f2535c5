// Dictation's recogniser over 60 s of speech (pocketsphinx-testdata's
// LibriVox readings, one after another, at 48 kHz):
// - BM_RingResamplerDecoder: the speech as the microphone brings it, in
//   JACK's 128-frame periods, through the ring, cut into 1024-frame buffers,
//   each resampled to 16 kHz and decoded, with the hypothesis read after
//   each, as a capture runs it;
// - BM_BareDecoder, the anchor: the same speech at 16 kHz (resampled once,
//   beforehand) through a bare ps_process_raw loop in pieces of the same
//   size on a decoder of the same model.
// Both are timed in the CPU time of the thread that runs them (the machine
// may be busy with other work); run with
// --benchmark_enable_random_interleaving=true so that the two take turns. Targets: at most 1.15x the anchor; a
// real-time factor (CPU seconds per second of speech, printed as the
// counter "rtf") of at most 0.5.

#include <benchmark/benchmark.h>

#include <pocketsphinx.h>
#include <soxr.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "dictation/dictation.h"
#include "process_runner/process_runner.h"
#include "ratio_report.h"
#include "support/temp_dir.h"
#include "wav_io/wav_io.h"

namespace {

using namespace torvex;
namespace fs = std::filesystem;

constexpr double kSeconds = 60.0;
constexpr double kRate = 48000.0;
constexpr std::size_t kPeriod = 128;

struct Speech {
  std::vector<float> at48k;
  std::vector<std::int16_t> at16k;
};

const Speech& speech() {
  static const Speech made = [] {
    Speech s;
    test::TempDir dir;
    const fs::path folder = "/usr/share/pocketsphinx/test/data/librivox";
    process_runner::Command sox;
    sox.program = "/usr/bin/sox";
    for (int round = 0; round < 3; ++round) {
      for (const char* take : {"0870", "0880", "0890", "0920", "0930"}) {
        sox.arguments.push_back((folder / ("sense_and_sensibility_01_austen_64kb-" + std::string(take) + ".wav")).string());
      }
    }
    const fs::path out = dir / "speech.wav";
    for (const char* a : {"-r", "48000", "-b", "32", "-e", "floating-point"}) sox.arguments.emplace_back(a);
    sox.arguments.push_back(out.string());
    for (const char* a : {"trim", "0", "60"}) sox.arguments.emplace_back(a);
    auto ran = process_runner::run(sox);
    auto wav = ran && ran->success() ? wav_io::read_wav(out) : foundation::Result<wav_io::WavData>(foundation::Error("sox"));
    if (!wav || wav->sample_rate != 48000) {
      std::fprintf(stderr, "dictation bench: cannot make the speech (sox, pocketsphinx-testdata)\n");
      std::exit(1);
    }
    s.at48k = std::move(wav->samples);
    std::vector<float> low(static_cast<std::size_t>(std::ceil(static_cast<double>(s.at48k.size()) / 3.0)) + 64);
    std::size_t made_count = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_oneshot(kRate, dictation::kDecoderRate, 1, s.at48k.data(), s.at48k.size(), nullptr, low.data(), low.size(),
                 &made_count, &io, &quality, nullptr);
    s.at16k.resize(made_count);
    for (std::size_t i = 0; i < made_count; ++i) {
      s.at16k[i] = static_cast<std::int16_t>(std::clamp(std::round(low[i] * 32768.0f), -32768.0f, 32767.0f));
    }
    return s;
  }();
  return made;
}

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void report(benchmark::State& state, double seconds_per_run, const std::string& heard) {
  state.counters["rtf"] = seconds_per_run / kSeconds;
  if (heard.empty()) {
    std::fprintf(stderr, "dictation bench: nothing was heard\n");
    bench::mark_failed();
  }
}

void BM_RingResamplerDecoder(benchmark::State& state) {
  const Speech& s = speech();
  auto decoder = dictation::Decoder::load(dictation::model_folder());
  if (!decoder) {
    state.SkipWithError("no model");
    return;
  }
  std::string heard;
  double seconds = 0.0;
  for (auto _ : state) {
    const double start = thread_seconds();
    dictation::AudioRing ring(std::size_t{1} << 18);
    (*decoder)->start();
    dictation::Recognition recognition(**decoder, kRate);
    std::vector<float> buffer(dictation::kBufferFrames);
    for (std::size_t at = 0; at < s.at48k.size(); at += kPeriod) {
      ring.push(std::span<const float>(s.at48k).subspan(at, std::min(kPeriod, s.at48k.size() - at)));
      while (ring.available() >= dictation::kBufferFrames) {
        ring.pop(buffer);
        auto step = recognition.feed(buffer);
        if (step.transcript) heard = std::move(*step.transcript);
      }
    }
    (*decoder)->finish();
    seconds = thread_seconds() - start;
    state.SetIterationTime(seconds);
  }
  report(state, seconds, heard);
  std::printf("heard: %.120s...\n", heard.c_str());
}
BENCHMARK(BM_RingResamplerDecoder)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1)->Repetitions(5);

void BM_BareDecoder(benchmark::State& state) {
  const Speech& s = speech();
  const fs::path folder = dictation::model_folder();
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (folder / "en-us").c_str(), "-lm", (folder / "en-us.lm.bin").c_str(),
                  "-dict", (folder / "cmudict-en-us.dict").c_str(), "-logfn", "/dev/null", nullptr);
  ps_decoder_t* ps = config != nullptr ? ps_init(config) : nullptr;
  if (ps == nullptr) {
    state.SkipWithError("no model");
    return;
  }
  // The pieces a 1024-frame buffer at 48 kHz makes at 16 kHz.
  const std::size_t piece = dictation::kBufferFrames / 3;
  std::string heard;
  double seconds = 0.0;
  for (auto _ : state) {
    const double start = thread_seconds();
    ps_start_utt(ps);
    for (std::size_t at = 0; at < s.at16k.size(); at += piece) {
      ps_process_raw(ps, s.at16k.data() + at, std::min(piece, s.at16k.size() - at), FALSE, FALSE);
    }
    ps_end_utt(ps);
    int32 score = 0;
    const char* hyp = ps_get_hyp(ps, &score);
    heard = hyp != nullptr ? hyp : "";
    seconds = thread_seconds() - start;
    state.SetIterationTime(seconds);
  }
  report(state, seconds, heard);
  ps_free(ps);
  cmd_ln_free_r(config);
}
BENCHMARK(BM_BareDecoder)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1)->Repetitions(5);
TORVEX_BENCH_RATIO(BM_RingResamplerDecoder, BM_BareDecoder);

}  // namespace
