// The shell's engine stress probe on the JACK dummy server (48000 Hz,
// 128-frame periods): the 95th percentile of its control-to-audio latency,
// how long a rate change takes to reach the audio callback, against the
// anchor of one period of the device (the probe's expected_buffer_ms). A
// change waits at most for the next callback, so the target is at most 1.5
// periods.
//   scripts/with-test-services ./build/bench/bench_stress_probe
// Each repetition runs a 10 s probe; its time is the p95 in seconds.

#include <benchmark/benchmark.h>

#include <string>

#include "audio_commands/audio_commands.h"
#include "audio_engine/realtime_engine.h"
#include "ratio_report.h"

namespace {

void BM_StressProbeP95(benchmark::State& state) {
  for (auto _ : state) {
    auto report = torvex::audio_commands::run_stress_probe(10);
    if (!report) {
      state.SkipWithError(("no engine (is a JACK server running?): " + report.error()).c_str());
      return;
    }
    state.SetIterationTime(report->control_to_audio_latency_ms_p95 / 1000.0);
    state.counters["p50_ms"] = report->control_to_audio_latency_ms_p50;
    state.counters["max_ms"] = report->control_to_audio_latency_ms_max;
    state.counters["samples"] = static_cast<double>(report->control_to_audio_latency_ms.size());
    state.counters["underruns"] = static_cast<double>(report->underrun_delta);
    state.counters["overruns"] = static_cast<double>(report->command_overrun_delta);
    state.counters["period_ms"] = report->expected_buffer_ms;
  }
}
BENCHMARK(BM_StressProbeP95)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One period of the device the engine plays on.
void BM_OnePeriod(benchmark::State& state) {
  auto engine = torvex::audio_engine::running_engine();
  if (!engine) {
    state.SkipWithError("no engine (is a JACK server running?)");
    return;
  }
  const auto stats = engine->stats();
  const double period = static_cast<double>(stats.buffer_frames) / static_cast<double>(stats.device_sample_rate);
  for (auto _ : state) state.SetIterationTime(period);
}
BENCHMARK(BM_OnePeriod)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

TORVEX_BENCH_RATIO(BM_StressProbeP95, BM_OnePeriod);

}  // namespace
