// The copilot panel with a 2 000-entry transcript, drawn under Xvfb with
// Mesa's OpenGL (run under scripts/with-test-services): the real
// CopilotPanel over the shared copilot model and a scripted core whose turn
// has 1 000 tool rows and 1 000 bubbles; the application's shell provides
// the singletons and is never started (no core, no engine).
// - BM_DeltaOnLongTranscript: one poll whose answer adds a text delta to the
//   last bubble (the core answers the turn's whole event list each time);
//   the GUI thread's time (its CPU time) in the queued call that hands the
//   answer over, up to the bubble's change, and in the next frame's
//   animation and polish. Target: p99 at most 0.25 of a 60 Hz frame
//   (4.17 ms). The iteration time (the ratio line) and the second p99 are
//   the same spans by the wall clock, which on a shared machine also count
//   the waits for the processor and for the render thread.
// - BM_Frame60Hz: the anchor, one 60 Hz frame (16.67 ms), so that the ratio
//   line reads the share of a frame.
// The p99 line printed at the end compares the 99th percentile of every
// sample with the target.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/shell.h"
#include "assistants/copilot_core.h"
#include "assistants/copilot_model.h"
#include "assistants/testing/scripted_assistant_cores.h"
#include "gui_bench.h"
#include "ratio_report.h"

namespace {

using torvex::bench::Clock;
using torvex::bench::FrameClock;
using torvex::bench::p99;
using torvex::bench::samples;
using torvex::bench::seconds;
using torvex::bench::spin;
using torvex::bench::spinUntil;
using torvex::models::CopilotModel;

constexpr int kPairs = 1000;  // tool rows and bubbles
constexpr double kFrame = 1.0 / 60.0;

QGuiApplication& app() { return torvex::bench::guiApp("bench_copilot_views"); }

struct P99Report {
  ~P99Report() {
    const auto& s = samples();
    if (s.count("BM_DeltaOnLongTranscript")) {
      const double p = p99(s.at("BM_DeltaOnLongTranscript"));
      const double w = p99(s.at("BM_DeltaOnLongTranscript.wall"));
      std::printf("p99    delta on a 2000-entry transcript = %.3f ms GUI thread time = %.3f of a 60 Hz frame (target 0.25);"
                  " wall clock %.3f ms = %.3f\n",
                  p * 1e3, p / kFrame, w * 1e3, w / kFrame);
    }
  }
};
P99Report report;

// When the latest queued call on the main thread began: the model's answers
// come back as such calls.
class CallClock : public QObject {
 public:
  CallClock() { pthread_getcpuclockid(pthread_self(), &cpu); }
  std::optional<Clock::time_point> last;
  std::chrono::nanoseconds lastCpu{0};
  clockid_t cpu{};
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MetaCall && watched != nullptr) {
      last = Clock::now();
      lastCpu = torvex::bench::threadCpuTime(cpu);
    }
    return false;
  }
};

struct Panel {
  QTemporaryDir dir;
  std::unique_ptr<torvex::app::Shell> shell;
  std::shared_ptr<torvex::models::ScriptedCopilotCore> core;
  std::unique_ptr<QQuickView> view;
  std::unique_ptr<FrameClock> frames;
  nlohmann::json events = nlohmann::json::array();
  bool ok = false;

  void answer(const char* state) {
    core->setAnswer("poll", nlohmann::json{{"turn_id", 1}, {"state", state}, {"events", events}}.dump());
  }
  void push(nlohmann::json event) {
    event["seq"] = events.size();
    events.push_back(std::move(event));
  }
};

Panel& panel() {
  static Panel* p = [] {
    app();
    auto* s = new Panel;  // lives as long as the program
    torvex::app::ShellOptions options;
    options.startModel = false;
    options.preferencesPath = s->dir.filePath("preferences.ini");
    options.dataDir = s->dir.filePath("data").toStdString();
    s->shell = std::make_unique<torvex::app::Shell>(std::move(options));
    s->core = std::make_shared<torvex::models::ScriptedCopilotCore>();
    s->core->setAnswer("configStatus", R"({"endpoint": "http://127.0.0.1:9/v1", "model": "m", "configured": true})");
    torvex::models::CopilotCore::install(s->core);
    CopilotModel::shared().setCore(s->core);
    for (int i = 0; i < kPairs; ++i) {
      s->push({{"type", "tool_call_started"}, {"call_id", "c" + std::to_string(i)}, {"tool", "deck_status"},
               {"tier", "read"}, {"args_summary", "{\"deck\":\"A\"}"}});
      s->push({{"type", "tool_call_finished"}, {"call_id", "c" + std::to_string(i)}, {"ok", true},
               {"result_summary", "A: One More Time, 122.8 BPM, playing"}});
      s->push({{"type", "text_delta"}, {"text", "Deck A rolls on at 122.8, B is cued for the drop. "}});
    }
    s->answer("running");
    s->view = std::make_unique<QQuickView>(&s->shell->engine(), nullptr);
    s->view->setResizeMode(QQuickView::SizeRootObjectToView);
    s->view->setSource(QUrl("qrc:/qt/qml/TorvexDJ/Assistants/CopilotPanel.qml"));
    s->view->resize(380, 720);
    s->frames = std::make_unique<FrameClock>(s->view.get());
    s->view->show();
    auto& model = CopilotModel::shared();
    s->ok = s->view->rootObject() != nullptr && spinUntil([&] { return model.configured(); }, 10000);
    model.sendText("Run the set");
    // The user's message, then a tool row and a bubble per pair.
    s->ok = s->ok && spinUntil([&] { return model.entries().count() == 1 + 2 * kPairs; }, 60000);
    spin(500);
    return s;
  }();
  return *p;
}

void BM_DeltaOnLongTranscript(benchmark::State& state) {
  Panel& s = panel();
  if (!s.ok) return state.SkipWithError("the panel did not fill");
  auto& model = CopilotModel::shared();
  auto* entries = qobject_cast<QAbstractItemModel*>(model.entryList());
  auto& all = samples()["BM_DeltaOnLongTranscript"];
  auto& wall = samples()["BM_DeltaOnLongTranscript.wall"];
  CallClock calls;
  QCoreApplication::instance()->installEventFilter(&calls);
  for (auto _ : state) {
    std::optional<Clock::time_point> handedOver, applied;
    std::chrono::nanoseconds applyCpu{0};
    auto c = QObject::connect(entries, &QAbstractItemModel::dataChanged, entries, [&] {
      applied = Clock::now();
      handedOver = calls.last;
      applyCpu = torvex::bench::threadCpuTime(calls.cpu) - calls.lastCpu;
    });
    s.push({{"type", "text_delta"}, {"text", "More. "}});
    s.answer("running");
    calls.last.reset();
    s.frames->take();
    const std::optional<FrameClock::Frame> shown = s.frames->firstFrameAfter(applied, 10000);
    QObject::disconnect(c);
    if (!shown || !handedOver) return state.SkipWithError("the delta was not drawn");
    const double t = seconds(*applied - *handedOver) + seconds(shown->polished - shown->begun);
    state.SetIterationTime(t);
    wall.push_back(t);
    all.push_back(seconds(applyCpu + shown->polishWork));
    if (model.entries().count() != 1 + 2 * kPairs) return state.SkipWithError("a delta added an entry");
  }
  QCoreApplication::instance()->removeEventFilter(&calls);
  state.counters["p99_ms"] = p99(all) * 1e3;
}
BENCHMARK(BM_DeltaOnLongTranscript)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Frame60Hz(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(kFrame);
}
BENCHMARK(BM_Frame60Hz)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

TORVEX_BENCH_RATIO(BM_DeltaOnLongTranscript, BM_Frame60Hz);

}  // namespace
