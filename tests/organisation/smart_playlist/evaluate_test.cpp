/*
 * Checks that rule trees select the right tracks when they are compiled to SQL and run on a real
 * library database. The tests build trees from conditions, groups and negations, and then run them
 * through evaluate_rules, count_matching_tracks or first_matching_tracks. These three must agree
 * with one another, and one test also holds them against the compiled condition run separately.
 * The remaining tests cover how values are matched: keys, tags, wildcards, dates and text that
 * looks like SQL.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "foundation/time.h"
#include "library/database/db_fixture.h"
#include "organisation/smart_playlist/rule_builders.h"
#include "smart_playlist/smart_playlist.h"

namespace torvex::smart_playlist {
namespace {

using database::test::minimal_track;
using F = RuleField;
using Op = ComparisonOperator;

using test::cond;

// Adds short ways to insert a track, to list the titles a tree selects and to count matches
// without going through the evaluation functions.
class EvaluateRules : public database::test::LibraryTest {
 protected:
  // Genre and key stay unset unless given, which lets a test include tracks that lack them.
  std::int64_t add(const std::string& path, const std::string& title, const std::string& artist,
                   std::optional<std::string> genre = std::nullopt, std::optional<std::string> key = std::nullopt) {
    auto t = minimal_track(path, title);
    t.artist = artist;
    t.genre = std::move(genre);
    t.key = std::move(key);
    return insert(t);
  }

  // Keeps the order in which tracks are returned, so comparing with a vector checks library order.
  // Tests that care only about membership copy the result into a set.
  std::vector<std::string> titles(const RuleNode& tree) {
    auto tracks = evaluate_rules(tree, db());
    EXPECT_TRUE(tracks) << tracks.error().to_string();
    std::vector<std::string> out;
    if (tracks) {
      for (const auto& t : *tracks) out.push_back(t.title);
    }
    return out;
  }

  // COUNT(*) of the compiled condition, run on a second connection with the
  // parameters bound by hand.
  long long raw_count(const RuleNode& tree) {
    auto compiled = QueryBuilder::build_query(tree);
    EXPECT_TRUE(compiled);
    // No list size or count can equal -1, so a failure here also fails the caller's comparison.
    if (!compiled) return -1;
    const auto conn = raw();
    const std::string sql = "SELECT COUNT(*) FROM tracks WHERE " + std::string(compiled->first.str());
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(conn.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    int idx = 0;
    for (const auto& p : compiled->second) {
      // SQLite numbers its parameters from 1, so the index is raised before the value is bound. A
      // parameter holds one type at a time, so at most one of the three tests below binds it.
      ++idx;
      if (const auto* d = std::get_if<double>(&p)) sqlite3_bind_double(stmt, idx, *d);
      if (const auto* i = std::get_if<std::int64_t>(&p)) sqlite3_bind_int64(stmt, idx, *i);
      if (const auto* s = std::get_if<std::string>(&p)) sqlite3_bind_text(stmt, idx, s->c_str(), -1, SQLITE_TRANSIENT);
    }
    // The column has to be read before the statement is finalized, since finalizing releases the
    // row.
    const long long n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return n;
  }
};

TEST_F(EvaluateRules, EmptyGroupSelectsTheWholeLibraryInLibraryOrder) {
  add("/c.mp3", "C", "Zed");
  add("/a.mp3", "A", "Abe");
  add("/b.mp3", "B", "Moe");
  // A group without children holds for every track even when its operator is Or, and its negation
  // therefore selects nothing.
  EXPECT_EQ(titles(RuleNode::group(BooleanOperator::Or, {})), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(titles(RuleNode::negation(RuleNode::group(BooleanOperator::And, {}))).empty());
}

TEST_F(EvaluateRules, CountAndListAgreeWithTheCompiledConditionRunDirectly) {
  const char* genres[] = {"House", "Techno", "Trance", "Ambient"};
  const char* keys[] = {"A Minor", "E Minor", "F Minor", "8B", "C Major"};
  // Cycles of 4 genres and 5 keys share no factor, so all 20 pairs occur, each twice. With 7
  // artists, "Artist 1" gets tracks 1, 8, 15, 22, 29 and 36. Track 15 is Ambient, so the last tree
  // selects five.
  for (int k = 0; k < 40; ++k) {
    add("/t" + std::to_string(k) + ".mp3", "T" + std::to_string(k), "Artist " + std::to_string(k % 7),
        std::string(genres[k % 4]), std::string(keys[k % 5]));
  }
  const std::vector<RuleNode> trees{
      RuleNode::group(BooleanOperator::Or, {cond(F::Genre, Op::In, RuleValue::text_list({"House", "Techno"})),
                                            RuleNode::negation(cond(F::Genre, Op::Equals, RuleValue::text("Trance")))}),
      cond(F::Camelot, Op::CompatibleWith, RuleValue::text("8A")),
      RuleNode::group(BooleanOperator::And, {cond(F::Artist, Op::StartsWith, RuleValue::text("Artist 1")),
                                             cond(F::Genre, Op::NotIn, RuleValue::text_list({"Ambient"}))}),
  };
  for (const auto& tree : trees) {
    auto list = evaluate_rules(tree, db());
    auto count = count_matching_tracks(tree, db());
    ASSERT_TRUE(list && count);
    EXPECT_EQ(static_cast<long long>(list->size()), raw_count(tree)) << tree.serialize();
    EXPECT_EQ(*count, raw_count(tree)) << tree.serialize();
    // Guards against an empty agreement: if a tree matched nothing, the comparisons above would
    // hold with zero on both sides.
    EXPECT_GT(*count, 0);
  }
}

TEST_F(EvaluateRules, FirstMatchingTracksAreTheHeadOfTheListWithTheWholeCount) {
  // One artist each, in an order unlike the insertion order.
  for (int k = 0; k < 30; ++k) {
    // 7 and 30 share no factor, so each rank from 0 to 29 occurs once: k = 0, 1, 2 give 0, 7, 14.
    // Ranks below 10 get a leading zero in the artist name, so that text order equals number
    // order.
    const int rank = (k * 7) % 30;
    add("/f" + std::to_string(k) + ".mp3", "F" + std::to_string(k),
        std::string(rank < 10 ? "Artist 0" : "Artist ") + std::to_string(rank),
        std::string(k % 3 == 0 ? "Techno" : "House"));
  }
  const RuleNode house = cond(F::Genre, Op::Equals, RuleValue::text("House"));
  const auto all = evaluate_rules(house, db());
  ASSERT_TRUE(all);
  // Every third track is Techno, which leaves 20 of the 30 as House.
  ASSERT_EQ(all->size(), 20u);
  // The limits cover a single track, part of the list, exactly the whole list and more than there
  // is. The total stays at 20 whatever the limit.
  for (const std::uint32_t limit : {1u, 7u, 20u, 50u}) {
    const auto page = first_matching_tracks(house, db(), limit);
    ASSERT_TRUE(page) << page.error().to_string();
    EXPECT_EQ(page->total, 20) << limit;
    const auto n = static_cast<std::ptrdiff_t>(std::min<std::size_t>(limit, all->size()));
    EXPECT_EQ(page->tracks, std::vector<models::Track>(all->begin(), all->begin() + n)) << limit;
  }
  // A tree that matches nothing is a success with an empty page, unlike the tree below, which
  // cannot be compiled and returns an error.
  const auto none = first_matching_tracks(cond(F::Genre, Op::Equals, RuleValue::text("Pop")), db(), 5);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, database::TrackPage{});
  const auto bad = first_matching_tracks(cond(F::Genre, Op::CompatibleWith, RuleValue::text("8A")), db(), 5);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Query is not read-only");
}

TEST_F(EvaluateRules, FirstMatchingTracksAreTheHeadOfTheListWhereverTheMatchesLie) {
  // Many matches early in library order, and a few only at its very end:
  // the first are found by walking that order, the others by the filter.
  {
    // The inner block ends this connection's life before the queries start. One transaction around
    // all the inserts spares a commit for each of the 8000 rows.
    const auto conn = raw();
    conn.exec("BEGIN");
    for (int k = 0; k < 8000; ++k) {
      // Starting at 10000 gives every number five digits, so artist names sort as text in the
      // order of k, and the Techno tracks, k = 7997 to 7999, come last.
      const std::string n = std::to_string(10000 + k);
      conn.exec("INSERT INTO tracks (path, title, artist, album, duration, file_size, added_at, genre) VALUES ('/w" +
                n + "', 'w" + n + "', 'Artist " + n + "', 'B', 1.0, 1, '2026-01-01T00:00:00+00:00', '" +
                (k >= 7997 ? "Techno" : "House") + "')");
    }
    conn.exec("COMMIT");
  }
  // Each case holds a genre, a limit and the expected total. Techno with a limit of 50 asks for
  // more than its three matches and must return just those.
  const std::vector<std::tuple<const char*, std::uint32_t, std::int64_t>> cases = {
      {"House", 5, 7997}, {"House", 1000, 7997}, {"Techno", 2, 3}, {"Techno", 50, 3}};
  for (const auto& [genre, limit, total] : cases) {
    const RuleNode tree = cond(F::Genre, Op::Equals, RuleValue::text(genre));
    const auto all = evaluate_rules(tree, db());
    ASSERT_TRUE(all);
    const auto page = first_matching_tracks(tree, db(), limit);
    ASSERT_TRUE(page) << page.error().to_string();
    EXPECT_EQ(page->total, total) << genre;
    const auto n = static_cast<std::ptrdiff_t>(std::min<std::size_t>(limit, all->size()));
    EXPECT_EQ(page->tracks, std::vector<models::Track>(all->begin(), all->begin() + n)) << genre << " " << limit;
  }
}

TEST_F(EvaluateRules, CamelotCompatibleWithMatchesEveryNeighbourSpelling) {
  add("/1", "a-minor", "A", std::nullopt, "A Minor");
  add("/2", "code-8a", "A", std::nullopt, "8A");
  add("/3", "e-minor", "A", std::nullopt, "E Minor");
  add("/4", "c-major", "A", std::nullopt, "C Major");
  add("/5", "d-minor", "A", std::nullopt, "D Minor");
  add("/6", "f-minor", "A", std::nullopt, "F Minor");
  add("/7", "no-key", "A");
  // On the Camelot wheel 8A is A minor. Its neighbours are 7A (D minor), 9A (E minor) and 8B (C
  // major), while F minor is 4A and stays out. A key stored as the code "8A" must match as well as
  // one stored by name, and a track without a key never does.
  const auto got = titles(cond(F::Camelot, Op::CompatibleWith, RuleValue::text("8A")));
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
            (std::set<std::string>{"a-minor", "code-8a", "e-minor", "c-major", "d-minor"}));
}

TEST_F(EvaluateRules, HasFingerprintTrueSelectsTracksThatHaveOne) {
  auto with = minimal_track("/with", "with");
  with.fingerprint = "AQADtE";
  with.musicbrainz_id = "7f3c";
  // An empty string has to count as missing, just like NULL, so this track belongs with "none"
  // when the condition asks for false.
  auto empty = minimal_track("/empty", "empty");
  empty.fingerprint = "";
  empty.musicbrainz_id = "";
  insert(with);
  insert(empty);
  insert(minimal_track("/none", "none"));
  auto yes = [](F f) { return cond(f, Op::Equals, RuleValue::boolean(true)); };
  auto no = [](F f) { return cond(f, Op::Equals, RuleValue::boolean(false)); };
  EXPECT_EQ(titles(yes(F::HasFingerprint)), (std::vector<std::string>{"with"}));
  EXPECT_EQ(titles(yes(F::HasMusicbrainz)), (std::vector<std::string>{"with"}));
  const auto missing = titles(no(F::HasFingerprint));
  EXPECT_EQ(std::set<std::string>(missing.begin(), missing.end()), (std::set<std::string>{"empty", "none"}));
  const auto missing_mb = titles(no(F::HasMusicbrainz));
  EXPECT_EQ(std::set<std::string>(missing_mb.begin(), missing_mb.end()), (std::set<std::string>{"empty", "none"}));
}

TEST_F(EvaluateRules, LikeWildcardsInAValueMatchThemselves) {
  add("/1", "50% Off", "A");
  add("/2", "500 Miles", "A");
  add("/3", "a_b", "A");
  add("/4", "axb", "A");
  add("/5", "back\\slash", "A");
  // In LIKE, % stands for any run of characters and _ for a single one. Without escaping, "50%"
  // would also find "500 Miles", and "a_" would also find "axb". The backslash has to match itself
  // too, which the "\\slash" case checks.
  EXPECT_EQ(titles(cond(F::Title, Op::Contains, RuleValue::text("50%"))), (std::vector<std::string>{"50% Off"}));
  EXPECT_EQ(titles(cond(F::Title, Op::StartsWith, RuleValue::text("a_"))), (std::vector<std::string>{"a_b"}));
  EXPECT_EQ(titles(cond(F::Title, Op::EndsWith, RuleValue::text("\\slash"))),
            (std::vector<std::string>{"back\\slash"}));
  // Taken as a wildcard, % would match every title and leave none. Taken literally, it rules out
  // only "50% Off", so four of the five remain.
  EXPECT_EQ(titles(cond(F::Title, Op::NotContains, RuleValue::text("%"))).size(), 4u);
}

TEST_F(EvaluateRules, TagConditionsUseTheStoredTagKey) {
  const auto deep = add("/1", "deep", "A");
  const auto greek = add("/2", "greek", "A");
  add("/3", "plain", "A");
  ASSERT_TRUE(db().tag_track(deep, *db().find_or_create_tag("Deep House")));
  ASSERT_TRUE(db().tag_track(greek, *db().find_or_create_tag("ΟΔΟΣ")));
  // The condition's text is trimmed and lower-cased in the same way as the stored tag name, so it
  // finds the tag created as "Deep House".
  EXPECT_EQ(titles(cond(F::Tag, Op::Equals, RuleValue::text(" DEEP HOUSE\t"))), (std::vector<std::string>{"deep"}));
  // Lower-casing must reach beyond ASCII: the capital sigma at the end of the word becomes the
  // final form ς. A list entry that names no tag does no harm to the others.
  EXPECT_EQ(titles(cond(F::Tag, Op::In, RuleValue::text_list({"οδος", "nothing"}))),
            (std::vector<std::string>{"greek"}));
}

TEST_F(EvaluateRules, DateRangeReachesBackFromNow) {
  auto recent = minimal_track("/recent", "recent");
  recent.added_at = foundation::now_rfc3339();
  auto old = minimal_track("/old", "old");
  old.added_at = "2001-01-01T00:00:00.000000+00:00";
  insert(recent);
  insert(old);
  // The range becomes a point in time counted back from now. Greater or equal therefore means
  // added within the last two weeks, and the less-than case below means added more than a year
  // ago.
  EXPECT_EQ(titles(cond(F::DateAdded, Op::GreaterThanOrEqual, RuleValue::date_range(DateUnit::Weeks, 2))),
            (std::vector<std::string>{"recent"}));
  EXPECT_EQ(titles(cond(F::DateAdded, Op::LessThan, RuleValue::date_range(DateUnit::Years, 1))),
            (std::vector<std::string>{"old"}));
}

TEST_F(EvaluateRules, InjectionInEveryValuePositionChangesOnlyTheMatch) {
  const std::vector<std::string> attacks{"x' OR '1'='1",
                                         "'); DROP TABLE tracks; --",
                                         "\" OR \"\"=\"",
                                         "1; DELETE FROM tracks",
                                         "%' --",
                                         "?",
                                         "a'||(SELECT path FROM tracks)||'"};
  std::vector<std::string> paths;
  // Stores each text as title, genre, key, artist and tag of its own track, so a condition that
  // uses the same text as a value has exactly one track to find.
  for (std::size_t k = 0; k < attacks.size(); ++k) {
    auto t = minimal_track("/evil" + std::to_string(k), attacks[k]);
    t.genre = attacks[k];
    t.key = attacks[k];
    t.artist = attacks[k];
    const auto id = insert(t);
    ASSERT_TRUE(db().tag_track(id, *db().find_or_create_tag(attacks[k])));
  }
  // Holds none of the special texts, so it would turn up in a result if a value widened its
  // condition.
  add("/plain", "plain", "Plain", std::string("House"), std::string("A Minor"));
  const auto total = raw().scalar("SELECT COUNT(*) FROM tracks");

  for (const auto& a : attacks) {
    // Covers single values, lists, pattern matches, tags, keys and dates, since each kind builds
    // its SQL in its own way. Text that is no Camelot code or key name must still find the track
    // whose stored key equals it.
    const std::vector<RuleNode> trees{
        cond(F::Genre, Op::Equals, RuleValue::text(a)),      cond(F::Genre, Op::In, RuleValue::text_list({a})),
        cond(F::Title, Op::Contains, RuleValue::text(a)),    cond(F::Artist, Op::StartsWith, RuleValue::text(a)),
        cond(F::Key, Op::EndsWith, RuleValue::text(a)),      cond(F::Tag, Op::Equals, RuleValue::text(a)),
        cond(F::Tag, Op::In, RuleValue::text_list({a})),     cond(F::Camelot, Op::Equals, RuleValue::text(a)),
        cond(F::Camelot, Op::In, RuleValue::text_list({a})), cond(F::DateAdded, Op::GreaterThan, RuleValue::text(a)),
    };
    for (const auto& tree : trees) {
      auto got = evaluate_rules(tree, db());
      ASSERT_TRUE(got) << tree.serialize() << ": " << got.error().to_string();
      auto count = count_matching_tracks(tree, db());
      ASSERT_TRUE(count);
      EXPECT_EQ(static_cast<std::int64_t>(got->size()), *count);
      if (tree.serialize().find("date_added") != std::string::npos) continue;  // a text bound compares as text
      // Only the track holding exactly that text matches (tags compare on
      // the stored key, which equals the text for these ASCII names).
      ASSERT_EQ(got->size(), 1u) << tree.serialize();
      EXPECT_EQ((*got)[0].title, a);
    }
  }
  // The total was taken before the loop, so an equal count shows that no condition removed or
  // added a track.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM tracks"), total);
  EXPECT_EQ(raw().fts_integrity(), "");
}

// CompatibleWith does not apply to a genre, and 13A lies outside the wheel's 1 to 12. Both report
// the same text, so the message alone does not tell which cause applied. The list and the count
// must each return the error and not an empty result.
TEST_F(EvaluateRules, ACompileFailureRunsNothing) {
  auto r = evaluate_rules(cond(F::Genre, Op::CompatibleWith, RuleValue::text("8A")), db());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Query is not read-only");
  auto c = count_matching_tracks(cond(F::Camelot, Op::CompatibleWith, RuleValue::text("13A")), db());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string(), "Query is not read-only");
}

}  // namespace
}  // namespace torvex::smart_playlist
