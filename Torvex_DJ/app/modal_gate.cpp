#include "app/modal_gate.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

namespace torvex::app {

ModalGate::ModalGate(QObject* parent) : QObject(parent) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

ModalGate::~ModalGate() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool ModalGate::modalPopupShown() {
  // Qt Quick Controls puts the item of every popup of a window into the
  // window's overlay, a child of the window's root item; the popup object
  // owns its item. Only the public object model is read: the popup classes
  // are private.
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    auto* window = qobject_cast<QQuickWindow*>(w);
    if (window == nullptr || !window->isVisible() || window->contentItem() == nullptr) continue;
    for (QQuickItem* layer : window->contentItem()->childItems()) {
      if (!layer->inherits("QQuickOverlay")) continue;
      for (QQuickItem* item : layer->childItems()) {
        QObject* popup = item->parent();
        if (item->isVisible() && popup != nullptr && popup->inherits("QQuickPopup") &&
            popup->property("modal").toBool() && popup->property("visible").toBool())
          return true;
      }
    }
  }
  return false;
}

void ModalGate::refresh() {
  const bool now = modalPopupShown();
  if (now == up_) return;
  up_ = now;
  Q_EMIT upChanged();
}

bool ModalGate::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) refresh();
  return QObject::eventFilter(watched, event);
}

}  // namespace torvex::app
