/*
 * Checks the loop region's validation, the engine that stores one current region, and the region's
 * JSON form. The engine tests run as sequences: a region set by one call is what the later halve,
 * double, move and toggle calls work on, so reordering lines changes the expected numbers. Tempo
 * turns beats into seconds, and a cached beatgrid, looked up by track id, can shift the start of
 * an auto loop. Refusals are compared by their exact message.
 */
#include "loop_engine/loop_engine.h"

#include <gtest/gtest.h>

#include <limits>

#include "foundation/json.h"

namespace torvex::loop_engine {
namespace {

// Keeps the beats in the order given, so a test can pass an unsorted grid. The two numbers besides
// position and downbeat are the same for each beat.
beatgrid::BeatgridResult grid_of(std::initializer_list<std::pair<double, bool>> beats) {
  beatgrid::BeatgridResult grid;
  for (const auto& [position, downbeat] : beats) grid.beats.push_back({position, 0, downbeat, 0.9});
  return grid;
}

// Several rows break more than one rule, and the expected message shows which check comes first:
// -1.0 to -2.0 is also a reversed range, yet the start is reported.
TEST(LoopRegionValidate, ChecksInOrder) {
  // A NaN start must get the negative-start message, although NaN < 0 is false, so a plain
  // less-than test would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    LoopRegion region;
    const char* message;
  };
  const Case cases[] = {
      {{"t", std::nullopt, -1.0, -2.0, true, false}, "Loop start time cannot be negative"},
      {{"t", std::nullopt, nan, 2.0, true, false}, "Loop start time cannot be negative"},
      {{"t", std::nullopt, 2.0, 2.0, true, false}, "Loop end time must be greater than start time"},
      {{"t", std::nullopt, 2.0, 2.005, true, false}, "Loop duration too short (minimum 0.01 seconds)"},
      {{"t", std::nullopt, 2.0, 4.0, true, true}, "Auto-loop must have loop_size_beats specified"},
      {{"t", 3u, 2.0, 4.0, true, true}, "Loop size must be 4, 8, 16, or 32 beats"},
  };
  for (const Case& c : cases) {
    auto valid = c.region.validate();
    ASSERT_FALSE(valid) << c.message;
    EXPECT_EQ(valid.error().message(), c.message);
  }
  // A start of exactly 0 is allowed, and so is an auto loop with one of the listed beat counts.
  EXPECT_TRUE((LoopRegion{"t", 8u, 0.0, 4.0, true, true}.validate()));
}

TEST(LoopEngineAuto, TempoLimitsHalvingAndDoubling) {
  LoopEngine engine;
  // 300 BPM is the last accepted tempo of the two tried here; 300.5 is refused, and the message
  // prints the value as given.
  EXPECT_TRUE(engine.set_auto_loop("t", 8, 1.0, 300.0));
  auto fast = engine.set_auto_loop("t", 8, 1.0, 300.5);
  ASSERT_FALSE(fast);
  EXPECT_EQ(fast.error().message(), "Invalid BPM: 300.5");
  EXPECT_EQ(engine.set_auto_loop("t", 8, 1.0, std::numeric_limits<double>::quiet_NaN()).error().message(),
            "Invalid BPM: NaN");
  EXPECT_EQ(engine.set_auto_loop("t", 2, 1.0, 120.0).error().message(),
            "Loop size must be 4, 8, 16, or 32 beats, got 2");

  // At 120 BPM a beat lasts 0.5 s, so 8 beats take 4 s and the loop runs from 1.0 to 5.0. No
  // beatgrid is cached, so the start stays at 1.0.
  auto eight = engine.set_auto_loop("t", 8, 1.0, 120.0);
  ASSERT_TRUE(eight);
  EXPECT_DOUBLE_EQ(eight->end, 5.0);
  // Halving keeps the start and recomputes the end from the new count: 4 beats are 2 s, giving
  // 3.0.
  auto four = engine.halve_loop(1.0, 120.0);
  ASSERT_TRUE(four);
  EXPECT_EQ(four->loop_size_beats, 4u);
  EXPECT_DOUBLE_EQ(four->end, 3.0);
  EXPECT_EQ(engine.halve_loop(1.0, 120.0).error().message(), "Cannot halve loop below 4 beats");
  EXPECT_EQ(engine.region()->loop_size_beats, 4u);  // a refusal stores nothing

  // The stored region still has 4 beats, so three doublings go 8, 16, 32. The last is 32 * 0.5 =
  // 16 s long and ends at 17.0.
  ASSERT_TRUE(engine.double_loop(120.0));
  ASSERT_TRUE(engine.double_loop(120.0));
  auto thirty_two = engine.double_loop(120.0);
  ASSERT_TRUE(thirty_two);
  EXPECT_EQ(thirty_two->loop_size_beats, 32u);
  EXPECT_DOUBLE_EQ(thirty_two->end, 17.0);
  EXPECT_EQ(engine.double_loop(120.0).error().message(), "Cannot double loop above 32 beats");
}

// Begins without a region, where each operation refuses with its own wording, then works on a
// manual loop, which can move and toggle but has no beat count to halve or double.
TEST(LoopEngineManual, MovesAndRefusals) {
  LoopEngine engine;
  EXPECT_EQ(engine.halve_loop(0, 120).error().message(), "No active loop to halve");
  EXPECT_EQ(engine.double_loop(120).error().message(), "No active loop to double");
  EXPECT_EQ(engine.move_loop_forward().error().message(), "No active loop to move");
  EXPECT_EQ(engine.toggle_loop(true).error().message(), "No active loop to toggle");

  ASSERT_TRUE(engine.set_loop("t", false, 1.0, 5.0));
  EXPECT_EQ(engine.halve_loop(0, 120).error().message(), "Cannot halve a manual loop");
  EXPECT_EQ(engine.double_loop(120).error().message(), "Cannot double a manual loop");
  // Moving back by the loop's 4 s would give -3.0 to 1.0. The start stops at 0 and the length is
  // kept, so the result is 0.0 to 4.0, not a shortened loop.
  auto back = engine.move_loop_backward();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (LoopRegion{"t", std::nullopt, 0.0, 4.0, false, false}));
  // A forward move adds the 4 s length to both ends, so the new loop begins where the old one
  // ended.
  auto forward = engine.move_loop_forward();
  ASSERT_TRUE(forward);
  EXPECT_DOUBLE_EQ(forward->start, 4.0);
  EXPECT_DOUBLE_EQ(forward->end, 8.0);
  ASSERT_TRUE(engine.toggle_loop(true));
  EXPECT_TRUE(engine.region()->enabled);
  EXPECT_EQ(engine.set_loop("t", true, 3.0, 2.0).error().message(), "Loop end time must be greater than start time");
  engine.clear_loop();
  EXPECT_FALSE(engine.region());
}

TEST(LoopEngineSnap, NearestBeatWithTheEarlierWinningATie) {
  LoopEngine engine;
  EXPECT_DOUBLE_EQ(engine.snap_to_beat("t", 1.25), 1.25);  // nothing cached
  // 1.5 is listed before 1.0 on purpose: 1.25 is exactly 0.25 from both, and the earlier time must
  // win whatever the list order.
  engine.cache_beatgrid("t", grid_of({{1.5, false}, {1.0, true}, {2.0, false}, {3.0, true}}));
  EXPECT_DOUBLE_EQ(engine.snap_to_beat("t", 1.25), 1.0);
  EXPECT_DOUBLE_EQ(engine.snap_to_beat("t", 1.3), 1.5);
  // The beat at 2.0 is nearer to 2.4 but is no downbeat; of the downbeats, 3.0 is 0.6 away and 1.0
  // is 1.4 away.
  EXPECT_DOUBLE_EQ(engine.snap_to_downbeat("t", 2.4), 3.0);
  EXPECT_DOUBLE_EQ(engine.snap_to_beat("other", 1.3), 1.3);
  // The start is snapped with the same grid before it is stored: 1.3 moves to 1.5.
  auto snapped = engine.set_auto_loop("t", 4, 1.3, 120.0);
  ASSERT_TRUE(snapped);
  EXPECT_DOUBLE_EQ(snapped->start, 1.5);
  // Caching again for the same track replaces the old grid; otherwise 0.7 would still find the
  // downbeat at 1.0.
  engine.cache_beatgrid("t", grid_of({{0.0, false}}));
  EXPECT_DOUBLE_EQ(engine.snap_to_downbeat("t", 0.7), 0.7);  // no downbeats
  engine.remove_beatgrid("t");
  EXPECT_DOUBLE_EQ(engine.snap_to_beat("t", 0.7), 0.7);
}

TEST(LoopRegionJson, WritesFiveKeysAndNamesTheRecordWhenReading) {
  const LoopRegion region{"42", 8u, 1.5, 5.5, true, true};
  EXPECT_EQ(foundation::to_json_text(region),
            R"({"track_id":"42","start_time":1.5,"end_time":5.5,"enabled":true,"loop_size_beats":8})");
  // The auto flag is not among the five keys, so an auto loop reads back with is_auto false while
  // its beat count survives.
  auto back = foundation::from_json<LoopRegion>(foundation::to_json_value(region));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->loop_size_beats, 8u);
  EXPECT_FALSE(back->is_auto);
  EXPECT_EQ(foundation::from_json<LoopRegion>(nlohmann::json(5)).error().message(),
            "invalid type: integer `5`, expected struct LoopRegion");
  const LoopRegion manual{"t", std::nullopt, 0.0, 1.0, false, false};
  EXPECT_EQ(foundation::to_json_value(manual)["loop_size_beats"], nullptr);
}

}  // namespace
}  // namespace torvex::loop_engine
