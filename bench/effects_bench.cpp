// Cost of one deck's effect chain per 128-frame block (the engine's device
// buffer), from the flat pass-through to every processor on, through the
// block path the render core uses and, for comparison, sample by sample
// (the web-view shell's path). Then each effect alone on the chain at the
// render benchmark's settings, as a share of the whole chain.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "audio_processor/audio_processor.h"
#include "engine/audio_processor/chain.h"
#include "ratio_report.h"
#include "support/signals.h"

namespace {

using torvex::audio_processor::EffectsState;

// Interleaved left and right, 256 floats for 128 frames, with a different noise seed per channel.
// The static is filled on the first call, which both runners make before their timing loop, so
// generating the noise is not measured.
const std::vector<float>& block() {
  static const std::vector<float> b =
      torvex::test::stereo(torvex::test::noise(128, 0.8f, 1), torvex::test::noise(128, 0.8f, 2));
  return b;
}

// The input stays const and the results go to a separate buffer, so each iteration feeds the chain
// the same block. The chain itself is not reset: what it holds from one block carries into the
// next, as in continuous playback.
void run_per_sample(benchmark::State& state, EffectsState& fx) {
  const auto& in = block();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    // Steps by frame, channel 0 before channel 1; reading in[i + 1] relies on the block having an
    // even length.
    for (std::size_t i = 0; i < in.size(); i += 2) {
      out[i] = fx.process_sample(0, in[i]);
      out[i + 1] = fx.process_sample(1, in[i + 1]);
    }
    // Makes the compiler treat the output as read, so that the processing cannot be dropped as
    // dead code.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Counts frames, not single samples: 128 per iteration although 256 values are processed, the
  // same as in the block runner, so the two rates compare directly.
  state.SetItemsProcessed(state.iterations() * 128);
}

void run(benchmark::State& state, EffectsState& fx) {
  const auto& in = block();
  std::vector<float> left(128);
  std::vector<float> right(128);
  for (auto _ : state) {
    // Refilled on every iteration because process_block gets writable buffers, and anything it
    // left there would otherwise become the next input. This split into channels is inside the
    // timing, and the per-sample runner has no such step.
    for (std::size_t i = 0; i < 128; ++i) left[i] = in[2 * i], right[i] = in[2 * i + 1];
    fx.process_block(left.data(), right.data(), 128);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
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

void BM_ChainAllEffectsPerSample(benchmark::State& state) {
  EffectsState fx(48000);
  // The same setup as BM_ChainAllEffects, so that their ratio compares the two paths and not the
  // settings.
  torvex::test::enable_everything(fx);
  run_per_sample(state, fx);
}

// One effect on a flat chain, at the render benchmark's settings.
void run_alone(benchmark::State& state, const std::string& effect) {
  using namespace torvex::effects;
  // The name is matched before the timing loop starts. A name that matches none of the lines below
  // raises no error: the flat chain would be measured instead.
  EffectsState fx(48000);
  if (effect == "eq") fx.eq.set_state(eq::EqState{0.7f, 0.5f, 0.4f, false, false, false});
  if (effect == "filter") fx.filter.set_state(filter::FilterState{500.0f, 0.5f, filter::FilterType::Highpass, true});
  if (effect == "flanger") fx.flanger.set_state(flanger::FlangerState{0.25f, 2.5f, 0.2f, 0.5f, true});
  if (effect == "phaser") fx.phaser.set_state(phaser::PhaserState{0.2f, 0.6f, 0.15f, 0.5f, true});
  if (effect == "roll") fx.roll.set_state(roll::RollState{250.0f, 0.5f, true});
  if (effect == "gater") fx.gater.set_state(gater::GaterState{4.0f, 0.5f, 0.5f, 0.15f, true});
  if (effect == "delay") fx.delay.set_state(delay::DelayState{320.0f, 0.35f, 0.3f, true});
  if (effect == "reverb") fx.reverb.set_state(reverb::ReverbState{0.3f, 0.5f, 0.4f, true});
  run(state, fx);
}

void BM_EffectEq(benchmark::State& state) { run_alone(state, "eq"); }
void BM_EffectFilter(benchmark::State& state) { run_alone(state, "filter"); }
void BM_EffectFlanger(benchmark::State& state) { run_alone(state, "flanger"); }
void BM_EffectPhaser(benchmark::State& state) { run_alone(state, "phaser"); }
void BM_EffectRoll(benchmark::State& state) { run_alone(state, "roll"); }
void BM_EffectGater(benchmark::State& state) { run_alone(state, "gater"); }
void BM_EffectDelay(benchmark::State& state) { run_alone(state, "delay"); }
void BM_EffectReverb(benchmark::State& state) { run_alone(state, "reverb"); }

}  // namespace

BENCHMARK(BM_ChainFlat);
BENCHMARK(BM_ChainEqOnly);
BENCHMARK(BM_ChainAllEffects);
BENCHMARK(BM_ChainAllEffectsPerSample);
TORVEX_BENCH_RATIO(BM_ChainEqOnly, BM_ChainFlat);
TORVEX_BENCH_RATIO(BM_ChainAllEffects, BM_ChainEqOnly);
TORVEX_BENCH_RATIO(BM_ChainAllEffects, BM_ChainAllEffectsPerSample);
BENCHMARK(BM_EffectEq);
BENCHMARK(BM_EffectFilter);
BENCHMARK(BM_EffectFlanger);
BENCHMARK(BM_EffectPhaser);
BENCHMARK(BM_EffectRoll);
BENCHMARK(BM_EffectGater);
BENCHMARK(BM_EffectDelay);
BENCHMARK(BM_EffectReverb);
// These eight shares need not add up to 1: every single-effect run also pays for the flat chain
// and the channel split, which the full chain pays for once.
TORVEX_BENCH_RATIO(BM_EffectEq, BM_ChainAllEffects);
TORVEX_BENCH_RATIO(BM_EffectFilter, BM_ChainAllEffects);
TORVEX_BENCH_RATIO(BM_EffectFlanger, BM_ChainAllEffects);
TORVEX_BENCH_RATIO(BM_EffectPhaser, BM_ChainAllEffects);
TORVEX_BENCH_RATIO(BM_EffectRoll, BM_ChainAllEffects);
TORVEX_BENCH_RATIO(BM_EffectGater, BM_ChainAllEffects);
TORVEX_BENCH_RATIO(BM_EffectDelay, BM_ChainAllEffects);
TORVEX_BENCH_RATIO(BM_EffectReverb, BM_ChainAllEffects);
