// Time per 128-frame block of the render core with four decks playing. The
// budget is the block's own duration, 128 / 48000 s = 2.67 ms, shared with
// the device driver and a possible second (cue) core: BM_BlockDuration is
// that duration as an anchor, and the scenes report their share of it
// ("block%"). Target: the full scene (four decks with every effect and the
// limiter, a scratch, a platter glide and sixteen pads) under 3 % of the
// block, 80 us, on one core. The four-deck effect scene is also compared
// with the same render with every effect off and the EQ flat.
//
// Second pair: four reverb + delay chains ringing out into silence against
// the same chains on noise. Without flush-to-zero the tails decay into
// subnormal numbers and stay there (the smallest subnormal times the feedback
// rounds back to itself), and subnormal arithmetic is slow on x86; with it a
// silent tail costs what music costs. Target: the tail within 1.2x of noise.
//
// Third: the full scene with a scratch on deck A and a platter glide on deck
// B against the full scene. Target: within 1.05x.
//
// Fourth: the full scene with all sixteen sampler pads sounding (toggle
// loops pitched over -12..+12 semitones) against the full scene with idle
// pads. Target: within 1.05x (in instructions: bench/render_instructions.sh),
// and the whole still under 133 us per block.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "ratio_report.h"
#include "render_scene.h"

namespace {

constexpr double kBlockSeconds =
    static_cast<double>(torvex::audio_engine::kBufferFrames) / torvex::audio_engine::kEngineSampleRate;

// A render's share of the block's duration in percent ("block%"), from the
// wall-clock time of the benchmark loop: made before the loop, reported
// after it.
class BlockShare {
 public:
  void report(benchmark::State& state) const {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    const double iterations = std::max(static_cast<double>(state.iterations()), 1.0);
    state.counters["block%"] = elapsed.count() / iterations / kBlockSeconds * 100.0;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The anchor: one block's duration, 128 frames at 48000 Hz (2.67 ms).
void BM_BlockDuration(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(kBlockSeconds);
}

void render_blocks(benchmark::State& state, bool effects) {
  torvex::test::RenderRig rig;
  torvex::bench::set_up_scene(rig, effects);
  std::vector<float> out(2 * torvex::audio_engine::kBufferFrames);
  for (int i = 0; i < 100; ++i) rig.core->render_interleaved_f32(out, 2, false);
  const BlockShare share;
  for (auto _ : state) {
    rig.core->render_interleaved_f32(out, 2, false);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  share.report(state);
  if (effects && !(rig.core->limiter().gain() < 1.0f)) state.SkipWithError("the limiter is not engaged");
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RenderBlockFourDecksAllEffects(benchmark::State& state) { render_blocks(state, true); }

// An engine with nothing loaded, as it renders between sets: what an idle
// engine costs its audio thread 375 times a second.
void BM_RenderBlockIdle(benchmark::State& state) {
  torvex::test::RenderRig rig;
  std::vector<float> out(2 * torvex::audio_engine::kBufferFrames);
  for (auto _ : state) {
    rig.core->render_interleaved_f32(out, 2, false);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// The same scene with a scratch running on deck A and a platter gliding on
// deck B: the per-frame schedule and glide must cost next to nothing.
void BM_RenderBlockAllEffectsScratchAndPlatter(benchmark::State& state) {
  torvex::test::RenderRig rig;
  torvex::bench::ScratchPlatterScene scene;
  scene.set_up(rig);
  std::vector<float> out(2 * torvex::audio_engine::kBufferFrames);
  for (int i = 0; i < 100; ++i) {
    scene.step(rig);
    rig.core->render_interleaved_f32(out, 2, false);
  }
  for (auto _ : state) {
    scene.step(rig);
    rig.core->render_interleaved_f32(out, 2, false);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (rig.deck(torvex::audio_engine::EngineDeck::A).scratch_state != torvex::audio_engine::ScratchState::Running) {
    state.SkipWithError("deck A is not scratching");
  }
  while (rig.drops.try_receive()) {}
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_RenderBlockFourDecksDry(benchmark::State& state) { render_blocks(state, false); }

// Everything at once: four decks with every effect and the limiter, deck A
// scratching, deck B's platter gliding, the sixteen pads sounding.
void BM_RenderBlockFullScene(benchmark::State& state) {
  torvex::test::RenderRig rig;
  torvex::bench::FullScene scene;
  scene.set_up(rig);
  std::vector<float> out(2 * torvex::audio_engine::kBufferFrames);
  for (int i = 0; i < 100; ++i) {
    scene.step(rig);
    rig.core->render_interleaved_f32(out, 2, false);
  }
  const BlockShare share;
  for (auto _ : state) {
    scene.step(rig);
    rig.core->render_interleaved_f32(out, 2, false);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  share.report(state);
  if (!(rig.core->limiter().gain() < 1.0f)) state.SkipWithError("the limiter is not engaged");
  if (rig.deck(torvex::audio_engine::EngineDeck::A).scratch_state != torvex::audio_engine::ScratchState::Running) {
    state.SkipWithError("deck A is not scratching");
  }
  for (const auto& cell : *rig.cells.clip_states) {
    if (cell.load().first != 2) state.SkipWithError("a pad is not playing");
  }
  while (rig.drops.try_receive()) {}
}

void BM_RenderBlockAllEffectsSixteenPads(benchmark::State& state) {
  torvex::test::RenderRig rig;
  torvex::bench::set_up_scene(rig, true);
  torvex::bench::set_up_pads(rig);
  std::vector<float> out(2 * torvex::audio_engine::kBufferFrames);
  for (int i = 0; i < 100; ++i) rig.core->render_interleaved_f32(out, 2, false);
  for (auto _ : state) {
    rig.core->render_interleaved_f32(out, 2, false);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  for (const auto& cell : *rig.cells.clip_states) {
    if (cell.load().first != 2) state.SkipWithError("a pad is not playing");
  }
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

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

BENCHMARK(BM_BlockDuration)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderBlockFullScene)->Unit(benchmark::kMicrosecond);
TORVEX_BENCH_RATIO(BM_RenderBlockFullScene, BM_BlockDuration);
BENCHMARK(BM_RenderBlockFourDecksAllEffects)->Unit(benchmark::kMicrosecond);
TORVEX_BENCH_RATIO(BM_RenderBlockFourDecksAllEffects, BM_BlockDuration);
BENCHMARK(BM_RenderBlockFourDecksDry)->Unit(benchmark::kMicrosecond);
TORVEX_BENCH_RATIO(BM_RenderBlockFourDecksAllEffects, BM_RenderBlockFourDecksDry);
BENCHMARK(BM_RenderBlockIdle)->Unit(benchmark::kMicrosecond);
TORVEX_BENCH_RATIO(BM_RenderBlockIdle, BM_RenderBlockFourDecksDry);
BENCHMARK(BM_RenderBlockAllEffectsScratchAndPlatter)->Unit(benchmark::kMicrosecond);
TORVEX_BENCH_RATIO(BM_RenderBlockAllEffectsScratchAndPlatter, BM_RenderBlockFourDecksAllEffects);
BENCHMARK(BM_RenderBlockAllEffectsSixteenPads)->Unit(benchmark::kMicrosecond);
TORVEX_BENCH_RATIO(BM_RenderBlockAllEffectsSixteenPads, BM_RenderBlockFourDecksAllEffects);
BENCHMARK(BM_RenderBlockReverbDelaySilentTail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderBlockReverbDelayNoise)->Unit(benchmark::kMicrosecond);
TORVEX_BENCH_RATIO(BM_RenderBlockReverbDelaySilentTail, BM_RenderBlockReverbDelayNoise);

}  // namespace
