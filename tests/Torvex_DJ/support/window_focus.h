#pragma once

// The application's focus window, set inside the program. The programs of
// a test run share one X server without a window manager, where one
// program's request for the input focus can lose to another's; a test that
// needs a focus window (the Close command closes it) gives it here, as the
// window system tells Qt of a focus change, and KeepWindowFocus keeps it.

#include <QGuiApplication>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace torvex::test {

// True once `window` is the focus window.
inline bool giveWindowFocus(QWindow* window) {
  QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(
      window, Qt::ActiveWindowFocusReason);
  return QGuiApplication::focusWindow() == window;
}

}  // namespace torvex::test
