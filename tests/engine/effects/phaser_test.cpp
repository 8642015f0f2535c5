#include "effects/phaser.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/effects/process.h"
#include "support/signals.h"

namespace torvex::effects::phaser {
namespace {

using test::noise;
using test::rms;
using test::run_dual_mono;
using test::sine;
using test::slice;

TEST(PhaserProcessor, DefaultsAndDisabledPassThrough) {
  PhaserProcessor p(48000);
  EXPECT_EQ(p.state(), (PhaserState{0.2f, 0.6f, 0.15f, 0.3f, false}));
  const auto in = noise(500, 0.7f, 3);
  EXPECT_EQ(run_dual_mono(p, in), in);
}

TEST(PhaserProcessor, WetPathIsAnAllPassThatKeepsTheLevel) {
  PhaserProcessor p(48000);
  p.set_state(PhaserState{0.5f, 1.0f, 0.0f, 1.0f, true});
  const auto in = noise(96000, 0.5f, 11);
  const auto out = run_dual_mono(p, in);
  EXPECT_NEAR(rms(out) / rms(in), 1.0, 0.03);
}

TEST(PhaserProcessor, HalfMixCarvesNotchesAroundTheSweepFrequency) {
  // depth 0 holds the stages at 300 Hz. Four first-order all-passes turn by
  // 180 degrees at 0.414 x 300 Hz and by 540 at 2.414 x 300 Hz (notches
  // against the dry half) and by 360 at 300 Hz itself (in phase).
  auto level = [](double hz) {
    PhaserProcessor p(48000);
    p.set_state(PhaserState{0.2f, 0.0f, 0.0f, 0.5f, true});
    const auto in = sine(hz, 96000, 0.5f);
    return rms(slice(run_dual_mono(p, in), 48000, 96000)) / rms(slice(in, 48000, 96000));
  };
  EXPECT_LT(level(124.3), 0.02);
  EXPECT_LT(level(724.3), 0.02);
  EXPECT_GT(level(300.0), 0.99);
  EXPECT_GT(level(12000.0), 0.99);
}

TEST(PhaserProcessor, NotchesFollowTheDepthSweep) {
  // Full depth moves the stage frequency up to 2100 Hz; its first notch
  // (0.414 x 2100 = 870 Hz) is then far from the 124 Hz one at depth 0.
  auto level = [](float depth, double hz) {
    PhaserProcessor p(48000);
    p.set_state(PhaserState{4.0f, depth, 0.0f, 0.5f, true});
    // Park the oscillator at its peak (lfo = 1 on the left channel: phase 0.25).
    for (int i = 0; i < 3000; ++i) p.process_sample(1, 0.0f);
    p.set_state(PhaserState{0.02f, depth, 0.0f, 0.5f, true});
    const auto in = sine(hz, 4800, 0.5f);
    std::vector<float> out;
    for (float x : in) out.push_back(p.process_sample(0, x));
    return rms(slice(out, 2400, 4800)) / rms(slice(in, 2400, 4800));
  };
  EXPECT_LT(level(1.0f, 869.8), 0.1);
  EXPECT_GT(level(1.0f, 124.3), 0.9);
  EXPECT_LT(level(0.0f, 124.3), 0.05);
}

TEST(PhaserProcessor, OscillatorAdvancesOnTheRightChannelAndRateIsClampedTo4Hz) {
  PhaserProcessor p(48000);
  p.set_state(PhaserState{50.0f, 0.6f, 0.15f, 0.3f, true});
  for (int i = 0; i < 100; ++i) p.process_sample(0, 0.0f);
  EXPECT_EQ(p.phase(), 0.0f);
  for (int i = 0; i < 3000; ++i) p.process_sample(1, 0.0f);
  EXPECT_NEAR(p.phase(), 0.25f, 1e-3f);  // 3000 frames at 4 Hz
}

TEST(PhaserProcessor, ClampsFeedbackDepthAndMix) {
  const auto in = noise(20000, 0.5f, 13);
  struct Case {
    PhaserState given, clamped;
  };
  for (const Case& c : {Case{{0.3f, 5.0f, 0.5f, 0.5f, true}, {0.3f, 1.0f, 0.5f, 0.5f, true}},
                        Case{{0.3f, 0.5f, -7.0f, 0.5f, true}, {0.3f, 0.5f, -0.95f, 0.5f, true}},
                        Case{{0.3f, 0.5f, 0.5f, 3.0f, true}, {0.3f, 0.5f, 0.5f, 1.0f, true}},
                        Case{{0.001f, 0.5f, 0.5f, 0.5f, true}, {0.02f, 0.5f, 0.5f, 0.5f, true}}}) {
    PhaserProcessor a(48000), b(48000);
    a.set_state(c.given);
    b.set_state(c.clamped);
    const auto out = run_dual_mono(a, in);
    EXPECT_EQ(out, run_dual_mono(b, in));
    for (float y : out) ASSERT_TRUE(std::isfinite(y));
  }
}

TEST(PhaserProcessor, StaysFiniteWhereTheSweepWouldPassNyquist) {
  // At 1 kHz the sweep reaches past Nyquist; the all-pass angle is held
  // below pi/2 so the coefficient stays finite.
  PhaserProcessor p(1000);
  p.set_state(PhaserState{4.0f, 1.0f, 0.95f, 1.0f, true});
  for (float x : noise(20000, 1.0f, 15)) {
    ASSERT_TRUE(std::isfinite(p.process_sample(0, x)));
    ASSERT_TRUE(std::isfinite(p.process_sample(1, x)));
  }
}

}  // namespace
}  // namespace torvex::effects::phaser
