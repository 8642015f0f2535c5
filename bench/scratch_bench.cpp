// Building a scratch schedule on a control thread: 16 bars at 40 BPM (the
// longest there is, 4.6 million frames, 36.9 MB) against filling a vector of
// as many entries with one value, the least any schedule of that length can
// cost. Target: within 3x.

#include <benchmark/benchmark.h>

#include <vector>

#include "ratio_report.h"
#include "scratch/scratch.h"

namespace {

using torvex::scratch::ScratchStep;

constexpr std::size_t kFrames = 4 * 16 * 72000;

void BM_BuildSchedule16BarsAt40Bpm(benchmark::State& state) {
  for (auto _ : state) {
    auto schedule = torvex::scratch::build_schedule(torvex::scratch::ScratchPattern::Crab, 16, 0, 48000, 40.0);
    benchmark::DoNotOptimize(schedule->steps.data());
    if (schedule->steps.size() != kFrames) state.SkipWithError("unexpected schedule length");
  }
}

void BM_FillVectorOfScheduleSize(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<ScratchStep> steps(kFrames, ScratchStep{0.5f, 1.0f});
    benchmark::DoNotOptimize(steps.data());
  }
}

BENCHMARK(BM_BuildSchedule16BarsAt40Bpm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillVectorOfScheduleSize)->Unit(benchmark::kMillisecond);
TORVEX_BENCH_RATIO(BM_BuildSchedule16BarsAt40Bpm, BM_FillVectorOfScheduleSize);

}  // namespace
