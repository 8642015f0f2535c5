#pragma once

// Helpers of the window tests: items found by object name, and the texts a
// view shot collected.

#include <QQuickItem>
#include <QString>

#include <map>

#include "view_shot.h"

namespace torvex::test {

// The first item named `name` at or under `item`, depth first; nullptr if none.
inline QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// A shot's texts by item name (the first of a name wins).
inline std::map<QString, QString> textsOf(const viewshot::Result& r) {
  std::map<QString, QString> m;
  for (const auto& [name, text] : r.texts) m.emplace(name, text);
  return m;
}

}  // namespace torvex::test
