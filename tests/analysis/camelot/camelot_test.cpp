/*
 * Checks the conversions between key names and wheel codes, plus the colour, open-key text,
 * neighbour and relationship functions built on those codes. The two tables are compared with each
 * other first, since the lookup tests lean on the same pairs. Most tests are tables of literal
 * inputs and expected texts that mix ordinary codes with malformed ones, so they also fix what bad
 * input gives: "Unknown", grey or an empty list, depending on the function.
 */
#include "camelot/camelot.h"

#include <gtest/gtest.h>

#include <set>

namespace torvex::camelot {
namespace {

using Strings = std::vector<std::string>;

TEST(Camelot, TablesHoldTheTwentyFourKeysBothWays) {
  ASSERT_EQ(CAMELOT_MAP().size(), 24u);
  ASSERT_EQ(CAMELOT_TO_KEY().size(), 24u);
  // With 24 entries on both sides, finding each code and getting its own key back shows that no
  // two keys share a code. A code absent from the second table makes at() throw, which fails the
  // test.
  for (const auto& [key, code] : CAMELOT_MAP()) EXPECT_EQ(CAMELOT_TO_KEY().at(code), key);
  std::set<std::string> codes;
  for (int n = 1; n <= 12; ++n) {
    codes.insert(std::to_string(n) + "A");
    codes.insert(std::to_string(n) + "B");
  }
  // The codes are built independently of the tables, 1A to 12B, so a misspelt or out-of-range code
  // shows up here even if both tables agree on it.
  for (const auto& [code, key] : CAMELOT_TO_KEY()) EXPECT_EQ(codes.count(code), 1u) << code;
}

TEST(Camelot, KeyToCamelotRewritesSharpsAsFlatsOnly) {
  // C# Major and Db Major meet at 3B, but the flat spelling Eb Minor is not turned into D# Minor.
  // Case counts too, as "A minor" shows.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"C# Major", "3B"}, {"Db Major", "3B"}, {"A Minor", "8A"},  {"G# Minor", "1A"},      {"B Major", "1B"},
      {"F# Major", "2B"}, {"A# Major", "6B"}, {"D# Minor", "2A"}, {"Eb Minor", "Unknown"}, {"A minor", "Unknown"},
      {"Am", "Unknown"},  {"8A", "Unknown"},  {"", "Unknown"}};
  for (const auto& [key, code] : cases) EXPECT_EQ(key_to_camelot(key), code) << key;
}

TEST(Camelot, CamelotToKeyIsAnExactLookup) {
  EXPECT_EQ(camelot_to_key("3B"), "Db Major");
  EXPECT_EQ(camelot_to_key("12A"), "C# Minor");
  // The code is matched as text, so a leading zero or a lower-case letter is not normalised to 8A.
  EXPECT_EQ(camelot_to_key("08A"), "Unknown");
  EXPECT_EQ(camelot_to_key("8a"), "Unknown");
}

TEST(Camelot, KeysForCamelotEndsWithTheCodeItself) {
  EXPECT_EQ(keys_for_camelot("3B"), (Strings{"Db Major", "3B"}));
  EXPECT_EQ(keys_for_camelot("8A"), (Strings{"A Minor", "8A"}));
  // An unknown code has no key name to put first, but still comes back as the single entry.
  EXPECT_EQ(keys_for_camelot("XYZ"), (Strings{"XYZ"}));
}

TEST(Camelot, ColoursFollowTheNumberAndDimTheMinorSide) {
  // The expected values fit a minor side at 0.7 of the major one, cut to whole numbers: 8B is
  // 0088FF, 0x88 is 136 and gives 95 (5F), 0xFF is 255 and gives 178 (B2). Number 13 comes round
  // to the hue of 1, and text without a usable number or letter gives grey.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"8A", "#005FB2"},  {"8B", "#0088FF"},  {"13B", "#FF0000"},         {"1A", "#B20000"}, {"2A", "#B25F00"},
      {"12A", "#B2005F"}, {"0B", "#88FF00"},  {"B", "#808080"},           {"xA", "#808080"}, {"8é", "#808080"},
      {"", "#808080"},    {"+8B", "#0088FF"}, {"99999999999B", "#808080"}};
  for (const auto& [code, colour] : cases) EXPECT_EQ(get_camelot_color(code), colour) << code;
}

TEST(Camelot, OpenKeyKeepsTheNumberTextAndMapsTheLetter) {
  EXPECT_EQ(camelot_to_openkey("8A"), "8m");
  EXPECT_EQ(camelot_to_openkey("12B"), "12d");
  // The number part is copied unread and a letter other than A, here Q, becomes d. There must
  // still be some text before the letter.
  EXPECT_EQ(camelot_to_openkey("xyzQ"), "xyzd");
  EXPECT_EQ(camelot_to_openkey("A"), "Unknown");
  EXPECT_EQ(camelot_to_openkey("8é"), "Unknown");
}

TEST(Camelot, HarmonicMatchesWrapAroundTheWheel) {
  // The order is fixed: the code itself, one step up, one step down, then the other letter.
  // Stepping wraps, so 12 goes up to 1 and 1 goes down to 12.
  EXPECT_EQ(get_harmonic_matches("8A"), (Strings{"8A", "9A", "7A", "8B"}));
  EXPECT_EQ(get_harmonic_matches("1A"), (Strings{"1A", "2A", "12A", "1B"}));
  EXPECT_EQ(get_harmonic_matches("12B"), (Strings{"12B", "1B", "11B", "12A"}));
  // The first entry repeats the input as written, while the neighbours are rebuilt from the parsed
  // number and lose the plus sign.
  EXPECT_EQ(get_harmonic_matches("+8A"), (Strings{"+8A", "9A", "7A", "8B"}));
  // The lower-case letter is carried to the neighbours, but the switch of side gives a capital A.
  EXPECT_EQ(get_harmonic_matches("8a"), (Strings{"8a", "9a", "7a", "8A"}));
  EXPECT_TRUE(get_harmonic_matches("13A").empty());
  EXPECT_TRUE(get_harmonic_matches("0B").empty());
  EXPECT_TRUE(get_harmonic_matches("8é").empty());
  EXPECT_TRUE(get_harmonic_matches("A").empty());
  EXPECT_TRUE(get_harmonic_matches("8 A").empty());
}

TEST(Camelot, ExtendedMatchesGradeEveryNeighbour) {
  using Graded = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(get_extended_harmonic_matches("8A"), (Graded{{"8A", "Perfect"},
                                                         {"9A", "Very Compatible"},
                                                         {"7A", "Very Compatible"},
                                                         {"8B", "Energy Change"},
                                                         {"10A", "Compatible"},
                                                         {"6A", "Compatible"}}));
  const auto wrapped = get_extended_harmonic_matches("12B");
  // The size must hold before entries 4 and 5 are indexed below. They are the two-step neighbours:
  // 12 + 2 wraps to 2, and 12 - 2 is 10.
  ASSERT_EQ(wrapped.size(), 6u);
  EXPECT_EQ(wrapped[4].first, "2B");
  EXPECT_EQ(wrapped[5].first, "10B");
  const auto low = get_extended_harmonic_matches("1A");
  EXPECT_EQ(low[4].first, "3A");
  EXPECT_EQ(low[5].first, "11A");
  EXPECT_TRUE(get_extended_harmonic_matches("13A").empty());
}

TEST(Camelot, RelationshipsNameTheKindOfMove) {
  EXPECT_EQ(get_key_relationship("8A", "9A"), "Adjacent key (smooth transition)");
  EXPECT_EQ(get_key_relationship("8A", "8B"), "Energy change (major/minor switch)");
  EXPECT_EQ(get_key_relationship("8A", "10A"), "Incompatible keys (may clash)");
  EXPECT_EQ(get_key_relationship("8A", "8A"), "Same key (perfect match)");
  // Equal texts count as the same key even when neither is a valid code, whereas one bad code
  // against a good one is a clash.
  EXPECT_EQ(get_key_relationship("junk", "junk"), "Same key (perfect match)");
  EXPECT_EQ(get_key_relationship("junk", "8A"), "Incompatible keys (may clash)");
}

}  // namespace
}  // namespace torvex::camelot
