/*
 * Checks the crate operations against a library database, covering creation, nesting, updates,
 * membership, track listings and rule previews. Tests build crates and tracks through the fixture
 * helpers, call one operation, then read the result back through the database or the returned
 * JSON. A second raw connection is used to count rows directly, to insert in bulk and to plant
 * data that the operations would refuse. Manual crates hold stored members in a chosen order,
 * while smart crates get theirs by evaluating rules, and many cases turn on that difference. Error
 * texts are compared exactly or by their beginning.
 */
#include "crate_ops/crate_ops.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "library/database/db_fixture.h"

namespace torvex::crate_ops {
namespace {

using database::test::minimal_track;
using nlohmann::json;

// Shared by the tests that need a smart crate; it matches tracks whose genre is House.
const json kHouse = json::parse(R"({"type":"condition","field":"genre","operator":"equals","value":"House"})");

class CrateOps : public database::test::LibraryTest {
 protected:
  // Passing rules makes the crate smart and leaving them out makes it manual. A failure is
  // recorded and gives -1, so the test continues and later checks may fail as well.
  std::int64_t make(const std::string& name, std::optional<std::int64_t> parent = std::nullopt,
                    std::optional<json> rules = std::nullopt) {
    auto id = create_crate(db(), name, parent, std::nullopt, rules);
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : -1;
  }
  // The path comes from the title, so titles must differ within a test. The artist matters only
  // where the order of a smart crate is checked.
  std::int64_t track(const std::string& title, std::optional<std::string> genre = std::nullopt,
                     const std::string& artist = "Artist") {
    auto t = minimal_track("/" + title + ".mp3", title);
    t.genre = std::move(genre);
    t.artist = artist;
    return insert(t);
  }
  // Success becomes the text <ok>, so an operation that wrongly succeeds shows up as a plain
  // mismatch against the expected message. The void result has its own overload, which is chosen
  // over the template.
  std::string error_of(const foundation::Result<void>& r) { return r ? "<ok>" : r.error().to_string(); }
  template <class T>
  std::string error_of(const foundation::Result<T>& r) {
    return r ? "<ok>" : r.error().to_string();
  }
};

TEST_F(CrateOps, CreateChecksNameParentColourAndRules) {
  EXPECT_EQ(error_of(create_crate(db(), " \t ", std::nullopt, std::nullopt, std::nullopt)),
            "crate name must not be empty");
  // 0 and 8 are the nearest values on either side of the accepted range.
  EXPECT_EQ(error_of(create_crate(db(), "x", std::nullopt, 0, std::nullopt)), "color must be 1-7 (got 0)");
  EXPECT_EQ(error_of(create_crate(db(), "x", std::nullopt, 8, std::nullopt)), "color must be 1-7 (got 8)");
  EXPECT_EQ(error_of(create_crate(db(), "x", 42, std::nullopt, std::nullopt)),
            "parent crate 42 not found: Query returned no rows");
  EXPECT_EQ(error_of(create_crate(db(), "x", std::nullopt, std::nullopt, json{{"type", "nope"}})),
            "invalid rules JSON: unknown variant `nope`, expected one of `group`, `condition`, `not`");
  // The rule is well formed and parses, but 13A is outside the Camelot codes, which run from 1 to
  // 12. Rules are compiled at creation, so the mistake is reported now and not when the crate is
  // first opened.
  EXPECT_EQ(error_of(create_crate(
                db(), "x", std::nullopt, std::nullopt,
                json::parse(R"({"type":"condition","field":"camelot","operator":"compatible_with","value":"13A"})"))),
            "rules do not compile: Query is not read-only");
  // None of the refused calls may leave a row behind.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM crates"), 0);

  // The name is trimmed before it is stored, and the rules are written back with sorted keys,
  // whatever order they were given in.
  const auto id = make("  Warm up  ", std::nullopt,
                       json::parse(R"({"value":"House","type":"condition","operator":"equals","field":"genre"})"));
  auto stored = db().get_crate(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "Warm up");
  EXPECT_TRUE(stored->is_smart);
  EXPECT_EQ(stored->rules_json, R"({"field":"genre","operator":"equals","type":"condition","value":"House"})");
}

TEST_F(CrateOps, TreeListsDepthFirstWithSiblingsByName) {
  // Roots and children are created out of name order, b before A and b2 before b1, so a listing by
  // id would fail.
  const auto b = make("b");
  const auto a = make("A");
  const auto c = make("c");
  const auto b2 = make("b2", b);
  const auto b1 = make("b1", b);
  const auto a1 = make("a1", a);
  const auto a1x = make("deep", a1);
  const auto c1 = make("c1", c);
  auto tree = crate_tree_json(db());
  ASSERT_TRUE(tree) << tree.error().to_string();
  std::vector<std::pair<std::int64_t, std::int64_t>> order;
  for (const auto& e : (*tree)["crates"])
    order.emplace_back(e["id"].get<std::int64_t>(), e["depth"].get<std::int64_t>());
  // Each crate is followed by its whole subtree before its next sibling, so a reader can rebuild
  // the nesting from the order and depth alone.
  EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                       {a, 0}, {a1, 1}, {a1x, 2}, {b, 0}, {b1, 1}, {b2, 1}, {c, 0}, {c1, 1}}));
  EXPECT_EQ((*tree)["count"], 8);
  EXPECT_EQ((*tree)["crates"][1].dump(), R"({"color":null,"depth":1,"has_rules":false,"id":)" + std::to_string(a1) +
                                             R"(,"is_smart":false,"name":"a1","parent_id":)" + std::to_string(a) +
                                             R"(,"track_count":0})");
  // Keys are sorted, so count directly follows the opening brace, at index 1.
  EXPECT_EQ(crate_tree_json(db()).value().dump().find("\"count\":8"), 1u);
}

TEST_F(CrateOps, AnEmptyLibraryHasAnEmptyTree) {
  EXPECT_EQ(crate_tree_json(db())->dump(), R"({"count":0,"crates":[]})");
}

TEST_F(CrateOps, TreeCountsMembersAndLiveSmartMatches) {
  track("h1", "House");
  track("h2", "House");
  const auto t = track("t1", "Techno");
  const auto manual = make("Manual");
  ASSERT_TRUE(crate_edit_tracks(db(), manual, EditAction::Add, {t}));
  const auto smart = make("Smart", std::nullopt, kHouse);
  const auto broken = make("Broken");
  // The broken rules are written through a raw connection because creating or updating a crate
  // would reject them.
  database::test::RawConnection conn = raw();
  conn.exec("UPDATE crates SET is_smart = 1, rules_json = 'not json' WHERE id = " + std::to_string(broken));
  auto tree = crate_tree_json(db());
  ASSERT_TRUE(tree);
  std::map<std::int64_t, std::int64_t> counts;
  for (const auto& e : (*tree)["crates"]) counts[e["id"].get<std::int64_t>()] = e["track_count"].get<std::int64_t>();
  // The manual crate counts its stored member. The smart one has no stored members, so its 2 comes
  // from running the rule on the three tracks.
  EXPECT_EQ(counts[manual], 1);
  EXPECT_EQ(counts[smart], 2);
  // One unreadable crate counts as 0 and does not make the whole tree fail. Listing its tracks
  // directly does report the parse error.
  EXPECT_EQ(counts[broken], 0);
  auto tracks = crate_tracks_json(db(), broken, false);
  ASSERT_FALSE(tracks);
  // rfind with position 0 tests for a prefix, so text after the column is allowed. The parser
  // stops at column 2, where the o of not breaks the literal that an n begins.
  EXPECT_EQ(tracks.error().to_string().rfind("cannot parse crate rules: expected ident at line 1 column 2", 0), 0u)
      << tracks.error().to_string();
}

// Begins with C inside B inside A, so moving A under C would close a loop.
TEST_F(CrateOps, UpdateRefusesLoopsAndKeepsEarlierChanges) {
  const auto a = make("A");
  const auto b = make("B", a);
  const auto c = make("C", b);
  EXPECT_EQ(error_of(update_crate(db(), a, {})), "nothing to update");
  EXPECT_EQ(error_of(update_crate(db(), 99, CrateUpdate{.name = "x"})), "crate 99 not found: Query returned no rows");
  EXPECT_EQ(error_of(update_crate(db(), a, CrateUpdate{.parent = std::int64_t{c}})),
            "cannot move a crate into itself or its descendants");
  EXPECT_EQ(error_of(update_crate(db(), a, CrateUpdate{.parent = std::int64_t{a}})),
            "cannot move a crate into itself or its descendants");
  EXPECT_EQ(error_of(update_crate(db(), a, CrateUpdate{.parent = std::int64_t{77}})),
            "parent crate 77 not found: Query returned no rows");
  // An unset parent leaves the crate where it is, so moving it to the top level needs a value of
  // its own. ClearColor does the same for the colour.
  ASSERT_TRUE(update_crate(db(), c, CrateUpdate{.parent = CrateUpdate::TopLevel{}}));
  EXPECT_FALSE(db().get_crate(c)->parent_id);
  // The fields are applied one after another without rollback. The name is already stored,
  // trimmed, when the colour is refused, so a caller that gets an error cannot assume that nothing
  // changed.
  EXPECT_EQ(error_of(update_crate(db(), b, CrateUpdate{.name = " Renamed ", .color = std::int64_t{12}})),
            "color must be 1-7 (got 12)");
  EXPECT_EQ(db().get_crate(b)->name, "Renamed");
  ASSERT_TRUE(update_crate(db(), b, CrateUpdate{.color = std::int64_t{3}}));
  ASSERT_TRUE(update_crate(db(), b, CrateUpdate{.color = CrateUpdate::ClearColor{}}));
  EXPECT_FALSE(db().get_crate(b)->color);
  EXPECT_EQ(error_of(update_crate(db(), b, CrateUpdate{.name = "  "})), "crate name must not be empty");
  // An update cannot turn a manual crate into a smart one.
  EXPECT_EQ(error_of(update_crate(db(), b, CrateUpdate{.rules = kHouse})),
            "this is a manual crate; rules only apply to smart crates (create one with rules)");
  // Nesting does not depend on kind.
  const auto smart = make("Smart", std::nullopt, kHouse);
  ASSERT_TRUE(update_crate(db(), b, CrateUpdate{.parent = std::int64_t{smart}}));
  // Rules may also be given as a positional array, and they are stored in that form instead of
  // being converted to an object.
  ASSERT_TRUE(update_crate(db(), smart, CrateUpdate{.rules = json::parse(R"(["group","or",[]])")}));
  EXPECT_EQ(db().get_crate(smart)->rules_json, R"(["group","or",[]])");
}

TEST_F(CrateOps, MembershipEditsOnlyOnManualCrates) {
  const auto t1 = track("t1"), t2 = track("t2"), t3 = track("t3");
  const auto manual = make("Manual");
  const auto smart = make("Smart", std::nullopt, kHouse);
  EXPECT_EQ(error_of(crate_edit_tracks(db(), smart, EditAction::Add, {t1})),
            "smart crates are rule-driven; edit the rules instead of the membership");
  // The list is empty as well, yet the missing crate is what gets reported, so the crate is looked
  // up before the list is checked.
  EXPECT_EQ(error_of(crate_edit_tracks(db(), 99, EditAction::Add, {})), "crate 99 not found: Query returned no rows");
  EXPECT_EQ(error_of(crate_edit_tracks(db(), manual, EditAction::Add, {})), "trackIds must not be empty");
  ASSERT_TRUE(crate_edit_tracks(db(), manual, EditAction::Add, {t1, t2, t3}));
  // Adding a track that is already a member succeeds, creates no duplicate and leaves its position
  // unchanged.
  ASSERT_TRUE(crate_edit_tracks(db(), manual, EditAction::Add, {t1}));
  EXPECT_EQ(*db().get_crate_track_ids(manual), (std::vector<std::int64_t>{t1, t2, t3}));
  // As a set this list equals the members, so the repeated id is caught only because the number of
  // entries is compared too.
  EXPECT_EQ(error_of(crate_reorder(db(), manual, {t1, t2, t3, t3})),
            "orderedTrackIds must be exactly the crate's member set (3 members, got 4)");
  EXPECT_EQ(error_of(crate_reorder(db(), manual, {t1, t2})),
            "orderedTrackIds must be exactly the crate's member set (3 members, got 2)");
  ASSERT_TRUE(crate_reorder(db(), manual, {t3, t1, t2}));
  EXPECT_EQ(*db().get_crate_track_ids(manual), (std::vector<std::int64_t>{t3, t1, t2}));
  // Removing a track keeps the remaining ones in their order.
  ASSERT_TRUE(crate_edit_tracks(db(), manual, EditAction::Remove, {t1}));
  EXPECT_EQ(*db().get_crate_track_ids(manual), (std::vector<std::int64_t>{t3, t2}));
  // The track id is not checked beforehand; the foreign key of the database rejects it, and that
  // message is passed on.
  EXPECT_EQ(error_of(crate_edit_tracks(db(), manual, EditAction::Add, {9999})).find("FOREIGN KEY"), 0u);
}

// Deleting a crate lifts its children one level and does not delete them. C goes from B to A, and
// then to the top level because A has no parent.
TEST_F(CrateOps, DeleteMovesChildrenToTheParent) {
  const auto a = make("A");
  const auto b = make("B", a);
  const auto c = make("C", b);
  ASSERT_TRUE(delete_crate(db(), b));
  EXPECT_EQ(db().get_crate(c)->parent_id, a);
  ASSERT_TRUE(delete_crate(db(), a));
  EXPECT_FALSE(db().get_crate(c)->parent_id);
  EXPECT_EQ(error_of(delete_crate(db(), a)), "crate " + std::to_string(a) + " not found: Query returned no rows");
}

TEST_F(CrateOps, RecursiveTracksListEachTrackOnceAtItsFirstPlace) {
  const auto h1 = track("h1", "House", "B");
  const auto h2 = track("h2", "House", "A");
  const auto t1 = track("t1", "Techno");
  const auto parent = make("Parent");
  const auto child = make("Child", parent, kHouse);
  const auto grandchild = make("Grand", child);
  // The parent holds h1 and t1, the smart child matches h1 and h2, and the grandchild holds t1
  // again. Two tracks can therefore be reached twice.
  ASSERT_TRUE(crate_edit_tracks(db(), parent, EditAction::Add, {h1, t1}));
  ASSERT_TRUE(crate_edit_tracks(db(), grandchild, EditAction::Add, {t1}));
  auto flat = crate_tracks_json(db(), parent, false);
  ASSERT_TRUE(flat);
  EXPECT_EQ((*flat)["count"], 2);
  auto deep = crate_tracks_json(db(), parent, true);
  ASSERT_TRUE(deep) << deep.error().to_string();
  std::vector<std::int64_t> ids;
  for (const auto& t : (*deep)["tracks"]) ids.push_back(t["id"].get<std::int64_t>());
  // The parent's own tracks come first. The child then adds only h2, since h1 is already listed,
  // and the grandchild adds nothing.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{h1, t1, h2}));
  EXPECT_EQ((*deep)["count"], 3);
  EXPECT_EQ((*deep)["recursive"], true);
  EXPECT_EQ((*deep)["name"], "Parent");
  EXPECT_EQ((*deep)["is_smart"], false);
  EXPECT_EQ((*deep)["crate_id"], parent);
  // Track records are value trees with sorted keys.
  EXPECT_EQ((*deep)["tracks"][0].begin().key(), "added_at");
  auto smart = crate_tracks_json(db(), child, false);
  ASSERT_TRUE(smart);
  EXPECT_EQ((*smart)["count"], 2);
  EXPECT_EQ((*smart)["tracks"][0]["title"], "h2");  // artist order
}

TEST_F(CrateOps, PreviewCutsTheListButCountsEveryMatch) {
  // One transaction on a second connection: single inserts would each pay
  // their own commit.
  {
    const auto conn = raw();
    conn.exec("BEGIN");
    // Only row 0 is Techno, which leaves 1205 House tracks. That is more than the largest limit of
    // 1000, so a total taken from the cut list would be noticed.
    for (int k = 0; k < 1206; ++k) {
      conn.exec(
          fmt::format("INSERT INTO tracks (path, title, artist, album, duration, file_size, added_at, genre) "
                      "VALUES ('/p{0}', 'h{0}', 'A', 'B', 1.0, 1, '2026-01-01T00:00:00+00:00', '{1}')",
                      k, k == 0 ? "Techno" : "House"));
    }
    conn.exec("COMMIT");
  }
  // The total is COUNT(*) of the compiled condition, run directly.
  const auto compiled = smart_playlist::QueryBuilder::build_query(*parse_rules(kHouse)).value();
  // The value is bound as a parameter and is not written into the SQL text.
  ASSERT_EQ(compiled.first.str(), "genre = ?");
  ASSERT_EQ(compiled.second, std::vector<smart_playlist::SqlParam>{std::string("House")});
  const auto direct = raw().scalar("SELECT COUNT(*) FROM tracks WHERE genre = 'House'");
  ASSERT_EQ(direct, 1205);
  // Each pair holds the limit asked for and the one applied. No limit means 200, 0 is raised to 1,
  // and 5000 is cut to 1000.
  const std::vector<std::pair<std::optional<std::uint32_t>, std::uint32_t>> limits{
      {std::nullopt, 200}, {0, 1}, {5, 5}, {1000, 1000}, {5000, 1000}};
  for (const auto& [given, applied] : limits) {
    auto preview = crate_query_json(db(), kHouse, given);
    ASSERT_TRUE(preview) << preview.error().to_string();
    EXPECT_EQ((*preview)["limit"], applied);
    // count is the number of tracks returned, while total is the number of all matches, whatever
    // the limit.
    EXPECT_EQ((*preview)["count"], applied);
    EXPECT_EQ((*preview)["tracks"].size(), applied);
    EXPECT_EQ((*preview)["total"], direct);
  }
  auto none = crate_query_json(
      db(), json::parse(R"({"type":"condition","field":"genre","operator":"equals","value":"Pop"})"), 10);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dump(), R"({"count":0,"limit":10,"total":0,"tracks":[]})");
  // An empty array is read as the positional form with its first element absent, hence the
  // complaint about type.
  EXPECT_EQ(error_of(crate_query_json(db(), json::array(), 10)), "invalid rules JSON: missing field `type`");
}

TEST_F(CrateOps, EvaluateRulesJsonPrefixesItsFailures) {
  // Rules given as text are parsed here, so the error has a position: column 14 is the closing
  // brace, where the missing rule is noticed. The same fault in an already parsed value, in the
  // last check, has no position to report.
  EXPECT_EQ(error_of(evaluate_rules_json(db(), R"({"type":"not"})")),
            "cannot parse crate rules: missing field `rule` at line 1 column 14");
  // This rule parses but fails when evaluated, so the prefix tells the caller which of the two
  // steps went wrong.
  EXPECT_EQ(error_of(evaluate_rules_json(
                db(), R"({"type":"condition","field":"genre","operator":"compatible_with","value":"8A"})")),
            "cannot evaluate rules: Query is not read-only");
  EXPECT_EQ(error_of(parse_rules(json{{"type", "not"}})), "invalid rules JSON: missing field `rule`");
}

}  // namespace
}  // namespace torvex::crate_ops
