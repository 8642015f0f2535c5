// A filter knob movement on the GUI thread: the mixer state's writes and the
// one synchronous ffiDeckFilter call, with the engine on the JACK dummy
// server (run under scripts/with-test-services). Its p99 should stay under
// 1 % of a 60 Hz frame (167 us). The anchor is the bare wrapper call with
// the same arguments.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

#include "perform/perform_model.h"
#include "shell/preferences.h"
#include "latency_counters.h"
#include "qt_app.h"
#include "ratio_report.h"
#include "support/temp_dir.h"
#include "torvex_dj_ops.h"
#include "perform/mixer_bridge.h"

namespace {

using namespace torvex::models;

struct Running {
  torvex::test::TempDir tmp;
  Preferences prefs{QString::fromStdString((tmp / "preferences.ini").string())};
  AppModel app{&prefs, std::make_shared<FacadeEngineCore>(), steadyClock(), (tmp / "data").string()};
  PerformModel model{&app};
  torvex::views::MixerBridge mixer{torvex::facade::TorvexEngine::shared()};

  Running() {
    app.start();
    if (app.pollTimer() != nullptr) app.pollTimer()->stop();
  }
};

Running& rig() {
  static Running r;
  return r;
}

void BM_FilterKnobMove(benchmark::State& state) {
  Running& r = rig();
  state.counters["engine_running"] = r.app.running() ? 1 : 0;
  std::vector<double> us;
  std::size_t i = 0;
  for (auto _ : state) {
    // Alternating positions, so every movement changes the state.
    const double position = (i++ % 2 == 0) ? 0.25 : 0.3;
    const auto t0 = std::chrono::steady_clock::now();
    r.mixer.filterMoved(&r.model, position);
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  torvex::bench::report_latency(state, us, 167.0);
}
BENCHMARK(BM_FilterKnobMove)->Iterations(20000);

void BM_BareFilterCall(benchmark::State& state) {
  rig();
  std::vector<double> us;
  std::size_t i = 0;
  for (auto _ : state) {
    const double cutoff = (i++ % 2 == 0) ? 2257.68 : 3169.0;
    const auto t0 = std::chrono::steady_clock::now();
    torvex::bindings::ffiDeckFilter("a", true, std::string("lowpass"), cutoff, std::nullopt);
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  torvex::bench::report_latency(state, us);
}
BENCHMARK(BM_BareFilterCall)->Iterations(20000);
TORVEX_BENCH_RATIO(BM_FilterKnobMove, BM_BareFilterCall);

}  // namespace

TORVEX_BENCH_QT_APP("bench_fx_call")
