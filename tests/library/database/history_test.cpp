/*
 * Tests three kinds of usage records in the library database: plays of tracks, saved searches with
 * their use counts, and the history of executed searches. Recording a play writes a history row
 * and then updates the counters on the track, so the two can be cleared, or fail, separately.
 * Saved searches and search history are independent of each other. Old time stamps and a failing
 * update are set up through the raw connection.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "foundation/time.h"
#include "library/database/db_fixture.h"

namespace torvex::database {
namespace {

using PlayHistory = test::LibraryTest;
using SavedSearches = test::LibraryTest;
using SearchHistoryRows = test::LibraryTest;

using Ids = std::vector<std::int64_t>;

TEST_F(PlayHistory, PlaysListNewestFirstAndRaiseThePlayCount) {
  const auto a = insert(test::minimal_track("/m/a.wav"));
  const auto b = insert(test::minimal_track("/m/b.wav"));
  ASSERT_TRUE(db().record_play(a, std::string_view("set-1")));
  ASSERT_TRUE(db().record_play(b, std::nullopt));
  ASSERT_TRUE(db().record_play(a, std::string_view("set-1")));

  EXPECT_EQ(db().get_session_plays("set-1").value(), (Ids{a, a})) << "a track played twice is listed twice";
  EXPECT_EQ(db().get_track(a).value().play_count, 2);
  // SQLite returns 1 when the two stamps are equal. The newest play of all belongs to this track,
  // so its last_played must be that same stamp.
  EXPECT_EQ(raw().text("SELECT last_played = (SELECT MAX(played_at) FROM play_history) FROM tracks WHERE id = " +
                       std::to_string(a)),
            "1");
  EXPECT_EQ(db().get_recent_plays(-1).value(), (Ids{a, b, a})) << "a negative limit means all";
  EXPECT_EQ(db().get_recent_plays(2).value(), (Ids{a, b}));
  EXPECT_TRUE(db().get_recent_plays(0).value().empty());
  EXPECT_TRUE(db().get_session_plays("").value().empty()) << "a play without session is in no session";

  // Removes both plays of the first track and leaves the one recorded without a session.
  ASSERT_TRUE(db().clear_session_history("set-1"));
  EXPECT_EQ(db().get_recent_plays(-1).value(), (Ids{b}));
  ASSERT_TRUE(db().record_play(a, std::nullopt));
  ASSERT_TRUE(db().delete_track(a));
  EXPECT_EQ(db().get_recent_plays(-1).value(), (Ids{b})) << "plays go with their track";
  ASSERT_TRUE(db().clear_all_history());
  EXPECT_EQ(db().get_total_plays().value(), 0);
  // The count is a column of the track, not a sum over the history, so it stays at 1 with no plays
  // left.
  EXPECT_EQ(db().get_track(b).value().play_count, 1) << "clearing keeps the play counts";
}

TEST_F(PlayHistory, APlayOfAnUnknownTrackWritesNothing) {
  const auto played = db().record_play(42, std::nullopt);
  ASSERT_FALSE(played);
  EXPECT_TRUE(played.error().is_constraint()) << played.error().to_string();
  EXPECT_EQ(db().get_total_plays().value(), 0);
}

// The history row is written before the counter and is not rolled back when the counter update
// fails. After such an error there is one play in the history while the track still counts 0.
TEST_F(PlayHistory, AFailedCounterUpdateKeepsTheHistoryRow) {
  const auto a = insert(test::minimal_track("/m/a.wav"));
  // A trigger belongs to the database file, so one created on this connection also stops updates
  // made through the handle.
  raw().exec("CREATE TRIGGER refuse BEFORE UPDATE OF play_count ON tracks BEGIN SELECT RAISE(ABORT, 'no'); END");
  const auto played = db().record_play(a, std::nullopt);
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().to_string(), "no");
  EXPECT_EQ(db().get_total_plays().value(), 1);
  EXPECT_EQ(db().get_track(a).value().play_count, 0);
}

TEST_F(SavedSearches, MostUsedFirstThenByName) {
  const auto b = db().save_search("b", "bpm:120", std::nullopt).value();
  const auto a = db().save_search("a", "key:8A", std::string_view("harmonic")).value();
  const auto c = db().save_search("c", "genre:house", std::nullopt).value();
  const auto fresh = db().get_saved_search(c).value();
  EXPECT_EQ(fresh.use_count, 0);
  EXPECT_FALSE(fresh.last_used_at);
  // Both searches find the same position when the key is directly followed by a plain 0.
  EXPECT_EQ(foundation::to_json_text(fresh).find(R"("use_count":0,)"),
            foundation::to_json_text(fresh).find("\"use_count\""));
  // Five uses put "a" first; "b" and "c" tie at two each, so their names decide.
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(db().increment_search_use_count(a));
  for (const auto id : {b, b, c, c}) ASSERT_TRUE(db().increment_search_use_count(id));
  ASSERT_TRUE(db().increment_search_use_count(999)) << "an unknown id changes nothing";

  std::vector<std::pair<std::string, std::int64_t>> listed;
  for (const auto& s : db().get_saved_searches().value()) listed.emplace_back(s.name, s.use_count);
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::int64_t>>{{"a", 5}, {"b", 2}, {"c", 2}}));
  const auto used = db().get_saved_search(a).value();
  EXPECT_EQ(used.description, "harmonic");
  ASSERT_TRUE(used.last_used_at);
  EXPECT_TRUE(foundation::parse_rfc3339(*used.last_used_at));

  // Names of saved searches are unique, and a second save is refused instead of replacing the
  // first.
  const auto twice = db().save_search("a", "other", std::nullopt);
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().is_constraint());
  ASSERT_TRUE(db().add_to_search_history("q", 1));
  ASSERT_TRUE(db().delete_saved_search(a));
  EXPECT_EQ(db().get_saved_search(a).error().to_string(), "Query returned no rows");
  // A second delete reports the missing row, while raising the use count of an unknown id is
  // accepted silently.
  EXPECT_EQ(db().delete_saved_search(a).error().to_string(), "Query returned no rows");
  EXPECT_EQ(db().get_search_history(-1).value().size(), 1u) << "the history is not touched";
  ASSERT_TRUE(db().clear_search_history());
  EXPECT_EQ(db().get_saved_searches().value().size(), 2u) << "nor are the saved searches";
}

TEST_F(SearchHistoryRows, NewestFirstAndOldEntriesCutByDays) {
  for (const char* q : {"one", "two", "three"}) ASSERT_TRUE(db().add_to_search_history(q, 7));
  // Stamps of the past, days back from now.
  const auto now = foundation::now_instant().seconds;
  // A day is counted as 86400 seconds, so 40 days back is 3456000 seconds before now.
  auto days_ago = [&](int days) { return foundation::format_rfc3339(now - days * 86400, 0); };
  raw().exec("UPDATE search_history SET executed_at = '" + days_ago(40) + "' WHERE query = 'one'");
  raw().exec("UPDATE search_history SET executed_at = '" + days_ago(10) + "' WHERE query = 'two'");

  const auto latest = db().get_search_history(2).value();
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest[0].query, "three");
  EXPECT_EQ(latest[1].query, "two");
  EXPECT_EQ(latest[0].result_count, 7u);

  // With a limit of 30 days the 10-day-old entry stays; the limit of 5 below removes it too and
  // leaves only today's.
  ASSERT_TRUE(db().clear_old_search_history(30));
  EXPECT_EQ(db().get_search_history(-1).value().size(), 2u) << "the 40-day-old entry goes";
  ASSERT_TRUE(db().clear_old_search_history(5));
  EXPECT_EQ(db().get_search_history(-1).value().size(), 1u);

  // The first two values are the ends of the integer range. Four million days is a modest number,
  // but it reaches back about 10950 years, before year 0, which a four-digit year cannot express.
  for (const std::int64_t days :
       {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), std::int64_t{4'000'000}}) {
    const auto cut = db().clear_old_search_history(days);
    ASSERT_FALSE(cut) << days;
    EXPECT_NE(cut.error().to_string().find("is no date"), std::string::npos);
  }
  EXPECT_EQ(db().get_search_history(-1).value().size(), 1u) << "a refused cut-off deletes nothing";
  // Minus one day puts the cut-off at tomorrow, and every stored entry is older than that.
  ASSERT_TRUE(db().clear_old_search_history(-1)) << "a cut-off in the future deletes every entry";
  EXPECT_TRUE(db().get_search_history(-1).value().empty());
}

}  // namespace
}  // namespace torvex::database
