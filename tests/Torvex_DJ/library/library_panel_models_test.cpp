// The library panel's models without a window: the sidebar and the import
// model on the real core in a temporary data folder (each test is its own
// process: the core's data folder is set once), with a core that records,
// slows or answers what the real one cannot produce on demand (a job of a
// given kind and state). Also the colour labels and the track table's texts.

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "bindings/core_call.h"
#include "shell/color_label_palette.h"
#include "library/library_import_model.h"
#include "library/library_sidebar_model.h"
#include "shell/preferences.h"
#include "library/track_list_model.h"
#include "support/audio_files.h"
#include "support/env.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"

namespace torvex::models {
namespace {

namespace fs = std::filesystem;
using torvex::test::spinUntil;
using Filter = LibrarySidebarModel::Filter;

// Tracks written straight into the library (the core has no operation that
// adds a track without a file), optionally all tagged with one tag. Answers
// their ids in insertion order.
std::vector<std::int64_t> insertTracks(const fs::path& dataDir, int count, const std::string& tag = {}) {
  // sqlite3_open creates an empty file where there is none, and the inserts below would then fail
  // for want of tables. The core must therefore have set up the data folder first, as the Library
  // fixture does in its constructor.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open((dataDir / "music_library.db").c_str(), &db), SQLITE_OK);
  // One transaction holds the whole batch. Without it SQLite would commit after every insert,
  // which is slow for 1500 tracks, and a reader on the core's own connection could see half a
  // batch.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  // 0 stands for "no tag". SQLite numbers the rows of a table from 1 when it picks the id itself,
  // so a tag inserted here does not get 0.
  std::int64_t tagId = 0;
  if (!tag.empty()) {
    sqlite3_stmt* t = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tags (name, created_at) VALUES (?1, '2026-01-01T00:00:00+00:00')", -1, &t,
                       nullptr);
    sqlite3_bind_text(t, 1, tag.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(t), SQLITE_DONE);
    sqlite3_finalize(t);
    tagId = sqlite3_last_insert_rowid(db);
  }
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO tracks (path, title, artist, album, duration, file_size, added_at, bpm) "
                     "VALUES (?1, ?2, 'Artist', 'Album', 180.0, 1000, '2026-01-01T00:00:00+00:00', 124.0)",
                     -1, &ins, nullptr);
  sqlite3_stmt* link = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO track_tags (track_id, tag_id) VALUES (?1, ?2)", -1, &link, nullptr);
  // The counter outlives the call, so a second batch in the same test gets fresh paths. After a
  // batch of 3, a batch of 2 becomes /music/4.mp3 and /music/5.mp3.
  static int serial = 0;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < count; ++i) {
    const std::string path = "/music/" + std::to_string(++serial) + ".mp3";
    const std::string title = "Track " + std::to_string(serial);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text. The binding stays on the
    // statement after the reset, while path and title are gone at the end of the loop's turn.
    sqlite3_bind_text(ins, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(ins), SQLITE_DONE);
    // A statement that has been stepped must be reset before it is bound again; otherwise the next
    // bind is refused as misuse.
    sqlite3_reset(ins);
    ids.push_back(sqlite3_last_insert_rowid(db));
    if (tagId != 0) {
      sqlite3_bind_int64(link, 1, ids.back());
      sqlite3_bind_int64(link, 2, tagId);
      EXPECT_EQ(sqlite3_step(link), SQLITE_DONE);
      sqlite3_reset(link);
    }
  }
  // Both statements have to be finalized before the close at the end: sqlite3_close refuses with
  // SQLITE_BUSY while a prepared statement is still open.
  sqlite3_finalize(ins);
  sqlite3_finalize(link);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return ids;
}

// The real core, with the panel's calls recorded and crate reads slowed
// where a test asks.
class RecordingCore : public PrepCore {
 public:
  // Notes the rules and the limit, then asks the real core. The lock ends before the real call, so
  // a test reading the record does not wait for a running query.
  std::string crateQuery(const std::string& rulesJson, std::optional<std::uint32_t> limit) override {
    {
      std::lock_guard lock(mutex);
      queries.emplace_back(rulesJson, limit);
    }
    return PrepCore::crateQuery(rulesJson, limit);
  }
  // The slow crate's read answers after any other that starts with it.
  std::string crateTracks(std::int64_t crateId, bool recursive) override {
    // The flag slowAnswered is set once the answer exists but before it is returned. It tells a
    // test that the slow read has run, not that the model has already received the result.
    if (crateId != slowCrate) return PrepCore::crateTracks(crateId, recursive);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::string answer = PrepCore::crateTracks(crateId, recursive);
    slowAnswered = true;
    return answer;
  }
  // The folders are recorded before the fake id is considered, so a faked import shows up in
  // importsSeen() just like a real one. With a fake id the real core is not asked and no job
  // starts in it.
  std::uint64_t importStart(const std::string& foldersJson) override {
    {
      std::lock_guard lock(mutex);
      imports.push_back(foldersJson);
    }
    // Read without the lock, so a test has to set fakeImportId before it builds the model that may
    // call from another thread.
    if (fakeImportId) return *fakeImportId;
    return PrepCore::importStart(foldersJson);
  }
  // A fake status answers for whatever id is asked; jobId counts only when the call goes through
  // to the real core. A test therefore puts the matching id into the JSON itself.
  std::string jobStatus(std::uint64_t jobId) override {
    {
      std::lock_guard lock(mutex);
      if (fakeStatus) return *fakeStatus;
    }
    return PrepCore::jobStatus(jobId);
  }
  std::string activeJob() override {
    // Counted on entry, before an answer is chosen, so the count rises for faked and real answers
    // alike. Library::drain waits on this number.
    ++activeJobReads;
    {
      std::lock_guard lock(mutex);
      if (fakeActive) return *fakeActive;
    }
    return PrepCore::activeJob();
  }
  // The setters take the lock because a test uses them while the model is already at work. Direct
  // writes to fakeActive and fakeStatus are for the time before the model exists.
  void setFakeActive(std::optional<std::string> s) {
    std::lock_guard lock(mutex);
    fakeActive = std::move(s);
  }
  void setFakeStatus(std::optional<std::string> s) {
    std::lock_guard lock(mutex);
    fakeStatus = std::move(s);
  }
  std::vector<std::string> importsSeen() {
    std::lock_guard lock(mutex);
    return imports;
  }

  // Guards queries, imports, fakeStatus and fakeActive once a model is running. The atomics below
  // stand alone and are read without it, also from inside spinUntil conditions.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::optional<std::uint32_t>>> queries;
  std::vector<std::string> imports;
  std::atomic<std::int64_t> slowCrate{-1};
  std::atomic<bool> slowAnswered{false};
  std::atomic<int> activeJobReads{0};
  std::optional<std::uint64_t> fakeImportId;
  std::optional<std::string> fakeStatus;
  std::optional<std::string> fakeActive;
};

// Builds the status text the core would answer for a job. error_count is separate from the list of
// texts, so a case can report 2 failures without naming one. done and total come last, as few
// tests need them.
std::string jobJson(std::uint64_t id, const std::string& kind, const std::string& state, std::uint64_t succeeded = 0,
                    std::uint64_t skipped = 0, std::uint64_t errorCount = 0, std::vector<std::string> errors = {},
                    std::uint64_t done = 0, std::uint64_t total = 0) {
  return nlohmann::json{{"job_id", id},       {"kind", kind},          {"state", state},
                        {"done", done},       {"total", total},        {"current", ""},
                        {"errors", errors},   {"error_count", errorCount}, {"succeeded", succeeded},
                        {"skipped", skipped}}
      .dump();
}

// Goes through the JSON and PrepJobStatus::decode rather than filling the struct, so the cases
// hold what decoding really yields. The result is dereferenced unchecked: the text has to decode.
// The job id is 1 throughout.
PrepJobStatus job(const std::string& kind, const std::string& state, std::uint64_t succeeded, std::uint64_t skipped,
                  std::uint64_t errorCount, std::vector<std::string> errors = {}) {
  return *PrepJobStatus::decode(std::string_view(jobJson(1, kind, state, succeeded, skipped, errorCount, std::move(errors))));
}

// Keeps the order given and does not look at the disk, so tests can also pass paths that do not
// exist.
QList<QUrl> urls(std::initializer_list<fs::path> paths) {
  QList<QUrl> list;
  for (const fs::path& p : paths) list.push_back(QUrl::fromLocalFile(QString::fromStdString(p.string())));
  return list;
}

// The order of the members matters: data is derived from tmp, and on destruction the fixture lets
// go of the core before the temporary folder. A model declared after the fixture in a test is
// destroyed before both.
struct Library {
  torvex::test::TempDir tmp;
  fs::path data = tmp / "data";
  std::shared_ptr<RecordingCore> core = std::make_shared<RecordingCore>();
  Library() {
    fs::create_directories(data);
    core->initialize(data.string());
  }

  // Everything the importer queued so far has run, and the answers it
  // applied on this thread with them: the running-job read of an
  // appearance, queued after them, has been made and its answer (no job)
  // has come back.
  void drain(LibraryImportModel& importer) {
    // Replaces whatever active job a test had faked, and the replacement stays after the call.
    // Without it the appearance below could pick up a job and start following it.
    core->setFakeActive(R"({"job_id": null})");
    // Taken before appeared(), so the new read is noticed even if it happens before the wait
    // begins.
    const int before = core->activeJobReads;
    importer.appeared();
    // A failed ASSERT leaves drain() only; the calling test goes on with its own checks.
    ASSERT_TRUE(spinUntil([&] { return core->activeJobReads > before; }));
    QCoreApplication::sendPostedEvents();
  }
};

// ---- the sidebar ---------------------------------------------------------------

TEST(LibrarySidebarModel, ATagAsksOneConditionRuleWithLimit1000AndShowsAtMost1000) {
  Library lib;
  // 1500 is above the limit of 1000, so the tag's count and the list differ: the sidebar shows
  // 1500 beside the tag while the filtered list stops at 1000.
  insertTracks(lib.data, 1500, "warmup");
  LibrarySidebarModel sidebar(lib.core, lib.data.string());
  EXPECT_EQ(sidebar.queueLabel(), "app.torvex.dj.library-sidebar");
  sidebar.refresh();
  ASSERT_TRUE(spinUntil([&] { return sidebar.tags().size() == 1; }));
  EXPECT_EQ(sidebar.tags()[0].name, "warmup");
  EXPECT_EQ(sidebar.tags()[0].trackCount, 1500);

  sidebar.showTag("warmup");
  ASSERT_TRUE(spinUntil([&] { return !sidebar.filteredTracks().empty(); }));
  EXPECT_EQ(sidebar.filteredTracks().size(), 1000u);
  EXPECT_EQ(sidebar.filteredTrackList()->count(), 1000);
  // Held to the end of the test, since queries is a plain vector that the model's thread also
  // writes. Both sides of the rule are compared as parsed JSON, so the order of the keys does not
  // matter.
  std::lock_guard lock(lib.core->mutex);
  ASSERT_EQ(lib.core->queries.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(lib.core->queries[0].first),
            (nlohmann::json{{"type", "condition"}, {"field", "tag"}, {"operator", "equals"}, {"value", "warmup"}}));
  EXPECT_EQ(lib.core->queries[0].second, std::optional<std::uint32_t>(1000));
}

TEST(LibrarySidebarModel, ACrateChosenWhileAnEarlierCrateLoadsIsTheOneShown) {
  Library lib;
  std::vector<std::int64_t> crates;
  // Seven crates are made just to get the ids 4 and 7, which the two assertions below confirm
  // before the literals are used.
  for (int i = 1; i <= 7; ++i) crates.push_back(lib.core->crateCreate("Crate " + std::to_string(i), std::nullopt));
  ASSERT_EQ(crates[3], 4);
  ASSERT_EQ(crates[6], 7);
  // The crates differ in size, 3 tracks against 2, so the length of the filtered list alone tells
  // whose answer is shown.
  const auto four = insertTracks(lib.data, 3);
  const auto seven = insertTracks(lib.data, 2);
  lib.core->crateAddTracks(4, four);
  lib.core->crateAddTracks(7, seven);
  lib.core->slowCrate = 4;

  LibrarySidebarModel sidebar(lib.core, lib.data.string());
  sidebar.showCrate(4);
  sidebar.showCrate(7);
  ASSERT_TRUE(spinUntil([&] { return sidebar.filteredTracks().size() == 2; }));
  // Crate 4's slow answer has come too and must be dropped: it is in, and
  // so is all a later listing of the sidebar's follows.
  ASSERT_TRUE(spinUntil([&] { return lib.core->slowAnswered.load(); }));
  // Connected only after the slow answer exists, so the signal waited for belongs to a listing
  // that came later. Checking straight after slowAnswered could pass simply because the stale
  // answer had not arrived yet.
  bool listed = false;
  QObject::connect(&sidebar, &LibrarySidebarModel::cratesChanged, [&] { listed = true; });
  sidebar.refresh();
  ASSERT_TRUE(spinUntil([&] { return listed; }));
  ASSERT_EQ(sidebar.filteredTracks().size(), 2u);
  EXPECT_EQ(sidebar.filteredTracks()[0].id, seven[0]);
  EXPECT_EQ(sidebar.filter(), Filter::crate(7));
}

TEST(LibrarySidebarModel, ASelectedCrateDeletedElsewhereTurnsTheFilterBackToAll) {
  Library lib;
  const std::int64_t crate = lib.core->crateCreate("Gone soon", std::nullopt);
  lib.core->crateAddTracks(crate, insertTracks(lib.data, 2));
  LibrarySidebarModel sidebar(lib.core, lib.data.string());
  sidebar.refresh();
  // The id goes in as a double, the form a number has in QML's JavaScript. Whole numbers stay
  // exact in it up to 2^53.
  sidebar.showCrate(static_cast<double>(crate));
  ASSERT_TRUE(spinUntil([&] { return sidebar.filteredTracks().size() == 2; }));

  // Deleted on the core directly, behind the sidebar's back. The sidebar learns of it at the next
  // refresh(), when the selected id is no longer among the crates listed.
  lib.core->crateDelete(crate);
  // Set up after the crate was chosen, so the change made by showCrate is not counted and the one
  // expected signal is the return to all.
  QSignalSpy filterSpy(&sidebar, &LibrarySidebarModel::filterChanged);
  sidebar.refresh();
  ASSERT_TRUE(spinUntil([&] { return sidebar.filter().isAll(); }));
  EXPECT_TRUE(sidebar.filteredTracks().empty());
  EXPECT_TRUE(sidebar.crates().empty());
  EXPECT_EQ(filterSpy.count(), 1);
}

TEST(LibrarySidebarModel, DroppedTextsAddPositiveIdsToAManualCrateAndSmartCratesRefuse) {
  Library lib;
  const auto ids = insertTracks(lib.data, 3);
  const std::int64_t manual = lib.core->crateCreate("Manual", std::nullopt);
  // The rule asks for a bpm of at least 100 and the inserted tracks have 124, so they would match.
  // The refusal below thus comes from the kind of crate, not from the track.
  const std::int64_t smart = lib.core->crateCreateSmart(
      "Smart", std::nullopt, R"({"type":"condition","field":"bpm","operator":"greater_than_or_equal","value":100})");
  LibrarySidebarModel sidebar(lib.core, lib.data.string());
  sidebar.refresh();
  // The drop has to tell a smart crate from a manual one, so the test waits until the sidebar has
  // listed both.
  ASSERT_TRUE(spinUntil([&] { return sidebar.crates().size() == 2; }));

  EXPECT_FALSE(sidebar.dropTexts({QString::number(ids[0])}, static_cast<double>(smart))) << "smart crates refuse";
  EXPECT_FALSE(sidebar.dropTexts({"-1"}, static_cast<double>(manual))) << "a track without id adds nothing";
  EXPECT_FALSE(sidebar.dropTexts({"not a number", ""}, static_cast<double>(manual)));
  // One usable id is enough for the drop to be accepted; "x" is passed over. The two ids, one
  // written with a plus sign, give the count of 2 awaited below.
  EXPECT_TRUE(sidebar.dropTexts({"+" + QString::number(ids[1]), "x", QString::number(ids[2])},
                                static_cast<double>(manual)));
  // No refresh() is called here: the new count reaches the sidebar by its own reading after the
  // drop. Exactly 2 also shows that the refused drops before it left nothing in the crate.
  ASSERT_TRUE(spinUntil([&] {
    const auto& c = sidebar.crates();
    return std::any_of(c.begin(), c.end(), [&](const PrepCrate& x) { return x.id == manual && x.trackCount == 2; });
  }));
}

TEST(LibrarySidebarModel, TrackIdsOfDroppedTexts) {
  // Accepted is one optional plus sign and decimal digits giving a value from 1 to the largest
  // 64-bit signed number, 9223372036854775807. Spaces are not trimmed, and a number too large is
  // dropped rather than cut to the maximum. The text "-1", which the track list hands out for a
  // track without an id, falls out by the same rule.
  const std::vector<std::pair<QString, std::vector<std::int64_t>>> cases = {
      {"42", {42}},   {"+42", {42}}, {"-42", {}},     {"0", {}},       {"", {}},
      {" 42", {}},    {"42 ", {}},   {"4.2", {}},     {"++4", {}},     {"+-4", {}},
      {"0x10", {}},   {"99999999999999999999", {}},   {"9223372036854775807", {9223372036854775807}}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(LibrarySidebarModel::trackIdsOf({text}), expected) << text.toStdString();
  }
  EXPECT_EQ(LibrarySidebarModel::trackIdsOf({"3", "-1", "1"}), (std::vector<std::int64_t>{3, 1})) << "in order";
}

TEST(LibrarySidebarModel, FiltersAreEqualByCaseAndPayload) {
  EXPECT_EQ(Filter::all(), Filter::all());
  EXPECT_EQ(Filter::crate(4), Filter::crate(4));
  EXPECT_NE(Filter::crate(4), Filter::crate(7));
  EXPECT_EQ(Filter::tag("Warm"), Filter::tag("Warm"));
  EXPECT_NE(Filter::tag("Warm"), Filter::tag("warm"));
  // Id 0 is still a crate filter. "All" is a case of its own, not a special id.
  EXPECT_NE(Filter::crate(0), Filter::all());
}

// ---- the import model ------------------------------------------------------------

TEST(LibraryImportModel, AFolderAndAnUpperCaseMp3DroppedStartOneImportFolderFirstAndRememberOnlyTheFolder) {
  Library lib;
  // With a faked id and a status that stays "running", the import does not touch the real library
  // and the followed job cannot end during the checks. The dropped file can thus hold plain text.
  lib.core->fakeImportId = 77;
  lib.core->fakeStatus = jobJson(77, "import", "running", 0, 0, 0, {}, 0, 2);
  const fs::path folder = lib.tmp / "Crate Digging";
  fs::create_directories(folder);
  const fs::path mp3 = lib.tmp / "X.MP3";
  torvex::test::write_file(mp3, "not really audio");
  Preferences prefs(QString::fromStdString((lib.tmp / "prefs.ini").string()));
  LibraryImportModel importer(lib.core, lib.data.string(), &prefs);
  EXPECT_EQ(importer.queueLabel(), "app.torvex.dj.library-import");

  // Dropped as file, folder, vanished path, while the import expects folder, file. The path that
  // does not exist is left out without spoiling the drop, and the ending .MP3 counts although it
  // is in capitals.
  EXPECT_TRUE(importer.handleDrop(urls({mp3, folder, lib.tmp / "vanished"})));
  ASSERT_TRUE(spinUntil([&] { return importer.activeJob().has_value(); }));
  const auto imports = lib.core->importsSeen();
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(imports[0]), (nlohmann::json{folder.string(), mp3.string()}));
  // The preference is a JSON array kept as text. Braces around a string make an array in
  // nlohmann::json, even around a single one, so the expected value is a list with one path.
  EXPECT_EQ(prefs.stringValue("library.folders", ""), QString::fromStdString(nlohmann::json{folder.string()}.dump()));
  EXPECT_EQ(importer.activeJob()->jobId, 77u);
  // The timer exists while a job is followed and is null again once following stops, as later
  // tests check. At 500 ms a changed status shows up within about half a second.
  EXPECT_NE(importer.pollTimer(), nullptr);
  EXPECT_EQ(importer.pollTimer()->interval(), 500);
}

TEST(LibraryImportModel, APlainTextFileAloneIsRefusedWithTheDropHint) {
  Library lib;
  const fs::path text = lib.tmp / "notes.txt";
  torvex::test::write_file(text, "hello");
  Preferences prefs(QString::fromStdString((lib.tmp / "prefs.ini").string()));
  LibraryImportModel importer(lib.core, lib.data.string(), &prefs);
  // Both paths fail for different reasons: one exists but is no audio file, the other has an audio
  // ending but does not exist. With nothing usable left, the drop is refused.
  EXPECT_FALSE(importer.handleDrop(urls({text, lib.tmp / "missing.mp3"})));
  EXPECT_EQ(importer.message(), std::string("Drop folders or audio files (mp3, flac, m4a, aac, ogg, opus, wav, wma)."));
  // An import would be started in the background, so an empty record right after the drop would
  // prove nothing. Draining first makes sure that anything queued has had its turn.
  lib.drain(importer);
  EXPECT_TRUE(lib.core->importsSeen().empty());
  EXPECT_FALSE(prefs.contains("library.folders"));
}

TEST(LibraryImportModel, ChosenFoldersAreAppendedToTheStoredListInOrderWithoutRepeats) {
  Library lib;
  lib.core->fakeImportId = 5;
  lib.core->fakeStatus = jobJson(5, "import", "running");
  const fs::path a = lib.tmp / "a";
  const fs::path b = lib.tmp / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  Preferences prefs(QString::fromStdString((lib.tmp / "prefs.ini").string()));
  prefs.setValue("library.folders", QString::fromStdString(nlohmann::json{b.string()}.dump()));
  LibraryImportModel importer(lib.core, lib.data.string(), &prefs);
  // With [b] stored and a, b and a vanished folder chosen, the stored list becomes [b, a]: b keeps
  // its place, a goes to the end. The import itself gets the existing folders as chosen, [a, b],
  // whether stored before or not. The preference is written before addFolders returns, so it is
  // checked without waiting.
  importer.addFolders(urls({a, b, lib.tmp / "no such folder"}));
  EXPECT_EQ(prefs.stringValue("library.folders", ""), QString::fromStdString(nlohmann::json{b.string(), a.string()}.dump()));
  ASSERT_TRUE(spinUntil([&] { return lib.core->importsSeen().size() == 1; }));
  EXPECT_EQ(nlohmann::json::parse(lib.core->importsSeen()[0]), (nlohmann::json{a.string(), b.string()}));

  // A stored value that is not a list of paths counts as empty.
  Preferences other(QString::fromStdString((lib.tmp / "other.ini").string()));
  other.setValue("library.folders", "{broken");
  lib.core->setFakeStatus(jobJson(5, "import", "done", 0, 0, 0));
  LibraryImportModel second(lib.core, lib.data.string(), &other);
  second.addFolders(urls({a}));
  EXPECT_EQ(other.stringValue("library.folders", ""), QString::fromStdString(nlohmann::json{a.string()}.dump()));
}

TEST(LibraryImportModel, OutcomeLinesOfEndedJobs) {
  struct Case {
    PrepJobStatus status;
    std::optional<std::string> line;
  };
  // Only a count of exactly 1 takes the singular, so 0 gives "0 new tracks". The parts for skipped
  // and failed appear when their number is above 0. A failed job shows the first error text alone,
  // and a cancelled one leaves out its counts. Kinds are compared with case, so "Import" gets no
  // line, just as "analyze" does.
  const std::vector<Case> cases = {
      {job("import", "done", 1, 0, 0), "Imported 1 new track"},
      {job("import", "done", 3, 0, 0), "Imported 3 new tracks"},
      {job("import", "done", 0, 12, 2), "Imported 0 new tracks \u00b7 12 already in library \u00b7 2 failed"},
      {job("import", "done", 5, 0, 1), "Imported 5 new tracks \u00b7 1 failed"},
      {job("import", "failed", 0, 0, 0), "Import failed"},
      {job("import", "failed", 0, 0, 2, {"scan /m: gone", "b"}), "Import failed: scan /m: gone"},
      {job("import", "cancelled", 2, 0, 0), "Import cancelled"},
      {job("analyze", "done", 4, 0, 0), std::nullopt},
      {job("Import", "done", 4, 0, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LibraryImportModel::outcome(c.status), c.line) << c.status.kind << " " << c.status.state;
  }
}

TEST(LibraryImportModel, StatusTextsOfRunningJobs) {
  PrepJobStatus s = job("import", "running", 0, 0, 0);
  EXPECT_EQ(LibraryImportModel::statusText(s), "Importing\u2026") << "a total of 0 shows nothing after the dots";
  // From here a total above 0 adds the counter, here 3/10. The counter does not depend on the kind
  // of job; the words before it do.
  s.done = 3;
  s.total = 10;
  EXPECT_EQ(LibraryImportModel::statusText(s), "Importing\u2026 3/10");
  s.kind = "duplicate_scan";
  EXPECT_EQ(LibraryImportModel::statusText(s), "Scanning for Duplicates\u2026 3/10");
}

TEST(LibraryImportModel, AFinishedAnalysisFoundOnAppearingLeavesTheMessageButSignalsTheLibraryChanged) {
  Library lib;
  // Job 9 was not started by this model. It is found by the active-job read that appeared() sets
  // off and is then followed through its status.
  lib.core->fakeActive = R"({"job_id": 9})";
  lib.core->fakeStatus = jobJson(9, "analyze", "running", 0, 0, 0, {}, 1, 4);
  LibraryImportModel importer(lib.core, lib.data.string(), nullptr);
  EXPECT_FALSE(importer.handleDrop({}));  // leaves the drop hint as the message
  const auto hint = importer.message();
  QSignalSpy changed(&importer, &LibraryImportModel::libraryChanged);
  importer.appeared();
  ASSERT_TRUE(spinUntil([&] { return importer.activeJob().has_value(); }));
  EXPECT_EQ(LibraryImportModel::statusText(*importer.activeJob()),
            "Analyzing (BPM \u00b7 Key \u00b7 Energy \u00b7 Loudness)\u2026 1/4");
  // The next poll, at most about 500 ms away, reads the ended state; 3000 ms leaves room for
  // several. An ended analysis has no outcome line, so the message from before stays, while the
  // track data may have changed and libraryChanged is still sent.
  lib.core->setFakeStatus(jobJson(9, "analyze", "done", 4, 0, 0, {}, 4, 4));
  ASSERT_TRUE(spinUntil([&] { return changed.count() == 1; }, 3000));
  EXPECT_FALSE(importer.activeJob().has_value());
  EXPECT_EQ(importer.pollTimer(), nullptr);
  EXPECT_EQ(importer.message(), hint);
  // drain() also swaps the faked active job 9 for none. Otherwise its appearance would find job 9
  // once more and could end it a second time.
  lib.drain(importer);
  EXPECT_EQ(changed.count(), 1) << "a job ends once, whatever reads were still queued";
}

TEST(LibraryImportModel, StartingAnImportWhileFollowingAJobOnlySaysSo) {
  Library lib;
  lib.core->fakeImportId = 12;
  lib.core->fakeStatus = jobJson(12, "import", "running", 0, 0, 0, {}, 0, 9);
  const fs::path a = lib.tmp / "a";
  fs::create_directories(a);
  LibraryImportModel importer(lib.core, lib.data.string(), nullptr);
  importer.addFolders(urls({a}));
  ASSERT_TRUE(spinUntil([&] { return importer.activeJob().has_value(); }));
  // The model already follows job 12, so it answers with the message and does not ask the core.
  // The drain below gives a wrongly queued second import time to show in the record. It also
  // answers the active-job read with "no job", which must not make the model let go of job 12.
  importer.addFolders(urls({a}));
  EXPECT_EQ(importer.message(), std::string("A library job is already running \u2014 wait for it to finish."));
  lib.drain(importer);
  EXPECT_EQ(lib.core->importsSeen().size(), 1u);
  EXPECT_EQ(importer.activeJob()->jobId, 12u) << "the followed job stays";
}

TEST(LibraryImportModel, AJobStatusThatNoLongerReadsStopsFollowingWithoutAMessage) {
  Library lib;
  lib.core->fakeImportId = 31;
  lib.core->fakeStatus = jobJson(31, "import", "running");
  const fs::path a = lib.tmp / "a";
  fs::create_directories(a);
  LibraryImportModel importer(lib.core, lib.data.string(), nullptr);
  importer.addFolders(urls({a}));
  ASSERT_TRUE(spinUntil([&] { return importer.activeJob().has_value(); }));
  // Without a fake the call reaches the real core, where job 31 was never started, because
  // importStart answered with the fake id. Following then ends as if the job had been forgotten:
  // job and timer go, and no failure is claimed.
  lib.core->setFakeStatus(std::nullopt);  // the real table holds no job 31
  ASSERT_TRUE(spinUntil([&] { return !importer.activeJob().has_value(); }, 3000));
  EXPECT_EQ(importer.pollTimer(), nullptr);
  EXPECT_FALSE(importer.message().has_value());
}

TEST(LibraryImportModel, AnImportTheCoreRefusesSaysImportFailedWithTheCoresError) {
  torvex::test::TempDir tmp;
  const fs::path a = tmp / "a";
  fs::create_directories(a);
  // The real core, on a data folder it refuses.
  LibraryImportModel importer(PrepCore::shared(), "", nullptr);
  // No preferences are given, so the folder is not remembered, but the import is still tried. The
  // core's error text is put after "Import failed: " word for word, with its own quoting.
  importer.addFolders(urls({a}));
  ASSERT_TRUE(spinUntil([&] { return importer.message().has_value(); }));
  EXPECT_EQ(*importer.message(), "Import failed: InvalidArgument(message: \"data_dir must not be empty\")");
  EXPECT_FALSE(importer.activeJob().has_value());
}

TEST(LibraryImportModel, TwoGeneratedTonesImportOnTheRealCoreAndEndWithTheirCount) {
  Library lib;
  const fs::path music = lib.tmp / "music";
  fs::create_directories(music);
  torvex::test::write_tone_wav(music / "one.wav", 1.0);
  torvex::test::write_tone_wav(music / "two.wav", 1.0);
  Preferences prefs(QString::fromStdString((lib.tmp / "prefs.ini").string()));
  LibraryImportModel importer(lib.core, lib.data.string(), &prefs);
  QSignalSpy changed(&importer, &LibraryImportModel::libraryChanged);
  // Nothing is faked here: the job runs in the core and is followed by polling until it ends,
  // hence the wait of up to 30 seconds instead of the short ones elsewhere.
  importer.addFolders(urls({music}));
  ASSERT_TRUE(spinUntil([&] { return changed.count() == 1; }, 30000));
  EXPECT_EQ(importer.message(), std::string("Imported 2 new tracks"));
  EXPECT_FALSE(importer.activeJob().has_value());

  // The same folder again: both files are known by now and count as skipped. The library counts as
  // changed even though no track was added, since the signal marks the end of the import.
  importer.addFolders(urls({music}));
  ASSERT_TRUE(spinUntil([&] { return changed.count() == 2; }, 30000));
  EXPECT_EQ(importer.message(), std::string("Imported 0 new tracks \u00b7 2 already in library"));
}

TEST(LibraryImportModel, TheEarlierProductsFolderComesFromItsPreferencesOrTheFixedPlace) {
  torvex::test::TempDir tmp;
  // The places looked up below depend on these variables, so they are pointed into the temporary
  // folder before the first lookup. A real library of the user running the test is then not found.
  torvex::test::ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").string());
  torvex::test::ScopedEnv data("XDG_DATA_HOME", (tmp / "share").string());
  torvex::test::ScopedEnv home("HOME", (tmp / "home").string());
  // This core is never initialized. That is enough because starting an import and reading its
  // status are both answered by the fakes.
  auto core = std::make_shared<RecordingCore>();
  core->fakeImportId = 3;
  core->fakeStatus = jobJson(3, "import", "running");
  LibraryImportModel importer(core, (tmp / "data").string(), nullptr);

  const std::string fixed = (tmp / "share" / "TorvexMusicStudio" / "Audio").string();
  EXPECT_EQ(LibraryImportModel::musicStudioAudioFolder(), fixed);
  // The fixed folder has not been created, so the import stops at the message, which names the
  // very path that was tried.
  importer.importMusicStudioLibrary();
  EXPECT_EQ(importer.message(), "Torvex's Music Studio library not found \u2014 looked for " + fixed + ".");

  const fs::path ini = tmp / "config" / "app.torvex.musicstudio" / "preferences.ini";
  fs::create_directories(ini.parent_path());
  {
    // The block ends the QSettings object, whose destructor writes the file. Without it the model
    // could read the preferences before the value is on disk.
    QSettings s(QString::fromStdString(ini.string()), QSettings::IniFormat);
    s.setValue("torvex_custom_library_path", "~/Music/Studio");
  }
  const fs::path audio = tmp / "home" / "Music" / "Studio" / "Audio";
  EXPECT_EQ(LibraryImportModel::musicStudioAudioFolder(), audio.string());
  // The folder is resolved without having to exist, as the check above shows, but an import starts
  // only once it does. The stored "~" becomes HOME, and Audio is added to the end.
  fs::create_directories(audio);
  importer.importMusicStudioLibrary();
  ASSERT_TRUE(spinUntil([&] { return core->importsSeen().size() == 1; }));
  EXPECT_EQ(nlohmann::json::parse(core->importsSeen()[0]), (nlohmann::json{audio.string()}));

  {
    QSettings s(QString::fromStdString(ini.string()), QSettings::IniFormat);
    s.setValue("torvex_custom_library_path", "");
  }
  EXPECT_EQ(LibraryImportModel::musicStudioAudioFolder(), fixed) << "an empty text counts as none";
}

// ---- colour labels and the table's texts ------------------------------------------

TEST(ColorLabelPalette, LabelsOneToSevenHaveTheirColoursAndNames) {
  // Values outside 1 to 7 have no colour: no value at all, 0, the first number past the end and a
  // negative one.
  for (std::optional<std::int64_t> none : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0),
                                           std::optional<std::int64_t>(8), std::optional<std::int64_t>(-1)}) {
    EXPECT_FALSE(ColorLabelPalette::color(none).has_value());
  }
  const QColor pink = *ColorLabelPalette::color(7);
  // QColor keeps each channel in 16 bits, so a fraction does not come back exactly: 0.41 is stored
  // as 26869 of 65535, about 0.409995. Hence a comparison with tolerance.
  EXPECT_NEAR(pink.redF(), 1.00, 1e-3);
  EXPECT_NEAR(pink.greenF(), 0.41, 1e-3);
  EXPECT_NEAR(pink.blueF(), 0.71, 1e-3);
  EXPECT_EQ(pink.alphaF(), 1.0f);
  const QColor red = *ColorLabelPalette::color(1);
  EXPECT_NEAR(red.redF(), 0.91, 1e-3);
  EXPECT_NEAR(red.greenF(), 0.30, 1e-3);
  EXPECT_NEAR(red.blueF(), 0.24, 1e-3);
  // The name at index 0 is empty so that a label is its own index: label 5 is names[5]. This makes
  // eight names for seven colours.
  EXPECT_EQ(ColorLabelPalette::names[0], "");
  EXPECT_EQ(ColorLabelPalette::names[5], "Blue");
  ColorLabelPaletteQml qml;
  EXPECT_FALSE(qml.color(QVariant()).isValid());
  // QML numbers arrive as doubles. A whole one such as 5.0 is taken as the label; 2.5 is not
  // rounded but gives no colour.
  EXPECT_FALSE(qml.color(QVariant(2.5)).isValid());
  EXPECT_EQ(qml.color(QVariant(5.0)).value<QColor>(), *ColorLabelPalette::color(5));
  EXPECT_EQ(qml.names().size(), 8);
}

TEST(TrackListModel, TitleTempoAndDragTexts) {
  using facade::Track;
  Track titled;
  titled.id = 12;
  titled.title = "Song";
  titled.path = "/m/Song.mp3";
  titled.bpm = 128.0;
  Track pathOnly;
  pathOnly.path = "/m/x/File Name.mp3";
  pathOnly.bpm = 99.95;
  Track bare;
  // The title wins, then the file name at the end of the path, then a dash. An empty row text
  // would look like a row that failed to load.
  EXPECT_EQ(TrackListModel::titleText(titled), "Song");
  EXPECT_EQ(TrackListModel::titleText(pathOnly), "File Name.mp3");
  EXPECT_EQ(TrackListModel::titleText(bare), "\u2014");
  EXPECT_EQ(TrackListModel::bpmText(128.0), "128.0");
  EXPECT_EQ(TrackListModel::bpmText(std::nullopt), "\u2014");
  // Written out with one decimal, 1e300 has over 300 digits, far more than a small fixed buffer
  // would hold.
  EXPECT_EQ(TrackListModel::bpmText(1e300).substr(0, 4), "1000") << "no overflow";

  TrackListModel list;
  QSignalSpy replaced(&list, &TrackListModel::replaced);
  QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
  // Filling an empty list is announced as one insertion of rows besides the model's own replaced
  // signal, so a view can keep its rows instead of rebuilding them.
  list.reset({titled, pathOnly, bare});
  EXPECT_EQ(replaced.count(), 1);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(list.data(list.index(0), TrackListModel::DragTextRole).toString(), "12");
  // The drag text of a track without an id is -1, which LibrarySidebarModel::trackIdsOf discards,
  // so dropping such a row on a crate adds nothing.
  EXPECT_EQ(list.data(list.index(1), TrackListModel::DragTextRole).toString(), "-1");
  EXPECT_EQ(list.data(list.index(1), TrackListModel::ArtistTextRole).toString(), "\u2014");
  EXPECT_FALSE(list.data(list.index(2), TrackListModel::TrackIdRole).isValid());
  EXPECT_EQ(list.rowOfId(12), 0);
  // Rows 1 and 2 both lack an id; the first of them is the answer. For an id that is absent, as in
  // the next check, -1 means "no row".
  EXPECT_EQ(list.rowOfId(-1), 1) << "tracks without id share the identity -1";
  EXPECT_EQ(list.rowOfId(5), -1);

  // A shorter list: the rows past its end go, the others change.
  QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
  list.reset({bare});
  EXPECT_EQ(removed.count(), 1);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 0);
  EXPECT_EQ(list.count(), 1);
  EXPECT_EQ(list.data(list.index(0), TrackListModel::TitleTextRole).toString(), "\u2014");
  EXPECT_EQ(replaced.count(), 2);
}

TEST(TrackListModel, AnUpdatedTrackReplacesTheRowsWithItsIdAndNothingElse) {
  using facade::Track;
  auto make = [](std::optional<std::int64_t> id, const char* title) {
    Track t;
    t.id = id;
    t.title = title;
    return t;
  };
  TrackListModel list;
  // Id 7 stands in rows 0 and 2, so an update has to reach more than the first match, and row 3
  // has no id at all.
  list.reset({make(7, "Seven"), make(8, "Eight"), make(7, "Seven"), make(std::nullopt, "Loose")});
  Track analysed = make(7, "Seven");
  analysed.bpm = 121.5;
  analysed.key = "A Minor";

  struct Case {
    const char* name;
    Track update;
    bool changes;
    std::vector<int> rows;  // the rows announced as changed
  };
  // The cases run in order on the same list. The second depends on the first: its track equals
  // what the rows hold by then, so nothing changes and nothing is announced.
  const Case cases[] = {
      {"the track with its tempo and key", analysed, true, {0, 2}},
      {"the same again", analysed, false, {}},
      {"an id the list does not hold", make(9, "Nine"), false, {}},
      {"a track without an id", make(std::nullopt, "Loose"), false, {}},
  };
  for (const Case& c : cases) {
    // New spies for each case start from zero. The matching rows are announced one by one, so
    // first and last row of a signal are equal; a single range from 0 to 2 would wrongly include
    // row 1.
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    QSignalSpy replaced(&list, &TrackListModel::replaced);
    EXPECT_EQ(list.updateTrack(c.update), c.changes) << c.name;
    std::vector<int> rows;
    for (const auto& args : changed) {
      EXPECT_EQ(args[0].value<QModelIndex>().row(), args[1].value<QModelIndex>().row()) << c.name;
      rows.push_back(args[0].value<QModelIndex>().row());
    }
    EXPECT_EQ(rows, c.rows) << c.name;
    EXPECT_EQ(replaced.count(), 0) << c.name << ": the list is not replaced";
    EXPECT_EQ(list.count(), 4) << c.name;
  }
  EXPECT_EQ(list.data(list.index(0), TrackListModel::BpmTextRole).toString(), "121.5");
  EXPECT_EQ(list.data(list.index(2), TrackListModel::KeyTextRole).toString(), "A Minor");
  EXPECT_EQ(list.data(list.index(1), TrackListModel::BpmTextRole).toString(), "\u2014");
  EXPECT_EQ(list.data(list.index(3), TrackListModel::TitleTextRole).toString(), "Loose");
}

// The table's rows over a track list: blank rows below a shorter list, as
// many as the list once held and the table has room for, each turned blank
// by its blank role alone; blank rows taking tracks announced with every
// role; rows inserted or removed only past them.
TEST(TrackTableRows, AShorterListLeavesBlankRowsThatTheNextListFillsInPlace) {
  using facade::Track;
  auto make = [](std::int64_t id) {
    Track t;
    t.id = id;
    t.title = "Track " + std::to_string(id);
    return t;
  };
  // Answers n tracks with consecutive ids, so a title tells list and position: list(10, 3) gives
  // "Track 10" to "Track 12".
  auto list = [&](std::int64_t first, int n) {
    std::vector<Track> out;
    for (int i = 0; i < n; ++i) out.push_back(make(first + i));
    return out;
  };
  TrackListModel tracks;
  TrackTableRows rows;
  // The row count checked through this test is the larger of two numbers: the tracks in the list,
  // and the smaller of minimum rows and the most tracks this source has held. Here that most is 0,
  // so there are no rows yet despite a minimum of 5.
  rows.setMinimumRows(5);
  rows.setSource(&tracks);
  EXPECT_EQ(rows.rowCount(), 0) << "no blank rows before the list held any tracks";

  QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
  const auto blank = [&](int row) { return rows.data(rows.index(row), TrackTableRows::BlankRole).toBool(); };
  const auto title = [&](int row) { return rows.data(rows.index(row), TrackListModel::TitleTextRole).toString(); };
  // The rows and roles each dataChanged since the last look announced.
  const auto changes = [&] {
    std::vector<std::tuple<int, int, QList<int>>> out;
    for (const auto& args : changed) {
      out.emplace_back(args[0].value<QModelIndex>().row(), args[1].value<QModelIndex>().row(),
                       args[2].value<QList<int>>());
    }
    // Emptied at each look, so a check sees just the signals since the last one. A bare call to
    // changes() throws away what came before.
    changed.clear();
    return out;
  };
  using Changes = std::vector<std::tuple<int, int, QList<int>>>;

  tracks.reset(list(10, 3));
  EXPECT_EQ(rows.rowCount(), 3);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 0);
  EXPECT_EQ(inserted[0][2].toInt(), 2);
  EXPECT_EQ(title(2), "Track 12");
  EXPECT_FALSE(blank(2));

  // Nothing found: the three rows stay, blank, announced by that role alone.
  inserted.clear();
  changes();
  tracks.reset({});
  EXPECT_EQ(rows.rowCount(), 3);
  EXPECT_EQ(removed.count(), 0);
  // The peak is 3, so three rows stay although the list is empty. Naming the blank role alone
  // tells a view not to read the other cells, which would have no track behind them.
  EXPECT_EQ(changes(), (Changes{{0, 2, {TrackTableRows::BlankRole}}}));
  EXPECT_TRUE(blank(0));
  EXPECT_TRUE(blank(2));
  EXPECT_EQ(rows.dragText(0), "") << "a blank row drags nothing";

  // A longer list: the blank rows take its first tracks with every role, the
  // rest are inserted after them.
  tracks.reset(list(20, 8));
  EXPECT_EQ(rows.rowCount(), 8);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 3);
  EXPECT_EQ(inserted[0][2].toInt(), 7);
  // In dataChanged an empty list of roles means that all of them may have changed. Rows 0 to 2
  // were there and take new tracks; rows 3 to 7 are insertions and need no such signal.
  EXPECT_EQ(changes(), (Changes{{0, 2, {}}}));
  EXPECT_FALSE(blank(0));
  EXPECT_EQ(title(0), "Track 20");
  EXPECT_EQ(title(7), "Track 27");
  EXPECT_EQ(rows.dragText(7), "27");

  // Two tracks: rows past the five the table has room for go, the two kept
  // change, the three between turn blank.
  inserted.clear();
  tracks.reset(list(40, 2));
  // The peak is now 8 and the minimum 5, so two tracks leave five rows: 0 and 1 with tracks, 2 to
  // 4 blank, and 5 to 7 removed.
  EXPECT_EQ(rows.rowCount(), 5);
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed[0][1].toInt(), 5);
  EXPECT_EQ(removed[0][2].toInt(), 7);
  EXPECT_EQ(inserted.count(), 0);
  // The order is part of the check: the rows turning blank are announced before the kept rows with
  // their new tracks.
  EXPECT_EQ(changes(), (Changes{{2, 4, {TrackTableRows::BlankRole}}, {0, 1, {}}}));
  EXPECT_EQ(title(1), "Track 41");
  EXPECT_TRUE(blank(2));
  EXPECT_TRUE(blank(4));

  // A track updated in place is passed on as it is.
  Track analysed = make(41);
  analysed.bpm = 124.0;
  tracks.updateTrack(analysed);
  EXPECT_EQ(changes(), (Changes{{1, 1, {}}}));
  EXPECT_EQ(rows.data(rows.index(1), TrackListModel::BpmTextRole).toString(), "124.0");

  // A smaller table drops blank rows from its end; a larger one has more.
  removed.clear();
  // With two tracks and a minimum of 3, one blank row is left and rows 3 and 4 go. Raising the
  // minimum to 20 then stops at 8, the peak of this source.
  rows.setMinimumRows(3);
  EXPECT_EQ(rows.rowCount(), 3);
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed[0][1].toInt(), 3);
  EXPECT_EQ(removed[0][2].toInt(), 4);
  rows.setMinimumRows(20);
  EXPECT_EQ(rows.rowCount(), 8) << "no more blank rows than the list once held tracks";
  EXPECT_TRUE(blank(7));
  EXPECT_EQ(title(7), "\u2014") << "a blank row made new has the cells of a track without data";

  // Another list model: the rows are read anew.
  TrackListModel other;
  other.reset(list(60, 1));
  rows.setSource(&other);
  // One row although the minimum is still 20: the peak belongs to the source and starts again with
  // the new one.
  EXPECT_EQ(rows.rowCount(), 1);
  EXPECT_EQ(title(0), "Track 60");
  tracks.reset(list(70, 4));
  EXPECT_EQ(rows.rowCount(), 1) << "the old list is no longer followed";
}

// A row's cells follow the track at the row's index: all of them when the
// row changes, only those whose text differs notified; a row turning blank
// keeps its cells; a pooled (inactive) row reads nothing until it is used.
TEST(TrackRowCells, FollowTheirRowAndNotifyOnlyTheCellsThatChanged) {
  using facade::Track;
  auto make = [](std::int64_t id, const char* title, const char* key) {
    Track t;
    t.id = id;
    t.title = title;
    t.key = key;
    return t;
  };
  TrackListModel tracks;
  TrackTableRows rows;
  rows.setMinimumRows(4);
  rows.setSource(&tracks);
  tracks.reset({make(1, "One", "8A"), make(2, "Two", "9B")});
  TrackRowCells cells;
  cells.setRows(&rows);
  // Choosing the row reads its track at once; no signal from the rows is needed for the first
  // values.
  cells.setRow(1);
  EXPECT_FALSE(cells.blank());
  EXPECT_EQ(cells.identity(), 2);
  EXPECT_EQ(cells.titleText(), "Two");
  EXPECT_EQ(cells.keyText(), "9B");
  EXPECT_EQ(cells.artistText(), "\u2014");
  EXPECT_EQ(cells.bpmText(), "\u2014");
  EXPECT_FALSE(cells.hasStems());
  EXPECT_FALSE(cells.colorLabel().isValid());

  // The spies come after the first read, so they count only what the following lists change.
  QSignalSpy title(&cells, &TrackRowCells::titleTextChanged);
  QSignalSpy key(&cells, &TrackRowCells::keyTextChanged);
  QSignalSpy identity(&cells, &TrackRowCells::identityChanged);
  QSignalSpy blank(&cells, &TrackRowCells::blankChanged);
  // A new list with the same key in the row: the key does not notify.
  Track split = make(5, "Five", "9B");
  split.stemsModel = "htdemucs";
  split.colorLabel = 3;
  split.bpm = 126.0;
  tracks.reset({make(4, "Four", "1A"), split});
  EXPECT_EQ(cells.titleText(), "Five");
  EXPECT_EQ(cells.identity(), 5);
  EXPECT_EQ(cells.bpmText(), "126.0");
  EXPECT_TRUE(cells.hasStems());
  EXPECT_EQ(cells.stemsModel(), "htdemucs");
  EXPECT_EQ(cells.colorLabel().toDouble(), 3.0);
  EXPECT_EQ(title.count(), 1);
  EXPECT_EQ(identity.count(), 1);
  EXPECT_EQ(key.count(), 0) << "an equal cell does not rebind";
  EXPECT_EQ(blank.count(), 0);

  // Nothing found: the row turns blank and keeps its cells.
  tracks.reset({});
  // The peak of 2 keeps row 1 alive as a blank row. Its old title stays in the cells and no title
  // signal is sent, so a view has just the blank state to handle.
  EXPECT_TRUE(cells.blank());
  EXPECT_EQ(blank.count(), 1);
  EXPECT_EQ(cells.titleText(), "Five");
  EXPECT_EQ(title.count(), 1);

  // Pooled, the row follows nothing; used again, it reads its track.
  cells.setActive(false);
  tracks.reset({make(6, "Six", "2A"), make(7, "Seven", "3B")});
  EXPECT_TRUE(cells.blank());
  EXPECT_EQ(cells.titleText(), "Five");
  cells.setActive(true);
  EXPECT_FALSE(cells.blank());
  EXPECT_EQ(cells.titleText(), "Seven");
  cells.setRow(0);
  EXPECT_EQ(cells.titleText(), "Six");
  EXPECT_EQ(cells.keyText(), "2A");

  // A track updated in its row shows at once.
  Track analysed = make(6, "Six", "4A");
  tracks.updateTrack(analysed);
  EXPECT_EQ(cells.keyText(), "4A");
  // The list has held at most two tracks, so there are two rows even with a minimum of 4, and
  // index 3 lies outside them. Such an index reads as blank.
  cells.setRow(3);
  EXPECT_TRUE(cells.blank()) << "a row past the list's end";
}

TEST(TrackPage, ReadsTheTracksAndIgnoresEveryOtherKey) {
  // The total of 9 does not have to agree with the single track on the page; it is not looked at.
  const auto page = TrackPage::decode(R"({"tracks":[{"id":3,"path":"/a.mp3","energy":5}],"total":9,"limit":1})");
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->tracks.size(), 1u);
  EXPECT_EQ(page->tracks[0].id, 3);
  // No tracks key, a null in its place and a top level that is not an object all give no value
  // rather than an empty page, so a caller can tell an unusable answer from a search without
  // results.
  EXPECT_FALSE(TrackPage::decode(R"({"count":0})").has_value());
  EXPECT_FALSE(TrackPage::decode(R"({"tracks":null})").has_value());
  EXPECT_FALSE(TrackPage::decode("[]").has_value());
}

}  // namespace
}  // namespace torvex::models
