#pragma once

// The library panel's imports: folders chosen in a panel, files and folders
// dropped on the panel, or the music folder of the maker's earlier product
// ("Torvex's Music Studio"); the preparation job the panel follows (polled
// every 0.5 s until it ends), the library folders remembered in the
// preference "library.folders", and the one-line message the panel shows.
// Every panel instance makes its own.
//
// The core is reached only through PrepCore, on a serial queue of the
// model's own (labelled with the application id and ".library-import");
// every core call and every decoding runs there, and the results are
// applied on the main thread. When a followed job ends, libraryChanged() is
// emitted (the panel then lists the whole library again).
//
// Threads: every member runs on the main thread. The destructor waits for
// the core call in progress.

#include <QObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <qqml.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/preferences.h"
#include "shell/prep_core.h"
#include "shell/prep_records.h"

namespace torvex::facade {
class SerialQueue;
}

namespace torvex::models {

// The running-job answer: {"job_id": id} or {"job_id": null}.
using LibraryActiveJob = PrepActiveJob;

class LibraryImportModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The preferences the folders are remembered in (the application's Prefs).
  Q_PROPERTY(torvex::models::Preferences* preferences READ preferences WRITE setPreferences NOTIFY preferencesChanged)
  Q_PROPERTY(bool jobActive READ jobActive NOTIFY activeJobChanged)
  // The followed job as the panel writes it: "Importing… 3/10" (see statusText).
  Q_PROPERTY(QString jobStatusText READ jobStatusText NOTIFY activeJobChanged)
  // The followed job's current item ("" when none).
  Q_PROPERTY(QString jobCurrent READ jobCurrent NOTIFY activeJobChanged)
  Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged)
  Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)

 public:
  // The extensions a drop takes as audio files (compared in lower case).
  static constexpr std::array<std::string_view, 8> audioExtensions = {"mp3", "flac", "m4a", "aac",
                                                                      "ogg", "opus", "wav", "wma"};
  static constexpr int kPollIntervalMs = 500;
  static constexpr const char* kAlreadyRunning = "A library job is already running \u2014 wait for it to finish.";
  static constexpr const char* kDropHint = "Drop folders or audio files (mp3, flac, m4a, aac, ogg, opus, wav, wma).";

  // The real core on the application's data folder, or, while a view seed
  // is installed (LibraryViewSeed), that seed's state and stand-in core.
  explicit LibraryImportModel(QObject* parent = nullptr);
  // `prefs` must outlive the model (or be null: nothing is remembered).
  LibraryImportModel(std::shared_ptr<PrepCore> core, std::string dataDir, Preferences* prefs,
                     QObject* parent = nullptr);
  ~LibraryImportModel() override;

  const std::optional<PrepJobStatus>& activeJob() const { return activeJob_; }
  const std::optional<std::string>& message() const { return message_; }
  QTimer* pollTimer() const { return pollTimer_; }
  const std::string& dataDir() const { return dataDir_; }
  const std::string& queueLabel() const;
  Preferences* preferences() const { return prefs_; }
  void setPreferences(Preferences* prefs);

  // Each time the panel is shown: follows a job that already runs (of any kind).
  Q_INVOKABLE void appeared();
  // Imports the chosen folders (those that exist), after remembering them.
  Q_INVOKABLE void addFolders(const QList<QUrl>& urls);
  // Imports what was dropped: existing folders (remembered), then existing
  // audio files (not remembered); anything else is skipped. Without either,
  // shows the drop hint and answers false (the drop is refused).
  Q_INVOKABLE bool handleDrop(const QList<QUrl>& urls);
  // Imports the earlier product's "Audio" folder, or says where it looked.
  Q_INVOKABLE void importMusicStudioLibrary();

  // The earlier product's music folder: the text under
  // "torvex_custom_library_path" in its preferences
  // ($XDG_CONFIG_HOME/app.torvex.musicstudio/preferences.ini, ~/.config
  // when unset) with a leading "~" expanded, else
  // $XDG_DATA_HOME/TorvexMusicStudio (~/.local/share when unset); then its
  // "Audio" subfolder.
  static std::string musicStudioAudioFolder();
  // "Importing…", then " done/total" when the total is above 0.
  static std::string statusText(const PrepJobStatus& job);
  // The outcome line of an ended job: only an import has one.
  static std::optional<std::string> outcome(const PrepJobStatus& job);

  bool jobActive() const { return activeJob_.has_value(); }
  QString jobStatusText() const;
  QString jobCurrent() const;
  bool hasMessage() const { return message_.has_value(); }
  QString messageText() const;

 Q_SIGNALS:
  // A followed job has ended (whatever its kind).
  void libraryChanged();
  void activeJobChanged();
  void messageChanged();
  void preferencesChanged();

 private:
  using Apply = std::function<void(LibraryImportModel&)>;
  void onQueue(std::function<Apply()> work);
  void startImport(const std::vector<std::string>& roots);
  void attach(std::uint64_t jobId);
  void poll(std::uint64_t jobId);
  void applyStatus(std::uint64_t jobId, const std::optional<PrepJobStatus>& status);
  void finished(const PrepJobStatus& status);
  void persist(const std::vector<std::string>& folders);
  void stopPolling();
  void setActiveJob(std::optional<PrepJobStatus> job);
  void setMessage(std::optional<std::string> message);

  std::shared_ptr<PrepCore> core_;
  std::string dataDir_;
  QPointer<Preferences> prefs_;
  std::optional<PrepJobStatus> activeJob_;
  std::optional<std::string> message_;
  QTimer* pollTimer_ = nullptr;
  // The job the poll timer follows; its statuses alone are applied, and its
  // end is handled once.
  std::optional<std::uint64_t> followed_;
  // Last: it is stopped first, while everything its tasks use still exists.
  std::unique_ptr<facade::SerialQueue> queue_;
};

}  // namespace torvex::models
