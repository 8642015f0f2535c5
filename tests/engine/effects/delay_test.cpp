#include "effects/delay.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/effects/process.h"
#include "support/signals.h"

namespace torvex::effects::delay {
namespace {

// Frames after a click at frame 0 at which the left output is non-zero.
std::vector<std::size_t> echo_frames(DelayProcessor& d, std::size_t frames) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < frames; ++i) {
    const float x = i == 0 ? 1.0f : 0.0f;
    if (d.process_sample(0, x) != 0.0f) at.push_back(i);
    d.process_sample(1, 0.0f);
  }
  return at;
}

TEST(DelayProcessor, BuffersHoldTwoSeconds) {
  EXPECT_EQ(DelayProcessor(48000).buffer_length(), 96000u);
  EXPECT_EQ(DelayProcessor(44100).buffer_length(), 88200u);
}

TEST(DelayProcessor, DefaultsAndDisabledPassThrough) {
  DelayProcessor d(48000);
  EXPECT_EQ(d.state(), (DelayState{320.0f, 0.35f, 0.2f, false}));
  const auto in = test::noise(500, 0.7f, 3);
  EXPECT_EQ(test::run_dual_mono(d, in), in);
}

TEST(DelayProcessor, AClickComesBackExactlyTheDelayTimeLater) {
  struct Case {
    std::uint32_t rate;
    float time_ms;
    std::size_t samples;
  };
  for (const Case c : {Case{48000, 1.0f, 48}, Case{48000, 10.0f, 480}, Case{48000, 250.0f, 12000},
                       Case{48000, 320.0f, 15360}, Case{48000, 500.0f, 24000}, Case{48000, 2000.0f, 96000},
                       Case{44100, 320.0f, 14112}, Case{44100, 100.0f, 4410}}) {
    DelayProcessor d(c.rate);
    d.set_state(DelayState{c.time_ms, 0.0f, 1.0f, true});
    const auto at = echo_frames(d, c.samples + 100);
    ASSERT_EQ(at.size(), 1u) << c.time_ms;
    EXPECT_EQ(at[0], c.samples) << c.time_ms << " ms at " << c.rate;
  }
}

TEST(DelayProcessor, FeedbackRepeatsTheEchoAtEachDelayWithDecay) {
  DelayProcessor d(48000);
  d.set_state(DelayState{10.0f, 0.5f, 1.0f, true});
  std::vector<float> left;
  for (std::size_t i = 0; i < 2000; ++i) {
    left.push_back(d.process_sample(0, i == 0 ? 1.0f : 0.0f));
    d.process_sample(1, 0.0f);
  }
  EXPECT_EQ(left[480], 1.0f);
  EXPECT_FLOAT_EQ(left[960], 0.5f);
  EXPECT_FLOAT_EQ(left[1440], 0.25f);
}

TEST(DelayProcessor, FeedbackIsClampedTo0To095) {
  DelayProcessor a(48000), b(48000), c(48000);
  a.set_state(DelayState{1.0f, 7.0f, 1.0f, true});
  b.set_state(DelayState{1.0f, 0.95f, 1.0f, true});
  c.set_state(DelayState{1.0f, -3.0f, 1.0f, true});
  const auto in = test::stereo(test::noise(20000, 0.5f, 9), test::noise(20000, 0.5f, 10));
  EXPECT_EQ(test::run_stereo(a, in), test::run_stereo(b, in));
  const auto plain = test::run_stereo(c, in);  // no feedback: a pure delay
  for (std::size_t i = 2 * 48; i < in.size(); ++i) ASSERT_EQ(plain[i], in[i - 2 * 48]) << i;
}

TEST(DelayProcessor, EchoesDieAwayAtEveryFeedbackOnACommonSignal) {
  // The same signal on both channels is where the cross-feed adds up.
  for (const float fb : {0.5f, 0.7f, 0.8f, 0.95f}) {
    for (const float time_ms : {1.0f, 37.0f, 320.0f}) {
      DelayProcessor d(48000);
      d.set_state(DelayState{time_ms, fb, 1.0f, true});
      auto burst = test::noise(4800, 0.5f, 12);
      burst.resize(48000 * 40, 0.0f);  // 125 passes of the longest time
      const auto out = test::run_stereo(d, test::stereo(burst));
      float peak = 0.0f;
      for (float y : out) {
        ASSERT_TRUE(std::isfinite(y)) << fb << " " << time_ms;
        peak = std::max(peak, std::fabs(y));
      }
      EXPECT_LT(peak, 20.0f) << fb << " " << time_ms;
      EXPECT_LT(test::peak(test::slice(out, out.size() - 2 * 4800, out.size())), peak * 0.05f) << fb << " " << time_ms;
    }
  }
}

TEST(DelayProcessor, HighFeedbackStillRepeatsTheOwnEchoAtFullStrength) {
  // Only the cross-feed narrows: a click on one channel repeats at 0.95 per
  // pass on that channel.
  DelayProcessor d(48000);
  d.set_state(DelayState{10.0f, 0.95f, 1.0f, true});
  std::vector<float> left;
  for (std::size_t i = 0; i < 1500; ++i) {
    left.push_back(d.process_sample(0, i == 0 ? 1.0f : 0.0f));
    d.process_sample(1, 0.0f);
  }
  EXPECT_EQ(left[480], 1.0f);
  EXPECT_FLOAT_EQ(left[960], 0.95f);
  EXPECT_FLOAT_EQ(left[1440], 0.95f * 0.95f);
}

TEST(DelayProcessor, OtherChannelFeedsBackFromHalfTheDelay) {
  // A click on the right only; the left ring takes 0.5 x (right, d/2 back) x
  // feedback, which returns on the left d samples after that.
  DelayProcessor d(48000);
  d.set_state(DelayState{10.0f, 0.5f, 1.0f, true});
  std::vector<float> left;
  for (std::size_t i = 0; i < 1000; ++i) {
    left.push_back(d.process_sample(0, 0.0f));
    d.process_sample(1, i == 0 ? 1.0f : 0.0f);
  }
  // At frame 240 the left reads the right's frame 0 (240 back) and writes
  // 0.5 x 1 x 0.5 into its own ring, which it plays 480 frames later.
  for (std::size_t i = 0; i < 240 + 480; ++i) ASSERT_EQ(left[i], 0.0f) << i;
  EXPECT_FLOAT_EQ(left[240 + 480], 0.25f);
}

TEST(DelayProcessor, ZeroTimeOutputsTheDryShareAndWritesTheInput) {
  DelayProcessor d(48000);
  d.set_state(DelayState{0.0f, 0.5f, 0.25f, true});
  EXPECT_EQ(d.process_sample(0, 0.8f), 0.8f * 0.75f);
  // The ring took x itself: a longer time now reads it back.
  d.process_sample(1, 0.0f);
  d.set_state(DelayState{1000.0f / 48000.0f, 0.0f, 1.0f, true});  // one sample
  EXPECT_EQ(d.process_sample(0, 0.0f), 0.8f);
}

TEST(DelayProcessor, OutOfRangeTimesStaySafe) {
  for (const float t : {-50.0f, NAN, 1e9f}) {
    DelayProcessor d(48000);
    d.set_state(DelayState{t, 0.5f, 0.5f, true});
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(std::isfinite(d.process_sample(0, 0.5f)));
      ASSERT_TRUE(std::isfinite(d.process_sample(1, 0.5f)));
    }
  }
}

TEST(DelayBuffer, KeepsItsLengthAndReadsBackwards) {
  DelayBuffer ring(4);
  EXPECT_EQ(ring.back(1), 0.0f);
  for (float x : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) ring.write(x);
  EXPECT_EQ(ring.length(), 4u);
  EXPECT_EQ(ring.back(0), 0.0f);
  EXPECT_EQ(ring.back(1), 5.0f);
  EXPECT_EQ(ring.back(4), 2.0f);
  EXPECT_EQ(ring.back(9), 2.0f);  // past the length: the oldest
  DelayBuffer copy = ring;        // copies as a whole
  ring.write(6.0f);
  EXPECT_EQ(copy.back(1), 5.0f);
  EXPECT_EQ(ring.back(1), 6.0f);
}

}  // namespace
}  // namespace torvex::effects::delay
