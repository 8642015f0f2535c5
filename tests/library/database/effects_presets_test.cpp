/*
 * Covers saving, listing, loading and deleting named effects presets, with the name as the key and
 * the configuration kept as plain text. It also checks that the metadata from a listing survives a
 * trip through JSON.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/json.h"
#include "library/database/db_fixture.h"

namespace torvex::database {
namespace {

using EffectPresets = test::LibraryTest;

TEST_F(EffectPresets, SavingAgainUpdatesTheSameRowAndKeepsItsCreationTime) {
  EXPECT_FALSE(db().preset_exists("Dub").value());
  const auto first = db().save_effects_preset("Dub", std::string("deep"), R"({"delay":1})").value();
  EXPECT_TRUE(db().preset_exists("Dub").value());
  const auto before = db().list_effects_presets().value().at(0);
  // Lets the clock move on between the two saves, since the check below needs the second update
  // time to be strictly greater.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Saving under an existing name keeps the id and creation time but replaces everything else,
  // even a description that is not given.
  const auto second = db().save_effects_preset("Dub", std::nullopt, R"({"delay":2})").value();
  EXPECT_EQ(first, second);
  EXPECT_EQ(db().load_effects_preset("Dub").value(), R"({"delay":2})");
  const auto after = db().list_effects_presets().value().at(0);
  EXPECT_EQ(after.created_at, before.created_at);
  EXPECT_GT(after.updated_at, before.updated_at);
  EXPECT_EQ(after.description, std::nullopt) << "a save without a description clears it";
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM effects_presets"), 1);
}

TEST_F(EffectPresets, ListIsInByteOrderOfTheNames) {
  for (const char* name : {"b", "A", "a"}) ASSERT_TRUE(db().save_effects_preset(name, std::nullopt, "{}"));
  std::vector<std::string> names;
  for (const auto& m : db().list_effects_presets().value()) names.push_back(m.name);
  // Capitals sort before small letters: A is byte 65, a is 97 and b is 98.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b"}));
  EXPECT_FALSE(db().preset_exists("B").value()) << "names are case-sensitive";
}

TEST_F(EffectPresets, LoadGivesTheTextBackByteForByteAndFailsForAnUnknownName) {
  // The uneven spacing, the number 1e3 and the escaped letter would all be likely to change if the
  // text were parsed and written out again.
  const std::string config = "{ \"filter\" : {\"cutoff_hz\": 1e3},\n \"x\":\"\\u00e9\" }";
  ASSERT_TRUE(db().save_effects_preset("Raw", std::string("d"), config));
  EXPECT_EQ(db().load_effects_preset("Raw").value(), config);
  const auto missing = db().load_effects_preset("raw");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Query returned no rows");
}

TEST_F(EffectPresets, DeleteOfAnUnknownNameSucceedsAndDeleteRemovesTheRow) {
  // Deleting an unknown name is no error, unlike loading one.
  EXPECT_TRUE(db().delete_effects_preset("never"));
  ASSERT_TRUE(db().save_effects_preset("Gone", std::nullopt, "{}"));
  ASSERT_TRUE(db().delete_effects_preset("Gone"));
  EXPECT_FALSE(db().preset_exists("Gone").value());
}

TEST_F(EffectPresets, MetadataJsonHasItsKeysInOrderAndReadsBack) {
  const auto id = db().save_effects_preset("Echo", std::nullopt, "{}").value();
  const auto listed = db().list_effects_presets().value().at(0);
  const std::string text = foundation::to_json_text(listed);
  // The backward search from position 0 matches only at the start, which fixes the order of the
  // first keys. A missing description is written as null, not left out.
  EXPECT_EQ(text.rfind("{\"id\":" + std::to_string(id) + ",\"name\":\"Echo\",\"description\":null,\"created_at\":", 0),
            0u)
      << text;
  EXPECT_NE(text.find("\"updated_at\":"), std::string::npos);
  const auto back = foundation::from_json_text<EffectsPresetMetadata>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, listed);
}

}  // namespace
}  // namespace torvex::database
