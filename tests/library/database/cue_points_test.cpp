/*
 * Runs the cue point calls of the library database against a temporary library that the fixture
 * opens anew for each test. Rows are added, updated, listed and deleted through the handle, while
 * a second raw connection counts rows or plants a value that the handle's own types could not
 * carry. A track has to be inserted before its cues, since each cue row refers to its track by
 * foreign key.
 */
#include <gtest/gtest.h>

#include "library/database/db_fixture.h"

namespace torvex::database {
namespace {

using CuePointRows = test::LibraryTest;

// The type depends on whether a number is present, not on its value, so a cue numbered 0 would
// still become a hot cue.
models::CuePoint cue(std::int64_t track, double position, std::optional<std::uint8_t> number = std::nullopt) {
  models::CuePoint c;
  c.id = 999;  // ignored by the insert
  c.track_id = track;
  c.position = position;
  c.type = number ? "hot_cue" : "memory";
  c.hot_cue_number = number;
  c.created_at = "2024-05-01T10:00:00Z";
  return c;
}

TEST_F(CuePointRows, AddedRowsListByPositionAndGoWithTheirTrack) {
  const auto id = insert(test::minimal_track("/music/a.wav"));
  const auto other = insert(test::minimal_track("/music/b.wav"));
  // The later position is inserted first, so a list in insertion order would fail the checks
  // below.
  auto late = cue(id, 30.0, 3);
  late.label = "drop";
  late.color = "#FF0000";
  const auto late_id = db().add_cue_point(late).value();
  const auto early_id = db().add_cue_point(cue(id, 10.0, std::uint8_t{12})).value();
  // This cue must stay out of the first track's list, and it is the one row left after that track
  // is deleted.
  ASSERT_TRUE(db().add_cue_point(cue(other, 5.0)));
  EXPECT_NE(late_id, 999);

  auto listed = db().get_cue_points(id).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, early_id);
  EXPECT_EQ(listed[0].hot_cue_number, 12);
  EXPECT_EQ(listed[1].id, late_id);
  // The record still carries 999; once it has the assigned id, the whole row can be compared,
  // label and color included.
  late.id = late_id;
  EXPECT_EQ(listed[1], late);
  EXPECT_TRUE(db().get_cue_points(12345).value().empty());

  // The foreign key removes a track's cue points with it.
  ASSERT_TRUE(db().delete_track(id));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM cue_points"), 1);
}

TEST_F(CuePointRows, UpdatesTouchOnlyTheGivenFields) {
  const auto id = insert(test::minimal_track("/music/a.wav"));
  auto c = cue(id, 12.0, 1);
  c.color = "#00FF00";
  const auto cue_id = db().add_cue_point(c).value();

  // The optional arguments are position, label and color in that order, and an empty one leaves
  // its column as stored.
  ASSERT_TRUE(db().update_cue_point(cue_id, std::nullopt, "intro", std::nullopt));
  auto row = db().get_cue_points(id).value().at(0);
  EXPECT_EQ(row.label, "intro");
  EXPECT_EQ(row.position, 12.0);
  EXPECT_EQ(row.color, "#00FF00");

  ASSERT_TRUE(db().update_cue_point(cue_id, 14.5, std::nullopt, "#0000FF"));
  row = db().get_cue_points(id).value().at(0);
  EXPECT_EQ(row.position, 14.5);
  EXPECT_EQ(row.label, "intro");
  EXPECT_EQ(row.color, "#0000FF");
  EXPECT_EQ(row.hot_cue_number, 1);

  // Nothing to set succeeds even without a row; a field for a missing row does not.
  EXPECT_TRUE(db().update_cue_point(777, std::nullopt, std::nullopt, std::nullopt));
  auto missing = db().update_cue_point(777, 1.0, std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DbErrorKind::NoRow);
  EXPECT_EQ(missing.error().to_string(), "Query returned no rows");
}

TEST_F(CuePointRows, DeletesAndUnreadableRows) {
  const auto id = insert(test::minimal_track("/music/a.wav"));
  const auto first = db().add_cue_point(cue(id, 1.0)).value();
  ASSERT_TRUE(db().add_cue_point(cue(id, 2.0)));
  ASSERT_TRUE(db().delete_cue_point(first));
  // A single delete reports a row that is already gone, whereas deleting all cues of a track
  // accepts finding none.
  EXPECT_EQ(db().delete_cue_point(first).error().kind(), DbErrorKind::NoRow);
  EXPECT_EQ(db().get_cue_points(id).value().size(), 1u);
  ASSERT_TRUE(db().delete_all_cues(id));
  EXPECT_TRUE(db().get_cue_points(id).value().empty());
  EXPECT_TRUE(db().delete_all_cues(id)) << "a track without cues";

  // A stored number that does not fit 0..255 fails the whole list.
  raw().exec("INSERT INTO cue_points (track_id, position, type, hot_cue_number, created_at) VALUES (" +
             std::to_string(id) + ", 3.0, 'hot_cue', 300, 'x')");
  auto listed = db().get_cue_points(id);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), DbErrorKind::IntegerOutOfRange);
}

}  // namespace
}  // namespace torvex::database
