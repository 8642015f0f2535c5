// The recording model, the recording settings and the music-folder rules
// without a window: the texts (clock, date, sessions) as tables, the poll
// and its rate, start and stop over a core the test holds, the copy mark on
// a clock the test moves, overlapping list loads, and the recording settings
// over the real core before it is initialised.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "bindings/core_call.h"
#include "shell/app_model.h"
#include "Torvex_DJ/support/model_test_support.h"
#include "shell/library_folders.h"
#include "recording/recording_model.h"
#include "settings/recording_settings.h"
#include "settings/settings_model.h"

namespace torvex::models {
namespace {

using test::Gate;
using test::spinUntil;

// The core of a test: the status it answers, the calls it saw.
struct TestCore {
  // Guards status alone, which a test replaces while the model may be reading it on a worker
  // thread. The counters below are atomic for the same reason.
  std::mutex m;
  std::string status = R"({"is_recording": false})";
  std::atomic<int> starts{0}, stops{0}, sessionsCalls{0}, removes{0};
  // Receives the number of the call, counted from 1, so a test can answer its first load
  // differently from later ones. The default "{}" parses to an empty list.
  std::function<std::string(int call)> sessions = [](int) { return std::string("{}"); };
  // Runs inside start, where a test can block the call or throw from it.
  std::function<void()> onStart = [] {};

  // The callbacks capture this, so the TestCore must outlive the model that holds them. The tests
  // declare it before the model for that reason.
  RecordingCore core() {
    RecordingCore c;
    c.status = [this] {
      std::lock_guard lock(m);
      return status;
    };
    c.start = [this](const std::string& options) {
      EXPECT_EQ(options, "{}");
      // Counted before onStart runs, so a start that is held or that throws has already been
      // counted.
      ++starts;
      onStart();
      return std::string("{}");
    };
    c.stop = [this](const std::string&) {
      ++stops;
      return std::string("{}");
    };
    c.sessions = [this](std::uint32_t limit) {
      EXPECT_EQ(limit, 100u);
      return sessions(++sessionsCalls);
    };
    c.remove = [this](const std::string&, bool) {
      ++removes;
      return std::string("{}");
    };
    // The id is part of the text, so the copy test can tell from the pasted string which session
    // was asked for.
    c.tracklist = [](const std::string& id) { return "tracklist of " + id; };
    return c;
  }
  void setStatus(std::string s) {
    std::lock_guard lock(m);
    status = std::move(s);
  }
};

TEST(RecordingClock, ReadsMinutesBelowAnHourAndHoursFromThere) {
  // Milliseconds are cut to whole seconds, not rounded: 1999 gives 0:01. Negative values read as
  // 0:00, down to the smallest int64, which has no positive counterpart. The largest is
  // 9223372036854775 s, which is 2562047788015 h and 775 s, hence 12:55 at the end.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0:00"},          {1999, "0:01"},        {59999, "0:59"},      {61000, "1:01"},
      {3599999, "59:59"},   {3600000, "1:00:00"},  {3723000, "1:02:03"}, {36000000, "10:00:00"},
      {-5, "0:00"},         {std::numeric_limits<std::int64_t>::min(), "0:00"},
      {std::numeric_limits<std::int64_t>::max(), "2562047788015:12:55"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(RecordingModel::clock(ms), text) << ms;
}

TEST(RecordingSessions, ParseLenientlyDropRecordsWithoutIdOrPathAndKeepTheOrder) {
  // Text that does not parse, a root that is not an object and a "sessions" that is not an array
  // all give an empty list rather than an error.
  EXPECT_TRUE(RecordingModel::parseSessions("{}").empty());
  EXPECT_TRUE(RecordingModel::parseSessions("not json").empty());
  EXPECT_TRUE(RecordingModel::parseSessions("[]").empty());
  EXPECT_TRUE(RecordingModel::parseSessions(R"({"sessions": {}})").empty());
  // One element that is not an object empties the whole list.
  EXPECT_TRUE(
      RecordingModel::parseSessions(R"({"sessions": [{"session_id": "a", "output_path": "/a.wav"}, 3]})").empty());

  // Of the four elements two survive: the id 7 is a number, not a string, and "nopath" has no
  // output_path. The last record covers the fallbacks: null or missing fields, a number given as a
  // string, and numbers far outside int64.
  const auto list = RecordingModel::parseSessions(R"({"count": 4, "sessions": [
      {"session_id": "new", "output_path": "/r/new.wav", "aac_path": "/r/new.m4a", "format": "wav+aac",
       "title": "Late set", "started_at_ms": 1765900000000, "duration_ms": 3723000.9, "chapter_count": 12,
       "status": "complete", "dropped_frames": 0},
      {"session_id": 7, "output_path": "/r/x.wav"},
      {"session_id": "nopath"},
      {"session_id": "old", "output_path": "/r/old.wav", "aac_path": null, "title": null,
       "duration_ms": 1e300, "dropped_frames": -1e300, "chapter_count": "3", "status": "recording"}]})");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "new");
  EXPECT_EQ(list[0].aacPath.value_or(""), "/r/new.m4a");
  EXPECT_EQ(list[0].format, "wav+aac");
  EXPECT_EQ(list[0].title, "Late set");
  // The fraction of 3723000.9 is dropped.
  EXPECT_EQ(list[0].durationMs, 3723000);
  EXPECT_EQ(list[0].chapterCount, 12);
  EXPECT_EQ(list[1].id, "old");
  EXPECT_EQ(list[1].title, "Untitled set");
  EXPECT_EQ(list[1].format, "wav");
  EXPECT_FALSE(list[1].aacPath.has_value());
  // 1e300 does not fit an int64, so it is held at the limit; -1e300 below ends at the lower one.
  EXPECT_EQ(list[1].durationMs, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(list[1].droppedFrames, std::numeric_limits<std::int64_t>::min());
  // The "3" in the record is a string, and it counts as absent rather than being converted.
  EXPECT_EQ(list[1].chapterCount, 0);
  EXPECT_EQ(list[1].status, "recording");
  EXPECT_EQ(list[1].startedAtMs, 0);
}

TEST(RecordingDate, IsAMediumDateWithAShortTimeInTheLocaleAndZone) {
  // 2025-12-16 15:46:40 UTC.
  const std::int64_t ms = 1765900000000;
  EXPECT_EQ(RecordingModel::dateLabel(ms, "de_DE", "UTC"), "16.12.2025, 15:46");
  // The escape is a narrow no-break space; an ordinary space before PM would fail the comparison.
  EXPECT_EQ(RecordingModel::dateLabel(ms, "en_US", "UTC"), "Dec 16, 2025, 3:46\u202fPM");
  // Berlin is one hour ahead of UTC in December, so 15:46 becomes 4:46 PM.
  EXPECT_EQ(RecordingModel::dateLabel(ms, "en_US", "Europe/Berlin"), "Dec 16, 2025, 4:46\u202fPM");
}

TEST(RecordingModelPoll, AssignsEveryStatusValueAndFollowsTheRecordingStateWithItsRate) {
  TestCore core;
  // The two null arguments are the delayed-call and clipboard hooks, which the copy test below
  // supplies.
  RecordingModel model(core.core(), nullptr, nullptr);
  int levelNotices = 0;
  QObject::connect(&model, &RecordingModel::levelChanged, [&] { ++levelNotices; });
  // poll() has applied its answer by the time it returns, so the checks in this test follow
  // without spinUntil.
  model.poll();
  // Called by hand here to have a timer to look at. After the later polls the interval has changed
  // without this call, so poll() itself follows a change of the recording state.
  model.reschedule();
  ASSERT_NE(model.timer(), nullptr);
  EXPECT_EQ(model.timer()->interval(), 1000);
  EXPECT_FALSE(model.isRecording());
  EXPECT_EQ(levelNotices, 1);  // notified although the value stayed 0

  core.setStatus(R"({"is_recording": true, "elapsed_ms": 61000.7, "level": 0.42, "chapter_count": 3,
                    "dropped_frames": 1e300})");
  model.poll();
  EXPECT_TRUE(model.isRecording());
  EXPECT_EQ(model.timer()->interval(), 250);
  EXPECT_EQ(model.elapsedMs(), 61000);
  EXPECT_DOUBLE_EQ(model.level(), 0.42);
  EXPECT_EQ(model.chapterCount(), 3);
  EXPECT_EQ(model.droppedFrames(), std::numeric_limits<std::int64_t>::max());

  // A bad answer changes nothing; a well-formed idle one falls back to 0.
  for (const char* bad : {"", "[1]", "{", "\"text\""}) {
    // The model still holds true and 3 from the poll before, both different from the defaults, so
    // a bad answer taken as an idle one would show up here.
    core.setStatus(bad);
    model.poll();
    EXPECT_TRUE(model.isRecording()) << bad;
    EXPECT_EQ(model.chapterCount(), 3) << bad;
  }
  core.setStatus(R"({"is_recording": false})");
  model.poll();
  EXPECT_FALSE(model.isRecording());
  EXPECT_EQ(model.timer()->interval(), 1000);
  EXPECT_EQ(model.elapsedMs(), 0);
  EXPECT_EQ(model.level(), 0.0);
  EXPECT_EQ(model.droppedFrames(), 0);
  // Stopping also gives up the timer, so timer() is null afterwards, not a stopped object.
  model.stopTimer();
  EXPECT_EQ(model.timer(), nullptr);
}

TEST(RecordingModelToggle, IgnoresPressesWhileBusyAndMakesOneCall) {
  TestCore core;
  Gate gate;
  // Holds the start on its worker, so the model stays busy for as long as the two extra presses
  // need.
  core.onStart = [&] { gate.wait(); };
  RecordingModel model(core.core(), nullptr, nullptr);
  model.toggleRecord();
  EXPECT_TRUE(model.busy());
  model.toggleRecord();
  model.toggleRecord();
  // Set before the gate opens, because the model reads the status once start has returned; set
  // later, it could still find the idle answer.
  core.setStatus(R"({"is_recording": true})");
  gate.open();
  ASSERT_TRUE(spinUntil([&] { return !model.busy(); }));
  // Three presses made one start and no stop, so presses during the busy time are dropped and not
  // queued.
  EXPECT_EQ(core.starts.load(), 1);
  EXPECT_EQ(core.stops.load(), 0);
  EXPECT_TRUE(model.isRecording());
  EXPECT_FALSE(model.lastError().has_value());
  ASSERT_NE(model.timer(), nullptr);
  EXPECT_EQ(model.timer()->interval(), 250);

  // A stop reloads the list.
  model.toggleRecord();
  // The press is a stop because isRecording() is now true. The three conditions are waited for
  // together, so the test does not depend on whether the reload begins before or after busy
  // clears.
  ASSERT_TRUE(spinUntil([&] { return core.stops.load() == 1 && !model.busy() && core.sessionsCalls.load() == 1; }));
}

TEST(RecordingModelToggle, AFailedStartShowsThePrintedErrorAndClearsBusy) {
  TestCore core;
  // Throws on the worker; the model has to catch it there and turn it into lastError().
  core.onStart = [] {
    throw bindings::FfiError(bindings::FfiErrorCase::AudioError, "already recording \u2014 call record_stop first");
  };
  RecordingModel model(core.core(), nullptr, nullptr);
  model.toggleRecord();
  ASSERT_TRUE(spinUntil([&] { return !model.busy(); }));
  // The text is a fixed prefix, then the name of the error case with its message in quotes.
  EXPECT_EQ(model.lastError().value_or(""),
            "Could not start recording: AudioError(message: \"already recording \u2014 call record_stop first\")");
  // The next request clears it at once.
  core.onStart = [] {};
  model.toggleRecord();
  // Checked without waiting: toggleRecord() clears the old error before it returns, not when the
  // new call ends.
  EXPECT_FALSE(model.lastError().has_value());
  ASSERT_TRUE(spinUntil([&] { return !model.busy(); }));
}

TEST(RecordingModelCopy, TheMarkMovesToTheLaterCopyAndOnlyItsOwnExpiryClearsIt) {
  TestCore core;
  std::vector<std::function<void()>> expiries;
  std::vector<int> delays;
  QStringList pasted;
  RecordingModel model(
      core.core(),
      [&](int ms, std::function<void()> work) {
        // Keeps the work instead of running it after the delay, so the test decides when each mark
        // expires and in what order.
        delays.push_back(ms);
        expiries.push_back(std::move(work));
      },
      [&](const QString& text) { pasted.push_back(text); });
  core.sessions = [](int) {
    return std::string(R"({"sessions": [{"session_id": "A", "output_path": "/a.wav"},
                                         {"session_id": "B", "output_path": "/b.wav"}]})");
  };
  // The copies below need Session values, and these come from a finished load.
  model.loadSessions();
  ASSERT_TRUE(spinUntil([&] { return model.sessions().size() == 2; }));
  model.copyTracklist(model.sessions()[0]);
  // The tracklist is fetched in the background. Waiting for A's mark before copying B fixes the
  // order of pasted and expiries.
  ASSERT_TRUE(spinUntil([&] { return model.copiedSessionId() == std::optional<std::string>("A"); }));
  model.copyTracklist(model.sessions()[1]);
  ASSERT_TRUE(spinUntil([&] { return model.copiedSessionId() == std::optional<std::string>("B"); }));
  EXPECT_EQ(pasted, (QStringList{"tracklist of A", "tracklist of B"}));
  ASSERT_EQ(expiries.size(), 2u);
  EXPECT_EQ(delays, (std::vector<int>{1500, 1500}));
  expiries[0]();  // A's 1.5 s end
  // A's expiry arrives while B is marked and must leave it alone; clearing without a check would
  // remove B's mark too early.
  EXPECT_EQ(model.copiedSessionId().value_or(""), "B");
  expiries[1]();
  EXPECT_FALSE(model.copiedSessionId().has_value());
}

TEST(RecordingModelSessions, AnOlderLoadThatFinishesLastDoesNotBringADeletedSetBack) {
  TestCore core;
  Gate firstLoad;
  // The first call stands for a list read before the delete and still names the set; later calls
  // answer with the state after it.
  core.sessions = [&](int call) {
    if (call == 1) {
      firstLoad.wait();
      return std::string(R"({"sessions": [{"session_id": "gone", "output_path": "/g.wav"}]})");
    }
    return std::string(R"({"sessions": []})");
  };
  RecordingModel model(core.core(), nullptr, nullptr);
  int notices = 0;
  QObject::connect(&model, &RecordingModel::sessionsChanged, [&] { ++notices; });
  // Opened however the test ends: the model's destructor waits for the load.
  const std::shared_ptr<void> release(nullptr, [&](void*) { firstLoad.open(); });
  model.loadSessions();  // read before the delete: held at the gate
  ASSERT_TRUE(spinUntil([&] { return core.sessionsCalls.load() == 1; }));
  // Built by hand, since no load has delivered a list yet.
  RecordingModel::Session gone;
  gone.id = "gone";
  gone.outputPath = "/g.wav";
  model.remove(gone, false);
  // The delete and its notice come through while the first load is still held, so neither waits
  // for it.
  ASSERT_TRUE(spinUntil([&] { return core.removes.load() == 1 && notices == 1; }));
  EXPECT_TRUE(model.sessions().empty());
  firstLoad.open();
  ASSERT_TRUE(spinUntil([&] { return core.sessionsCalls.load() == 2; }));
  // The first load has ended and its answer has come.
  ASSERT_TRUE(test::workSettled([&] { return model.workRunning(); }));
  // Meaningful only now that the work has settled: before that, the list could be empty just
  // because the old answer had not arrived.
  EXPECT_TRUE(model.sessions().empty());
  // A second notice would mean that the held answer had been applied.
  EXPECT_EQ(notices, 1);
}

TEST(RecordingModelSessions, AFailedLoadEmptiesTheList) {
  TestCore core;
  core.sessions = [](int call) -> std::string {
    if (call == 1) return R"({"sessions": [{"session_id": "a", "output_path": "/a.wav"}]})";
    throw bindings::FfiError(bindings::FfiErrorCase::DatabaseError, "locked");
  };
  RecordingModel model(core.core(), nullptr, nullptr);
  // Fills the list first, so that the empty list after the second load can be put down to the
  // failure.
  model.loadSessions();
  ASSERT_TRUE(spinUntil([&] { return model.sessions().size() == 1; }));
  model.loadSessions();
  ASSERT_TRUE(spinUntil([&] { return model.sessions().empty(); }));
}

TEST(RecordingSettings, AHeadlessSaveShowsTheCoreErrorAndKeepsTheValuesShown) {
  // The real core, never initialised in this process.
  RecordingSettings settings;
  settings.load();  // fails: nothing changes, nothing shown
  EXPECT_EQ(settings.format(), "wav");
  EXPECT_EQ(settings.effectiveDirectory(), "");
  EXPECT_FALSE(settings.error().has_value());
  settings.pickFormat("wav+aac");
  const std::string error = settings.error().value_or("");
  // rfind with position 0 tests for a prefix, which leaves the rest of the core's message open.
  EXPECT_EQ(error.rfind("Could not save recording settings: NotInitialized(message: \"", 0), 0u) << error;
  // The picked format does not show, because the save failed.
  EXPECT_EQ(settings.format(), "wav");
}

TEST(RecordingSettings, ReadsTheConfigurationLenientlyAndSavesWithTheCurrentValues) {
  std::string answer = R"({"directory": "/sets", "effective_directory": "/sets", "format": "wav+aac"})";
  std::vector<std::pair<std::string, std::string>> saved;
  // Reads answer by reference, so each load sees the text the test set last. Saving records the
  // pair and does not change answer.
  RecordingSettings settings([&] { return answer; },
                             [&](const std::string& d, const std::string& f) { saved.emplace_back(d, f); });
  settings.load();
  EXPECT_EQ(settings.directory().value_or(""), "/sets");
  EXPECT_EQ(settings.format(), "wav+aac");
  settings.chooseFolder(QUrl::fromLocalFile("/new place/"));
  // Replaced before reset(), which saves and then reads the configuration again; the checks below
  // see this new answer.
  answer = R"({"directory": null, "effective_directory": "/data/Recordings", "format": 3})";
  settings.reset();
  EXPECT_FALSE(settings.directory().has_value());
  EXPECT_EQ(settings.effectiveDirectory(), "/data/Recordings");
  // The 3 is not a string, so the format falls back to "wav".
  EXPECT_EQ(settings.format(), "wav");
  settings.pickFormat("wav+aac");
  // The folder loses its trailing slash, and no folder is saved as "". The reset still saves
  // "wav+aac", the format in force before its reload brought "wav"; the third pair is the
  // pickFormat call.
  EXPECT_EQ(saved, (std::vector<std::pair<std::string, std::string>>{
                       {"/new place", "wav+aac"}, {"", "wav+aac"}, {"", "wav+aac"}}));
  // An answer that is not an object keeps the values.
  answer = "[]";
  settings.load();
  EXPECT_EQ(settings.effectiveDirectory(), "/data/Recordings");
}

TEST(LibraryFolders, DecodeAddAndRemoveByExactText) {
  namespace lf = library_folders;
  using V = std::vector<std::string>;
  // One entry that is not a string empties the whole list, as with the sessions. The last row has
  // the JSON escape for a slash, which decodes to a plain one.
  const std::pair<const char*, V> decoded[] = {
      {"", {}},
      {"[]", {}},
      {"not json", {}},
      {R"(["/a", 3])", {}},
      {R"({"a": "/a"})", {}},
      {R"(["\/music\/techno", "/music/house"])", {"/music/techno", "/music/house"}},
  };
  for (const auto& [stored, folders] : decoded) EXPECT_EQ(lf::decode(stored), folders) << stored;
  // Slashes and non-ASCII letters are written as they are, without escapes.
  EXPECT_EQ(lf::encode({"/music/techno", "/m\u00fcsik"}), "[\"/music/techno\",\"/m\u00fcsik\"]");
  // Order is kept and duplicates are dropped, both against the existing folders (/b) and within
  // the new ones (/c).
  EXPECT_EQ(lf::added({"/a", "/b"}, {"/b", "/c", "/c"}), (V{"/a", "/b", "/c"}));
  EXPECT_EQ(lf::removed({"/x", "/y", "/x"}, "/x"), (V{"/y"}));

  LibraryFolders qml;
  EXPECT_EQ(qml.addUrls("", QVariantList{QUrl::fromLocalFile("/music/new/")}), "[\"/music/new\"]");
  // A URL that is not a local file adds nothing, and the stored list comes back as it was.
  EXPECT_EQ(qml.addUrls("[\"/a\"]", QVariantList{QUrl("https://example.com/x")}), "[\"/a\"]");
  // Both "/x" entries go, and the rest is encoded anew, so the escaped slash of "\/y" comes back
  // plain.
  EXPECT_EQ(qml.remove(R"(["/x","\/y","/x"])", "/x"), "[\"/y\"]");
}

}  // namespace
}  // namespace torvex::models

namespace torvex::models {
namespace {

TEST(SettingsModelStats, ReadOnlyTheRealtimeStatsObjectOfASnapshot) {
  // The deck title contains the text of a realtime_stats member with sample_rate 1. A plain search
  // for the key would stop there; the 48000 below shows that the real member was read.
  const auto stats = SettingsModel::parseStats(
      R"({"deck_a": {"title": "\"realtime_stats\": {\"sample_rate\": 1}"}, "clips": [1, 2],
          "realtime_stats": {"sample_rate": 48000, "device_sample_rate": 44100.9, "buffer_frames": 128,
                             "callback_count": 1e300, "underruns": "x", "main_device": "system", "cue_device": null}})");
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->engineSampleRate, 48000);
  EXPECT_EQ(stats->deviceSampleRate, 44100);
  EXPECT_EQ(stats->callbackCount, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(stats->underruns, 0);
  EXPECT_EQ(stats->mainDevice.value_or(""), "system");
  EXPECT_FALSE(stats->cueDevice.has_value());
  // The stats count only as an object directly under a root object. In the last text the outer
  // member is 3, and the object nested under "x" must not take its place.
  for (const char* none : {"", "[]", R"({"realtime_stats": null})", R"({"decks": {}})", R"(["realtime_stats": {}])",
                           R"({"realtime_stats": 3, "x": {"realtime_stats": {}}})"}) {
    EXPECT_FALSE(SettingsModel::parseStats(none).has_value()) << none;
  }
  // Not a snapshot's layout: the member is not last; the full parse finds it.
  const auto inner = SettingsModel::parseStats(R"({"realtime_stats": {"buffer_frames": 64}, "after": 1})");
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->bufferFrames, 64);
}

}  // namespace
}  // namespace torvex::models
