// The settings and recording models on the real core and the JACK dummy
// server (run under scripts/with-test-services), while a set is recorded:
//   - RecordingModel.poll (status call, parse, five notified properties):
//     p99 under 1 % of a 60 Hz frame (167 us), anchored to the bare
//     ffi_record_status call;
//   - SettingsModel.refreshLive (snapshot statistics and MIDI status):
//     at most 1.5 x a bare ffi_session_snapshot.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <memory>
#include <vector>

#include "bindings/core_call.h"
#include "shell/chrome_paths.h"
#include "engine/engine_core.h"
#include "latency_counters.h"
#include "recording/recording_model.h"
#include "settings/settings_model.h"
#include "qt_app.h"
#include "ratio_report.h"
#include "support/temp_dir.h"
#include "torvex_dj_ops.h"

TORVEX_BENCH_QT_APP("bench_settings_views");

namespace {

namespace b = torvex::bindings;
using namespace torvex::models;

// The core started on a data folder of its own, recording a set until exit.
struct Recording {
  torvex::test::TempDir tmp;
  FacadeEngineCore core;
  bool ok = false;

  Recording() {
    const std::string dir = (tmp / "data").string();
    ChromePaths::useDataDir(dir);
    if (!core.initialize(dir)) return;
    try {
      b::ffiRecordStart("{}");
      ok = true;
    } catch (...) {
    }
  }
  ~Recording() {
    try {
      if (ok) b::ffiRecordStop("{}");
    } catch (...) {
    }
  }
};

Recording& recording() {
  static Recording r;
  return r;
}

void BM_RecordStatusBare(benchmark::State& state) {
  if (!recording().ok) return state.SkipWithError("no engine or no recording");
  for (auto _ : state) benchmark::DoNotOptimize(b::ffiRecordStatus());
}
BENCHMARK(BM_RecordStatusBare);

void BM_RecordingModelPoll(benchmark::State& state) {
  if (!recording().ok) return state.SkipWithError("no engine or no recording");
  RecordingModel model;
  std::vector<double> us;
  QElapsedTimer timer;
  for (auto _ : state) {
    timer.start();
    model.poll();
    us.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
  }
  if (!model.isRecording()) state.SkipWithError("the model did not see the recording");
  torvex::bench::report_latency(state, us, 167.0);
}
BENCHMARK(BM_RecordingModelPoll);

void BM_SessionSnapshotBare(benchmark::State& state) {
  if (!recording().ok) return state.SkipWithError("no engine or no recording");
  for (auto _ : state) benchmark::DoNotOptimize(b::ffiSessionSnapshot());
}
BENCHMARK(BM_SessionSnapshotBare);

void BM_SettingsRefreshLive(benchmark::State& state) {
  if (!recording().ok) return state.SkipWithError("no engine or no recording");
  SettingsModel model;
  std::vector<double> us;
  QElapsedTimer timer;
  for (auto _ : state) {
    timer.start();
    model.refreshLive();
    us.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
  }
  torvex::bench::report_latency(state, us);
}
BENCHMARK(BM_SettingsRefreshLive);

}  // namespace

TORVEX_BENCH_RATIO(BM_RecordingModelPoll, BM_RecordStatusBare);
TORVEX_BENCH_RATIO(BM_SettingsRefreshLive, BM_SessionSnapshotBare);
