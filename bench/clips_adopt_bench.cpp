// Adopting the core's sixteen-slot sampler answer on the main thread, which
// the poll does on every tick while a pad plays: p99 should stay under 1 %
// of a 60 Hz frame (167 us). The anchor is adopting an answer without slots
// (quantize and bus gain only); a second subject adds the views' read of the
// published slot list after the adoption.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <string>
#include <vector>

#include "perform/clips_model.h"
#include "engine/engine_core.h"
#include "latency_counters.h"
#include "qt_app.h"
#include "ratio_report.h"

namespace {

using namespace torvex::models;

ClipsStateSnapshot sixteenSlots(float progress) {
  ClipsStateSnapshot s;
  s.quantize = "beat";
  s.busGain = 0.8f;
  s.slots = std::vector<ClipSlotSnapshot>(16);
  for (std::size_t i = 0; i < 16; ++i) {
    ClipSlotSnapshot& c = (*s.slots)[i];
    c.index = static_cast<std::int64_t>(i);
    c.loaded = true;
    c.path = "/music/samples/clip " + std::to_string(i) + ".wav";
    c.name = "Clip name " + std::to_string(i);
    c.colorIndex = static_cast<std::int64_t>(i % 8);
    c.volume = 0.8f;
    c.mode = i % 3 == 0 ? "one_shot" : i % 3 == 1 ? "toggle_loop" : "hold";
    c.state = i == 0 ? "playing" : "idle";
    c.progress = i == 0 ? progress : 0.0f;
    c.frames = 96000;
    c.bpm = 124.0;
  }
  return s;
}

template <class Step>
void timed(benchmark::State& state, Step step) {
  EngineClipsModel model(std::make_shared<FacadeEngineCore>(), nullptr, qtNamePushTimers(), false);
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(state.max_iterations));
  float progress = 0.0f;
  QElapsedTimer t;
  for (auto _ : state) {
    progress = progress >= 1.0f ? 0.0f : progress + 0.01f;
    const ClipsStateSnapshot s = sixteenSlots(progress);
    t.start();
    step(model, s);
    us.push_back(static_cast<double>(t.nsecsElapsed()) / 1000.0);
  }
  torvex::bench::report_latency(state, us, 167.0);
}

void BM_AdoptWithoutSlots(benchmark::State& state) {
  timed(state, [](EngineClipsModel& m, const ClipsStateSnapshot& s) {
    ClipsStateSnapshot bare;
    bare.quantize = s.quantize;
    bare.busGain = s.busGain;
    m.adopt(bare);
  });
}
BENCHMARK(BM_AdoptWithoutSlots)->Iterations(20000);

void BM_AdoptSixteenSlots(benchmark::State& state) {
  timed(state, [](EngineClipsModel& m, const ClipsStateSnapshot& s) { m.adopt(s); });
}
BENCHMARK(BM_AdoptSixteenSlots)->Iterations(20000);

void BM_AdoptSixteenSlotsAndReadThem(benchmark::State& state) {
  timed(state, [](EngineClipsModel& m, const ClipsStateSnapshot& s) {
    m.adopt(s);
    benchmark::DoNotOptimize(m.slotList());
  });
}
BENCHMARK(BM_AdoptSixteenSlotsAndReadThem)->Iterations(20000);

TORVEX_BENCH_RATIO(BM_AdoptSixteenSlots, BM_AdoptWithoutSlots);
TORVEX_BENCH_RATIO(BM_AdoptSixteenSlotsAndReadThem, BM_AdoptWithoutSlots);

}  // namespace

TORVEX_BENCH_QT_APP("bench_clips_adopt")
