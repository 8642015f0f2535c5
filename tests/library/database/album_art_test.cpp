/*
 * Exercises the album art cache table through the Database handle: storing an entry, counting the
 * tracks that refer to it, listing entries with no references and deleting them. Entries are keyed
 * by hash, and the reference count lives in the row, so tests move it with increment and decrement
 * calls and then read the entry back.
 */
#include "db_fixture.h"

namespace torvex::database::test {
namespace {

using AlbumArtTest = LibraryTest;

DbResult<void> store(const Database& db, const std::string& hash, const std::string& original = "/o.jpg") {
  return db.store_album_art_cache(hash, "image/jpeg", 600, 500, original, "/s.jpg", "/m.jpg", "/l.jpg");
}

TEST_F(AlbumArtTest, ANewEntryStartsUnusedAndTheCountNeverGoesBelowZero) {
  ASSERT_TRUE(store(db(), "abc"));
  auto entry = *db().get_album_art_by_hash("abc");
  // The result was already dereferenced above, so this checks the inner optional, which tells
  // whether the hash has a row.
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->reference_count, 0);
  EXPECT_EQ(entry->width, 600u);
  EXPECT_EQ(entry->height, 500u);
  EXPECT_EQ(entry->mime_type, "image/jpeg");
  EXPECT_EQ(entry->created_at, entry->last_accessed);
  EXPECT_EQ(*db().get_unused_art(), std::vector<std::string>{"abc"});

  ASSERT_TRUE(db().increment_art_reference("abc"));
  EXPECT_TRUE(db().get_unused_art()->empty());
  ASSERT_TRUE(db().increment_art_reference("abc"));
  // Two references are followed by three decrements, so the count goes 2, 1, 0 and then has to
  // stay at 0.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db().decrement_art_reference("abc"));
  EXPECT_EQ((*db().get_album_art_by_hash("abc"))->reference_count, 0);
}

TEST_F(AlbumArtTest, StoringAgainKeepsTheCountAndRefreshesPathsAndTimes) {
  ASSERT_TRUE(store(db(), "abc", "/first.jpg"));
  ASSERT_TRUE(db().increment_art_reference("abc"));
  ASSERT_TRUE(db().increment_art_reference("abc"));
  // Overwriting the times with a marker makes the refresh visible without waiting for the clock to
  // move on.
  raw().exec("UPDATE album_art_cache SET created_at = 'old', last_accessed = 'old'");
  ASSERT_TRUE(store(db(), "abc", "/second.jpg"));
  const auto entry = **db().get_album_art_by_hash("abc");
  EXPECT_EQ(entry.reference_count, 2);
  EXPECT_EQ(entry.original_path, "/second.jpg");
  EXPECT_NE(entry.created_at, "old");
  EXPECT_EQ(entry.created_at, entry.last_accessed);
  EXPECT_EQ(*db().get_all_art_hashes(), std::vector<std::string>{"abc"});
}

TEST_F(AlbumArtTest, UnknownHashesAreAbsentAndTheirUpdatesChangeNothing) {
  EXPECT_EQ(*db().get_album_art_by_hash("nope"), std::nullopt);
  // An update or delete that matches no row still counts as success, so callers cannot use the
  // result to learn whether the hash existed.
  EXPECT_TRUE(db().increment_art_reference("nope"));
  EXPECT_TRUE(db().decrement_art_reference("nope"));
  EXPECT_TRUE(db().delete_art_cache_entry("nope"));
  EXPECT_TRUE(db().get_all_art_hashes()->empty());
  ASSERT_TRUE(store(db(), "abc"));
  ASSERT_TRUE(db().delete_art_cache_entry("abc"));
  EXPECT_EQ(*db().get_album_art_by_hash("abc"), std::nullopt);
}

TEST_F(AlbumArtTest, ATracksArtHashIsItsArtworkFileNameWithoutTheExtension) {
  auto with_art = minimal_track("/a.mp3");
  with_art.artwork_path = "/data/album_art/originals/9f86d081884c7d65.jpg";
  const auto a = insert(with_art);
  const auto b = insert(minimal_track("/b.mp3"));
  EXPECT_EQ(*db().get_track_art_hash(a), std::optional<std::string>("9f86d081884c7d65"));
  EXPECT_EQ(*db().get_track_art_hash(b), std::nullopt);
  EXPECT_EQ(*db().get_track_art_hash(9999), std::nullopt);
}

}  // namespace
}  // namespace torvex::database::test
