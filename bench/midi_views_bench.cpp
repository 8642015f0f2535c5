// The MIDI views' polls on the UI thread, on the real core with its engine
// and MIDI runtime on the JACK dummy server (run under
// scripts/with-test-services):
//   - the learn sheet's poll (ffi_midi_learn "next" with "waitMs": 0, the
//     answer parsed) while a session waits for a control: p99 under 1 % of a
//     60 Hz frame (167 us), anchored to the bare call;
//   - the controller notices' poll (ffi_midi_events from 0 with the log
//     full: 64 events, a loaded map and an unusable controller among them,
//     parsed into toasts): p99 under 167 us, anchored to the bare call.
// The bare calls report their percentiles too, so that a tail of the core's
// own shows as such.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QProcess>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine_core.h"
#include "latency_counters.h"
#include "qt_app.h"
#include "ratio_report.h"
#include "settings/midi_learn_sheet_model.h"
#include "settings/midi_toast_model.h"
#include "shell/chrome_paths.h"
#include "support/temp_dir.h"
#include "torvex_dj_ops.h"

TORVEX_BENCH_QT_APP("bench_midi_views");

namespace {

namespace b = torvex::bindings;
using namespace torvex::models;
using nlohmann::json;

constexpr double kBudgetUs = 167.0;

// A stand-in controller on the test server, until the benchmark ends.
struct Controller {
  explicit Controller(const std::string& port) {
    process.start(TORVEX_MIDI_SEND, {"bench-midi-views", QString::fromStdString(port)});
    process.waitForStarted(10000);
    process.waitForReadyRead(30000);
  }
  ~Controller() {
    process.kill();
    process.waitForFinished(10000);
  }
  QProcess process;
};

// The core on a data folder of its own, its event log full: an untested
// map loaded, an unusable controller, then maps reloaded until 64 events.
struct Live {
  torvex::test::TempDir tmp;
  FacadeEngineCore core;
  std::unique_ptr<Controller> flx2;
  std::unique_ptr<Controller> s4;
  bool ok = false;
  std::string why;

  Live() {
    const std::string dir = (tmp / "data").string();
    ChromePaths::useDataDir(dir);
    if (!core.initialize(dir)) {
      why = "no engine";
      return;
    }
    flx2 = std::make_unique<Controller>("DDJ-FLX2 MIDI 1");
    s4 = std::make_unique<Controller>("Traktor Kontrol S4 MK3");
    QElapsedTimer waited;
    waited.start();
    while (events(0).size() < 2 && waited.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (events(0).size() < 2) {
      why = "the controllers were not found";
      return;
    }
    const auto map = tmp / "bench-pad.toml";
    // Its own port names only: a user map without them would take the
    // controllers' ports.
    torvex::test::write_file(map, "version = 3\ndevice_name = \"Bench Pad\"\n\n[device]\nname_patterns = [\"bench pad\"]\n"
                                  "\n[[mappings]]\nevent_type = \"note_on\"\nchannel = 0\nnote_or_cc = 1\n"
                                  "action = { type = \"PlayPause\" }\n");
    while (next() < 64) b::ffiMidiImportMap(dir, map.string(), true);
    ok = events(0).size() == 64;
    if (!ok) why = "the log does not hold 64 events";
  }

  static json events(std::uint64_t since) {
    const json answer = json::parse(b::ffiMidiEvents(since));
    return answer["events"];
  }
  static std::uint64_t next() { return json::parse(b::ffiMidiEvents(0))["next"].get<std::uint64_t>(); }
};

Live& live() {
  static Live l;
  return l;
}

void BM_LearnNextBare(benchmark::State& state) {
  if (!live().ok) return state.SkipWithError(live().why.c_str());
  b::ffiMidiLearn(ChromePaths::dataDir(), "start", "{}");
  std::vector<double> us;
  QElapsedTimer timer;
  for (auto _ : state) {
    timer.start();
    benchmark::DoNotOptimize(b::ffiMidiLearn(ChromePaths::dataDir(), "next", R"({"waitMs":0})"));
    us.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
  }
  b::ffiMidiLearn(ChromePaths::dataDir(), "stop", "{}");
  torvex::bench::report_latency(state, us);
}
BENCHMARK(BM_LearnNextBare);

void BM_LearnSheetPoll(benchmark::State& state) {
  if (!live().ok) return state.SkipWithError(live().why.c_str());
  MidiLearnSheetModel sheet;
  sheet.start();
  if (!sheet.listening()) return state.SkipWithError("the learn session did not start");
  std::vector<double> us;
  QElapsedTimer timer;
  for (auto _ : state) {
    timer.start();
    sheet.poll();
    us.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
  }
  if (sheet.hasCaptured()) state.SkipWithError("a control was captured: the polls stopped asking");
  sheet.close();
  torvex::bench::report_latency(state, us, kBudgetUs);
}
BENCHMARK(BM_LearnSheetPoll);

void BM_EventsFromZeroBare(benchmark::State& state) {
  if (!live().ok) return state.SkipWithError(live().why.c_str());
  std::vector<double> us;
  QElapsedTimer timer;
  for (auto _ : state) {
    timer.start();
    benchmark::DoNotOptimize(b::ffiMidiEvents(0));
    us.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
  }
  torvex::bench::report_latency(state, us);
}
BENCHMARK(BM_EventsFromZeroBare);

// Each poll on a fresh model, which asks from 0 and so reads the whole log.
void BM_ToastPollFullLog(benchmark::State& state) {
  if (!live().ok) return state.SkipWithError(live().why.c_str());
  std::vector<double> us;
  QElapsedTimer timer;
  int toasts = 0;
  for (auto _ : state) {
    MidiToastModel model(nullptr, MidiTimers::qt());
    timer.start();
    model.poll();
    us.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    toasts = model.count();
  }
  if (toasts != 2) state.SkipWithError("the full log did not make its two toasts");
  torvex::bench::report_latency(state, us, kBudgetUs);
}
BENCHMARK(BM_ToastPollFullLog);

}  // namespace

TORVEX_BENCH_RATIO(BM_LearnSheetPoll, BM_LearnNextBare);
TORVEX_BENCH_RATIO(BM_ToastPollFullLog, BM_EventsFromZeroBare);
