/*
 * Checks a flanger: a short delay line whose length is swept by an oscillator, with feedback and a
 * wet/dry mix. The delay limits are found by sending in single clicks and noting how many samples
 * later the output answers. Clamping is tested by running an out-of-range setting beside its limit
 * and requiring identical output. Processing the right channel is what moves the oscillator, so
 * frames are fed left then right.
 */
#include "effects/flanger.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/effects/process.h"
#include "support/signals.h"

namespace torvex::effects::flanger {
namespace {

using test::noise;
using test::run_dual_mono;

TEST(FlangerProcessor, BufferIsTenMillisecondsAndAtLeastEightSamples) {
  EXPECT_EQ(FlangerProcessor(48000).buffer_length(), 480u);
  EXPECT_EQ(FlangerProcessor(44100).buffer_length(), 441u);
  // 10 ms at 100 Hz is a single sample, so the minimum of 8 applies, as it does for a rate of 0.
  EXPECT_EQ(FlangerProcessor(100).buffer_length(), 8u);
  EXPECT_EQ(FlangerProcessor(0).buffer_length(), 8u);
}

TEST(FlangerProcessor, DefaultsAndDisabledPassThrough) {
  FlangerProcessor f(48000);
  EXPECT_EQ(f.state(), (FlangerState{0.25f, 2.5f, 0.2f, 0.25f, false}));
  const auto in = noise(500, 0.7f, 3);
  EXPECT_EQ(run_dual_mono(f, in), in);
  EXPECT_EQ(f.phase(), 0.0f);
}

// Latest offset (in samples after a click) at which the wet signal answers.
struct EchoSpan {
  // Starts at the largest value so that the first echo replaces it; if it remains, no echo was
  // seen.
  std::size_t first = SIZE_MAX;
  std::size_t last = 0;
};

EchoSpan echo_span(std::uint32_t rate, float depth_ms) {
  FlangerProcessor f(rate);
  // Feedback 0 and mix 1 leave one echo per click and no dry signal, so a non-zero output marks
  // the delay directly.
  f.set_state(FlangerState{5.0f, depth_ms, 0.0f, 1.0f, true});
  EchoSpan span;
  // Must exceed the longest delay, or an echo would be credited to the following click. The buffer
  // at 800 Hz holds only 8 samples.
  constexpr std::size_t kPeriod = 16;
  for (std::size_t i = 0; i < 40 * rate / 5; ++i) {  // many LFO cycles
    const float x = i % kPeriod == 0 ? 1.0f : 0.0f;
    const float y = f.process_sample(0, x);
    f.process_sample(1, x);
    if (y != 0.0f) {
      const std::size_t offset = i % kPeriod;
      span.first = std::min(span.first, offset);
      span.last = std::max(span.last, offset);
    }
  }
  return span;
}

TEST(FlangerProcessor, DelayNeverFallsBelowOneSample) {
  // At 800 Hz the whole 0.5 ms + depth range is below one sample.
  const auto span = echo_span(800, 0.1f);
  EXPECT_EQ(span.first, 1u);
  EXPECT_EQ(span.last, 1u);
}

TEST(FlangerProcessor, DelayNeverExceedsTheBufferLengthLessTwo) {
  // At 800 Hz the buffer is 8 samples and a depth of 8 ms would ask for 6.8.
  const auto span = echo_span(800, 100.0f);
  EXPECT_EQ(span.last, 6u);
  EXPECT_GE(span.first, 1u);
}

TEST(FlangerProcessor, EchoFollowsTheConfiguredDepthAt48k) {
  // depth 2 ms: the delay sweeps 0.5 ms ... 2.5 ms, i.e. 24 ... 120 samples.
  FlangerProcessor f(48000);
  f.set_state(FlangerState{1.0f, 2.0f, 0.0f, 1.0f, true});
  std::size_t lo = SIZE_MAX, hi = 0;
  constexpr std::size_t kPeriod = 200;
  // 48000 frames at 1 Hz are one full sweep, probed by 240 clicks. Clicks may miss the exact
  // extremes, hence the slack in the bounds below.
  for (std::size_t i = 0; i < 48000; ++i) {
    const float x = i % kPeriod == 0 ? 1.0f : 0.0f;
    if (f.process_sample(0, x) != 0.0f) {
      lo = std::min(lo, i % kPeriod);
      hi = std::max(hi, i % kPeriod);
    }
    f.process_sample(1, x);
  }
  EXPECT_GE(lo, 24u);
  EXPECT_LE(lo, 25u);
  EXPECT_GE(hi, 119u);
  EXPECT_LE(hi, 121u);
}

TEST(FlangerProcessor, OscillatorAdvancesOnTheRightChannelOnlyWithClampedRate) {
  FlangerProcessor f(48000);
  f.set_state(FlangerState{100.0f, 2.5f, 0.2f, 0.5f, true});  // rate clamped to 5 Hz
  for (int i = 0; i < 1000; ++i) f.process_sample(0, 0.1f);
  EXPECT_EQ(f.phase(), 0.0f);
  for (int i = 0; i < 4800; ++i) f.process_sample(1, 0.1f);
  EXPECT_NEAR(f.phase(), 0.5f, 1e-3f);  // 4800 frames at 5 Hz: half a cycle
}

TEST(FlangerProcessor, FeedbackIsClampedToPlusMinus095) {
  const auto in = noise(20000, 0.5f, 5);
  FlangerProcessor a(48000), b(48000);
  // Without the clamp the echo would grow fivefold per pass. The delay is at most 3.5 ms, or 168
  // samples, so 20000 samples allow over 100 passes and would overflow a float.
  a.set_state(FlangerState{0.3f, 3.0f, 5.0f, 0.5f, true});
  b.set_state(FlangerState{0.3f, 3.0f, 0.95f, 0.5f, true});
  const auto out = run_dual_mono(a, in);
  EXPECT_EQ(out, run_dual_mono(b, in));
  for (float y : out) ASSERT_TRUE(std::isfinite(y));
}

TEST(FlangerProcessor, MixZeroIsDryAndMixClampsAtOne) {
  const auto in = noise(3000, 0.5f, 7);
  FlangerProcessor dry(48000);
  dry.set_state(FlangerState{0.3f, 3.0f, 0.5f, -1.0f, true});
  EXPECT_EQ(run_dual_mono(dry, in), in);
  FlangerProcessor a(48000), b(48000);
  a.set_state(FlangerState{0.3f, 3.0f, 0.5f, 9.0f, true});
  b.set_state(FlangerState{0.3f, 3.0f, 0.5f, 1.0f, true});
  EXPECT_EQ(run_dual_mono(a, in), run_dual_mono(b, in));
}

TEST(FlangerProcessor, DepthIsClampedTo01To8Milliseconds) {
  const auto in = noise(20000, 0.5f, 9);
  struct Case {
    float given, clamped;
  };
  for (const Case c : {Case{100.0f, 8.0f}, Case{0.0f, 0.1f}, Case{-4.0f, 0.1f}}) {
    FlangerProcessor a(48000), b(48000);
    a.set_state(FlangerState{2.0f, c.given, 0.5f, 0.5f, true});
    b.set_state(FlangerState{2.0f, c.clamped, 0.5f, 0.5f, true});
    EXPECT_EQ(run_dual_mono(a, in), run_dual_mono(b, in)) << c.given;
  }
}

}  // namespace
}  // namespace torvex::effects::flanger
