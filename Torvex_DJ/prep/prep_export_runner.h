#pragma once

// PrepExportRunner: the export menu's C++ side. It offers the five formats
// in menu order, the menu's help text, and runs PrepExport for a chosen
// format, bridging its modal SavePanel to Qt Quick's asynchronous file
// dialog.
//
// PrepExport::run wants the panel's answer before it returns, while a QML
// FileDialog answers later through a signal (and a nested event loop on the
// GUI thread would let the menu be destroyed under its own call). So one
// export passes through run() twice: first with a panel that records what it
// is asked and answers "cancelled" (after which run() does nothing more),
// which becomes panelRequested; then, once the dialog was accepted, with a
// panel that answers the chosen file. A dialog that is cancelled ends the
// export silently. While the open panels are scripted (OpenPanels, the view
// tool's --pick), the first pass takes the next scripted answer at once and
// no dialog is requested.
//
// The tracks and the name are copied when the entry is chosen. Failures
// arrive as `error` on the GUI thread; one that arrives after the runner is
// gone (a background export outlives the menu) goes to `model`, the
// preparation model's error bar, when one was given.
//
// Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <string>
#include <vector>

#include "prep/prep_export.h"
#include "shell/prep_records.h"

namespace torvex::models {
class PrepModel;
}

namespace torvex::qml {

class PrepExportRunner : public QObject {
  Q_OBJECT
  Q_MOC_INCLUDE("prep/prep_model.h")
  QML_ELEMENT
  // The menu titles in menu order ("Rekordbox XML…" ...).
  Q_PROPERTY(QStringList formatTitles READ formatTitles CONSTANT)
  // The formats' case names in the same order ("rekordbox", "engineDJ" ...).
  Q_PROPERTY(QStringList formatNames READ formatNames CONSTANT)
  // The preparation model that takes late failures; optional.
  Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
  // Where the save panel starts: the user's music folder, else home.
  Q_PROPERTY(QUrl startFolder READ startFolder CONSTANT)
  // A dialog was requested and has not answered yet.
  Q_PROPERTY(bool asking READ asking NOTIFY askingChanged)

 public:
  explicit PrepExportRunner(QObject* parent = nullptr);

  QStringList formatTitles() const;
  QStringList formatNames() const;
  QObject* model() const;
  void setModel(QObject* model);
  bool asking() const { return pending_.has_value(); }
  static QUrl startFolder();

  // "Add tracks to export" for none, else "Export these <n> tracks to ...".
  Q_INVOKABLE static QString helpText(int trackCount);
  // Exports the tracks (one of the preparation model's track lists) under
  // the name in the format at `formatIndex` of the menu order.
  Q_INVOKABLE void start(int formatIndex, QObject* tracks, const QString& name);
  // The dialog's answer: a file URL, or an empty one when it was cancelled.
  Q_INVOKABLE void answer(const QUrl& file);

 Q_SIGNALS:
  void modelChanged();
  void askingChanged();
  // Show the save panel; answer() with its result.
  void panelRequested(const QString& title, const QString& proposedName);
  // The complete message of a failed export ("export: ...").
  void error(const QString& message);

 private:
  struct Pending {
    models::PrepExport::Format format;
    std::vector<models::PrepTrack> tracks;
    std::string name;
  };

  models::PrepExport::ErrorCallback callback();

  QPointer<models::PrepModel> model_;
  std::optional<Pending> pending_;
};

}  // namespace torvex::qml
