/*
 * Checks a gate that chops the signal once per oscillator cycle: open at the start, then ramping
 * down to a closed level set by depth. Most tests feed a constant 1.0, so each output sample is
 * the gate's gain itself. Both channels of a frame read the same phase, which moves on only when
 * the right channel is processed; a frame therefore has to be fed left first, then right.
 */
#include "effects/gater.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/effects/process.h"
#include "support/signals.h"

namespace torvex::effects::gater {
namespace {

// Share of frames of a constant 1.0 that the gate lets through fully, over
// `cycles` whole cycles at `rate_hz`.
double open_share(const GaterState& state, int cycles) {
  GaterProcessor g(48000);
  g.set_state(state);
  const auto frames = static_cast<std::size_t>(std::lround(48000.0 / static_cast<double>(state.rate_hz) * cycles));
  std::size_t open = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const float l = g.process_sample(0, 1.0f);
    const float r = g.process_sample(1, 1.0f);
    // A non-fatal check is needed because the ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(l, r);
    if (l == 1.0f) ++open;
  }
  return static_cast<double>(open) / static_cast<double>(frames);
}

TEST(GaterProcessor, DefaultsAndDisabledPassThrough) {
  GaterProcessor g(48000);
  EXPECT_EQ(g.state(), (GaterState{4.0f, 0.8f, 0.5f, 0.15f, false}));
  const auto in = test::noise(500, 0.7f, 3);
  EXPECT_EQ(test::run_dual_mono(g, in), in);
}

TEST(GaterProcessor, DutyCycleIsTheOpenShareOfEachCycle) {
  for (const float duty : {0.25f, 0.5f, 0.75f}) {
    // A cycle at 4 Hz is 12000 frames, so the tolerance allows two frames of error per cycle.
    EXPECT_NEAR(open_share(GaterState{4.0f, 1.0f, duty, 0.0f, true}, 8), duty, 1.0 / 12000.0 * 2) << duty;
  }
}

TEST(GaterProcessor, DutyCycleIsClampedTo005To095) {
  EXPECT_NEAR(open_share(GaterState{4.0f, 1.0f, 0.0f, 0.0f, true}, 8), 0.05, 0.001);
  EXPECT_NEAR(open_share(GaterState{4.0f, 1.0f, 1.0f, 0.0f, true}, 8), 0.95, 0.001);
}

TEST(GaterProcessor, SmoothnessZeroSwitchesHardAtTheDutyPoint) {
  GaterProcessor g(48000);
  g.set_state(GaterState{4.0f, 1.0f, 0.5f, 0.0f, true});
  std::size_t between = 0;
  for (int i = 0; i < 48000; ++i) {
    const float y = g.process_sample(0, 1.0f);
    g.process_sample(1, 1.0f);
    if (y != 0.0f && y != 1.0f) ++between;
  }
  // The 0.0001-cycle ramp floor is 1.2 samples wide at 4 Hz: at most one
  // in-between sample per cycle.
  EXPECT_LE(between, 4u);
}

TEST(GaterProcessor, DepthSetsTheClosedLevel) {
  GaterProcessor g(48000);
  g.set_state(GaterState{4.0f, 0.8f, 0.5f, 0.0f, true});
  float lowest = 1.0f;
  for (int i = 0; i < 12000; ++i) {
    lowest = std::min(lowest, g.process_sample(0, 1.0f));
    g.process_sample(1, 1.0f);
  }
  // The closed gain is 1 - depth, here 1 - 0.8 = 0.2; one whole cycle is run so the closed part is
  // sure to be reached.
  EXPECT_NEAR(lowest, 0.2f, 1e-6f);
}

TEST(GaterProcessor, SmoothnessRampsTheGateClosedLinearly) {
  GaterProcessor g(48000);
  g.set_state(GaterState{1.0f, 1.0f, 0.5f, 0.25f, true});  // ramp from phase 0.25 to 0.75
  std::vector<float> out;
  for (int i = 0; i < 48000; ++i) {
    out.push_back(g.process_sample(0, 1.0f));
    g.process_sample(1, 1.0f);
  }
  // At 1 Hz the phase is the index divided by 48000. Index 11000 is phase 0.229, before the ramp;
  // 18000 is 0.375, a quarter of the way down, giving 0.75; 37000 is 0.771, just past the end.
  EXPECT_EQ(out[11000], 1.0f);
  EXPECT_NEAR(out[24000], 0.5f, 1e-3f);
  EXPECT_NEAR(out[18000], 0.75f, 1e-3f);
  EXPECT_EQ(out[37000], 0.0f);
  EXPECT_EQ(out[47000], 0.0f);
}

TEST(GaterProcessor, RateIsClampedTo01To32Hz) {
  GaterProcessor fast(48000);
  fast.set_state(GaterState{1000.0f, 1.0f, 0.5f, 0.0f, true});
  for (int i = 0; i < 750; ++i) fast.process_sample(1, 1.0f);
  EXPECT_NEAR(fast.phase(), 0.5f, 1e-3f);  // 750 frames at 32 Hz
  GaterProcessor slow(48000);
  slow.set_state(GaterState{0.0f, 1.0f, 0.5f, 0.0f, true});
  for (int i = 0; i < 48000; ++i) slow.process_sample(1, 1.0f);
  // 48000 frames at the 0.1 Hz minimum are a tenth of a cycle; a rate of 0 taken literally would
  // leave the phase at 0.
  EXPECT_NEAR(slow.phase(), 0.1f, 1e-3f);
}

TEST(GaterProcessor, PhaseAdvancesOnTheRightChannelOnly) {
  GaterProcessor g(48000);
  g.set_state(GaterState{4.0f, 0.8f, 0.5f, 0.15f, true});
  for (int i = 0; i < 1000; ++i) g.process_sample(0, 1.0f);
  EXPECT_EQ(g.phase(), 0.0f);
  // Channel 3 counts as the right channel, so one sample is enough to move the phase.
  g.process_sample(3, 1.0f);
  EXPECT_GT(g.phase(), 0.0f);
}

TEST(GaterProcessor, DepthAndSmoothnessAreClamped) {
  struct Case {
    GaterState given, clamped;
  };
  for (const Case& c : {Case{{4.0f, 3.0f, 0.5f, 0.1f, true}, {4.0f, 1.0f, 0.5f, 0.1f, true}},
                        Case{{4.0f, -1.0f, 0.5f, 0.1f, true}, {4.0f, 0.0f, 0.5f, 0.1f, true}},
                        Case{{4.0f, 0.8f, 0.5f, 0.7f, true}, {4.0f, 0.8f, 0.5f, 0.49f, true}},
                        Case{{4.0f, 0.8f, 0.5f, -0.2f, true}, {4.0f, 0.8f, 0.5f, 0.0f, true}}}) {
    GaterProcessor a(48000), b(48000);
    a.set_state(c.given);
    b.set_state(c.clamped);
    const auto in = test::noise(24000, 0.5f, 21);
    EXPECT_EQ(test::run_dual_mono(a, in), test::run_dual_mono(b, in));
  }
}

}  // namespace
}  // namespace torvex::effects::gater
