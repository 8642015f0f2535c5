/*
 * Feeds a two-channel reverb sample by sample and checks its delay line lengths, its dry path, the
 * arrival and decay of its tail and the clamping of its settings. Each test builds its own
 * processors, so nothing carries over from one test to another. Within a frame channel 0 is fed
 * before channel 1, even where just the left output is judged. Clamping is shown by running two
 * processors on the same input and asking for identical floats.
 */
#include "effects/reverb.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/effects/process.h"
#include "support/signals.h"

namespace torvex::effects::reverb {
namespace {

TEST(ReverbProcessor, LineLengthsFollowTheSampleRateWithALongerRightChannel) {
  ReverbProcessor r(48000);
  const std::size_t combs[4] = {1425, 1780, 1972, 2097};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(r.comb_length(0, k), combs[k]);
    EXPECT_EQ(r.comb_length(1, k), combs[k] + 23);
  }
  EXPECT_EQ(r.allpass_length(0, 0), 240u);
  EXPECT_EQ(r.allpass_length(0, 1), 81u);
  EXPECT_EQ(r.allpass_length(1, 0), 247u);
  EXPECT_EQ(r.allpass_length(1, 1), 88u);
}

TEST(ReverbProcessor, DefaultsAndDisabledPassThrough) {
  ReverbProcessor r(48000);
  EXPECT_EQ(r.state(), (ReverbState{0.2f, 0.5f, 0.4f, false}));
  const auto in = test::noise(500, 0.7f, 3);
  EXPECT_EQ(test::run_dual_mono(r, in), in);
}

TEST(ReverbProcessor, RoomSizeZeroGivesOnlyTheDryShareWhenNothingIsInTheAllPasses) {
  ReverbProcessor r(48000);
  // Mix 0.3 leaves 1 - 0.3 = 0.7 of the input. The comparison is exact, so the wet part has to be
  // exactly zero, not merely quiet.
  r.set_state(ReverbState{0.3f, 0.0f, 0.4f, true});
  const auto in = test::noise(5000, 0.7f, 5);
  const auto out = test::run_dual_mono(r, in);
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i] * 0.7f) << i;
}

TEST(ReverbProcessor, RoomSizeZeroKeepsTheDecayingAllPassTail) {
  ReverbProcessor r(48000);
  // Mix 1 with an impulse fills the reverb first. 3000 frames outlast the longest left comb
  // (2097), so reflections are under way before the room is shut.
  r.set_state(ReverbState{1.0f, 1.0f, 0.0f, true});
  for (int i = 0; i < 3000; ++i) {
    r.process_sample(0, i == 0 ? 1.0f : 0.0f);
    r.process_sample(1, 0.0f);
  }
  // From here the input is silence, so the dry half adds nothing and what is heard is left over
  // from before the change.
  r.set_state(ReverbState{0.5f, 0.0f, 0.0f, true});
  double early = 0, late = 0;
  // Sums the first 1000 outputs into early and the last 1000 (19000 to 19999) into late; those
  // between are weighted 0.
  for (int i = 0; i < 20000; ++i) {
    const float y = r.process_sample(0, 0.0f);
    r.process_sample(1, 0.0f);
    (i < 1000 ? early : late) += static_cast<double>(std::fabs(y)) * (i < 1000 || i >= 19000 ? 1.0 : 0.0);
  }
  EXPECT_GT(early, 0.0);
  EXPECT_LT(late, early * 1e-3);
}

TEST(ReverbProcessor, FirstReflectionArrivesAtTheShortestCombDelay) {
  struct Case {
    std::uint32_t rate;
    float room;
    std::size_t first;
  };
  // At mix 1 the impulse itself is not heard, so the first non-zero output is a reflection. Room
  // 0.5 halves the delay: 1425 x 0.5 = 712.5, expected as 712.
  for (const Case c : {Case{48000, 1.0f, 1425}, Case{48000, 0.5f, 712}, Case{44100, 1.0f, 1309}}) {
    ReverbProcessor r(c.rate);
    r.set_state(ReverbState{1.0f, c.room, 0.4f, true});
    // Stays 0 if no reflection comes within 4000 frames, which then fails the comparison below.
    std::size_t first = 0;
    for (std::size_t i = 0; i < 4000; ++i) {
      const float y = r.process_sample(0, i == 0 ? 1.0f : 0.0f);
      r.process_sample(1, 0.0f);
      if (y != 0.0f) {
        first = i;
        break;
      }
    }
    EXPECT_EQ(first, c.first) << c.rate << " " << c.room;
  }
}

TEST(ReverbProcessor, TailDecaysAndStaysFiniteAtTheLargestRoom) {
  ReverbProcessor r(48000);
  r.set_state(ReverbState{1.0f, 5.0f, -1.0f, true});  // clamped to room 1, damping 0
  auto mono = test::noise(48000, 1.0f, 7);
  mono.resize(48000 * 4, 0.0f);  // one second of noise, three of silence
  const auto out = test::run_stereo(r, test::stereo(mono));
  for (float y : out) ASSERT_TRUE(std::isfinite(y));
  EXPECT_GT(test::peak(out, 0), 0.1f);
  // The output is interleaved, so the last second starts at index 2 x 48000 x 3 = 288000.
  EXPECT_LT(test::peak(test::slice(out, 2 * 48000 * 3, out.size())), 1e-3f);
}

TEST(ReverbProcessor, MixIsClampedTo0To1) {
  const auto in = test::noise(4000, 0.5f, 11);
  ReverbProcessor a(48000), b(48000), dry(48000);
  a.set_state(ReverbState{4.0f, 0.7f, 0.3f, true});
  b.set_state(ReverbState{1.0f, 0.7f, 0.3f, true});
  // A mix of -2 acts as 0 and must return the input bit for bit, although the reverb is enabled.
  dry.set_state(ReverbState{-2.0f, 0.7f, 0.3f, true});
  EXPECT_EQ(test::run_dual_mono(a, in), test::run_dual_mono(b, in));
  EXPECT_EQ(test::run_dual_mono(dry, in), in);
}

TEST(ReverbProcessor, RoomSizeAndDampingAreClampedTo0To1) {
  const auto in = test::noise(6000, 0.5f, 13);
  struct Case {
    ReverbState given, clamped;
  };
  // Each pair differs in one out-of-range field, so a mismatch points to the clamp of that field.
  for (const Case& c : {Case{{0.5f, 5.0f, 0.3f, true}, {0.5f, 1.0f, 0.3f, true}},
                        Case{{0.5f, -2.0f, 0.3f, true}, {0.5f, 0.0f, 0.3f, true}},
                        Case{{0.5f, 0.6f, 9.0f, true}, {0.5f, 0.6f, 1.0f, true}},
                        Case{{0.5f, 0.6f, -9.0f, true}, {0.5f, 0.6f, 0.0f, true}}}) {
    ReverbProcessor a(48000), b(48000);
    a.set_state(c.given);
    b.set_state(c.clamped);
    EXPECT_EQ(test::run_dual_mono(a, in), test::run_dual_mono(b, in));
  }
}

}  // namespace
}  // namespace torvex::effects::reverb
