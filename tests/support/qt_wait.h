#pragma once

// Waiting in a Qt test: runs the thread's event loop until a condition holds
// or for a while. Main thread of a test with a QCoreApplication.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace torvex::test {

// Runs events for `ms` milliseconds.
inline void spinFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs what this thread has queued so far: posted events and queued calls
// (a queued connection, Qt.callLater), and timers already due. A key or a
// click sent to a window has been handled when the sending returns; this
// runs what that handling queued, so that a check that nothing more came of
// it is final.
inline void runQueued() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// Runs events until `condition` holds; false when it still does not after
// `timeoutMs`. The condition is looked at about every millisecond, or less
// often where looking takes long (a parse of the core's whole status, a
// search of a window's items): the events run twenty times as long as the
// last look took, so that looking takes a twentieth of the wait's processor
// time, but never more than 50 ms, so that the wait still ends soon after
// the condition holds.
inline bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 15000) {
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    const qint64 lookStarted = timer.nsecsElapsed();
    if (condition()) return true;
    const qint64 lookNs = timer.nsecsElapsed() - lookStarted;
    if (timer.elapsed() > timeoutMs) return condition();
    spinFor(static_cast<int>(std::clamp<qint64>((20 * lookNs + 999'999) / 1'000'000, 1, 50)));
  }
}

}  // namespace torvex::test
