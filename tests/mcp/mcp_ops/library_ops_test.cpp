// The library-side operations behind the tools on a real library, opened in
// the data folder the core is given, and on the process's job table.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/database.h"
#include "ffi_common/core_state.h"
#include "mcp_ops/mcp_ops.h"
#include "prep_jobs/prep_jobs.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex {
namespace {

using nlohmann::json;

// The path is built from the name, so tracks with different names also have different paths. No id
// is set here; the tests use the ids that the insert hands back.
models::Track track_named(const std::string& name) {
  models::Track t;
  t.path = "/music/" + name + ".wav";
  t.title = name;
  t.artist = "Artist";
  return t;
}

// Each test gets its own folder and a core initialised on it. The handle is optional because it
// can only be filled once SetUp has initialised the core.
class LibraryOps : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to succeed before the database is asked for. A failed ASSERT in SetUp makes
    // googletest skip the test body, so the tests can dereference db_ without checking it.
    ASSERT_TRUE(ffi::initialize(dir_.path().string()));
    auto db = ffi::database();
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(db).value());
  }

  // Returns the ids in insertion order. The name counter runs on between calls, so a test that
  // inserts 3 and then 1 gets t0, t1, t2 and then t3, not a second t0.
  std::vector<std::int64_t> insert_tracks(int n) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < n; ++i) ids.push_back(*db_->insert_track(track_named("t" + std::to_string(next_++))));
    return ids;
  }

  // Declared before db_ and therefore destroyed after it, so the database handle is gone before
  // the folder object is.
  test::TempDir dir_;
  std::optional<database::Database> db_;
  int next_ = 0;
};

TEST(TrackPage, SlicesTheListWithItsDefaultsAndBounds) {
  std::vector<models::Track> library(1500);
  // The ids run from 1 to 1500, so the track at index i has id i + 1 and a page's first id shows
  // where the slice began.
  for (std::size_t i = 0; i < library.size(); ++i) library[i].id = static_cast<std::int64_t>(i + 1);
  // An empty optional stands for an argument that was not given. The rows pin a default limit of
  // 200 and a range of 1 to 1000 (0 becomes 1, 5000 becomes 1000). Offset 1400 with limit 500
  // leaves 100 tracks, and offset 2000 is pulled back to the total, 1500, with an empty page.
  struct Case {
    std::optional<std::uint32_t> offset, limit;
    std::size_t total;
    std::uint64_t want_offset, want_limit, want_count;
  } cases[] = {
      {std::nullopt, std::nullopt, 1500, 0, 200, 200}, {std::nullopt, 0, 1500, 0, 1, 1},
      {std::nullopt, 5000, 1500, 0, 1000, 1000},       {1400, 500, 1500, 1400, 500, 100},
      {2000, std::nullopt, 1500, 1500, 200, 0},        {std::nullopt, std::nullopt, 0, 0, 200, 0},
  };
  for (const Case& c : cases) {
    // The optionals hold unsigned values, so an absent one appears in the trace as 4294967295, not
    // -1.
    SCOPED_TRACE(std::to_string(c.offset.value_or(-1)) + "/" + std::to_string(c.limit.value_or(-1)));
    // Each case needs its own copy because the list is moved into the call.
    std::vector<models::Track> tracks(library.begin(), library.begin() + static_cast<std::ptrdiff_t>(c.total));
    const json page = mcp_ops::page_tracks(std::move(tracks), c.offset, c.limit);
    EXPECT_EQ(page["total"], c.total);
    EXPECT_EQ(page["offset"], c.want_offset);
    EXPECT_EQ(page["limit"], c.want_limit);
    EXPECT_EQ(page["count"], c.want_count);
    ASSERT_EQ(page["tracks"].size(), c.want_count);
    // An empty page has no first element to look at. Otherwise offset 1400 must begin with id
    // 1401.
    if (c.want_count > 0) {
      EXPECT_EQ(page["tracks"][0]["id"], c.want_offset + 1);
    }
  }
}

TEST_F(LibraryOps, ReorderNeedsTheWholePlaylistOnceAndSetsTheNewOrder) {
  const auto ids = insert_tracks(3);
  const std::int64_t list = *db_->create_playlist("Set", std::nullopt);
  ASSERT_TRUE(db_->add_tracks_to_playlist(list, ids));
  const std::string prefix =
      "reorder must pass the playlist's full track set exactly once (playlist has 3 tracks, got ";
  // Two ids leave one track out. The next call names all three tracks but repeats ids[0], so
  // covering the whole set is not enough when one comes twice.
  EXPECT_EQ(mcp_ops::playlist_reorder(*db_, list, {ids[2], ids[0]}).error(), prefix + "2)");
  EXPECT_EQ(mcp_ops::playlist_reorder(*db_, list, {ids[2], ids[0], ids[0], ids[1]}).error(), prefix + "4)");
  ASSERT_TRUE(mcp_ops::playlist_reorder(*db_, list, {ids[1], ids[2], ids[0]}));
  const auto answer = mcp_ops::playlist_tracks_json(*db_, list);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["count"], 3);
  EXPECT_EQ((*answer)["playlist_id"], list);
  std::vector<std::int64_t> order;
  for (const auto& t : (*answer)["tracks"]) order.push_back(t["id"].get<std::int64_t>());
  EXPECT_EQ(order, (std::vector<std::int64_t>{ids[1], ids[2], ids[0]}));

  // Adding keeps a member in its place and appends the rest; removing
  // renumbers what stays.
  const auto more = insert_tracks(1);
  // The list is now ids[1], ids[2], ids[0]. ids[0] is already in it and stays third while more[0]
  // goes to the end; taking out ids[2] then leaves ids[1], ids[0], more[0].
  ASSERT_TRUE(mcp_ops::playlist_add_tracks(*db_, list, std::vector<std::int64_t>{ids[0], more[0]}));
  ASSERT_TRUE(mcp_ops::playlist_remove_tracks(*db_, list, std::vector<std::int64_t>{ids[2]}));
  order.clear();
  const auto edited = mcp_ops::playlist_tracks_json(*db_, list);
  ASSERT_TRUE(edited) << edited.error();
  for (const auto& t : (*edited)["tracks"]) order.push_back(t["id"].get<std::int64_t>());
  EXPECT_EQ(order, (std::vector<std::int64_t>{ids[1], ids[0], more[0]}));
}

TEST_F(LibraryOps, SmartPlaylistsAreReadOnlyAndMissingOnesNamed) {
  const auto ids = insert_tracks(2);
  const std::int64_t smart = *db_->create_smart_playlist("Smart", R"({"bpm_min": 100})");
  // The rules are valid JSON but an array, not an object. Creation accepts them, and the error
  // appears only when the tracks are read.
  const std::int64_t broken = *db_->create_smart_playlist("Broken", "[1, 2]");
  const std::string refusal =
      "playlist " + std::to_string(smart) + ": is a smart playlist \u2014 rule-driven and read-only via MCP";
  EXPECT_EQ(mcp_ops::playlist_add_tracks(*db_, smart, ids).error(), refusal);
  EXPECT_EQ(mcp_ops::playlist_remove_tracks(*db_, smart, ids).error(), refusal);
  EXPECT_EQ(mcp_ops::playlist_reorder(*db_, smart, ids).error(), refusal);
  // None of the refused edits may have stored a track.
  EXPECT_TRUE(db_->get_playlist_tracks(smart)->empty());

  EXPECT_EQ(mcp_ops::playlist_tracks_json(*db_, 999).error(), "playlist 999 not found: Query returned no rows");
  EXPECT_EQ(mcp_ops::require_manual_playlist(*db_, 999).error(), "playlist 999 not found: Query returned no rows");
  const auto unreadable = mcp_ops::playlist_tracks_json(*db_, broken);
  ASSERT_FALSE(unreadable);
  // rfind with position 0 tests for a prefix, which leaves the parser's own wording after it free.
  EXPECT_EQ(unreadable.error().rfind("cannot parse playlist rules: ", 0), 0u) << unreadable.error();

  // Unreadable rules in one playlist must not stop the listing. Smart was created first yet is
  // expected at index 1, so the order is not that of creation.
  const auto listed = mcp_ops::playlists_json(*db_);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["count"], 2);
  EXPECT_EQ((*listed)["playlists"][1]["name"], "Smart");
  EXPECT_EQ((*listed)["playlists"][1]["is_smart"], true);
  EXPECT_EQ((*listed)["playlists"][1]["track_count"], 0);
  EXPECT_EQ((*listed)["playlists"][1]["description"], nullptr);
}

TEST_F(LibraryOps, AJobStartsOnlyWhenNoneRunsAndFoldersMustBeAbsolute) {
  EXPECT_EQ(*mcp_ops::validate_import_folders({}), "folders must not be empty \u2014 pass at least one absolute path");
  // One relative path refuses the whole request, even beside an absolute one, and no job may be
  // left active afterwards.
  EXPECT_EQ(mcp_ops::start_prep_import(dir_.path(), {"/music", "music"}).error(),
            "library folder must be an absolute path: music");
  EXPECT_FALSE(prep_jobs::active_job_id());

  const auto folder = dir_ / "incoming";
  std::filesystem::create_directories(folder);
  // The import must still be running when the scan is requested just below, since only an active
  // job brings about that refusal.
  for (int i = 0; i < 24; ++i) test::write_tone_wav(folder / ("tone" + std::to_string(i) + ".wav"), 2.0);
  const auto job = mcp_ops::start_prep_import(dir_.path(), {folder.string()});
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(mcp_ops::start_prep_duplicate_scan(dir_.path()).error(),
            "a prep job is already running (job " + std::to_string(*job) +
                " \u2014 import); wait for it to finish or cancel it");
  // The job runs in the background, so its state and the imported tracks are read only once no job
  // is active.
  ASSERT_TRUE(test::wait_until([] { return !prep_jobs::active_job_id(); }, std::chrono::seconds(60)));
  EXPECT_EQ((*prep_jobs::job_status(*job))["state"], "done");
  EXPECT_EQ(db_->get_all_tracks()->size(), 24u);
  const auto scan = mcp_ops::start_prep_duplicate_scan(dir_.path());
  ASSERT_TRUE(scan) << scan.error();
  // Job ids grow within the process, so a later job has a higher one.
  EXPECT_GT(*scan, *job);
  // Waiting again keeps the scan from still running while the group is resolved and the fixture is
  // torn down.
  ASSERT_TRUE(test::wait_until([] { return !prep_jobs::active_job_id(); }, std::chrono::seconds(60)));

  mcp_params::PrepDuplicateResolveParams resolve;
  resolve.group_id = 999;
  resolve.keep_track_id = 1;
  EXPECT_EQ(mcp_ops::resolve_duplicates(*db_, dir_.path(), resolve).error(), "duplicate group 999 not found");
}

}  // namespace
}  // namespace torvex
