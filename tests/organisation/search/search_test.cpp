/*
 * Checks the path of a search query from text to tokens, expression and SQL, and then its
 * execution against a real database. The first tests need no database: they compare the generated
 * clause, its bound parameters, the error messages and the tokens. The SearchExecutorTest cases
 * run queries over three tracks and use the stored search history to tell a query that reached the
 * database from one answered by the cache.
 */
#include "search/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "support/temp_dir.h"
#include "support/tracks.h"

namespace torvex::search {
namespace {

using database::SqlValue;

// Runs the three stages in order and returns the first error met, so an expected message may come
// from the tokenizer, the parser or the generator.
foundation::Result<GeneratedQuery> compile(const std::string& query) {
  auto tokens = Tokenizer(query).tokenize();
  if (!tokens) return tokens.error();
  auto expr = QueryParser(std::move(*tokens)).parse();
  if (!expr) return expr.error();
  return SqlGenerator::generate(*expr);
}

// Puts the bound type in front of the value, so that the text 128 and the number 128 cannot pass
// for each other. std::to_string prints six decimals, hence "real 120.000000".
std::string describe(const SqlValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return "text " + *s;
  if (const auto* d = std::get_if<double>(&v)) return "real " + std::to_string(*d);
  return "other";
}

TEST(QuerySql, FieldSearchesBecomeWhitelistedColumnsWithBoundValues) {
  struct Case {
    const char* query;
    const char* sql;
    std::vector<std::string> parameters;
  };
  // A plain field value is bound as text, while a comparison or range binds numbers, except that a
  // date stays text. A hyphen makes a range only when it stands alone between two parts: "120-",
  // "-5" and "1-2-3" remain plain values. A hyphen followed by a space means NOT, but "-live" is
  // one word. AND binds tighter than OR, so "house OR techno AND NOT live" groups techno with NOT
  // live, and the operators may be written in lower case.
  for (const Case& c : {
           Case{"bpm:128", "WHERE bpm = ?", {"text 128"}},
           Case{"genre:house", "WHERE genre LIKE ?", {"text %house%"}},
           Case{"title:\"night drive\"", "WHERE title LIKE ?", {"text %night drive%"}},
           Case{"bpm:>120", "WHERE bpm > ?", {"real 120.000000"}},
           Case{"energy:<0.5", "WHERE energy < ?", {"real 0.500000"}},
           Case{"added_at:>2024-01-01", "WHERE added_at > ?", {"text 2024-01-01"}},
           Case{"bpm:120-130", "WHERE bpm >= ? AND bpm <= ?", {"real 120.000000", "real 130.000000"}},
           Case{"bpm:120-", "WHERE bpm = ?", {"text 120-"}},
           Case{"bpm:-5", "WHERE bpm = ?", {"text -5"}},
           Case{"year:1-2-3", "WHERE year = ?", {"text 1-2-3"}},
           Case{"has:fingerprint", "WHERE fingerprint IS NOT NULL", {}},
           Case{"has:musicbrainz", "WHERE musicbrainz_id IS NOT NULL", {}},
           Case{"house", "WHERE id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?)", {"text house*"}},
           Case{"\"deep \\\"blue\\\" \\x\"",
                "WHERE id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?)",
                {"text deep \"blue\" \\x*"}},
           Case{"-live", "WHERE id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?)", {"text -live*"}},
           Case{"- live", "WHERE NOT (id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?))", {"text live*"}},
           Case{"bpm :128", "WHERE id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?)", {"text bpm*"}},
           Case{"house techno", "WHERE id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?)", {"text house*"}},
           Case{"genre:house bpm:>120", "WHERE genre LIKE ?", {"text %house%"}},
           Case{"(genre:house)", "WHERE (genre LIKE ?)", {"text %house%"}},
           Case{"house OR techno AND NOT live",
                "WHERE (id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?) OR "
                "(id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?) AND "
                "NOT (id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?))))",
                {"text house*", "text techno*", "text live*"}},
           Case{"bpm:>120 and key:\"A Minor\" or play_count:0",
                "WHERE ((bpm > ? AND key = ?) OR play_count = ?)",
                {"real 120.000000", "text A Minor", "text 0"}},
       }) {
    const auto q = compile(c.query);
    ASSERT_TRUE(q) << c.query << ": " << q.error().to_string();
    EXPECT_EQ(q->sql(), c.sql) << c.query;
    std::vector<std::string> params;
    // Parameters are checked in order, because each one belongs to the question mark at the same
    // position in the clause.
    for (const auto& p : q->parameters) params.push_back(describe(p));
    EXPECT_EQ(params, c.parameters) << c.query;
  }
}

TEST(QuerySql, RefusalsNameWhatWasWrong) {
  struct Case {
    const char* query;
    const char* message;
  };
  // Quoting does not keep a hyphenated value from being read as a range, so both spellings of
  // jay-z fail on the minimum "jay". Field names are case-sensitive, which makes BPM unknown. NOT
  // takes no second NOT directly after it, and an escaped quote does not close a string, so the
  // last quote in the title case leaves it open. Blank input gives the same message as empty
  // input.
  for (const Case& c : {
           Case{"artist:jay-z", "Invalid range minimum: jay"},
           Case{"artist:\"jay-z\"", "Invalid range minimum: jay"},
           Case{"bpm:120-abc", "Invalid range maximum: abc"},
           Case{"nope:1-2", "Unknown field: nope"},
           Case{"has:color", "Unknown field for 'has:' operator: color"},
           Case{"has:>1", "Unknown field: has"},
           Case{"BPM:128", "Unknown field: BPM"},
           Case{"path:x", "Unknown field: path"},
           Case{"(house", "Expected closing parenthesis"},
           Case{"(", "Unexpected token: None"},
           Case{"a AND", "Unexpected token: None"},
           Case{")", "Unexpected token: Some(RightParen)"},
           Case{"NOT NOT a", "Unexpected token: Some(Not)"},
           Case{"OR a", "Unexpected token: Some(Or)"},
           Case{":", "Unexpected token: Some(Colon)"},
           Case{">", "Unexpected token: Some(GreaterThan)"},
           Case{"bpm:", "Expected value"},
           Case{"bpm:>", "Expected value"},
           Case{"bpm:(", "Expected value"},
           Case{"\"open", "Unclosed quoted string"},
           Case{"title:\"a\\\"", "Unclosed quoted string"},
           Case{"", "Empty query"},
           Case{" \t ", "Empty query"},
       }) {
    const auto q = compile(c.query);
    ASSERT_FALSE(q) << c.query;
    EXPECT_EQ(q.error().to_string(), c.message) << c.query;
  }
}

TEST(QueryTokens, LettersOutsideAsciiTokenizeLikeAnyOther) {
  // The no-break space U+00A0 ends the word before it and leaves no token of its own, just like
  // the trailing blank. Only field and word tokens carry text here; the punctuation tokens hold an
  // empty string.
  const auto tokens = Tokenizer("artist:Beyoncé\u00a0(été) ").tokenize();
  ASSERT_TRUE(tokens);
  EXPECT_EQ(*tokens, (std::vector<Token>{{TokenKind::Field, "artist"},
                                         {TokenKind::Colon, ""},
                                         {TokenKind::Word, "Beyoncé"},
                                         {TokenKind::LeftParen, ""},
                                         {TokenKind::Word, "été"},
                                         {TokenKind::RightParen, ""}}));
}

// Opens a fresh database for each test and fills it with two house tracks and one techno track,
// whose titles and bpm values differ enough to tell the results apart.
class SearchExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = database::Database::open(dir_ / "music_library.db");
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_.emplace(std::move(*opened));
    add("/m/a.flac", "Deep Night", "house", 124.0f);
    add("/m/b.flac", "Techno Storm", "techno", 130.0f);
    add("/m/c.flac", "Live Set", "house", 128.0f);
  }

  // Writes through the database and not through a SearchExecutor, so an answer that is already
  // cached does not learn of the new track.
  void add(const char* path, const char* title, const char* genre, float bpm) {
    auto t = test::minimal_track(path, title);
    t.genre = genre;
    t.bpm = bpm;
    ASSERT_TRUE(db_->insert_track(t));
  }

  // A failed search is recorded as a test failure and yields an empty list, so the caller's own
  // comparison still runs.
  std::vector<std::string> titles(const foundation::Result<std::vector<models::Track>>& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    std::vector<std::string> out;
    if (r) {
      for (const auto& t : *r) out.push_back(t.title);
    }
    // One artist, one album, no track numbers: library order leaves these unordered.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Counts all recorded searches: -1 sets no limit, as the tests that expect more than 50 entries
  // need.
  std::size_t history_size() { return db_->get_search_history(-1)->size(); }

  test::TempDir dir_;
  std::optional<database::Database> db_;
};

TEST_F(SearchExecutorTest, RunsTheClauseAndRecordsTheSearch) {
  SearchExecutor exec(*db_);
  EXPECT_EQ(titles(exec.execute_search("genre:house AND NOT live")), (std::vector<std::string>{"Deep Night"}));
  // Both ends of the range are inclusive, so the track at 130 is found along with the one at 128.
  EXPECT_EQ(titles(exec.execute_search("bpm:125-130")), (std::vector<std::string>{"Live Set", "Techno Storm"}));
  EXPECT_EQ(titles(exec.execute_search("tech")), (std::vector<std::string>{"Techno Storm"}));
  const auto history = db_->get_search_history(-1);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 3u);
  // Looks the entry up by its query text, so the test does not depend on the order in which
  // history is returned.
  const auto tech = std::find_if(history->begin(), history->end(), [](const auto& h) { return h.query == "tech"; });
  ASSERT_NE(tech, history->end());
  EXPECT_EQ(tech->result_count, 1);

  // The two failures arise at different stages. The open quote stops the tokenizer before any SQL
  // exists. The quoted "a OR" compiles, but reaches the full-text engine as "a OR*", where OR
  // lacks its right-hand term, so the error comes from the database.
  const auto bad = exec.execute_search("\"a\" AND \"");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Unclosed quoted string");
  const auto fts = exec.execute_search("\"a OR\"");
  ASSERT_FALSE(fts);
  EXPECT_TRUE(fts.error().to_string().starts_with("Database error: ")) << fts.error().to_string();
  EXPECT_EQ(history_size(), 3u) << "failed searches are not recorded";
}

TEST_F(SearchExecutorTest, AHitAnswersFromTheCacheWithoutTheDatabaseOrHistory) {
  SearchExecutor exec(*db_);
  EXPECT_EQ(titles(exec.execute_search("genre:house")).size(), 2u);
  // Makes the cached answer out of date on purpose: a repeat that still returns two titles must
  // have come from the cache.
  add("/m/d.flac", "New House", "house", 120.0f);
  EXPECT_EQ(titles(exec.execute_search("genre:house")).size(), 2u) << "the stored answer";
  EXPECT_EQ(history_size(), 1u) << "a hit writes no history";
  exec.clear_cache();
  EXPECT_EQ(titles(exec.execute_search("genre:house")).size(), 3u);
  EXPECT_EQ(history_size(), 2u);
}

TEST_F(SearchExecutorTest, TheFiftyFirstQueryEvictsTheLeastRecentlyUsed) {
  SearchExecutor exec(*db_);
  // Fills the cache with 50 distinct queries, bpm:0 to bpm:49. None of them matches a track, so
  // empty results take up cache entries too.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(exec.execute_search("bpm:" + std::to_string(i)));
  ASSERT_TRUE(exec.execute_search("bpm:0"));  // now the most recently used; bpm:1 is the oldest
  EXPECT_EQ(history_size(), 50u);
  ASSERT_TRUE(exec.execute_search("bpm:50"));  // the 51st distinct query
  EXPECT_EQ(history_size(), 51u);
  // The cached queries must be tried before bpm:1. Running bpm:1 again stores it anew and pushes
  // out another entry, which could be one of those still to be checked.
  ASSERT_TRUE(exec.execute_search("bpm:0"));
  ASSERT_TRUE(exec.execute_search("bpm:2"));
  EXPECT_EQ(history_size(), 51u) << "still cached";
  ASSERT_TRUE(exec.execute_search("bpm:1"));
  EXPECT_EQ(history_size(), 52u) << "evicted, so run again";
}

}  // namespace
}  // namespace torvex::search
