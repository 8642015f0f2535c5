/*
 * Checks the key and value store for settings: missing keys, overwriting, deletion, listing and
 * values of the wrong type. A read gives a result around an optional, so a failed read and an
 * absent key are different answers. The raw connection is used for the stored time and to plant a
 * value that is not text.
 */
#include "db_fixture.h"

namespace torvex::database::test {
namespace {

using SettingsTest = LibraryTest;

TEST_F(SettingsTest, AKeyNeverSetIsAbsentAndAnEmptyValueIsKept) {
  EXPECT_EQ(*db().get_setting("voice.provider"), std::nullopt);
  ASSERT_TRUE(db().set_setting("voice.provider", ""));
  EXPECT_EQ(*db().get_setting("voice.provider"), std::optional<std::string>(""));
}

TEST_F(SettingsTest, SettingTwiceKeepsOneRowWithTheSecondValueAndTime) {
  ASSERT_TRUE(db().set_setting("recording.directory", "/first"));
  const auto raw_conn = raw();
  const std::string first_time = raw_conn.text("SELECT updated_at FROM settings WHERE key = 'recording.directory'");
  ASSERT_TRUE(db().set_setting("recording.directory", "/second"));
  EXPECT_EQ(raw_conn.scalar("SELECT COUNT(*) FROM settings WHERE key = 'recording.directory'"), 1);
  EXPECT_EQ(*db().get_setting("recording.directory"), "/second");
  const std::string second_time = raw_conn.text("SELECT updated_at FROM settings WHERE key = 'recording.directory'");
  // Two quick writes may get the same time, hence >= and no pause. Comparing as text works because
  // both have the same format and offset.
  EXPECT_GE(second_time, first_time);
  EXPECT_TRUE(second_time.ends_with("+00:00")) << second_time;
}

TEST_F(SettingsTest, DeletingAMissingKeySucceeds) {
  EXPECT_TRUE(db().delete_setting("never.set"));
  ASSERT_TRUE(db().set_setting("hot_cue.a.1", "12.5"));
  EXPECT_TRUE(db().delete_setting("hot_cue.a.1"));
  EXPECT_EQ(*db().get_setting("hot_cue.a.1"), std::nullopt);
}

TEST_F(SettingsTest, GetAllReturnsEveryRow) {
  EXPECT_TRUE(db().get_all_settings()->empty());
  ASSERT_TRUE(db().set_setting("a", "1"));
  ASSERT_TRUE(db().set_setting("b.c", "{\"x\":1}"));
  const auto all = *db().get_all_settings();
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at("a"), "1");
  EXPECT_EQ(all.at("b.c"), "{\"x\":1}");
}

TEST_F(SettingsTest, KeysAndValuesAreBoundNotSpliced) {
  // Spliced into a statement, the quote would end the literal and the rest would run as SQL.
  // Bound, the text comes back unchanged and is the one row stored.
  const std::string nasty = "x'); DROP TABLE settings; --";
  ASSERT_TRUE(db().set_setting(nasty, nasty));
  EXPECT_EQ(*db().get_setting(nasty), nasty);
  EXPECT_EQ(db().get_all_settings()->size(), 1u);
}

TEST_F(SettingsTest, AValueThatIsNotTextFailsTheRead) {
  // A blob stays a blob in SQLite even in a text column, and it is not converted on reading. One
  // such row is enough to fail the listing of the whole table.
  raw().exec("INSERT INTO settings (key, value, updated_at) VALUES ('n', x'3432', 't')");
  auto one = db().get_setting("n");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().to_string(), "Invalid column type Blob at index: 0, name: value");
  auto all = db().get_all_settings();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind(), DbErrorKind::InvalidColumnType);
}

}  // namespace
}  // namespace torvex::database::test
