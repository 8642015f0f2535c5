// The wake word's detection pipeline with the embedded models:
// - BM_ProcessChunk: one 80 ms chunk (mel, embedding, three classifiers) on
//   one core, against BM_ChunkBudget, the anchor: the chunk's own 80 ms of
//   audio. Target: at most 0.1x. Where tools/wakeword/goldens has
//   onnxruntime-node installed, its time for the same five runs is printed
//   beside (make_goldens.mjs --time).
// - BM_HeldOutAccuracy: the detection rate per phrase at the threshold 0.85
//   on speech of the voices the classifiers were not trained on (espeak-ng,
//   over generated music and noise), and false fires per hour of generated
//   negatives (other lines in those voices, music, noise), each phrase
//   streamed chunk by chunk from a reset pipeline as the listener does.
//   Targets: at least 0.9 per phrase, at most 1 false fire per hour. Printed
//   whatever they are.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "process_runner/process_runner.h"
#include "ratio_report.h"
#include "support/temp_dir.h"
#include "synth.h"
#include "wakeword/wakeword.h"

namespace {

using namespace torvex;
namespace fs = std::filesystem;

wakeword::WakePipeline& pipeline() {
  static wakeword::WakePipeline p = [] {
    auto made = wakeword::WakePipeline::create();
    if (!made) {
      std::fprintf(stderr, "wake pipeline: %s\n", made.error().to_string().c_str());
      std::exit(1);
    }
    return std::move(*made);
  }();
  return p;
}

void BM_ProcessChunk(benchmark::State& state) {
  auto& p = pipeline();
  std::mt19937_64 rng(7);
  const auto audio = wake_train::background(rng, wakeword::kChunkSamples * 64);
  std::size_t at = 0;
  for (auto _ : state) {
    auto scores = p.process_chunk(std::span<const float>(audio).subspan(at, wakeword::kChunkSamples));
    benchmark::DoNotOptimize(scores);
    at = (at + wakeword::kChunkSamples) % audio.size();
  }
}
BENCHMARK(BM_ProcessChunk)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ChunkBudget(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(0.080);
}
BENCHMARK(BM_ChunkBudget)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
TORVEX_BENCH_RATIO(BM_ProcessChunk, BM_ChunkBudget);

// Fires over a stream, the pipeline reset after each as the listener does
// after a capture. Answers the phrases that fired, in order.
std::vector<std::string_view> fires(const std::vector<float>& stream) {
  auto& p = pipeline();
  p.reset();
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at + wakeword::kChunkSamples <= stream.size(); at += wakeword::kChunkSamples) {
    auto scores = p.process_chunk(std::span<const float>(stream).subspan(at, wakeword::kChunkSamples));
    if (!scores) continue;
    if (auto chosen = wakeword::choose(*scores, wakeword::kDefaultThreshold)) {
      out.push_back(chosen->first);
      p.reset();
    }
  }
  return out;
}

std::vector<float> with_background(std::mt19937_64& rng, const std::vector<float>& speech, std::size_t lead) {
  std::vector<float> padded(lead, 0.0f);
  padded.insert(padded.end(), speech.begin(), speech.end());
  padded.insert(padded.end(), 16000, 0.0f);
  return wake_train::mix(rng, padded, true, padded.size() + 4800);
}

void BM_HeldOutAccuracy(benchmark::State& state) {
  test::TempDir work;
  std::mt19937_64 rng(20261219);
  std::uniform_int_distribution<int> rate(130, 190), pitch(30, 75);
  std::array<std::size_t, 3> hit{}, tried{};
  double negative_seconds = 0.0;
  std::size_t false_fires = 0;
  // Where they come from: a second fire in a phrase's stream, other lines,
  // backgrounds alone.
  std::size_t repeat_fires = 0, line_fires = 0, background_fires = 0;
  for (auto _ : state) {
    for (const auto& voice : wake_train::kHeldOutVoices) {
      for (const auto& variant : wake_train::kHeldOutVariants) {
        for (std::size_t p = 0; p < wake_train::kSpoken.size(); ++p) {
          for (const auto& text : wake_train::kSpoken[p]) {
            auto speech = wake_train::speak(work.path(), text, voice + variant, rate(rng), pitch(rng));
            if (speech.empty()) continue;
            const auto stream = with_background(rng, speech, 16000);
            const auto fired = fires(stream);
            ++tried[p];
            if (!fired.empty() && fired.front() == wake_train::kPhrases[p]) ++hit[p];
            repeat_fires += fired.size() > 1 ? fired.size() - 1 : 0;
          }
        }
        for (const auto& text : wake_train::kOtherSpeech) {
          auto speech = wake_train::speak(work.path(), text, voice + variant, rate(rng), pitch(rng));
          if (speech.empty()) continue;
          const auto stream = with_background(rng, speech, 8000);
          line_fires += fires(stream).size();
          negative_seconds += static_cast<double>(stream.size()) / 16000.0;
        }
      }
    }
    // A minute of each kind of background alone, four times over.
    for (int i = 0; i < 12; ++i) {
      const auto stream = wake_train::background(rng, 16000 * 60);
      background_fires += fires(stream).size();
      negative_seconds += 60.0;
    }
  }
  false_fires = repeat_fires + line_fires + background_fires;
  const double per_hour = static_cast<double>(false_fires) * 3600.0 / std::max(negative_seconds, 1.0);
  for (std::size_t p = 0; p < 3; ++p) {
    const double r = static_cast<double>(hit[p]) / static_cast<double>(std::max<std::size_t>(tried[p], 1));
    state.counters["detect_" + wake_train::kPhrases[p]] = r;
    std::printf("held-out detection %s: %zu/%zu = %.3f (target >= 0.9)\n", wake_train::kPhrases[p].c_str(), hit[p],
                tried[p], r);
  }
  state.counters["false_fires_per_hour"] = per_hour;
  std::printf("false fires: %zu in %.1f min of negatives = %.2f per hour (target <= 1): %zu on other lines, %zu on "
              "backgrounds alone, %zu after a phrase's own fire\n",
              false_fires, negative_seconds / 60.0, per_hour, line_fires, background_fires, repeat_fires);
}
BENCHMARK(BM_HeldOutAccuracy)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(1);

// onnxruntime-node's time for one chunk's five runs, where it is installed.
struct OnnxruntimeNote {
  OnnxruntimeNote() {
    const fs::path dir = fs::path(TORVEX_SOURCE_DIR) / "tools/wakeword/goldens";
    if (!fs::exists(dir / "node_modules/onnxruntime-node")) {
      std::printf("onnxruntime-node: not installed in %s (npm ci there to compare)\n", dir.c_str());
      return;
    }
    process_runner::Command node;
    node.program = "/usr/bin/node";
    node.arguments = {(dir / "make_goldens.mjs").string(), "--time", TORVEX_WAKEWORD_MODELS_DIR,
                      std::string(TORVEX_SOURCE_DIR) + "/resources/wakeword", "-"};
    node.standard_output.capture = true;
    auto ran = process_runner::run(node);
    if (ran && ran->success()) {
      std::printf("%s (one core; 80 ms budget -> ratio %.3f)\n", ran->standard_output.substr(0, ran->standard_output.find('\n')).c_str(),
                  std::stod(ran->standard_output.substr(ran->standard_output.rfind(' ') + 1)) / 80.0);
    }
  }
} onnxruntime_note;

}  // namespace
