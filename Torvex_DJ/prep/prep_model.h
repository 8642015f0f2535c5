#pragma once

// PrepModel: the model behind the preparation workspace (dashboard, import,
// duplicates, playlists and crates). It holds what those screens show — the
// library readiness counts, the running and the last finished preparation
// job, the AcoustID key status, the library folders, duplicate groups,
// playlists, crates, tags, track lists and the live preview of a smart-crate
// rule set — and turns the user's actions into calls of the core's
// preparation operations.
//
// Threads: every member runs on the main thread, and only the main thread
// writes the published state. Core calls never run there: they pass one at a
// time, in submission order, through the model's serial queue (labelled with
// the application id and ".prep"), which also decodes their JSON answers.
// Results come back by queued calls on the main thread, in the order the
// queue finished them, and are dropped once the model is gone. Arguments are
// taken when a task is queued; a task never reads the published state.
//
// Failures never throw to callers: each becomes one line in lastError, a
// short fixed label, ": " and the error's plain text (the rule preview keeps
// its own, in rulePreviewError). lastError holds the latest line only and is
// never cleared on success.
//
// The model makes no core call until appeared(). Published properties notify
// on every assignment; reloadFolders assigns the folder list only when it
// changed.
//
// For QML, ids travel as numbers or as decimal texts (a number past 2^53
// loses its exactness in a JavaScript number; a text keeps it). C++ callers
// use the typed overloads.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <qqml.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/preferences.h"
#include "shell/prep_core.h"
#include "prep/prep_list_models.h"
#include "shell/prep_records.h"

namespace torvex::facade {
class SerialQueue;
}

namespace torvex::models {

class PrepModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The user defaults ("library.folders", "library.separateOnImport"); the
  // shell's one Preferences object, so changes from other windows arrive.
  Q_PROPERTY(torvex::models::Preferences* preferences READ preferences WRITE setPreferences NOTIFY preferencesChanged)

  Q_PROPERTY(QVariantMap stats READ statsValue NOTIFY statsChanged)
  // A job status as a map (jobId, kind, kindLabel, state, done, total,
  // current, errors, errorCount, succeeded, skipped), or null.
  Q_PROPERTY(QVariant activeJob READ activeJobValue NOTIFY activeJobChanged)
  Q_PROPERTY(QVariant lastFinishedJob READ lastFinishedJobValue NOTIFY lastFinishedJobChanged)
  Q_PROPERTY(bool acoustidKeyPresent READ acoustidKeyPresent NOTIFY acoustidKeyPresentChanged)
  Q_PROPERTY(QVariant acoustidKeySource READ acoustidKeySourceValue NOTIFY acoustidKeySourceChanged)
  Q_PROPERTY(QStringList folders READ foldersValue NOTIFY foldersChanged)
  Q_PROPERTY(torvex::models::PrepListModel* duplicateGroups READ duplicateGroupsModel NOTIFY duplicateGroupsChanged)
  Q_PROPERTY(bool duplicatesLoaded READ duplicatesLoaded NOTIFY duplicatesLoadedChanged)
  Q_PROPERTY(torvex::models::PrepListModel* playlists READ playlistsModel NOTIFY playlistsChanged)
  Q_PROPERTY(QVariant selectedPlaylistId READ selectedPlaylistIdValue NOTIFY selectedPlaylistIdChanged)
  Q_PROPERTY(torvex::models::PrepListModel* playlistTracks READ playlistTracksModel NOTIFY playlistTracksChanged)
  Q_PROPERTY(torvex::models::PrepListModel* searchResults READ searchResultsModel NOTIFY searchResultsChanged)
  Q_PROPERTY(torvex::models::PrepListModel* crates READ cratesModel NOTIFY cratesChanged)
  Q_PROPERTY(QVariant selectedCrateId READ selectedCrateIdValue NOTIFY selectedCrateIdChanged)
  Q_PROPERTY(torvex::models::PrepListModel* crateTracks READ crateTracksModel NOTIFY crateTracksChanged)
  Q_PROPERTY(torvex::models::PrepListModel* tags READ tagsModel NOTIFY tagsChanged)
  // {total, count, tracks: [track maps]}, or null.
  Q_PROPERTY(QVariant rulePreview READ rulePreviewValue NOTIFY rulePreviewChanged)
  Q_PROPERTY(QVariant rulePreviewError READ rulePreviewErrorValue NOTIFY rulePreviewErrorChanged)
  Q_PROPERTY(QVariant lastError READ lastErrorValue NOTIFY lastErrorChanged)

 public:
  // The job status poll's interval while the workspace is visible.
  static constexpr int kPollIntervalMs = 500;
  // The rule preview asks for at most this many tracks.
  static constexpr std::uint32_t kPreviewLimit = 50;

  // For QML: the real core and the application's data folder; the view hands
  // it the preferences.
  explicit PrepModel(QObject* parent = nullptr);

  // What the models QML makes run over: the process's core, unless a view
  // tool has set a maker of its own (an empty one: the process's again).
  // Main thread, before the models are made.
  using CoreMaker = std::function<std::shared_ptr<PrepCore>()>;
  static void setDefaultCoreMaker(CoreMaker maker);
  // `dataDir` is the folder handed to the prep initialisation.
  PrepModel(Preferences* preferences, std::shared_ptr<PrepCore> core, std::string dataDir, QObject* parent = nullptr);
  ~PrepModel() override;
  PrepModel(const PrepModel&) = delete;
  PrepModel& operator=(const PrepModel&) = delete;

  // ---- published state (C++ view) ----
  Preferences* preferences() const { return preferences_.data(); }
  void setPreferences(Preferences* preferences);
  const PrepLibraryStats& stats() const { return stats_; }
  const std::optional<PrepJobStatus>& activeJob() const { return activeJob_; }
  const std::optional<PrepJobStatus>& lastFinishedJob() const { return lastFinishedJob_; }
  bool acoustidKeyPresent() const { return acoustidKeyPresent_; }
  const std::optional<std::string>& acoustidKeySource() const { return acoustidKeySource_; }
  const std::vector<std::string>& folders() const { return folders_; }
  const std::vector<PrepDuplicateGroup>& duplicateGroups() const { return duplicateGroups_->items(); }
  bool duplicatesLoaded() const { return duplicatesLoaded_; }
  const std::vector<PrepPlaylist>& playlists() const { return playlists_->items(); }
  const std::optional<std::int64_t>& selectedPlaylistId() const { return selectedPlaylistId_; }
  const std::vector<PrepTrack>& playlistTracks() const { return playlistTracks_->items(); }
  const std::vector<PrepTrack>& searchResults() const { return searchResults_->items(); }
  const std::vector<PrepCrate>& crates() const { return crates_->items(); }
  const std::optional<std::int64_t>& selectedCrateId() const { return selectedCrateId_; }
  const std::vector<PrepTrack>& crateTracks() const { return crateTracks_->items(); }
  const std::vector<PrepTag>& tags() const { return tags_->items(); }
  const std::optional<CrateQueryPreview>& rulePreview() const { return rulePreview_; }
  const std::optional<std::string>& rulePreviewError() const { return rulePreviewError_; }
  const std::optional<std::string>& lastError() const { return lastError_; }

  const std::string& dataDir() const { return dataDir_; }
  // The core the model calls; the rule sheet reads a crate's stored rules
  // through it synchronously, on the main thread.
  PrepCore& core() const { return *core_; }
  // Whether the job status poll timer exists (only while visible and a job is
  // followed).
  bool polling() const { return pollTimer_ != nullptr; }
  bool visible() const { return visible_; }
  // The serial queue's label: the application id followed by ".prep".
  static std::string queueLabel();

  // ---- appearance, folders, jobs, key, counts ----
  // The workspace came on screen: initialise once, reload the folders,
  // refresh counts, key status and playlists, re-attach to a running job.
  Q_INVOKABLE void appeared();
  // The workspace left the screen: stop polling.
  Q_INVOKABLE void disappeared();
  Q_INVOKABLE void reloadFolders();
  Q_INVOKABLE void addFolder(const QString& path);
  Q_INVOKABLE void writeFolders(const QStringList& folders);
  Q_INVOKABLE void removeFolder(const QString& path);

  Q_INVOKABLE void startImport();
  Q_INVOKABLE void startAnalyze(bool onlyMissing);
  Q_INVOKABLE void startFingerprint(bool onlyMissing);
  Q_INVOKABLE void startEnrich(bool onlyMissing);
  Q_INVOKABLE void startSeparate(bool onlyMissing);
  Q_INVOKABLE void startDuplicateScan();
  // Asks the core to cancel the job shown in activeJob; nothing without one.
  Q_INVOKABLE void cancelActiveJob();

  // Stores the key trimmed of spaces, tabs and line breaks (a blank key does
  // nothing). The key is never kept in the model nor written to a log.
  Q_INVOKABLE void saveAcoustidKey(const QString& key);
  Q_INVOKABLE void refreshKeyStatus();
  Q_INVOKABLE void refreshStats();

  // ---- crates, playlists, tags, duplicates, search ----
  Q_INVOKABLE void refreshCrates();
  Q_INVOKABLE void refreshTags();
  Q_INVOKABLE void refreshPlaylists();
  Q_INVOKABLE void refreshDuplicates();

  // null (or undefined) selects no crate.
  Q_INVOKABLE void selectCrate(const QVariant& crateId);
  Q_INVOKABLE void selectPlaylist(const QVariant& playlistId);
  void selectCrate(std::optional<std::int64_t> crateId);
  void selectCrate(std::int64_t crateId) { selectCrate(std::optional<std::int64_t>(crateId)); }
  void selectPlaylist(std::int64_t playlistId);

  // Names are trimmed of spaces and tabs (not line breaks); a blank name does
  // nothing.
  Q_INVOKABLE void createCrate(const QString& named, const QVariant& parentId = QVariant());
  Q_INVOKABLE void createSmartCrate(const QString& named, const QVariant& parentId, const QString& rulesJson);
  Q_INVOKABLE void renameCrate(const QVariant& crateId, const QString& to);
  Q_INVOKABLE void setCrateColor(const QVariant& crateId, const QVariant& color);
  Q_INVOKABLE void moveCrate(const QVariant& crateId, const QVariant& under);
  Q_INVOKABLE void setCrateRules(const QVariant& crateId, const QString& rulesJson);
  Q_INVOKABLE void deleteCrate(const QVariant& crateId);
  Q_INVOKABLE void addTracksToSelectedCrate(const QVariantList& trackIds);
  Q_INVOKABLE void removeTrackFromSelectedCrate(const QVariant& trackId);
  // `from` holds positions into crateTracks; `to` counts in the list before
  // the move and may equal its length.
  Q_INVOKABLE void moveCrateTracks(const QVariantList& from, int to);
  void createCrate(const QString& named, std::optional<std::int64_t> parentId);
  void createSmartCrate(const QString& named, std::optional<std::int64_t> parentId, const QString& rulesJson);
  void renameCrate(std::int64_t crateId, const QString& to);
  void setCrateColor(std::int64_t crateId, std::optional<std::int64_t> color);
  void moveCrate(std::int64_t crateId, std::optional<std::int64_t> under);
  void setCrateRules(std::int64_t crateId, const QString& rulesJson);
  void deleteCrate(std::int64_t crateId);
  void addTracksToSelectedCrate(const std::vector<std::int64_t>& trackIds);
  void removeTrackFromSelectedCrate(std::int64_t trackId);
  void moveCrateTracks(const std::vector<std::size_t>& from, std::size_t to);

  Q_INVOKABLE void tagTrack(const QVariant& trackId, const QString& name, bool add);
  Q_INVOKABLE void deleteTag(const QVariant& tagId);
  void tagTrack(std::int64_t trackId, const QString& name, bool add);
  void deleteTag(std::int64_t tagId);

  Q_INVOKABLE void createPlaylist(const QString& named);
  Q_INVOKABLE void renamePlaylist(const QVariant& playlistId, const QString& to);
  Q_INVOKABLE void deletePlaylist(const QVariant& playlistId);
  Q_INVOKABLE void addTracksToSelectedPlaylist(const QVariantList& trackIds);
  Q_INVOKABLE void removeTrackFromSelectedPlaylist(const QVariant& trackId);
  Q_INVOKABLE void movePlaylistTracks(const QVariantList& from, int to);
  void renamePlaylist(std::int64_t playlistId, const QString& to);
  void deletePlaylist(std::int64_t playlistId);
  void addTracksToSelectedPlaylist(const std::vector<std::int64_t>& trackIds);
  void removeTrackFromSelectedPlaylist(std::int64_t trackId);
  void movePlaylistTracks(const std::vector<std::size_t>& from, std::size_t to);

  Q_INVOKABLE void resolveDuplicateGroup(const QVariant& groupId, const QVariant& keep, bool deleteFiles);
  Q_INVOKABLE void dismissDuplicateGroup(const QVariant& groupId);
  void resolveDuplicateGroup(std::int64_t groupId, std::int64_t keep, bool deleteFiles);
  void dismissDuplicateGroup(std::int64_t groupId);

  Q_INVOKABLE void searchLibrary(const QString& query);
  // Asks for at most kPreviewLimit tracks; failures land in rulePreviewError.
  // The answer is dropped when clearRulePreview runs before it arrives.
  // One preview query runs at a time: rules given while one runs wait, each
  // replacing the last, and only the latest is asked once it ends; the
  // answer of a query whose rules were replaced meanwhile is not shown.
  Q_INVOKABLE void previewRules(const QString& rulesJson);

  // ---- what the screens reset themselves ----
  // The error bar's dismiss: lastError becomes empty.
  Q_INVOKABLE void dismissError();
  // A complete message from elsewhere (an export's failure), shown unchanged.
  Q_INVOKABLE void showError(const QString& message);
  // The finished job panel's dismiss: lastFinishedJob becomes empty.
  Q_INVOKABLE void dismissFinishedJob();
  // A closed track picker empties the results both pickers share.
  Q_INVOKABLE void clearSearchResults();
  // The rule sheet's Save and Cancel: no preview and no preview error.
  Q_INVOKABLE void clearRulePreview();

  // ---- the job steps the timer and the appearance drive ----
  // Fetches one status of the job and applies it (running: activeJob; a
  // final state of the shown job: lastFinishedJob, timer stopped, the
  // follow-ups of a finished job).
  void pollStatus(std::uint64_t jobId);
  // Asks the core which job runs and follows it, or clears activeJob.
  void reattachActiveJob();

  // An id as QML hands it: a whole number in range, or its decimal text.
  // Absent for null, undefined and anything else.
  static std::optional<std::int64_t> idFromVariant(const QVariant& value);

 Q_SIGNALS:
  void preferencesChanged();
  void statsChanged();
  void activeJobChanged();
  void lastFinishedJobChanged();
  void acoustidKeyPresentChanged();
  void acoustidKeySourceChanged();
  void foldersChanged();
  void duplicateGroupsChanged();
  void duplicatesLoadedChanged();
  void playlistsChanged();
  void selectedPlaylistIdChanged();
  void playlistTracksChanged();
  void searchResultsChanged();
  void cratesChanged();
  void selectedCrateIdChanged();
  void crateTracksChanged();
  void tagsChanged();
  void rulePreviewChanged();
  void rulePreviewErrorChanged();
  void lastErrorChanged();

 private:
  using Work = std::function<void(PrepCore&)>;
  using Step = std::function<void(PrepModel&)>;

  // ---- QML readers ----
  QVariantMap statsValue() const;
  QVariant activeJobValue() const;
  QVariant lastFinishedJobValue() const;
  QVariant acoustidKeySourceValue() const;
  QStringList foldersValue() const;
  PrepListModel* duplicateGroupsModel() const { return duplicateGroups_; }
  PrepListModel* playlistsModel() const { return playlists_; }
  QVariant selectedPlaylistIdValue() const;
  PrepListModel* playlistTracksModel() const { return playlistTracks_; }
  PrepListModel* searchResultsModel() const { return searchResults_; }
  PrepListModel* cratesModel() const { return crates_; }
  QVariant selectedCrateIdValue() const;
  PrepListModel* crateTracksModel() const { return crateTracks_; }
  PrepListModel* tagsModel() const { return tags_; }
  QVariant rulePreviewValue() const;
  QVariant rulePreviewErrorValue() const;
  QVariant lastErrorValue() const;

  // ---- assignments (each notifies) ----
  void setStats(PrepLibraryStats stats);
  void setActiveJob(std::optional<PrepJobStatus> job);
  void setLastFinishedJob(std::optional<PrepJobStatus> job);
  void setAcoustidKey(bool present, std::optional<std::string> source);
  void setFolders(std::vector<std::string> folders);
  void setDuplicateGroups(std::vector<PrepDuplicateGroup> groups);
  void setDuplicatesLoaded(bool loaded);
  void setPlaylists(std::vector<PrepPlaylist> playlists);
  void setSelectedPlaylistId(std::optional<std::int64_t> id);
  void setPlaylistTracks(std::vector<PrepTrack> tracks);
  void setSearchResults(std::vector<PrepTrack> tracks);
  void setCrates(std::vector<PrepCrate> crates);
  void setSelectedCrateId(std::optional<std::int64_t> id);
  void setCrateTracks(std::vector<PrepTrack> tracks);
  void setTags(std::vector<PrepTag> tags);
  void setRulePreview(std::optional<CrateQueryPreview> preview);
  void setRulePreviewError(std::optional<std::string> error);
  void askPreview(std::string rules);
  void previewAnswered(std::uint64_t generation, std::optional<CrateQueryPreview> preview,
                       std::optional<std::string> error);
  void setLastError(std::optional<std::string> line);

  // ---- the call helpers ----
  // lastError becomes the label, ": " and the error text.
  void report(const std::string& label, const std::string& errorText);
  // A core call answering JSON, decoded as Record and applied on the main
  // thread; a failure of either is reported under the label.
  template <class Record>
  void fetch(std::string label, std::function<std::string(PrepCore&)> work,
             std::function<void(PrepModel&, Record)> apply);
  // A core call whose answer is not used; then the follow-up, or the report
  // and the failure step.
  void perform(std::string label, Work work, Step followUp = {}, Step failure = {});
  // Runs `task` on the queue with the model's core and the model's weak
  // pointer (taken here, on the main thread), through which the task posts
  // its completion.
  void enqueue(std::function<void(PrepCore&, const QPointer<PrepModel>&)> task);
  // A core call answering a new id; then `then` with it, or the report.
  void create(std::string label, std::function<std::int64_t(PrepCore&)> work,
              std::function<void(PrepModel&, std::int64_t)> then);

  void initializeIfNeeded();
  void storeFolders(std::vector<std::string> folders);
  void startJob(std::string label, std::function<std::uint64_t(PrepCore&)> start);
  void applyStatus(std::uint64_t polledId, PrepJobStatus status);
  void startPolling(std::uint64_t jobId);
  void stopPolling();
  void jobFinished(const PrepJobStatus& status);
  void observeDefaults();
  void moveTracks(bool crate, const std::vector<std::size_t>& from, std::size_t to);

  QPointer<Preferences> preferences_;
  std::shared_ptr<PrepCore> core_;
  std::string dataDir_;

  PrepLibraryStats stats_;
  std::optional<PrepJobStatus> activeJob_;
  std::optional<PrepJobStatus> lastFinishedJob_;
  bool acoustidKeyPresent_ = false;
  std::optional<std::string> acoustidKeySource_;
  std::vector<std::string> folders_;
  PrepRecordList<PrepDuplicateGroup>* duplicateGroups_;
  bool duplicatesLoaded_ = false;
  PrepRecordList<PrepPlaylist>* playlists_;
  std::optional<std::int64_t> selectedPlaylistId_;
  PrepRecordList<PrepTrack>* playlistTracks_;
  PrepRecordList<PrepTrack>* searchResults_;
  PrepRecordList<PrepCrate>* crates_;
  std::optional<std::int64_t> selectedCrateId_;
  PrepRecordList<PrepTrack>* crateTracks_;
  PrepRecordList<PrepTag>* tags_;
  std::optional<CrateQueryPreview> rulePreview_;
  QVariant rulePreviewVariant_;  // its QML form, built once per assignment
  std::optional<std::string> rulePreviewError_;
  // Counts clearRulePreview calls: previews asked before the latest are not applied.
  std::uint64_t previewGeneration_ = 0;
  bool previewRunning_ = false;                // a preview query is queued or running
  std::optional<std::string> pendingPreview_;  // the latest rules given since it was queued
  std::optional<std::string> lastError_;

  std::optional<std::uint64_t> separateChainedForJobId_;
  QTimer* pollTimer_ = nullptr;
  bool visible_ = false;
  bool initialized_ = false;
  QMetaObject::Connection defaultsObserver_;
  bool observingDefaults_ = false;
  // Last: destroyed first, so the queue finishes (and joins) while the rest
  // of the model still exists; its completions are dropped.
  std::unique_ptr<facade::SerialQueue> queue_;
};

}  // namespace torvex::models
