// Time per 128-frame block of the render core with four decks playing. The
// budget is the block's own duration, 128 / 48000 s = 2.67 ms, shared with
// the device driver and a possible second (cue) core; the target for the
// whole render is under 133 us on one core. Compared with the same render
// with every effect off and the EQ flat.

#include <benchmark/benchmark.h>

#include "ratio_report.h"
#include "render_scene.h"

namespace {

void render_blocks(benchmark::State& state, bool effects) {
  torvex::test::RenderRig rig;
  torvex::bench::set_up_scene(rig, effects);
  std::vector<float> out(2 * torvex::audio_engine::kBufferFrames);
  for (int i = 0; i < 100; ++i) rig.core->render_interleaved_f32(out, 2, false);
  for (auto _ : state) {
    rig.core->render_interleaved_f32(out, 2, false);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (effects && !(rig.core->limiter().gain() < 1.0f)) state.SkipWithError("the limiter is not engaged");
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RenderBlockFourDecksAllEffects(benchmark::State& state) { render_blocks(state, true); }
void BM_RenderBlockFourDecksDry(benchmark::State& state) { render_blocks(state, false); }

BENCHMARK(BM_RenderBlockFourDecksAllEffects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderBlockFourDecksDry)->Unit(benchmark::kMicrosecond);
TORVEX_BENCH_RATIO(BM_RenderBlockFourDecksAllEffects, BM_RenderBlockFourDecksDry);

}  // namespace
