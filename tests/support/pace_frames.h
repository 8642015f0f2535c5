#pragma once

// The run's X server (Xvfb) has no vertical blank. Qt Quick's render loop
// paces a window's frames by its swap, which a display holds until the next
// refresh and Xvfb returns at once, so a window with a running animation (a
// playing deck's platter) renders back to back as fast as Mesa's software
// renderer goes: about a processor and a half per window, taken from the
// tests beside it. install() paces every Qt Quick window of this program to
// kFramesPerSecond on average, with bursts of up to kBurst frames at once:
// a window that has been still renders its next few frames (a shown
// window's layouts settling over two or three frames, a click's answer)
// without delay, and only one that keeps asking, as an animation does, has
// its frames wait. A held frame (the window's update request) waits on a
// timer, with the event loop free meanwhile. Animations run on the clock,
// so they only advance in larger steps; the tests read texts and grab
// pixels (a grab renders at once), and none counts frames. Call it once,
// after the application is made.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace torvex::test {

class PaceFrames final : public QObject {
 public:
  static constexpr int kFramesPerSecond = 10;
  static constexpr int kBurst = 4;

  static void install() {
    static PaceFrames pacer;
    QCoreApplication::instance()->installEventFilter(&pacer);
  }

  // The generic cell rate algorithm: each frame moves the window's
  // theoretical time on by one period, never from before now; a frame may
  // go while that time is less than kBurst - 1 periods ahead of now.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::UpdateRequest) return false;
    auto* window = qobject_cast<QQuickWindow*>(watched);
    if (window == nullptr) return false;
    constexpr qint64 period = 1000 / kFramesPerSecond;
    const qint64 now = clock_.elapsed();
    const qint64 theoretical = std::max(now, window->property(kTheoretical).toLongLong());
    const qint64 wait = theoretical - now - (kBurst - 1) * period;
    if (wait <= 0) {
      window->setProperty(kTheoretical, theoretical + period);
      return false;
    }
    if (!window->property(kHeld).toBool()) {
      window->setProperty(kHeld, true);
      QTimer::singleShot(std::chrono::milliseconds(wait), window, [window] {
        window->setProperty(kHeld, false);
        window->requestUpdate();
      });
    }
    return true;
  }

 private:
  PaceFrames() { clock_.start(); }

  static constexpr const char* kTheoretical = "torvexTestFrameTime";
  static constexpr const char* kHeld = "torvexTestFrameHeld";
  QElapsedTimer clock_;
};

}  // namespace torvex::test
