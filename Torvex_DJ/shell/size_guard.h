#pragma once

// Keeps the main window at a usable size: a minimum of 1100 x 720, and a
// window smaller than 935 x 612 (85 % of that) is set to 1440 x 920 and
// centred (centring only where the platform allows it: X11, not Wayland).
// The rule runs when the window is first shown and when it moves to another
// screen, never on every update: a window manager that clamps the window
// below the threshold would otherwise have it resized forever.

#include <QObject>
#include <QPointer>
#include <QWindow>

namespace torvex::app {

class MainWindowSizeGuard : public QObject {
  Q_OBJECT

 public:
  explicit MainWindowSizeGuard(QWindow* window);

  // The rule, once, now.
  void apply();
  // How often the rule resized the window (tests).
  int resets() const { return resets_; }

 private:
  QPointer<QWindow> window_;
  bool shown_ = false;
  int resets_ = 0;
};

}  // namespace torvex::app
