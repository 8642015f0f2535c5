// The preparation model on the real core in a temporary data folder (each
// test its own process: the prep data folder is set once per process), with
// generated WAV files to import and a stand-in stems program that holds a
// separation job until the test lets it go. A probe derived from the real
// core counts and records the calls; it answers by itself only what the core
// cannot give on cue: a job status at a chosen moment, a slow crate read, a
// resolution with file failures, an answer that does not decode, and the key
// store (the run's keyring is shared with other tests).

#include "prep/prep_model.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/library_folders.h"
#include "prep/list_move.h"
#include "shell/log.h"
#include "shell/prep_core.h"
#include "support/audio_files.h"
#include "support/env.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"

namespace torvex::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::spinFor;
using test::spinUntil;

// ---- the reorder rule ------------------------------------------------------------

TEST(ListMove, MovesTheSourcePositionsAsOneBlockToTheDestination) {
  struct Case {
    std::vector<std::size_t> from;
    std::size_t to;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{0}, 2, "BACD"},    {{1, 3}, 4, "ACBD"}, {{3}, 0, "DABC"},  {{3, 1}, 4, "ACBD"},  // order of `from` is free
      {{1, 1}, 0, "BACD"},                                                               // a repeat counts once
      {{0, 1}, 1, "ABCD"}, {{0, 1}, 4, "CDAB"}, {{2}, 2, "ABCD"},  {{2}, 3, "ABCD"},
      {{}, 1, "ABCD"},     {{9}, 0, "ABCD"},    {{0}, 99, "BCDA"}, {{0, 1, 2, 3}, 2, "ABCD"},
  };
  const std::vector<char> items = {'A', 'B', 'C', 'D'};
  for (const auto& c : cases) {
    const std::vector<char> moved = listMove(items, c.from, c.to);
    EXPECT_EQ(std::string(moved.begin(), moved.end()), c.expected) << "to " << c.to;
  }
  EXPECT_TRUE(listMove(std::vector<char>{}, {0}, 0).empty());
}

// ---- the probe -------------------------------------------------------------------

std::string statusJson(std::uint64_t id, const std::string& kind, const std::string& state) {
  return json{{"job_id", id},   {"kind", kind},  {"state", state},          {"done", 0},
              {"total", 0},     {"current", ""}, {"errors", json::array()}, {"error_count", 0},
              {"succeeded", 0}, {"skipped", 0}}
      .dump();
}

std::string threadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

class Probe : public PrepCore {
 public:
  // ---- what the test reads ----
  int count(const std::string& call) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  template <class T>
  T read(const T& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }

  // ---- what the test sets (under the lock, through set()) ----
  template <class F>
  void set(F&& change) {
    std::lock_guard lock(mutex_);
    change();
  }
  std::map<std::uint64_t, std::string> statusAnswers;  // job id -> status JSON
  std::optional<std::uint64_t> fakeImportId;
  std::optional<std::string> resolveAnswer;
  std::optional<std::string> queryAnswer;
  std::map<std::int64_t, int> crateTracksDelayMs;
  // Recorded arguments.
  std::vector<bool> separateOnlyMissing;
  std::vector<std::string> keysReceived;
  std::vector<std::optional<std::uint32_t>> queryLimits;
  std::vector<std::string> queryRules;
  std::vector<std::vector<std::int64_t>> crateOrders;
  std::vector<std::string> crateNames;
  std::vector<std::string> initThreads;

  // ---- the calls ----
  void initialize(const std::string& dataDir) override {
    note("initialize", [&] { initThreads.push_back(threadName()); });
    PrepCore::initialize(dataDir);
  }
  std::string libraryStats() override {
    note("libraryStats");
    return PrepCore::libraryStats();
  }
  std::string acoustidKeyStatus() override {
    note("acoustidKeyStatus");
    return PrepCore::acoustidKeyStatus();
  }
  void setAcoustidKey(const std::string& key) override {
    note("setAcoustidKey", [&] { keysReceived.push_back(key); });
  }
  std::string activeJob() override {
    note("activeJob");
    return PrepCore::activeJob();
  }
  std::string jobStatus(std::uint64_t jobId) override {
    std::optional<std::string> fake;
    note("jobStatus", [&] {
      if (const auto it = statusAnswers.find(jobId); it != statusAnswers.end()) fake = it->second;
    });
    return fake ? *fake : PrepCore::jobStatus(jobId);
  }
  std::uint64_t importStart(const std::string& foldersJson) override {
    std::optional<std::uint64_t> fake;
    note("importStart", [&] { fake = fakeImportId; });
    return fake ? *fake : PrepCore::importStart(foldersJson);
  }
  std::uint64_t analyzeStart(bool onlyMissing) override {
    note("analyzeStart");
    return PrepCore::analyzeStart(onlyMissing);
  }
  std::uint64_t separateStart(bool onlyMissing) override {
    note("separateStart", [&] { separateOnlyMissing.push_back(onlyMissing); });
    return PrepCore::separateStart(onlyMissing);
  }
  std::uint64_t duplicatesScanStart() override {
    note("duplicatesScanStart");
    return PrepCore::duplicatesScanStart();
  }
  std::string duplicateGroups() override {
    note("duplicateGroups");
    return PrepCore::duplicateGroups();
  }
  std::string duplicateResolve(std::int64_t groupId, std::int64_t keepTrackId, bool deleteFiles) override {
    std::optional<std::string> fake;
    note("duplicateResolve", [&] { fake = resolveAnswer; });
    return fake ? *fake : PrepCore::duplicateResolve(groupId, keepTrackId, deleteFiles);
  }
  std::string playlistList() override {
    note("playlistList");
    return PrepCore::playlistList();
  }
  std::int64_t crateCreate(const std::string& name, std::optional<std::int64_t> parentId) override {
    note("crateCreate", [&] { crateNames.push_back(name); });
    return PrepCore::crateCreate(name, parentId);
  }
  void crateRename(std::int64_t crateId, const std::string& name) override {
    note("crateRename", [&] { crateNames.push_back(name); });
    PrepCore::crateRename(crateId, name);
  }
  void crateAddTracks(std::int64_t crateId, const std::vector<std::int64_t>& trackIds) override {
    note("crateAddTracks");
    PrepCore::crateAddTracks(crateId, trackIds);
  }
  std::string crateTracks(std::int64_t crateId, bool recursive) override {
    int delay = 0;
    note("crateTracks", [&] {
      if (const auto it = crateTracksDelayMs.find(crateId); it != crateTracksDelayMs.end()) delay = it->second;
    });
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return PrepCore::crateTracks(crateId, recursive);
  }
  void crateReorder(std::int64_t crateId, const std::vector<std::int64_t>& orderedTrackIds) override {
    note("crateReorder", [&] { crateOrders.push_back(orderedTrackIds); });
    PrepCore::crateReorder(crateId, orderedTrackIds);
  }
  std::string crateQuery(const std::string& rulesJson, std::optional<std::uint32_t> limit) override {
    std::optional<std::string> fake;
    note("crateQuery", [&] {
      queryLimits.push_back(limit);
      queryRules.push_back(rulesJson);
      fake = queryAnswer;
    });
    return fake ? *fake : PrepCore::crateQuery(rulesJson, limit);
  }
  std::string trackTag(std::int64_t trackId, const std::string& name, bool add) override {
    note("trackTag");
    return PrepCore::trackTag(trackId, name, add);
  }
  std::string librarySearch(const std::string& query) override {
    note("librarySearch");
    return PrepCore::librarySearch(query);
  }

 private:
  void note(const std::string& call, const std::function<void()>& also = {}) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    if (also) also();
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// ---- the fixture --------------------------------------------------------------------

// No job runs in the core.
bool coreIdle() { return !PrepActiveJob::decode(std::string_view(PrepCore::shared()->activeJob()))->jobId; }

class PrepModelTest : public ::testing::Test {
 protected:
  PrepModelTest()
      : prefs_(QString::fromStdString((home_ / "preferences.ini").string())),
        stems_("TORVEX_STEMS_CLI", (home_ / "stems-stand-in").string()) {
    fs::create_directories(music_);
    // Holds a separation until the release file appears (at most 60 s), then
    // fails the track.
    torvex::test::write_file(home_ / "stems-stand-in", "#!/bin/sh\nn=0\nwhile [ ! -e '" + release().string() +
                                                   "' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\nexit 3\n");
    ::chmod((home_ / "stems-stand-in").c_str(), 0755);
  }
  ~PrepModelTest() override {
    // Let a held separation end before the folders go.
    torvex::test::write_file(release(), "");
    if (model_) model_.reset();
    spinUntil(coreIdle, 20000);
  }

  fs::path release() const { return home_ / "release"; }
  std::string dataDir() const { return (home_ / "data").string(); }

  PrepModel& make(std::optional<std::string> dir = std::nullopt) {
    model_ = std::make_unique<PrepModel>(&prefs_, probe_, dir ? *dir : dataDir());
    QObject::connect(model_.get(), &PrepModel::lastErrorChanged, [this] {
      if (model_->lastError()) errors_.push_back(*model_->lastError());
    });
    QObject::connect(model_.get(), &PrepModel::rulePreviewErrorChanged, [this] { ++previewErrors_; });
    QObject::connect(model_.get(), &PrepModel::statsChanged, [this] { ++statsChanges_; });
    return *model_;
  }

  // Everything queued so far has run and its completion has been applied:
  // the rule preview is the only task that moves rulePreviewError, and the
  // queue and its completions keep their order.
  void settle() {
    const int before = previewErrors_;
    model_->previewRules(QStringLiteral("settle"));
    ASSERT_TRUE(spinUntil([&] { return previewErrors_ > before; }));
  }

  // Everything queued so far has run and its completion has been applied,
  // and so has what those completions queued in turn: two rounds of the
  // stats read, which leaves the rule preview alone.
  void drain() {
    for (int round = 0; round < 2; ++round) {
      const int before = statsChanges_;
      model_->refreshStats();
      ASSERT_TRUE(spinUntil([&] { return statsChanges_ > before; }));
    }
  }

  // Writes the four tracks' WAV files (titles from the file names).
  void writeMusic() {
    for (const char* name : {"Alpha", "Bravo", "Charlie", "Delta"}) {
      torvex::test::write_tone_wav(music_ / (std::string(name) + ".wav"), 1.0);
    }
  }

  // Imports the four tracks through the model, which is on screen.
  void importMusic() {
    writeMusic();
    model_->addFolder(QString::fromStdString(music_.string()));
    model_->startImport();
    ASSERT_TRUE(
        spinUntil([&] { return model_->lastFinishedJob() && model_->lastFinishedJob()->kind == "import"; }, 60000));
    ASSERT_EQ(model_->lastFinishedJob()->state, "done");
    ASSERT_TRUE(spinUntil([&] { return model_->stats().total == 4; }));
  }

  // The library id of the imported track with this title.
  static std::int64_t trackId(const std::string& title) {
    const auto list = PrepTrackList::decode(std::string_view(PrepCore::shared()->librarySearch(title)));
    EXPECT_TRUE(list);
    if (list) {
      for (const PrepTrack& t : list->tracks) {
        if (t.title == title && t.trackId) return *t.trackId;
      }
    }
    ADD_FAILURE() << "no track " << title;
    return -1;
  }

  static std::vector<std::string> titles(const std::vector<PrepTrack>& tracks) {
    std::vector<std::string> out;
    for (const PrepTrack& t : tracks) out.push_back(t.title);
    return out;
  }

  // A separation started away from the model (as the library panel would),
  // held by the stand-in.
  static std::uint64_t separateElsewhere() {
    const std::uint64_t id = PrepCore::shared()->separateStart(false);
    // The first track is in work: the stand-in holds it.
    EXPECT_TRUE(spinUntil(
        [id] { return !PrepJobStatus::decode(std::string_view(PrepCore::shared()->jobStatus(id)))->current.empty(); }));
    return id;
  }

  torvex::test::TempDir home_;
  fs::path music_ = home_ / "music";
  Preferences prefs_;
  torvex::test::ScopedEnv stems_;
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  std::unique_ptr<PrepModel> model_;
  std::vector<std::string> errors_;
  int previewErrors_ = 0;
  int statsChanges_ = 0;
};

// ---- appearance and initialisation ---------------------------------------------------------

TEST_F(PrepModelTest, CallsNothingBeforeItAppearsThenInitialisesOnceAheadOfItsReads) {
  EXPECT_EQ(PrepModel::queueLabel(), "app.torvex.dj.prep");
  PrepModel& m = make();
  test::spinFor(100);
  EXPECT_TRUE(probe_->calls().empty());

  m.appeared();
  ASSERT_TRUE(spinUntil([&] { return probe_->count("activeJob") == 1; }));
  EXPECT_EQ(probe_->calls(),
            (std::vector<std::string>{"initialize", "libraryStats", "acoustidKeyStatus", "playlistList", "activeJob"}));
  const auto threads = probe_->read(probe_->initThreads);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0], "prep-queue");

  m.disappeared();
  m.appeared();
  ASSERT_TRUE(spinUntil([&] { return probe_->count("activeJob") == 2; }));
  settle();
  EXPECT_EQ(probe_->count("initialize"), 1);
  EXPECT_EQ(probe_->count("libraryStats"), 2);
  EXPECT_EQ(m.lastError(), std::nullopt);
  EXPECT_EQ(m.stats().total, 0);
  EXPECT_FALSE(m.polling());
}

TEST_F(PrepModelTest, AFailedInitialisationIsReportedOnceAndNeverRetried) {
  PrepModel& m = make("relative/data");
  m.appeared();
  settle();
  m.disappeared();
  m.appeared();
  settle();
  EXPECT_EQ(probe_->count("initialize"), 1);
  const auto initLines = std::count_if(errors_.begin(), errors_.end(),
                                       [](const std::string& l) { return l.rfind("prep initialize: ", 0) == 0; });
  EXPECT_EQ(initLines, 1);
  EXPECT_EQ(errors_.front(), R"(prep initialize: InvalidArgument(message: "data_dir must be an absolute path"))");
  // The reads that follow fail on their own labels; the model carries on.
  EXPECT_NE(
      std::find(
          errors_.begin(), errors_.end(),
          R"(library stats: NotInitialized(message: "call ffi_prep_initialize(data_dir) before using prep operations"))"),
      errors_.end());
}

// ---- library folders ------------------------------------------------------------------------

TEST_F(PrepModelTest, AnImportWithoutFoldersAsksForOneAndCallsNothing) {
  PrepModel& m = make();
  m.appeared();
  m.startImport();
  EXPECT_EQ(m.lastError(), "import: add at least one library folder first");
  settle();
  EXPECT_EQ(probe_->count("importStart"), 0);
  EXPECT_EQ(m.lastError(), "import: add at least one library folder first");
}

TEST_F(PrepModelTest, FoldersFollowTheStoredListWhileVisibleAndAreAssignedOnlyWhenChanged) {
  PrepModel& m = make();
  int changes = 0;
  QObject::connect(&m, &PrepModel::foldersChanged, [&] { ++changes; });
  const QString key = QStringLiteral("library.folders");

  // Values that are not a JSON array of strings read as no folders.
  for (const char* stored : {"not json", R"(["/a",1])", R"({"a":"/a"})"}) {
    prefs_.setValue(key, QString::fromUtf8(stored));
    m.reloadFolders();
    EXPECT_TRUE(m.folders().empty()) << stored;
  }
  EXPECT_EQ(changes, 0);

  m.appeared();
  m.addFolder(QStringLiteral("/m/a"));
  m.addFolder(QStringLiteral("/m/b"));
  m.addFolder(QStringLiteral("/m/a"));  // already listed: nothing stored, nothing assigned
  EXPECT_EQ(m.folders(), (std::vector<std::string>{"/m/a", "/m/b"}));
  EXPECT_EQ(library_folders::decode(prefs_.stringValue(key, {}).toStdString()), m.folders());
  EXPECT_EQ(changes, 2);

  // Notifications that leave the list as it is assign nothing.
  prefs_.setValue(key, prefs_.stringValue(key, {}));
  prefs_.setValue(QStringLiteral("ui.theme"), QStringLiteral("dark"));
  EXPECT_EQ(changes, 2);

  // Another window's edit arrives while the workspace is visible ...
  prefs_.setValue(key, QStringLiteral(R"(["/x","/y","/x"])"));
  EXPECT_EQ(m.folders(), (std::vector<std::string>{"/x", "/y", "/x"}));
  EXPECT_EQ(changes, 3);
  m.removeFolder(QStringLiteral("/x"));  // every copy
  EXPECT_EQ(m.folders(), (std::vector<std::string>{"/y"}));
  EXPECT_EQ(library_folders::decode(prefs_.stringValue(key, {}).toStdString()), m.folders());

  // ... and not while it is hidden.
  m.disappeared();
  prefs_.setValue(key, QStringLiteral(R"(["/z"])"));
  EXPECT_EQ(m.folders(), (std::vector<std::string>{"/y"}));
  m.appeared();
  EXPECT_EQ(m.folders(), (std::vector<std::string>{"/z"}));
}

// ---- jobs -------------------------------------------------------------------------------------

TEST_F(PrepModelTest, AnImportRunsToItsEndAndChainsExactlyOneSeparation) {
  prefs_.setValue(QStringLiteral("library.separateOnImport"), true);
  torvex::test::write_file(release(), "");  // the separation is not held
  PrepModel& m = make();
  std::optional<std::uint64_t> importId;
  QObject::connect(&m, &PrepModel::lastFinishedJobChanged, [&] {
    if (m.lastFinishedJob() && m.lastFinishedJob()->kind == "import") importId = m.lastFinishedJob()->jobId;
  });
  m.appeared();
  writeMusic();
  m.addFolder(QString::fromStdString(music_.string()));
  m.startImport();
  ASSERT_TRUE(spinUntil([&] { return m.lastFinishedJob() && m.lastFinishedJob()->kind == "separate"; }, 60000));
  EXPECT_EQ(probe_->read(probe_->separateOnlyMissing), std::vector<bool>{true});
  EXPECT_EQ(m.activeJob(), std::nullopt);
  EXPECT_FALSE(m.polling());
  EXPECT_EQ(m.stats().total, 4);
  EXPECT_EQ(m.lastError(), std::nullopt);

  // A second finished status of the same import chains nothing more.
  ASSERT_TRUE(importId);
  m.pollStatus(*importId);
  ASSERT_TRUE(spinUntil([&] { return m.lastFinishedJob()->kind == "import"; }));
  settle();
  EXPECT_EQ(probe_->count("separateStart"), 1);
}

TEST_F(PrepModelTest, OnlyADoneImportWithTheSettingOnChainsASeparation) {
  struct Case {
    std::string state;
    std::optional<bool> separateOnImport;
    int separations;
  };
  const std::vector<Case> cases = {
      {"done", true, 1}, {"done", false, 0}, {"done", std::nullopt, 0}, {"cancelled", true, 0}, {"failed", true, 0}};
  std::uint64_t id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + " " + (c.separateOnImport ? (*c.separateOnImport ? "on" : "off") : "absent"));
    probe_ = std::make_shared<Probe>();
    if (c.separateOnImport) {
      prefs_.setValue(QStringLiteral("library.separateOnImport"), *c.separateOnImport);
    } else {
      prefs_.remove(QStringLiteral("library.separateOnImport"));
    }
    ++id;
    probe_->set([&] {
      probe_->fakeImportId = id;
      probe_->statusAnswers[id] = statusJson(id, "import", c.state);
    });
    PrepModel& m = make();
    m.appeared();
    m.writeFolders({QStringLiteral("/music")});
    m.startImport();
    ASSERT_TRUE(spinUntil([&] { return probe_->count("jobStatus") >= 1; }));
    settle();
    settle();  // the chained start, if any, and its completion
    EXPECT_EQ(probe_->count("separateStart"), c.separations);
    EXPECT_EQ(probe_->read(probe_->separateOnlyMissing),
              std::vector<bool>(static_cast<std::size_t>(c.separations), true));
    ASSERT_TRUE(spinUntil([] { return coreIdle(); }));
  }
}

TEST_F(PrepModelTest, FollowsAJobStartedElsewhereRefusesASecondStartAndCancels) {
  PrepModel& m = make();
  m.appeared();
  importMusic();
  const PrepJobStatus imported = *m.lastFinishedJob();

  const std::uint64_t held = separateElsewhere();
  m.disappeared();
  m.appeared();
  ASSERT_TRUE(spinUntil([&] { return m.activeJob() && m.activeJob()->jobId == held; }));
  EXPECT_EQ(m.activeJob()->kind, "separate");
  EXPECT_TRUE(m.polling());
  EXPECT_EQ(m.lastFinishedJob(), imported);

  m.startAnalyze(true);
  ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }));
  EXPECT_EQ(*m.lastError(), "analyze: StateUnavailable(message: \"a prep job is already running (job " +
                                std::to_string(held) + " \u2014 separate); wait for it to finish or cancel it\")");
  EXPECT_EQ(m.lastFinishedJob(), imported);
  EXPECT_TRUE(m.polling());

  m.cancelActiveJob();
  ASSERT_TRUE(spinUntil([&] { return m.lastFinishedJob() && m.lastFinishedJob()->jobId == held; }));
  EXPECT_EQ(m.lastFinishedJob()->state, "cancelled");
  EXPECT_EQ(m.activeJob(), std::nullopt);
  EXPECT_FALSE(m.polling());
}

TEST_F(PrepModelTest, AJobThatEndsWhileHiddenIsNotReportedAsFinished) {
  prefs_.setValue(QStringLiteral("library.separateOnImport"), true);
  PrepModel& m = make();
  m.appeared();
  m.startDuplicateScan();  // an empty library: over at once
  ASSERT_TRUE(spinUntil([&] { return m.lastFinishedJob() && m.duplicatesLoaded(); }));
  const PrepJobStatus scan = *m.lastFinishedJob();
  EXPECT_EQ(scan.kind, "duplicate_scan");
  writeMusic();
  PrepCore::shared()->importStart(json::array({music_.string()}).dump());
  ASSERT_TRUE(spinUntil([] { return coreIdle(); }, 60000));

  const std::uint64_t held = separateElsewhere();
  m.disappeared();
  m.appeared();
  ASSERT_TRUE(spinUntil([&] { return m.activeJob() && m.activeJob()->jobId == held; }));
  m.disappeared();
  EXPECT_FALSE(m.polling());
  // A status read the poll asked for before may still be queued.
  settle();
  const int statusReads = probe_->count("jobStatus");

  torvex::test::write_file(release(), "");
  ASSERT_TRUE(spinUntil([] { return coreIdle(); }));
  test::spinFor(3 * PrepModel::kPollIntervalMs);
  EXPECT_EQ(probe_->count("jobStatus"), statusReads);  // hidden: no calls of its own
  EXPECT_EQ(m.activeJob()->jobId, held);               // the last status it saw

  m.appeared();
  ASSERT_TRUE(spinUntil([&] { return !m.activeJob(); }));
  settle();
  EXPECT_EQ(m.lastFinishedJob(), scan);
  EXPECT_FALSE(m.polling());
  EXPECT_EQ(probe_->count("separateStart"), 0);
}

TEST_F(PrepModelTest, AFinishedStatusOfAJobNoLongerShownChangesNothing) {
  probe_->set([&] {
    probe_->statusAnswers[7] = statusJson(7, "analyze", "done");
    probe_->statusAnswers[8] = statusJson(8, "analyze", "running");
  });
  PrepModel& m = make();
  m.appeared();
  m.pollStatus(8);
  m.pollStatus(7);
  settle();
  ASSERT_TRUE(m.activeJob());
  EXPECT_EQ(m.activeJob()->jobId, 8u);
  EXPECT_EQ(m.lastFinishedJob(), std::nullopt);
  const int statsReads = probe_->count("libraryStats");

  // Job 8's own end completes it; an analysis refreshes the counts only.
  probe_->set([&] { probe_->statusAnswers[8] = statusJson(8, "analyze", "done"); });
  m.pollStatus(8);
  settle();
  EXPECT_EQ(m.activeJob(), std::nullopt);
  ASSERT_TRUE(m.lastFinishedJob());
  EXPECT_EQ(m.lastFinishedJob()->jobId, 8u);
  // The counts are read once the finished status is in, after the call
  // settle() waits behind: wait for that read, then see no second one.
  EXPECT_TRUE(spinUntil([&] { return probe_->count("libraryStats") >= statsReads + 1; }));
  settle();
  EXPECT_EQ(probe_->count("libraryStats"), statsReads + 1);
  EXPECT_EQ(probe_->count("duplicateGroups"), 0);
}

// ---- key ----------------------------------------------------------------------------------------

TEST_F(PrepModelTest, TheAcoustidKeyIsSentTrimmedNeverLoggedAndABlankKeyIsIgnored) {
  std::vector<std::string> logged;
  setLogSink([&](const std::string& line) { logged.push_back(line); });
  PrepModel& m = make();
  m.appeared();
  settle();
  const int statusReads = probe_->count("acoustidKeyStatus");

  m.saveAcoustidKey(QStringLiteral(" \t\r\n  "));
  settle();
  EXPECT_EQ(probe_->count("setAcoustidKey"), 0);
  EXPECT_EQ(probe_->count("acoustidKeyStatus"), statusReads);

  m.saveAcoustidKey(QStringLiteral("  s3cr3t-K3y \t\n"));
  ASSERT_TRUE(spinUntil([&] { return probe_->count("acoustidKeyStatus") == statusReads + 1; }));
  settle();
  EXPECT_EQ(probe_->read(probe_->keysReceived), std::vector<std::string>{"s3cr3t-K3y"});
  EXPECT_EQ(m.lastError(), std::nullopt);
  setLogSink({});
  for (const std::string& line : logged) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

// ---- crates and playlists -----------------------------------------------------------------------------

TEST_F(PrepModelTest, CratesAreCreatedTrimmedSelectedEditedAndLetGoWhenDeleted) {
  PrepModel& m = make();
  m.appeared();
  settle();

  m.createCrate(QStringLiteral("   \t"), std::nullopt);
  m.createCrate(QStringLiteral(" Warm up\t"), std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return m.crates().size() == 1 && m.selectedCrateId(); }));
  EXPECT_EQ(probe_->read(probe_->crateNames), std::vector<std::string>{"Warm up"});
  const std::int64_t warm = m.crates()[0].id;
  EXPECT_EQ(m.selectedCrateId(), warm);

  // A line break is kept; a rename sends the name as given.
  m.createCrate(QStringLiteral("Peak\n"), std::nullopt);
  m.renameCrate(warm, QStringLiteral(" Warm  "));
  ASSERT_TRUE(spinUntil([&] { return m.crates().size() == 2 && m.selectedCrateId() != warm; }));
  settle();
  EXPECT_EQ(probe_->read(probe_->crateNames), (std::vector<std::string>{"Warm up", "Peak\n", " Warm  "}));
  const std::int64_t peak = *m.selectedCrateId();

  // Guards that are not met call nothing and write nothing.
  m.selectCrate(std::nullopt);
  m.addTracksToSelectedCrate(std::vector<std::int64_t>{1});
  m.selectCrate(peak);
  m.addTracksToSelectedCrate(std::vector<std::int64_t>{});
  m.searchLibrary(QStringLiteral("  \t "));
  settle();
  EXPECT_EQ(probe_->count("crateAddTracks"), 0);
  EXPECT_EQ(probe_->count("librarySearch"), 0);
  EXPECT_TRUE(m.searchResults().empty());
  EXPECT_EQ(m.lastError(), std::nullopt);

  // Deleting a crate that is not selected leaves the selection alone ...
  m.deleteCrate(warm);
  ASSERT_TRUE(spinUntil([&] { return m.crates().size() == 1; }));
  EXPECT_EQ(m.selectedCrateId(), peak);
  // ... and one deleted elsewhere lets go of the selection at the next reload.
  PrepCore::shared()->crateDelete(peak);
  m.refreshCrates();
  ASSERT_TRUE(spinUntil([&] { return m.crates().empty(); }));
  EXPECT_EQ(m.selectedCrateId(), std::nullopt);
  EXPECT_TRUE(m.crateTracks().empty());

  // A refused untag reports under its own label.
  m.tagTrack(std::int64_t{424242}, QStringLiteral(" live "), false);
  ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }));
  EXPECT_EQ(m.lastError()->rfind("untag track: InvalidArgument(", 0), 0u) << *m.lastError();
}

TEST_F(PrepModelTest, OnlyTheLatestCrateSelectionShowsItsTracks) {
  PrepModel& m = make();
  m.appeared();
  importMusic();
  auto& core = *PrepCore::shared();
  const std::int64_t one = core.crateCreate("One", std::nullopt);
  const std::int64_t two = core.crateCreate("Two", std::nullopt);
  core.crateAddTracks(one, {trackId("Alpha")});
  core.crateAddTracks(two, {trackId("Bravo"), trackId("Charlie")});
  probe_->set([&] { probe_->crateTracksDelayMs[one] = 300; });

  std::vector<std::vector<std::string>> shown;
  QObject::connect(&m, &PrepModel::crateTracksChanged, [&] { shown.push_back(titles(m.crateTracks())); });
  m.selectCrate(one);
  m.selectCrate(two);
  ASSERT_TRUE(spinUntil([&] { return !m.crateTracks().empty(); }));
  settle();
  EXPECT_EQ(m.selectedCrateId(), two);
  EXPECT_EQ(titles(m.crateTracks()), (std::vector<std::string>{"Bravo", "Charlie"}));
  for (const auto& list : shown) EXPECT_EQ(std::count(list.begin(), list.end(), "Alpha"), 0);
  EXPECT_EQ(probe_->count("crateTracks"), 2);
}

TEST_F(PrepModelTest, AReorderShowsAtOnceAndARefusedOneReloadsTheStoredOrder) {
  PrepModel& m = make();
  m.appeared();
  importMusic();
  auto& core = *PrepCore::shared();
  const std::int64_t crate = core.crateCreate("Set", std::nullopt);
  core.crateAddTracks(crate, {trackId("Alpha"), trackId("Bravo"), trackId("Charlie")});
  m.selectCrate(crate);
  ASSERT_TRUE(spinUntil([&] { return m.crateTracks().size() == 3; }));

  m.moveCrateTracks(std::vector<std::size_t>{0}, 2);
  EXPECT_EQ(titles(m.crateTracks()), (std::vector<std::string>{"Bravo", "Alpha", "Charlie"}));  // before the core
  settle();
  EXPECT_EQ(m.lastError(), std::nullopt);
  EXPECT_EQ(titles(PrepTrackList::decode(std::string_view(core.crateTracks(crate, false)))->tracks),
            (std::vector<std::string>{"Bravo", "Alpha", "Charlie"}));

  // Another caller adds a track: the model's order now misses one and is refused.
  core.crateAddTracks(crate, {trackId("Delta")});
  std::vector<std::vector<std::string>> shown;
  QObject::connect(&m, &PrepModel::crateTracksChanged, [&] { shown.push_back(titles(m.crateTracks())); });
  m.moveCrateTracks(std::vector<std::size_t>{2}, 0);
  EXPECT_EQ(titles(m.crateTracks()), (std::vector<std::string>{"Charlie", "Bravo", "Alpha"}));
  ASSERT_TRUE(spinUntil([&] { return m.crateTracks().size() == 4; }));
  EXPECT_EQ(*m.lastError(),
            "reorder crate: InvalidArgument(message: \"orderedTrackIds must be exactly the crate's member set (4 "
            "members, got 3)\")");
  EXPECT_EQ(titles(m.crateTracks()), (std::vector<std::string>{"Bravo", "Alpha", "Charlie", "Delta"}));
  // Shown: the optimistic order, emptied by the re-selection, then the stored one.
  EXPECT_EQ(shown.size(), 3u);
  const auto orders = probe_->read(probe_->crateOrders);
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[1], (std::vector<std::int64_t>{trackId("Charlie"), trackId("Bravo"), trackId("Alpha")}));
}

TEST_F(PrepModelTest, APlaylistReorderMovesTheBlockAndIsStored) {
  PrepModel& m = make();
  m.appeared();
  importMusic();
  m.createPlaylist(QStringLiteral("  Friday "));
  ASSERT_TRUE(spinUntil([&] { return m.selectedPlaylistId() && m.playlists().size() == 1; }));
  EXPECT_EQ(m.playlists()[0].name, "Friday");
  const std::int64_t playlist = *m.selectedPlaylistId();
  std::vector<std::int64_t> ids;
  for (const char* t : {"Alpha", "Bravo", "Charlie", "Delta"}) ids.push_back(trackId(t));
  m.addTracksToSelectedPlaylist(ids);
  ASSERT_TRUE(spinUntil([&] { return m.playlistTracks().size() == 4; }));

  m.movePlaylistTracks(std::vector<std::size_t>{1, 3}, 4);
  EXPECT_EQ(titles(m.playlistTracks()), (std::vector<std::string>{"Alpha", "Charlie", "Bravo", "Delta"}));
  settle();
  EXPECT_EQ(m.lastError(), std::nullopt);
  EXPECT_EQ(titles(PrepTrackList::decode(std::string_view(PrepCore::shared()->playlistTracks(playlist)))->tracks),
            (std::vector<std::string>{"Alpha", "Charlie", "Bravo", "Delta"}));
}

// ---- duplicates and rule preview --------------------------------------------------------------------------

TEST_F(PrepModelTest, AResolutionReportsItsFileFailuresInOneLineAndAlwaysReloads) {
  const std::string untouched = "import: add at least one library folder first";
  struct Case {
    std::optional<std::string> answer;  // absent: the real core, which knows no group 999
    std::string lastError;
    bool reloads;
  };
  const std::vector<Case> cases = {
      {R"({"errors":["a","b"],"resolved":true})", "resolve duplicates: 2 file(s) failed \u2014 a \u00B7 b", true},
      {R"({"resolved":true})", untouched, true},
      {"not json", untouched, true},
      {R"({"errors":"a"})", untouched, true},
      {R"({"errors":["a",1]})", untouched, true},
      {R"(["a"])", untouched, true},
      {std::nullopt, "resolve duplicates: InvalidArgument(", false},  // the core's own text follows
  };
  PrepModel& m = make();
  m.appeared();
  settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.value_or("(core)"));
    m.startImport();  // no folders: a known line to be left alone
    probe_->set([&] { probe_->resolveAnswer = c.answer; });
    const int groups = probe_->count("duplicateGroups");
    const int stats = probe_->count("libraryStats");
    const int playlists = probe_->count("playlistList");
    m.resolveDuplicateGroup(std::int64_t{999}, std::int64_t{1}, false);
    settle();
    settle();  // the reloads the completion queued
    ASSERT_TRUE(m.lastError());
    if (c.answer) {
      EXPECT_EQ(*m.lastError(), c.lastError);
    } else {
      EXPECT_EQ(m.lastError()->rfind(c.lastError, 0), 0u) << *m.lastError();
    }
    const int more = c.reloads ? 1 : 0;
    EXPECT_EQ(probe_->count("duplicateGroups"), groups + more);
    EXPECT_EQ(probe_->count("libraryStats"), stats + more);
    EXPECT_EQ(probe_->count("playlistList"), playlists + more);
  }
  EXPECT_TRUE(m.duplicatesLoaded());
}

TEST_F(PrepModelTest, ARulePreviewFailureFillsOnlyRulePreviewError) {
  PrepModel& m = make();
  m.appeared();
  importMusic();
  m.writeFolders({});
  m.startImport();
  const std::optional<std::string> sentinel = m.lastError();
  ASSERT_EQ(sentinel, "import: add at least one library folder first");

  m.previewRules(QStringLiteral("{not json"));
  ASSERT_TRUE(spinUntil([&] { return m.rulePreviewError().has_value(); }));
  EXPECT_EQ(m.rulePreviewError()->rfind("InvalidArgument(message: \"rules_json must be valid JSON: ", 0), 0u)
      << *m.rulePreviewError();
  EXPECT_EQ(m.rulePreview(), std::nullopt);
  EXPECT_EQ(m.lastError(), sentinel);

  m.previewRules(QStringLiteral(R"({"type":"condition","field":"title","operator":"contains","value":"lph"})"));
  ASSERT_TRUE(spinUntil([&] { return m.rulePreview().has_value(); }));
  EXPECT_EQ(m.rulePreviewError(), std::nullopt);
  EXPECT_EQ(m.rulePreview()->total, 1);
  EXPECT_EQ(titles(m.rulePreview()->tracks), std::vector<std::string>{"Alpha"});
  const auto limits = probe_->read(probe_->queryLimits);
  EXPECT_EQ(limits.back(), std::optional<std::uint32_t>(50));

  // An answer that does not decode is a failure of its own kind.
  probe_->set([&] { probe_->queryAnswer = R"({"total":1})"; });
  m.previewRules(QStringLiteral(R"({"type":"group","operator":"and","rules":[]})"));
  ASSERT_TRUE(spinUntil([&] { return m.rulePreviewError().has_value(); }));
  EXPECT_EQ(*m.rulePreviewError(),
            "the answer does not read as CrateQueryPreview: a field is missing, null or of another type");
  EXPECT_EQ(m.rulePreview(), std::nullopt);
  EXPECT_EQ(m.lastError(), sentinel);
}

TEST_F(PrepModelTest, APreviewAnsweredAfterItsSheetClearedItIsDropped) {
  PrepModel& m = make();
  m.appeared();
  probe_->set([&] { probe_->queryAnswer = R"({"total":3,"count":0,"tracks":[]})"; });
  int shown = 0;
  QObject::connect(&m, &PrepModel::rulePreviewChanged, [&] { shown += m.rulePreview().has_value() ? 1 : 0; });
  // Cleared before its answer can come back (the loop has not run since).
  m.previewRules(QStringLiteral(R"({"type":"group","operator":"and","rules":[]})"));
  m.clearRulePreview();
  m.previewRules(QStringLiteral(R"({"type":"group","operator":"or","rules":[]})"));
  // The queue answers in order: the first answer was handled before this one.
  ASSERT_TRUE(spinUntil([&] { return m.rulePreview().has_value(); }));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(probe_->count("crateQuery"), 2);
}

TEST_F(PrepModelTest, RulesGivenWhileAPreviewRunsAreAskedOnceTheLatestOnly) {
  PrepModel& m = make();
  m.appeared();
  importMusic();
  settle();
  const std::size_t before = probe_->read(probe_->queryRules).size();
  std::vector<std::int64_t> shown;
  QObject::connect(&m, &PrepModel::rulePreviewChanged, [&] {
    if (m.rulePreview()) shown.push_back(m.rulePreview()->total);
  });
  const auto titled = [](const char* text) {
    return QString::fromStdString(
        std::string(R"({"type":"condition","field":"title","operator":"contains","value":")") + text + "\"}");
  };
  // Keys typed faster than the first query answers: "a" matches all four
  // tracks, the next ones fewer, "x" none.
  for (const char* typed : {"a", "Al", "Alp", "Alph", "x"}) m.previewRules(titled(typed));
  ASSERT_TRUE(spinUntil([&] { return !shown.empty(); }));
  settle();
  const auto asked = probe_->read(probe_->queryRules);
  ASSERT_EQ(asked.size(), before + 3);
  EXPECT_EQ(asked[before], titled("a").toStdString());
  EXPECT_EQ(asked[before + 1], titled("x").toStdString());
  // The first answer was out of date when it came: only the last is shown.
  EXPECT_EQ(shown, std::vector<std::int64_t>{0});

  // Once idle, every change asks at once again; a cleared sheet drops the
  // rules still waiting.
  m.previewRules(titled("lph"));
  m.previewRules(titled("rav"));
  m.clearRulePreview();
  ASSERT_TRUE(spinUntil([&] { return probe_->read(probe_->queryRules).size() == before + 4; }));
  // Its answer applied: the dropped rules were not asked after it.
  drain();
  EXPECT_EQ(probe_->read(probe_->queryRules).size(), before + 4);
  settle();
  const auto later = probe_->read(probe_->queryRules);
  ASSERT_EQ(later.size(), before + 5);
  EXPECT_EQ(later[before + 3], titled("lph").toStdString());
  EXPECT_EQ(m.rulePreview(), std::nullopt);
  EXPECT_EQ(shown.size(), 1u);
}

// ---- QML ids ---------------------------------------------------------------------------------------------------

TEST(PrepModelIds, NumbersAndDecimalTextsInRangeAreIdsAndNothingElseIs) {
  const std::vector<std::pair<QVariant, std::optional<std::int64_t>>> cases = {
      {QVariant(7), 7},
      {QVariant(qint64{-3}), -3},
      {QVariant(42.0), 42},
      {QVariant(4.5), std::nullopt},
      {QVariant(std::nan("")), std::nullopt},
      {QVariant(9.3e18), std::nullopt},
      {QVariant(QStringLiteral("9223372036854775807")), std::numeric_limits<std::int64_t>::max()},
      {QVariant(QStringLiteral("9223372036854775808")), std::nullopt},
      {QVariant(QStringLiteral(" 5")), std::nullopt},
      {QVariant(QStringLiteral("5x")), std::nullopt},
      {QVariant(QStringLiteral("")), std::nullopt},
      {QVariant(quint64{18446744073709551615ull}), std::nullopt},
      {QVariant(true), std::nullopt},
      {QVariant(), std::nullopt},
      {QVariant::fromValue(nullptr), std::nullopt},
  };
  for (const auto& [value, id] : cases)
    EXPECT_EQ(PrepModel::idFromVariant(value), id) << value.toString().toStdString();
}

}  // namespace
}  // namespace torvex::models
