/*
 * Checks the small value types that name a deck, a tempo range and a stem lane, going between
 * text, numbers and JSON. Unknown text yields an empty result, whereas an unknown tempo range code
 * falls back to a default. A record local to the tests carries a deck and a range through the JSON
 * layer.
 */
#include "engine_types/engine_types.h"

#include <gtest/gtest.h>

#include "foundation/json.h"

namespace torvex::audio_engine {
namespace {

TEST(EngineDeck, ParsesOneLetterInEitherCaseAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<EngineDeck> expected;
  };
  const Case cases[] = {{"A", EngineDeck::A}, {"a", EngineDeck::A}, {"D", EngineDeck::D}, {"d", EngineDeck::D},
                        {"b", EngineDeck::B}, {"C", EngineDeck::C}, {"", std::nullopt},   {" a", std::nullopt},
                        {"a ", std::nullopt}, {"ab", std::nullopt}, {"e", std::nullopt},  {"\xC3\xA4", std::nullopt}};
  // The whole text must be one letter, so a space before or after it, a second letter or a
  // two-byte character is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = EngineDeck::parse(c.text);
    // Presence is compared first, so the index is read only when both sides hold a deck.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->index(), c.expected->index());
    }
  }
}

TEST(EngineDeck, HasIndexLetterAndDisplayForm) {
  EXPECT_EQ(EngineDeck(EngineDeck::C).index(), 2u);
  EXPECT_EQ(EngineDeck(EngineDeck::C).letter(), "c");
  EXPECT_EQ(EngineDeck(EngineDeck::C).display(), "C");
  EXPECT_EQ(EngineDeck::from_index(3)->display(), "D");
  EXPECT_FALSE(EngineDeck::from_index(4).has_value());
}

TEST(TempoRange, HasCodesRangesAndNames) {
  EXPECT_EQ(TempoRange(TempoRange::Sixteen).name(), "sixteen");
  EXPECT_EQ(TempoRange::parse("sixteen"), TempoRange(TempoRange::Sixteen));
  EXPECT_FLOAT_EQ(TempoRange(TempoRange::Eight).range(), 0.08f);
  EXPECT_FLOAT_EQ(TempoRange(TempoRange::Fifty).range(), 0.5f);
  EXPECT_EQ(TempoRange::from_code(2).code(), 2);
  // An unknown code does not fail; 7 gives Eight.
  EXPECT_EQ(TempoRange::from_code(7), TempoRange(TempoRange::Eight));
}

// The JSON layer visits the fields through describe, in output order. Self is a template parameter
// so that one function can serve a const record when writing and a mutable one when reading.
struct DeckRecord {
  EngineDeck deck = EngineDeck::A;
  TempoRange range = TempoRange::Eight;
  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("deck", s.deck);
    v("range", s.range);
  }
};

TEST(EngineDeck, IsWrittenToJsonAsItsLowerCaseLetterAndReadBack) {
  const DeckRecord record{EngineDeck::C, TempoRange::Sixteen};
  EXPECT_EQ(foundation::to_json_text(record), R"({"deck":"c","range":"sixteen"})");
  EXPECT_EQ(foundation::to_json_value(record)["deck"], "c");
  const auto back = foundation::from_json_text<DeckRecord>(R"({"deck":"c","range":"sixteen"})");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->deck, EngineDeck(EngineDeck::C));
  EXPECT_EQ(back->range, TempoRange(TempoRange::Sixteen));
  // The range is valid here, so the error must come from the deck. Only the type name is looked
  // for, which leaves the rest of the message free.
  const auto wrong = foundation::from_json_text<DeckRecord>(R"({"deck":3,"range":"eight"})");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().to_string().find("enum EngineDeck"), std::string::npos) << wrong.error().to_string();
}

// Lane names are matched with their case, and the index order 0 to 3 is fixed.
TEST(StemIndex, MapsTheFourLaneNamesExactly) {
  EXPECT_EQ(stem_index("vocals"), 0u);
  EXPECT_EQ(stem_index("drums"), 1u);
  EXPECT_EQ(stem_index("bass"), 2u);
  EXPECT_EQ(stem_index("other"), 3u);
  EXPECT_FALSE(stem_index("Vocals").has_value());
  EXPECT_FALSE(stem_index("").has_value());
}

}  // namespace
}  // namespace torvex::audio_engine
