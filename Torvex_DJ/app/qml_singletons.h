#pragma once

// The quit guard and the modal gate as the singletons QuitGuard and Modals
// of TorvexDJ: made and owned by the application object, which sets
// `instance` before the first QML engine reads it.

#include <qqml.h>

#include "app/modal_gate.h"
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

struct ModalsSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::app::ModalGate)
  QML_NAMED_ELEMENT(Modals)
  QML_SINGLETON

 public:
  static inline ModalGate* instance = nullptr;
  static ModalGate* create(QQmlEngine*, QJSEngine*) { return models::cppOwnedSingleton(instance); }
};

}  // namespace torvex::app
