// The statistics commands on a library in a private data folder.

#include "stats_commands/stats_commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/database.h"
#include "shell_library.h"
#include "support/test_shell.h"
#include "support/tracks.h"

namespace torvex::stats_commands {
namespace {

using nlohmann::ordered_json;

// Checks the statistics commands against a small seeded library and the single cached record they
// answer from. SetUp adds four tracks at 100, 107, 114 and 121 BPM with 0, 1, 2 and 3 plays, and
// the tests count on those numbers. The commands reach the library through shell_, while db_ seeds
// it and edits the cache row behind their back to make it expired or unreadable. A test has to ask
// for the statistics once before it spoils the row, since that call is what fills it.
class StatsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_shell_library(shell_);
    ASSERT_TRUE(db_);
    for (int i = 0; i < 4; ++i) add(100.0f + 7.0f * static_cast<float>(i), i);
  }
  std::int64_t add(float bpm, int plays) {
    // The counter gives each track its own path, including those a test adds after SetUp.
    auto t = test::minimal_track("/m/" + std::to_string(next_++) + ".mp3");
    t.bpm = bpm;
    const auto id = *db_->insert_track(t);
    for (int p = 0; p < plays; ++p) EXPECT_TRUE(db_->record_play(id, std::nullopt));
    return id;
  }
  // Ages the record by moving its expiry into the past, so no test has to wait. An assertion
  // failing in here leaves only this helper, not the test that called it.
  void expire_cache() {
    auto conn = db_->lock_conn();
    ASSERT_EQ(sqlite3_exec(conn->get(), "UPDATE statistics_cache SET expires_at = '2000-01-01T00:00:00+00:00'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }

  test::TestShell shell_;
  std::optional<database::Database> db_;
  int next_ = 0;
};

TEST_F(StatsCommands, TheCachedRecordIsAnsweredUntilARecalculationIsForced) {
  EXPECT_EQ(get_statistics_metadata(shell_)->dump(),
            R"({"has_cache":false,"is_valid":false,"calculated_at":null,"expires_at":null,"track_count":null})");
  auto first = get_library_statistics(shell_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["total_tracks"], 4);
  EXPECT_TRUE(is_statistics_cache_valid(shell_)->get<bool>());
  const auto meta = *get_statistics_metadata(shell_);
  EXPECT_TRUE(meta["is_valid"].get<bool>());
  EXPECT_EQ(meta["track_count"], 4);

  add(150.0f, 0);
  // One more track is the only change, so validity depends on the library as well as on age: the
  // record counted 4 and there are now 5.
  EXPECT_FALSE(is_statistics_cache_valid(shell_)->get<bool>());
  expire_cache();
  auto stale = get_library_statistics(shell_, 5.0);
  EXPECT_EQ(*stale, *first) << "neither age, size nor bin size make it compute";
  EXPECT_EQ((*stale)["bpm_distribution"]["bin_size"], 10.0);

  // The last argument forces the calculation, and only now does the bin size of 5.0 take effect.
  auto fresh = get_library_statistics(shell_, 5.0, true);
  EXPECT_EQ((*fresh)["total_tracks"], 5);
  EXPECT_EQ((*fresh)["bpm_distribution"]["bin_size"], 5.0);
  EXPECT_EQ(*get_library_statistics(shell_), *fresh) << "the recalculation replaced the row";

  EXPECT_TRUE(invalidate_statistics_cache(shell_)->is_null());
  EXPECT_TRUE(invalidate_statistics_cache(shell_)->is_null()) << "no row is fine";
  EXPECT_FALSE((*get_statistics_metadata(shell_))["has_cache"].get<bool>());
}

TEST_F(StatsCommands, AnUnreadableCachedRecordIsRecomputed) {
  ASSERT_TRUE(get_library_statistics(shell_));
  {
    // The block gives the connection back before the command runs and db_ is used again.
    auto conn = db_->lock_conn();
    // Still well-formed JSON, but without the fields of the record, so parsing alone would not
    // notice it.
    ASSERT_EQ(sqlite3_exec(conn->get(), "UPDATE statistics_cache SET data_json = '{\"nope\":1}'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
  }
  auto answer = get_library_statistics(shell_);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["total_tracks"], 4);
  // The recomputed record has to replace the broken row, not just be returned.
  EXPECT_NE(db_->get_cached_statistics()->value().data_json.find("total_tracks"), std::string::npos);
}

TEST_F(StatsCommands, TopTracksAreThePlayedOnesUpToTheLimit) {
  EXPECT_EQ(*get_top_tracks(shell_, 0), ordered_json::array());
  const auto top = *get_top_tracks(shell_);
  // The seeded plays of 0, 1, 2 and 3 leave three tracks with at least one.
  ASSERT_EQ(top.size(), 3u) << "a track never played is never a top track";
  EXPECT_EQ(get_top_tracks(shell_, 2)->size(), 2u);
  // A bin size of 0.0 has to give an object too, not an error.
  for (const auto& answer : {get_bpm_distribution(shell_, 0.0), get_key_distribution(shell_), get_genre_breakdown(shell_),
                             get_energy_distribution(shell_), get_timeline_stats(shell_)}) {
    EXPECT_TRUE(answer && answer->is_object()) << (answer ? answer->dump() : answer.error());
  }
}

TEST(StatsCommandsWithoutFolder, EveryCommandFailsWithTheOpenErrorAndMakesNoFolder) {
  test::TestShell shell;
  for (const auto& answer : {get_library_statistics(shell), get_top_tracks(shell), is_statistics_cache_valid(shell),
                             get_statistics_metadata(shell)}) {
    ASSERT_FALSE(answer);
    // npos is the wanted result here: the open error is passed on without the prefix that the
    // search commands add.
    EXPECT_EQ(answer.error().rfind("Failed to", 0), std::string::npos) << "no prefix: " << answer.error();
  }
  EXPECT_FALSE(std::filesystem::exists(shell.data_dir()));
  // The path can be worked out without the folder existing.
  EXPECT_EQ(get_db_path(shell).value(), shell.library());
  test::TestShell failing(std::string("no home"));
  EXPECT_EQ(get_library_statistics(failing).error(), "Failed to get app data dir: no home");
}

}  // namespace
}  // namespace torvex::stats_commands
