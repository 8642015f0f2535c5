// The crates screen and its smart-crate rule sheet on a library of 100 000
// generated tracks and 500 crates (100 of them smart), drawn under Xvfb
// with Mesa's OpenGL (run under scripts/with-test-services): the real
// PrepCratesView over a preparation model on the real core (headless: no
// engine) in a temporary data folder.
// - BM_SheetKeyToPreview: keys typed into a rule's value field one per
//   100 ms, five to a burst (each changes the rule JSON, so each asks for a
//   preview); from the burst's last key until the first frame swapped after
//   its preview was published (a frame is asked for then, as the preview
//   may equal the one shown). The last key's preview must be the only one
//   published after that key (an earlier key's answer shown then would be a
//   stale preview). Anchored to BM_CrateQuery50, the bare crate query with a
//   limit of 50 over the same rule texts (target: p99 at most 2 x).
// - BM_ParseBuilderRules: a smart crate's stored rules read back into rows
//   on the GUI thread, round the 100 smart crates (target: p99 2 ms).
// - BM_CrateReload: the 500-crate list reloaded; the GUI thread's time from
//   the start of the queued call that hands the list over, through the
//   list's change and every handler of it, and the next frame's polish
//   (target: p99 4 ms). Few iterations: the core counts every smart crate's
//   matches on the whole library for each list, seconds per reload here.
// The ratio line compares medians per iteration (ratio_report.h); the p99
// lines printed at the end compare the 99th percentiles of every sample.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.h"
#include "gui_bench.h"
#include "prep/prep_list_models.h"
#include "prep/prep_model.h"
#include "prep/smart_crate_rules.h"
#include "ratio_report.h"
#include "shell/chrome_paths.h"
#include "shell/prep_core.h"
#include "support/temp_dir.h"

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
constexpr int kCrates = 500;
constexpr int kSmartCrates = 100;
constexpr int kBurst = 5;

QGuiApplication& app() { return torvex::bench::guiApp("bench_prep_views"); }

struct P99Report {
  ~P99Report() {
    const auto& s = samples();
    if (s.count("BM_SheetKeyToPreview") && s.count("BM_CrateQuery50")) {
      const double a = p99(s.at("BM_SheetKeyToPreview"));
      const double b = p99(s.at("BM_CrateQuery50"));
      std::printf("p99    BM_SheetKeyToPreview / BM_CrateQuery50 = %.2fx  (%.2f ms against %.2f ms; target 2.00x)\n",
                  b > 0 ? a / b : 0.0, a * 1e3, b * 1e3);
    }
    if (s.count("BM_ParseBuilderRules")) {
      std::printf("p99    parseBuilderRules on the GUI thread = %.3f ms (target 2 ms)\n",
                  p99(s.at("BM_ParseBuilderRules")) * 1e3);
    }
    if (s.count("BM_CrateReload")) {
      std::printf("p99    500-crate reload applied = %.3f ms GUI time (target 4 ms)\n",
                  p99(s.at("BM_CrateReload")) * 1e3);
    }
  }
};
P99Report report;

// The generated library in one transaction: genres, tempi and durations
// spread so that the rules below match some thousands of tracks.
void fillLibrary(const fs::path& db_path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO tracks (path, title, artist, album, genre, duration, file_size, bpm, key, "
                     "added_at, play_count) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 9000000, ?7, ?8, '2026-01-01T00:00:00+00:00', 0)",
                     -1, &ins, nullptr);
  constexpr const char* kGenres[] = {"House", "Techno", "Disco", "Drum & Bass", "Ambient", "Hip Hop", "Trance"};
  constexpr const char* kKeys[] = {"8A", "9B", "11A", "4B", "1A", "6B"};
  std::mt19937 rng(7);
  for (int i = 0; i < kTracks; ++i) {
    const std::string title = fmt::format("Track {:06}", i);
    const std::string artist = fmt::format("Artist {:04}", rng() % 3000);
    const std::string path = fmt::format("/home/dj/Music/{}/{}.flac", artist, title);
    sqlite3_bind_text(ins, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, "Album", -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 5, kGenres[rng() % std::size(kGenres)], -1, SQLITE_STATIC);
    sqlite3_bind_double(ins, 6, 120.0 + static_cast<double>(rng() % 360));
    sqlite3_bind_double(ins, 7, 80.0 + static_cast<double>(rng() % 900) / 10.0);
    sqlite3_bind_text(ins, 8, kKeys[rng() % std::size(kKeys)], -1, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

struct Screen {
  torvex::test::TempDir tmp;
  fs::path data = tmp / "data";
  std::unique_ptr<torvex::app::Shell> shell;
  std::unique_ptr<torvex::models::PrepModel> model;
  std::unique_ptr<QQuickView> view;
  std::unique_ptr<FrameClock> frames;
  std::vector<std::int64_t> smartIds;
  QQuickItem* valueField = nullptr;
  bool ok = false;

  Screen() {
    app();
    torvex::models::ChromePaths::useDataDir(data.string());
    torvex::app::ShellOptions options;
    options.dataDir = data.string();
    options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
    options.startModel = false;
    shell = std::make_unique<torvex::app::Shell>(std::move(options));
    shell->model().start();  // the core on the data folder: the library file exists now
    fillLibrary(data / "music_library.db");
    auto core = torvex::models::PrepCore::shared();
    core->initialize(data.string());
    // 400 manual crates in trees of depth 0 to 3, and 100 smart ones.
    std::vector<std::int64_t> manual;
    for (int i = 0; i < kCrates - kSmartCrates; ++i) {
      std::optional<std::int64_t> parent;
      if (i % 4 != 0) parent = manual.back();
      manual.push_back(core->crateCreate(fmt::format("Crate {:03}", i), parent));
    }
    for (int i = 0; i < kSmartCrates; ++i) {
      const int lo = 90 + i % 40;
      const std::string rules =
          fmt::format(R"({{"type":"group","operator":"and","rules":[)"
                      R"({{"type":"condition","field":"bpm","operator":"between","value":{{"min":{},"max":{}}}}},)"
                      R"({{"type":"condition","field":"genre","operator":"equals","value":"House"}}]}})",
                      lo, lo + 6);
      smartIds.push_back(core->crateCreateSmart(fmt::format("Smart {:03}", i), std::nullopt, rules));
    }
    model = std::make_unique<torvex::models::PrepModel>(&shell->preferences(), core, data.string());
    model->appeared();
    model->refreshCrates();
    model->refreshTags();
    if (!spinUntil([&] { return model->crates().size() == kCrates; }, 60000)) return;

    view = std::make_unique<QQuickView>(&shell->engine(), nullptr);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setColor(shell->theme().bg());
    view->setInitialProperties({{"model", QVariant::fromValue(model.get())}});
    view->setSource(QUrl("qrc:/qt/qml/TorvexDJ/Prep/PrepCratesView.qml"));
    if (view->status() != QQuickView::Ready) return;
    view->resize(1200, 800);
    view->show();
    if (!spinUntil([&] { return view->isExposed(); }, 5000)) return;
    spin(300);
    frames = std::make_unique<FrameClock>(view.get());

    // The sheet, with one BPM between row whose lower bound is set: every
    // key in the upper bound then changes the rule JSON.
    QQuickItem* smart = findItem(view->rootObject(), "crates.smart");
    if (smart == nullptr) return;
    QMetaObject::invokeMethod(smart, "clicked");
    QQuickItem* overlay = view->contentItem();
    if (!spinUntil([&] { return (valueField = findItem(overlay, "ruleSheet.row0.v2")) != nullptr; }, 5000)) return;
    QQuickItem* low = findItem(overlay, "ruleSheet.row0.v1");
    low->forceActiveFocus();
    for (const char c : {'1', '0', '0'}) QTest::keyClick(view.get(), c);
    valueField->forceActiveFocus();
    spin(200);
    ok = true;
  }
};

Screen& screen() {
  static Screen* s = new Screen();  // the view and the core stay to the end of the process
  return *s;
}

// The upper bounds the bursts type, in turn: five keys each, every one a
// change of the rule JSON ("1" "12" "125" "12" "1"), then the field is
// emptied again without a preview.
const std::vector<std::vector<int>> kBursts = {
    {Qt::Key_1, Qt::Key_2, Qt::Key_5, Qt::Key_Backspace, Qt::Key_Backspace},
    {Qt::Key_1, Qt::Key_3, Qt::Key_0, Qt::Key_Backspace, Qt::Key_Backspace},
    {Qt::Key_1, Qt::Key_1, Qt::Key_8, Qt::Key_Backspace, Qt::Key_Backspace},
};

// The rule texts those bursts preview, for the bare query.
std::vector<std::string> burstRules() {
  namespace rules = torvex::models::smart_crate_rule_sheet;
  std::vector<std::string> out;
  for (const char* upper : {"1", "12", "125", "13", "130", "11", "118"}) {
    rules::RuleRow row = rules::RuleRow::makeDefault();
    row.v1 = "100";
    row.v2 = upper;
    out.push_back(*rules::rulesJson({row}, true));
  }
  return out;
}

void BM_CrateQuery50(benchmark::State& state) {
  Screen& s = screen();
  if (!s.ok) return state.SkipWithError("the crates screen did not show");
  const std::vector<std::string> texts = burstRules();
  auto core = torvex::models::PrepCore::shared();
  auto& all = samples()["BM_CrateQuery50"];
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(core->crateQuery(texts[i++ % texts.size()], 50));
    const double t = seconds(Clock::now() - start);
    state.SetIterationTime(t);
    all.push_back(t);
  }
}
BENCHMARK(BM_CrateQuery50)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SheetKeyToPreview(benchmark::State& state) {
  Screen& s = screen();
  if (!s.ok) return state.SkipWithError("the crates screen did not show");
  auto& all = samples()["BM_SheetKeyToPreview"];
  std::size_t b = 0;
  for (auto _ : state) {
    const auto& keys = kBursts[b++ % kBursts.size()];
    // Previews published from the burst's last key on.
    bool last = false;
    int published = 0;
    std::optional<Clock::time_point> firstPublished;
    auto c = QObject::connect(s.model.get(), &torvex::models::PrepModel::rulePreviewChanged, s.model.get(), [&] {
      if (!last || !s.model->rulePreview()) return;
      ++published;
      if (!firstPublished) firstPublished = Clock::now();
      // A preview equal to the one shown changes no pixel and asks for no
      // frame; the next one (the cursor's blink, half a second after the
      // key) would time the blink instead.
      s.valueField->update();
    });
    Clock::time_point lastKey;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (k > 0) spin(100);
      last = k + 1 == keys.size();
      lastKey = Clock::now();
      QTest::keyClick(s.view.get(), static_cast<Qt::Key>(keys[k]));
    }
    // The last key's preview, then its frame.
    std::optional<FrameClock::Frame> shown;
    s.frames->take();
    const bool seen = spinUntil(
        [&] {
          if (!firstPublished) return false;
          for (const auto& f : s.frames->take()) {
            if (f.begun > *firstPublished) {
              shown = f;
              return true;
            }
          }
          return false;
        },
        30000);
    if (seen) spin(300);  // time for any later answer to show
    QObject::disconnect(c);
    if (!seen || !shown) return state.SkipWithError("no frame showed the preview");
    if (published != 1) return state.SkipWithError("a preview was published after the last key's");
    const double t = seconds(shown->swapped - lastKey);
    state.SetIterationTime(t);
    all.push_back(t);
    // Back to an empty upper bound: the rule is incomplete, no preview.
    QTest::keyClick(s.view.get(), Qt::Key_Backspace);
    spin(150);
  }
  state.counters["p99_ms"] = p99(all) * 1e3;
}
BENCHMARK(BM_SheetKeyToPreview)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ParseBuilderRules(benchmark::State& state) {
  Screen& s = screen();
  if (!s.ok) return state.SkipWithError("the crates screen did not show");
  namespace rules = torvex::models::smart_crate_rule_sheet;
  auto& all = samples()["BM_ParseBuilderRules"];
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto read = rules::parseBuilderRules(s.smartIds[i++ % s.smartIds.size()], s.model->core());
    const double t = seconds(Clock::now() - start);
    if (!read || read->rows.size() != 2) return state.SkipWithError("stored rules did not read back");
    state.SetIterationTime(t);
    all.push_back(t);
  }
  state.counters["p99_ms"] = p99(all) * 1e3;
}
BENCHMARK(BM_ParseBuilderRules)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// When the latest queued call on the main thread began: the model's answers
// come back as such calls.
class CallClock : public QObject {
 public:
  std::optional<Clock::time_point> last;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MetaCall && watched == QCoreApplication::instance()) last = Clock::now();
    return false;
  }
};

void BM_CrateReload(benchmark::State& state) {
  Screen& s = screen();
  if (!s.ok) return state.SkipWithError("the crates screen did not show");
  auto& all = samples()["BM_CrateReload"];
  auto* list = s.model->property("crates").value<torvex::models::PrepListModel*>();
  if (list == nullptr) return state.SkipWithError("no crate list");
  CallClock calls;
  QCoreApplication::instance()->installEventFilter(&calls);
  for (auto _ : state) {
    std::optional<Clock::time_point> handedOver, applied;
    // The model announces the list after the list's change and every
    // handler of it, inside the queued call that handed the list over.
    auto c = QObject::connect(s.model.get(), &torvex::models::PrepModel::cratesChanged, s.model.get(), [&] {
      applied = Clock::now();
      handedOver = calls.last;
    });
    calls.last.reset();
    s.frames->take();
    s.model->refreshCrates();
    const std::optional<FrameClock::Frame> shown = s.frames->firstFrameAfter(applied, 30000);
    QObject::disconnect(c);
    if (!shown || !handedOver) return state.SkipWithError("the reload was not drawn");
    const double t = seconds(*applied - *handedOver) + seconds(shown->polished - shown->begun);
    state.SetIterationTime(t);
    all.push_back(t);
    spin(20);
  }
  QCoreApplication::instance()->removeEventFilter(&calls);
  state.counters["p99_ms"] = p99(all) * 1e3;
}
BENCHMARK(BM_CrateReload)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

TORVEX_BENCH_RATIO(BM_SheetKeyToPreview, BM_CrateQuery50);

}  // namespace
