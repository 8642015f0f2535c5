/*
 * Hands out queued paths in first-in, first-out order, one per panel request, and logs every
 * request, including those that find no answer left.
 */
#include "shell/open_panel_script.h"

namespace torvex::models {

OpenPanelScript& OpenPanelScript::shared() {
  static OpenPanelScript* instance = new OpenPanelScript();  // lives as long as the process
  return *instance;
}

void OpenPanelScript::append(const std::vector<QString>& paths) {
  answers_.insert(answers_.end(), paths.begin(), paths.end());
  // Signals only when scripting goes from off to on, so a second append is silent; an empty list
  // still turns it on.
  if (!scripted_) {
    scripted_ = true;
    Q_EMIT scriptedChanged();
  }
}

void OpenPanelScript::clear() {
  answers_.clear();
  asked_.clear();
  if (scripted_) {
    scripted_ = false;
    Q_EMIT scriptedChanged();
  }
}

QUrl OpenPanelScript::answer(const QString& title, const QString& proposedName) {
  asked_.push_back({title, proposedName});
  if (answers_.empty()) return {};
  const QString path = answers_.front();
  answers_.pop_front();
  return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

}  // namespace torvex::models
