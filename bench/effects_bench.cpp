// Cost of one deck's effect chain per 128-frame block (the engine's device
// buffer), from the flat pass-through to every processor on.

#include <benchmark/benchmark.h>

#include <vector>

#include "audio_processor/audio_processor.h"
#include "engine/audio_processor/chain.h"
#include "ratio_report.h"
#include "support/signals.h"

namespace {

using torvex::audio_processor::EffectsState;

const std::vector<float>& block() {
  static const std::vector<float> b =
      torvex::test::stereo(torvex::test::noise(128, 0.8f, 1), torvex::test::noise(128, 0.8f, 2));
  return b;
}

void run(benchmark::State& state, EffectsState& fx) {
  const auto& in = block();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < in.size(); i += 2) {
      out[i] = fx.process_sample(0, in[i]);
      out[i + 1] = fx.process_sample(1, in[i + 1]);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 128);
}

void BM_ChainFlat(benchmark::State& state) {
  EffectsState fx(48000);
  run(state, fx);
}

void BM_ChainEqOnly(benchmark::State& state) {
  EffectsState fx(48000);
  fx.eq.set_band("low", 0.7f);
  run(state, fx);
}

void BM_ChainAllEffects(benchmark::State& state) {
  EffectsState fx(48000);
  torvex::test::enable_everything(fx);
  run(state, fx);
}

}  // namespace

BENCHMARK(BM_ChainFlat);
BENCHMARK(BM_ChainEqOnly);
BENCHMARK(BM_ChainAllEffects);
TORVEX_BENCH_RATIO(BM_ChainEqOnly, BM_ChainFlat);
TORVEX_BENCH_RATIO(BM_ChainAllEffects, BM_ChainEqOnly);
