/*
 * Checks the ways to list tracks: full-text search, lookups by one field or a range, lists of
 * tracks that still need work, and free filters. The tests insert tracks through the fixture and
 * read them through db(). They use raw() to ask SQLite the same question directly, or to change
 * rows and schema behind the open handle. Paths are compared in order where the order is part of
 * the result and sorted first where it is not. Compile-time checks hold filter text to literals,
 * with values passed separately.
 */
#include <algorithm>
#include <type_traits>
#include <vector>

#include "database/detail/sql.h"
#include "db_fixture.h"

namespace torvex::database::test {
namespace {

class TrackQueriesTest : public LibraryTest {
 protected:
  // Tracks share one album unless a test names another, so in most tests the artist alone decides
  // their place in library order.
  models::Track track(const std::string& path, const std::string& title, const std::string& artist,
                      const std::string& album = "Album") {
    models::Track t = minimal_track(path, title);
    t.artist = artist;
    t.album = album;
    return t;
  }

  // Keeps the order of the list, so comparing paths checks the sorting as well as the selection.
  static std::vector<std::string> paths(const std::vector<models::Track>& tracks) {
    std::vector<std::string> out;
    for (const auto& t : tracks) out.push_back(t.path);
    return out;
  }

  // The ids SQLite itself gives for an FTS5 expression, best first.
  std::vector<std::int64_t> raw_ranked_ids(const std::string& expr) const {
    // The connection object is held in a local until the statement has been finalized.
    const auto r = raw();
    sqlite3_stmt* stmt = nullptr;
    // FTS5 gives better matches a lower rank, so ascending order puts the best first.
    sqlite3_prepare_v2(r.get(), "SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?1 ORDER BY rank", -1, &stmt,
                       nullptr);
    sqlite3_bind_text(stmt, 1, expr.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::int64_t> ids;
    while (sqlite3_step(stmt) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    return ids;
  }
};

using Strings = std::vector<std::string>;

TEST_F(TrackQueriesTest, SearchMakesEveryWordAPrefixThatMustMatchInSomeColumn) {
  auto genre = [&](models::Track t, std::string g) {
    t.genre = std::move(g);
    return t;
  };
  // The first three tracks match the two words in different columns: title and artist, title and
  // album, artist and genre.
  insert(track("/1", "Deep Thoughts", "Housemartins"));
  insert(track("/2", "Deeper", "Kavra", "Hourglass"));
  insert(genre(track("/3", "Night Drive", "Deepak"), "House"));
  insert(track("/4", "Deep Water", "Kavra"));       // no word starting with hou
  insert(track("/5", "House Party", "Someone"));    // no word starting with deep
  insert(track("/6", "deep HOUSE", "Upper Case"));  // the tokenizer folds case

  auto found = db().search_tracks("deep hou");
  ASSERT_TRUE(found) << found.error().to_string();
  std::vector<std::int64_t> ids;
  for (const auto& t : *found) ids.push_back(*t.id);
  // Equal ids in equal order show that the search sends this expression and keeps SQLite's
  // ranking. The paths are sorted afterwards so that the second check doesn't depend on the
  // scores.
  EXPECT_EQ(ids, raw_ranked_ids("deep* hou*"));
  auto sorted = paths(*found);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (Strings{"/1", "/2", "/3", "/6"}));
  // Runs of white space of any kind separate words.
  EXPECT_EQ(db().search_tracks(" deep\t\u3000 hou ")->size(), 4u);
}

TEST_F(TrackQueriesTest, SearchReturnsEveryFieldOfTheTrack) {
  const auto id = insert(track("/full", "Signal", "Kavra"));
  // These fields are set after the insert and are the ones that the short-form lists leave null,
  // so the comparison with get_track shows that a search reads the full row.
  ASSERT_TRUE(db().update_stems_model(id, "htdemucs"));
  ASSERT_TRUE(db().update_track_loudness(id, -9.5, -0.3));
  const auto found = *db().search_tracks("signal");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], *db().get_track(id));
  EXPECT_EQ(found[0].stems_model, "htdemucs");
}

TEST_F(TrackQueriesTest, SearchTextThatTheFullTextEngineRejectsFailsWithItsMessage) {
  insert(track("/1", "Deep House", "Kavra"));
  struct Case {
    const char* query;
    const char* message;
  };
  // A query without words still reaches the engine and fails there; it doesn't return an empty
  // list. Quotes are passed on as they stand, so an open one is reported as unterminated.
  for (const Case& c : {Case{"", "unknown special query: "}, Case{" \t ", "unknown special query: "},
                        Case{"deep \"hou", "unterminated string"}, Case{"'", "fts5: syntax error near \"'\""}}) {
    auto res = db().search_tracks(c.query);
    ASSERT_FALSE(res) << c.query;
    EXPECT_EQ(res.error().kind(), DbErrorKind::SqliteFailure);
    EXPECT_EQ(res.error().to_string(), c.message) << c.query;
  }
  // The library is untouched by any of it.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM tracks"), 1);
}

TEST_F(TrackQueriesTest, KeyLookupIsExactAndInLibraryOrder) {
  auto keyed = [&](std::string path, std::string artist, std::string key) {
    models::Track t = track(path, "T", artist);
    t.key = std::move(key);
    return t;
  };
  // /b goes in first but is listed second, because the order follows the artist. The keys "8a" and
  // "8A " stay out, so case and trailing spaces count, and the "%" below matches nothing because
  // it is no wildcard here.
  insert(keyed("/b", "b", "8A"));
  insert(keyed("/a", "a", "8A"));
  insert(keyed("/c", "c", "8a"));
  insert(keyed("/d", "d", "8A "));
  EXPECT_EQ(paths(*db().get_tracks_by_key("8A")), (Strings{"/a", "/b"}));
  EXPECT_TRUE(db().get_tracks_by_key("%")->empty());
}

TEST_F(TrackQueriesTest, MusicBrainzIdLookupFindsEveryTrackWithThatId) {
  models::Track a = track("/a", "A", "x");
  a.musicbrainz_id = "mb-1";
  models::Track b = track("/b", "B", "y");
  b.musicbrainz_id = "mb-1";
  models::Track c = track("/c", "C", "z");
  c.musicbrainz_id = "mb-2";
  insert(a);
  insert(b);
  insert(c);
  auto found = paths(*db().get_tracks_by_mbid("mb-1"));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Strings{"/a", "/b"}));
  EXPECT_TRUE(db().get_tracks_by_mbid("mb-3")->empty());
}

TEST_F(TrackQueriesTest, BpmRangeIncludesBothEndsExcludesTracksWithoutBpmAndSortsByBpmThenArtist) {
  auto at = [&](std::string path, std::string artist, std::optional<float> bpm) {
    models::Track t = track(path, "T", artist);
    t.bpm = bpm;
    return t;
  };
  // 120b goes in before 120a, so the tie at 120 is settled by artist and not by insertion. The
  // values 119.9 and 130.5 lie just outside the range.
  insert(at("/130", "a", 130.0f));
  insert(at("/120b", "b", 120.0f));
  insert(at("/120a", "a", 120.0f));
  insert(at("/125", "c", 125.0f));
  insert(at("/131", "a", 130.5f));
  insert(at("/119", "a", 119.9f));
  insert(at("/none", "a", std::nullopt));
  EXPECT_EQ(paths(*db().get_tracks_by_bpm_range(120.0, 130.0)), (Strings{"/120a", "/120b", "/125", "/130"}));
  // A range with its ends swapped is an empty list, not an error.
  EXPECT_TRUE(db().get_tracks_by_bpm_range(130.0, 120.0)->empty());
}

TEST_F(TrackQueriesTest, EnergyRangeIncludesBothEndsAndSortsByEnergy) {
  auto at = [&](std::string path, std::optional<double> energy) {
    models::Track t = track(path, "T", "a");
    t.energy = energy;
    return t;
  };
  insert(at("/high", 0.9));
  insert(at("/low", 0.2));
  insert(at("/one", 1.0));  // stored as the integer 1
  insert(at("/mid", 0.5));
  insert(at("/none", std::nullopt));
  // The upper end must also match the energy that SQLite holds as an integer. All artists are
  // equal, so energy alone gives the order 0.5, 0.9, 1.0.
  EXPECT_EQ(paths(*db().get_tracks_by_energy_range(0.5, 1.0)), (Strings{"/mid", "/high", "/one"}));
  EXPECT_TRUE(db().get_tracks_by_energy_range(0.9, 0.1)->empty());
}

TEST_F(TrackQueriesTest, WorkListsCountOnlyWhatIsReallyMissing) {
  auto make = [&](std::string path, std::string artist) { return track(path, "T", artist); };
  // This track has no energy and still counts as done: the unanalyzed list asks only for BPM and
  // key, while get_analyzed_track_count also needs energy.
  models::Track done = make("/done", "a");
  done.bpm = 120.0f;
  done.key = "8A";
  done.fingerprint = "AQAA";
  done.musicbrainz_id = "";  // an empty id counts as enriched
  models::Track no_key = make("/no-key", "b");
  no_key.bpm = 120.0f;
  no_key.fingerprint = "";  // an empty fingerprint counts as missing
  no_key.musicbrainz_id = "mb";
  models::Track no_bpm = make("/no-bpm", "c");
  no_bpm.key = "1A";
  no_bpm.fingerprint = "AQAB";
  insert(done);
  insert(no_key);
  insert(no_bpm);
  EXPECT_EQ(paths(*db().get_unanalyzed_tracks()), (Strings{"/no-key", "/no-bpm"}));
  EXPECT_EQ(paths(*db().get_unenriched_tracks()), (Strings{"/no-bpm"}));
  EXPECT_EQ(paths(*db().get_unfingerprinted_tracks()), (Strings{"/no-key"}));
}

TEST_F(TrackQueriesTest, ShortFormListsShowNullForStemsColourAndLoudness) {
  models::Track analysed = track("/analysed", "T", "a");
  analysed.key = "8A";
  analysed.bpm = 124.0f;
  analysed.energy = 0.5;
  analysed.musicbrainz_id = "mb";
  models::Track bare = track("/bare", "T", "b");
  // Both rows really hold the four values, so a null in the lists below comes from the columns
  // that the query reads and not from the data.
  for (const auto id : {insert(analysed), insert(bare)}) {
    ASSERT_TRUE(db().update_stems_model(id, "htdemucs"));
    ASSERT_TRUE(db().set_track_color(id, 4));
    ASSERT_TRUE(db().update_track_loudness(id, -8.0, -1.0));
  }
  // The analysed track fills the first four lists and the bare one the last three. Each list must
  // have a track, or the loop over its fields would pass without checking anything.
  const std::vector<std::pair<const char*, DbResult<std::vector<models::Track>>>> lists = {
      {"by key", db().get_tracks_by_key("8A")},
      {"by mbid", db().get_tracks_by_mbid("mb")},
      {"by bpm", db().get_tracks_by_bpm_range(100.0, 150.0)},
      {"by energy", db().get_tracks_by_energy_range(0.0, 1.0)},
      {"unanalyzed", db().get_unanalyzed_tracks()},
      {"unenriched", db().get_unenriched_tracks()},
      {"unfingerprinted", db().get_unfingerprinted_tracks()},
  };
  for (const auto& [name, list] : lists) {
    ASSERT_TRUE(list) << name << ": " << list.error().to_string();
    ASSERT_FALSE(list->empty()) << name;
    for (const auto& t : *list) {
      const auto json = foundation::to_json_value(t);
      for (const char* key : {"stems_model", "color_label", "loudness_lufs", "loudness_peak_dbtp"}) {
        EXPECT_TRUE(json.at(key).is_null()) << name << " " << key;
      }
    }
  }
  // The full form still has them.
  EXPECT_EQ(db().get_track_by_path("/bare")->value().stems_model, "htdemucs");
}

// Filter text is made of literals only: nothing built or read at run time
// converts to it.
static_assert(!std::is_constructible_v<SqlFragment, const char*>);
static_assert(!std::is_constructible_v<SqlFragment, std::string>);
static_assert(!std::is_constructible_v<SqlFragment, std::string_view>);
static_assert(!std::is_constructible_v<SqlText, std::string>);
static_assert(!std::is_constructible_v<SqlText, const char*>);
static_assert(!std::is_constructible_v<TrackFilter, std::string>);
static_assert(!std::is_constructible_v<TrackFilter, const char*>);
// A literal is accepted at compile time, and its length of 45 leaves out the closing null
// character.
static_assert(SqlFragment("fingerprint IS NOT NULL AND fingerprint != ''").text().size() == 45);

TEST_F(TrackQueriesTest, AnEmptyFilterListsTheWholeLibraryInLibraryOrder) {
  insert(track("/3", "T", "b", "x"));
  insert(track("/1", "T", "a", "y"));
  insert(track("/2", "T", "a", "x"));
  auto all = db().query_tracks_with_filters(TrackFilter(), {});
  ASSERT_TRUE(all) << all.error().to_string();
  // Artist comes before album: /2 is (a, x), /1 is (a, y) and /3 is (b, x).
  EXPECT_EQ(paths(*all), (Strings{"/2", "/1", "/3"}));
  EXPECT_EQ(*all, *db().get_all_tracks());
  // An empty condition must give no text at all, since a WHERE with nothing after it would be a
  // syntax error.
  EXPECT_EQ(TrackFilter::where(SqlText()).text(), "");
}

TEST_F(TrackQueriesTest, AFilterWithAnInListReturnsTracksInEitherKey) {
  for (const auto& [path, key] : {std::pair{"/a", "8A"}, {"/b", "9A"}, {"/c", "10A"}}) {
    // The path doubles as the artist, so library order is path order.
    models::Track t = track(path, "T", path);
    t.key = key;
    insert(t);
  }
  // The number of placeholders must equal the number of values passed with the filter; here 2
  // gives "?, ?".
  const auto filter = TrackFilter::where(SqlText("key IN (") + SqlText::placeholders(2) + SqlText(")"));
  EXPECT_EQ(filter.text(), "WHERE key IN (?, ?)");
  const std::vector<SqlValue> values = {std::string("8A"), std::string("9A")};
  EXPECT_EQ(paths(*db().query_tracks_with_filters(filter, values)), (Strings{"/a", "/b"}));
}

TEST_F(TrackQueriesTest, FilterValuesOfEveryKindAreBoundNeverSpliced) {
  models::Track t = track("/a", "It's 100% -- \"live\"", "a");
  t.year = 1999;
  t.bpm = 128.0f;
  const auto id = insert(t);
  insert(track("/b", "Other", "b"));
  struct Case {
    const char* name;
    SqlText condition;
    std::vector<SqlValue> values;
    Strings expected;
  };
  // The expected lists follow SQLite's comparison rules. A comparison with null is not true for
  // any row, so a null value finds nothing, not even /b without a year. A blob never equals a
  // text, even with the same bytes as "Other". A bound "%" is still a wildcard to LIKE and matches
  // both titles, while the quotes in the widening attempt remain part of the title looked for.
  const std::vector<Case> cases = {
      {"integer", SqlText("year = ?"), {std::int64_t{1999}}, {"/a"}},
      {"real", SqlText("bpm >= ?"), {127.5}, {"/a"}},
      {"text with quotes and comment marks", SqlText("title = ?"), {std::string("It's 100% -- \"live\"")}, {"/a"}},
      {"an attempt to widen the condition", SqlText("title = ?"), {std::string("x' OR '1'='1")}, {}},
      {"a LIKE pattern stays a pattern", SqlText("title LIKE ?"), {std::string("%")}, {"/a", "/b"}},
      {"null compares to nothing", SqlText("year = ?"), {nullptr}, {}},
      {"blob", SqlText("title = ?"), {std::vector<std::uint8_t>{'O', 't', 'h', 'e', 'r'}}, {}},
      {"fixed full-text sub-select",
       SqlText("id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?)"),
       {std::string("live")},
       {"/a"}},
      {"empty literal and presence tests", SqlText("(fingerprint IS NULL OR fingerprint = '')"), {}, {"/a", "/b"}},
  };
  for (const auto& c : cases) {
    auto res = db().query_tracks_with_filters(TrackFilter::where(c.condition), c.values);
    ASSERT_TRUE(res) << c.name << ": " << res.error().to_string();
    EXPECT_EQ(paths(*res), c.expected) << c.name;
  }
  // The title also comes back from storage unchanged, with its quotes, percent sign and dashes.
  EXPECT_EQ(db().get_track(id)->title, "It's 100% -- \"live\"");
}

TEST_F(TrackQueriesTest, AValueCountThatDiffersFromThePlaceholdersIsTheWrongParameterCountError) {
  insert(track("/a", "T", "a"));
  const auto filter = TrackFilter::where(SqlText("key IN (") + SqlText::placeholders(2) + SqlText(")"));
  // One value too few and one too many. SQLite treats an unbound placeholder as null, so without
  // this check the short list would run and quietly match less.
  for (const auto& values : {std::vector<SqlValue>{std::string("8A")},
                             std::vector<SqlValue>{std::string("8A"), std::string("9A"), std::string("10A")}}) {
    auto res = db().query_tracks_with_filters(filter, values);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind(), DbErrorKind::WrongParameterCount);
    EXPECT_EQ(res.error().to_string(),
              "Wrong number of parameters passed to query. Got " + std::to_string(values.size()) + ", needed 2");
  }
  // A filter without placeholders needs exactly 0 values, so even one is refused.
  auto none = db().query_tracks_with_filters(TrackFilter(), std::vector<SqlValue>{std::int64_t{1}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "Wrong number of parameters passed to query. Got 1, needed 0");
}

TEST_F(TrackQueriesTest, AFilterTheDatabaseRejectsFailsWithSqlitesMessage) {
  // Column names inside a literal are not checked when the filter is built; the error appears only
  // when the query runs.
  const auto filter = TrackFilter::where(SqlText("no_such_column = ?"));
  auto res = db().query_tracks_with_filters(filter, std::vector<SqlValue>{std::int64_t{1}});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind(), DbErrorKind::SqliteFailure);
  EXPECT_EQ(res.error().to_string(), "no such column: no_such_column");
}

TEST_F(TrackQueriesTest, ARowThatDoesNotMapFailsTheWholeList) {
  models::Track t = track("/a", "T", "a");
  t.key = "8A";
  insert(t);
  models::Track u = track("/b", "U", "b");
  u.key = "8A";
  const auto bad = insert(u);
  // SQLite stores this text even in an integer column, because it can't be turned into a number.
  // The fault then appears when the row is read into a track.
  raw().exec("UPDATE tracks SET year = 'MCMXCIX' WHERE id = " + std::to_string(bad));
  auto res = db().get_tracks_by_key("8A");
  // /a maps without trouble, yet the caller gets the error and no partial list.
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().to_string(), "Invalid column type Text at index: 6, name: year");
}

// The search's statement stays prepared between calls; a call that stops at
// a row that does not map must still leave no read transaction behind, or
// the log could never be checkpointed and the handle would go on reading an
// old snapshot.
TEST_F(TrackQueriesTest, ASearchThatStopsHalfWayHoldsNoSnapshot) {
  insert(track("/a", "Night", "Kavra"));
  const auto bad = insert(track("/b", "Noon", "Kavra"));
  insert(track("/c", "Dusk", "Kavra"));
  const auto r = raw();
  r.exec("UPDATE tracks SET year = 'MCMXCIX' WHERE id = " + std::to_string(bad));
  // The second round shows that the kept statement can run again after a failure and fails in the
  // same way. The "0" expected from the checkpoint is its busy flag, which would be 1 if a reader
  // blocked it.
  for (int round = 0; round < 2; ++round) {
    auto failed = db().search_tracks("kavra");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Invalid column type Text at index: 6, name: year");
    // Every frame of the log moves into the file only when no reader holds a snapshot.
    EXPECT_EQ(r.text("PRAGMA wal_checkpoint(TRUNCATE)"), "0") << round;
  }
  // With the row repaired, the same handle must see the new year and return all three tracks,
  // which an old snapshot would prevent.
  r.exec("UPDATE tracks SET year = 1999 WHERE id = " + std::to_string(bad));
  auto found = db().search_tracks("kavra");
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(found->size(), 3u);
}

// Changes of the schema by another connection between two searches: the
// kept statement is prepared again, or fails as a fresh one would.
TEST_F(TrackQueriesTest, SearchFollowsSchemaChangesBetweenCalls) {
  insert(track("/a", "Night", "Kavra"));
  // This search prepares the statement, so that the changes below meet one that already exists.
  ASSERT_TRUE(db().search_tracks("kavra"));
  // The cases run in order on one library and build on each other: the last one creates the table
  // that the one before it dropped. Its rebuild is needed because an FTS5 table with outside
  // content starts with an empty index, and the search would find nothing.
  const struct {
    std::string sql;
    std::string error;  // empty: the search still finds the track
  } cases[] = {
      {"ALTER TABLE tracks ADD COLUMN mood TEXT", ""},
      {"CREATE INDEX idx_mood ON tracks(mood)", ""},
      {"DROP TABLE tracks_fts", "no such table: tracks_fts"},
      {"CREATE VIRTUAL TABLE tracks_fts USING fts5(title, artist, album, genre, content='tracks', "
       "content_rowid='id'); INSERT INTO tracks_fts (tracks_fts) VALUES ('rebuild')",
       ""},
  };
  for (const auto& c : cases) {
    raw().exec(c.sql);
    auto res = db().search_tracks("kavra");
    if (c.error.empty()) {
      ASSERT_TRUE(res) << c.sql << ": " << res.error().to_string();
      EXPECT_EQ(paths(*res), Strings{"/a"}) << c.sql;
    } else {
      ASSERT_FALSE(res) << c.sql;
      EXPECT_EQ(res.error().to_string(), c.error) << c.sql;
    }
  }
}

}  // namespace
}  // namespace torvex::database::test
