#pragma once

// The PERFORM model as the singleton Perform of TorvexDJ.Perform: made and
// owned by the application object (or a test harness), which sets
// `instance` before the first QML engine reads it.

#include <qqml.h>

#include "perform/perform_model.h"
#include "shell/qml_singletons.h"

namespace torvex::models {

struct PerformSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::PerformModel)
  QML_NAMED_ELEMENT(Perform)
  QML_SINGLETON

 public:
  static inline PerformModel* instance = nullptr;
  static PerformModel* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(instance); }
};

}  // namespace torvex::models
