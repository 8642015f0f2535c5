/*
 * Turns chosen or dropped paths into an import job in the core and follows that job until it ends.
 * The paths go to the core as one JSON array from a task on the serial queue, and the job id that
 * comes back starts a poll every 500 ms. Queue tasks work on captured copies and return a closure,
 * which onQueue posts to the model's own thread, where the fields are changed. followed_ ties
 * timer, answers and end together: an answer about another job is dropped. Both ways into
 * following, appeared and startImport, initialize the core before asking it about jobs.
 */
#include "library/library_import_model.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSettings>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "bindings/core_call.h"
#include "engine/torvex_engine.h"
#include "foundation/app_identity.h"
#include "shell/chrome_paths.h"
#include "shell/library_folders.h"
#include "library/library_view_seed.h"

namespace torvex::models {

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the
// fallback under the home folder.
QString xdgFolder(const char* variable, const char* fallback) {
  // A relative value counts as unset: XDG_CONFIG_HOME=conf gives ~/.config, not a path that
  // depends on the working directory.
  const QString value = qEnvironmentVariable(variable);
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return value;
  return QDir::homePath() + "/" + fallback;
}

// The file-system path of a file URL, without trailing slashes; empty for
// any other URL.
std::string localPath(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  // "/music/" and "/music//" both become "/music", so a folder is not remembered under several
  // spellings; the size test keeps the root "/" whole.
  QString path = url.toLocalFile();
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  return path.toStdString();
}

bool isFolder(const std::string& path) { return !path.empty() && QFileInfo(QString::fromStdString(path)).isDir(); }

bool isAudioFile(const std::string& path) {
  if (path.empty()) return false;
  const QFileInfo info(QString::fromStdString(path));
  if (!info.exists() || info.isDir()) return false;
  // suffix() is the text after the last dot: "Set.01.FLAC" gives "flac" and matches, while a name
  // without a dot gives an empty text and is refused.
  const std::string ext = info.suffix().toLower().toStdString();
  return std::find(LibraryImportModel::audioExtensions.begin(), LibraryImportModel::audioExtensions.end(), ext) !=
         LibraryImportModel::audioExtensions.end();
}

}  // namespace

// Delegates first, so the queue and the fields exist before the seed is laid over them. The fields
// are set without the setters, since nothing can be connected to the signals yet.
LibraryImportModel::LibraryImportModel(QObject* parent)
    : LibraryImportModel(libraryPanelCore(), ChromePaths::dataDir(), nullptr, parent) {
  if (const auto& seed = LibraryViewSeed::current()) {
    if (seed->activeJobJson) {
      // A seeded job that has ended or does not decode leaves activeJob_ empty. followed_ is not
      // set here, so a seeded job is shown without being polled.
      if (auto job = PrepJobStatus::decode(std::string_view(*seed->activeJobJson)); job && job->state == "running") activeJob_ = job;
    }
    message_ = seed->message;
  }
}

LibraryImportModel::LibraryImportModel(std::shared_ptr<PrepCore> core, std::string dataDir, Preferences* prefs,
                                       QObject* parent)
    : QObject(parent),
      core_(std::move(core)),
      dataDir_(std::move(dataDir)),
      prefs_(prefs),
      queue_(std::make_unique<facade::SerialQueue>(std::string(foundation::kAppId) + ".library-import",
                                                   "torvex-lib-imp")) {}

// A task may still post its closure to this model while the queue winds down. The QObject part is
// intact at that point, and Qt discards the posted closure with the model's pending events.
LibraryImportModel::~LibraryImportModel() { queue_.reset(); }

const std::string& LibraryImportModel::queueLabel() const { return queue_->label(); }

void LibraryImportModel::setPreferences(Preferences* prefs) {
  if (prefs_ == prefs) return;
  prefs_ = prefs;
  Q_EMIT preferencesChanged();
}

// The work runs on the queue's thread and must not touch the model; the Apply it returns may. An
// empty Apply means there is nothing to change. A task that throws ends without a word, so one
// with a failure to report has to catch it itself, as startImport does.
void LibraryImportModel::onQueue(std::function<Apply()> work) {
  queue_->submit([this, work = std::move(work)] {
    Apply apply;
    try {
      apply = work();
    } catch (...) {
      return;
    }
    if (!apply) return;
    QMetaObject::invokeMethod(
        this, [this, apply = std::move(apply)] { apply(*this); }, Qt::QueuedConnection);
  });
}

// An answer equal to the last one emits nothing, so the three properties that share this signal
// are read again only after a change.
void LibraryImportModel::setActiveJob(std::optional<PrepJobStatus> job) {
  if (activeJob_ == job) return;
  activeJob_ = std::move(job);
  Q_EMIT activeJobChanged();
}

void LibraryImportModel::setMessage(std::optional<std::string> message) {
  if (message_ == message) return;
  message_ = std::move(message);
  Q_EMIT messageChanged();
}

// ---- following a job ----------------------------------------------------------

void LibraryImportModel::appeared() {
  std::shared_ptr<PrepCore> core = core_;
  const std::string dataDir = dataDir_;
  onQueue([core, dataDir]() -> Apply {
    try {
      // A failed set-up is let pass: the question below then gives its own answer or failure, and
      // at worst no job is found.
      core->initialize(dataDir);
    } catch (...) {
    }
    std::optional<LibraryActiveJob> running;
    try {
      running = LibraryActiveJob::decode(std::string_view(core->activeJob()));
    } catch (...) {
    }
    // No job, a failed call and an unreadable answer all end here without an Apply, so a poll
    // already going on is left alone.
    if (!running || !running->jobId) return {};
    const std::uint64_t id = *running->jobId;
    return [id](LibraryImportModel& m) { m.attach(id); };
  });
}

// followed_ is set before the first poll because applyStatus drops answers about a job that is not
// followed. That direct poll brings a status without waiting for the first tick. Attaching again,
// also to the same id when the panel is shown again, replaces the timer, so two never tick side by
// side.
void LibraryImportModel::attach(std::uint64_t jobId) {
  followed_ = jobId;
  poll(jobId);
  if (pollTimer_ != nullptr) {
    pollTimer_->stop();
    pollTimer_->deleteLater();
  }
  // A child of the model: it goes with the model, and its ticks with it.
  pollTimer_ = new QTimer(this);
  pollTimer_->setObjectName("libraryJobPoll");
  pollTimer_->setInterval(kPollIntervalMs);
  connect(pollTimer_, &QTimer::timeout, this, [this, jobId] { poll(jobId); });
  pollTimer_->start();
}

// Polls already on the queue are not cancelled; with followed_ empty, their answers no longer
// match and are dropped.
void LibraryImportModel::stopPolling() {
  if (pollTimer_ != nullptr) {
    pollTimer_->stop();
    pollTimer_->deleteLater();
    pollTimer_ = nullptr;
  }
  followed_.reset();
}

// A failed call or unreadable text still delivers an empty status. Without it applyStatus would
// not learn of the failure and the timer would tick on.
void LibraryImportModel::poll(std::uint64_t jobId) {
  std::shared_ptr<PrepCore> core = core_;
  onQueue([core, jobId]() -> Apply {
    std::optional<PrepJobStatus> status;
    try {
      status = PrepJobStatus::decode(std::string_view(core->jobStatus(jobId)));
    } catch (...) {
    }
    return [jobId, status = std::move(status)](LibraryImportModel& m) { m.applyStatus(jobId, status); };
  });
}

void LibraryImportModel::applyStatus(std::uint64_t jobId, const std::optional<PrepJobStatus>& status) {
  // Reads of a job this model no longer follows, and reads queued behind the
  // one that saw the end, change nothing: a job ends once.
  if (followed_ != jobId) return;
  // One missing status ends the following, with no outcome line and no libraryChanged().
  if (!status) {
    if (activeJob_ && activeJob_->jobId == jobId) setActiveJob(std::nullopt);
    stopPolling();
    return;
  }
  if (status->state == "running") {
    setActiveJob(*status);
    return;
  }
  // The job is cleared before finished() emits libraryChanged(), so a slot that starts another
  // import at once is not turned away by the running-job test.
  setActiveJob(std::nullopt);
  stopPolling();
  finished(*status);
}

std::optional<std::string> LibraryImportModel::outcome(const PrepJobStatus& job) {
  if (job.kind != "import") return std::nullopt;
  if (job.state == "done") {
    // Succeeded 1, skipped 2 and no errors give "Imported 1 new track · 2 already in library".
    // Zero counts are left out except the first: "Imported 0 new tracks".
    std::string line = "Imported " + std::to_string(job.succeeded) + " new track" + (job.succeeded == 1 ? "" : "s");
    if (job.skipped > 0) line += " \u00b7 " + std::to_string(job.skipped) + " already in library";
    if (job.errorCount > 0) line += " \u00b7 " + std::to_string(job.errorCount) + " failed";
    return line;
  }
  if (job.state == "cancelled") return std::string("Import cancelled");
  // Every state not handled above reads as a failure, so callers must pass ended jobs. Only the
  // first error is shown.
  std::string line = "Import failed";
  if (!job.errors.empty()) line += ": " + job.errors.front();
  return line;
}

void LibraryImportModel::finished(const PrepJobStatus& status) {
  // Jobs of other kinds leave the message as it was; the signal below goes out for them too, and
  // for cancelled and failed imports.
  if (auto line = outcome(status)) setMessage(std::move(*line));
  Q_EMIT libraryChanged();
}

std::string LibraryImportModel::statusText(const PrepJobStatus& job) {
  std::string text = job.kindLabel() + "\u2026";
  if (job.total > 0) text += " " + std::to_string(job.done) + "/" + std::to_string(job.total);
  return text;
}

QString LibraryImportModel::jobStatusText() const {
  return activeJob_ ? QString::fromStdString(statusText(*activeJob_)) : QString();
}

QString LibraryImportModel::jobCurrent() const {
  return activeJob_ ? QString::fromStdString(activeJob_->current) : QString();
}

QString LibraryImportModel::messageText() const { return message_ ? QString::fromStdString(*message_) : QString(); }

// ---- starting imports ---------------------------------------------------------

void LibraryImportModel::startImport(const std::vector<std::string>& roots) {
  if (activeJob_) {
    setMessage(std::string(kAlreadyRunning));
    return;
  }
  setMessage(std::nullopt);
  std::shared_ptr<PrepCore> core = core_;
  const std::string dataDir = dataDir_;
  onQueue([core, dataDir, roots]() -> Apply {
    try {
      // Unlike in appeared, a failed set-up stops here and becomes the message.
      core->initialize(dataDir);
      // dump() throws on a path that is not UTF-8, which also ends as an "Import failed" line.
      const std::string folders = nlohmann::json(roots).dump();
      const std::uint64_t id = core->importStart(folders);
      return [id](LibraryImportModel& m) { m.attach(id); };
    } catch (const std::exception& e) {
      std::string line = "Import failed: " + bindings::error_text(e);
      return [line = std::move(line)](LibraryImportModel& m) { m.setMessage(line); };
    } catch (...) {
      // Caught here because onQueue would swallow it and the panel would show nothing.
      return [](LibraryImportModel& m) { m.setMessage(std::string("Import failed: unknown error")); };
    }
  });
}

void LibraryImportModel::persist(const std::vector<std::string>& folders) {
  if (folders.empty()) return;
  // The QPointer turns null when the preferences object is destroyed, so this covers that case as
  // well as none being set. The import itself still goes ahead.
  if (prefs_ == nullptr) return;
  const QString key = QStringLiteral("library.folders");
  // Read anew on each call; a copy kept in the model could overwrite a change made elsewhere. A
  // preference that was never set reads as an empty array.
  const std::string stored = prefs_->stringValue(key, QStringLiteral("[]")).toStdString();
  const std::vector<std::string> next = library_folders::added(library_folders::decode(stored), folders);
  std::string text;
  try {
    text = nlohmann::json(next).dump();
  } catch (const nlohmann::json::exception&) {
    return;  // a path that is not UTF-8 cannot be written; nothing is stored
  }
  prefs_->setValue(key, QString::fromStdString(text));
}

void LibraryImportModel::addFolders(const QList<QUrl>& urls) {
  std::vector<std::string> folders;
  for (const QUrl& url : urls) {
    const std::string path = localPath(url);
    if (isFolder(path)) folders.push_back(path);
  }
  if (folders.empty()) return;
  // Remembered first, so the folders stay stored even if startImport refuses because a job is
  // running.
  persist(folders);
  startImport(folders);
}

bool LibraryImportModel::handleDrop(const QList<QUrl>& urls) {
  std::vector<std::string> folders;
  std::vector<std::string> files;
  for (const QUrl& url : urls) {
    const std::string path = localPath(url);
    // Folders are tested first, so a folder named "live.mp3" is imported as a folder.
    if (isFolder(path)) {
      folders.push_back(path);
    } else if (isAudioFile(path)) {
      files.push_back(path);
    }
  }
  if (folders.empty() && files.empty()) {
    setMessage(std::string(kDropHint));
    return false;
  }
  persist(folders);  // files are never remembered
  std::vector<std::string> roots = folders;
  roots.insert(roots.end(), files.begin(), files.end());
  startImport(roots);
  // True means the drop held something usable, not that an import began: while a job runs,
  // startImport only sets the message.
  return true;
}

std::string LibraryImportModel::musicStudioAudioFolder() {
  const QSettings earlier(xdgFolder("XDG_CONFIG_HOME", ".config") + "/app.torvex.musicstudio/preferences.ini",
                          QSettings::IniFormat);
  const QVariant custom = earlier.value(QStringLiteral("torvex_custom_library_path"));
  QString base;
  // An INI value with unquoted commas reads as a list, not a text; like a missing or empty value,
  // it leads to the default folder.
  if (custom.typeId() == QMetaType::QString && !custom.toString().isEmpty()) {
    base = custom.toString();
    // "~/Sets" becomes the home folder plus "/Sets", as mid(1) keeps the slash. "~other/Sets" is
    // left as it is.
    if (base == "~" || base.startsWith("~/")) base = QDir::homePath() + base.mid(1);
  } else {
    base = xdgFolder("XDG_DATA_HOME", ".local/share") + "/TorvexMusicStudio";
  }
  if (!base.endsWith('/')) base += '/';
  return (base + "Audio").toStdString();
}

void LibraryImportModel::importMusicStudioLibrary() {
  const std::string folder = musicStudioAudioFolder();
  if (isFolder(folder)) {
    addFolders({QUrl::fromLocalFile(QString::fromStdString(folder))});
    return;
  }
  setMessage("Torvex's Music Studio library not found \u2014 looked for " + folder + ".");
}

}  // namespace torvex::models
