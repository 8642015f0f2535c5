// The live engine on a JACK dummy server (48000 Hz, 128-frame periods):
//   scripts/with-test-services ./build/bench/bench_engine
// - command latency: from RealtimeEngine::command until the main render core
//   has taken the command (the next render call drains its channel first, so
//   this is bounded by one period, 2.67 ms, plus scheduling);
// - the cost of a deck snapshot (loaded deck) and of the statistics, which the
//   front end reads thirty times a second.
// Each reports its p50 and p99 in microseconds as counters.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "audio_engine/realtime_engine.h"
#include "ratio_report.h"
#include "support/signals.h"

namespace {

using namespace torvex::audio_engine;
using Clock = std::chrono::steady_clock;

std::shared_ptr<RealtimeEngine> bench_engine() {
  static auto engine = [] {
    auto e = RealtimeEngine::create(std::nullopt, std::nullopt);
    if (!e) return std::shared_ptr<RealtimeEngine>();
    DeckAudio audio;
    audio.path = "/bench/tone.wav";
    audio.bpm = 128.0;
    audio.samples = make_sample_buffer(torvex::test::stereo(torvex::test::sine(440.0, 48000 * 30, 0.2f)));
    (*e)->load_deck_audio_direct(EngineDeck::A, audio, true);
    return *e;
  }();
  return engine;
}

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * static_cast<double>(micros.size())))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

void BM_CommandToRenderCore(benchmark::State& state) {
  auto engine = bench_engine();
  if (!engine) {
    state.SkipWithError("no audio device (run under scripts/with-test-services)");
    return;
  }
  std::vector<double> micros;
  // Commands arrive at any moment of a period: each is sent after a random
  // pause within one period from the previous pickup (seeded, repeatable).
  std::mt19937 random(42);
  std::uniform_int_distribution<int> pause_us(0, 2666);
  for (auto _ : state) {
    const auto wake = Clock::now() + std::chrono::microseconds(pause_us(random));
    while (Clock::now() < wake) {}
    const auto before = engine->stats().callback_count;
    const auto t0 = Clock::now();
    engine->command(Pause{EngineDeck::D});
    // The next render call drains the channel right after counting itself.
    while (engine->stats().callback_count == before) {}
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report_percentiles(state, micros);
}

template <class Read>
void timed_reads(benchmark::State& state, Read read) {
  auto engine = bench_engine();
  if (!engine) {
    state.SkipWithError("no audio device (run under scripts/with-test-services)");
    return;
  }
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(read(*engine));
    if (micros.size() < micros.capacity()) {
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  report_percentiles(state, micros);
}

void BM_DeckSnapshot(benchmark::State& state) {
  timed_reads(state, [](const RealtimeEngine& e) { return e.deck_snapshot(EngineDeck::A); });
}
void BM_EngineStats(benchmark::State& state) {
  timed_reads(state, [](const RealtimeEngine& e) { return e.stats(); });
}
void BM_PositionFrames(benchmark::State& state) {
  timed_reads(state, [](const RealtimeEngine& e) { return e.position_frames(EngineDeck::A); });
}

BENCHMARK(BM_CommandToRenderCore)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_DeckSnapshot)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_EngineStats)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PositionFrames)->Unit(benchmark::kNanosecond);
TORVEX_BENCH_RATIO(BM_DeckSnapshot, BM_PositionFrames);
TORVEX_BENCH_RATIO(BM_EngineStats, BM_PositionFrames);

}  // namespace
