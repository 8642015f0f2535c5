// The application model's poll: the PERFORM model's main-thread merge
// (apply) of a four-deck fetch, whose p99 should stay under 1 % of a 60 Hz frame (167 us), the
// main event loop's lateness while the model and its parts poll the real core on the JACK
// dummy server (run under scripts/with-test-services), p99 under 2 ms, and what polling an
// idle engine costs: the CPU time of the poll's fetch thread and of the main thread over 5 s
// with nothing loaded, under 1 % of one core.
//
// The merges and the lateness report percentiles as counters; the ratio
// lines compare the merge of a fetch in which every deck moved with one in
// which nothing changed, and the idle poll's CPU time with one core over the
// same wall time.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Torvex_DJ/support/front_end.h"
#include "latency_counters.h"
#include "perform/perform_model.h"
#include "qt_app.h"
#include "ratio_report.h"
#include "shell/preferences.h"
#include "support/temp_dir.h"
#include "thread_cpu.h"

namespace {

using torvex::facade::Deck;
using namespace torvex::models;

PerformFetch fourDeckFetch(double position) {
  PerformFetch f;
  SessionSnapshot s;
  std::array<std::optional<DeckSnapshot>*, 4> decks = {&s.deckA, &s.deckB, &s.deckC, &s.deckD};
  const char* letters[] = {"a", "b", "c", "d"};
  for (std::size_t i = 0; i < 4; ++i) {
    DeckSnapshot d;
    d.deck = letters[i];
    d.trackPath = std::string("/music/track ") + letters[i] + ".wav";
    d.positionFrames = position;
    d.trackLengthFrames = 48000.0 * 300;
    d.bpm = 124.0;
    d.playing = true;
    *decks[i] = d;
  }
  torvex::facade::MixerParams params;
  torvex::facade::DeckParams ch{0.75f, 0, 0, false, 0.5f, 0.5f, 0.5f, false, false, false, 1.0f, false, false};
  params.deckA = params.deckB = params.deckC = params.deckD = ch;
  params.crossfaderCurve = "Smooth";
  params.masterVolume = 0.85f;
  params.masterCueMix = 1.0f;
  s.params = params;
  torvex::facade::FxState fx;
  fx.filter = torvex::facade::FxState::Filter{false, "lowpass", 1000.0f, 0.5f};
  fx.delay = torvex::facade::FxState::Delay{false, 320.0f, 0.35f, 0.2f};
  s.effects = fx;
  torvex::facade::StemsState stems;
  stems.deckA = torvex::facade::StemDeckState{
      true, true, {"vocals", "drums", "bass", "other"}, {1, 1, 1, 1}, {false, false, false, false}};
  stems.deckB = stems.deckA;
  s.stems = stems;
  f.session = s;
  f.fetchedAt = position / 48000.0;
  f.vu.master = {0.1f * static_cast<float>(std::fmod(position, 7.0)), 0.5f};
  for (std::size_t i = 0; i < 4; ++i) {
    f.motions[i] = DeckMotion{1.0, 1.0, false, false, 1.0, 1.0};
    f.loops[i] = DeckLoopStateSnapshot{false, std::nullopt, std::nullopt, std::nullopt};
  }
  return f;
}

// A model whose decks already show the fetch's tracks, so the merge does not
// start metadata lookups (as in steady play).
struct Merging {
  torvex::test::TempDir tmp;
  Preferences prefs{QString::fromStdString((tmp / "p.ini").string())};
  AppModel app{&prefs, std::make_shared<FacadeEngineCore>(), steadyClock(), (tmp / "data").string()};
  PerformModel model{&app};
  Merging() {
    const PerformFetch f = fourDeckFetch(1.0);
    for (Deck d : torvex::facade::kAllDecks) {
      model.withDeck(d, [&](DeckState& s) {
        const std::size_t i = static_cast<std::size_t>(d);
        const auto& snap = i == 0   ? f.session->deckA
                           : i == 1 ? f.session->deckB
                           : i == 2 ? f.session->deckC
                                    : f.session->deckD;
        s.waveformPath = snap->trackPath;
        s.metaPath = snap->trackPath;
      });
    }
  }
};

void BM_ApplyFourDecksMoving(benchmark::State& state) {
  Merging m;
  std::vector<double> us;
  double position = 48000.0;
  for (auto _ : state) {
    const PerformFetch f = fourDeckFetch(position);
    position += 1600.0;
    const auto t0 = std::chrono::steady_clock::now();
    m.model.apply(f);
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  torvex::bench::report_latency(state, us, 167.0);
}
BENCHMARK(BM_ApplyFourDecksMoving)->Iterations(20000);

void BM_ApplyUnchanged(benchmark::State& state) {
  Merging m;
  const PerformFetch f = fourDeckFetch(48000.0);
  m.model.apply(f);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    m.model.apply(f);
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  torvex::bench::report_latency(state, us);
}
BENCHMARK(BM_ApplyUnchanged)->Iterations(20000);
TORVEX_BENCH_RATIO(BM_ApplyFourDecksMoving, BM_ApplyUnchanged);

// The core takes one data folder for the life of the process and refuses
// any other: every front end of this program starts on this one, so that
// each repetition, not only the first, polls a running engine.
const std::string& processDataDir() {
  static const torvex::test::TempDir* dir = new torvex::test::TempDir;  // NOLINT: lives as long as the core
  static const std::string path = (*dir / "data").string();
  return path;
}

// Runs the main event loop for `wall`, sleeping while it has nothing to do
// (processEvents with a time limit would spin instead).
void runEventLoop(std::chrono::milliseconds wall) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(wall.count()), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// A 5 ms precise timer on the main loop measures how late each firing comes
// while the model polls the real core (engine on the test server when there
// is one; headless it polls nothing and the figure is the bare loop's).
void BM_EventLoopLatenessWhilePolling(benchmark::State& state) {
  torvex::test::TempDir tmp;
  Preferences prefs(QString::fromStdString((tmp / "p.ini").string()));
  test::FrontEnd front(&prefs, std::make_shared<FacadeEngineCore>(), steadyClock(), processDataDir());
  AppModel& model = front.app;
  model.start();
  state.counters["engine_running"] = model.running() ? 1 : 0;
  // An engine that ran for an earlier repetition and not for this one would
  // make the repetitions measure different things.
  static bool engineRan = false;
  if (engineRan && !model.running()) torvex::bench::mark_failed();
  engineRan = engineRan || model.running();
  std::vector<double> lateMs;
  for (auto _ : state) {
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QElapsedTimer clock;
    clock.start();
    qint64 expected = 5;
    int firings = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed() / 1000;
      lateMs.push_back(std::max<double>(0.0, static_cast<double>(now - expected * 1000) / 1000.0));
      expected = now / 1000 + 5;
      ++firings;
    });
    probe.start();
    while (firings < 600) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    probe.stop();
  }
  std::sort(lateMs.begin(), lateMs.end());
  if (!lateMs.empty()) {
    state.counters["p50_ms"] = lateMs[lateMs.size() / 2];
    state.counters["p99_ms"] = lateMs[std::min(lateMs.size() - 1, lateMs.size() * 99 / 100)];
    state.counters["max_ms"] = lateMs.back();
  }
  state.counters["budget_ms"] = 2.0;
  state.counters["fetches"] = static_cast<double>(model.pollTick());
}
BENCHMARK(BM_EventLoopLatenessWhilePolling)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr auto kIdleWindow = std::chrono::seconds(5);

// The poll of an engine with nothing loaded: the CPU time, over 5 s of wall
// time, of the poll's fetch thread and of the main thread (its timer and the
// merges). The iteration's time is that CPU time; pct_ counters give each
// thread's share of one core, poll_pct_of_core the two together.
void BM_IdlePoll(benchmark::State& state) {
  torvex::test::TempDir tmp;
  Preferences prefs(QString::fromStdString((tmp / "p.ini").string()));
  test::FrontEnd front(&prefs, std::make_shared<FacadeEngineCore>(), steadyClock(), processDataDir());
  AppModel& model = front.app;
  model.start();
  state.counters["engine_running"] = model.running() ? 1 : 0;
  // Past the start-up: the first search, the sampler's first fill.
  runEventLoop(std::chrono::seconds(1));
  const std::string mainThread = [] {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
  }();
  // The fetch pool's thread carries the pool's name where Qt names pooled
  // threads after their pool; the generic name elsewhere.
  const std::string pollThread = [] {
    const auto threads = torvex::bench::cpu_by_thread();
    return threads.count("torvex-poll") != 0 ? std::string("torvex-poll") : std::string("Thread (pooled)");
  }();
  for (auto _ : state) {
    const std::int64_t ticksBefore = model.pollTick();
    const auto before = torvex::bench::cpu_by_thread();
    runEventLoop(std::chrono::duration_cast<std::chrono::milliseconds>(kIdleWindow));
    const auto after = torvex::bench::cpu_by_thread();
    const double windowNs = std::chrono::duration<double, std::nano>(kIdleWindow).count();
    auto spent = [&](const std::string& name) {
      auto now = after.find(name);
      auto was = before.find(name);
      if (now == after.end()) return 0.0;
      return now->second - (was == before.end() ? 0.0 : was->second);
    };
    const double pollNs = spent(mainThread) + spent(pollThread);
    for (const auto& [name, ns] : after) {
      const double s = spent(name);
      if (s > 0.0005 * windowNs) state.counters["pct_" + name] = 100.0 * s / windowNs;
    }
    state.SetIterationTime(pollNs * 1e-9);
    state.counters["poll_pct_of_core"] = 100.0 * pollNs / windowNs;
    state.counters["fetches"] = static_cast<double>(model.pollTick() - ticksBefore);
  }
  state.counters["budget_pct"] = 1.0;
}
BENCHMARK(BM_IdlePoll)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One core over the same wall time: the anchor of the idle poll's ratio.
void BM_OneCore(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(std::chrono::duration<double>(kIdleWindow).count());
}
BENCHMARK(BM_OneCore)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
TORVEX_BENCH_RATIO(BM_IdlePoll, BM_OneCore);

}  // namespace

TORVEX_BENCH_QT_APP("bench_app_poll")
