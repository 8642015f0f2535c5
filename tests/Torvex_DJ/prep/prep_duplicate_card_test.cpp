// The duplicate cards' keeper, plural texts and badges as plain functions.

#include "prep/prep_duplicate_card.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torvex::models {
namespace {

// Only the fields the duplicate card rules read here are set. Leaving the bitrate out keeps it
// nullopt, which is the case the bitrate badge shows as a dash.
PrepTrack member(std::optional<std::int64_t> id, std::optional<std::int64_t> bitrate = std::nullopt) {
  PrepTrack t;
  t.trackId = id;
  t.bitrate = bitrate;
  return t;
}

// Member ids run from 1 upwards and the representative id is fixed at 1, so tracks[0] is the
// representative in a group that has members. groupOf(0) still names representative 1, though no
// member carries it.
PrepDuplicateGroup groupOf(std::size_t members) {
  PrepDuplicateGroup g;
  g.id = 9;
  g.representativeTrackId = 1;
  for (std::size_t i = 0; i < members; ++i) g.tracks.push_back(member(static_cast<std::int64_t>(i + 1)));
  return g;
}

TEST(PrepDuplicateCard, TextsForOneTwoAndThreeMembers) {
  struct Row {
    std::size_t members;
    std::size_t n;
    std::string help, title, message, button;
  };
  // Starts with a space because it is appended straight after the count in each expected message.
  const std::string messageTail =
      " from the library. Their files move into the app's .torvex-trash folder — nothing is permanently deleted.";
  // In each row n is members minus one, the kept track being left out of the count. Only a count
  // of 1 takes the singular: 0 reads "0 tracks" and "0 files", just as 2 takes the plural.
  const std::vector<Row> rows = {
      {1, 0, "Removes the other 0 tracks from the library only. Files on disk are not touched.",
       "Move 0 files to the Torvex trash folder?", "Keeps the selected track and removes the other 0" + messageTail,
       "Move 0 Files to Trash Folder"},
      {2, 1, "Removes the other 1 track from the library only. Files on disk are not touched.",
       "Move 1 file to the Torvex trash folder?", "Keeps the selected track and removes the other 1" + messageTail,
       "Move 1 File to Trash Folder"},
      {3, 2, "Removes the other 2 tracks from the library only. Files on disk are not touched.",
       "Move 2 files to the Torvex trash folder?", "Keeps the selected track and removes the other 2" + messageTail,
       "Move 2 Files to Trash Folder"},
  };
  for (const Row& r : rows) {
    const PrepDuplicateGroup g = groupOf(r.members);
    EXPECT_EQ(prep_duplicates::othersCount(g), r.n);
    EXPECT_EQ(prep_duplicates::removeHelpText(g), r.help);
    EXPECT_EQ(prep_duplicates::trashDialogTitle(g), r.title);
    EXPECT_EQ(prep_duplicates::trashDialogMessage(g), r.message);
    EXPECT_EQ(prep_duplicates::trashButtonTitle(g), r.button);
  }
  // The count is unsigned, so a plain size minus one would wrap to a huge number for an empty
  // group. The result has to stop at 0.
  EXPECT_EQ(prep_duplicates::othersCount(groupOf(0)), 0u);
}

TEST(PrepDuplicateCard, TheKeeperIsTheRepresentativeUntilAMemberIsChosen) {
  PrepDuplicateGroup g = groupOf(3);
  // This fourth member has no id and sits at index 3, where the last check of this test picks it
  // up.
  g.tracks.push_back(member(std::nullopt));
  EXPECT_EQ(prep_duplicates::effectiveKeeper(g, std::nullopt), 1);
  EXPECT_TRUE(prep_duplicates::isKeeper(g, std::nullopt, g.tracks[0]));
  EXPECT_FALSE(prep_duplicates::isKeeper(g, std::nullopt, g.tracks[1]));
  // A chosen id wins over the representative: with 3 chosen, tracks[0] stops being the keeper
  // although the group still names id 1.
  EXPECT_EQ(prep_duplicates::effectiveKeeper(g, 3), 3);
  EXPECT_FALSE(prep_duplicates::isKeeper(g, 3, g.tracks[0]));
  EXPECT_TRUE(prep_duplicates::isKeeper(g, 3, g.tracks[2]));
  g.representativeTrackId = -1;  // a member without an id never matches -1
  EXPECT_FALSE(prep_duplicates::isKeeper(g, std::nullopt, g.tracks[3]));
}

TEST(PrepDuplicateCard, BadgesHeaderAndEmptyState) {
  // The percentage is rounded to the nearest whole number: 0.876 gives 87.6 and shows 88, while
  // 0.004 gives 0.4 and shows 0.
  const std::vector<std::pair<double, std::string>> similarity = {
      {0.876, "88% similar"}, {1.0, "100% similar"}, {0.0, "0% similar"}, {0.004, "0% similar"}};
  for (const auto& [v, want] : similarity) EXPECT_EQ(prep_duplicates::similarityText(v), want);
  // The match is on the exact word, case included, so "high" falls through to the same dim role as
  // "Low".
  const std::vector<std::pair<std::string, PaletteRole>> confidence = {{"High", PaletteRole::good},
                                                                       {"Medium", PaletteRole::warn},
                                                                       {"Low", PaletteRole::textDim},
                                                                       {"high", PaletteRole::textDim}};
  for (const auto& [c, want] : confidence) EXPECT_EQ(prep_duplicates::confidenceRole(c), want) << c;
  PrepDuplicateGroup g = groupOf(2);
  g.confidence = "High";
  EXPECT_EQ(prep_duplicates::confidenceText(g), "High confidence");
  EXPECT_EQ(prep_duplicates::bitrateText(member(1, 320)), "320 kbps");
  EXPECT_EQ(prep_duplicates::bitrateText(member(1)), "—");
  // Zero groups give no text at all, not "0 groups", so a caller has to handle the empty optional.
  EXPECT_EQ(prep_duplicates::groupCountText(0), std::nullopt);
  EXPECT_EQ(prep_duplicates::groupCountText(1), "1 group");
  EXPECT_EQ(prep_duplicates::groupCountText(2), "2 groups");
  EXPECT_EQ(prep_duplicates::emptyStateText(true),
            "No pending duplicate groups. Run a scan to check the library again.");
  EXPECT_EQ(prep_duplicates::emptyStateText(false),
            "Run a scan to find duplicate tracks (compares fingerprints, metadata and audio characteristics).");
}

}  // namespace
}  // namespace torvex::models
