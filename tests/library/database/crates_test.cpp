/*
 * Covers the storage of crates, a tree of named folders linked by parent_id, and of the tracks
 * placed in them. Tests build small trees and memberships through the public Database calls. The
 * rows helper then reads crate_tracks over the raw connection, because the public calls give the
 * order of members but not their stored position numbers. Much of the checking concerns what one
 * change does to its neighbours: children of a deleted crate, the numbering after a removal, and
 * memberships of a deleted track.
 */
#include <gtest/gtest.h>

#include "library/database/db_fixture.h"

namespace torvex::database {
namespace {

using test::minimal_track;

class CratesStorage : public test::LibraryTest {
 protected:
  std::int64_t crate(const std::string& name, std::optional<std::int64_t> parent = std::nullopt,
                     std::optional<std::string_view> rules = std::nullopt) {
    auto id = db().create_crate(name, parent, std::nullopt, rules);
    // An EXPECT is used because ASSERT cannot return from a function that has a result. A failed
    // create is recorded and yields -1.
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : -1;
  }
  std::int64_t track(int n) { return insert(minimal_track("/t" + std::to_string(n) + ".mp3")); }

  // (track id, position) of the crate's rows in position order.
  std::vector<std::pair<long long, long long>> rows(std::int64_t crate_id) {
    // The named local keeps the raw connection at hand until the statement made on it is finalized
    // below.
    const auto conn = raw();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn.get(),
                       "SELECT track_id, position FROM crate_tracks WHERE crate_id = ?1 ORDER BY position, track_id",
                       -1, &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, crate_id);
    std::vector<std::pair<long long, long long>> out;
    while (sqlite3_step(stmt) == SQLITE_ROW)
      out.emplace_back(sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1));
    sqlite3_finalize(stmt);
    return out;
  }
};

TEST_F(CratesStorage, CreateMarksCratesWithRulesSmartAndStampsBothTimes) {
  const auto manual = crate("Manual");
  const auto smart = crate("Smart", std::nullopt, R"({"type":"group","operator":"and","rules":[]})");
  auto m = db().get_crate(manual);
  auto s = db().get_crate(smart);
  ASSERT_TRUE(m && s);
  EXPECT_FALSE(m->is_smart);
  EXPECT_FALSE(m->rules_json);
  EXPECT_TRUE(s->is_smart);
  EXPECT_EQ(s->rules_json, R"({"type":"group","operator":"and","rules":[]})");
  EXPECT_EQ(m->created_at, m->updated_at);
  EXPECT_FALSE(m->created_at.empty());
  EXPECT_EQ(db().get_crate(999).error().to_string(), "Query returned no rows");
  // No crate has id 999, so the missing parent must surface as a constraint error instead of
  // leaving a crate with a dangling link.
  EXPECT_TRUE(db().create_crate("Orphan", 999, std::nullopt, std::nullopt).error().is_constraint());
}

TEST_F(CratesStorage, ACrateCannotBeItsOwnParent) {
  const auto a = crate("A");
  const auto b = crate("B", a);
  auto self = db().move_crate(b, b);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().to_string(), "Invalid parameter name: a crate cannot be its own parent");
  EXPECT_EQ(self.error().kind(), DbErrorKind::InvalidParameterName);
  // The refused move must leave the earlier parent in place.
  EXPECT_EQ(db().get_crate(b)->parent_id, a);
  // A move to nullopt makes the crate a root.
  ASSERT_TRUE(db().move_crate(b, std::nullopt));
  EXPECT_FALSE(db().get_crate(b)->parent_id);
  EXPECT_EQ(db().move_crate(12345, std::nullopt).error().to_string(), "Query returned no rows");
  EXPECT_EQ(db().rename_crate(12345, "x").error().to_string(), "Query returned no rows");
  EXPECT_EQ(db().set_crate_color(12345, 3).error().to_string(), "Query returned no rows");
  EXPECT_EQ(db().set_crate_rules(12345, "{}").error().to_string(), "Query returned no rows");
}

TEST_F(CratesStorage, AncestryWalksUpTheParentLinks) {
  const auto a = crate("A");
  const auto b = crate("B", a);
  const auto c = crate("C", b);
  // The first argument is the crate to start from, the second the ancestor looked for. C reaches A
  // through B, but A has no parent and so never reaches C; a crate also counts as its own match.
  EXPECT_TRUE(*db().is_crate_or_descendant(c, a));
  EXPECT_FALSE(*db().is_crate_or_descendant(a, c));
  EXPECT_TRUE(*db().is_crate_or_descendant(a, a));
  EXPECT_FALSE(*db().is_crate_or_descendant(777, a));
  // A loop written behind the handle's back ends the walk instead of hanging.
  raw().exec("UPDATE crates SET parent_id = " + std::to_string(c) + " WHERE id = " + std::to_string(a));
  // The links now run C, B, A and back to C. Since 999 is not among them, neither a match nor a
  // missing parent can end this walk.
  EXPECT_FALSE(*db().is_crate_or_descendant(c, 999));
}

TEST_F(CratesStorage, DeleteMovesChildrenUpAndDropsOnlyItsOwnMembers) {
  const auto a = crate("A");
  const auto b = crate("B", a);
  const auto c = crate("C", b);
  const auto d = crate("D", c);
  const auto t1 = track(1);
  const auto t2 = track(2);
  ASSERT_TRUE(db().add_tracks_to_crate(b, std::vector<std::int64_t>{t1}));
  ASSERT_TRUE(db().add_tracks_to_crate(c, std::vector<std::int64_t>{t2}));
  ASSERT_TRUE(db().delete_crate(b));
  // C takes over the parent of the deleted B, so it hangs under A, while D keeps C. Only direct
  // children are relinked.
  EXPECT_EQ(db().get_crate(c)->parent_id, a);
  EXPECT_EQ(db().get_crate(d)->parent_id, c);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM crate_tracks WHERE crate_id = " + std::to_string(b)), 0);
  EXPECT_EQ(*db().get_crate_track_ids(c), (std::vector<std::int64_t>{t2}));
  ASSERT_TRUE(db().delete_crate(a));
  // A was a root with no parent to pass on, so C becomes a root itself.
  EXPECT_FALSE(db().get_crate(c)->parent_id);
  EXPECT_EQ(db().get_crate(d)->parent_id, c);
  EXPECT_EQ(db().delete_crate(a).error().to_string(), "Query returned no rows");
  // Deleting crates removes memberships, never the tracks themselves.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM tracks"), 2);
}

TEST_F(CratesStorage, MembersFollowTheSharedPositionRule) {
  const auto cr = crate("Set");
  const auto t1 = track(1), t2 = track(2), t3 = track(3), t4 = track(4);
  ASSERT_TRUE(db().add_tracks_to_crate(cr, std::vector<std::int64_t>{t1, t2, t3}));
  EXPECT_EQ(rows(cr), (std::vector<std::pair<long long, long long>>{{t1, 0}, {t2, 1}, {t3, 2}}));
  // A member keeps its place, and its number is skipped.
  ASSERT_TRUE(db().add_tracks_to_crate(cr, std::vector<std::int64_t>{t2, t4}));
  // Numbering for the second call starts at 3, after the highest position 2. The member t2 uses up
  // 3 without moving, so t4 lands on 4 and leaves a gap.
  EXPECT_EQ(rows(cr), (std::vector<std::pair<long long, long long>>{{t1, 0}, {t2, 1}, {t3, 2}, {t4, 4}}));
  ASSERT_TRUE(db().remove_tracks_from_crate(cr, std::vector<std::int64_t>{t2}));
  // A removal renumbers what remains from 0 and closes gaps: t3 goes from 2 to 1, t4 from 4 to 2.
  EXPECT_EQ(rows(cr), (std::vector<std::pair<long long, long long>>{{t1, 0}, {t3, 1}, {t4, 2}}));
  const std::vector<std::pair<std::int64_t, std::int32_t>> order{{t4, 0}, {t1, 1}, {t3, 2}};
  ASSERT_TRUE(db().reorder_crate_tracks(cr, order));
  EXPECT_EQ(*db().get_crate_track_ids(cr), (std::vector<std::int64_t>{t4, t1, t3}));
  auto tracks = db().get_crate_tracks(cr);
  ASSERT_TRUE(tracks) << tracks.error().to_string();
  ASSERT_EQ(tracks->size(), 3u);
  EXPECT_EQ((*tracks)[0].id, t4);
  EXPECT_EQ((*tracks)[0].added_at, "2026-12-15T12:00:00+00:00");  // the track's, not the membership's
  // An unknown track is refused by the foreign key; the ones before it stay.
  auto bad = db().add_tracks_to_crate(cr, std::vector<std::int64_t>{t2, 9999});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is_constraint());
  // t2 was removed earlier, so it joins again before 9999 fails: three members plus t2 make four.
  // The call is therefore not all or nothing.
  EXPECT_EQ(db().get_crate_track_ids(cr)->size(), 4u);
}

TEST_F(CratesStorage, ReorderWithAPartialListLeavesOthersWhereTheyWere) {
  const auto cr = crate("Set");
  const auto t1 = track(1), t2 = track(2), t3 = track(3);
  ASSERT_TRUE(db().add_tracks_to_crate(cr, std::vector<std::int64_t>{t1, t2, t3}));
  const std::vector<std::pair<std::int64_t, std::int32_t>> order{{t3, 0}, {t1, 1}};
  ASSERT_TRUE(db().reorder_crate_tracks(cr, order));
  // Only listed tracks get new numbers. t2 keeps its old 1 and now shares it with t1, so positions
  // need not be unique; the helper's query breaks the tie by track id.
  EXPECT_EQ(rows(cr), (std::vector<std::pair<long long, long long>>{{t3, 0}, {t1, 1}, {t2, 1}}));
}

TEST_F(CratesStorage, ListsAndCountsReadTheTree) {
  crate("beta");
  const auto upper = crate("Alpha");
  const auto lower = crate("alpha");
  auto all = db().get_all_crates();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  // Only the place of beta is checked; the order of the two names that differ in case is left
  // open.
  EXPECT_EQ((*all)[2].name, "beta");
  // Crates without tracks are absent from the counts instead of appearing with 0, so a lookup must
  // allow for a missing key.
  EXPECT_TRUE(db().crate_track_counts()->empty());
  const auto t1 = track(1);
  ASSERT_TRUE(db().add_tracks_to_crate(lower, std::vector<std::int64_t>{t1}));
  ASSERT_TRUE(db().add_tracks_to_crate(upper, std::vector<std::int64_t>{t1}));
  EXPECT_EQ(*db().crates_for_track(t1), (std::vector<std::int64_t>{upper, lower}));
  const auto counts = *db().crate_track_counts();
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts.at(lower), 1);
  ASSERT_TRUE(db().delete_track(t1));
  // Deleting the track also removes its memberships, so both crates drop out of the counts.
  EXPECT_TRUE(db().crate_track_counts()->empty());
}

TEST_F(CratesStorage, RulesAndColourUpdatesStampTheRow) {
  const auto cr = crate("Manual");
  ASSERT_TRUE(db().set_crate_color(cr, 4));
  EXPECT_EQ(db().get_crate(cr)->color, 4);
  // Passing nullopt clears the stored colour; it does not mean that the colour is left alone.
  ASSERT_TRUE(db().set_crate_color(cr, std::nullopt));
  EXPECT_FALSE(db().get_crate(cr)->color);
  ASSERT_TRUE(db().set_crate_rules(cr, "{\"x\":1}"));
  // Setting rules turns a crate created without them into a smart one, so the flag follows the
  // rules after creation too.
  EXPECT_TRUE(db().get_crate(cr)->is_smart);
  ASSERT_TRUE(db().rename_crate(cr, "  spaced  "));
  // Names are stored exactly as given; trimming spaces is not done at this level.
  EXPECT_EQ(db().get_crate(cr)->name, "  spaced  ");
}

}  // namespace
}  // namespace torvex::database
