/*
 * Plays numbered frames through a two-channel roll processor, which passes audio through until
 * enabled and then repeats the last period from its history. Since each input value names its
 * frame and channel, expected outputs are worked out from frame numbers alone. The usual order is
 * to run some frames, set an enabled state and step again: the capture is made by the first sample
 * processed afterwards, not by set_state.
 */
#include "effects/roll.h"

#include <gtest/gtest.h>

#include "engine/effects/process.h"
#include "support/signals.h"

namespace torvex::effects::roll {
namespace {

// Distinct value per frame and channel so every read can be traced back.
float left_value(std::size_t frame) { return static_cast<float>(frame + 1); }
// The sign tells the channels apart. Floats hold whole numbers exactly up to 2^24, far above the
// 56000 or so frames used here, so exact comparisons are sound.
float right_value(std::size_t frame) { return -static_cast<float>(frame + 1); }

// Keeps the processor together with the number of frames fed so far. That number is also the index
// of the next frame, so a test reads it before step() to know which frame it is about to play.
struct Rig {
  RollProcessor roll{48000};
  std::size_t frame = 0;

  // Left goes before right, and the capture offsets expected below depend on that order.
  std::pair<float, float> step() {
    const float l = roll.process_sample(0, left_value(frame));
    const float r = roll.process_sample(1, right_value(frame));
    ++frame;
    return {l, r};
  }
  void run(std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) step();
  }
};

// At 10 Hz two seconds would be 20 samples, so the minimum of 64 applies. Two seconds is also the
// longest period a roll accepts.
TEST(RollProcessor, HistoryIsTwoSecondsAndAtLeast64Samples) {
  EXPECT_EQ(RollProcessor(48000).history_length(), 96000u);
  EXPECT_EQ(RollProcessor(44100).history_length(), 88200u);
  EXPECT_EQ(RollProcessor(10).history_length(), 64u);
}

TEST(RollProcessor, DefaultsAndDisabledPassThrough) {
  Rig rig;
  EXPECT_EQ(rig.roll.state(), (RollState{250.0f, 1.0f, false}));
  for (int i = 0; i < 100; ++i) {
    const std::size_t f = rig.frame;
    EXPECT_EQ(rig.step(), std::make_pair(left_value(f), right_value(f)));
  }
  EXPECT_FALSE(rig.roll.armed());
}

TEST(RollProcessor, LoopsTheLastPeriodOfAudioOldestFirst) {
  Rig rig;
  rig.run(20000);
  rig.roll.set_state(RollState{250.0f, 1.0f, true});
  const std::size_t enable = rig.frame;  // 20000
  constexpr std::size_t n = 12000;       // 250 ms at 48 kHz
  // Three turns show that the loop repeats without drifting. The left loop covers frames 8001 to
  // 20000, the right one 8000 to 19999.
  for (std::size_t i = 0; i < 3 * n; ++i) {
    const auto [l, r] = rig.step();
    // The capture runs at the first (left) sample after enabling: the left
    // history already holds that frame, the right one not yet.
    ASSERT_EQ(l, left_value(enable - n + 1 + i % n)) << i;
    ASSERT_EQ(r, right_value(enable - n + i % n)) << i;
  }
  EXPECT_EQ(rig.roll.captured_length(0), n);
  EXPECT_EQ(rig.roll.captured_length(1), n);
  EXPECT_TRUE(rig.roll.armed());
}

TEST(RollProcessor, PeriodIsClampedTo20To2000Milliseconds) {
  struct Case {
    float period_ms;
    std::size_t samples;
  };
  // At 48 samples per millisecond, 10 ms is raised to 20 ms and gives 960, while 5000 ms is cut to
  // 2000 ms and gives 96000, the whole history. The length is the full period even though just 100
  // frames were recorded.
  for (const Case c :
       {Case{10.0f, 960}, Case{20.0f, 960}, Case{125.0f, 6000}, Case{2000.0f, 96000}, Case{5000.0f, 96000}}) {
    Rig rig;
    rig.run(100);
    rig.roll.set_state(RollState{c.period_ms, 1.0f, true});
    // The length can be read only after a sample has triggered the capture.
    rig.step();
    EXPECT_EQ(rig.roll.captured_length(0), c.samples) << c.period_ms;
  }
}

TEST(RollProcessor, SliceIsAtLeast16Samples) {
  RollProcessor roll(100);  // 20 ms at 100 Hz would be 2 samples
  roll.set_state(RollState{20.0f, 1.0f, true});
  roll.process_sample(0, 1.0f);
  EXPECT_EQ(roll.captured_length(0), 16u);
}

TEST(RollProcessor, MixBlendsTheLoopWithTheLiveSignal) {
  Rig rig;
  rig.run(1000);
  rig.roll.set_state(RollState{20.0f, 0.25f, true});
  const std::size_t enable = rig.frame;
  const auto [l, r] = rig.step();
  // With enable at 1000 the loop starts at value 42 and the live value is 1001, so the blend is
  // 10.5 + 750.75 = 761.25.
  EXPECT_FLOAT_EQ(l, left_value(enable - 960 + 1) * 0.25f + left_value(enable) * 0.75f);
  (void)r;
}

TEST(RollProcessor, NewEnabledStateWhileRollingRecapturesFromCurrentAudio) {
  Rig rig;
  rig.run(5000);
  rig.roll.set_state(RollState{20.0f, 1.0f, true});
  rig.run(3000);
  // The same values are sent again on purpose: setting an enabled state is enough to drop the old
  // loop, even when no field changes.
  rig.roll.set_state(RollState{20.0f, 1.0f, true});
  const std::size_t again = rig.frame;
  EXPECT_FALSE(rig.roll.armed());
  // Frame 8000 is now the newest, so the loop starts at frame 7041. The old loop would have gone
  // on inside frames 4041 to 5000.
  EXPECT_EQ(rig.step().first, left_value(again - 960 + 1));
}

TEST(RollProcessor, DisabledStateDiscardsTheCaptureAndPassesThrough) {
  Rig rig;
  rig.run(2000);
  rig.roll.set_state(RollState{20.0f, 1.0f, true});
  rig.run(10);
  rig.roll.set_state(RollState{20.0f, 1.0f, false});
  EXPECT_EQ(rig.roll.captured_length(0), 0u);
  EXPECT_EQ(rig.roll.captured_length(1), 0u);
  const std::size_t f = rig.frame;
  EXPECT_EQ(rig.step(), std::make_pair(left_value(f), right_value(f)));
  // Re-enabling captures afresh from the history, which kept recording.
  rig.roll.set_state(RollState{20.0f, 1.0f, true});
  const std::size_t on = rig.frame;
  // Frame 2011 is the newest, so the loop starts at frame 1052. Had the 10 frames played during
  // the roll not been recorded, it would start earlier.
  EXPECT_EQ(rig.step().first, left_value(on - 960 + 1));
}

TEST(RollProcessor, MixIsClampedTo0To1) {
  struct Case {
    float mix;
    bool loop;  // true: the loop alone is heard; false: the live signal alone
  };
  for (const Case c : {Case{3.0f, true}, Case{-1.0f, false}}) {
    Rig rig;
    rig.run(1000);
    rig.roll.set_state(RollState{20.0f, c.mix, true});
    const std::size_t enable = rig.frame;
    // The two outcomes lie far apart, 42 for the loop and 1001 for the live signal, so a partial
    // blend matches neither.
    EXPECT_EQ(rig.step().first, c.loop ? left_value(enable - 960 + 1) : left_value(enable)) << c.mix;
  }
}

}  // namespace
}  // namespace torvex::effects::roll
