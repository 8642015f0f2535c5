#pragma once

// The preparation workspace's C++ side for QML: PrepJobPanelState gives the
// job panel its form and texts, PrepDashboardState the dashboard its
// readiness, "NEEDS ATTENTION" rows, job state line and key box texts,
// PrepImportState takes the import screen's picked folders. Each
// follows the PrepModel it is given and announces `changed` whenever one of
// the model's values it reads was assigned. The rules themselves are
// prep_job_panel's and prep_dashboard's; these only convert to QML values.
// Colours travel as palette field names ("warn"), which the views look up in
// Theme, so a theme change recolours them.
//
// Main thread only, like the preparation model they read.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

#include "prep/prep_model.h"

namespace torvex::qml {

class PrepJobPanelState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The shared PrepModel.
  Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
  // "none", "running" or "finished": a running job always wins.
  Q_PROPERTY(QString form READ form NOTIFY changed)
  // The shown job's id as a decimal text; empty without a panel.
  Q_PROPERTY(QString jobId READ jobId NOTIFY changed)
  Q_PROPERTY(QString kindLabel READ kindLabel NOTIFY changed)
  // Running form: "done/total", empty for a total of 0.
  Q_PROPERTY(QString countText READ countText NOTIFY changed)
  // Running form: done ÷ total (0..1), or -1 for an indeterminate bar.
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(bool showsCurrent READ showsCurrent NOTIFY changed)
  Q_PROPERTY(QString current READ current NOTIFY changed)
  // Finished form: the state icon's symbol and palette field, the title and
  // the counter summary.
  Q_PROPERTY(QString stateIcon READ stateIcon NOTIFY changed)
  Q_PROPERTY(QString stateRole READ stateRole NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  // The error disclosure (both forms).
  Q_PROPERTY(bool showsErrors READ showsErrors NOTIFY changed)
  Q_PROPERTY(QString errorLabel READ errorLabel NOTIFY changed)
  Q_PROPERTY(QStringList errors READ errors NOTIFY changed)
  // "…and N more", or empty.
  Q_PROPERTY(QString overflowLine READ overflowLine NOTIFY changed)

 public:
  explicit PrepJobPanelState(QObject* parent = nullptr);

  QObject* model() const { return model_.data(); }
  void setModel(QObject* model);

  QString form() const;
  QString jobId() const;
  QString kindLabel() const;
  QString countText() const;
  double progress() const;
  bool showsCurrent() const;
  QString current() const;
  QString stateIcon() const;
  QString stateRole() const;
  QString title() const;
  QString summary() const;
  bool showsErrors() const;
  QString errorLabel() const;
  QStringList errors() const;
  QString overflowLine() const;

 Q_SIGNALS:
  void modelChanged();
  void changed();

 private:
  const models::PrepJobStatus* shown() const;

  QPointer<models::PrepModel> model_;
  std::vector<QMetaObject::Connection> connections_;
};

class PrepDashboardState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
  // No tracks: the empty state and the key box only.
  Q_PROPERTY(bool showsEmptyState READ showsEmptyState NOTIFY changed)
  Q_PROPERTY(double readiness READ readiness NOTIFY changed)
  Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  Q_PROPERTY(QString readinessRole READ readinessRole NOTIFY changed)
  // The library summary's numbers as decimal texts; separatedText is empty
  // when the core did not report stemmed tracks (no chip then).
  Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
  Q_PROPERTY(QString cratesText READ cratesText NOTIFY changed)
  Q_PROPERTY(QString tagsText READ tagsText NOTIFY changed)
  Q_PROPERTY(QString separatedText READ separatedText NOTIFY changed)
  // One map per row: icon, title, detail, countText (empty below 1),
  // actionTitle, action ("analyze", "fingerprint", "enrich", "separate",
  // "reviewDuplicates", "scanDuplicates"), disabled.
  Q_PROPERTY(QVariantList riskItems READ riskItems NOTIFY changed)
  // The job state line: kind ("running", "finished", "idle"), text, icon
  // (empty for the spinner and the idle text), iconRole, textRole.
  Q_PROPERTY(QVariantMap jobStateLine READ jobStateLine NOTIFY changed)
  Q_PROPERTY(QString keyDotRole READ keyDotRole NOTIFY changed)
  // Empty without a key source.
  Q_PROPERTY(QString keySourceNote READ keySourceNote NOTIFY changed)
  Q_PROPERTY(QString keyPlaceholder READ keyPlaceholder NOTIFY changed)
  Q_PROPERTY(QString keyExplanation READ keyExplanation CONSTANT)

 public:
  explicit PrepDashboardState(QObject* parent = nullptr);

  QObject* model() const { return model_.data(); }
  void setModel(QObject* model);

  bool showsEmptyState() const;
  double readiness() const;
  QString percentText() const;
  QString subtitle() const;
  QString readinessRole() const;
  QString totalText() const;
  QString cratesText() const;
  QString tagsText() const;
  QString separatedText() const;
  QVariantList riskItems() const;
  QVariantMap jobStateLine() const;
  QString keyDotRole() const;
  QString keySourceNote() const;
  QString keyPlaceholder() const;
  QString keyExplanation() const;

  // Whether "Save" takes this input (not blank once spaces and tabs are trimmed).
  Q_INVOKABLE bool canSaveKey(const QString& input) const;
  // Runs a row's action against the model; answers the section to navigate
  // to ("duplicates" for "reviewDuplicates"), else an empty text.
  Q_INVOKABLE QString runRisk(const QString& action);

 Q_SIGNALS:
  void modelChanged();
  void changed();

 private:
  QPointer<models::PrepModel> model_;
  std::vector<QMetaObject::Connection> connections_;
};

class PrepImportState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)

 public:
  explicit PrepImportState(QObject* parent = nullptr);

  QObject* model() const { return model_.data(); }
  void setModel(QObject* model);

  // One folder the open panel returned: its file-system path is appended
  // and stored unless the list already holds exactly that text (compared as
  // typed, without normalising). A URL that names no local file is ignored.
  Q_INVOKABLE void addPicked(const QUrl& folder);

 Q_SIGNALS:
  void modelChanged();

 private:
  QPointer<models::PrepModel> model_;
};

}  // namespace torvex::qml
