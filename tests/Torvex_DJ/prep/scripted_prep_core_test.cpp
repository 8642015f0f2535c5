// The scripted preparation core: its call lines, its empty answers (which
// the records must read), answers and failures from the table, and the seed
// that QML's default-made models pick up.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "prep/prep_model.h"
#include "prep/testing/scripted_prep_core.h"
#include "shell/prep_records.h"
#include "support/qt_wait.h"

namespace {

using torvex::models::PrepModel;
using torvex::models::PrepViewSeed;
using torvex::models::ScriptedPrepCore;

// Pairs a call with the line it must leave behind. The call's result is dropped, as only the
// record matters here.
struct CallCase {
  const char* expected;
  std::function<void(ScriptedPrepCore&)> call;
};

TEST(ScriptedPrepCore, RecordsEachCallAsOneLineInCallOrder) {
  // A line is the method name followed by its arguments with one space between them: lists are
  // joined by commas, flags are 1 or 0, an absent optional is "none" and text goes in without
  // quotes. The search for a single space therefore ends in two spaces, the separator and the
  // argument. The largest 64-bit job id shows that ids are written unsigned.
  const std::vector<CallCase> cases = {
      {"playlistReorder 7 2,3,1",
       [](ScriptedPrepCore& c) {
         c.playlistReorder(7, {2, 3, 1});
       }},
      {"duplicateResolve 4 12 1", [](ScriptedPrepCore& c) { c.duplicateResolve(4, 12, true); }},
      {"crateCreate Deep House none", [](ScriptedPrepCore& c) { c.crateCreate("Deep House", std::nullopt); }},
      {"crateMove 3 9", [](ScriptedPrepCore& c) { c.crateMove(3, 9); }},
      {"crateSetColor 3 none", [](ScriptedPrepCore& c) { c.crateSetColor(3, std::nullopt); }},
      {"crateTracks 5 0", [](ScriptedPrepCore& c) { c.crateTracks(5, false); }},
      {"crateQuery {\"field\":\"bpm\"} 50", [](ScriptedPrepCore& c) { c.crateQuery(R"({"field":"bpm"})", 50U); }},
      {"analyzeStart 1", [](ScriptedPrepCore& c) { c.analyzeStart(true); }},
      {"duplicatesScanStart", [](ScriptedPrepCore& c) { c.duplicatesScanStart(); }},
      {"jobStatus 18446744073709551615", [](ScriptedPrepCore& c) { c.jobStatus(18446744073709551615ULL); }},
      {"importStart [\"/music/a b\"]", [](ScriptedPrepCore& c) { c.importStart(R"(["/music/a b"])"); }},
      {"librarySearch  ", [](ScriptedPrepCore& c) { c.librarySearch(" "); }},
  };
  ScriptedPrepCore core;
  std::vector<std::string> expected;
  for (const CallCase& c : cases) {
    c.call(core);
    expected.emplace_back(c.expected);
  }
  // Compares the whole list, so an extra line, a lost one or a changed order fails as well as a
  // wrong text.
  EXPECT_EQ(core.calls(), expected);
  core.clearCalls();
  EXPECT_TRUE(core.calls().empty());
}

TEST(ScriptedPrepCore, EmptyAnswersReadAsTheirRecords) {
  namespace m = torvex::models;
  ScriptedPrepCore core;
  EXPECT_TRUE(m::PrepLibraryStats::decode(std::string_view(core.libraryStats())));
  EXPECT_TRUE(m::PrepKeyStatus::decode(std::string_view(core.acoustidKeyStatus())));
  const auto active = m::PrepActiveJob::decode(std::string_view(core.activeJob()));
  ASSERT_TRUE(active);
  // No active job is still a readable record, one whose job id is absent; it is not a decoding
  // failure.
  EXPECT_FALSE(active->jobId);
  const auto status = m::PrepJobStatus::decode(std::string_view(core.jobStatus(9)));
  ASSERT_TRUE(status);
  // The empty status repeats the id it was asked about and reports "done", so a caller that waits
  // for a job to end finds it ended at the first question.
  EXPECT_EQ(status->jobId, 9U);
  EXPECT_EQ(status->state, "done");
  EXPECT_TRUE(m::PrepDuplicateGroupList::decode(std::string_view(core.duplicateGroups())));
  EXPECT_TRUE(m::PrepCrateList::decode(std::string_view(core.crateList())));
  EXPECT_TRUE(m::PrepTagList::decode(std::string_view(core.tagList())));
  EXPECT_TRUE(m::PrepPlaylistList::decode(std::string_view(core.playlistList())));
  EXPECT_TRUE(m::PrepTrackList::decode(std::string_view(core.crateTracks(1, true))));
  EXPECT_TRUE(m::PrepTrackList::decode(std::string_view(core.playlistTracks(1))));
  EXPECT_TRUE(m::PrepTrackList::decode(std::string_view(core.librarySearch("x"))));
  EXPECT_TRUE(m::CrateQueryPreview::decode(std::string_view(core.crateQuery("{}", std::nullopt))));
  EXPECT_EQ(core.crateRules(1), "null");
  // Starting a job without a scripted answer gives job id 1, while creating a crate or playlist
  // gives id 0.
  EXPECT_EQ(core.importStart("[]"), 1U);
  EXPECT_EQ(core.duplicatesScanStart(), 1U);
  EXPECT_EQ(core.crateCreate("a", std::nullopt), 0);
  EXPECT_EQ(core.playlistCreate("a"), 0);
}

TEST(ScriptedPrepCore, AnswersFromTheTableAndFailuresWin) {
  ScriptedPrepCore core;
  core.setAnswer("crateList", R"({"count":1,"crates":[]})");
  // Answers are held as text even for calls that return a number, which is converted at the time
  // of the call.
  core.setAnswer("playlistCreate", "42");
  core.setAnswer("enrichStart", "7");
  EXPECT_EQ(core.crateList(), R"({"count":1,"crates":[]})");
  EXPECT_EQ(core.playlistCreate("Set"), 42);
  EXPECT_EQ(core.enrichStart(false), 7U);

  core.setAnswer("crateCreate", "twelve");
  // A text that is no number surfaces as std::invalid_argument and not as FfiError, so a mistake
  // in the script cannot pass for a scripted failure of the core.
  EXPECT_THROW(core.crateCreate("x", std::nullopt), std::invalid_argument);

  core.setFailure("crateList", "database is locked", torvex::bindings::FfiErrorCase::DatabaseError);
  try {
    core.crateList();
    // FAIL records the failure and returns from the test. It does not throw, so the handler below
    // cannot swallow it.
    FAIL() << "no failure thrown";
  } catch (const torvex::bindings::FfiError& e) {
    EXPECT_EQ(e.kind(), torvex::bindings::FfiErrorCase::DatabaseError);
    EXPECT_EQ(e.message(), "database is locked");
  }
  core.setFailure("jobCancel", "no such job");
  EXPECT_THROW(core.jobCancel(3), torvex::bindings::FfiError);
  core.clearFailure("crateList");
  // Clearing the failure brings back the answer set at the start, so setFailure only covers an
  // answer and does not erase it.
  EXPECT_EQ(core.crateList(), R"({"count":1,"crates":[]})");
  // Failed calls are recorded too.
  EXPECT_EQ(core.calls().back(), "crateList");
  EXPECT_EQ(core.calls()[core.calls().size() - 2], "jobCancel 3");
}

TEST(ScriptedPrepCore, ModelsMadeForQmlRunOverTheInstalledSeed) {
  PrepViewSeed seed;
  seed.answers["libraryStats"] =
      R"({"total":12,"missing_bpm":3,"missing_key":0,"missing_fingerprint":0,"unenriched":0,"missing_art":0})";
  seed.failures["playlistList"] = "the library is busy";
  // Has to happen before the model is made, since a default-made model picks up whatever seed is
  // installed at that moment.
  PrepViewSeed::install(seed);
  {
    // The inner scope ends the model's life before the seed is taken away below.
    PrepModel model;
    model.appeared();
    // Waits for both results, since the stats and the failed playlist load need not arrive
    // together. ASSERT ends the test on a timeout, so the error dereferenced below is known to
    // exist.
    ASSERT_TRUE(
        torvex::test::spinUntil([&] { return model.stats().total == 12 && model.lastError().has_value(); }, 5000));
    EXPECT_EQ(*model.lastError(), "playlists: StateUnavailable(message: \"the library is busy\")");
    model.disappeared();
  }
  // The installed seed outlives the test body, so it is removed here; otherwise models made by
  // later tests in the same process would run over it.
  PrepViewSeed::install(std::nullopt);
  EXPECT_FALSE(PrepViewSeed::current());
}

}  // namespace
