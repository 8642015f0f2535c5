/*
 * Drives the agent's playlist, crate, tag and colour tools through dispatch_tool and checks their
 * JSON answers and error texts. The fixture tests start the process-wide core state on a temporary
 * folder, then open a database handle on the same library; a tool call makes a change and the
 * handle or a raw SQL connection reads the stored result back. The frame tests use no fixture, so
 * the answer itself shows whether a call was refused on its arguments or got as far as the
 * library. Refusals are usually followed by a read that shows the stored rows unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "agent_loop/agent_loop.h"
#include "assistants/agent_loop/tool_answers.h"
#include "database/database.h"
#include "ffi_common/core_state.h"
#include "library/database/db_fixture.h"
#include "support/temp_dir.h"
#include "support/tracks.h"

namespace torvex::agent_loop {
namespace {

using nlohmann::json;

// The tail that the expected lookup failures share. It follows both "not found: " and, for colour
// labels, a bare "track 999: ".
const std::string kNoRow = "Query returned no rows";

// A data folder fixed for the process (one test per process) with its
// library open beside the executor's own connections.
class OrganiseTools : public testing::Test {
 protected:
  // The order matters: ffi::database() is asked for a library after ffi::initialize has been given
  // the folder. The fatal assertions stop before db_ is filled from a failed result, and gtest
  // then skips the test body.
  void SetUp() override {
    ASSERT_TRUE(ffi::initialize(data_.path().string()));
    auto db = ffi::database();
    ASSERT_TRUE(db);
    db_.emplace(std::move(db).value());
  }

  // Dereferences the optional without a check, so it may be called only once SetUp has run to its
  // end.
  const database::Database& db() const { return *db_; }
  // Makes a new connection on each call. Row counts read through it come from the library file
  // itself, independent of the tool's answer and of the database handle.
  database::test::RawConnection raw() const { return database::test::RawConnection(data_.path() / "music_library.db"); }

  // The title is also the file name, so track("a") is stored as /music/a.mp3 and different titles
  // give different paths. A failed insert is recorded without ending the test, and -1 stands in
  // for the id.
  std::int64_t track(const std::string& title, std::optional<std::string> genre = std::nullopt) {
    auto t = test::minimal_track("/music/" + title + ".mp3", title);
    t.genre = std::move(genre);
    auto id = db().insert_track(t);
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : -1;
  }

  // The tool's answer, failing the test when it is an error.
  json ok(std::string_view tool, const json& args) {
    // The failure is non-fatal, so the caller goes on with a null json. The message carries the
    // tool and its arguments, which tells apart the many calls within one test.
    auto answer = dispatch_tool(tool, args);
    EXPECT_TRUE(answer) << tool << " " << args.dump() << ": " << test::tool_error_text(answer);
    return answer ? *answer : json();
  }

  // Keeps the order in which the library returns the members, so comparing the result with a
  // vector checks the sequence as well as the set. A failed read gives an empty list, but it has
  // already been recorded as a failure.
  std::vector<std::int64_t> playlist_members(std::int64_t playlist_id) {
    std::vector<std::int64_t> ids;
    auto members = db().get_playlist_tracks(playlist_id);
    EXPECT_TRUE(members);
    if (members)
      for (const auto& t : *members) ids.push_back(t.id.value_or(-1));
    return ids;
  }

  // The crate counterpart of playlist_members. The library returns bare ids here, so no track
  // records need unpacking, and the order is kept in the same way.
  std::vector<std::int64_t> crate_members(std::int64_t crate_id) {
    auto members = db().get_crate_track_ids(crate_id);
    EXPECT_TRUE(members);
    return members ? *members : std::vector<std::int64_t>{};
  }

  // Declared before db_ because members are destroyed in reverse order: the database handle goes
  // first, while the folder object it depends on still exists.
  test::TempDir data_;
  std::optional<database::Database> db_;
};

// One call and the text it should answer. expect_errors compares expected with the whole text,
// while the test of unreadable crate records uses it as a prefix.
struct ErrorCase {
  std::string tool;
  json args;
  std::string expected;
};

// Runs the cases in order against the same library state. The checks are non-fatal, so one wrong
// text does not hide the cases after it, and each failure prints its own tool and arguments.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(test::tool_error_text(dispatch_tool(c.tool, c.args)), c.expected) << c.tool << " " << c.args.dump();
  }
}

// Checks in one direction: each listed tool must be among the wired names, while further wired
// names are accepted. A new tool of this group has to be added to the list by hand to be covered.
TEST(OrganiseToolsFrame, EveryToolIsWired) {
  const auto names = wired_tool_names();
  for (std::string_view tool :
       {"playlist_list", "playlist_tracks", "crate_list", "crate_tracks", "crate_query", "tag_list", "playlist_create",
        "playlist_rename", "playlist_delete", "playlist_add_tracks", "playlist_remove_tracks", "playlist_reorder",
        "crate_create", "crate_update", "crate_delete", "crate_edit_tracks", "track_tag", "track_set_color"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), tool), names.end()) << tool;
  }
}

// What counts at this stage can be mere presence: crate_query without a rules key is refused at
// once, but with rules set to null it gets as far as the library. The playlist tools check their
// id list first even when confirm is absent.
TEST(OrganiseToolsFrame, ArgumentsAreReadBeforeTheLibraryIsOpened) {
  // No data folder in this process: a branch that reaches the library
  // answers the accessor's text, one that refuses its arguments first never
  // gets there.
  expect_errors({
      {"crate_query", json::object(), "rules (a structured rule AST) is required"},
      {"crate_query", json{{"limit", 5}}, "rules (a structured rule AST) is required"},
      {"crate_query", json(nullptr), "rules (a structured rule AST) is required"},
      {"crate_query", json{{"rules", nullptr}}, test::kToolNotInitialized},
      {"playlist_add_tracks", json{{"playlistId", 1}}, "trackIds must be an array of track ids"},
      {"playlist_remove_tracks", json{{"playlistId", 1}, {"trackIds", "1,2"}},
       "trackIds must be an array of track ids"},
      {"playlist_reorder", json{{"playlistId", 1}, {"trackIds", {1}}}, "orderedTrackIds must be an array of track ids"},
      {"crate_create", json{{"confirm", true}}, "invalid crate_create args: missing field `name`"},
      {"playlist_list", json::object(), test::kToolNotInitialized},
      {"playlist_tracks", json{{"playlistId", 1}}, test::kToolNotInitialized},
      {"crate_list", json::object(), test::kToolNotInitialized},
      {"crate_tracks", json{{"crateId", 1}}, test::kToolNotInitialized},
      {"tag_list", json::object(), test::kToolNotInitialized},
      {"playlist_create", json{{"name", "x"}, {"confirm", true}}, test::kToolNotInitialized},
      {"playlist_rename", json{{"id", 1}, {"name", "x"}, {"confirm", true}}, test::kToolNotInitialized},
      {"playlist_delete", json{{"id", 1}, {"confirm", true}}, test::kToolNotInitialized},
      {"playlist_add_tracks", json{{"playlistId", 1}, {"trackIds", {1}}, {"confirm", true}}, test::kToolNotInitialized},
      {"playlist_reorder", json{{"playlistId", 1}, {"orderedTrackIds", {1}}, {"confirm", true}},
       test::kToolNotInitialized},
      {"crate_create", json{{"name", "x"}, {"confirm", true}}, test::kToolNotInitialized},
      {"crate_update", json{{"crateId", 1}, {"confirm", true}}, test::kToolNotInitialized},
      {"crate_delete", json{{"crateId", 1}, {"confirm", true}}, test::kToolNotInitialized},
      {"crate_edit_tracks", json{{"crateId", 1}, {"action", "add"}, {"trackIds", {1}}, {"confirm", true}},
       test::kToolNotInitialized},
      {"track_tag", json{{"trackId", 1}, {"action", "add"}, {"tags", {"a"}}, {"confirm", true}},
       test::kToolNotInitialized},
      {"track_set_color", json{{"trackId", 1}, {"confirm", true}}, test::kToolNotInitialized},
  });
}

// No library is open here either, so receiving the list's own error text also proves that the
// elements are checked before the library is reached.
TEST(OrganiseToolsFrame, TrackIdListsMustBeArraysOfSignedIntegers) {
  // This is 2^63, or 9223372036854775808, one above the largest signed id. The cast comes before
  // the addition because adding 1 to the signed maximum would overflow.
  const auto too_big = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  // One bad element spoils the whole list, as in [1, 2.5], and 3.0 is refused although its value
  // is whole. json::array is spelled out where the single element is already a json, since braces
  // around one json value can be taken as a copy instead of a one-element array.
  for (const json& ids : {json(nullptr), json(3), json("[1]"), json::object(), json{1, 2.5}, json{1, "2"}, json{3.0},
                          json::array({json(too_big)}), json::array({json::array({1})}), json{true}}) {
    for (std::string_view tool : {"playlist_add_tracks", "playlist_remove_tracks"}) {
      EXPECT_EQ(test::tool_error_text(dispatch_tool(tool, json{{"playlistId", 1}, {"trackIds", ids}})),
                "trackIds must be an array of track ids")
          << tool << " " << ids.dump();
    }
    // The reorder tool reads its list under another key, so its error text must name
    // orderedTrackIds.
    EXPECT_EQ(
        test::tool_error_text(dispatch_tool("playlist_reorder", json{{"playlistId", 1}, {"orderedTrackIds", ids}})),
        "orderedTrackIds must be an array of track ids")
        << ids.dump();
  }
}

// Follows a playlist through its whole life, reading the library after the steps so that an answer
// of ok is not taken as proof by itself.
TEST_F(OrganiseTools, PlaylistsAreCreatedListedRenamedAndDeleted) {
  const json made = ok("playlist_create", {{"name", "Warm up"}, {"description", "early"}, {"confirm", true}});
  ASSERT_TRUE(made.contains("playlist_id"));
  const auto warm = made["playlist_id"].get<std::int64_t>();
  // Comparing the whole object also proves that the id is the answer's one key.
  EXPECT_EQ(made, (json{{"playlist_id", warm}}));
  // No check of the name: an empty one is stored as it is; a description
  // that is not text is none.
  const auto blank =
      ok("playlist_create", {{"name", ""}, {"description", 5}, {"confirm", true}})["playlist_id"].get<std::int64_t>();
  // Read through the handle because the create answer holds just the id; the name and the dropped
  // description can be seen only in the stored record.
  auto stored = db().get_playlist(blank);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "");
  EXPECT_EQ(stored->description, std::nullopt);
  EXPECT_FALSE(stored->is_smart);

  // The blank playlist takes index 0, so "Warm up" is expected at index 1 although it was created
  // first.
  const json listed = ok("playlist_list", json::object());
  EXPECT_EQ(listed["count"], 2);
  EXPECT_EQ(
      listed["playlists"][1],
      (json{{"description", "early"}, {"id", warm}, {"is_smart", false}, {"name", "Warm up"}, {"track_count", 0}}));

  EXPECT_EQ(ok("playlist_rename", {{"id", warm}, {"name", "Peak"}, {"confirm", true}}), (json{{"ok", true}}));
  EXPECT_EQ(db().get_playlist(warm)->name, "Peak");

  // Gives the playlist a member before it is deleted. The delete must take the membership row with
  // it and leave the track, which is why both are checked below.
  const auto t = track("one");
  ok("playlist_add_tracks", {{"playlistId", warm}, {"trackIds", {t}}, {"confirm", true}});
  EXPECT_EQ(ok("playlist_delete", {{"id", warm}, {"confirm", true}}), (json{{"ok", true}}));
  EXPECT_FALSE(db().get_playlist(warm));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM playlist_tracks"), 0);
  EXPECT_TRUE(db().get_track(t));
}

// Covers both sides of a smart playlist: its members come from evaluating the rules at read time,
// and the five editing tools refuse it.
TEST_F(OrganiseTools, SmartPlaylistsAreReadLiveButNeverEdited) {
  const auto house = track("house", "House");
  track("techno", "Techno");
  const auto smart = db().create_smart_playlist("House only", R"({"genres":["House"]})").value();
  // Takes the rules as stored, not as passed in, so the later comparison holds even if the library
  // writes them in another form.
  const std::string rules_before = db().get_playlist(smart)->rules_json.value_or("");

  // Two tracks exist and one has the genre House, so a count of 1 shows that the rules were
  // applied. Reading needs no confirm.
  const json tracks = ok("playlist_tracks", {{"playlistId", smart}});
  EXPECT_EQ(tracks["playlist_id"], smart);
  EXPECT_EQ(tracks["count"], 1);
  EXPECT_EQ(tracks["tracks"][0]["id"], house);

  // Two wordings are in use. Delete and rename answer with this plain sentence; the three
  // membership tools answer with the longer text below, which has the playlist_error prefix and
  // the id.
  const std::string read_only = "smart playlists are rule-driven and read-only for the copilot";
  const std::string via_ops = "playlist_error: playlist " + std::to_string(smart) +
                              ": is a smart playlist \u2014 rule-driven and read-only via MCP";
  expect_errors({
      {"playlist_delete", json{{"id", smart}, {"confirm", true}}, read_only},
      {"playlist_rename", json{{"id", smart}, {"name", "x"}, {"confirm", true}}, read_only},
      {"playlist_add_tracks", json{{"playlistId", smart}, {"trackIds", {house}}, {"confirm", true}}, via_ops},
      {"playlist_remove_tracks", json{{"playlistId", smart}, {"trackIds", {house}}, {"confirm", true}}, via_ops},
      {"playlist_reorder", json{{"playlistId", smart}, {"orderedTrackIds", json::array()}, {"confirm", true}}, via_ops},
  });
  // Name, kind and rules must all have survived the refused calls.
  auto after = db().get_playlist(smart);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->name, "House only");
  EXPECT_TRUE(after->is_smart);
  EXPECT_EQ(after->rules_json.value_or(""), rules_before);
  // No membership row exists at all, so the track listed earlier can have come from the rules
  // alone.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM playlist_tracks"), 0);
}

// Takes one playlist through add, reorder and remove, with the member order checked after each
// step because later steps build on it.
TEST_F(OrganiseTools, PlaylistMembershipEditsAreReadBackFromTheLibrary) {
  const auto a = track("a");
  const auto b = track("b");
  const auto c = track("c");
  const auto p = db().create_playlist("Set", std::nullopt).value();

  // The delta is the change in the member count: ids already there (or not
  // there, on removal) change nothing.
  EXPECT_EQ(ok("playlist_add_tracks", {{"playlistId", p}, {"trackIds", {a, b}}, {"confirm", true}}),
            (json{{"ok", true}, {"playlist_id", p}, {"track_count_delta", 2}}));
  // b is already a member and c is new, so the count goes from 2 to 3 and the delta is 1, not the
  // 2 ids passed. c lands at the end.
  EXPECT_EQ(ok("playlist_add_tracks", {{"playlistId", p}, {"trackIds", {b, c}}, {"confirm", true}}),
            (json{{"ok", true}, {"playlist_id", p}, {"track_count_delta", 1}}));
  EXPECT_EQ(playlist_members(p), (std::vector<std::int64_t>{a, b, c}));

  EXPECT_EQ(ok("playlist_reorder", {{"playlistId", p}, {"orderedTrackIds", {c, a, b}}, {"confirm", true}}),
            (json{{"ok", true}, {"playlist_id", p}}));
  EXPECT_EQ(playlist_members(p), (std::vector<std::int64_t>{c, a, b}));
  const json listed = ok("playlist_tracks", {{"playlistId", p}});
  EXPECT_EQ(listed["count"], 3);
  EXPECT_EQ(listed["tracks"][0]["id"], c);
  EXPECT_EQ(listed["tracks"][2]["id"], b);

  // A reorder must name every member exactly once; the order stays.
  for (const json& ids : {json{c, a}, json{c, a, a}, json{c, a, b, b}, json{c, a, 999}}) {
    // Against the members c, a, b, the four lists fail in different ways: one misses b, one
    // repeats a in its place, one names b twice, and one swaps b for the unknown 999. Two of them
    // have the right length of 3, so comparing lengths would not be enough.
    const std::string text = test::tool_error_text(
        dispatch_tool("playlist_reorder", {{"playlistId", p}, {"orderedTrackIds", ids}, {"confirm", true}}));
    // Matched as a prefix because the text goes on after "playlist has ". rfind with position 0
    // tests just the start of the string.
    EXPECT_EQ(
        text.rfind("playlist_error: reorder must pass the playlist's full track set exactly once (playlist has ", 0),
        0u)
        << ids.dump() << ": " << text;
  }
  EXPECT_EQ(playlist_members(p), (std::vector<std::int64_t>{c, a, b}));

  // a is a member and 999 is not, so three members become two and the delta is -1. The unknown id
  // is no error on removal, unlike on adding, where it breaks the foreign key.
  EXPECT_EQ(ok("playlist_remove_tracks", {{"playlistId", p}, {"trackIds", {a, 999}}, {"confirm", true}}),
            (json{{"ok", true}, {"playlist_id", p}, {"track_count_delta", -1}}));
  EXPECT_EQ(playlist_members(p), (std::vector<std::int64_t>{c, b}));
  EXPECT_EQ(ok("playlist_list", json::object())["playlists"][0]["track_count"], 2);
}

// Playlist tools read an id of the wrong JSON type as 0, which names no playlist, instead of
// refusing the arguments. The real playlist must therefore be untouched by every such call.
TEST_F(OrganiseTools, PlaylistIdsThatAreNotIntegersNameNoPlaylist) {
  const auto t = track("t");
  const auto p = db().create_playlist("Set", std::nullopt).value();
  ASSERT_TRUE(db().add_tracks_to_playlist(p, std::vector<std::int64_t>{t}));
  // With p equal to 1 these are "1", 1.5, null and [1]. Text and fractions are not converted, so
  // neither "1" nor 1.5 may reach playlist 1.
  for (const json& id :
       {json(std::to_string(p)), json(static_cast<double>(p) + 0.5), json(nullptr), json::array({p})}) {
    // Rename and delete answer with this text bare, while the listing and membership tools put
    // playlist_error in front of it.
    const std::string missing = "playlist 0 not found: " + kNoRow;
    expect_errors({
        {"playlist_tracks", json{{"playlistId", id}}, "playlist_error: " + missing},
        {"playlist_rename", json{{"id", id}, {"name", "x"}, {"confirm", true}}, missing},
        {"playlist_delete", json{{"id", id}, {"confirm", true}}, missing},
        {"playlist_add_tracks", json{{"playlistId", id}, {"trackIds", {t}}, {"confirm", true}},
         "playlist_error: " + missing},
        {"playlist_remove_tracks", json{{"playlistId", id}, {"trackIds", {t}}, {"confirm", true}},
         "playlist_error: " + missing},
        {"playlist_reorder", json{{"playlistId", id}, {"orderedTrackIds", {t}}, {"confirm", true}},
         "playlist_error: " + missing},
    });
  }
  // A true integer keeps its value in the message, so 77 is reported as 77 and not as 0. The same
  // split between bare and prefixed text applies.
  const std::string missing = "playlist 77 not found: " + kNoRow;
  expect_errors({
      {"playlist_delete", json{{"id", 77}, {"confirm", true}}, missing},
      {"playlist_tracks", json{{"playlistId", 77}}, "playlist_error: " + missing},
  });
  EXPECT_EQ(playlist_members(p), (std::vector<std::int64_t>{t}));
  EXPECT_EQ(db().get_playlist(p)->name, "Set");
}

// Provokes errors from SQLite itself. Here create, rename and delete do carry the playlist_error
// prefix, unlike the bare text that rename and delete give when the playlist is not found.
TEST_F(OrganiseTools, LibraryFailuresOfPlaylistEditsCarryThePlaylistPrefix) {
  const auto p = db().create_playlist("Set", std::nullopt).value();
  // A track id that names no track fails on the foreign key.
  EXPECT_EQ(test::tool_error_text(
                dispatch_tool("playlist_add_tracks", {{"playlistId", p}, {"trackIds", {4242}}, {"confirm", true}})),
            "playlist_error: FOREIGN KEY constraint failed");
  EXPECT_TRUE(playlist_members(p).empty());

  // Triggers made without TEMP are stored in the database file, so they also fire for writes on
  // the executor's own connections. RAISE(ABORT) undoes the statement and supplies the message
  // that the tool must pass on.
  auto sql = raw();
  sql.exec("CREATE TRIGGER no_new BEFORE INSERT ON playlists BEGIN SELECT RAISE(ABORT, 'playlists are frozen'); END");
  sql.exec("CREATE TRIGGER no_rename BEFORE UPDATE ON playlists BEGIN SELECT RAISE(ABORT, 'names are frozen'); END");
  sql.exec("CREATE TRIGGER no_drop BEFORE DELETE ON playlists BEGIN SELECT RAISE(ABORT, 'rows are frozen'); END");
  // Playlist p exists, so rename and delete get past their lookup and fail on the write itself.
  expect_errors({
      {"playlist_create", json{{"name", "New"}, {"confirm", true}}, "playlist_error: playlists are frozen"},
      {"playlist_rename", json{{"id", p}, {"name", "New"}, {"confirm", true}}, "playlist_error: names are frozen"},
      {"playlist_delete", json{{"id", p}, {"confirm", true}}, "playlist_error: rows are frozen"},
  });
  // The old name and a count of 1 show that none of the three aborted writes left anything behind.
  EXPECT_EQ(db().get_playlist(p)->name, "Set");
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM playlists"), 1);
}

// Builds a root crate with one smart and one manual child, then reads the same tree through the
// listing, the track view and the stored rows.
TEST_F(OrganiseTools, CratesAreCreatedNestedListedAndRead) {
  const auto house = track("house", "House");
  const auto techno = track("techno", "Techno");
  const json made = ok("crate_create", {{"name", "Genres"}, {"color", 2}, {"confirm", true}});
  const auto genres = made["crate_id"].get<std::int64_t>();
  EXPECT_EQ(made, (json{{"crate_id", genres}, {"is_smart", false}}));
  // A crate rule is a typed condition node, a different shape from the genres object given to the
  // smart playlist.
  const json rules = {{"type", "condition"}, {"field", "genre"}, {"operator", "equals"}, {"value", "House"}};
  const json smart_made =
      ok("crate_create", {{"name", "House"}, {"parentCrateId", genres}, {"rules", rules}, {"confirm", true}});
  const auto smart = smart_made["crate_id"].get<std::int64_t>();
  EXPECT_EQ(smart_made, (json{{"crate_id", smart}, {"is_smart", true}}));
  // Null rules count as no rules for crate_create, so the crate is a manual one and accepts the
  // membership edits below. crate_query treats the same null as rules that are present but
  // unreadable.
  const auto manual =
      ok("crate_create",
         {{"name", "Mine"}, {"parentCrateId", genres}, {"rules", nullptr}, {"confirm", true}})["crate_id"]
          .get<std::int64_t>();

  // techno is named twice but joins once, so three ids give a delta of 2. The first mention sets
  // its place, ahead of house.
  EXPECT_EQ(ok("crate_edit_tracks",
               {{"crateId", manual}, {"action", "add"}, {"trackIds", {techno, house, techno}}, {"confirm", true}}),
            (json{{"ok", true}, {"crate_id", manual}, {"track_count_delta", 2}}));
  EXPECT_EQ(crate_members(manual), (std::vector<std::int64_t>{techno, house}));
  EXPECT_EQ(ok("crate_edit_tracks",
               {{"crateId", manual}, {"action", "remove"}, {"trackIds", {house, 999}}, {"confirm", true}}),
            (json{{"ok", true}, {"crate_id", manual}, {"track_count_delta", -1}}));
  EXPECT_EQ(crate_members(manual), (std::vector<std::int64_t>{techno}));

  // The tree comes back as one flat list with the parent ahead of its children, and depth tells
  // the level. The smart crate's track_count of 1 comes from its rules, since no track was added
  // to it.
  const json tree = ok("crate_list", json::object());
  EXPECT_EQ(tree["count"], 3);
  EXPECT_EQ(tree["crates"][0]["id"], genres);
  EXPECT_EQ(tree["crates"][0]["color"], 2);
  EXPECT_EQ(tree["crates"][1]["id"], smart);
  EXPECT_EQ(tree["crates"][1]["depth"], 1);
  EXPECT_EQ(tree["crates"][1]["track_count"], 1);
  EXPECT_EQ(tree["crates"][2]["id"], manual);

  // Without recursive the parent reports its own members, and it has none although both of its
  // children hold a track.
  const json alone = ok("crate_tracks", {{"crateId", genres}});
  EXPECT_EQ(alone["count"], 0);
  EXPECT_EQ(alone["recursive"], false);
  // The text "yes" is accepted as true here. The subtree then gives 2: house through the rules of
  // the smart child and techno from the manual one.
  const json subtree = ok("crate_tracks", {{"crateId", genres}, {"recursive", "yes"}});
  EXPECT_EQ(subtree["recursive"], true);
  EXPECT_EQ(subtree["count"], 2);
  const json live = ok("crate_tracks", {{"crateId", smart}});
  EXPECT_EQ(live["is_smart"], true);
  EXPECT_EQ(live["tracks"][0]["id"], house);

  // Crate errors have no prefix. crate_tracks reads "1" and 1.5 as crate 0, as the playlist tools
  // do, and an unknown track id gives the bare foreign key message. A name made of blanks counts
  // as empty, although playlists accept an empty name.
  expect_errors({
      {"crate_edit_tracks", json{{"crateId", smart}, {"action", "add"}, {"trackIds", {techno}}, {"confirm", true}},
       "smart crates are rule-driven; edit the rules instead of the membership"},
      {"crate_edit_tracks",
       json{{"crateId", manual}, {"action", "add"}, {"trackIds", json::array()}, {"confirm", true}},
       "trackIds must not be empty"},
      {"crate_edit_tracks", json{{"crateId", 99}, {"action", "remove"}, {"trackIds", {techno}}, {"confirm", true}},
       "crate 99 not found: " + kNoRow},
      {"crate_edit_tracks", json{{"crateId", manual}, {"action", "add"}, {"trackIds", {4242}}, {"confirm", true}},
       "FOREIGN KEY constraint failed"},
      {"crate_tracks", json{{"crateId", "1"}}, "crate 0 not found: " + kNoRow},
      {"crate_tracks", json{{"crateId", 1.5}}, "crate 0 not found: " + kNoRow},
      {"crate_create", json{{"name", "  "}, {"confirm", true}}, "crate name must not be empty"},
      {"crate_create", json{{"name", "x"}, {"parentCrateId", 99}, {"confirm", true}},
       "parent crate 99 not found: " + kNoRow},
      {"crate_create", json{{"name", "x"}, {"color", 8}, {"confirm", true}}, "color must be 1-7 (got 8)"},
  });
  EXPECT_EQ(crate_members(manual), (std::vector<std::int64_t>{techno}));
  // Still the three crates made at the start, so no refused create left a row.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM crates"), 3);
}

// Covers tools that read their arguments as a whole record. A missing confirm, an unknown key such
// as colour, an array in place of an object or a wrongly typed field makes the entire call
// invalid. crate_update thus refuses the ids "3" and 1.5, where crate_tracks would read them as 0.
TEST_F(OrganiseTools, CrateRecordsThatCannotBeReadAnswerWithTheToolPrefix) {
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {"crate_create", json{{"name", "x"}}, "invalid crate_create args: "},
           {"crate_create", json{{"name", "x"}, {"confirm", true}, {"colour", 2}}, "invalid crate_create args: "},
           {"crate_create", json::array({"x"}), "invalid crate_create args: "},
           {"crate_update", json{{"crateId", "3"}, {"confirm", true}}, "invalid crate_update args: "},
           {"crate_update", json{{"crateId", 1.5}, {"confirm", true}}, "invalid crate_update args: "},
           {"crate_edit_tracks", json{{"crateId", 1}, {"action", "toggle"}, {"trackIds", {1}}, {"confirm", true}},
            "invalid crate_edit_tracks args: "},
           {"crate_edit_tracks", json{{"crateId", 1}, {"action", "add"}, {"trackIds", {"1"}}, {"confirm", true}},
            "invalid crate_edit_tracks args: "},
           {"track_tag", json{{"trackId", 1}, {"action", "add"}, {"tags", "a"}, {"confirm", true}},
            "invalid track_tag args: "},
           {"track_set_color", json{{"trackId", 1}, {"color", "red"}, {"confirm", true}},
            "invalid track_set_color args: "},
           {"track_set_color", json(nullptr), "invalid track_set_color args: "},
       }) {
    // The expected text is just the start of the answer. What the reader adds after it is not
    // pinned down, but it must not be empty, hence the strict size check.
    const std::string text = test::tool_error_text(dispatch_tool(c.tool, c.args));
    EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.args.dump() << ": " << text;
    EXPECT_GT(text.size(), c.expected.size()) << "the reader's own text follows: " << text;
  }
  // Some of the refused creates had a usable name, so the empty table shows that they were stopped
  // before writing.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM crates"), 0);
}

// Starts from Top, Mid and Low nested in that order, with a smart crate at the root. The steps
// depend on each other: Low is moved out and then placed under Top, which the later cycle check
// relies on.
TEST_F(OrganiseTools, CrateUpdatesMoveRecolourRenameAndReplaceRules) {
  const auto top = ok("crate_create", {{"name", "Top"}, {"confirm", true}})["crate_id"].get<std::int64_t>();
  const auto mid =
      ok("crate_create", {{"name", "Mid"}, {"parentCrateId", top}, {"color", 4}, {"confirm", true}})["crate_id"]
          .get<std::int64_t>();
  const auto low =
      ok("crate_create", {{"name", "Low"}, {"parentCrateId", mid}, {"confirm", true}})["crate_id"].get<std::int64_t>();
  const json rules = {{"type", "condition"}, {"field", "genre"}, {"operator", "equals"}, {"value", "House"}};
  const auto smart =
      ok("crate_create", {{"name", "Smart"}, {"rules", rules}, {"confirm", true}})["crate_id"].get<std::int64_t>();

  // moveToRoot wins over the parent given beside it.
  EXPECT_EQ(ok("crate_update", {{"crateId", low}, {"moveToRoot", true}, {"parentCrateId", mid}, {"confirm", true}}),
            (json{{"ok", true}, {"crate_id", low}}));
  EXPECT_EQ(db().get_crate(low)->parent_id, std::nullopt);
  // With moveToRoot false the parent beside it takes effect, so the flag acts only when it is
  // true.
  ok("crate_update", {{"crateId", low}, {"moveToRoot", false}, {"parentCrateId", top}, {"confirm", true}});
  EXPECT_EQ(db().get_crate(low)->parent_id, top);

  // Colour 0 clears the label of a crate and is stored as no value. track_set_color refuses 0 and
  // clears on null or a missing colour instead.
  ok("crate_update", {{"crateId", mid}, {"color", 0}, {"confirm", true}});
  EXPECT_EQ(db().get_crate(mid)->color, std::nullopt);
  // Several fields may change in one call, and both must arrive.
  ok("crate_update", {{"crateId", mid}, {"color", 6}, {"name", "Middle"}, {"confirm", true}});
  EXPECT_EQ(db().get_crate(mid)->color, 6);
  EXPECT_EQ(db().get_crate(mid)->name, "Middle");

  const json techno = {{"type", "condition"}, {"field", "genre"}, {"operator", "equals"}, {"value", "Techno"}};
  ok("crate_update", {{"crateId", smart}, {"rules", techno}, {"confirm", true}});
  // Searches for the new value instead of comparing the full text, so key order and spacing in the
  // stored rules do not matter.
  EXPECT_NE(db().get_crate(smart)->rules_json.value_or("").find("Techno"), std::string::npos);

  // Low now sits under Top, so moving Top under Low would close a loop. moveToRoot false alone
  // counts as no change, the same as giving no field at all. Colours outside the range fail on
  // both sides, with 9 and with -1.
  expect_errors({
      {"crate_update", json{{"crateId", mid}, {"confirm", true}}, "nothing to update"},
      {"crate_update", json{{"crateId", mid}, {"moveToRoot", false}, {"confirm", true}}, "nothing to update"},
      {"crate_update", json{{"crateId", top}, {"parentCrateId", low}, {"confirm", true}},
       "cannot move a crate into itself or its descendants"},
      {"crate_update", json{{"crateId", mid}, {"rules", techno}, {"confirm", true}},
       "this is a manual crate; rules only apply to smart crates (create one with rules)"},
      {"crate_update", json{{"crateId", mid}, {"color", 9}, {"confirm", true}}, "color must be 1-7 (got 9)"},
      {"crate_update", json{{"crateId", mid}, {"color", -1}, {"confirm", true}}, "color must be 1-7 (got -1)"},
      {"crate_update", json{{"crateId", 99}, {"name", "x"}, {"confirm", true}}, "crate 99 not found: " + kNoRow},
      {"crate_update", json{{"crateId", mid}, {"parentCrateId", 99}, {"confirm", true}},
       "parent crate 99 not found: " + kNoRow},
  });
  // Top is still at the root and Mid still has colour 6, the last values set by accepted calls.
  EXPECT_EQ(db().get_crate(top)->parent_id, std::nullopt);
  EXPECT_EQ(db().get_crate(mid)->color, 6);
}

// Deletes the middle crate of a chain of three, the one case with both a parent and a child to
// reconnect.
TEST_F(OrganiseTools, DeletingACrateMovesItsChildrenUpAndKeepsTheTracks) {
  const auto t = track("t");
  const auto top = ok("crate_create", {{"name", "Top"}, {"confirm", true}})["crate_id"].get<std::int64_t>();
  const auto mid =
      ok("crate_create", {{"name", "Mid"}, {"parentCrateId", top}, {"confirm", true}})["crate_id"].get<std::int64_t>();
  const auto low =
      ok("crate_create", {{"name", "Low"}, {"parentCrateId", mid}, {"confirm", true}})["crate_id"].get<std::int64_t>();
  ok("crate_edit_tracks", {{"crateId", mid}, {"action", "add"}, {"trackIds", {t}}, {"confirm", true}});

  EXPECT_EQ(ok("crate_delete", {{"crateId", mid}, {"confirm", true}}), (json{{"ok", true}, {"crate_id", mid}}));
  EXPECT_FALSE(db().get_crate(mid));
  // Low hung under Mid and now hangs under Top, the parent of the deleted crate, and not at the
  // root.
  EXPECT_EQ(db().get_crate(low)->parent_id, top);
  EXPECT_TRUE(db().get_track(t));
  // A second delete of the same crate is an error, not a silent success. The id of Top given as
  // text is read as 0, so Top must still be there afterwards.
  expect_errors({
      {"crate_delete", json{{"crateId", mid}, {"confirm", true}},
       "crate " + std::to_string(mid) + " not found: " + kNoRow},
      {"crate_delete", json{{"crateId", std::to_string(top)}, {"confirm", true}}, "crate 0 not found: " + kNoRow},
  });
  EXPECT_TRUE(db().get_crate(top));
}

// total counts every match and count the rows returned, so the two differ once a limit cuts the
// list: three House tracks with a limit of 2 give 3 and 2.
TEST_F(OrganiseTools, CrateQueryPreviewsRulesWithoutCreatingAnything) {
  for (int i = 0; i < 3; ++i) track("house" + std::to_string(i), "House");
  track("techno", "Techno");
  const json rules = {{"type", "condition"}, {"field", "genre"}, {"operator", "equals"}, {"value", "House"}};

  // Without a limit the default of 200 applies, and the answer reports it.
  const json all = ok("crate_query", {{"rules", rules}});
  EXPECT_EQ(all["total"], 3);
  EXPECT_EQ(all["count"], 3);
  EXPECT_EQ(all["limit"], 200);
  const json two = ok("crate_query", {{"rules", rules}, {"limit", 2}});
  EXPECT_EQ(two["total"], 3);
  EXPECT_EQ(two["count"], 2);
  EXPECT_EQ(two["limit"], 2);
  // A limit that is not a non-negative integer is not passed; a huge one
  // saturates and is brought down to the operation's ceiling.
  EXPECT_EQ(ok("crate_query", {{"rules", rules}, {"limit", -1}})["limit"], 200);
  EXPECT_EQ(ok("crate_query", {{"rules", rules}, {"limit", "2"}})["limit"], 200);
  // 4294967298 is 2^32 + 2. Cut to 32 bits it would become 2, so an answer of 1000 shows that the
  // value is clamped and does not wrap.
  EXPECT_EQ(ok("crate_query", {{"rules", rules}, {"limit", 4294967298ULL}})["limit"], 1000);

  const std::string bad = test::tool_error_text(dispatch_tool("crate_query", {{"rules", {{"type", "nope"}}}}));
  EXPECT_EQ(bad.rfind("invalid rules JSON: ", 0), 0u) << bad;
  // With a library open, null rules reach the rule reader and fail there. The frame test sends the
  // same arguments without a library and gets the accessor's text.
  const std::string null_rules = test::tool_error_text(dispatch_tool("crate_query", {{"rules", nullptr}}));
  EXPECT_EQ(null_rules.rfind("invalid rules JSON: ", 0), 0u) << null_rules;
  // The preview writes nothing, whether the rules were good or bad.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM crates"), 0);
}

TEST_F(OrganiseTools, TagsAreWrittenAndReadBack) {
  const auto a = track("a");
  const auto b = track("b");
  // Names are trimmed and lowered before storing: "Deep" and " warm " become deep and warm. The
  // answer lists the tags the track has after the edit.
  EXPECT_EQ(ok("track_tag", {{"trackId", a}, {"action", "add"}, {"tags", {"Deep", " warm "}}, {"confirm", true}}),
            (json{{"ok", true}, {"track_id", a}, {"tags", {"deep", "warm"}}}));
  // Names are compared without case: DEEP is the tag that exists.
  EXPECT_EQ(ok("track_tag", {{"trackId", b}, {"action", "add"}, {"tags", {"DEEP"}}, {"confirm", true}})["tags"],
            (json{"deep"}));
  EXPECT_EQ(db().tags_for_track(b).value(), (std::vector<std::string>{"deep"}));

  // DEEP on the second track joined the existing tag, so there are two tags and not three, and
  // deep counts both tracks.
  const json listed = ok("tag_list", json::object());
  EXPECT_EQ(listed["count"], 2);
  EXPECT_EQ(listed["tags"][0]["name"], "deep");
  EXPECT_EQ(listed["tags"][0]["track_count"], 2);
  EXPECT_EQ(listed["tags"][1]["name"], "warm");
  EXPECT_EQ(listed["tags"][1]["track_count"], 1);

  // Removal folds case as adding does, so "Deep" takes away deep, and the answer holds what
  // remains on the track.
  EXPECT_EQ(ok("track_tag", {{"trackId", a}, {"action", "remove"}, {"tags", {"Deep"}}, {"confirm", true}}),
            (json{{"ok", true}, {"track_id", a}, {"tags", {"warm"}}}));
  EXPECT_EQ(db().tags_for_track(a).value(), (std::vector<std::string>{"warm"}));
  // deep is now on b alone and warm on a alone, so the first entry counts 1 whichever of the two
  // is listed first.
  EXPECT_EQ(ok("tag_list", json::object())["tags"][0]["track_count"], 1);

  expect_errors({
      {"track_tag", json{{"trackId", a}, {"action", "add"}, {"tags", json::array()}, {"confirm", true}},
       "tags must not be empty"},
      {"track_tag", json{{"trackId", 999}, {"action", "add"}, {"tags", {"x"}}, {"confirm", true}},
       "track 999 not found: " + kNoRow},
  });
  EXPECT_EQ(db().tags_for_track(a).value(), (std::vector<std::string>{"warm"}));
}

// Labels go from 1 to 7, and having none is a state of its own, shown as null in the answer and as
// an empty optional in the track.
TEST_F(OrganiseTools, ColourLabelsAreSetClearedAndReadBack) {
  const auto t = track("t");
  EXPECT_EQ(ok("track_set_color", {{"trackId", t}, {"color", 3}, {"confirm", true}}),
            (json{{"color", 3}, {"ok", true}, {"track_id", t}}));
  EXPECT_EQ(db().get_track(t)->color_label, 3);

  // Leaving color out and passing null mean the same: clear the label.
  for (const json& args :
       {json{{"trackId", t}, {"confirm", true}}, json{{"trackId", t}, {"color", nullptr}, {"confirm", true}}}) {
    // Sets a label again before each pass, since clearing a track that has none would prove
    // nothing.
    ASSERT_TRUE(db().set_track_color(t, 5));
    EXPECT_EQ(ok("track_set_color", args), (json{{"color", nullptr}, {"ok", true}, {"track_id", t}}));
    EXPECT_EQ(db().get_track(t)->color_label, std::nullopt);
  }

  // Puts a known label in place so that the final check can notice a refused call that changed it
  // all the same.
  ASSERT_TRUE(db().set_track_color(t, 2));
  // 0 and 8 are the values just outside the range. The missing track is reported without the words
  // "not found", unlike in track_tag.
  expect_errors({
      {"track_set_color", json{{"trackId", t}, {"color", 0}, {"confirm", true}}, "color must be 1-7 (got 0)"},
      {"track_set_color", json{{"trackId", t}, {"color", 8}, {"confirm", true}}, "color must be 1-7 (got 8)"},
      {"track_set_color", json{{"trackId", 999}, {"color", 1}, {"confirm", true}}, "track 999: " + kNoRow},
  });
  EXPECT_EQ(db().get_track(t)->color_label, 2);
}

}  // namespace
}  // namespace torvex::agent_loop
