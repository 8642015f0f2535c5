/*
 * Checks the choice of a best recording for a local track, the list of recommended metadata
 * changes, and the counts and average over many enriched tracks. Small builder functions make the
 * inputs in memory, filling just the fields that the scoring or the counting looks at. The
 * selection tests use four-letter titles and artists, so the expected confidence can be worked out
 * by hand.
 */
#include "enrichment/enrichment.h"

#include <gtest/gtest.h>

namespace torvex::enrichment {
namespace {

// Sets no release, so the album side of a comparison has nothing from the recording to go by.
musicbrainz::Recording recording(std::string id, std::string title, std::string artist) {
  musicbrainz::Recording r;
  r.id = std::move(id);
  r.title = std::move(title);
  musicbrainz::ArtistCredit credit;
  credit.artist.id = "artist";
  credit.artist.name = std::move(artist);
  r.artist_credit = std::vector{credit};
  return r;
}

models::Track track(std::string title, std::string artist) {
  models::Track t;
  t.title = std::move(title);
  t.artist = std::move(artist);
  t.album = "Unknown";  // the recordings have no release
  return t;
}

TEST(SelectBestRecording, TakesTheStrictlyHighestOverallConfidence) {
  // Each changed letter out of four costs 0.25: "abce" against "abcd" scores 0.75, and so does
  // "wxzz" against "wxyz".
  const models::Track t = track("abcd", "wxyz");
  EXPECT_FALSE(select_best_recording(t, {}));

  struct Case {
    const char* name;
    std::vector<musicbrainz::Recording> recordings;
    std::string id;
    double confidence;
  };
  const std::vector<Case> cases = {
      // (0.75 + 0.75 + 1) / 3 both: the earlier stays
      {"equal scores", {recording("r1", "abce", "wxzz"), recording("r2", "abcf", "wxyy")}, "r1", 2.5 / 3.0},
      {"later is higher", {recording("r1", "zzzz", "wxyz"), recording("r2", "abcd", "wxyz")}, "r2", 1.0},
      // the album ("Unknown" on both) always scores 1; empty titles and
      // artists score 0, so every recording scores 1/3 and the first wins
      {"all alike", {recording("r1", "", ""), recording("r2", "", "")}, "r1", 1.0 / 3.0},
  };
  for (const auto& c : cases) {
    const auto best = select_best_recording(t, c.recordings);
    ASSERT_TRUE(best) << c.name;
    EXPECT_EQ(best->first.id, c.id) << c.name;
    EXPECT_NEAR(best->second, c.confidence, 1e-12) << c.name;
  }
}

TEST(SelectBestRecording, AListScoringZeroGivesTheFirstWithZero) {
  models::Track t = track("", "");
  // Without an album the part that scored 1 above drops to 0. A zero score is still a result,
  // unlike the empty list, which gives none.
  t.album = "";
  const auto best = select_best_recording(t, {recording("r1", "a", "b"), recording("r2", "c", "d")});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->first.id, "r1");
  EXPECT_EQ(best->second, 0.0);
}

TEST(RecommendedChanges, ListsTheHighConfidenceSuggestions) {
  EnrichedTrack t;
  EXPECT_FALSE(t.get_recommended_changes());
  metadata_diff::MetadataDiff diff;
  // The 0.85 suggestion is listed and the 0.4 one is left out.
  diff.suggestions = {{"title", "Song (Remastered)", "Song", 0.85, ""}, {"artist", "A", "B", 0.4, ""}};
  t.metadata_diff = diff;
  EXPECT_EQ(t.get_recommended_changes(), std::vector<std::string>{"title: Song (Remastered) -> Song"});
}

EnrichedTrack enriched(EnrichmentStatus status, std::optional<double> confidence) {
  EnrichedTrack t;
  t.status = status;
  // A track built without a confidence has no best recording either, so it falls in none of the
  // three classes.
  if (confidence) {
    t.best_recording = recording("r", "t", "a");
    t.match_confidence = *confidence;
  }
  return t;
}

TEST(EnrichmentSummary, CountsStatesAndConfidenceClasses) {
  EXPECT_EQ(EnrichmentSummary::from_enriched_tracks({}), EnrichmentSummary{});

  const std::vector<EnrichedTrack> tracks = {
      enriched(EnrichmentStatus::Enriched, 0.8),   // high
      enriched(EnrichmentStatus::Enriched, 0.6),   // medium
      enriched(EnrichmentStatus::Compared, 0.59),  // low, not enriched
      enriched(EnrichmentStatus::Enriched, std::nullopt), enriched(EnrichmentStatus::Failed, std::nullopt),
  };
  const auto s = EnrichmentSummary::from_enriched_tracks(tracks);
  // The Compared and the Failed track make up the two not enriched.
  EXPECT_EQ(s.total_tracks, 5u);
  EXPECT_EQ(s.enriched_count, 3u);
  EXPECT_EQ(s.not_enriched_count, 2u);
  EXPECT_EQ(s.high_confidence_count, 1u);
  EXPECT_EQ(s.medium_confidence_count, 1u);
  EXPECT_EQ(s.low_confidence_count, 1u);
  // every best recording's confidence over the enriched count
  EXPECT_NEAR(s.average_confidence, (0.8 + 0.6 + 0.59) / 3.0, 1e-12);

  // With no enriched track there is nothing to divide by, and the average is 0 although the 0.9
  // still counts as high.
  const auto none_enriched = EnrichmentSummary::from_enriched_tracks({enriched(EnrichmentStatus::Pending, 0.9)});
  EXPECT_EQ(none_enriched.high_confidence_count, 1u);
  EXPECT_EQ(none_enriched.average_confidence, 0.0);
  // Pins the number, so a new state put in before Enriched shows up here.
  EXPECT_EQ(static_cast<int>(EnrichmentStatus::Enriched), 5);
}

}  // namespace
}  // namespace torvex::enrichment
