#pragma once

// Helpers of the window tests: items found by object name, view shots over
// a state given as text, and the texts a view shot collected.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <filesystem>
#include <map>
#include <string>

#include "support/build_files.h"
#include "support/temp_dir.h"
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

// The text of the item named `name`, or "<absent>".
inline QString textOr(const std::map<QString, QString>& texts, const QString& name) {
  const auto it = texts.find(name);
  return it == texts.end() ? QString("<absent>") : it->second;
}

// The texts of a run's texts steps, by the steps' numbers (1, 2 ...).
inline std::map<int, std::map<QString, QString>> snapshotsOf(const viewshot::Result& r) {
  std::map<int, std::map<QString, QString>> out;
  int current = 0;
  for (const auto& [name, text] : r.texts) {
    if (name == "#texts") {
      current = text.toInt();
      continue;
    }
    out[current].emplace(name, text);
  }
  return out;
}

// The view tool's run over `stateJson`, written to a state file for the run.
inline viewshot::Result shootState(const std::string& stateJson, viewshot::Options options) {
  TempDir tmp;
  const std::filesystem::path state = tmp / "state.json";
  write_file(state, stateJson);
  options.statePath = QString::fromStdString(state.string());
  return viewshot::run(options);
}

#ifdef TORVEX_SCREENSHOT_DIR
// The whole path of `file` in the build's screenshot folder, which is made
// when missing.
inline std::string screenshotFile(const std::string& file) {
  const std::filesystem::path folder = build_file(TORVEX_SCREENSHOT_DIR);
  std::filesystem::create_directories(folder);
  return (folder / file).string();
}

// The shot as <name>.png in the build's screenshot folder.
inline void saveShot(const viewshot::Result& r, const std::string& name) {
  const std::string out = screenshotFile(name + ".png");
  EXPECT_TRUE(r.image.save(QString::fromStdString(out), "PNG")) << out;
}

// The window's grab as <name>.png in the build's screenshot folder; a
// blank grab fails the test.
inline void saveWindowShot(QQuickWindow* window, const std::string& name) {
  const QImage image = window->grabWindow();
  EXPECT_FALSE(viewshot::isBlank(image)) << name;
  const std::string out = screenshotFile(name + ".png");
  EXPECT_TRUE(image.save(QString::fromStdString(out), "PNG")) << out;
}

// A view shot over `stateJson` with no deck side, saved as <name>.png.
inline viewshot::Result shootAndSave(const std::string& name, const std::string& stateJson, viewshot::Options options) {
  options.side.clear();
  viewshot::Result r = shootState(stateJson, options);
  saveShot(r, name);
  return r;
}
#endif

}  // namespace torvex::test
