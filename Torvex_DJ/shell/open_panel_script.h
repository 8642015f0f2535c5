#pragma once

// Scripted answers for the open panels (QML's FilePicker): while a script is
// installed, a panel does not open; it takes the next answer in turn (a
// path; an empty one, or none left, cancels) and is recorded with its title
// and proposed name. The view tool installs one for --pick; without one the
// real panels open. Main thread only.

#include <QObject>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace torvex::models {

class OpenPanelScript : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool scripted READ scripted NOTIFY scriptedChanged)

 public:
  struct Asked {
    QString title;
    QString proposedName;
  };

  static OpenPanelScript& shared();

  // Appends answers (and turns scripting on).
  void append(const std::vector<QString>& paths);
  // Back to the real panels; forgets the answers and what was asked.
  void clear();
  bool scripted() const { return scripted_; }
  const std::vector<Asked>& asked() const { return asked_; }

  // A panel's turn: the next answer as a file URL, or an empty URL (cancel).
  Q_INVOKABLE QUrl answer(const QString& title, const QString& proposedName);

 Q_SIGNALS:
  void scriptedChanged();

 private:
  using QObject::QObject;

  bool scripted_ = false;
  std::deque<QString> answers_;
  std::vector<Asked> asked_;
};

}  // namespace torvex::models
