#pragma once

// Waiting in a Qt test: runs the thread's event loop until a condition holds
// or for a while. Main thread of a test with a QCoreApplication.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace torvex::test {

// Runs events until `condition` holds; false when it still does not after
// `timeoutMs`.
inline bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 15000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return condition();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs events for `ms` milliseconds.
inline void spinFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace torvex::test
