/*
 * Covers storing beat grids, one row per track, with the beats and phrases kept as JSON text in
 * two columns. The grid helper builds the input, save_beatgrid writes it and get_beatgrid parses
 * it back. The raw connection looks at the stored columns directly, or damages them to see how a
 * read reacts.
 */
#include <gtest/gtest.h>

#include "library/database/db_fixture.h"
#include "models/beatgrid.h"

namespace torvex::database {
namespace {

using BeatgridRows = test::LibraryTest;

// Builds a regular grid: beat i sits at 0.25 + i * 60 / bpm, so 120 bpm gives 0.25, 0.75, 1.25.
// Zero beats leave both lists empty.
models::BeatgridResult grid(double bpm, std::size_t beats) {
  models::BeatgridResult g;
  g.bpm = bpm;
  g.confidence = beats == 0 ? 0.0 : 0.9;
  g.time_signature = "3/4";
  for (std::size_t i = 0; i < beats; ++i) {
    models::Beat b;
    b.position = 0.25 + static_cast<double>(i) * 60.0 / bpm;
    b.beat_number = static_cast<std::uint32_t>(i + 1);
    b.is_downbeat = i % 4 == 0;
    b.confidence = 0.9;
    g.beats.push_back(b);
  }
  // The phrase ends at beats[7], so it can only be made once eight beats exist.
  if (beats >= 8) {
    models::Phrase p;
    p.start = g.beats[0].position;
    p.end = g.beats[7].position;
    p.start_beat = 1;
    p.end_beat = 8;
    p.length_beats = 8;
    p.phrase_type = "8-bar";
    p.energy = 0.5;
    g.phrases.push_back(p);
  }
  return g;
}

TEST_F(BeatgridRows, AGridReadsBackWholeAndAnEmptyOneAsTwoEmptyLists) {
  const auto id = insert(test::minimal_track("/music/a.wav"));
  EXPECT_FALSE(db().get_beatgrid(id).value().has_value()) << "no row is no grid, not an error";
  EXPECT_FALSE(db().has_beatgrid(id).value());

  const auto full = grid(128.0, 12);
  ASSERT_TRUE(db().save_beatgrid(id, full));
  auto back = db().get_beatgrid(id);
  ASSERT_TRUE(back && back->has_value());
  // Comparing the serialized text covers the fields that to_json_text writes, nested beats and
  // phrases included, in one check.
  EXPECT_EQ(models::to_json_text(**back), models::to_json_text(full));
  EXPECT_TRUE(db().has_beatgrid(id).value());

  ASSERT_TRUE(db().save_beatgrid(id, grid(90.0, 0)));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM beatgrids"), 1) << "a second save replaces the row";
  // Joining the columns checks both at once: each empty list is stored as [], not as NULL, which
  // would make the whole expression NULL.
  EXPECT_EQ(raw().text("SELECT beats || phrases FROM beatgrids"), "[][]");
  back = db().get_beatgrid(id);
  ASSERT_TRUE(back && back->has_value());
  EXPECT_TRUE((*back)->beats.empty());
  EXPECT_TRUE((*back)->phrases.empty());
  EXPECT_EQ((*back)->bpm, 90.0);
  EXPECT_EQ((*back)->time_signature, "3/4");
  EXPECT_EQ(raw().text("SELECT created_at = updated_at FROM beatgrids"), "1");

  ASSERT_TRUE(db().delete_beatgrid(id));
  ASSERT_TRUE(db().delete_beatgrid(id)) << "deleting a missing row succeeds";
  EXPECT_FALSE(db().has_beatgrid(id).value());
}

TEST_F(BeatgridRows, DamagedStoredListsFailTheReadInsteadOfGivingAPartialGrid) {
  const auto id = insert(test::minimal_track("/music/a.wav"));
  ASSERT_TRUE(db().save_beatgrid(id, grid(120.0, 8)));
  for (const char* column : {"beats", "phrases"}) {
    // The three damages are an array whose element has only a position, text that is not JSON, and
    // valid JSON of the wrong kind.
    for (const char* damage : {"'[{\"position\": 1.0}]'", "'not json'", "'{}'"}) {
      // Saving again repairs the column damaged in the previous round, so each read meets exactly
      // one bad column.
      ASSERT_TRUE(db().save_beatgrid(id, grid(120.0, 8)));
      raw().exec(std::string("UPDATE beatgrids SET ") + column + " = " + damage);
      auto read = db().get_beatgrid(id);
      ASSERT_FALSE(read) << column << " = " << damage;
      EXPECT_EQ(read.error().kind(), DbErrorKind::InvalidQuery);
    }
  }
}

TEST_F(BeatgridRows, DeletingTheTrackTakesItsGridAlong) {
  const auto id = insert(test::minimal_track("/music/a.wav"));
  ASSERT_TRUE(db().save_beatgrid(id, grid(120.0, 4)));
  ASSERT_TRUE(db().delete_track(id));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM beatgrids"), 0);
}

}  // namespace
}  // namespace torvex::database
