// The playlist and rule-tree commands on a library in a private data folder.

#include "playlist_commands/playlist_commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "smart_playlist_commands/smart_playlist_commands.h"
#include "support/test_shell.h"
#include "support/tracks.h"

namespace torvex::playlist_commands {
namespace {

using nlohmann::ordered_json;

// Exercises two generations of playlist commands, each through a fixture that opens a library in a
// private data folder and fills it with tracks of evenly rising tempo. Tests call the commands
// through the shell and use the fixture's own database handle to prepare or inspect rows directly.
// Plain playlists keep member rows with positions, while smart ones keep rules as JSON text that
// select tracks when read. The second half covers rule trees, which share the stored rules field
// with the older flat records.
class PlaylistCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = create_database(shell_);
    ASSERT_TRUE(db) << db.error();
    db_.emplace(std::move(*db));
    for (int i = 0; i < 12; ++i) {
      // The loop number ties everything together: track i has title Ti, tempo 100 + 5 i and its
      // row id at ids_[i]. Track 0 is at 100 and track 11 at 155.
      auto t = test::minimal_track("/m/" + std::to_string(i) + ".mp3", "T" + std::to_string(i));
      t.bpm = static_cast<float>(100 + 5 * i);
      ids_.push_back(*db_->insert_track(t));
    }
  }
  // Turns a loop number from SetUp into the row id the library gave that track, so tests never
  // assume what ids look like.
  std::int64_t id(int n) const { return ids_[static_cast<std::size_t>(n)]; }
  // The members' track ids by position.
  std::vector<std::pair<std::int64_t, std::int64_t>> positions(std::int64_t playlist) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    // Stays in scope until the return, so the statement is finalized before the connection is
    // given up.
    auto conn = db_->lock_conn();
    sqlite3_stmt* st = nullptr;
    // The second sort key keeps the result fixed even if two members share a position.
    sqlite3_prepare_v2(conn->get(), "SELECT track_id, position FROM playlist_tracks WHERE playlist_id = ? ORDER BY position, track_id",
                       -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, playlist);
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1));
    sqlite3_finalize(st);
    return out;
  }

  test::TestShell shell_;
  // Empty until SetUp has opened the library, because the handle comes from a call that can fail.
  std::optional<database::Database> db_;
  std::vector<std::int64_t> ids_;
};

TEST_F(PlaylistCommands, AppendedTracksTakeTheNextPositionsAndKnownOnesKeepTheirs) {
  EXPECT_EQ(*get_playlists(shell_), ordered_json::array());
  const auto pl = create_playlist(shell_, "Set", std::nullopt)->get<std::int64_t>();
  ASSERT_TRUE(add_tracks_to_playlist(shell_, pl, {id(7), id(3), id(9)}));
  EXPECT_EQ(positions(pl), (std::vector<std::pair<std::int64_t, std::int64_t>>{{id(7), 0}, {id(3), 1}, {id(9), 2}}));
  // New positions count from the next free one plus the place in the given list. The next free one
  // is 3; track 3 is known and keeps 1, but still uses up the first place, so track 11 lands on 3
  // + 1 = 4 and position 3 stays unused.
  ASSERT_TRUE(add_tracks_to_playlist(shell_, pl, {id(3), id(11)}));
  EXPECT_EQ(positions(pl),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{id(7), 0}, {id(3), 1}, {id(9), 2}, {id(11), 4}}));

  // Removal renumbers the remaining members from 0 in their old order, which also closes the gap:
  // track 9 moves from 2 to 1 and track 11 from 4 to 2.
  ASSERT_TRUE(remove_tracks_from_playlist(shell_, pl, {id(3)}));
  EXPECT_EQ(positions(pl), (std::vector<std::pair<std::int64_t, std::int64_t>>{{id(7), 0}, {id(9), 1}, {id(11), 2}}));
  // Each pair is a track id and its new position. Track 9 is not named and keeps position 1, so
  // the order becomes 11, 9, 7.
  ASSERT_TRUE(reorder_playlist_tracks(shell_, pl, {{id(11), 0}, {id(7), 2}}));
  auto tracks = get_playlist_tracks(shell_, pl);
  ASSERT_TRUE(tracks) << tracks.error();
  ASSERT_EQ(tracks->size(), 3u);
  EXPECT_EQ((*tracks)[0]["id"], id(11));
  EXPECT_EQ((*tracks)[2]["id"], id(7));

  // The ordered JSON type keeps insertion order, so the comparison below pins the order of the
  // fields as well as their names.
  const auto listed = (*get_playlists(shell_))[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : listed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "is_smart", "rules_json", "created_at",
                                            "updated_at"}));
  const auto bad_add = add_tracks_to_playlist(shell_, pl, {424242});
  ASSERT_FALSE(bad_add);
  EXPECT_EQ(bad_add.error().rfind("Failed to add tracks to playlist: ", 0), 0u) << bad_add.error();
}

TEST_F(PlaylistCommands, EachKindRefusesTheOthersCommands) {
  const auto plain = create_playlist(shell_, "Plain", "hand picked")->get<std::int64_t>();
  auto rules = read_rules(R"({"bpm_min": 140})");
  ASSERT_TRUE(rules) << rules.error();
  const auto smart = create_smart_playlist(shell_, "Fast", *rules)->get<std::int64_t>();
  EXPECT_EQ(add_tracks_to_playlist(shell_, smart, {id(1)}).error(), "Cannot manually add tracks to a smart playlist");
  EXPECT_EQ(remove_tracks_from_playlist(shell_, smart, {id(1)}).error(),
            "Cannot manually remove tracks from a smart playlist");
  // The list is empty, yet the call is refused: the kind of playlist is checked whatever there is
  // to move.
  EXPECT_EQ(reorder_playlist_tracks(shell_, smart, {}).error(), "Cannot reorder tracks in a smart playlist");
  EXPECT_EQ(refresh_smart_playlist(shell_, plain).error(), "Cannot refresh a static playlist");
  EXPECT_EQ(update_smart_playlist_rules(shell_, plain, *rules).error(), "Cannot update rules for a static playlist");
  // The playlist is looked up first, so an unknown id fails the same way for reading, refreshing
  // and adding, even with nothing to add.
  for (const auto& answer : {get_playlist_tracks(shell_, 999), refresh_smart_playlist(shell_, 999),
                             add_tracks_to_playlist(shell_, 999, {})}) {
    EXPECT_EQ(answer.error(), "Failed to get playlist: Query returned no rows");
  }
  EXPECT_EQ(delete_playlist(shell_, 999).error(), "Failed to delete playlist: Query returned no rows");
  EXPECT_EQ(rename_playlist(shell_, 999, "x").error(), "Failed to rename playlist: Query returned no rows");

  // bpm 100 + 5 i >= 140: tracks 8 to 11.
  EXPECT_EQ(get_playlist_tracks(shell_, smart)->size(), 4u);
  // Only track 0, at 100, is within 104.5; track 1 is already at 105.
  ASSERT_TRUE(update_smart_playlist_rules(shell_, smart, *read_rules(R"({"bpm_max": 104.5})")));
  EXPECT_EQ(refresh_smart_playlist(shell_, smart)->size(), 1u);
  // The new rules replace the old ones whole: bpm_min was 140 and is now null. Unset fields are
  // written out as null rather than left out.
  const auto stored = db_->get_playlist(smart)->rules_json;
  EXPECT_EQ(*stored,
            R"({"bpm_min":null,"bpm_max":104.5,"keys":null,"genres":null,"year_min":null,"year_max":null,)"
            R"("energy_min":null,"energy_max":null,"has_fingerprint":null,"has_musicbrainz":null})");
}

TEST_F(PlaylistCommands, StoredRulesThatDoNotReadAreReported) {
  // A year has to be a whole number, and the rules have to be an object.
  EXPECT_FALSE(read_rules(R"({"year_min": 1.5})"));
  EXPECT_FALSE(read_rules("[1, 2]"));
  // An empty object sets no condition, so all twelve tracks match.
  const auto everything = create_smart_playlist(shell_, "All", *read_rules("{}"))->get<std::int64_t>();
  EXPECT_EQ(get_playlist_tracks(shell_, everything)->size(), 12u);
  // Written through the database handle, which takes the text as it is. The commands accept only
  // rules that were already read, so this is how unreadable text gets stored; the error appears
  // when the tracks are asked for.
  const auto broken = *db_->create_smart_playlist("Broken", "not json");
  const auto answer = get_playlist_tracks(shell_, broken);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().rfind("Failed to parse playlist rules: ", 0), 0u) << answer.error();
}

}  // namespace
}  // namespace torvex::playlist_commands

namespace torvex::smart_playlist_commands {
namespace {

using nlohmann::ordered_json;

// Uses six tracks at 120 to 125, one step apart, so a tempo limit translates directly into a count
// of tracks.
class SmartPlaylistCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = playlist_commands::create_database(shell_);
    ASSERT_TRUE(db) << db.error();
    db_.emplace(std::move(*db));
    for (int i = 0; i < 6; ++i) {
      auto t = test::minimal_track("/m/" + std::to_string(i) + ".mp3");
      t.bpm = static_cast<float>(120 + i);
      ASSERT_TRUE(db_->insert_track(t));
    }
  }
  // Reads a tree that the test expects to be valid. A fatal assertion cannot be used in a function
  // that returns a value, so a failed read is recorded as a test failure and an empty group is
  // returned to let the test carry on.
  smart_playlist::RuleNode tree(std::string_view text) {
    auto read = read_rule_tree(text);
    EXPECT_TRUE(read) << read.error();
    return read ? std::move(*read) : smart_playlist::RuleNode::group(smart_playlist::BooleanOperator::Or, {});
  }

  test::TestShell shell_;
  std::optional<database::Database> db_;
};

TEST_F(SmartPlaylistCommands, TreesAreStoredWithTheirTypeFirstAndNumbersAsFloats) {
  // The type comes last and the number is a whole one on purpose: the stored form must differ from
  // this text in both respects.
  const auto rules = tree(R"({"rules":[{"value":123,"field":"bpm","operator":"greater_than",)"
                          R"("type":"condition"}],"operator":"and","type":"group"})");
  auto id = create_smart_playlist_v2(shell_, "Fast", rules, "bpm above 123");
  ASSERT_TRUE(id) << id.error();
  auto stored = get_smart_playlist_rules(shell_, id->get<std::int64_t>());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->begin().key(), "type");
  EXPECT_NE(stored->dump().find("123.0"), std::string::npos) << stored->dump();
  // The comparison is strict: 124 and 125 match, 123 itself does not.
  EXPECT_EQ(evaluate_smart_playlist_v2(shell_, id->get<std::int64_t>())->size(), 2u);
  EXPECT_EQ(*preview_smart_playlist_count(shell_, rules), 2);
  EXPECT_EQ(preview_smart_playlist_tracks(shell_, rules)->size(), 2u);
}

TEST_F(SmartPlaylistCommands, AnEmptyAndGroupSelectsEveryTrack) {
  EXPECT_EQ(*preview_smart_playlist_count(shell_, tree(R"({"type":"group","operator":"and","rules":[]})")), 6);
}

TEST_F(SmartPlaylistCommands, TheKindAndTheStoredFormAreChecked) {
  const auto plain = *db_->create_playlist("Plain", std::nullopt);
  const auto everything = tree(R"({"type":"group","operator":"and","rules":[]})");
  EXPECT_EQ(get_smart_playlist_rules(shell_, plain).error(), "Not a smart playlist");
  EXPECT_EQ(evaluate_smart_playlist_v2(shell_, plain).error(), "Cannot evaluate a static playlist");
  EXPECT_EQ(update_smart_playlist_rules_v2(shell_, plain, everything).error(),
            "Cannot update rules for a static playlist");
  EXPECT_EQ(get_smart_playlist_rules(shell_, 999).error(), "Failed to get playlist: Query returned no rows");

  // A flat record of the older commands has no "type".
  const auto flat = *playlist_commands::create_smart_playlist(shell_, "Old", *playlist_commands::read_rules("{}"));
  // The tree reader needs a type at the root, so the flat record is reported as unreadable rather
  // than taken for an empty tree.
  const auto read = get_smart_playlist_rules(shell_, flat.get<std::int64_t>());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().rfind("Failed to parse playlist rules: ", 0), 0u) << read.error();
  EXPECT_NE(read.error().find("type"), std::string::npos) << read.error();
  // The update checks the kind of playlist but does not need the old rules to be readable, so a
  // flat record can be replaced by a tree.
  ASSERT_TRUE(update_smart_playlist_rules_v2(shell_, flat.get<std::int64_t>(), everything));
  EXPECT_EQ(evaluate_smart_playlist_v2(shell_, flat.get<std::int64_t>())->size(), 6u);
  EXPECT_EQ(playlist_commands::get_playlist_tracks(shell_, flat.get<std::int64_t>())->size(), 6u)
      << "a tree read as the flat record selects every track";
}

TEST_F(SmartPlaylistCommands, ATreeThatDoesNotCompileIsNeverStored) {
  // Reading rejects a missing or unknown type at once.
  EXPECT_FALSE(read_rule_tree(R"({"operator":"and","rules":[]})"));
  EXPECT_FALSE(read_rule_tree(R"({"type":"maybe"})"));
  // A range operator with a single number.
  auto bad = read_rule_tree(R"({"type":"condition","field":"bpm","operator":"between","value":5})");
  // Reading succeeds because the shape is right; that between needs more than the single value 5
  // is found only when the rule is compiled.
  ASSERT_TRUE(bad) << bad.error();
  const auto text = validate_rule_syntax_v2(*bad);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().rfind("Invalid rule syntax: ", 0), 0u) << text.error();
  // Creating and previewing give the same error as validating, and the empty playlist list below
  // shows that nothing was stored before the check.
  EXPECT_EQ(create_smart_playlist_v2(shell_, "Bad", *bad, std::nullopt).error(), text.error());
  EXPECT_EQ(preview_smart_playlist_count(shell_, *bad).error(), text.error());
  EXPECT_EQ(db_->get_all_playlists()->size(), 0u);
  EXPECT_TRUE(validate_rule_syntax_v2(tree(R"({"type":"group","operator":"and","rules":[]})"))->is_null());
}

}  // namespace
}  // namespace torvex::smart_playlist_commands
