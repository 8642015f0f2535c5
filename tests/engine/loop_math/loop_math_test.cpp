/*
 * Checks the frame arithmetic for loops: which beat counts are allowed, where a beat-aligned loop
 * starts and ends, where the next quantized boundary lies, and how a loop frame moves when the
 * track length changes. Positions and results are in frames, offsets in seconds. Nearly all the
 * tables use 120 BPM at 48000 Hz, where a beat is 24000 frames at ratio 1, so the expected values
 * can be worked out by hand.
 */
#include "loop_math/loop_math.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace torvex::loop_math {
namespace {

// Stands for a track length so large that no loop is cut by it.
constexpr double kNoEnd = std::numeric_limits<double>::max();
constexpr const char* kEmpty = "loop would be empty (start at/after track end); seek earlier or use fewer beats";

// This list also allows 1 and 2 beats, which the loop engine's auto loops refuse.
TEST(LoopBeats, OnlyTheAllowedCountsPass) {
  for (std::uint32_t beats : kAllowedLoopBeats) EXPECT_EQ(validate_loop_beats(beats).value(), beats);
  for (std::uint32_t beats : {0u, 3u, 64u}) {
    auto refused = validate_loop_beats(beats);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "beats must be one of [1, 2, 4, 8, 16, 32] (got " + std::to_string(beats) + ")");
  }
}

// First row: the playhead is at 81600 and the first beat at 24000, so 2.4 beats have passed. The
// loop starts at 24000 + 2 * 24000 = 72000 and ends 4 * 24000 later, at 168000. A playhead before
// the first beat gets that beat, not a grid line before it.
TEST(BeatAlignedLoop, StartsOnTheLastBeatAtOrBeforeThePlayhead) {
  struct Case {
    const char* name;
    double position, bpm, offset, ratio, beats, length;
    std::uint64_t start, end;
  };
  const Case cases[] = {
      {"playhead after two beats", 48000 * 1.7, 120, 0.5, 1.0, 4, kNoEnd, 72000, 168000},
      {"playhead before the first beat", 48000 * 0.2, 120, 0.5, 1.0, 4, kNoEnd, 24000, 120000},
      {"ratio 2 halves the frames", 48000 * 1.7 / 2.0, 120, 0.5, 2.0, 4, kNoEnd, 36000, 84000},
      {"unusable ratio counts as 1", 48000 * 1.7, 120, 0.5, 0.0, 4, kNoEnd, 72000, 168000},
      {"cut at the track end", 48000 * 9.9, 120, 0.0, 1.0, 32, 480000.7, 456000, 480000},
      {"on a beat the loop starts there", 48000 * 1.5, 120, 0.5, 1.0, 1, kNoEnd, 72000, 96000},
  };
  for (const Case& c : cases) {
    // A ratio of 2 halves both the beat and the offset in frames, to 12000 each. In the track-end
    // row, 32 beats from 456000 would pass the end, so the loop stops at 480000.7 with the
    // fraction dropped.
    auto loop = compute_beat_aligned_loop(c.position, c.bpm, c.offset, c.ratio, c.beats, 48000, c.length);
    ASSERT_TRUE(loop) << c.name << ": " << loop.error().message();
    EXPECT_EQ(*loop, (LoopFrames{c.start, c.end})) << c.name << " " << loop->start << ".." << loop->end;
  }
}

// NaN has to fail the positive check too. In the last row frame 480000 is beat 20 exactly, which
// leaves nothing between start and end.
TEST(BeatAlignedLoop, RefusesWhatCannotMakeALoop) {
  struct Case {
    double position, bpm, beats, length;
    const char* message;
  };
  const Case cases[] = {
      {0, 0.0, 4, kNoEnd, "bpm must be positive"},
      {0, std::numeric_limits<double>::quiet_NaN(), 4, kNoEnd, "bpm must be positive"},
      {0, 120, 0, kNoEnd, "beats must be positive"},
      {480000, 120, 4, 480000, kEmpty},  // the start falls on the track end
  };
  for (const Case& c : cases) {
    auto loop = compute_beat_aligned_loop(c.position, c.bpm, 0.0, 1.0, c.beats, 48000, c.length);
    ASSERT_FALSE(loop) << c.message;
    EXPECT_EQ(loop.error().message(), c.message);
  }
}

// Grid lines lie q beats apart, counted from the offset. For the bar row the first beat is at
// 12000 and a bar is 96000 frames, so from 30000 the next line is 108000. Before the first beat,
// that beat itself is the answer.
TEST(NextBeatBoundary, IsTheFirstGridLineStrictlyAfterThePosition) {
  struct Case {
    const char* name;
    std::uint32_t q;
    double position, offset, ratio;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"on a grid line gives the next", 1, 48000, 0.0, 1.0, 72000},
      {"between lines", 1, 50000, 0.0, 1.0, 72000},
      {"bars from the first beat", 4, 30000, 0.25, 1.0, 108000},
      {"before the first beat", 1, 0, 0.5, 1.0, 24000},
      {"negative position reads as 0", 1, -500, 0.0, 1.0, 24000},
      {"ratio 2", 1, 12000, 0.0, 2.0, 24000},
      {"offset not finite counts as 0", 1, 10, std::numeric_limits<double>::infinity(), 1.0, 24000},
  };
  for (const Case& c : cases) {
    auto next = compute_next_beat_boundary(c.q, c.position, 120, c.offset, c.ratio, 48000);
    ASSERT_TRUE(next) << c.name << ": " << next.error().message();
    EXPECT_EQ(*next, c.expected) << c.name;
  }
}

TEST(NextBeatBoundary, ChecksItsInputsInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first call has four bad inputs, and each following one mends the input just reported,
  // which pins the order tempo, quantize, sample rate, position.
  EXPECT_EQ(compute_next_beat_boundary(0, nan, -1, 0, 1, 0).error().message(), "bpm must be positive");
  EXPECT_EQ(compute_next_beat_boundary(0, nan, 120, 0, 1, 0).error().message(), "quantize_beats must be positive");
  EXPECT_EQ(compute_next_beat_boundary(1, nan, 120, 0, 1, 0).error().message(), "sample_rate must be positive");
  EXPECT_EQ(compute_next_beat_boundary(1, nan, 120, 0, 1, 48000).error().message(), "position_frames must be finite");
  // A beat of a few nanoseconds: every candidate rounds onto the position.
  EXPECT_EQ(compute_next_beat_boundary(1, 1000, 1e12, 0, 1, 48000).error().message(),
            "beat grid is denser than one frame; cannot schedule a boundary");
}

TEST(RescaleLoopFrame, FollowsTheLengthOfTheReplacement) {
  // 72000 * 452830 / 480000 is 67924.5, which rounds up to 67925.
  EXPECT_EQ(rescale_loop_frame(72000, 480000, 452830), 67925u);
  EXPECT_EQ(rescale_loop_frame(72000, 480000, 480000), 72000u);
  // With an old length of 0 there is no ratio to form, so the frame comes back unchanged.
  EXPECT_EQ(rescale_loop_frame(5, 0, 0), 5u);
}

}  // namespace
}  // namespace torvex::loop_math
