/*
 * Checks how a tag name becomes its key and how tags and their links to tracks are stored under
 * that key. Names that differ only in case or outer white space share one tag, and creating,
 * looking up and unlinking by name accept such spellings alike. The storage tests write through
 * db() and count rows through raw(), so a duplicate or leftover row is seen even where the call
 * succeeded.
 */
#include <gtest/gtest.h>

#include "library/database/db_fixture.h"

namespace torvex::database {
namespace {

using test::minimal_track;

TEST(TagKey, TrimsUnicodeWhiteSpaceAndLowerCasesFully) {
  // White space inside a name is kept, so two spaces stay two. The invalid byte becomes the
  // replacement character instead of failing the call. Its literal is split because a hex escape
  // would otherwise take the following A as one more digit.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  Deep House\t", "deep house"},
      {"ΟΔΟΣ", "οδος"},  // final sigma
      {"ΣΟΦΟΣ ΣΟΦΟΣ", "σοφος σοφος"},
      {"\u00a0\u3000Techno\u2029", "techno"},  // no-break, ideographic and paragraph spaces
      {"In  Between", "in  between"},
      {"İstanbul", "i\u0307stanbul"},  // one character becomes two
      {"STRASSE", "strasse"},
      {" \t\n", ""},
      {"", ""},
      {"\xff"
       "A",
       "\xef\xbf\xbd"
       "a"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(tag_key(name), key) << name;
}

class TagsStorage : public test::LibraryTest {};

TEST_F(TagsStorage, FindOrCreateStoresTheKeyOnce) {
  auto id = db().find_or_create_tag("  Deep House\t");
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(raw().text("SELECT name FROM tags WHERE id = " + std::to_string(*id)), "deep house");
  EXPECT_EQ(*db().find_or_create_tag("DEEP HOUSE"), *id);
  auto greek = db().find_or_create_tag("ΟΔΟΣ");
  ASSERT_TRUE(greek);
  EXPECT_EQ(raw().text("SELECT name FROM tags WHERE id = " + std::to_string(*greek)), "οδος");
  EXPECT_EQ(*db().find_or_create_tag("οδοσ"), *db().find_or_create_tag("οδοσ"));
  EXPECT_EQ(raw().scalar("SELECT color IS NULL FROM tags WHERE id = " + std::to_string(*id)), 1);
}

TEST_F(TagsStorage, EmptyNamesAreRefusedBeforeAnythingIsWritten) {
  for (const char* name : {"", "   ", " \t \t"}) {
    auto id = db().find_or_create_tag(name);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().to_string(), "Invalid parameter name: tag name must not be empty");
  }
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM tags"), 0);
}

TEST_F(TagsStorage, LinksAreUniqueAndRemovedByName) {
  const auto t = insert(minimal_track("/a.mp3"));
  const auto tag = *db().find_or_create_tag("deep house");
  ASSERT_TRUE(db().tag_track(t, tag));
  ASSERT_TRUE(db().tag_track(t, tag));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM track_tags"), 1);
  EXPECT_EQ(*db().tags_for_track(t), (std::vector<std::string>{"deep house"}));
  EXPECT_EQ(*db().track_ids_for_tag(" Deep House"), (std::vector<std::int64_t>{t}));
  ASSERT_TRUE(db().untag_track(t, "Deep House"));
  EXPECT_TRUE(db().tags_for_track(t)->empty());
  // Removing a link that isn't there succeeds and doesn't create the tag: the list below still
  // holds one.
  ASSERT_TRUE(db().untag_track(t, "never there"));
  // The tag outlives its last link and is listed with a count of 0.
  auto counts = db().tags_with_counts();
  ASSERT_EQ(counts->size(), 1u);
  EXPECT_EQ((*counts)[0].first.name, "deep house");
  EXPECT_EQ((*counts)[0].second, 0);
  // Repeating a link is accepted, but a link to a tag id that doesn't exist breaks a constraint.
  EXPECT_TRUE(db().tag_track(t, 999).error().is_constraint());
}

TEST_F(TagsStorage, CountsListMostUsedFirstThenByName) {
  std::vector<std::int64_t> tracks;
  for (int k = 0; k < 5; ++k) tracks.push_back(insert(minimal_track("/t" + std::to_string(k))));
  // b is made and linked before a, so insertion order would put the two tags with 3 links the
  // wrong way round.
  const auto b = *db().find_or_create_tag("b");
  const auto a = *db().find_or_create_tag("a");
  const auto c = *db().find_or_create_tag("c");
  for (std::size_t k = 0; k < 3; ++k) ASSERT_TRUE(db().tag_track(tracks[k], b));
  for (std::size_t k = 0; k < 3; ++k) ASSERT_TRUE(db().tag_track(tracks[k], a));
  for (std::size_t k = 0; k < 5; ++k) ASSERT_TRUE(db().tag_track(tracks[k], c));
  auto counts = db().tags_with_counts();
  ASSERT_TRUE(counts);
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& [tag, n] : *counts) got.emplace_back(tag.name, n);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{{"c", 5}, {"a", 3}, {"b", 3}}));
  EXPECT_EQ(*db().tags_for_track(tracks[0]), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(TagsStorage, DeleteTagRemovesItsLinks) {
  const auto t = insert(minimal_track("/a.mp3"));
  const auto tag = *db().find_or_create_tag("x");
  ASSERT_TRUE(db().tag_track(t, tag));
  ASSERT_TRUE(db().delete_tag(tag));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM track_tags"), 0);
  // Deleting a tag that is already gone is an error, unlike removing a missing link.
  EXPECT_EQ(db().delete_tag(tag).error().to_string(), "Query returned no rows");
}

}  // namespace
}  // namespace torvex::database
