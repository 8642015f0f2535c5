/*
 * Checks the library's row counts and the single row of cached statistics on a database set up by
 * the shared fixture. The count test runs one table of member function pointers on an empty
 * library and then on a fixed set of rows, so a wrong count is reported by name. The cache tests
 * store through db() and edit the same row through raw() to reach states such as a past expiry.
 * Whether a cached row is valid depends on the tracks present at that moment, so the order of
 * inserts, deletes and stores matters.
 */
#include <gtest/gtest.h>

#include "foundation/time.h"
#include "library/database/db_fixture.h"
#include "models/beatgrid.h"
#include "models/statistics.h"
#include "statistics/statistics.h"

namespace torvex::database {
namespace {

using LibraryCounts = test::LibraryTest;
using StatisticsCacheRows = test::LibraryTest;

using CountOp = DbResult<std::int64_t> (Database::*)() const;
struct NamedCount {
  const char* name;
  CountOp op;
};
// A new entry also needs a value in the expected map of EachCountsItsOwnRows, because the two maps
// are compared whole.
const NamedCount kCounts[] = {
    {"tracks", &Database::get_track_count},
    {"artists", &Database::get_artist_count},
    {"albums", &Database::get_album_count},
    {"analyzed", &Database::get_analyzed_track_count},
    {"fingerprinted", &Database::get_fingerprinted_count},
    {"verified", &Database::get_verified_count},
    {"stems", &Database::count_tracks_with_stems},
    {"plays", &Database::get_total_plays},
    {"beatgrids", &Database::get_beatgrid_count},
    {"waveforms", &Database::get_waveform_count},
    {"crates", &Database::get_crate_count},
    {"tags", &Database::get_tag_count},
};

std::map<std::string, std::int64_t> all_counts(const Database& db) {
  std::map<std::string, std::int64_t> out;
  for (const auto& c : kCounts) {
    const auto v = (db.*c.op)();
    EXPECT_TRUE(v) << c.name << ": " << v.error().to_string();
    // -1 can't equal a real count, so a failed call also shows up in the caller's comparison, and
    // the value of a failed result is not read.
    out[c.name] = v ? *v : -1;
  }
  return out;
}

TEST_F(LibraryCounts, EachCountsItsOwnRows) {
  for (const auto& [name, value] : all_counts(db())) EXPECT_EQ(value, 0) << name << " of an empty library";

  auto a = test::minimal_track("/m/a.wav");
  a.artist = "Same";
  a.album = "One";
  a.bpm = 120.0f;
  a.key = "A Minor";
  a.energy = 0.5;
  a.fingerprint = "";
  a.musicbrainz_id = "";
  auto b = test::minimal_track("/m/b.wav");
  b.artist = "Same";
  // Folding case and grouping by title alone would give one album for these three tracks, not the
  // expected 2.
  b.album = "one";
  b.bpm = 121.0f;
  b.key = "A Minor";  // no energy: not analyzed
  b.fingerprint = "AQAA";
  auto c = test::minimal_track("/m/c.wav");
  c.artist = "";
  c.album = "One";
  const auto ia = insert(a);
  const auto ib = insert(b);
  insert(c);
  ASSERT_TRUE(db().update_stems_model(ib, ""));
  // Two plays of one track count as 2: plays are counted, not played tracks.
  ASSERT_TRUE(db().record_play(ia, std::nullopt));
  ASSERT_TRUE(db().record_play(ia, std::string_view("s")));
  ASSERT_TRUE(db().save_beatgrid(ia, models::BeatgridResult{}));
  ASSERT_TRUE(db().save_waveform(ib, std::vector<float>{0.5f}, 1, std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(db().create_crate("Crate", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(db().find_or_create_tag("house"));

  const std::map<std::string, std::int64_t> expected = {
      {"tracks", 3}, {"artists", 2}, {"albums", 2},    {"analyzed", 1},  {"fingerprinted", 1}, {"verified", 1},
      {"stems", 1},  {"plays", 2},   {"beatgrids", 1}, {"waveforms", 1}, {"crates", 1},        {"tags", 1},
  };
  EXPECT_EQ(all_counts(db()), expected)
      << "the empty artist counts as one; an empty fingerprint is not counted, an empty MusicBrainz id and an "
         "empty stems model are";
}

// Starts from the statistics of no tracks and sets the number that the cache compares. The fixed
// calculated_at gives two calls with the same count the same JSON text, which the data_json check
// relies on.
models::LibraryStatistics stats_for(std::uint64_t tracks) {
  models::LibraryStatistics s = statistics::calculate_library_statistics({}, 10.0);
  s.total_tracks = tracks;
  s.calculated_at = "2024-02-01T10:00:00+00:00";
  return s;
}

TEST_F(StatisticsCacheRows, OneRowValidUntilTheTrackCountOrTheDayChanges) {
  EXPECT_FALSE(db().get_cached_statistics().value());
  EXPECT_FALSE(db().is_statistics_cache_valid().value());
  insert(test::minimal_track("/m/a.wav"));
  insert(test::minimal_track("/m/b.wav"));

  ASSERT_TRUE(db().cache_statistics(stats_for(2)));
  const auto first = db().get_cached_statistics().value();
  ASSERT_TRUE(first);
  ASSERT_TRUE(db().cache_statistics(stats_for(2)));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM statistics_cache"), 1) << "storing twice leaves one row";
  const auto row = db().get_cached_statistics().value();
  ASSERT_TRUE(row);
  EXPECT_NE(row->id, first->id) << "a replaced row gets a new id";
  EXPECT_GE(row->calculated_at, first->calculated_at);
  EXPECT_EQ(row->stat_type, "library_statistics");
  EXPECT_EQ(row->cache_key, "default");
  EXPECT_EQ(row->track_count, 2);
  EXPECT_EQ(row->data_json, models::to_json_text(stats_for(2)));
  const auto made = foundation::parse_rfc3339(row->calculated_at);
  const auto expires = foundation::parse_rfc3339(row->expires_at);
  ASSERT_TRUE(made && expires);
  EXPECT_NEAR(static_cast<double>(expires->seconds - made->seconds), 86400.0, 1.0);
  EXPECT_FALSE(row->is_valid_at(made->seconds + 86400)) << "24 hours later";

  EXPECT_TRUE(db().is_statistics_cache_valid().value());
  // The stored count of 2 is compared with the library's at the time of the check, here 3, so
  // deleting the extra track makes the same row valid again.
  const auto extra = insert(test::minimal_track("/m/c.wav"));
  EXPECT_FALSE(db().is_statistics_cache_valid().value()) << "one more track";
  ASSERT_TRUE(db().delete_track(extra));
  EXPECT_TRUE(db().is_statistics_cache_valid().value());

  // The library still has 2 tracks, as the row says, so only the expiry can make this check fail.
  raw().exec("UPDATE statistics_cache SET expires_at = '" + foundation::format_rfc3339(made->seconds - 1, 0) + "'");
  EXPECT_FALSE(db().is_statistics_cache_valid().value()) << "expired";
  raw().exec("UPDATE statistics_cache SET expires_at = 'never'");
  EXPECT_FALSE(db().is_statistics_cache_valid().value()) << "unreadable expiry";

  // This store also replaces the unreadable expiry, so only 5 against 2 tracks is left to make the
  // row invalid.
  ASSERT_TRUE(db().cache_statistics(stats_for(5)));
  EXPECT_FALSE(db().is_statistics_cache_valid().value()) << "made for another number of tracks";
  ASSERT_TRUE(db().cache_statistics(stats_for(2)));
  ASSERT_TRUE(db().invalidate_statistics_cache());
  EXPECT_FALSE(db().is_statistics_cache_valid().value());
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM statistics_cache"), 0);
}

TEST_F(StatisticsCacheRows, ARowThatDoesNotConvertFailsTheReads) {
  ASSERT_TRUE(db().cache_statistics(stats_for(0)));
  // SQLite keeps text that is no number as text even in an integer column, so the update succeeds
  // and the read fails. Both reads report an error here, whereas an unreadable expiry only makes
  // the cache invalid.
  raw().exec("UPDATE statistics_cache SET track_count = 'many'");
  const auto row = db().get_cached_statistics();
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().kind(), DbErrorKind::InvalidColumnType);
  EXPECT_FALSE(db().is_statistics_cache_valid());
}

TEST_F(StatisticsCacheRows, AFailedStoreKeepsTheEarlierRow) {
  ASSERT_TRUE(db().cache_statistics(stats_for(0)));
  // The trigger makes the store fail at its insert, so the row it was to replace must still be
  // there afterwards, with its count of 0.
  raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON statistics_cache BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto stored = db().cache_statistics(stats_for(1));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().to_string(), "refused");
  EXPECT_EQ(db().get_cached_statistics().value()->track_count, 0);
}

}  // namespace
}  // namespace torvex::database
