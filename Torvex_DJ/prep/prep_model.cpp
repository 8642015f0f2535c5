/*
 * Keeps the state of the preparation screen and carries its edits to the core. State is read and
 * assigned on the main thread, while core calls run one at a time, in call order, on a serial
 * queue. Each task takes copies of what it needs and posts its result back through postTo, where a
 * setter stores it and emits the change signal. Edits follow success by reloading the lists they
 * touch, and failures become the one line in lastError. Long jobs are started the same way and
 * then polled by a timer until their state is no longer "running".
 */
#include "prep/prep_model.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "bindings/core_call.h"
#include "engine/torvex_engine.h"
#include "foundation/app_identity.h"
#include "foundation/numbers.h"
#include "shell/chrome_paths.h"
#include "shell/library_folders.h"
#include "prep/list_move.h"
#include "shell/log.h"
#include "shell/text_values.h"

namespace torvex::models {

namespace {

using nlohmann::json;

constexpr const char* kFoldersKey = "library.folders";
constexpr const char* kSeparateOnImportKey = "library.separateOnImport";
// Linux keeps 15 bytes of a thread name.
constexpr const char* kQueueThreadName = "prep-queue";

QVariant textOrNull(const std::optional<std::string>& v) { return v ? QVariant(qs(*v)) : qmlNull(); }
QVariant optionalCount(const std::optional<std::int64_t>& v) { return v ? QVariant(static_cast<qint64>(*v)) : qmlNull(); }

// Runs `fn` on the main thread unless the model is gone by then. The
// application object lives on the main thread for the whole run, so the
// queued call always has a receiver; the weak pointer is read only there.
// Calls posted one after another run in that order.
void postTo(const QPointer<PrepModel>& model, std::function<void(PrepModel&)> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object there is no main event loop to deliver to, so the call is
  // dropped.
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [model, fn = std::move(fn)] {
        if (model) fn(*model);
      },
      Qt::QueuedConnection);
}

// Runs a core call; the plain text of what it threw, or absent.
template <class Call>
std::optional<std::string> attempt(Call&& call) {
  // Exceptions are turned into text here instead of reaching the queue that runs the task. An
  // absent result means success, which is why even an unknown exception has to yield some text.
  try {
    call();
    return std::nullopt;
  } catch (const std::exception& e) {
    // FfiError and BoundaryError give their text forms, anything else what().
    return bindings::error_text(e);
  } catch (...) {
    return std::string("unknown error");
  }
}

// A decoding failure; its text is what lastError shows after the label.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The empty type_identity argument only selects the overload. The name appears in decodeAnswer's
// error text, and a new record type read through decodeAnswer needs its own overload here to
// compile.
constexpr const char* recordName(std::type_identity<PrepLibraryStats>) { return "PrepLibraryStats"; }
constexpr const char* recordName(std::type_identity<PrepKeyStatus>) { return "PrepKeyStatus"; }
constexpr const char* recordName(std::type_identity<PrepActiveJob>) { return "PrepActiveJob"; }
constexpr const char* recordName(std::type_identity<PrepJobStatus>) { return "PrepJobStatus"; }
constexpr const char* recordName(std::type_identity<PrepTrackList>) { return "PrepTrackList"; }
constexpr const char* recordName(std::type_identity<CrateQueryPreview>) { return "CrateQueryPreview"; }
constexpr const char* recordName(std::type_identity<PrepCrateList>) { return "PrepCrateList"; }
constexpr const char* recordName(std::type_identity<PrepTagList>) { return "PrepTagList"; }
constexpr const char* recordName(std::type_identity<PrepPlaylistList>) { return "PrepPlaylistList"; }
constexpr const char* recordName(std::type_identity<PrepDuplicateGroupList>) { return "PrepDuplicateGroupList"; }

// Reads an answer as the record: the JSON reader's own description when the
// text is not JSON, otherwise the record that did not read.
template <class Record>
Record decodeAnswer(const std::string& text) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    // Rethrown as DecodeError so that both kinds of unreadable answer leave as one type; attempt()
    // then turns it into the reported text.
    throw DecodeError(e.what());
  }
  std::optional<Record> record = Record::decode(value);
  // decode() gives no record when the JSON is well formed but does not fit. That is an error and
  // not an empty result, so the state shown before stays in place.
  if (!record) {
    throw DecodeError(std::string("the answer does not read as ") + recordName(std::type_identity<Record>{}) +
                      ": a field is missing, null or of another type");
  }
  return std::move(*record);
}

bool isOneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

std::string trimmed(const std::string& text, std::string_view set) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isOneOf(text[begin], set)) ++begin;
  while (end > begin && isOneOf(text[end - 1], set)) --end;
  // Text made up only of characters in the set leaves begin equal to end and gives an empty
  // string. For " ab \n" with spaces and line breaks in the set, begin is 1 and end is 3, which
  // leaves "ab".
  return text.substr(begin, end - begin);
}

// Names and queries: spaces and tabs only (a line break stays).
std::string trimmedName(const QString& text) { return std::string(trimSpacesAndTabs(text.toStdString())); }

// The failures of a resolution answer: its "errors" when that is an array of
// strings inside an object; in every other case none.
std::vector<std::string> resolveFailures(const std::string& answer) {
  // The last argument turns exceptions off: text that is not JSON comes back as a discarded value,
  // and the answer then counts as having no failures.
  const json value = json::parse(answer, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return {};
  const auto it = value.find("errors");
  if (it == value.end() || !it->is_array()) return {};
  std::vector<std::string> failures;
  for (const json& e : *it) {
    // One entry that is not a string discards the whole list, including the strings already
    // collected.
    if (!e.is_string()) return {};
    failures.push_back(e.get<std::string>());
  }
  return failures;
}

// The form in which QML sees a job. The map is built anew on each read of activeJob or
// lastFinishedJob, so QML holds a snapshot and learns of changes through the signals.
QVariantMap jobMap(const PrepJobStatus& s) {
  QVariantList errors;
  for (const std::string& e : s.errors) errors.push_back(qs(e));
  return {{"jobId", QVariant::fromValue(static_cast<quint64>(s.jobId))},
          {"kind", qs(s.kind)},
          {"kindLabel", qs(s.kindLabel())},
          {"state", qs(s.state)},
          {"done", QVariant::fromValue(static_cast<quint64>(s.done))},
          {"total", QVariant::fromValue(static_cast<quint64>(s.total))},
          {"current", qs(s.current)},
          {"errors", errors},
          {"errorCount", QVariant::fromValue(static_cast<quint64>(s.errorCount))},
          {"succeeded", QVariant::fromValue(static_cast<quint64>(s.succeeded))},
          {"skipped", QVariant::fromValue(static_cast<quint64>(s.skipped))}};
}

// A position QML handed over: a whole number from 0.
std::optional<std::size_t> positionFrom(const QVariant& value) {
  const std::optional<std::int64_t> n = PrepModel::idFromVariant(value);
  // The sign is tested before the cast, since -1 as size_t would be the largest position there is.
  if (!n || *n < 0) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

std::vector<std::size_t> positionsFrom(const QVariantList& values) {
  std::vector<std::size_t> positions;
  // Unreadable positions are skipped and the others kept, unlike idsFrom, which gives up the whole
  // list. The values 2, -1 and "3" give the positions 2 and 3.
  for (const QVariant& v : values) {
    if (const auto p = positionFrom(v)) positions.push_back(*p);
  }
  return positions;
}

// A view handed an id that is no whole number: a fault of the view, logged
// (the id is ours, never user text) and otherwise ignored.
std::optional<std::int64_t> requiredId(const QVariant& value, const char* operation) {
  std::optional<std::int64_t> id = PrepModel::idFromVariant(value);
  if (!id) logLine(std::string("[PrepModel] ") + operation + ": the id is not a whole number");
  return id;
}

// All or nothing: one unreadable id makes the result absent, so an edit is not carried out for
// only part of the tracks. An empty input gives an empty vector, not an absent one, and the edits
// that take the list return on it.
std::optional<std::vector<std::int64_t>> idsFrom(const QVariantList& values, const char* operation) {
  std::vector<std::int64_t> ids;
  for (const QVariant& v : values) {
    const auto id = requiredId(v, operation);
    if (!id) return std::nullopt;
    ids.push_back(*id);
  }
  return ids;
}

}  // namespace

// ---- construction ----------------------------------------------------------

namespace {

// A static inside the function is created on first use, whatever the order in which other files'
// statics are set up. Returning a reference lets setDefaultCoreMaker replace it.
PrepModel::CoreMaker& defaultCoreMaker() {
  static PrepModel::CoreMaker maker;
  return maker;
}

std::shared_ptr<PrepCore> prepModelCore() {
  // A maker that was set takes precedence over the shared core. Should it return null, the
  // constructor falls back to PrepCore::shared().
  if (const auto& make = defaultCoreMaker()) return make();
  return PrepCore::shared();
}

}  // namespace

// Applies to models built afterwards with the parent-only constructor; existing models keep the
// core they have.
void PrepModel::setDefaultCoreMaker(CoreMaker maker) { defaultCoreMaker() = std::move(maker); }

// Starts without preferences; setPreferences supplies them later, and until then the folder list
// is read as "[]" and a finished import starts no separation.
PrepModel::PrepModel(QObject* parent) : PrepModel(nullptr, prepModelCore(), ChromePaths::dataDir(), parent) {}

// The record lists are created with the model as parent, so Qt deletes them with it. They are
// never replaced afterwards, only refilled, so QML can hold on to them.
PrepModel::PrepModel(Preferences* preferences, std::shared_ptr<PrepCore> core, std::string dataDir, QObject* parent)
    : QObject(parent),
      preferences_(preferences),
      core_(core ? std::move(core) : PrepCore::shared()),
      dataDir_(std::move(dataDir)),
      duplicateGroups_(new PrepRecordList<PrepDuplicateGroup>(this)),
      playlists_(new PrepRecordList<PrepPlaylist>(this)),
      playlistTracks_(new PrepRecordList<PrepTrack>(this)),
      searchResults_(new PrepRecordList<PrepTrack>(this)),
      crates_(new PrepRecordList<PrepCrate>(this)),
      crateTracks_(new PrepRecordList<PrepTrack>(this)),
      tags_(new PrepRecordList<PrepTag>(this)),
      rulePreviewVariant_(qmlNull()),
      queue_(std::make_unique<facade::SerialQueue>(queueLabel(), kQueueThreadName)) {}

PrepModel::~PrepModel() {
  // The timer and the observer go first, so nothing adds new work while the queue is being
  // emptied.
  stopPolling();
  QObject::disconnect(defaultsObserver_);
  // Runs what is still queued and joins; the completions those tasks post
  // find the model gone and are dropped.
  queue_.reset();
}

std::string PrepModel::queueLabel() {
  // Appended in place: GCC 12 misreads the inlined operator+ here as an
  // out-of-bounds copy.
  std::string label(foundation::kAppId);
  label += ".prep";
  return label;
}

void PrepModel::setPreferences(Preferences* preferences) {
  if (preferences_ == preferences) return;
  // The old object has to be disconnected before the pointer changes, or its changes would go on
  // reloading the folders. A model that has not appeared yet connects later, in appeared().
  QObject::disconnect(defaultsObserver_);
  preferences_ = preferences;
  if (observingDefaults_) observeDefaults();
  Q_EMIT preferencesChanged();
}

// ---- QML readers -------------------------------------------------------------

QVariantMap PrepModel::statsValue() const {
  // The last four counts are optional in the record and read as null when absent, so QML can tell
  // "not reported" from 0.
  return {{"total", static_cast<qint64>(stats_.total)},
          {"missingBpm", static_cast<qint64>(stats_.missingBpm)},
          {"missingKey", static_cast<qint64>(stats_.missingKey)},
          {"missingFingerprint", static_cast<qint64>(stats_.missingFingerprint)},
          {"unenriched", static_cast<qint64>(stats_.unenriched)},
          {"missingArt", static_cast<qint64>(stats_.missingArt)},
          {"separated", optionalCount(stats_.separated)},
          {"missingLoudness", optionalCount(stats_.missingLoudness)},
          {"crates", optionalCount(stats_.crates)},
          {"tags", optionalCount(stats_.tags)}};
}

QVariant PrepModel::activeJobValue() const { return activeJob_ ? QVariant(jobMap(*activeJob_)) : qmlNull(); }
QVariant PrepModel::lastFinishedJobValue() const {
  return lastFinishedJob_ ? QVariant(jobMap(*lastFinishedJob_)) : qmlNull();
}
QVariant PrepModel::acoustidKeySourceValue() const { return textOrNull(acoustidKeySource_); }

QStringList PrepModel::foldersValue() const {
  QStringList list;
  for (const std::string& f : folders_) list.push_back(qs(f));
  return list;
}

QVariant PrepModel::selectedPlaylistIdValue() const { return optionalCount(selectedPlaylistId_); }
QVariant PrepModel::selectedCrateIdValue() const { return optionalCount(selectedCrateId_); }
QVariant PrepModel::rulePreviewValue() const { return rulePreviewVariant_; }
QVariant PrepModel::rulePreviewErrorValue() const { return textOrNull(rulePreviewError_); }
QVariant PrepModel::lastErrorValue() const { return textOrNull(lastError_); }

// ---- assignments -------------------------------------------------------------

void PrepModel::setStats(PrepLibraryStats stats) {
  stats_ = std::move(stats);
  Q_EMIT statsChanged();
}

void PrepModel::setActiveJob(std::optional<PrepJobStatus> job) {
  activeJob_ = std::move(job);
  Q_EMIT activeJobChanged();
}

void PrepModel::setLastFinishedJob(std::optional<PrepJobStatus> job) {
  lastFinishedJob_ = std::move(job);
  Q_EMIT lastFinishedJobChanged();
}

void PrepModel::setAcoustidKey(bool present, std::optional<std::string> source) {
  acoustidKeyPresent_ = present;
  Q_EMIT acoustidKeyPresentChanged();
  acoustidKeySource_ = std::move(source);
  Q_EMIT acoustidKeySourceChanged();
}

void PrepModel::setFolders(std::vector<std::string> folders) {
  folders_ = std::move(folders);
  Q_EMIT foldersChanged();
}

void PrepModel::setDuplicateGroups(std::vector<PrepDuplicateGroup> groups) {
  // The list object stays the same and its rows are reset, so views bound to it need no new model.
  duplicateGroups_->assign(std::move(groups));
  Q_EMIT duplicateGroupsChanged();
}

void PrepModel::setDuplicatesLoaded(bool loaded) {
  duplicatesLoaded_ = loaded;
  Q_EMIT duplicatesLoadedChanged();
}

void PrepModel::setPlaylists(std::vector<PrepPlaylist> playlists) {
  playlists_->assign(std::move(playlists));
  Q_EMIT playlistsChanged();
}

void PrepModel::setSelectedPlaylistId(std::optional<std::int64_t> id) {
  selectedPlaylistId_ = id;
  Q_EMIT selectedPlaylistIdChanged();
}

void PrepModel::setPlaylistTracks(std::vector<PrepTrack> tracks) {
  playlistTracks_->assign(std::move(tracks));
  Q_EMIT playlistTracksChanged();
}

void PrepModel::setSearchResults(std::vector<PrepTrack> tracks) {
  searchResults_->assign(std::move(tracks));
  Q_EMIT searchResultsChanged();
}

void PrepModel::setCrates(std::vector<PrepCrate> crates) {
  // assignChanges, not assign: crates are reloaded after every crate edit, and a reset would make
  // the view build all its rows again each time.
  crates_->assignChanges(std::move(crates));
  Q_EMIT cratesChanged();
}

void PrepModel::setSelectedCrateId(std::optional<std::int64_t> id) {
  selectedCrateId_ = id;
  Q_EMIT selectedCrateIdChanged();
}

void PrepModel::setCrateTracks(std::vector<PrepTrack> tracks) {
  crateTracks_->assign(std::move(tracks));
  Q_EMIT crateTracksChanged();
}

void PrepModel::setTags(std::vector<PrepTag> tags) {
  tags_->assign(std::move(tags));
  Q_EMIT tagsChanged();
}

void PrepModel::setRulePreview(std::optional<CrateQueryPreview> preview) {
  // The record and its QML form are replaced together. Building the variant once here means that
  // reading rulePreview returns the stored value and does not convert every track again.
  rulePreview_ = std::move(preview);
  if (rulePreview_) {
    QVariantList tracks;
    tracks.reserve(static_cast<qsizetype>(rulePreview_->tracks.size()));
    for (const PrepTrack& t : rulePreview_->tracks) tracks.push_back(trackMap(t));
    rulePreviewVariant_ = QVariantMap{{"total", static_cast<qint64>(rulePreview_->total)},
                                      {"count", static_cast<qint64>(rulePreview_->count)},
                                      {"tracks", tracks}};
  } else {
    rulePreviewVariant_ = qmlNull();
  }
  Q_EMIT rulePreviewChanged();
}

void PrepModel::setRulePreviewError(std::optional<std::string> error) {
  rulePreviewError_ = std::move(error);
  Q_EMIT rulePreviewErrorChanged();
}

void PrepModel::setLastError(std::optional<std::string> line) {
  // There is one error line: a newer failure replaces the one before it, and an absent value
  // clears it.
  lastError_ = std::move(line);
  Q_EMIT lastErrorChanged();
}

// ---- call helpers --------------------------------------------------------------

void PrepModel::report(const std::string& label, const std::string& errorText) {
  // The label names the operation, so label "tags" with the text "timed out" shows "tags: timed
  // out".
  setLastError(label + ": " + errorText);
}

void PrepModel::enqueue(std::function<void(PrepCore&, const QPointer<PrepModel>&)> task) {
  // The task holds its own reference to the core and only a weak pointer to the model. It runs on
  // the queue's thread, so it must not look through that pointer but hand it to postTo.
  queue_->submit([core = core_, self = QPointer<PrepModel>(this), task = std::move(task)] { task(*core, self); });
}

// For calls that answer with JSON. The call and the decoding both run on the queue's thread, and
// only apply runs on the main thread. On failure apply is not called, so the values shown before
// stay and only lastError changes.
template <class Record>
void PrepModel::fetch(std::string label, std::function<std::string(PrepCore&)> work,
                      std::function<void(PrepModel&, Record)> apply) {
  enqueue([label = std::move(label), work = std::move(work), apply = std::move(apply)](
              PrepCore& core, const QPointer<PrepModel>& self) {
    std::optional<Record> record;
    // Decoding sits inside attempt as well, so an answer that does not read is reported under the
    // same label as a call that threw.
    const std::optional<std::string> error = attempt([&] { record = decodeAnswer<Record>(work(core)); });
    if (error) {
      postTo(self, [label, text = *error](PrepModel& m) { m.report(label, text); });
      return;
    }
    // The posted lambda is not mutable, so apply gets a copy of the record and is free to move
    // from it.
    postTo(self, [apply, value = std::move(*record)](PrepModel& m) { apply(m, value); });
  });
}

// For calls without a result. Exactly one outcome is posted: followUp after success, or the report
// and then failure. Either step may be empty, as followUp is in moveTracks.
void PrepModel::perform(std::string label, Work work, Step followUp, Step failure) {
  enqueue([label = std::move(label), work = std::move(work), followUp = std::move(followUp),
           failure = std::move(failure)](PrepCore& core, const QPointer<PrepModel>& self) {
    const std::optional<std::string> error = attempt([&] { work(core); });
    if (!error) {
      if (followUp) postTo(self, followUp);
      return;
    }
    postTo(self, [label, text = *error, failure](PrepModel& m) {
      m.report(label, text);
      if (failure) failure(m);
    });
  });
}

// Like perform, but the core returns the id of what it made, and then receives it on the main
// thread, where the new item can be selected.
void PrepModel::create(std::string label, std::function<std::int64_t(PrepCore&)> work,
                       std::function<void(PrepModel&, std::int64_t)> then) {
  enqueue([label = std::move(label), work = std::move(work), then = std::move(then)](PrepCore& core,
                                                                                     const QPointer<PrepModel>& self) {
    std::int64_t id = 0;
    const std::optional<std::string> error = attempt([&] { id = work(core); });
    if (error) {
      postTo(self, [label, text = *error](PrepModel& m) { m.report(label, text); });
      return;
    }
    postTo(self, [then, id](PrepModel& m) { then(m, id); });
  });
}

// ---- appearance ------------------------------------------------------------------

void PrepModel::appeared() {
  // Set before anything else, because startPolling, reached later through reattachActiveJob,
  // starts no timer while this is false.
  visible_ = true;
  initializeIfNeeded();
  reloadFolders();
  // The queue runs the initialisation before any of these.
  refreshStats();
  refreshKeyStatus();
  refreshPlaylists();
  // Picks up a job that is already running in the core, for example one whose polling was stopped
  // by disappeared().
  reattachActiveJob();
  // Connected on the first appearance only; a second connection would reload the folders twice per
  // change.
  if (!observingDefaults_) {
    observingDefaults_ = true;
    observeDefaults();
  }
}

void PrepModel::disappeared() {
  // Only the polling ends. The job itself goes on in the core, and the next appeared() asks for it
  // again.
  visible_ = false;
  stopPolling();
}

void PrepModel::initializeIfNeeded() {
  if (initialized_) return;
  // Set before the call and never cleared: a failed initialisation is
  // reported once and not retried while the model lives.
  initialized_ = true;
  // The directory is copied into the task, since the queue's thread must not read members of the
  // model.
  perform("prep initialize", [dir = dataDir_](PrepCore& core) { core.initialize(dir); });
}

void PrepModel::observeDefaults() {
  if (!preferences_) return;
  defaultsObserver_ = connect(preferences_.data(), &Preferences::changed, this, [this](const QString&) {
    // Changes made while hidden are ignored here; appeared() reads the folders again, so they are
    // not lost.
    if (visible_) reloadFolders();
  });
}

// ---- library folders ---------------------------------------------------------------

void PrepModel::reloadFolders() {
  const std::string stored =
      preferences_ ? preferences_->stringValue(kFoldersKey, QStringLiteral("[]")).toStdString() : std::string("[]");
  // With no preferences object the text decoded is "[]", so a missing store and an empty list take
  // the same path.
  std::vector<std::string> folders = library_folders::decode(stored);
  // Notifications of other keys are frequent: an unchanged list is not
  // assigned again.
  if (folders != folders_) setFolders(std::move(folders));
}

void PrepModel::storeFolders(std::vector<std::string> folders) {
  // The argument is moved away here, so the encoding below has to read the member. Assigning first
  // also matters for the notification that setValue sends: it compares against the new list.
  setFolders(std::move(folders));
  // Announces the key, and so comes back to reloadFolders, which finds the
  // list unchanged.
  if (preferences_) preferences_->setValue(kFoldersKey, qs(library_folders::encode(folders_)));
}

// Replaces the whole list as given. Unlike addFolder, it does not look for duplicates.
void PrepModel::writeFolders(const QStringList& folders) {
  std::vector<std::string> list;
  list.reserve(static_cast<std::size_t>(folders.size()));
  for (const QString& f : folders) list.push_back(f.toStdString());
  storeFolders(std::move(list));
}

void PrepModel::addFolder(const QString& path) {
  const std::string text = path.toStdString();
  // Compares the exact text, so "/music" and "/music/" count as two folders.
  if (std::find(folders_.begin(), folders_.end(), text) != folders_.end()) return;
  std::vector<std::string> list = folders_;
  list.push_back(text);
  storeFolders(std::move(list));
}

void PrepModel::removeFolder(const QString& path) {
  storeFolders(library_folders::removed(folders_, path.toStdString()));
}

// ---- jobs ----------------------------------------------------------------------------

void PrepModel::startJob(std::string label, std::function<std::uint64_t(PrepCore&)> start) {
  // The shared path of every job: the core returns a job id at once, and the progress is learned
  // from status polls.
  enqueue([label = std::move(label), start = std::move(start)](PrepCore& core, const QPointer<PrepModel>& self) {
    std::uint64_t jobId = 0;
    const std::optional<std::string> error = attempt([&] { jobId = start(core); });
    if (error) {
      postTo(self, [label, text = *error](PrepModel& m) { m.report(label, text); });
      return;
    }
    postTo(self, [jobId](PrepModel& m) {
      // The old result is cleared only once the new job has started; a failed start leaves it on
      // screen. The first status is asked for right away, so the panel need not wait for the first
      // timer tick. In a hidden workspace that one request is made but no timer starts.
      m.setLastFinishedJob(std::nullopt);
      m.pollStatus(jobId);
      m.startPolling(jobId);
    });
  });
}

void PrepModel::startImport() {
  // Answered without asking the core, as there is nothing to import. The label is written into the
  // text because setLastError adds none.
  if (folders_.empty()) {
    setLastError(std::string("import: add at least one library folder first"));
    return;
  }
  // The folders are encoded now, so editing the list while the task waits does not change this
  // import.
  startJob("import",
           [folders = library_folders::encode(folders_)](PrepCore& core) { return core.importStart(folders); });
}

void PrepModel::startAnalyze(bool onlyMissing) {
  startJob("analyze", [onlyMissing](PrepCore& core) { return core.analyzeStart(onlyMissing); });
}

void PrepModel::startFingerprint(bool onlyMissing) {
  startJob("fingerprint", [onlyMissing](PrepCore& core) { return core.fingerprintStart(onlyMissing); });
}

void PrepModel::startEnrich(bool onlyMissing) {
  startJob("enrich", [onlyMissing](PrepCore& core) { return core.enrichStart(onlyMissing); });
}

void PrepModel::startSeparate(bool onlyMissing) {
  startJob("separate stems", [onlyMissing](PrepCore& core) { return core.separateStart(onlyMissing); });
}

void PrepModel::startDuplicateScan() {
  startJob("duplicate scan", [](PrepCore& core) { return core.duplicatesScanStart(); });
}

// The job id travels with the request, because the answer may arrive after another job has become
// the active one.
void PrepModel::pollStatus(std::uint64_t jobId) {
  fetch<PrepJobStatus>(
      "job status", [jobId](PrepCore& core) { return core.jobStatus(jobId); },
      [jobId](PrepModel& m, PrepJobStatus status) { m.applyStatus(jobId, std::move(status)); });
}

void PrepModel::applyStatus(std::uint64_t polledId, PrepJobStatus status) {
  // "running" is the only state that keeps the job active; every other word, known or not, ends
  // it.
  if (status.state == "running") {
    setActiveJob(std::move(status));
    return;
  }
  // A final state of a job the screen no longer shows.
  if (activeJob_ && activeJob_->jobId != polledId) return;
  // A short job may end before any "running" status was seen. activeJob_ is then empty, the test
  // above lets the answer through, and the job is still shown as finished.
  setActiveJob(std::nullopt);
  // Passed as a copy, since jobFinished still reads the status below.
  setLastFinishedJob(status);
  stopPolling();
  jobFinished(status);
}

void PrepModel::startPolling(std::uint64_t jobId) {
  // Ends the timer of an earlier job, so at most one timer polls at a time.
  stopPolling();
  if (!visible_) return;  // a hidden workspace makes no calls of its own
  pollTimer_ = new QTimer(this);
  pollTimer_->setObjectName(QStringLiteral("prepPollTimer"));
  pollTimer_->setInterval(kPollIntervalMs);
  // A tick only queues a request, so the main thread does not wait for the core. The answer comes
  // back through applyStatus, which stops the timer at a final state.
  connect(pollTimer_, &QTimer::timeout, this, [this, jobId] { pollStatus(jobId); });
  pollTimer_->start();
}

void PrepModel::stopPolling() {
  // Clearing the pointer below makes repeated calls harmless, such as startPolling's call after
  // applyStatus has already stopped the timer. deleteLater leaves the deletion to the event loop.
  if (pollTimer_ == nullptr) return;
  pollTimer_->stop();
  pollTimer_->deleteLater();
  pollTimer_ = nullptr;
}

void PrepModel::reattachActiveJob() {
  fetch<PrepActiveJob>(
      "active job", [](PrepCore& core) { return core.activeJob(); },
      [](PrepModel& m, PrepActiveJob active) {
        // An answer without an id means the core runs nothing, so a job still shown as active from
        // before is cleared. Otherwise the job is followed just as startJob does, but the last
        // finished job is kept.
        if (!active.jobId) {
          m.setActiveJob(std::nullopt);
          m.stopPolling();
          return;
        }
        m.pollStatus(*active.jobId);
        m.startPolling(*active.jobId);
      });
}

void PrepModel::jobFinished(const PrepJobStatus& status) {
  // Runs for every final state, so a cancelled or failed job also brings fresh counts.
  refreshStats();
  if (status.kind == "duplicate_scan") refreshDuplicates();
  if (status.kind == "import" || status.kind == "enrich") refreshPlaylists();
  // One separation per finished import, and only when the user asked for it
  // (the preference is read last, as the final test).
  if (status.kind == "import" && status.state == "done" && separateChainedForJobId_ != status.jobId && preferences_ &&
      preferences_->boolValue(kSeparateOnImportKey, false)) {
    // Remembered because the same final state can arrive twice: a second poll may already be
    // queued when the first answer ends the job, and with activeJob_ empty applyStatus accepts it.
    // The id keeps that second answer from starting another separation.
    separateChainedForJobId_ = status.jobId;
    startJob("separate stems", [](PrepCore& core) { return core.separateStart(true); });
  }
}

void PrepModel::cancelActiveJob() {
  // This only asks the core to cancel. The panel keeps showing the job until a poll brings its
  // final state.
  if (!activeJob_) return;
  perform("cancel job", [jobId = activeJob_->jobId](PrepCore& core) { core.jobCancel(jobId); });
}

// ---- key and counts ---------------------------------------------------------------------

void PrepModel::saveAcoustidKey(const QString& key) {
  // Unlike names, the key also loses line breaks at its ends, so one pasted with its newline is
  // stored without it.
  std::string trimmedKey = trimmed(key.toStdString(), " \t\r\n");
  // A blank entry is ignored and does not clear the stored key.
  if (trimmedKey.empty()) return;
  // The key lives only in this task until the core has it.
  perform(
      "save AcoustID key", [k = std::move(trimmedKey)](PrepCore& core) { core.setAcoustidKey(k); },
      [](PrepModel& m) { m.refreshKeyStatus(); });
}

void PrepModel::refreshKeyStatus() {
  fetch<PrepKeyStatus>(
      "AcoustID key status", [](PrepCore& core) { return core.acoustidKeyStatus(); },
      [](PrepModel& m, PrepKeyStatus status) { m.setAcoustidKey(status.present, std::move(status.source)); });
}

// Asked for on appearance, after every finished job and after duplicates were resolved, so that
// the counts follow those changes.
void PrepModel::refreshStats() {
  fetch<PrepLibraryStats>(
      "library stats", [](PrepCore& core) { return core.libraryStats(); },
      [](PrepModel& m, PrepLibraryStats stats) { m.setStats(std::move(stats)); });
}

// ---- reloads ----------------------------------------------------------------------------------

void PrepModel::refreshCrates() {
  fetch<PrepCrateList>(
      "crates", [](PrepCore& core) { return core.crateList(); },
      [](PrepModel& m, PrepCrateList list) {
        m.setCrates(std::move(list.crates));
        // A selected crate that is no longer in the new list loses its selection and its tracks
        // together, so no tracks stay on screen for a crate that is gone. The test has to follow
        // setCrates, as it reads the list just assigned.
        if (!m.selectedCrateId_) return;
        const auto& crates = m.crates();
        const bool listed = std::any_of(crates.begin(), crates.end(),
                                        [id = *m.selectedCrateId_](const PrepCrate& c) { return c.id == id; });
        if (listed) return;
        m.setSelectedCrateId(std::nullopt);
        m.setCrateTracks({});
      });
}

void PrepModel::refreshTags() {
  fetch<PrepTagList>(
      "tags", [](PrepCore& core) { return core.tagList(); },
      [](PrepModel& m, PrepTagList list) { m.setTags(std::move(list.tags)); });
}

void PrepModel::refreshPlaylists() {
  fetch<PrepPlaylistList>(
      "playlists", [](PrepCore& core) { return core.playlistList(); },
      [](PrepModel& m, PrepPlaylistList list) {
        m.setPlaylists(std::move(list.playlists));
        // The same rule as for crates: the selection must be in the list just loaded, or it is
        // dropped along with its tracks.
        if (!m.selectedPlaylistId_) return;
        const auto& playlists = m.playlists();
        const bool listed = std::any_of(playlists.begin(), playlists.end(),
                                        [id = *m.selectedPlaylistId_](const PrepPlaylist& p) { return p.id == id; });
        if (listed) return;
        m.setSelectedPlaylistId(std::nullopt);
        m.setPlaylistTracks({});
      });
}

void PrepModel::refreshDuplicates() {
  fetch<PrepDuplicateGroupList>(
      "duplicate groups", [](PrepCore& core) { return core.duplicateGroups(); },
      [](PrepModel& m, PrepDuplicateGroupList list) {
        m.setDuplicateGroups(std::move(list.groups));
        // Set for an empty answer too, which lets a view tell "no duplicates" from "not loaded
        // yet". A failed load does not come here and leaves the flag as it was.
        m.setDuplicatesLoaded(true);
      });
}

// ---- selection --------------------------------------------------------------------------------

void PrepModel::selectCrate(std::optional<std::int64_t> crateId) {
  setSelectedCrateId(crateId);
  // Emptied before the answer arrives, so the previous crate's tracks are never shown under the
  // new selection. Selecting the current crate again is also how the edits below reload its
  // tracks.
  setCrateTracks({});
  if (!crateId) return;
  const std::int64_t id = *crateId;
  fetch<PrepTrackList>(
      "crate tracks", [id](PrepCore& core) { return core.crateTracks(id, false); },
      [id](PrepModel& m, PrepTrackList list) {
        // A newer selection (or none) has taken this one's place.
        if (m.selectedCrateId_ != id) return;
        m.setCrateTracks(std::move(list.tracks));
      });
}

void PrepModel::selectPlaylist(std::int64_t playlistId) {
  setSelectedPlaylistId(playlistId);
  setPlaylistTracks({});
  fetch<PrepTrackList>(
      "playlist tracks", [playlistId](PrepCore& core) { return core.playlistTracks(playlistId); },
      [playlistId](PrepModel& m, PrepTrackList list) {
        // With playlist 4 and then 9 selected quickly, the answer for 4 finds 9 selected and is
        // dropped. After a deselection the optional is empty, which differs from every id.
        if (m.selectedPlaylistId_ != playlistId) return;
        m.setPlaylistTracks(std::move(list.tracks));
      });
}

void PrepModel::selectCrate(const QVariant& crateId) {
  // Null or undefined from QML is a request to deselect; a value of the wrong kind is logged and
  // leaves the selection alone.
  if (!crateId.isValid() || crateId.isNull()) {
    selectCrate(std::optional<std::int64_t>());
    return;
  }
  if (const auto id = requiredId(crateId, "selectCrate")) selectCrate(*id);
}

void PrepModel::selectPlaylist(const QVariant& playlistId) {
  // Here null is no deselection: it does not read as an id, so it is logged and the current
  // playlist stays.
  if (const auto id = requiredId(playlistId, "selectPlaylist")) selectPlaylist(*id);
}

// ---- crates ---------------------------------------------------------------------------------------

namespace {
// Both follow-ups of a crate edit.
void reloadCratesAndTags(PrepModel& m) {
  // Passed as the success step of the crate edits, so it runs once the core has accepted the
  // change. Both requests go to the queue in this order.
  m.refreshCrates();
  m.refreshTags();
}
}  // namespace

void PrepModel::createCrate(const QString& named, std::optional<std::int64_t> parentId) {
  std::string name = trimmedName(named);
  // A name of nothing but spaces and tabs ends the call silently: no request and no error line.
  if (name.empty()) return;
  create(
      "create crate", [name, parentId](PrepCore& core) { return core.crateCreate(name, parentId); },
      [](PrepModel& m, std::int64_t id) {
        // The new crate is selected before the reload has answered. The selection survives the
        // check in refreshCrates because that request runs after the creation and so reads a list
        // made after it.
        reloadCratesAndTags(m);
        m.selectCrate(id);
      });
}

void PrepModel::createSmartCrate(const QString& named, std::optional<std::int64_t> parentId, const QString& rulesJson) {
  std::string name = trimmedName(named);
  if (name.empty()) return;
  create(
      "create smart crate",
      [name, parentId, rules = rulesJson.toStdString()](PrepCore& core) {
        // The rules text goes on as it was given; if the core refuses it by throwing, the message
        // appears under the label "create smart crate".
        return core.crateCreateSmart(name, parentId, rules);
      },
      [](PrepModel& m, std::int64_t id) {
        reloadCratesAndTags(m);
        m.selectCrate(id);
      });
}

void PrepModel::renameCrate(std::int64_t crateId, const QString& to) {
  perform(
      "rename crate", [crateId, name = to.toStdString()](PrepCore& core) { core.crateRename(crateId, name); },
      reloadCratesAndTags);
}

// An absent colour is passed on as absent; the QML overload produces it from null or from a value
// that is no whole number.
void PrepModel::setCrateColor(std::int64_t crateId, std::optional<std::int64_t> color) {
  perform(
      "crate color", [crateId, color](PrepCore& core) { core.crateSetColor(crateId, color); }, reloadCratesAndTags);
}

void PrepModel::moveCrate(std::int64_t crateId, std::optional<std::int64_t> under) {
  perform(
      "move crate", [crateId, under](PrepCore& core) { core.crateMove(crateId, under); }, reloadCratesAndTags);
}

void PrepModel::setCrateRules(std::int64_t crateId, const QString& rulesJson) {
  perform(
      "update crate rules",
      [crateId, rules = rulesJson.toStdString()](PrepCore& core) { core.crateSetRules(crateId, rules); },
      [crateId](PrepModel& m) {
        reloadCratesAndTags(m);
        // The rules changed, so the tracks on screen may no longer match them. They are fetched
        // again only when this crate is still the selected one.
        if (m.selectedCrateId_ == crateId) m.selectCrate(crateId);
      });
}

void PrepModel::deleteCrate(std::int64_t crateId) {
  perform(
      "delete crate", [crateId](PrepCore& core) { core.crateDelete(crateId); },
      [crateId](PrepModel& m) {
        // Cleared at once instead of waiting for refreshCrates to notice that the crate is
        // missing, so its tracks disappear together with the successful deletion.
        if (m.selectedCrateId_ == crateId) {
          m.setSelectedCrateId(std::nullopt);
          m.setCrateTracks({});
        }
        reloadCratesAndTags(m);
      });
}

void PrepModel::addTracksToSelectedCrate(const std::vector<std::int64_t>& trackIds) {
  if (!selectedCrateId_ || trackIds.empty()) return;
  // The id is read now, on the main thread: the task may run after the selection has changed, and
  // the tracks must go to the crate that was selected when they were added.
  const std::int64_t crate = *selectedCrateId_;
  perform(
      "add tracks to crate", [crate, trackIds](PrepCore& core) { core.crateAddTracks(crate, trackIds); },
      [crate](PrepModel& m) {
        m.selectCrate(crate);
        reloadCratesAndTags(m);
      });
}

void PrepModel::removeTrackFromSelectedCrate(std::int64_t trackId) {
  if (!selectedCrateId_) return;
  const std::int64_t crate = *selectedCrateId_;
  perform(
      "remove track from crate", [crate, trackId](PrepCore& core) { core.crateRemoveTracks(crate, {trackId}); },
      [crate](PrepModel& m) {
        m.selectCrate(crate);
        reloadCratesAndTags(m);
      });
}

void PrepModel::moveCrateTracks(const std::vector<std::size_t>& from, std::size_t to) { moveTracks(true, from, to); }
void PrepModel::movePlaylistTracks(const std::vector<std::size_t>& from, std::size_t to) {
  moveTracks(false, from, to);
}

void PrepModel::moveTracks(bool crate, const std::vector<std::size_t>& from, std::size_t to) {
  // One routine for both lists: the flag picks the selection, the rows, the core call and the
  // reload. Nothing happens without a selection.
  const std::optional<std::int64_t> selected = crate ? selectedCrateId_ : selectedPlaylistId_;
  if (!selected) return;
  const std::int64_t captured = *selected;
  std::vector<PrepTrack> moved = listMove(crate ? crateTracks() : playlistTracks(), from, to);
  // Tracks without a library id keep their place on screen but are not sent.
  std::vector<std::int64_t> ordered;
  ordered.reserve(moved.size());
  // Has to come before moved is handed to the setter, which empties it. Rows with the ids 7, none
  // and 9 send 7 and 9.
  for (const PrepTrack& t : moved) {
    if (t.trackId) ordered.push_back(*t.trackId);
  }
  // Shown at once, before the core is asked.
  if (crate) {
    setCrateTracks(std::move(moved));
    // The empty third argument means no reload after success, as the screen already has the new
    // order. After a failure the crate is selected again, which replaces the order shown with the
    // core's.
    perform(
        "reorder crate", [captured, ordered](PrepCore& core) { core.crateReorder(captured, ordered); }, {},
        [captured](PrepModel& m) { m.selectCrate(captured); });
  } else {
    setPlaylistTracks(std::move(moved));
    perform(
        "reorder playlist", [captured, ordered](PrepCore& core) { core.playlistReorder(captured, ordered); }, {},
        [captured](PrepModel& m) { m.selectPlaylist(captured); });
  }
}

// ---- tags -------------------------------------------------------------------------------------------

void PrepModel::tagTrack(std::int64_t trackId, const QString& name, bool add) {
  std::string tag = trimmedName(name);
  if (tag.empty()) return;
  // The flag picks the label as well as the core call, so a failure names the direction that was
  // asked for.
  perform(
      add ? "tag track" : "untag track",
      [trackId, tag = std::move(tag), add](PrepCore& core) { core.trackTag(trackId, tag, add); },
      [](PrepModel& m) {
        m.refreshTags();
        // Selecting the same id again fetches its tracks anew; without a selection only the tags
        // are reloaded.
        if (m.selectedCrateId_) m.selectCrate(*m.selectedCrateId_);
      });
}

void PrepModel::deleteTag(std::int64_t tagId) {
  perform(
      "delete tag", [tagId](PrepCore& core) { core.tagDelete(tagId); }, [](PrepModel& m) { m.refreshTags(); });
}

// ---- playlists ----------------------------------------------------------------------------------------

void PrepModel::createPlaylist(const QString& named) {
  std::string name = trimmedName(named);
  if (name.empty()) return;
  create(
      "create playlist", [name](PrepCore& core) { return core.playlistCreate(name); },
      [](PrepModel& m, std::int64_t id) {
        // As with a new crate, the reload is queued after the creation, so its list can already
        // hold the playlist selected next.
        m.refreshPlaylists();
        m.selectPlaylist(id);
      });
}

void PrepModel::renamePlaylist(std::int64_t playlistId, const QString& to) {
  perform(
      "rename playlist",
      [playlistId, name = to.toStdString()](PrepCore& core) { core.playlistRename(playlistId, name); },
      [](PrepModel& m) { m.refreshPlaylists(); });
}

void PrepModel::deletePlaylist(std::int64_t playlistId) {
  perform(
      "delete playlist", [playlistId](PrepCore& core) { core.playlistDelete(playlistId); },
      [playlistId](PrepModel& m) {
        // Compares with the selection at the time the deletion has succeeded, so a playlist
        // selected in the meantime keeps its tracks.
        if (m.selectedPlaylistId_ == playlistId) {
          m.setSelectedPlaylistId(std::nullopt);
          m.setPlaylistTracks({});
        }
        m.refreshPlaylists();
      });
}

void PrepModel::addTracksToSelectedPlaylist(const std::vector<std::int64_t>& trackIds) {
  if (!selectedPlaylistId_ || trackIds.empty()) return;
  // Captured for the same reason as the crate id above: the selection may change before the task
  // runs.
  const std::int64_t playlist = *selectedPlaylistId_;
  perform(
      "add tracks", [playlist, trackIds](PrepCore& core) { core.playlistAddTracks(playlist, trackIds); },
      [playlist](PrepModel& m) {
        m.selectPlaylist(playlist);
        m.refreshPlaylists();
      });
}

void PrepModel::removeTrackFromSelectedPlaylist(std::int64_t trackId) {
  if (!selectedPlaylistId_) return;
  const std::int64_t playlist = *selectedPlaylistId_;
  perform(
      "remove track", [playlist, trackId](PrepCore& core) { core.playlistRemoveTracks(playlist, {trackId}); },
      [playlist](PrepModel& m) {
        m.selectPlaylist(playlist);
        m.refreshPlaylists();
      });
}

// ---- duplicates ------------------------------------------------------------------------------------------

void PrepModel::resolveDuplicateGroup(std::int64_t groupId, std::int64_t keep, bool deleteFiles) {
  // Not done through perform, because the answer matters here: the call can succeed as a whole
  // while its "errors" list names single files that failed.
  enqueue([groupId, keep, deleteFiles](PrepCore& core, const QPointer<PrepModel>& self) {
    std::string answer;
    const std::optional<std::string> error =
        attempt([&] { answer = core.duplicateResolve(groupId, keep, deleteFiles); });
    if (error) {
      postTo(self, [text = *error](PrepModel& m) { m.report("resolve duplicates", text); });
      return;
    }
    // Read on the queue's thread, so the main thread only receives the finished list.
    std::vector<std::string> failures = resolveFailures(answer);
    postTo(self, [failures = std::move(failures)](PrepModel& m) {
      if (!failures.empty()) {
        // Two failures "a" and "b" give "resolve duplicates: 2 file(s) failed — a · b". The line
        // carries its own label, so it goes to setLastError and not through report, which would
        // add a second one.
        std::string line = "resolve duplicates: " + foundation::integer_text(failures.size()) + " file(s) failed \u2014 ";
        for (std::size_t i = 0; i < failures.size(); ++i) {
          if (i > 0) line += " \u00B7 ";
          line += failures[i];
        }
        m.setLastError(std::move(line));
      }
      // Reloaded even when some files failed, since the call itself went through and the lists may
      // have changed.
      m.refreshDuplicates();
      m.refreshStats();
      m.refreshPlaylists();
    });
  });
}

void PrepModel::dismissDuplicateGroup(std::int64_t groupId) {
  perform(
      "dismiss duplicates", [groupId](PrepCore& core) { core.duplicateDismiss(groupId); },
      [](PrepModel& m) { m.refreshDuplicates(); });
}

// ---- search and rule preview ---------------------------------------------------------------------------------

void PrepModel::searchLibrary(const QString& query) {
  std::string q = trimmedName(query);
  // A blank query empties the results on the spot and does not reach the core.
  if (q.empty()) {
    setSearchResults({});
    return;
  }
  // No guard against older answers: the queue runs the searches in call
  // order, so the last query's answer is applied last.
  fetch<PrepTrackList>(
      "library search", [q = std::move(q)](PrepCore& core) { return core.librarySearch(q); },
      [](PrepModel& m, PrepTrackList list) { m.setSearchResults(std::move(list.tracks)); });
}

void PrepModel::previewRules(const QString& rulesJson) {
  // Keys typed faster than the queries answer would otherwise queue one
  // query each, and the last key's preview would wait for all of them.
  if (previewRunning_) {
    // There is a single waiting place, and newer rules overwrite older ones. With A running and B,
    // then C typed, B is dropped and only A and C reach the core.
    pendingPreview_ = rulesJson.toStdString();
    return;
  }
  askPreview(rulesJson.toStdString());
}

void PrepModel::askPreview(std::string rules) {
  previewRunning_ = true;
  // Recorded when the query is asked, so that the answer can be matched against a clearPreview
  // that came in between.
  const std::uint64_t generation = previewGeneration_;
  enqueue([rules = std::move(rules), generation](PrepCore& core, const QPointer<PrepModel>& self) {
    std::optional<CrateQueryPreview> preview;
    // Does not use fetch, which would send a failure to lastError. Here success and failure both
    // have to reach previewAnswered, which shows the error beside the rules and lets the next
    // query go.
    std::optional<std::string> error =
        attempt([&] { preview = decodeAnswer<CrateQueryPreview>(core.crateQuery(rules, kPreviewLimit)); });
    postTo(self, [preview = std::move(preview), error = std::move(error), generation](PrepModel& m) {
      m.previewAnswered(generation, preview, error);
    });
  });
}

void PrepModel::previewAnswered(std::uint64_t generation, std::optional<CrateQueryPreview> preview,
                                std::optional<std::string> error) {
  // Reset before any of the returns below; if it stayed true, previewRules would only fill the
  // waiting place and ask nothing more.
  previewRunning_ = false;
  // Rules given since this query was asked: its answer is already out of
  // date, and theirs follows.
  if (pendingPreview_) {
    // The exchange empties the waiting place before asking. askPreview takes the current
    // generation, so rules given after a clear are shown even though the query before them was out
    // of date.
    askPreview(*std::exchange(pendingPreview_, std::nullopt));
    return;
  }
  // An answer that arrives after the preview was cleared belongs to a
  // sheet that has gone: it is dropped rather than shown by the next one.
  if (generation != previewGeneration_) return;
  // Exactly one of preview and error is left set, so the sheet never shows old results next to a
  // new error. For example, a query asked at generation 3 and answered after a clear, at 4, does
  // not get this far.
  if (error) {
    setRulePreview(std::nullopt);
    setRulePreviewError(std::move(error));
    return;
  }
  setRulePreview(std::move(preview));
  setRulePreviewError(std::nullopt);
}

void PrepModel::dismissError() { setLastError(std::nullopt); }

// Shows the message as it is given; unlike report, it puts no label in front.
void PrepModel::showError(const QString& message) { setLastError(message.toStdString()); }

void PrepModel::dismissFinishedJob() { setLastFinishedJob(std::nullopt); }

void PrepModel::clearSearchResults() { setSearchResults({}); }

void PrepModel::clearRulePreview() {
  // A query already running cannot be called back, so its answer is made out of date by raising
  // the generation. previewRunning_ stays set until that answer arrives, and rules given before
  // then wait their turn.
  ++previewGeneration_;
  pendingPreview_.reset();
  setRulePreview(std::nullopt);
  setRulePreviewError(std::nullopt);
}

// ---- QML overloads -------------------------------------------------------------------------------------------------

std::optional<std::int64_t> PrepModel::idFromVariant(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  // Only whole-number types, floating-point numbers and text are accepted. A bool falls to the
  // default case, so true is not taken for id 1.
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
      return static_cast<std::int64_t>(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
      const qulonglong u = value.toULongLong();
      // Values above the signed maximum are refused, as the cast would turn them into negative
      // ids.
      if (u > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
      // JavaScript numbers may arrive as doubles: 3.0 gives 3, while 3.5, NaN and the infinities
      // give none. The lower bound, -2^63, is itself a valid value.
      const double d = value.toDouble();
      // Whole numbers inside the range only (2^63 itself is outside).
      if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
        return std::nullopt;
      }
      return foundation::saturating_cast<std::int64_t>(d);
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
      const std::string text = value.toString().toStdString();
      std::int64_t n = 0;
      const char* end = text.data() + text.size();
      // from_chars skips no spaces and takes no plus sign, and the whole text must be used up:
      // "42" gives 42, while "42a", " 42" and "+42" give none. A number too large for 64 bits
      // comes back with an error code.
      const auto [ptr, ec] = std::from_chars(text.data(), end, n);
      if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
      return n;
    }
    default:
      return std::nullopt;
  }
}

void PrepModel::createCrate(const QString& named, const QVariant& parentId) {
  // The parent is optional, so it is read without requiredId: null and an unreadable value both
  // mean no parent, and nothing is logged.
  createCrate(named, idFromVariant(parentId));
}

void PrepModel::createSmartCrate(const QString& named, const QVariant& parentId, const QString& rulesJson) {
  createSmartCrate(named, idFromVariant(parentId), rulesJson);
}

void PrepModel::renameCrate(const QVariant& crateId, const QString& to) {
  if (const auto id = requiredId(crateId, "renameCrate")) renameCrate(*id, to);
}

void PrepModel::setCrateColor(const QVariant& crateId, const QVariant& color) {
  // The crate id is required and logged when unreadable, while an unreadable colour simply counts
  // as none.
  if (const auto id = requiredId(crateId, "setCrateColor")) setCrateColor(*id, idFromVariant(color));
}

void PrepModel::moveCrate(const QVariant& crateId, const QVariant& under) {
  if (const auto id = requiredId(crateId, "moveCrate")) moveCrate(*id, idFromVariant(under));
}

void PrepModel::setCrateRules(const QVariant& crateId, const QString& rulesJson) {
  if (const auto id = requiredId(crateId, "setCrateRules")) setCrateRules(*id, rulesJson);
}

void PrepModel::deleteCrate(const QVariant& crateId) {
  if (const auto id = requiredId(crateId, "deleteCrate")) deleteCrate(*id);
}

void PrepModel::addTracksToSelectedCrate(const QVariantList& trackIds) {
  // One unreadable id drops the whole call, so the crate does not receive part of a selection.
  if (const auto ids = idsFrom(trackIds, "addTracksToSelectedCrate")) addTracksToSelectedCrate(*ids);
}

void PrepModel::removeTrackFromSelectedCrate(const QVariant& trackId) {
  if (const auto id = requiredId(trackId, "removeTrackFromSelectedCrate")) removeTrackFromSelectedCrate(*id);
}

void PrepModel::moveCrateTracks(const QVariantList& from, int to) {
  // A negative target is raised to 0 before the cast, where -1 would otherwise become a huge
  // position.
  moveCrateTracks(positionsFrom(from), static_cast<std::size_t>(std::max(to, 0)));
}

void PrepModel::tagTrack(const QVariant& trackId, const QString& name, bool add) {
  if (const auto id = requiredId(trackId, "tagTrack")) tagTrack(*id, name, add);
}

void PrepModel::deleteTag(const QVariant& tagId) {
  if (const auto id = requiredId(tagId, "deleteTag")) deleteTag(*id);
}

void PrepModel::renamePlaylist(const QVariant& playlistId, const QString& to) {
  if (const auto id = requiredId(playlistId, "renamePlaylist")) renamePlaylist(*id, to);
}

void PrepModel::deletePlaylist(const QVariant& playlistId) {
  if (const auto id = requiredId(playlistId, "deletePlaylist")) deletePlaylist(*id);
}

void PrepModel::addTracksToSelectedPlaylist(const QVariantList& trackIds) {
  // An empty list passes this test and is stopped by the overload that takes the ids.
  if (const auto ids = idsFrom(trackIds, "addTracksToSelectedPlaylist")) addTracksToSelectedPlaylist(*ids);
}

void PrepModel::removeTrackFromSelectedPlaylist(const QVariant& trackId) {
  if (const auto id = requiredId(trackId, "removeTrackFromSelectedPlaylist")) removeTrackFromSelectedPlaylist(*id);
}

void PrepModel::movePlaylistTracks(const QVariantList& from, int to) {
  movePlaylistTracks(positionsFrom(from), static_cast<std::size_t>(std::max(to, 0)));
}

void PrepModel::resolveDuplicateGroup(const QVariant& groupId, const QVariant& keep, bool deleteFiles) {
  const auto group = requiredId(groupId, "resolveDuplicateGroup");
  // The track to keep is read only once the group id was good, so a bad call logs one line. Both
  // ids must be readable before anything is resolved, as the call may delete files.
  const auto track = group ? requiredId(keep, "resolveDuplicateGroup") : std::nullopt;
  if (group && track) resolveDuplicateGroup(*group, *track, deleteFiles);
}

void PrepModel::dismissDuplicateGroup(const QVariant& groupId) {
  if (const auto id = requiredId(groupId, "dismissDuplicateGroup")) dismissDuplicateGroup(*id);
}

}  // namespace torvex::models
