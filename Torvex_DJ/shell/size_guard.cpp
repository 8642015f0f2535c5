#include "shell/size_guard.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace torvex::app {

MainWindowSizeGuard::MainWindowSizeGuard(QWindow* window) : QObject(window), window_(window) {
  connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
    if (!visible || shown_) return;
    shown_ = true;
    // Once the window sits on its screen with its first frame size.
    QTimer::singleShot(0, this, &MainWindowSizeGuard::apply);
  });
  connect(window, &QWindow::screenChanged, this,
          [this](QScreen*) { QTimer::singleShot(0, this, &MainWindowSizeGuard::apply); });
}

void MainWindowSizeGuard::apply() {
  QWindow* w = window_.data();
  if (w == nullptr) return;
  // The frame is read before the minimum is set: Qt grows a window that is
  // below a new minimum at once, which would hide a too-small window.
  const QRect frame = w->frameGeometry();
  if (w->minimumWidth() < 1100 || w->minimumHeight() < 720) w->setMinimumSize(QSize(1100, 720));
  if (frame.width() < 935 || frame.height() < 612) {
    ++resets_;
    w->resize(1440, 920);
    if (QGuiApplication::platformName() != QLatin1String("wayland") && w->screen() != nullptr) {
      const QRect screen = w->screen()->availableGeometry();
      w->setPosition(screen.center() - QPoint(w->width() / 2, w->height() / 2));
    }
  }
}

}  // namespace torvex::app
