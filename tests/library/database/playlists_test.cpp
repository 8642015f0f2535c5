/*
 * Checks playlists through the database API, and the reader that turns flat smart-playlist JSON
 * into a rules struct. Most tests write through db(), then compare what the API returns with the
 * rows read over a separate raw connection, since position gaps show only in the raw rows. Tests
 * that expect a newer updated_at take the old text first and sleep before the write. The rules
 * reader is tested on plain strings and needs no library.
 */
#include <gtest/gtest.h>

#include <thread>

#include "library/database/db_fixture.h"

namespace torvex::database {
namespace {

using PlaylistRows = test::LibraryTest;
using Ids = std::vector<std::int64_t>;

// Starts each test with ten tracks and one empty manual playlist. The tests take track ids from
// ids_ and use 999 as an id that no row has.
class PlaylistMembers : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    for (int k = 0; k < 10; ++k) ids_.push_back(insert(test::minimal_track("/m/" + std::to_string(k) + ".wav")));
    list_ = db().create_playlist("Set", std::nullopt).value();
  }

  // (track id, position) in position order, straight from the file.
  std::vector<std::pair<std::int64_t, std::int64_t>> rows() const {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    // Kept in a local so that the connection outlives the statement, which is finalized before the
    // function returns.
    const auto conn = raw();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn.get(), "SELECT track_id, position FROM playlist_tracks ORDER BY position", -1, &stmt,
                       nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      out.emplace_back(sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1));
    sqlite3_finalize(stmt);
    return out;
  }

  // Gives the members in the order the API returns them. Positions are not part of the result, so
  // a gap in the numbering is visible through rows() only.
  Ids member_ids() const {
    Ids out;
    for (const auto& t : db().get_playlist_tracks(list_).value()) out.push_back(*t.id);
    return out;
  }

  // The tests compare these texts with > and ==, which orders them in time as long as they share
  // one format.
  std::string updated_at() const { return db().get_playlist(list_).value().updated_at; }

  // ids_[k] is the id of the track at /m/k.wav.
  Ids ids_;
  std::int64_t list_ = 0;
};

TEST_F(PlaylistRows, CreatesManualAndSmartRowsAndListsThemInByteOrder) {
  const auto manual = db().create_playlist("b", std::string_view("warm-up")).value();
  const auto smart = db().create_smart_playlist("B", R"({"bpm_min":120})").value();
  const auto tree = db().create_smart_playlist_v2("a", std::nullopt, R"({"type":"group"})").value();
  const auto m = db().get_playlist(manual).value();
  EXPECT_FALSE(m.is_smart);
  EXPECT_FALSE(m.rules_json);
  EXPECT_EQ(m.description, "warm-up");
  EXPECT_EQ(m.created_at, m.updated_at);
  const auto s = db().get_playlist(smart).value();
  EXPECT_TRUE(s.is_smart);
  EXPECT_FALSE(s.description);
  EXPECT_EQ(s.rules_json, R"({"bpm_min":120})");
  EXPECT_TRUE(db().get_playlist(tree).value().is_smart);

  std::vector<std::string> names;
  for (const auto& p : db().get_all_playlists().value()) names.push_back(p.name);
  // Byte order puts capitals first: B is 0x42, a is 0x61 and b is 0x62, so the rows inserted as b,
  // B, a come back as B, a, b.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));

  // A manual playlist gives the same error as an id that does not exist, so a caller cannot tell
  // the two apart from the message.
  const auto refused = db().update_smart_playlist_rules(manual, "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Query returned no rows");
  EXPECT_EQ(db().get_playlist(manual).value(), m) << "a manual playlist is left as it was";
  ASSERT_TRUE(db().update_smart_playlist_rules(smart, R"({"bpm_max":130})"));
  EXPECT_EQ(db().get_playlist(smart).value().rules_json, R"({"bpm_max":130})");

  ASSERT_TRUE(db().rename_playlist(manual, "c"));
  EXPECT_EQ(db().get_playlist(manual).value().name, "c");
  for (const auto& failed :
       {db().rename_playlist(999, "x"), db().delete_playlist(999), db().update_smart_playlist_rules(999, "{}")}) {
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Query returned no rows");
  }
  EXPECT_EQ(db().get_playlist(999).error().to_string(), "Query returned no rows");
}

TEST_F(PlaylistMembers, AppendsLeaveGapsAndRemovalsRenumber) {
  const Ids first = {ids_[7], ids_[8]};
  const Ids second = {ids_[8], ids_[9]};
  ASSERT_TRUE(db().add_tracks_to_playlist(list_, first));
  ASSERT_TRUE(db().add_tracks_to_playlist(list_, second));
  using Rows = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // The second append starts after the largest position, at 2. ids_[8] is already a member and
  // keeps position 1, yet it uses up the 2, so ids_[9] lands on 3.
  EXPECT_EQ(rows(), (Rows{{ids_[7], 0}, {ids_[8], 1}, {ids_[9], 3}}));

  const std::string before = updated_at();
  // Without the pause both times could read the same and the strict comparison below would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(db().remove_tracks_from_playlist(list_, Ids{}));
  EXPECT_EQ(rows(), (Rows{{ids_[7], 0}, {ids_[8], 1}, {ids_[9], 2}})) << "removing nothing closes the gaps";
  EXPECT_GT(updated_at(), before);

  // Pairs of track id and new position. ids_[1] is not a member, and reordering does not add it:
  // three members remain.
  const std::vector<std::pair<std::int64_t, std::int32_t>> order = {
      {ids_[9], 0}, {ids_[7], 1}, {ids_[8], 2}, {ids_[1], 3}};
  ASSERT_TRUE(db().reorder_playlist_tracks(list_, order));
  EXPECT_EQ(member_ids(), (Ids{ids_[9], ids_[7], ids_[8]}));

  ASSERT_TRUE(db().remove_tracks_from_playlist(list_, Ids{ids_[7]}));
  // ids_[8] stood at 2 after the reordering and moves up to 1 when ids_[7] goes.
  EXPECT_EQ(rows(), (Rows{{ids_[9], 0}, {ids_[8], 1}}));
  ASSERT_TRUE(db().delete_track(ids_[9]));
  EXPECT_EQ(member_ids(), (Ids{ids_[8]})) << "a deleted track leaves every playlist";
  const std::string before_empty = updated_at();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(db().remove_tracks_from_playlist(list_, Ids{ids_[8]}));
  EXPECT_TRUE(member_ids().empty());
  EXPECT_GT(updated_at(), before_empty) << "emptying still bumps updated_at";

  // The playlist was just emptied, so it needs a member again for the zero count below to prove
  // anything.
  ASSERT_TRUE(db().add_tracks_to_playlist(list_, Ids{ids_[1]}));
  ASSERT_TRUE(db().delete_playlist(list_));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM playlist_tracks"), 0) << "members go with their playlist";
}

TEST_F(PlaylistMembers, AnUnknownTrackStopsTheAppendAndKeepsTheEarlierOnes) {
  const std::string before = updated_at();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The tracks go in one by one: ids_[0] is stored, 999 breaks the constraint, and ids_[1] is not
  // reached. The stored row stays, but updated_at does not move.
  const auto added = db().add_tracks_to_playlist(list_, Ids{ids_[0], 999, ids_[1]});
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().is_constraint());
  EXPECT_EQ(member_ids(), (Ids{ids_[0]}));
  EXPECT_EQ(updated_at(), before);
  EXPECT_FALSE(db().add_tracks_to_playlist(999, Ids{ids_[0]})) << "an unknown playlist";
  EXPECT_TRUE(db().add_tracks_to_playlist(999, Ids{})) << "an empty list changes nothing";
  EXPECT_TRUE(db().get_playlist_tracks(999).value().empty());
}

TEST_F(PlaylistMembers, AFailedRenumberingKeepsTheRemoval) {
  ASSERT_TRUE(db().add_tracks_to_playlist(list_, Ids{ids_[0], ids_[1], ids_[2]}));
  // The trigger fires on updates of position and not on inserts, so it blocks the renumbering
  // while the append at the end still works.
  raw().exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF position ON playlist_tracks WHEN NEW.position = 1 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto removed = db().remove_tracks_from_playlist(list_, Ids{ids_[0]});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().to_string(), "refused");
  using Rows = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // After ids_[0] is gone, ids_[1] moves from 1 to 0, then moving ids_[2] from 2 to 1 is refused
  // and it stays at 2. rows() reads over another connection, so the removal and the first move are
  // already committed.
  EXPECT_EQ(rows(), (Rows{{ids_[1], 0}, {ids_[2], 2}})) << "the statements before the failing one stay";
  ASSERT_TRUE(db().add_tracks_to_playlist(list_, Ids{ids_[3]})) << "the handle is usable afterwards";
}

TEST(SmartPlaylistRulesReading, ReadsTheFlatFormAndRefusesTheRest) {
  // The unknown key note is skipped with its nested value, and the integer 120 is accepted for a
  // floating-point field.
  const auto rules = SmartPlaylistRulesReader::read(R"({"bpm_min": 120, "genres": ["House"], "note": {"x": [1]}})");
  ASSERT_TRUE(rules) << rules.error().message();
  models::SmartPlaylistRules expected;
  expected.bpm_min = 120.0;
  expected.genres = std::vector<std::string>{"House"};
  EXPECT_EQ(*rules, expected);

  const auto tree = SmartPlaylistRulesReader::read(
      R"({"type": "group", "operator": "and", "rules": [{"type": "condition", "field": "bpm"}]})");
  ASSERT_TRUE(tree);
  // Success therefore does not prove that the text held flat rules: a tree reads as a struct with
  // nothing set.
  EXPECT_EQ(*tree, models::SmartPlaylistRules{}) << "a rule tree has none of the ten keys";

  // An array fills the fields by position and needs ten elements; null leaves a field unset. The
  // sixth element, 2001, becomes year_max and the tenth has_musicbrainz.
  const auto array = SmartPlaylistRulesReader::read(R"([1, 2, ["8A"], null, 1999, 2001, 0.1, 0.9, true, false])");
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(array->year_max, 2001);
  EXPECT_EQ(array->has_musicbrainz, false);

  struct Refusal {
    const char* text;
    const char* message;
  };
  const Refusal refusals[] = {
      {R"({"bpm_min": 1, "bpm_min": 2})", "duplicate field `bpm_min` at line 1 column 28"},
      {"[1, 2, null]", "invalid length 3, expected struct SmartPlaylistRules with 10 elements at line 1 column 12"},
      {"[1, 2, 3]", "invalid type: integer `3`, expected a sequence at line 1 column 9"},
      {"[1, 2, null, null, 1, 2, 3, 4, true, true, 5]", "trailing characters at line 1 column 45"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\"rules\"", "invalid type: string \"rules\", expected struct SmartPlaylistRules at line 1 column 7"},
      {R"({"year_min": 1.5})", "invalid type: floating point `1.5`, expected i32 at line 1 column 17"},
      {R"({"year_min": 3000000000})", "invalid value: integer `3000000000`, expected i32 at line 1 column 24"},
      {R"({"keys": 5})", "invalid type: integer `5`, expected a sequence at line 1 column 11"},
      {R"({"has_fingerprint": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 22"},
  };
  for (const auto& r : refusals) {
    const auto read = SmartPlaylistRulesReader::read(r.text);
    ASSERT_FALSE(read) << r.text;
    EXPECT_EQ(read.error().message(), r.message) << r.text;
  }
  // The outer object counts as a level too: 1 + 130 is refused here and 1 + 126 is accepted below.
  // The arrays sit under an unknown key, so the limit holds for skipped values as well.
  const std::string deep = R"({"x": )" + std::string(130, '[') + std::string(130, ']') + "}";
  const auto too_deep = SmartPlaylistRulesReader::read(deep);
  ASSERT_FALSE(too_deep);
  EXPECT_NE(too_deep.error().message().find("recursion limit exceeded"), std::string::npos)
      << too_deep.error().message();
  const std::string fine = R"({"x": )" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(SmartPlaylistRulesReader::read(fine));
}

}  // namespace
}  // namespace torvex::database
