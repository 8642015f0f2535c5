#pragma once

// What the benchmarks of the drawn views share: one headless application
// (no engine) with the application's look, event-loop spinning, a window's
// frame times, and every sample of a benchmark kept for the 99th-percentile
// lines printed at exit. Main thread only, but for FrameClock's signals.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.h"

namespace torvex::bench {

using Clock = std::chrono::steady_clock;

// The program's QGuiApplication, made on first use under the name `program`.
inline QGuiApplication& guiApp(const char* program) {
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(program), nullptr};
  static QGuiApplication* instance = [] {
    ::setenv("TORVEX_HEADLESS", "1", 1);  // the views alone: no engine
    auto* a = new QGuiApplication(argc, argv);
    torvex::app::configureLook();
    return a;
  }();
  return *instance;
}

// Runs the event loop for `ms` milliseconds.
inline void spin(int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Runs the event loop until `condition` holds, at most `ms` milliseconds.
inline bool spinUntil(const std::function<bool()>& condition, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (Clock::now() > until) return condition();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Every sample of a benchmark by name, over all its repetitions.
inline std::map<std::string, std::vector<double>>& samples() {
  static auto* s = new std::map<std::string, std::vector<double>>();  // read by the report at exit
  return *s;
}

// Frames of one window: when each frame's animation step began and when it
// was swapped (the render thread may swap).
class FrameClock {
 public:
  explicit FrameClock(QQuickWindow* window) {
    QObject::connect(
        window, &QQuickWindow::afterAnimating, window,
        [this] {
          std::lock_guard lock(mutex_);
          if (!pending_) pending_ = Clock::now();
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window,
        [this] {
          std::lock_guard lock(mutex_);
          if (pending_ && !polished_) polished_ = Clock::now();
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [this] {
          std::lock_guard lock(mutex_);
          const auto now = Clock::now();
          if (pending_) frames_.push_back({*pending_, polished_.value_or(now), now});
          pending_.reset();
          polished_.reset();
        },
        Qt::DirectConnection);
  }
  struct Frame {
    Clock::time_point begun, polished, swapped;
  };
  std::vector<Frame> take() {
    std::lock_guard lock(mutex_);
    std::vector<Frame> out;
    out.swap(frames_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> pending_;
  std::optional<Clock::time_point> polished_;
  std::vector<Frame> frames_;
};

inline double p99(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

}  // namespace torvex::bench
