/*
 * Fits the blocking save panel that PrepExport::run expects to a file dialog in QML that answers
 * later. start calls run with a panel that records the request and reports a cancel, keeps the
 * export in pending_ and asks QML for the dialog. answer then calls run again with a panel that
 * returns the chosen file at once. Scripted panels answer in the first pass, so no dialog is
 * requested.
 */
#include "prep/prep_export_runner.h"

#include <QDir>
#include <QStandardPaths>

#include <span>
#include <utility>

#include "shell/open_panel_script.h"
#include "prep/prep_list_models.h"
#include "prep/prep_model.h"

namespace torvex::qml {

namespace pe = models::PrepExport;

namespace {

// Matched to the menu by position only, so the order must be that of allFormats.
constexpr const char* kFormatNames[] = {"rekordbox", "serato", "traktor", "engineDJ", "m3u8"};

// The first pass: remembers the request and cancels, unless the panels are
// scripted, in which case it answers the next scripted path.
class AskingPanel : public models::SavePanel {
 public:
  std::optional<std::string> run(const Request& request) override {
    models::OpenPanelScript& script = models::OpenPanelScript::shared();
    if (script.scripted()) {
      const QUrl url =
          script.answer(QString::fromStdString(request.title), QString::fromStdString(request.proposedName));
      // An empty or non-local scripted answer counts as a cancel.
      if (url.isEmpty() || !url.isLocalFile()) return std::nullopt;
      return url.toLocalFile().toStdString();
    }
    // Filling asked is how start learns that a dialog is needed. It stays empty when run stops
    // earlier, as for an empty track list, or when a script answers.
    asked = request;
    return std::nullopt;
  }
  std::optional<Request> asked;
};

// The second pass: the file the dialog chose.
class AnsweredPanel : public models::SavePanel {
 public:
  explicit AnsweredPanel(std::string path) : path_(std::move(path)) {}
  // The request is ignored because the dialog has already shown its title and proposed name.
  std::optional<std::string> run(const Request&) override { return path_; }

 private:
  std::string path_;
};

}  // namespace

PrepExportRunner::PrepExportRunner(QObject* parent) : QObject(parent) {}

QStringList PrepExportRunner::formatTitles() const {
  QStringList out;
  for (const pe::Format f : pe::allFormats()) out << QString::fromStdString(std::string(pe::title(f)));
  return out;
}

QStringList PrepExportRunner::formatNames() const {
  QStringList out;
  for (const char* name : kFormatNames) out << QString::fromLatin1(name);
  return out;
}

QObject* PrepExportRunner::model() const { return model_.data(); }

void PrepExportRunner::setModel(QObject* model) {
  auto* prep = qobject_cast<models::PrepModel*>(model);
  if (prep == model_.data()) return;
  model_ = prep;
  Q_EMIT modelChanged();
}

QUrl PrepExportRunner::startFolder() {
  const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  // The emptiness test is needed because QDir of an empty path means the current directory, which
  // would pass as existing.
  return QUrl::fromLocalFile(!music.isEmpty() && QDir(music).exists() ? music : QDir::homePath());
}

QString PrepExportRunner::helpText(int trackCount) {
  if (trackCount <= 0) return QStringLiteral("Add tracks to export");
  return QStringLiteral("Export these ") + QString::fromStdString(std::to_string(trackCount)) +
         QStringLiteral(" tracks to Rekordbox, Serato, Traktor, Engine DJ or M3U8");
}

models::PrepExport::ErrorCallback PrepExportRunner::callback() {
  // A pool task can outlive the runner, so both objects are held by QPointer, which turns null
  // when they are destroyed. The message goes to the runner's error signal, else to the model that
  // was set when the export began, else nowhere.
  return [self = QPointer<PrepExportRunner>(this), model = model_](const std::string& line) {
    const QString message = QString::fromStdString(line);
    if (self != nullptr) {
      Q_EMIT self->error(message);
    } else if (model != nullptr) {
      model->showError(message);
    }
  };
}

void PrepExportRunner::start(int formatIndex, QObject* tracks, const QString& name) {
  const std::span<const pe::Format> formats = pe::allFormats();
  if (formatIndex < 0 || static_cast<std::size_t>(formatIndex) >= formats.size()) return;
  Pending p;
  p.format = formats[static_cast<std::size_t>(formatIndex)];
  // Any other object leaves the tracks empty, and run then reports that there is nothing to
  // export.
  if (const auto* list = dynamic_cast<const models::PrepRecordList<models::PrepTrack>*>(tracks)) {
    p.tracks = list->items();
  }
  p.name = name.toStdString();

  // Noted before the reset, so that askingChanged is still sent when a waiting dialog is replaced
  // by an export that needs none.
  const bool wasAsking = pending_.has_value();
  pending_.reset();  // a new choice replaces a dialog still open
  AskingPanel panel;
  pe::run(p.format, p.tracks, p.name, callback(), panel);
  if (panel.asked) {
    // Stored before the signals, so a handler that answers straight away finds the pending export.
    pending_ = std::move(p);
    Q_EMIT askingChanged();
    Q_EMIT panelRequested(QString::fromStdString(panel.asked->title),
                          QString::fromStdString(panel.asked->proposedName));
  } else if (wasAsking) {
    Q_EMIT askingChanged();
  }
}

void PrepExportRunner::answer(const QUrl& file) {
  if (!pending_) return;
  // Taken out and cleared before anything is signalled or run, so a second answer to the same
  // dialog does nothing, and a new export started by a handler is not overwritten.
  Pending p = std::move(*pending_);
  pending_.reset();
  Q_EMIT askingChanged();
  if (file.isEmpty() || !file.isLocalFile()) return;  // cancelled: nothing at all
  AnsweredPanel panel(file.toLocalFile().toStdString());
  // Repeats the whole of run, with its checks; only the panel differs, so this time a destination
  // comes back and the export is carried out.
  pe::run(p.format, p.tracks, p.name, callback(), panel);
}

}  // namespace torvex::qml
