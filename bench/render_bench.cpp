// Time per 128-frame block of the render core with four decks playing. The
// budget is the block's own duration, 128 / 48000 s = 2.67 ms, shared with
// the device driver and a possible second (cue) core; the target for the
// whole render is under 133 us on one core. Compared with the same render
// with every effect off and the EQ flat.
//
// Second pair: four reverb + delay chains ringing out into silence against
// the same chains on noise. Without flush-to-zero the tails decay into
// subnormal numbers and stay there (the smallest subnormal times the feedback
// rounds back to itself), and subnormal arithmetic is slow on x86; with it a
// silent tail costs what music costs. Target: the tail within 1.2x of noise.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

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

// One rig per scene for the whole program, rendered once well into its
// steady state (two seconds of noise, then a minute of tail: the delay's
// echoes take about 45 s to reach the subnormal range from a loud start).
// Each benchmark run goes on from where the last one stopped, so the setup is
// paid once; the tail's state does not change any more by then.
torvex::test::RenderRig& tail_rig(bool silent_tail) {
  auto make = [](bool silent) {
    auto rig = std::make_unique<torvex::test::RenderRig>();
    torvex::bench::set_up_tail_scene(*rig, silent);
    std::vector<float> out(2 * torvex::audio_engine::kBufferFrames);
    const std::size_t blocks = 62 * torvex::audio_engine::kEngineSampleRate / torvex::audio_engine::kBufferFrames;
    for (std::size_t i = 0; i < blocks; ++i) rig->core->render_interleaved_f32(out, 2, false);
    return rig;
  };
  static const std::unique_ptr<torvex::test::RenderRig> silent = make(true);
  static const std::unique_ptr<torvex::test::RenderRig> noise = make(false);
  return silent_tail ? *silent : *noise;
}

void render_tail_blocks(benchmark::State& state, bool silent_tail) {
  torvex::test::RenderRig& rig = tail_rig(silent_tail);
  std::vector<float> out(2 * torvex::audio_engine::kBufferFrames);
  for (auto _ : state) {
    rig.core->render_interleaved_f32(out, 2, false);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (!rig.deck(torvex::audio_engine::EngineDeck::A).playing) state.SkipWithError("deck A stopped");
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RenderBlockReverbDelaySilentTail(benchmark::State& state) { render_tail_blocks(state, true); }
void BM_RenderBlockReverbDelayNoise(benchmark::State& state) { render_tail_blocks(state, false); }

BENCHMARK(BM_RenderBlockFourDecksAllEffects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderBlockFourDecksDry)->Unit(benchmark::kMicrosecond);
TORVEX_BENCH_RATIO(BM_RenderBlockFourDecksAllEffects, BM_RenderBlockFourDecksDry);
BENCHMARK(BM_RenderBlockReverbDelaySilentTail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderBlockReverbDelayNoise)->Unit(benchmark::kMicrosecond);
TORVEX_BENCH_RATIO(BM_RenderBlockReverbDelaySilentTail, BM_RenderBlockReverbDelayNoise);

}  // namespace
