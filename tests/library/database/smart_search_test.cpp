/*
 * Checks the fuzzy score of a track against a query, and the smart search that builds on it. The
 * search tries full-text search first and calls the answer exact if it has enough hits; otherwise
 * it ranks tracks by fuzzy score and explains the result in a hint. The answer is JSON text with
 * count, exact, hint and tracks. Tests insert tracks made by song(), plant unusual values through
 * the raw connection, and compare the answer as text or parsed.
 */
#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <vector>

#include "db_fixture.h"

namespace torvex::database::test {
namespace {

models::Track song(std::string title, std::string artist, std::string album = "Album",
                   std::optional<std::string> genre = std::nullopt, std::optional<float> bpm = std::nullopt,
                   std::optional<double> energy = std::nullopt) {
  // The path is made from artist and title, so songs in one test need a different pair to get
  // different paths. It is built before the artist is moved from below.
  models::Track t = minimal_track("/music/" + artist + "/" + title + ".flac", title);
  t.artist = std::move(artist);
  t.album = std::move(album);
  t.genre = std::move(genre);
  t.bpm = bpm;
  t.energy = energy;
  return t;
}

// The leading zero makes text order agree with number order: a02 sorts before a10. This holds for
// 0 to 99.
std::string two_digit_artist(int i) { return (i < 10 ? "a0" : "a") + std::to_string(i); }

// ---- the fuzzy score ------------------------------------------------------

TEST(FuzzyTrackScore, ScoresTheWorkedCases) {
  const auto deep = song("Deep Thing", "Kavra", "Signals", "House", 125.0f);
  // The three Night Drive tracks share title, artist and album and differ in genre, energy and
  // tempo, so a difference in their scores comes from those fields.
  const auto techno = song("Night Drive", "Kavra", "Signals", "Techno");
  const auto jazz_energetic = song("Night Drive", "Kavra", "Signals", "Jazz", std::nullopt, 0.7);
  const auto club_tempo = song("Night Drive", "Kavra", "Signals", std::nullopt, 128.0f);
  const auto cafe = song("Café Olé", "DJ Foo", "Signals");
  struct Case {
    const char* query;
    const models::Track* track;
    std::int64_t score;
  };
  // The sums follow one pattern. A word found in the track earns its length in bytes plus 24, and
  // a genre word 18 more; a match then adds 10 to the total. So kav gives 3 + 24 + 10 = 37.
  // Without a match a total below 18 becomes 0, which is why two bonuses of 12 count and two of 6
  // do not.
  const std::vector<Case> cases = {
      {"house 124", &deep, 107},             // 18 + 5 + 24 for house, 40 for 124, plus 2 matches
      {"HOUSE 124", &deep, 107},             // words are lower-cased
      {"  house\t 124 ", &deep, 107},        // any run of white space separates words
      {"edm festival", &techno, 24},         // two scene bonuses of 12, no match
      {"edm festival", &jazz_energetic, 0},  // 6 + 6 on energy, below 18
      {"edm festival", &club_tempo, 0},      // 6 + 6 on tempo, below 18
      {"techno", &techno, 58},               // 18 + 6 + 24 + one match
      {"dnb", &techno, 0},                   // a genre word the track does not hold
      {"housey", &deep, 24},                 // the token house begins the word: 14 + one match
      {"ho", &deep, 36},                     // contained: 2 + 24 + one match
      {"kav", &deep, 37},                    // contained in kavra
      {"signalsx", &deep, 24},               // the token signals begins the word
      {"djx", &cafe, 0},                     // a 2-byte token never begins a word
      {"caféx", &cafe, 24},                  // tokens are runs of Unicode letters
      {"olé", &cafe, 38},                    // 4 bytes + 24 + one match
      {"a b", &deep, 0},                     // one-letter words do not score
      {"", &deep, 0},
      {"124", &deep, 50},  // 1 away: 40 + one match
      {"+124", &deep, 50},
      {"1.24e2", &deep, 50},
      {"129", &deep, 30},   // 4 away: 20 + one match
      {"131", &deep, 30},   // exactly 6 away
      {"134", &deep, 0},    // 9 away: 8 points, no match, below 18
      {"124", &techno, 0},  // no BPM: a number earns nothing
      {"nan", &deep, 0},    // a number, compared with the BPM only
      {"inf", &deep, 0},
      {"128bpm", &club_tempo, 0},  // not a number, not in the text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fuzzy_track_score(c.query, *c.track), c.score) << c.query << " / " << c.track->title;
  }
}

TEST(FuzzyTrackScore, ANumberNeverScoresAsText) {
  // Title and artist contain nan, inf and 124 as text, but these words parse as numbers and are
  // compared with the BPM, which this track lacks. The word nana is no number and scores as text.
  const auto nanana = song("Nanana 124", "Inf", "Album");
  EXPECT_EQ(fuzzy_track_score("nan", nanana), 0);
  EXPECT_EQ(fuzzy_track_score("inf", nanana), 0);
  EXPECT_EQ(fuzzy_track_score("124", nanana), 0);
  EXPECT_EQ(fuzzy_track_score("nana", nanana), 4 + 24 + 10);
}

TEST(FuzzyTrackScore, ASingleNonAsciiLetterIsAWord) {
  const auto t = song("é", "x", "y");
  // The letter takes two bytes in UTF-8. Length is measured in bytes, so it passes as a word and
  // earns 2, while a single ASCII letter scores nothing.
  EXPECT_EQ(fuzzy_track_score("é", t), 2 + 24 + 10);
}

// ---- the smart search -----------------------------------------------------

class SmartSearchTest : public LibraryTest {
 protected:
  // The answer's text.
  std::string search_text(std::string_view q) {
    // The function returns a value, so a fatal assertion cannot be used here. After a failure it
    // returns an empty string, which search() then fails to parse, so the test ends there as well.
    auto res = db().search_tracks_smart(q);
    EXPECT_TRUE(res) << q << ": " << res.error().to_string();
    return res ? *res : std::string();
  }
  // The answer, read back.
  nlohmann::json search(std::string_view q) { return nlohmann::json::parse(search_text(q)); }

  // Keeps the order of the answer, which is what most comparisons are about.
  static std::vector<std::string> titles(const nlohmann::json& answer) {
    std::vector<std::string> out;
    for (const auto& t : answer.at("tracks")) out.push_back(t.at("title").get<std::string>());
    return out;
  }
  static std::vector<std::int64_t> ids(const nlohmann::json& answer) {
    std::vector<std::int64_t> out;
    for (const auto& t : answer.at("tracks")) out.push_back(t.at("id").get<std::int64_t>());
    return out;
  }
  // Runs the full-text search on its own, in its rank order, to give the order expected of the
  // smart search. The result is dereferenced directly, so the query must be one that succeeds.
  std::vector<std::int64_t> fts_ids(std::string_view q) {
    std::vector<std::int64_t> out;
    for (const auto& t : *db().search_tracks(q)) out.push_back(*t.id);
    return out;
  }
};

using Strings = std::vector<std::string>;

TEST_F(SmartSearchTest, ABlankQueryAnswersNothingWithoutTouchingTheDatabase) {
  insert(song("Night Drive", "Kavra"));
  raw().exec("DROP TABLE tracks_fts");
  raw().exec("DROP TABLE tracks");  // any statement would now fail
  // The last query consists of an ideographic space and a no-break space, so blank covers Unicode
  // white space and not just ASCII.
  for (const char* q : {"", "   ", "\t\n", "\u3000\u00a0"}) {
    auto res = db().search_tracks_smart(q);
    ASSERT_TRUE(res) << res.error().to_string();
    EXPECT_EQ(*res, R"({"count":0,"exact":true,"hint":null,"tracks":[]})");
  }
}

TEST_F(SmartSearchTest, TheAnswerIsAValueTreeWithSortedKeysAndWidenedBpm) {
  insert(song("Night Drive", "Kavra", "Signals", "House", 123.456f));
  const std::string text = search_text("night");
  const auto answer = nlohmann::json::parse(text);
  // The text is checked before parsing because a parsed object no longer shows the order in which
  // keys were written.
  EXPECT_TRUE(text.starts_with(R"({"count":1,"exact":true,"hint":null,"tracks":[{"added_at":)")) << text;
  // The BPM is a float and is written as a double: 123.456f widens to 123.45600128173828, and
  // those digits are expected in full.
  EXPECT_NE(text.find(R"("bpm":123.45600128173828)"), std::string::npos) << text;
  EXPECT_TRUE(answer.at("count").is_number_unsigned());
}

// A track with every field set: texts longer than a short-string buffer, a
// tag that is not UTF-8, a BPM that widens, a whole energy.
models::Track full_song(std::string title, std::string artist, float bpm) {
  // The whole energy has to be written as 1.0; printing it as 1 would change its JSON type.
  models::Track t = song(std::move(title), std::move(artist), "Signals of the Long Night", "Deep House", bpm, 1.0);
  t.album_artist = "Various Artists";
  t.year = 1999;
  t.track_number = 7;
  t.duration = 412.25;
  t.bitrate = 1411;
  t.sample_rate = 44100;
  t.codec = "flac";
  t.file_size = 73'400'320;
  t.fingerprint = "AQADtEmUaEkSRZEGAA";
  t.musicbrainz_id = "0b3e8b52-6f2d-4d6e-9a0e-2b7c1d3e4f50";
  t.artwork_path = "/art/ab/abcdef0123456789.jpg";
  t.key = "8A";
  t.play_count = 3;
  return t;
}

// The text of the answer as a value tree of the stored tracks dumps it.
std::string expected_answer(const Database& db, const std::vector<std::int64_t>& ids, bool exact,
                            const nlohmann::json& hint) {
  // Tracks are read back from the database and not taken from the test's own models, so ids and
  // values planted by raw SQL are included. The order of ids is the order expected in the answer.
  nlohmann::json tracks = nlohmann::json::array();
  for (const auto id : ids) tracks.push_back(foundation::to_json_value(db.get_track(id).value()));
  nlohmann::json doc = nlohmann::json::object();
  doc["count"] = static_cast<std::uint64_t>(ids.size());
  doc["exact"] = exact;
  doc["hint"] = hint;
  doc["tracks"] = std::move(tracks);
  // The tree and its dump give an independent text to hold the search's own output against, byte
  // for byte.
  return foundation::dump_json(doc);
}

TEST_F(SmartSearchTest, TheAnswerTextIsPinnedOnEveryPath) {
  const auto night = insert(full_song("Night Drive Through The City", "Kavra", 123.456f));
  const auto noon = insert(full_song("Noon", "Kavra Sound System", 124.0f));
  const auto dusk = insert(song("Dusk", "Someone Else"));
  // Texts that need escapes, or hold bytes beyond ASCII.
  models::Track escaped =
      song("The \"Live\" \\ Take\tTwo\x7f\x01", "Escaper", "Caf\u00e9/\u65e5\u672c", "Drum \"n\" Bass");
  escaped.key = "\x7f";
  const auto odd = insert(escaped);
  // These columns are filled by SQL after the insert. The colour label is 2^32, one more than 32
  // unsigned bits can hold, so a narrowed value would show up as a different number.
  raw().exec(
      "UPDATE tracks SET stems_model = 'htdemucs_6s', color_label = 4294967296, loudness_lufs = -9.5, "
      "loudness_peak_dbtp = -0.25 WHERE id = " +
      std::to_string(night));
  // The final byte, ff, does not occur in UTF-8, so the stored genre is not valid text and the
  // answer has to cope with it.
  raw().exec("UPDATE tracks SET genre = CAST(X'4469736b6fff' AS TEXT) WHERE id = " + std::to_string(noon));

  // One hit for one word: the exact path, byte for byte.
  EXPECT_EQ(search_text("through"),
            R"({"count":1,"exact":true,"hint":null,"tracks":[{"added_at":"2026-12-15T12:00:00+00:00",)"
            R"("album":"Signals of the Long Night","album_artist":"Various Artists","artist":"Kavra",)"
            R"("artwork_path":"/art/ab/abcdef0123456789.jpg","bitrate":1411,"bpm":123.45600128173828,)"
            R"("codec":"flac","color_label":4294967296,"duration":412.25,"energy":1.0,)"
            R"("file_size":73400320,"fingerprint":"AQADtEmUaEkSRZEGAA","genre":"Deep House","id":)" +
                std::to_string(night) +
                R"(,"key":"8A","loudness_lufs":-9.5,"loudness_peak_dbtp":-0.25,)"
                R"("musicbrainz_id":"0b3e8b52-6f2d-4d6e-9a0e-2b7c1d3e4f50",)"
                R"("path":"/music/Kavra/Night Drive Through The City.flac","play_count":3,)"
                R"("sample_rate":44100,"stems_model":"htdemucs_6s","title":"Night Drive Through The City",)"
                R"("track_number":7,"year":1999}]})");

  // Every path writes what the dumped value tree of its tracks would read;
  // the full-text hits in their rank order.
  const std::vector<std::int64_t> hits = fts_ids("kavra");
  // Two hits are needed for the first case below to say anything about their order.
  ASSERT_EQ(hits.size(), 2u);
  // One word with hits is exact. The words noon kavra give one hit, too few for two words, so the
  // fuzzy stage adds the other Kavra track after it. For kavras there is no full-text hit, but the
  // token kavra begins the word in both tracks; their scores tie and the artist Kavra sorts before
  // Kavra Sound System. The last query scores nowhere, so the hint quotes it.
  const struct {
    std::string_view query;
    std::vector<std::int64_t> ids;
    bool exact;
    nlohmann::json hint;
  } cases[] = {
      {"kavra", hits, true, nullptr},
      {"dusk", {dusk}, true, nullptr},
      {"escaper", {odd}, true, nullptr},
      {"noon kavra", {noon, night}, false, "broadened beyond sparse FTS hits \u2014 prefer these fuzzy candidates"},
      {"kavras",
       {night, noon},
       false,
       "no exact match; closest by name/BPM: Night Drive Through The City \u2014 Kavra (123 BPM); "
       "Noon \u2014 Kavra Sound System (124 BPM)"},
      {"zzzz qqq", {}, false, "no match for \"zzzz qqq\"; try a shorter title/artist token, BPM number, or genre word"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search_text(c.query), expected_answer(db(), c.ids, c.exact, c.hint)) << c.query;
  }
}

// SQL for a text of these bytes, whatever they are.
std::string text_literal(std::string_view bytes) {
  std::string hex;
  // The cast matters because char may be signed, and a byte such as 0xff must come out as the two
  // digits ff. As hex, a quote or control character cannot disturb the statement: a double quote
  // becomes CAST(X'22' AS TEXT).
  for (const char c : bytes) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return "CAST(X'" + hex + "' AS TEXT)";
}

TEST_F(SmartSearchTest, TheExactAnswerWritesEveryTextAsTheStoredTrackReads) {
  // Each byte a JSON string cannot hold as it is, the plain bytes at the
  // edges of the printable range, and bytes that are not UTF-8 (a lone
  // continuation, a cut sequence), at every place of two eight-byte words
  // and past them, in long texts and short ones.
  const std::vector<std::string> odd = {"\x01",     "\x1f", "\"", "\\", "\x7f", "\x80", "\xff", "\xc3\xa9",
                                        "\xe2\x82", " ",    "~",  "!",  "#",    "[",    "]"};
  for (const auto& bytes : odd) {
    // The odd bytes move through a filler of 17 characters, giving 18 places for each entry: at 0
    // they come first, at 17 last.
    for (std::size_t at = 0; at <= 17; ++at) {
      const auto id = insert(song("Probe", "Probe"));
      const std::string title = std::string(at, 'x') + bytes + std::string(17 - at, 'y');
      // The title is the long text and the album the short one, while album_artist runs from empty
      // to 17 characters. The path is changed as well, so that the next Probe song, built with the
      // same path, does not meet this one.
      raw().exec(fmt::format("UPDATE tracks SET title = {}, album = {}, path = {}, album_artist = {} WHERE id = {}",
                             text_literal(title), text_literal(bytes),
                             text_literal("/music/" + std::to_string(id) + bytes), text_literal(title.substr(0, at)),
                             id));
    }
  }
  const std::vector<std::int64_t> hits = fts_ids("probe");
  // The artist still says Probe, so each row is a hit although its title was replaced. The count,
  // 15 entries times 18 places, shows that a full-text answer is not cut at the 25 that limits
  // fuzzy candidates.
  ASSERT_EQ(hits.size(), odd.size() * 18);
  EXPECT_EQ(search_text("probe"), expected_answer(db(), hits, true, nullptr));
}

TEST_F(SmartSearchTest, AFullTextHitThatDoesNotMapLeavesTheAnswerToTheFuzzyStage) {
  // The full-text stage finds the accented track for "cafe", the fuzzy
  // stage does not: a row that fails the stage makes it find nothing, even
  // when it comes after hits that map (its longer album ranks it last).
  for (const char* title : {"Cafe One", "Cafe Two", "Cafe Three"}) insert(song(title, "Someone"));
  const auto id = insert(song("Caf\u00e9 Ol\u00e9", "Someone", "Album of the Very Long Night Drive"));
  // The text cannot be converted to a number, so SQLite stores it as text in the integer column
  // and reading the track fails.
  raw().exec("UPDATE tracks SET year = 'MCMXCIX' WHERE id = " + std::to_string(id));
  ASSERT_FALSE(db().search_tracks("cafe"));
  const auto answer = search("cafe");
  EXPECT_EQ(answer.at("exact"), false);
  // The three score the same and share artist and album. They come back as inserted; sorting by
  // title would put Three before Two.
  EXPECT_EQ(titles(answer), (Strings{"Cafe One", "Cafe Two", "Cafe Three"}));
  // Alone, the row answers no match.
  raw().exec("DELETE FROM tracks WHERE id <> " + std::to_string(id));
  EXPECT_EQ(search_text("cafe"),
            R"({"count":0,"exact":false,"hint":"no match for \"cafe\"; try a shorter title/artist token, BPM number, )"
            R"(or genre word","tracks":[]})");
  // A hit that the fuzzy stage does find fails the search as its full read
  // of the candidate fails.
  auto res = db().search_tracks_smart("ol\u00e9");
  // The word is spelled with its accents here, so the fuzzy stage finds the track and must read it
  // in full, bad year included.
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().to_string(), "Invalid column type Text at index: 6, name: year");
}

TEST_F(SmartSearchTest, OneWordWithOneFullTextHitIsExact) {
  insert(song("Night Drive", "Kavra"));
  insert(song("Morning", "Someone"));
  // A single hit is enough for a single word. The next tests show that for two words two hits are
  // too few and three are enough.
  const auto answer = search("kavra");
  EXPECT_EQ(answer.at("exact"), true);
  EXPECT_EQ(answer.at("count"), 1);
  EXPECT_TRUE(answer.at("hint").is_null());
  EXPECT_EQ(titles(answer), Strings{"Night Drive"});
}

TEST_F(SmartSearchTest, TwoWordsWithTwoHitsAreBroadenedByFuzzyCandidatesWithoutRepeats) {
  // The query is also matched as word beginnings, so Driver counts as a hit for drive. Night Shift
  // and Sunday Drive hold one of the two words each and can come from the fuzzy stage only.
  insert(song("Night Drive", "Kavra", "One"));
  insert(song("Night Driver", "Kavra", "Two"));
  insert(song("Night Shift", "Other", "A"));
  insert(song("Sunday Drive", "Other", "B"));
  insert(song("Unrelated", "Nobody"));
  const auto hits = fts_ids("night drive");
  ASSERT_EQ(hits.size(), 2u);
  const auto answer = search("night drive");
  EXPECT_EQ(answer.at("exact"), false);
  EXPECT_EQ(answer.at("hint"), "broadened beyond sparse FTS hits \u2014 prefer these fuzzy candidates");
  auto got = ids(answer);
  ASSERT_GE(got.size(), 2u);
  // The full-text hits keep their place at the front in rank order, and the fuzzy candidates
  // follow.
  EXPECT_EQ(std::vector<std::int64_t>(got.begin(), got.begin() + 2), hits);
  auto unique = got;
  // std::unique finds equal neighbours only, so a copy is sorted first. If it returns the end, no
  // id occurs twice.
  std::sort(unique.begin(), unique.end());
  EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());
  EXPECT_EQ(answer.at("count"), got.size());
  const auto names = titles(answer);
  EXPECT_EQ(Strings(names.begin() + 2, names.end()), (Strings{"Night Shift", "Sunday Drive"}));
}

TEST_F(SmartSearchTest, TwoWordsWithThreeHitsAreExact) {
  insert(song("Night Drive", "Kavra", "One"));
  insert(song("Night Driver", "Kavra", "Two"));
  // Nightly Drives matches through the beginnings of its words and makes the third hit. The answer
  // is then exact, and Night Shift is left out although it would score.
  insert(song("Nightly Drives", "Kavra", "Three"));
  insert(song("Night Shift", "Other"));
  const auto answer = search("night drive");
  EXPECT_EQ(answer.at("exact"), true);
  EXPECT_EQ(answer.at("count"), 3);
  EXPECT_EQ(ids(answer), fts_ids("night drive"));
}

TEST_F(SmartSearchTest, OneLetterWordsAreExactWithHitsAndNoMatchWithout) {
  insert(song("Alpha Beta", "Kavra"));
  // Words of one letter do not count towards the number of hits needed, so the one track found
  // through the beginnings of Alpha and Beta is enough. They do not score either, so x y has
  // nothing to fall back on.
  const auto with_hits = search("a b");
  EXPECT_EQ(with_hits.at("exact"), true);
  EXPECT_EQ(with_hits.at("count"), 1);
  EXPECT_EQ(search_text("x y"),
            R"({"count":0,"exact":false,"hint":"no match for \"x y\"; try a shorter title/artist token, BPM number, )"
            R"(or genre word","tracks":[]})");
}

TEST_F(SmartSearchTest, AnUnbalancedQuoteFallsBackToTheFuzzyStage) {
  insert(song("Night Drive", "Kavra", "Signals", std::nullopt, 124.4f));
  insert(song("Morning", "Someone"));
  // An open quote is a syntax error to full-text search. The search treats that as no hits instead
  // of failing, and the word kavra still scores.
  const auto answer = search("kavra \"dri");
  EXPECT_EQ(answer.at("exact"), false);
  EXPECT_EQ(titles(answer), Strings{"Night Drive"});
  EXPECT_EQ(answer.at("hint"), "no exact match; closest by name/BPM: Night Drive \u2014 Kavra (124 BPM)");
  // Typed exactly as it stands in a track, the quoted word matches.
  insert(song("The \"dri Tapes", "Somebody"));
  // The quote is part of the word here. By the scores above, kavra earns 5 + 24 + 10 = 39 and the
  // quoted word 4 + 24 + 10 = 38, which decides the order.
  EXPECT_EQ(titles(search("kavra \"dri")), (Strings{"Night Drive", "The \"dri Tapes"}));
}

TEST_F(SmartSearchTest, ABareNumberFindsTracksWithinSixBpm) {
  insert(song("Exact", "a", "x", std::nullopt, 124.0f));
  insert(song("Near", "b", "x", std::nullopt, 125.9f));
  insert(song("Close", "c", "x", std::nullopt, 129.5f));
  insert(song("Far", "d", "x", std::nullopt, 133.0f));
  insert(song("Unknown", "e", "x"));
  const auto answer = search("124");
  EXPECT_EQ(answer.at("exact"), false);
  // The distances are 0, 1.9, 5.5 and 9 BPM. Far gets points but no match and falls below 18, and
  // Unknown has no BPM to compare. Exact and Near tie at 50, so the artist decides.
  EXPECT_EQ(titles(answer), (Strings{"Exact", "Near", "Close"}));
  std::vector<std::int64_t> scores;
  for (const auto& t : answer.at("tracks")) {
    // The track is rebuilt from the answer before scoring, so this also shows that the BPM
    // survives the trip through JSON.
    scores.push_back(fuzzy_track_score("124", *foundation::from_json<models::Track>(t)));
  }
  EXPECT_EQ(scores, (std::vector<std::int64_t>{50, 50, 30}));
}

TEST_F(SmartSearchTest, CandidatesAreCutAt25WithTiesInLibraryOrder) {
  // 30 equal scores inserted in shuffled order, and one better track that
  // comes last in library order.
  std::vector<int> order(30);
  for (std::size_t i = 0; i < 30; ++i) order[i] = static_cast<int>(i);
  // The fixed seed makes repeated runs insert in the same order, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::shuffle(order.begin(), order.end(), rng);
  for (const int i : order) {
    insert(song("Tune", two_digit_artist(i), "x", std::nullopt, 124.0f));
  }
  // This track scores 50 for its BPM and 3 + 24 + 10 = 37 for zed, 87 in all against 50 for the
  // others. Taking the first 25 in library order before sorting by score would lose it.
  insert(song("Zed", "zz", "x", std::nullopt, 124.0f));
  insert(song("Slow", "b", "x", std::nullopt, 90.0f));
  const auto answer = search("124 zed");
  EXPECT_EQ(answer.at("exact"), false);
  ASSERT_EQ(answer.at("count"), 25);
  std::vector<std::string> artists;
  for (const auto& t : answer.at("tracks")) artists.push_back(t.at("artist").get<std::string>());
  std::vector<std::string> expected = {"zz"};
  // One place goes to zz, so 24 of the 30 tied tracks fit: a00 to a23.
  for (int i = 0; i < 24; ++i) expected.push_back(two_digit_artist(i));
  EXPECT_EQ(artists, expected);
  // The answer holds 25 tracks, but the hint names the first five.
  EXPECT_EQ(answer.at("hint"),
            "no exact match; closest by name/BPM: Zed \u2014 zz (124 BPM); Tune \u2014 a00 (124 BPM); "
            "Tune \u2014 a01 (124 BPM); Tune \u2014 a02 (124 BPM); Tune \u2014 a03 (124 BPM)");
}

TEST_F(SmartSearchTest, LabelsShowAQuestionMarkForEmptyNamesAndADashWithoutBpm) {
  insert(song("", "Nomad", "x"));
  insert(song("Solo", "", "x", std::nullopt, 120.5f));  // halves round to even
  insert(song("Solo Two", "", "y", std::nullopt, 121.5f));
  // The queries in this test are longer than the names on purpose. Full-text search finds nothing
  // for them, while the tokens nomad and solo begin the words, so the fuzzy stage answers and
  // writes a hint with labels.
  const auto nomad = search("nomads");
  EXPECT_EQ(nomad.at("hint"), "no exact match; closest by name/BPM: ? \u2014 Nomad (\u2014 BPM)");
  const auto solo = search("soloist");
  // 120.5 is shown as 120 and 121.5 as 122. The two tracks tie on score and artist, so album x
  // comes before y.
  EXPECT_EQ(solo.at("hint"),
            "no exact match; closest by name/BPM: Solo \u2014 ? (120 BPM); Solo Two \u2014 ? (122 BPM)");
}

TEST_F(SmartSearchTest, TheNoMatchHintQuotesTheTrimmedQueryWithEscapes) {
  insert(song("Night Drive", "Kavra"));
  struct Case {
    const char* query;
    const char* shown;
  };
  for (const Case& c : {Case{"  qq \"zz\ty\\  ", R"("qq \"zz\ty\\")"}, Case{"qq\nzz", R"("qq\nzz")"},
                        Case{"qq\x01zz", R"("qq\u{1}zz")"}}) {
    const auto answer = search(c.query);
    EXPECT_EQ(answer.at("count"), 0) << c.query;
    EXPECT_EQ(answer.at("hint"),
              std::string("no match for ") + c.shown + "; try a shorter title/artist token, BPM number, or genre word");
  }
}

TEST_F(SmartSearchTest, SqlSignificantCharactersNeitherFailNorMatchEverything) {
  insert(song("It's 100% Live", "Kavra", "Signals", "House", 124.0f));
  insert(song("Night Drive", "Torvex", "Roads", "Techno", 128.0f));
  insert(song("Morning", "Someone", "Dawn", std::nullopt, 90.0f));
  insert(song("Quiet", "Nobody", "Empty"));
  // Counted before the searches, both as the bound for each answer and to show afterwards that no
  // row or table was lost.
  const long long library = raw().scalar("SELECT COUNT(*) FROM tracks");
  for (const char* q : {"'", "%", "--", "\"", "\"\"", "' OR 1=1 --", "x' OR 'a'='a", "%%", "_", "*", "a' --",
                        "\"; DROP TABLE tracks; --", "NEAR(", "title:", "^", "-", "OR", "AND NOT"}) {
    auto res = db().search_tracks_smart(q);
    ASSERT_TRUE(res) << q << ": " << res.error().to_string();
    // An answer as large as the library would mean that a character such as % or * had acted as a
    // wildcard.
    EXPECT_LT(nlohmann::json::parse(*res).at("count").get<long long>(), library) << q;
  }
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM tracks"), library);
  // With its percent sign the word is not a number, so it is looked for as text and found
  // literally in one title.
  EXPECT_EQ(titles(search("100%")), Strings{"It's 100% Live"});
  EXPECT_EQ(titles(search("it's")), Strings{"It's 100% Live"});
}

TEST_F(SmartSearchTest, AValueTheFuzzyStageCannotReadFailsTheSearch) {
  insert(song("Night Drive", "Kavra", "x", std::nullopt, 124.0f));
  const auto bad = insert(song("Morning", "Someone"));
  // The text cannot become a number, so it stays text in the BPM column.
  raw().exec("UPDATE tracks SET bpm = 'fast' WHERE id = " + std::to_string(bad));
  // The query matches no track, yet the fuzzy stage reads the scoring fields of the whole library,
  // so one unreadable BPM fails the search. Index 5 in the message counts the columns of that
  // query, not those of the table.
  auto res = db().search_tracks_smart("zzzz");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind(), DbErrorKind::InvalidColumnType);
  EXPECT_EQ(res.error().to_string(), "Invalid column type Text at index: 5, name: bpm");
}

TEST_F(SmartSearchTest, ACandidateThatDoesNotMapFailsTheSearch) {
  const auto id = insert(song("Night Drive", "Kavra", "x", std::nullopt, 124.0f));
  insert(song("Morning", "Someone"));
  raw().exec("UPDATE tracks SET year = 'MCMXCIX' WHERE id = " + std::to_string(id));
  // The year takes no part in scoring, so the track becomes a candidate by its BPM and the error
  // comes when the candidate is read in full.
  auto res = db().search_tracks_smart("124");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().to_string(), "Invalid column type Text at index: 6, name: year");
  // Fields that neither score nor order are read for the candidates only.
  const auto other = db().search_tracks_smart("someones");
  // Here the candidate is Morning alone, so the bad year of the other track is not read and the
  // search succeeds.
  ASSERT_TRUE(other) << other.error().to_string();
  EXPECT_EQ(titles(nlohmann::json::parse(*other)), Strings{"Morning"});
}

TEST_F(SmartSearchTest, SearchingWritesNothing) {
  insert(song("Night Drive", "Kavra"));
  const auto r = raw();
  // The first search ends in a full-text hit and the second goes on to the fuzzy stage without a
  // match, so both ways are checked for writes to the history.
  search("night");
  search("zzz yyy");
  EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM search_history"), 0);
  EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM tracks"), 1);
}

}  // namespace
}  // namespace torvex::database::test
