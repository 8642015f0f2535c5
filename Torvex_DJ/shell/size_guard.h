#pragma once

// Keeps the main window at a usable size on its screen.
//
// The window opens at its design size of 1440 x 920 made to fit the room
// its screen leaves (the available area, less the window's frame), and is
// centred there (centring only where the platform allows it: X11, not
// Wayland). Its minimum is the content's 1100 x 720, or the room where the
// screen is smaller: below that size the content scrolls (Main.qml), rather
// than lying off the screen. A window smaller than 85 % of that minimum is
// set to the fitted design size again.
//
// A size the caller gave (Shell's initialSize: the view tool and the tests,
// which draw windows larger than their screen on purpose) is kept as it is,
// but for that reset.
//
// The rule runs when the window is first shown and when it moves to another
// screen, never on every update: a window manager that clamps the window
// below the threshold would otherwise have it resized forever.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWindow>

namespace torvex::app {

class MainWindowSizeGuard : public QObject {
  Q_OBJECT

 public:
  // The main window's design size, and the least its content is laid out at.
  static constexpr QSize designSize{1440, 920};
  static constexpr QSize contentMinimum{1100, 720};

  // `sizeGiven`: the window has a size of the caller's, which stays.
  MainWindowSizeGuard(QWindow* window, bool sizeGiven);

  // The design size made to fit the window's screen, with the window
  // centred there; called before the window is first shown (the rule then
  // only corrects for the frame the window manager adds).
  void fitToScreen();
  // The rule, once, now.
  void apply();
  // How often the rule set the window to the fitted design size (tests).
  int resets() const { return resets_; }

  // The room the window's screen leaves it: the available area less the
  // window's frame; empty without a screen.
  static QSize room(const QWindow* window);

 private:
  void place(QSize size);

  QPointer<QWindow> window_;
  bool sizeGiven_ = false;
  bool shown_ = false;
  int resets_ = 0;
};

}  // namespace torvex::app
