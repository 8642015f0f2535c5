#pragma once

// The library search as the singleton Library of TorvexDJ.Library: made and
// owned by the application object (or a test harness), which sets
// `instance` before the first QML engine reads it.

#include <qqml.h>

#include "library/library_search.h"
#include "shell/qml_singletons.h"

namespace torvex::models {

struct LibrarySingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::LibrarySearch)
  QML_NAMED_ELEMENT(Library)
  QML_SINGLETON

 public:
  static inline LibrarySearch* instance = nullptr;
  static LibrarySearch* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(instance); }
};

}  // namespace torvex::models
