// The library and track lookup tools through dispatch_tool, on a library in
// a temporary data folder: paging, path and id lookups, the search and the
// Camelot lookup, and what each answers before the core is initialised.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "agent_loop/agent_loop.h"
#include "assistants/agent_loop/tool_answers.h"
#include "database/database.h"
#include "ffi_common/core_state.h"
#include "models/beatgrid.h"
#include "models/models.h"
#include "support/temp_dir.h"
#include "support/tracks.h"

namespace torvex::agent_loop {
namespace {

using nlohmann::json;

// "007" for track 7: the paths and artists of the tracks sort in their order.
std::string numbered(std::size_t i) {
  // A 64-bit number has at most 20 digits, so 32 characters are enough.
  char buffer[32];
  // Text order matches number order only up to 999: "1000" would sort before "999". Keep the track
  // counts in these tests below that.
  std::snprintf(buffer, sizeof buffer, "%03zu", i);
  return buffer;
}

class LibraryTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before ffi::database(), which hands out the library of the initialised core.
    ASSERT_TRUE(ffi::initialize(tmp_.path().string()));
    auto db = ffi::database();
    ASSERT_TRUE(db);
    // The handle exists only once the core is up, so the member is an optional that is filled
    // here.
    db_.emplace(std::move(*db));
  }

  // `n` tracks whose artists sort in insertion order; answers their ids.
  std::vector<std::int64_t> add_tracks(std::size_t n) {
    std::vector<std::int64_t> ids;
    // All rows go in under one write transaction and become visible to the tools together at the
    // commit.
    auto transaction = db_->begin_write();
    EXPECT_TRUE(transaction);
    for (std::size_t i = 0; i < n; ++i) {
      models::Track track = test::minimal_track("/music/" + numbered(i) + ".wav", "Song " + numbered(i));
      track.artist = "Artist " + numbered(i);
      auto id = db_->insert_track(track);
      // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile in a
      // function that returns one.
      EXPECT_TRUE(id) << id.error().to_string();
      if (id) ids.push_back(*id);
    }
    EXPECT_TRUE(transaction->commit());
    return ids;
  }

  // Declared before the database handle: members are destroyed in reverse order, so the handle is
  // gone before its folder.
  test::TempDir tmp_;
  std::optional<database::Database> db_;
};

TEST_F(LibraryTools, TheWholeLibraryComesInPagesOfTheRequestedSizeWithinItsLimits) {
  add_tracks(450);
  struct Case {
    json args;
    // What the page must report, which is the offset and limit after they were brought into range
    // and not as they were asked for.
    std::uint64_t offset, limit, count;
  };
  // With 450 tracks the limit is 200 by default and held to 1..1000, and an offset past the end
  // becomes 450. The count is what remains, at most the limit: offset 440 with limit 20 gives 10,
  // and offset 400 gives 50. An argument that does not count is replaced by its default on its own
  // and fails nothing.
  const Case cases[] = {
      {json::object(), 0, 200, 200},
      {{{"offset", 400}}, 400, 200, 50},
      {{{"offset", 450}}, 450, 200, 0},
      {{{"offset", 9000}}, 450, 200, 0},
      // Past 2^32 the offset saturates rather than wrapping to 5.
      {{{"offset", (std::uint64_t{1} << 32) + 5}}, 450, 200, 0},
      {{{"limit", 0}}, 0, 1, 1},
      {{{"limit", 5000}}, 0, 1000, 450},
      {{{"limit", (std::uint64_t{1} << 32) + 3}}, 0, 1000, 450},
      {{{"offset", 440}, {"limit", 20}}, 440, 20, 10},
      // Only a JSON integer counts: text, fractions and negatives are absent.
      {{{"limit", "20"}}, 0, 200, 200},
      {{{"limit", 20.5}, {"offset", -3}}, 0, 200, 200},
      {json::array({1, 2}), 0, 200, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const json page = test::tool_value(dispatch_tool("library_all", c.args));
    EXPECT_EQ(page["total"], 450);
    EXPECT_EQ(page["offset"], c.offset);
    EXPECT_EQ(page["limit"], c.limit);
    EXPECT_EQ(page["count"], c.count);
    // Fatal, because the lines below index into the list and must not do so when it is shorter
    // than expected.
    ASSERT_EQ(page["tracks"].size(), c.count);
    // An empty page has no first row, and the unsigned count - 1 would wrap round to a huge index.
    if (c.count > 0) {
      // Each path carries its number, so the first and last row prove where the page lies: offset
      // 400 runs from 400.wav to 449.wav.
      EXPECT_EQ(page["tracks"][0]["path"], "/music/" + numbered(c.offset) + ".wav");
      EXPECT_EQ(page["tracks"][c.count - 1]["path"], "/music/" + numbered(c.offset + c.count - 1) + ".wav");
    }
  }
}

TEST_F(LibraryTools, AnalysisOfATrackAnswersItsRowAndItsGridOrNull) {
  const auto ids = add_tracks(3);
  models::BeatgridResult grid;
  grid.beats.push_back(models::Beat{});
  grid.bpm = 124.0;
  grid.confidence = 0.75;
  // Only the first track gets a grid here; the second never does and serves as the case without
  // one.
  ASSERT_TRUE(db_->save_beatgrid(ids[0], grid));

  const json with_grid = test::tool_value(dispatch_tool("analysis_track", {{"trackId", ids[0]}}));
  EXPECT_EQ(with_grid["track"]["path"], "/music/000.wav");
  EXPECT_EQ(with_grid["track"]["id"], ids[0]);
  EXPECT_EQ(with_grid["beatgrid"], models::to_json_value(grid));
  EXPECT_EQ(with_grid["beatgrid"]["confidence"], 0.75);

  const json without = test::tool_value(dispatch_tool("analysis_track", {{"trackId", ids[1]}}));
  EXPECT_EQ(without["track"]["path"], "/music/001.wav");
  EXPECT_TRUE(without["beatgrid"].is_null());
  // The beatgrid key stays in the answer as null, so a caller finds the same two members either
  // way.
  EXPECT_EQ(without.size(), 2u);

  // A stored grid that no longer reads is left out as well.
  ASSERT_TRUE(db_->save_beatgrid(ids[2], grid));
  {
    // The block limits how long the connection is held, so it is released before the next tool
    // needs the library.
    auto conn = db_->lock_conn();
    ASSERT_TRUE(conn);
    // There is no WHERE clause, so both stored grids are spoiled; only the third track is read
    // afterwards.
    ASSERT_EQ(sqlite3_exec(conn->get(), "UPDATE beatgrids SET beats = 'not json'", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  const json unreadable = test::tool_value(dispatch_tool("analysis_track", {{"trackId", ids[2]}}));
  EXPECT_EQ(unreadable["track"]["path"], "/music/002.wav");
  EXPECT_TRUE(unreadable["beatgrid"].is_null());

  // An id that names no row, and ids that read as 0.
  for (const json& args :
       {json{{"trackId", 999}}, json::object(), json{{"trackId", std::to_string(ids[0])}}, json{{"trackId", 1.5}}}) {
    // An id of the wrong type is not reported as a bad argument. The text form of a real id fails
    // just like 999, so callers must send an integer.
    EXPECT_EQ(test::tool_error_text(dispatch_tool("analysis_track", args)), "db_error: Query returned no rows")
        << args.dump();
  }
}

TEST_F(LibraryTools, LookupByPathAnswersTheRowOrNull) {
  add_tracks(1);
  const json known = test::tool_value(dispatch_tool("track_by_path", {{"path", "/music/000.wav"}}));
  // The row sits under a track key, and an unknown path gives the same key with null, not an
  // error.
  EXPECT_EQ(known["track"]["title"], "Song 000");
  // Paths are used exactly as given.
  for (const char* path : {"/music/000.wav ", "/music/missing.wav", ""}) {
    EXPECT_EQ(test::tool_value(dispatch_tool("track_by_path", {{"path", path}})), (json{{"track", nullptr}})) << path;
  }
}

TEST_F(LibraryTools, SearchPassesTheLibrarysSearchDocumentOn) {
  add_tracks(3);
  const json found = test::tool_value(dispatch_tool("library_search", {{"query", "Song 001"}}));
  ASSERT_TRUE(found.is_object()) << found.dump();
  // The answer is an object with these four members and not a bare list of tracks.
  for (const char* key : {"tracks", "count", "exact", "hint"}) EXPECT_TRUE(found.contains(key)) << key;
  ASSERT_FALSE(found["tracks"].empty());
  // Only the first hit is pinned, which leaves the search free to return weaker matches after the
  // exact title.
  EXPECT_EQ(found["tracks"][0]["path"], "/music/001.wav");
  EXPECT_EQ(found["count"], found["tracks"].size());

  // A missing query finds nothing; it does not fall back to the whole library.
  const json none = test::tool_value(dispatch_tool("library_search", json::object()));
  EXPECT_EQ(none["count"], 0);
  EXPECT_TRUE(none["tracks"].empty());
}

TEST(LibraryToolsCamelot, AKeyGetsItsCodeAndColourAndTheKeyAsRead) {
  // The lookup works on the text alone, so these are plain tests without the library fixture.
  const json minor = test::tool_value(dispatch_tool("camelot_for_key", {{"key", "A Minor"}}));
  EXPECT_EQ(minor["camelot"], "8A");
  EXPECT_TRUE(minor["color"].is_string());
  EXPECT_EQ(minor["key"], "A Minor");
  EXPECT_EQ(minor.size(), 3u);

  // A key that is not recognised is no failure: code and colour are null and the text is still
  // echoed.
  EXPECT_EQ(test::tool_value(dispatch_tool("camelot_for_key", {{"key", "not a key"}})),
            (json{{"camelot", nullptr}, {"color", nullptr}, {"key", "not a key"}}));
  // A missing key reads as empty text, and the echo shows that.
  EXPECT_EQ(test::tool_value(dispatch_tool("camelot_for_key", json::object())),
            (json{{"camelot", nullptr}, {"color", nullptr}, {"key", ""}}));
}

TEST(LibraryToolsUninitialised, EveryLibraryToolNamesTheMissingInitialisation) {
  // The arguments are all well formed, so the missing initialisation is the only thing left to
  // complain about. The fixture must not be used here, because its SetUp initialises the core.
  for (const auto& [tool, args] : std::vector<std::pair<std::string, json>>{
           {"library_all", json::object()},
           {"analysis_track", {{"trackId", 1}}},
           {"library_search", {{"query", "x"}}},
           {"track_by_path", {{"path", "/music/a.wav"}}},
       }) {
    EXPECT_EQ(test::tool_error_text(dispatch_tool(tool, args)), test::kToolNotInitialized) << tool;
  }
  // The Camelot lookup needs no library.
  EXPECT_EQ(test::tool_value(dispatch_tool("camelot_for_key", {{"key", "C Major"}}))["camelot"], "8B");
}

}  // namespace
}  // namespace torvex::agent_loop
