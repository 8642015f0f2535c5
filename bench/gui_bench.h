#pragma once

// What the benchmarks of the drawn views share: one headless application
// (no engine) with the application's look, event-loop spinning, a window's
// frame times, and every sample of a benchmark kept for the 99th-percentile
// lines printed at exit. Main thread only, but for FrameClock's signals.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>

#include <pthread.h>
#include <time.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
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

// The CPU time a thread (by its CPU-time clock) has used so far.
inline std::chrono::nanoseconds threadCpuTime(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Frames of one window: when each frame's animation step began, when its
// scene was synchronised and when it was swapped (the render thread may
// swap), and the main thread's CPU time from the animation step to the
// synchronisation: its polish, without the wait for a render thread still
// drawing the frame before. A frame's step can come while the one before is
// still being drawn, so the frames in flight are kept in order; a frame
// whose synchronisation changed nothing is not rendered and never swapped,
// and is dropped at the next synchronisation, so that a later frame is never
// dated from it. Made on the main thread.
class FrameClock {
 public:
  explicit FrameClock(QQuickWindow* window) {
    pthread_getcpuclockid(pthread_self(), &mainCpu_);
    QObject::connect(
        window, &QQuickWindow::afterAnimating, window,
        [this] {
          std::lock_guard lock(mutex_);
          flight_.push_back({Clock::now(), threadCpuTime(mainCpu_), std::nullopt, {}});
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window,
        [this] {
          std::lock_guard lock(mutex_);
          while (!flight_.empty() && flight_.front().polished) flight_.pop_front();
          const auto now = Clock::now();
          // A synchronisation without an animation step of its own begins
          // where it is.
          if (flight_.empty()) flight_.push_back({now, threadCpuTime(mainCpu_), std::nullopt, {}});
          InFlight& f = flight_.front();
          f.polished = now;
          f.polishWork = threadCpuTime(mainCpu_) - f.begunCpu;
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [this] {
          std::lock_guard lock(mutex_);
          if (flight_.empty() || !flight_.front().polished) return;
          const InFlight& f = flight_.front();
          frames_.push_back({f.begun, *f.polished, Clock::now(), f.polishWork});
          flight_.pop_front();
        },
        Qt::DirectConnection);
  }
  struct Frame {
    Clock::time_point begun, polished, swapped;
    std::chrono::nanoseconds polishWork{0};  // the main thread's CPU time from begun to polished
  };
  std::vector<Frame> take() {
    std::lock_guard lock(mutex_);
    std::vector<Frame> out;
    out.swap(frames_);
    return out;
  }
  // Runs the event loop until a frame begun after `after` has been shown
  // (`after` is set while it runs, by what the caller connected) or `ms`
  // pass; that frame, or none.
  std::optional<Frame> firstFrameAfter(const std::optional<Clock::time_point>& after, int ms) {
    std::optional<Frame> shown;
    spinUntil(
        [&] {
          if (!after) return false;
          for (const Frame& f : take()) {
            if (f.begun > *after) {
              shown = f;
              return true;
            }
          }
          return false;
        },
        ms);
    return shown;
  }

 private:
  struct InFlight {
    Clock::time_point begun;
    std::chrono::nanoseconds begunCpu{0};  // the main thread's CPU time then
    std::optional<Clock::time_point> polished;
    std::chrono::nanoseconds polishWork{0};
  };
  std::mutex mutex_;
  clockid_t mainCpu_{};
  std::deque<InFlight> flight_;
  std::vector<Frame> frames_;
};

inline double p99(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

}  // namespace torvex::bench
