// The library panel on a library of 100 000 generated tracks, drawn under
// Xvfb with Mesa's OpenGL (run under scripts/with-test-services): the real
// LibraryView over the application model, the real core (headless: no
// engine) on a temporary data folder.
// - BM_ReturnToFrame: Return in the search field until the first frame
//   swapped after the result was published, over title, artist, tempo and
//   no-match queries in turn; anchored to BM_BareLibrarySearch, the bare
//   ffiLibrarySearch of the same queries (target: p99 at most 1.5 x). The
//   main thread's time per publish (the list replaced with every handler of
//   it, the table rebinding its rows, plus the next frame's polish) is
//   reported beside it (target: at most 2 ms). The polish counts as the main
//   thread's CPU time from the frame's animation step to its
//   synchronisation: in between it also waits, idle, for the render thread
//   to finish the frame before (polish_wall_* gives that whole span).
// - BM_BlankReturnToFrame: Return with a blank search (the whole library)
//   until its frame; anchored to `sqlite3 -json music_library.db "select *
//   from tracks"` read back through a pipe (target: at most 2 x).
// - BM_FlickFrames: the table scrolled through at 5000 points a second for
//   5 s; each frame's time from the start of its animation step to its
//   swap, p99 (target: 16.7 ms); anchored to BM_FlickOneTextFrames, the same
//   list with a delegate of one Text, in a window of its own with the
//   panel's hidden (target: at most 1.25 x).
// The ratio lines compare medians per iteration (ratio_report.h); the p99
// lines printed at the end compare the 99th percentiles of every sample.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.h"
#include "bindings/core_call.h"
#include "generated_words.h"
#include "gui_bench.h"
#include "library/track_list_model.h"
#include "process_runner/process_runner.h"
#include "ratio_report.h"
#include "shell/chrome_paths.h"
#include "support/temp_dir.h"
#include "torvex_dj_ops.h"

namespace {

namespace fs = std::filesystem;
using torvex::bench::Clock;
using torvex::bench::FrameClock;
using torvex::bench::p99;
using torvex::bench::samples;
using torvex::bench::seconds;
using torvex::bench::spin;
using torvex::bench::spinUntil;

constexpr int kTracks = 100'000;

QGuiApplication& app() { return torvex::bench::guiApp("bench_library_panel"); }

// Printed when the program ends, after the ratio lines.
struct P99Report {
  ~P99Report() {
    const auto line = [](const char* subject, const char* baseline, double target) {
      const auto& s = samples();
      if (!s.count(subject) || !s.count(baseline)) return;
      const double a = p99(s.at(subject));
      const double b = p99(s.at(baseline));
      std::printf("p99    %s / %s = %.2fx  (%.2f ms against %.2f ms; target %.2fx)\n", subject, baseline,
                  b > 0 ? a / b : 0.0, a * 1e3, b * 1e3, target);
    };
    line("BM_ReturnToFrame", "BM_BareLibrarySearch", 1.5);
    line("BM_BlankReturnToFrame", "BM_Sqlite3Json", 2.0);
    line("BM_FlickFrames", "BM_FlickOneTextFrames", 1.25);
    const auto& s = samples();
    if (s.count("gui_publish")) {
      std::printf("p99    main thread per publish = %.3f ms (target 2 ms)\n", p99(s.at("gui_publish")) * 1e3);
    }
    if (s.count("BM_FlickFrames")) {
      std::printf("p99    frame time while flicking = %.2f ms (target 16.7 ms)\n", p99(s.at("BM_FlickFrames")) * 1e3);
    }
  }
};
P99Report report;

using torvex::bench::word;

// The generated library, with its full-text rows, in one transaction.
std::vector<std::string> fillLibrary(const fs::path& db_path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* fts = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO tracks (path, title, artist, album, genre, duration, file_size, bpm, key, "
                     "added_at, play_count, color_label, stems_model) "
                     "VALUES (?1, ?2, ?3, ?4, 'House', ?5, 9000000, ?6, ?7, '2026-01-01T00:00:00+00:00', 0, ?8, ?9)",
                     -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO tracks_fts (rowid, title, artist, album, genre) VALUES (?1, ?2, ?3, ?4, 'House')",
                     -1, &fts, nullptr);
  std::mt19937 rng(99);
  auto draw = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  constexpr const char* kKeys[] = {"8A", "9B", "11A", "4B", "1A", "6B"};
  std::vector<std::string> queries;
  for (int i = 0; i < kTracks; ++i) {
    const std::string artist = word(draw(2000), 3);
    const std::string title = word(draw(5000), 2) + " " + word(draw(5000), 3);
    const std::string album = word(draw(8000), 3);
    const std::string path = fmt::format("/home/dj/Music/{}/{}/{:06} {}.flac", artist, album, i, title);
    const double bpm = 90.0 + static_cast<double>(rng() % 800) / 10.0;
    sqlite3_bind_text(ins, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, album.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 5, 180.0 + i % 240);
    sqlite3_bind_double(ins, 6, bpm);
    sqlite3_bind_text(ins, 7, kKeys[static_cast<std::size_t>(i) % std::size(kKeys)], -1, SQLITE_STATIC);
    if (i % 5 == 0) sqlite3_bind_int(ins, 8, 1 + i % 7); else sqlite3_bind_null(ins, 8);
    if (i % 9 == 0) sqlite3_bind_text(ins, 9, "htdemucs", -1, SQLITE_STATIC); else sqlite3_bind_null(ins, 9);
    sqlite3_step(ins);
    sqlite3_reset(ins);
    sqlite3_bind_int64(fts, 1, sqlite3_last_insert_rowid(db));
    sqlite3_bind_text(fts, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fts, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fts, 4, album.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(fts);
    sqlite3_reset(fts);
    // Queries in turn: a title, an artist, a tempo, nothing.
    if (i % 9973 == 0) {
      queries.push_back(title);
      queries.push_back(artist);
      queries.push_back(fmt::format("{}", static_cast<int>(bpm)));
      queries.push_back("qzxv nothing " + std::to_string(i));
    }
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(fts);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  return queries;
}

struct Panel {
  torvex::test::TempDir tmp;
  fs::path data = tmp / "data";
  std::unique_ptr<torvex::app::Shell> shell;
  std::unique_ptr<QQuickView> view;
  std::unique_ptr<FrameClock> frames;
  QQuickItem* field = nullptr;
  std::vector<std::string> queries;
  bool ok = false;

  Panel() {
    app();
    torvex::models::ChromePaths::useDataDir(data.string());
    torvex::app::ShellOptions options;
    options.dataDir = data.string();
    options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
    options.startModel = false;
    shell = std::make_unique<torvex::app::Shell>(std::move(options));
    shell->model().start();  // the core on the data folder: the library file exists now
    queries = fillLibrary(data / "music_library.db");
    view = show("qrc:/qt/qml/TorvexDJ/Library/LibraryView.qml");
    if (!view) return;
    frames = std::make_unique<FrameClock>(view.get());
    field = findItem(view->rootObject(), "library.searchField");
    if (field == nullptr) return;
    field->forceActiveFocus();
    // The model's first search ran before the library was filled.
    shell->library().setQuery("");
    shell->library().search();
    ok = spinUntil([&] { return tracks()->count() == kTracks; }, 60000);
  }

  torvex::models::TrackListModel* tracks() { return shell->library().trackList(); }

  std::unique_ptr<QQuickView> show(const QString& source) {
    auto v = std::make_unique<QQuickView>(&shell->engine(), nullptr);
    v->setResizeMode(QQuickView::SizeRootObjectToView);
    v->setColor(shell->theme().bg());
    v->setSource(QUrl(source));
    if (v->status() != QQuickView::Ready) return nullptr;
    v->resize(1200, 800);
    v->show();
    if (!spinUntil([&] { return v->isExposed(); }, 5000)) return nullptr;
    spin(300);
    return v;
  }

  static QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (item == nullptr) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
  }

  // Return with `query` in the field until the first frame swapped after the
  // result was published; also the main thread's time for that publish.
  struct Timing {
    double toFrame = 0;
    double guiPublish = 0;
    double reset = 0;
    double resetCpu = 0;    // the main thread's CPU time in the reset
    double polish = 0;      // the main thread's work in it
    double polishWall = 0;  // with the wait for the render thread
    bool ok = false;
  };
  Timing returnWith(const std::string& query) {
    Timing t;
    auto* list = tracks();
    std::optional<Clock::time_point> resetStart, resetEnd;
    std::chrono::nanoseconds cpuStart{0}, cpuEnd{0};
    auto a = QObject::connect(list, &torvex::models::TrackListModel::aboutToBeReplaced, list, [&] {
      resetStart = Clock::now();
      cpuStart = torvex::bench::threadCpuTime(CLOCK_THREAD_CPUTIME_ID);
    });
    // AppModel announces the list last, after every handler of the reset ran.
    auto b = QObject::connect(&shell->library(), &torvex::models::LibrarySearch::tracksChanged, list, [&] {
      resetEnd = Clock::now();
      cpuEnd = torvex::bench::threadCpuTime(CLOCK_THREAD_CPUTIME_ID);
    });
    shell->library().setQuery(query);
    spin(30);  // the field follows the text; the frame is drawn
    frames->take();
    const auto start = Clock::now();
    QTest::keyClick(view.get(), Qt::Key_Return);
    const std::optional<FrameClock::Frame> shown = frames->firstFrameAfter(resetEnd, 30000);
    QObject::disconnect(a);
    QObject::disconnect(b);
    if (!shown || !resetStart) return t;
    t.toFrame = seconds(shown->swapped - start);
    t.reset = seconds(*resetEnd - *resetStart);
    t.resetCpu = seconds(cpuEnd - cpuStart);
    t.polish = seconds(shown->polishWork);
    t.polishWall = seconds(shown->polished - shown->begun);
    t.guiPublish = t.reset + t.polish;
    t.ok = true;
    return t;
  }
};

Panel& panel() {
  static Panel* p = new Panel();  // the view and the core stay to the end of the process
  return *p;
}

void BM_BareLibrarySearch(benchmark::State& state) {
  Panel& p = panel();
  if (!p.ok) return state.SkipWithError("the panel did not show the library");
  std::size_t i = 0;
  auto& all = samples()["BM_BareLibrarySearch"];
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(torvex::bindings::ffiLibrarySearch(p.queries[i++ % p.queries.size()]));
    const double s = seconds(Clock::now() - start);
    state.SetIterationTime(s);
    all.push_back(s);
  }
}
BENCHMARK(BM_BareLibrarySearch)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReturnToFrame(benchmark::State& state) {
  Panel& p = panel();
  if (!p.ok) return state.SkipWithError("the panel did not show the library");
  std::size_t i = 0;
  auto& all = samples()["BM_ReturnToFrame"];
  auto& gui = samples()["gui_publish"];
  std::vector<double> mine, guiMine, resets, resetCpus, polishes, polishWalls;
  for (auto _ : state) {
    const auto t = p.returnWith(p.queries[i++ % p.queries.size()]);
    if (!t.ok) return state.SkipWithError("no frame showed the result");
    state.SetIterationTime(t.toFrame);
    all.push_back(t.toFrame);
    gui.push_back(t.guiPublish);
    mine.push_back(t.toFrame);
    guiMine.push_back(t.guiPublish);
    resets.push_back(t.reset);
    resetCpus.push_back(t.resetCpu);
    polishes.push_back(t.polish);
    polishWalls.push_back(t.polishWall);
  }
  state.counters["reset_p99_ms"] = p99(resets) * 1e3;
  state.counters["reset_cpu_p99_ms"] = p99(resetCpus) * 1e3;
  state.counters["polish_p99_ms"] = p99(polishes) * 1e3;
  state.counters["polish_wall_p99_ms"] = p99(polishWalls) * 1e3;
  state.counters["p99_ms"] = p99(mine) * 1e3;
  state.counters["gui_publish_p99_ms"] = p99(guiMine) * 1e3;
}
BENCHMARK(BM_ReturnToFrame)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Sqlite3Json(benchmark::State& state) {
  Panel& p = panel();
  if (!p.ok) return state.SkipWithError("the panel did not show the library");
  torvex::process_runner::Command c;
  c.program = "/usr/bin/sqlite3";
  c.arguments = {"-json", (p.data / "music_library.db").string(), "select * from tracks"};
  c.standard_output.capture = true;
  c.capture_limit = std::size_t{1} << 30;
  c.time_limit = std::chrono::minutes(5);
  auto& all = samples()["BM_Sqlite3Json"];
  for (auto _ : state) {
    const auto start = Clock::now();
    auto run = torvex::process_runner::run(c);
    const double s = seconds(Clock::now() - start);
    if (!run || !run->success() || run->output_truncated) return state.SkipWithError("sqlite3 -json failed");
    state.SetIterationTime(s);
    all.push_back(s);
  }
}
BENCHMARK(BM_Sqlite3Json)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BlankReturnToFrame(benchmark::State& state) {
  Panel& p = panel();
  if (!p.ok) return state.SkipWithError("the panel did not show the library");
  auto& all = samples()["BM_BlankReturnToFrame"];
  auto& gui = samples()["gui_publish"];
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)p.returnWith(p.queries[i++ % p.queries.size()]);  // a small list first, so the blank one changes it
    state.ResumeTiming();
    const auto t = p.returnWith("");
    if (!t.ok || p.tracks()->count() != kTracks) return state.SkipWithError("no frame showed the whole library");
    state.SetIterationTime(t.toFrame);
    all.push_back(t.toFrame);
    gui.push_back(t.guiPublish);
    state.counters["gui_publish_ms"] = t.guiPublish * 1e3;
    state.counters["reset_ms"] = t.reset * 1e3;
    state.counters["reset_cpu_ms"] = t.resetCpu * 1e3;
    state.counters["polish_ms"] = t.polish * 1e3;
    state.counters["polish_wall_ms"] = t.polishWall * 1e3;
  }
}
BENCHMARK(BM_BlankReturnToFrame)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Scrolls the list named library.list of a view through 25 000 points in
// 5 s and answers each frame's time.
std::vector<double> flick(QQuickView* view, FrameClock& clock) {
  QQuickItem* list = Panel::findItem(view->rootObject(), "library.list");
  if (list == nullptr) return {};
  list->setProperty("contentY", 0.0);
  spin(200);
  clock.take();
  QPropertyAnimation animation(list, "contentY");
  animation.setStartValue(0.0);
  animation.setEndValue(25000.0);
  animation.setDuration(5000);
  animation.start();
  spinUntil([&] { return animation.state() == QAbstractAnimation::Stopped; }, 20000);
  std::vector<double> times;
  for (const auto& f : clock.take()) times.push_back(seconds(f.swapped - f.begun));
  return times;
}

void runFlick(benchmark::State& state, QQuickView* view, FrameClock& clock, const char* name) {
  auto& all = samples()[name];
  for (auto _ : state) {
    const std::vector<double> times = flick(view, clock);
    if (times.size() < 30) return state.SkipWithError("too few frames while flicking");
    const double p = p99(times);
    state.SetIterationTime(p);
    all.insert(all.end(), times.begin(), times.end());
    state.counters["frames"] = static_cast<double>(times.size());
    state.counters["p99_ms"] = p * 1e3;
  }
}

void BM_FlickFrames(benchmark::State& state) {
  Panel& p = panel();
  if (!p.ok) return state.SkipWithError("the panel did not show the library");
  // The whole library, whichever benchmark ran before.
  p.shell->library().setQuery("");
  p.shell->library().search();
  if (!spinUntil([&] { return p.tracks()->count() == kTracks; }, 60000)) {
    return state.SkipWithError("the panel did not show the library");
  }
  runFlick(state, p.view.get(), *p.frames, "BM_FlickFrames");
}
BENCHMARK(BM_FlickFrames)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FlickOneTextFrames(benchmark::State& state) {
  Panel& p = panel();
  if (!p.ok) return state.SkipWithError("the panel did not show the library");
  // The same list in the same place, each row one Text.
  static const fs::path qml = [&] {
    const fs::path file = p.tmp / "OneText.qml";
    torvex::test::write_file(file, R"(import QtQuick
import TorvexDJ.Shell
import TorvexDJ.Library
Rectangle {
    color: Theme.panel
    ListView {
        objectName: "library.list"
        x: 192; y: 70; width: parent.width - 200; height: parent.height - 76
        clip: true
        interactive: false
        reuseItems: true
        model: Library.tracks
        delegate: Text {
            required property string titleText
            width: ListView.view.width
            height: 28
            verticalAlignment: Text.AlignVCenter
            text: titleText
            color: Theme.text
        }
    }
}
)");
    return file;
  }();
  // Kept to the end of the process, as the panel is.
  static QQuickView* view = p.show(QUrl::fromLocalFile(QString::fromStdString(qml.string())).toString()).release();
  if (view == nullptr) return state.SkipWithError("the one-Text list did not load");
  static auto* clock = new FrameClock(view);
  // The panel's window hidden meanwhile: its focused search field's cursor
  // blinks, and each of the frames that draws (two a second, each as long
  // as a flicked frame of the panel) took the processors from some of the
  // list's, whose p99 then was the panel's frame as much as its own.
  p.view->hide();
  runFlick(state, view, *clock, "BM_FlickOneTextFrames");
  p.view->show();
  spinUntil([&] { return p.view->isExposed(); }, 5000);
}
BENCHMARK(BM_FlickOneTextFrames)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

TORVEX_BENCH_RATIO(BM_ReturnToFrame, BM_BareLibrarySearch);
TORVEX_BENCH_RATIO(BM_BlankReturnToFrame, BM_Sqlite3Json);
TORVEX_BENCH_RATIO(BM_FlickFrames, BM_FlickOneTextFrames);
