/*
 * Checks how a stored track is compared with a MusicBrainz recording, from the score of two texts
 * up to whole batches. The text similarity feeds the field scores in compare_metadata, which
 * produces the overall confidence, the match flags and the list of suggestions that the filters
 * then read. The builders track and recording make both sides in memory, so the expected numbers
 * can be worked out from the literals alone. The advice strings are compared in full, so a change
 * of wording or of a band edge shows here.
 */
#include "metadata_diff/metadata_diff.h"

#include <gtest/gtest.h>

namespace torvex::metadata_diff {
namespace {

TEST(StringSimilarity, IsOneMinusTheEditDistanceOverTheLongerTextAfterTrimmingAndLowerCasing) {
  struct Case {
    const char* a;
    const char* b;
    double expected;
  };
  // Two texts that trim to nothing score 1.0 and an empty text against a non-empty one scores 0.0,
  // which settles the case where the longer length would be zero. "kitten" becomes "sitting" in
  // three edits over seven characters, so it scores 4/7.
  for (const Case& c : {
           Case{"Hello", "  hello\t", 1.0},
           Case{"", "", 1.0},
           Case{"   ", "", 1.0},
           Case{" \u00A0", "\u2003", 1.0},  // Unicode white space only on both sides
           Case{"abc", "", 0.0},
           Case{"", " x ", 0.0},
           Case{"kitten", "sitting", 1.0 - 3.0 / 7.0},
           Case{"abcd", "abce", 0.75},
           Case{"abc", "xyz", 0.0},
           // characters, not bytes: one substitution in four or seven characters
           Case{"Café", "cafe", 0.75},
           Case{"Beyoncé", "Beyonce", 1.0 - 1.0 / 7.0},
           // Unicode lower-casing, not ASCII only
           Case{"ÉCOLE", "école", 1.0},
           Case{"ΣΟΦΊΑ", "σοφία", 1.0},
       }) {
    EXPECT_DOUBLE_EQ(calculate_string_similarity(c.a, c.b), c.expected) << c.a << " / " << c.b;
    // The swapped call holds the score to being symmetric.
    EXPECT_DOUBLE_EQ(calculate_string_similarity(c.b, c.a), c.expected) << c.b << " / " << c.a;
    // Preparing the texts first must give the same score as the direct call, or callers that reuse
    // prepared text would get different results.
    EXPECT_DOUBLE_EQ(prepared_similarity(prepare_text(c.a), prepare_text(c.b)), c.expected) << c.a << " / " << c.b;
  }
}

TEST(Recommendation, FollowsTheConfidenceBands) {
  struct Case {
    double confidence;
    const char* text;
  };
  // Each band includes its lower edge: 0.9, 0.7 and 0.5 belong to the better band, while 0.89,
  // 0.69 and 0.49 fall into the next one down.
  for (const Case& c : {
           Case{1.0, "Very likely correct - safe to update"},
           Case{0.9, "Very likely correct - safe to update"},
           Case{0.89, "Likely correct - consider updating"},
           Case{0.7, "Likely correct - consider updating"},
           Case{0.69, "Possibly correct - review before updating"},
           Case{0.5, "Possibly correct - review before updating"},
           Case{0.49, "Low confidence - manual review recommended"},
           Case{0.0, "Low confidence - manual review recommended"},
       }) {
    EXPECT_EQ(get_recommendation(c.confidence), c.text) << c.confidence;
  }
}

models::Track track(std::string title, std::string artist, std::string album, std::optional<std::int32_t> year) {
  models::Track t;
  t.title = std::move(title);
  t.artist = std::move(artist);
  t.album = std::move(album);
  t.year = year;
  return t;
}

// An absent artist or album leaves the whole credit or release list unset, not empty. The date
// sits on the release, so a date passed without an album is dropped.
musicbrainz::Recording recording(std::string title, std::optional<std::string> artist, std::optional<std::string> album,
                                 std::optional<std::string> date) {
  musicbrainz::Recording r;
  r.id = "rec-1";
  r.title = std::move(title);
  if (artist) {
    musicbrainz::ArtistCredit credit;
    credit.artist.id = "artist-1";
    credit.artist.name = *artist;
    r.artist_credit = std::vector{credit};
  }
  if (album) {
    musicbrainz::Release release;
    release.id = "release-1";
    release.title = *album;
    release.date = std::move(date);
    r.releases = std::vector{release};
  }
  return r;
}

TEST(CompareMetadata, ScoresEachFieldAndTheYearByTheTable) {
  struct Case {
    const char* name;
    models::Track track;
    musicbrainz::Recording recording;
    // The mean of title, artist and album, plus the year only when both sides have a readable one.
    // For 2001 against 2002 that is (1 + 1 + 1 + 0) / 4 = 0.75; with "199x" the year is left out
    // and the mean stays 1.0.
    double overall;
    // The year flag is true when neither side has a year and false when just one has, although
    // that lone year does not lower the overall score.
    bool title, artist, album, year;
    // A missing or unreadable year is shown as "Unknown" and suggested with 0.5, between a match
    // and a clear conflict.
    std::vector<MetadataSuggestion> suggestions;
  };
  // About 0.571, which lands in the band from 0.5 up to 0.7 and so decides the reason text of the
  // title suggestion below.
  const double kitten = 1.0 - 3.0 / 7.0;
  // Without a credit or release the recording's artist and album are compared as the word
  // "unknown", so a track that holds that word in whatever case scores 1.0 and gets no suggestion.
  const std::vector<Case> cases = {
      {"all equal, date with month and day",
       track(" Song ", "ARTIST", "Album", 1999),
       recording("song", "Artist", "album", "1999-03-01"),
       1.0,
       true,
       true,
       true,
       true,
       {}},
      {"year only",
       track("Song", "Artist", "Album", 1999),
       recording("Song", "Artist", "Album", "1999"),
       1.0,
       true,
       true,
       true,
       true,
       {}},
      {"years differ",
       track("Song", "Artist", "Album", 2001),
       recording("Song", "Artist", "Album", "2002-01"),
       0.75,
       true,
       true,
       true,
       false,
       {{"year", "2001", "2002", 0.0, "Low confidence - manual review recommended"}}},
      {"date 199x is no year",
       track("Song", "Artist", "Album", 1999),
       recording("Song", "Artist", "Album", "199x"),
       1.0,
       true,
       true,
       true,
       false,
       {{"year", "1999", "Unknown", 0.5, "Possibly correct - review before updating"}}},
      {"track without year",
       track("Song", "Artist", "Album", std::nullopt),
       recording("Song", "Artist", "Album", "+2003-05"),
       1.0,
       true,
       true,
       true,
       false,
       {{"year", "Unknown", "2003", 0.5, "Possibly correct - review before updating"}}},
      {"no credit, no release",
       track("kitten", "unknown", "UNKNOWN", std::nullopt),
       recording("sitting", std::nullopt, std::nullopt, std::nullopt),
       (kitten + 1.0 + 1.0) / 3.0,
       false,
       true,
       true,
       true,
       {{"title", "kitten", "sitting", kitten, "Possibly correct - review before updating"}}},
      {"empty title",
       track("", "Artist", "Album", std::nullopt),
       recording("Song", "Artist", "Album", std::nullopt),
       2.0 / 3.0,
       false,
       true,
       true,
       true,
       {{"title", "", "Song", 0.0, "Low confidence - manual review recommended"}}},
  };
  for (const auto& c : cases) {
    const MetadataDiff d = compare_metadata(c.track, c.recording);
    EXPECT_NEAR(d.overall_confidence, c.overall, 1e-12) << c.name;
    EXPECT_EQ(d.title_matches, c.title) << c.name;
    EXPECT_EQ(d.artist_matches, c.artist) << c.name;
    EXPECT_EQ(d.album_matches, c.album) << c.name;
    EXPECT_EQ(d.year_matches, c.year) << c.name;
    // Stops the test on a size mismatch, since the loop below indexes both lists.
    ASSERT_EQ(d.suggestions.size(), c.suggestions.size()) << c.name;
    for (std::size_t i = 0; i < c.suggestions.size(); ++i) {
      EXPECT_EQ(d.suggestions[i].field, c.suggestions[i].field) << c.name;
      EXPECT_EQ(d.suggestions[i].current_value, c.suggestions[i].current_value) << c.name;
      EXPECT_EQ(d.suggestions[i].suggested_value, c.suggestions[i].suggested_value) << c.name;
      EXPECT_NEAR(d.suggestions[i].confidence, c.suggestions[i].confidence, 1e-12) << c.name;
      EXPECT_EQ(d.suggestions[i].reason, c.suggestions[i].reason) << c.name;
    }
  }
}

TEST(CompareMetadata, SuggestionsComeInFieldOrderAndFilterByConfidence) {
  // The title scores 4/17, because 13 of 17 characters must go, the artist 7/8, and album and year
  // 0.0, so each field yields a suggestion.
  const MetadataDiff d = compare_metadata(track("Song (Remastered)", "Artist A", "Album", 2001),
                                          recording("Song", "Artist B", "Other", "2002"));
  ASSERT_EQ(d.suggestions.size(), 4u);
  EXPECT_EQ(d.suggestions[0].field, "title");
  EXPECT_EQ(d.suggestions[1].field, "artist");
  EXPECT_EQ(d.suggestions[2].field, "album");
  EXPECT_EQ(d.suggestions[3].field, "year");
  EXPECT_NEAR(d.suggestions[1].confidence, 7.0 / 8.0, 1e-12);
  const auto high = d.get_high_confidence_suggestions();
  ASSERT_EQ(high.size(), 1u);
  // The result holds pointers, so it is usable only while the diff lives and its suggestion list
  // is not changed.
  EXPECT_EQ(high[0], &d.suggestions[1]);  // a reference into the diff
  EXPECT_EQ(get_fields_to_update(d, 0.8), std::vector<std::string>{"artist"});
  // The threshold is inclusive: album and year, both at 0.0, still pass a limit of 0.0.
  EXPECT_EQ(get_fields_to_update(d, 0.0), (std::vector<std::string>{"title", "artist", "album", "year"}));

  // Only the suggestions are filled in here, so the filter has to work from their confidences: 0.6
  // passes the limit of 0.5 and 0.0 does not.
  MetadataDiff hand;
  hand.suggestions = {{"title", "a", "b", 0.6, ""}, {"year", "1", "2", 0.0, ""}};
  EXPECT_EQ(get_fields_to_update(hand, 0.5), std::vector<std::string>{"title"});
}

TEST(BatchCompare, PairsByPositionUpToTheShorterList) {
  // The third track has no partner and gets no diff.
  const std::vector<models::Track> tracks = {track("A", "X", "Y", std::nullopt), track("B", "X", "Y", std::nullopt),
                                             track("C", "X", "Y", std::nullopt)};
  const std::vector<musicbrainz::Recording> recordings = {recording("A", "X", "Y", std::nullopt),
                                                          recording("Q", "X", "Y", std::nullopt)};
  const auto diffs = batch_compare(tracks, recordings);
  ASSERT_EQ(diffs.size(), 2u);
  EXPECT_EQ(diffs[0], compare_metadata(tracks[0], recordings[0]));
  // "B" is paired with "Q" by position alone; no better match is looked for.
  EXPECT_EQ(diffs[1], compare_metadata(tracks[1], recordings[1]));
  EXPECT_TRUE(batch_compare({}, recordings).empty());
}

}  // namespace
}  // namespace torvex::metadata_diff
