#pragma once

// The wake word as the singleton WakeWord of TorvexDJ.Assistants: made and
// owned by the application object (or a test harness), which sets
// `instance` before the first QML engine reads it.

#include <qqml.h>

#include "assistants/wake_word.h"
#include "shell/qml_singletons.h"

namespace torvex::models {

struct WakeWordSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::WakeWordModel)
  QML_NAMED_ELEMENT(WakeWord)
  QML_SINGLETON

 public:
  static inline WakeWordModel* instance = nullptr;
  static WakeWordModel* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(instance); }
};

}  // namespace torvex::models
