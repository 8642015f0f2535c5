#pragma once

// Whether a window's scene has come to rest: what its Behaviors move (a
// panel growing to its new height, a fade) has reached the value it heads
// for, and no item waits for its next polish (a layout's pass). A check of
// where things stand waits for this rather than for an animation's length,
// which a loaded machine stretches. Needs Qt6::QuickTest on the link list.

#include <QtQuickTest/quicktest.h>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

namespace torvex::test {

// Whether every Behavior of `item` and of the items under it holds its
// property at its target value.
inline bool behaviorsAtRest(const QQuickItem* item) {
  if (item == nullptr) return true;
  for (const QObject* child : item->children()) {
    if (!child->inherits("QQuickBehavior")) continue;
    const QQmlProperty target = child->property("targetProperty").value<QQmlProperty>();
    const QVariant value = child->property("targetValue");
    if (target.isValid() && value.isValid() && target.read() != value) return false;
  }
  for (const QQuickItem* below : item->childItems()) {
    if (!behaviorsAtRest(below)) return false;
  }
  return true;
}

// Whether `window`'s items have stopped moving: a condition to wait for.
inline bool windowSettled(const QQuickWindow* window) {
  return window != nullptr && !QQuickTest::qIsPolishScheduled(window) && behaviorsAtRest(window->contentItem());
}

}  // namespace torvex::test
