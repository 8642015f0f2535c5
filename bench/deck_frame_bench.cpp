// The decks' drawing under Xvfb with Mesa's OpenGL (run under
// scripts/with-test-services): four decks, that is eight waveforms (600 x
// 62 detail, 600 x 26 overview) and four 112-point platters, all redrawn
// on every frame. The reported time is the GUI thread's blocked time per
// frame, the scene graph's synchronisation (the waveforms' vertex copy and
// the painted platters); the target is 10 % of a 60 Hz frame (1.67 ms).
//
// Per waveform item, the scene-graph item is set beside the same drawing
// as a painted item with QPainter::drawRects (the anchor of the ratio).

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>
#include <QQuickPaintedItem>
#include <QQuickWindow>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "perform/deck_logic.h"
#include "ratio_report.h"
#include "perform/platter_item.h"
#include "perform/waveform_item.h"

namespace {

namespace wf = torvex::models::waveform;
using Clock = std::chrono::steady_clock;

QGuiApplication& app() {
  static int argc = 1;
  static char name[] = "bench_deck_frame";
  static char* argv[] = {name, nullptr};
  static QGuiApplication instance(argc, argv);
  return instance;
}

std::vector<float> peaks() {
  std::vector<float> v(2000);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double t = static_cast<double>(i) * 0.15;
    v[i] = static_cast<float>(0.25 + 0.65 * std::exp(-std::fmod(t, 0.5) * 10.0));
  }
  return v;
}

// The same drawing as WaveformItem, painted: one drawRects call per fill.
class RectsWaveform : public QQuickPaintedItem {
 public:
  explicit RectsWaveform(QQuickItem* parent) : QQuickPaintedItem(parent), peaks_(peaks()) {}
  void setProgress(double p) {
    progress_ = p;
    update();
  }
  wf::Style style = wf::Style::overview;

  void paint(QPainter* painter) override {
    wf::Inputs in;
    in.peaks = peaks_;
    in.progress = progress_;
    in.style = style;
    in.duration = 300;
    in.bpm = 124;
    wf::build(in, width(), height(), geometry_);
    painter->setPen(Qt::NoPen);
    for (wf::Fill f : wf::kDrawOrder) {
      rects_.clear();
      for (const wf::Rect& r : geometry_[f]) rects_.emplace_back(r.x, r.y, r.w, r.h);
      if (rects_.empty()) continue;
      painter->setBrush(wf::fillColor(f, QColor(171, 102, 250)));
      painter->drawRects(rects_.data(), static_cast<int>(rects_.size()));
    }
  }

 private:
  std::vector<float> peaks_;
  double progress_ = 0;
  wf::Geometry geometry_;
  std::vector<QRectF> rects_;
};

// A window whose synchronisation time and swapped frames are counted.
struct Scene {
  Scene() {
    app();
    window = std::make_unique<QQuickWindow>();
    window->resize(1300, 700);
    window->setColor(QColor(20, 20, 28));
    QObject::connect(
        window.get(), &QQuickWindow::beforeSynchronizing, window.get(), [this] { syncStart = Clock::now(); },
        Qt::DirectConnection);
    QObject::connect(
        window.get(), &QQuickWindow::afterSynchronizing, window.get(),
        [this] { syncSeconds = std::chrono::duration<double>(Clock::now() - syncStart).count(); },
        Qt::DirectConnection);
    QObject::connect(
        window.get(), &QQuickWindow::frameSwapped, window.get(), [this] { ++frames; }, Qt::DirectConnection);
  }
  void show() {
    window->show();
    for (int i = 0; i < 500 && !window->isExposed(); ++i) spin(10);
    frame();
  }
  static void spin(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // Asks for a frame and waits until it was swapped; the blocked time of
  // that frame's synchronisation.
  double frame() {
    const int before = frames.load();
    window->update();
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (frames.load() == before && Clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return syncSeconds.load();
  }

  std::unique_ptr<QQuickWindow> window;
  Clock::time_point syncStart;
  std::atomic<double> syncSeconds{0};
  std::atomic<int> frames{0};
};

std::vector<torvex::views::WaveformItem*> addWaveforms(Scene& scene) {
  std::vector<torvex::views::WaveformItem*> items;
  const std::vector<float> p = peaks();
  for (int deck = 0; deck < 4; ++deck) {
    for (int style = 0; style < 2; ++style) {
      auto* w = new torvex::views::WaveformItem(scene.window->contentItem());
      w->setPosition(QPointF(10 + (deck % 2) * 640, 10 + (deck / 2) * 340 + style * 80 + 130));
      w->setSize(QSizeF(600, style == 0 ? 62 : 26));
      w->setStyle(style == 0 ? "detail" : "overview");
      w->setColor(QColor(171, 102, 250));
      w->setDuration(300);
      w->setBpm(124.0);
      w->setPeaks(p);
      items.push_back(w);
    }
  }
  return items;
}

std::vector<torvex::views::PlatterItem*> addPlatters(Scene& scene) {
  std::vector<torvex::views::PlatterItem*> items;
  for (int deck = 0; deck < 4; ++deck) {
    auto* pl = new torvex::views::PlatterItem(scene.window->contentItem());
    pl->setPosition(QPointF(10 + (deck % 2) * 640, 10 + (deck / 2) * 340));
    pl->setSize(QSizeF(112, 112));
    pl->setDeckColor(QColor(171, 102, 250));
    pl->setHasTrack(true);
    pl->setDurationSeconds(300);
    items.push_back(pl);
  }
  return items;
}

void BM_FourDecksPerFrame(benchmark::State& state) {
  Scene scene;
  auto waves = addWaveforms(scene);
  auto platters = addPlatters(scene);
  scene.show();
  double t = 10;
  for (auto _ : state) {
    t += 1.0 / 60;
    for (auto* w : waves) w->setProgress(t / 300);
    for (auto* p : platters) p->setPositionSeconds(t);
    state.SetIterationTime(scene.frame());
  }
  state.counters["items"] = 12;
}
BENCHMARK(BM_FourDecksPerFrame)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

// Shows the scene, then times one redrawn frame per iteration after `step`
// moved every item on by a 60 Hz frame: the time per item.
template <class Item, class Step>
void time_items_per_frame(benchmark::State& state, Scene& scene, const std::vector<Item*>& items, Step step) {
  scene.show();
  double t = 10;
  for (auto _ : state) {
    t += 1.0 / 60;
    for (Item* item : items) step(*item, t);
    state.SetIterationTime(scene.frame() / static_cast<double>(items.size()));
  }
}

void BM_WaveformSceneGraphItem(benchmark::State& state) {
  Scene scene;
  auto waves = addWaveforms(scene);
  time_items_per_frame(state, scene, waves, [](auto& w, double t) { w.setProgress(t / 300); });
}
BENCHMARK(BM_WaveformSceneGraphItem)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_WaveformDrawRectsItem(benchmark::State& state) {
  Scene scene;
  std::vector<RectsWaveform*> waves;
  for (int i = 0; i < 8; ++i) {
    auto* w = new RectsWaveform(scene.window->contentItem());
    w->setPosition(QPointF(10 + (i % 2) * 640, 10 + (i / 2) * 90));
    w->setSize(QSizeF(600, i % 2 == 0 ? 62 : 26));
    w->style = i % 2 == 0 ? wf::Style::detail : wf::Style::overview;
    waves.push_back(w);
  }
  time_items_per_frame(state, scene, waves, [](RectsWaveform& w, double t) { w.setProgress(t / 300); });
}
BENCHMARK(BM_WaveformDrawRectsItem)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_PlatterItem(benchmark::State& state) {
  Scene scene;
  auto platters = addPlatters(scene);
  time_items_per_frame(state, scene, platters, [](auto& p, double t) { p.setPositionSeconds(t); });
}
BENCHMARK(BM_PlatterItem)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

TORVEX_BENCH_RATIO(BM_WaveformSceneGraphItem, BM_WaveformDrawRectsItem);
