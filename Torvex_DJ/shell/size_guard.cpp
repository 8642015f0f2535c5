#include "shell/size_guard.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace torvex::app {

namespace {

// `wanted` made to fit `room`; as it is where there is no screen to fit.
QSize fitted(QSize wanted, QSize room) { return room.isEmpty() ? wanted : wanted.boundedTo(room); }

}  // namespace

MainWindowSizeGuard::MainWindowSizeGuard(QWindow* window, bool sizeGiven)
    : QObject(window), window_(window), sizeGiven_(sizeGiven) {
  connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
    if (!visible || shown_) return;
    shown_ = true;
    // Once the window sits on its screen with its first frame size.
    QTimer::singleShot(0, this, &MainWindowSizeGuard::apply);
  });
  connect(window, &QWindow::screenChanged, this,
          [this](QScreen*) { QTimer::singleShot(0, this, &MainWindowSizeGuard::apply); });
}

QSize MainWindowSizeGuard::room(const QWindow* window) {
  if (window == nullptr || window->screen() == nullptr) return {};
  // The frame's margins are known once the window manager framed the
  // window; before that they are 0.
  return window->screen()->availableGeometry().size().shrunkBy(window->frameMargins());
}

void MainWindowSizeGuard::place(QSize size) {
  QWindow* w = window_.data();
  w->resize(size);
  if (QGuiApplication::platformName() != QLatin1String("wayland") && w->screen() != nullptr) {
    const QRect screen = w->screen()->availableGeometry();
    const QSize frame = size.grownBy(w->frameMargins());
    w->setFramePosition(screen.topLeft() +
                        QPoint((screen.width() - frame.width()) / 2, (screen.height() - frame.height()) / 2));
  }
}

void MainWindowSizeGuard::fitToScreen() {
  if (window_.isNull() || sizeGiven_) return;
  place(fitted(designSize, room(window_.data())));
}

void MainWindowSizeGuard::apply() {
  QWindow* w = window_.data();
  if (w == nullptr) return;
  const QSize fits = room(w);
  const QSize minimum = fitted(contentMinimum, fits);
  // The frame is read before the minimum is set: Qt grows a window that is
  // below a new minimum at once, which would hide a too-small window.
  const QRect frame = w->frameGeometry();
  if (w->minimumSize() != minimum) w->setMinimumSize(minimum);
  if (frame.width() < minimum.width() * 85 / 100 || frame.height() < minimum.height() * 85 / 100) {
    ++resets_;
    place(fitted(designSize, fits));
  } else if (!sizeGiven_ && !fits.isEmpty() && (w->width() > fits.width() || w->height() > fits.height())) {
    // The window manager's frame, or a smaller screen, leaves less room.
    place(w->size().boundedTo(fits));
  }
}

}  // namespace torvex::app
