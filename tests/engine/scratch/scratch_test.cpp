/*
 * Checks the scratch schedules, which hold one velocity and one fader gain per frame, and the text
 * and settings around them. A schedule is built from a pattern, bars, a start frame, a sample rate
 * and a tempo, and its length follows from bars and tempo after both are brought into range. The
 * remaining tests cover reading and writing pattern names, and the platter settings that a feel or
 * a touch changes.
 */
#include "scratch/scratch.h"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "foundation/json.h"

namespace torvex::scratch {
namespace {

// One bar is four beats of 24000 frames, so 96000 steps. The start frame is stored as given and
// does not lengthen the schedule.
TEST(BuildSchedule, OneBarAt120BpmIsTwoSecondsOfRepeatedBeats) {
  auto schedule = build_schedule(ScratchPattern::Baby, 1, 777, 48000, 120.0);
  ASSERT_EQ(schedule->steps.size(), 96000u);
  EXPECT_EQ(schedule->start_frame, 777u);
  EXPECT_EQ(schedule->pattern, ScratchPattern::Baby);
  const auto& s = schedule->steps;
  // Within a beat the record goes forward from full speed to rest at frame 6000, then jumps to
  // full speed backward at 12000 and rests again at 18000.
  EXPECT_FLOAT_EQ(s[0].velocity, 1.35f);
  EXPECT_FLOAT_EQ(s[12000].velocity, -1.35f);
  EXPECT_EQ(s[6000].velocity, 0.0f);
  EXPECT_EQ(s[18000].velocity, 0.0f);
  // Halfway to the rest point the speed is 0.5 raised to 0.78, about 0.58 of the 1.35 maximum, so
  // the slowdown is not a straight line.
  EXPECT_FLOAT_EQ(s[3000].velocity, static_cast<float>(std::pow(0.5, 0.78) * 1.35));
  // The first beat must equal the fourth exactly, and this pattern leaves the fader open
  // throughout.
  for (std::size_t i = 0; i < 24000; ++i) {
    ASSERT_EQ(s[i].velocity, s[i + 72000].velocity) << i;
    ASSERT_EQ(s[i].gain, 1.0f);
  }
}

// Bars are held to 1 through 16. At 300 BPM the beat is 11077 frames, which is 2880000 / 260
// rounded, so tempo is capped at 260. 10 BPM and NaN both give 72000 frames, the beat at 40 BPM.
TEST(BuildSchedule, BarsAndTempoAreKeptInRange) {
  struct Case {
    std::uint32_t bars;
    double bpm;
    std::size_t frames;
  };
  for (const Case& c : {Case{0, 120.0, 96000}, Case{40, 120.0, 16 * 96000}, Case{1, 300.0, 4 * 11077},
                        Case{1, 10.0, 4 * 72000}, Case{1, std::nan(""), 4 * 72000}}) {
    EXPECT_EQ(build_schedule(ScratchPattern::Crab, c.bars, 0, 48000, c.bpm)->steps.size(), c.frames)
        << c.bars << " bars at " << c.bpm;
  }
}

TEST(BuildSchedule, EachPatternGatesItsFader) {
  // Builds a whole schedule for each probed frame, so the checks share no state.
  auto gains = [](ScratchPattern pattern, std::size_t frame) {
    return build_schedule(pattern, 1, 0, 48000, 120.0)->steps[frame].gain;
  };
  // Transformer: eight steps a beat, the second closed (frames 3000..5999).
  EXPECT_EQ(gains(ScratchPattern::Transformer, 2999), 1.0f);
  EXPECT_EQ(gains(ScratchPattern::Transformer, 3000), 0.0f);
  EXPECT_EQ(gains(ScratchPattern::Transformer, 5999), 0.0f);
  EXPECT_EQ(gains(ScratchPattern::Transformer, 6000), 1.0f);
  EXPECT_FLOAT_EQ(build_schedule(ScratchPattern::Transformer, 1, 0, 48000, 120.0)->steps[0].velocity, 1.2f);
  // Chirp: open for the first 46 % of the beat.
  EXPECT_EQ(gains(ScratchPattern::Chirp, 11039), 1.0f);
  // 46 % of 24000 is 11040, the first closed frame.
  EXPECT_EQ(gains(ScratchPattern::Chirp, 11040), 0.0f);
  // Crab: twelve steps a beat, every third muted (2000 frames each).
  EXPECT_EQ(gains(ScratchPattern::Crab, 3999), 1.0f);
  // The muted third step covers frames 4000 to 5999; the probes are at 3999 and 4001, one on each
  // side of its first frame.
  EXPECT_EQ(gains(ScratchPattern::Crab, 4001), 0.0f);
  EXPECT_EQ(gains(ScratchPattern::Crab, 6000), 1.0f);
}

TEST(ScratchPatternText, ParsesWithoutCaseAndWritesTheName) {
  // Parsing ignores case but does not trim, so a trailing space is refused. Reading from JSON is
  // stricter and takes the lower-case names alone, as "Baby" shows below.
  EXPECT_EQ(parse_scratch_pattern("CHIRP"), ScratchPattern::Chirp);
  EXPECT_EQ(parse_scratch_pattern("Transformer"), ScratchPattern::Transformer);
  EXPECT_EQ(parse_scratch_pattern("chirp "), std::nullopt);
  EXPECT_EQ(parse_scratch_pattern(""), std::nullopt);
  EXPECT_EQ(parse_scratch_pattern("scribble"), std::nullopt);

  std::string text;
  write_json_text(text, ScratchPattern::Crab);
  EXPECT_EQ(text, "\"crab\"");
  EXPECT_EQ(foundation::from_json<ScratchPattern>(nlohmann::json("baby")).value(), ScratchPattern::Baby);
  EXPECT_EQ(foundation::from_json<ScratchPattern>(nlohmann::json("Baby")).error().message(),
            "unknown variant `Baby`, expected one of `baby`, `transformer`, `chirp`, `crab`");
  EXPECT_EQ(foundation::from_json<ScratchPattern>(nlohmann::json(2)).error().message(),
            "invalid type: integer `2`, expected enum ScratchPattern");
  EXPECT_EQ(kScratchPatternSchemaName, "ScratchPattern");
  EXPECT_EQ(scratch_pattern_schema(),
            nlohmann::json::parse(R"({"type": "string", "enum": ["baby", "transformer", "chirp", "crab"]})"));
}

TEST(PlatterFeelText, ExactNamesAndTheirRows) {
  EXPECT_EQ(parse_platter_feel("motorized"), PlatterFeel::Motorized);
  // Unlike the pattern parser, this one is case sensitive.
  EXPECT_EQ(parse_platter_feel("Tight"), std::nullopt);
  EXPECT_EQ(foundation::from_json<PlatterFeel>(nlohmann::json("loose")).value(), PlatterFeel::Loose);
  EXPECT_EQ(foundation::from_json<PlatterFeel>(nlohmann::json(true)).error().message(),
            "invalid type: boolean `true`, expected enum PlatterFeel");

  AtomicPlatterParams platter;
  // The value in force before a feel has been chosen.
  EXPECT_EQ(platter.tau(), 0.055f);
  platter.set_feel(PlatterFeel::Loose);
  EXPECT_EQ(platter.snapshot().touch_gain, 4.5f);
  platter.set_feel(PlatterFeel::Motorized);
  EXPECT_EQ(platter.snapshot().release_gain, 30.0f);
  // A hand rate of 9 is limited to 4 when it is stored.
  platter.set_touch(true, 9.0f);
  EXPECT_EQ(platter.hand_rate(), 4.0f);
  EXPECT_TRUE(platter.touched());
}

}  // namespace
}  // namespace torvex::scratch
