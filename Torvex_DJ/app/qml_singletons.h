#pragma once

// The quit guard as the singleton QuitGuard of TorvexDJ: made and owned by
// the application object, which sets `instance` before the first QML engine
// reads it.

#include <qqml.h>

#include "app/quit_guard.h"
#include "shell/qml_singletons.h"

namespace torvex::app {

struct QuitGuardSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::app::QuitGuard)
  QML_NAMED_ELEMENT(QuitGuard)
  QML_SINGLETON

 public:
  static inline QuitGuard* instance = nullptr;
  static QuitGuard* create(QQmlEngine*, QJSEngine*) { return models::cppOwnedSingleton(instance); }
};

}  // namespace torvex::app
