/*
 * Checks a three-band EQ that crossfades between its dry input and the filtered bands. Knobs and
 * kills set targets, and each processed sample moves that channel's wet amount and gains towards
 * them over 240 samples at 48 kHz. A flat EQ must end up back at wet 0, where output equals input
 * bit for bit. Level tests run a one-second sine and measure only its second half, after ramps and
 * filter transients have passed.
 */
#include "effects/eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/effects/process.h"
#include "support/signals.h"

namespace torvex::effects::eq {
namespace {

using test::noise;
using test::rms;
using test::run_dual_mono;
using test::run_stereo;
using test::sine;
using test::slice;
using test::stereo;

// Compares raw bytes, which is stricter than float equality: 0.0 and -0.0 differ here, and a NaN
// matches itself if its bits agree.
bool bit_equal(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(EqProcessor, FlatEqReturnsItsInputBitForBit) {
  EqProcessor eq(48000);
  const auto in = stereo(noise(4096, 0.9f, 7), noise(4096, 0.9f, 8));
  EXPECT_TRUE(eq.flat());
  EXPECT_TRUE(bit_equal(run_stereo(eq, in), in));
}

TEST(EqProcessor, ReturnsToBitExactOutputOnceTheWetAmountHasRampedOut) {
  EqProcessor eq(48000);
  const auto in = stereo(noise(2000, 0.9f, 3));
  eq.set_band("low", 0.8f);
  // 1000 interleaved values are 500 frames, more than the 240 needed to reach full wet before the
  // fade back begins.
  run_stereo(eq, slice(in, 0, 1000));
  eq.set_band("low", 0.5f);
  EXPECT_TRUE(eq.flat());
  // The 2 * 240 values are 240 stereo frames, exactly one fade, so wet must be precisely 0
  // afterwards and not merely close.
  const auto fading = run_stereo(eq, slice(in, 1000, 1000 + 2 * 240));
  EXPECT_FALSE(bit_equal(fading, slice(in, 1000, 1000 + 2 * 240)));
  EXPECT_EQ(eq.wet(0), 0.0f);
  EXPECT_EQ(eq.wet(1), 0.0f);
  const auto rest = slice(in, 1000 + 2 * 240, in.size());
  EXPECT_TRUE(bit_equal(run_stereo(eq, rest), rest));
}

TEST(EqProcessor, MovingOneKnobFadesTheEqInOver240SamplesAt48k) {
  EqProcessor eq(48000);
  eq.set_band("mid", 0.6f);
  EXPECT_FALSE(eq.flat());
  // Stopping one sample short proves the ramp length: wet is still below 1 after 239 samples and
  // exactly 1 after the 240th.
  for (int i = 0; i < 239; ++i) eq.process_sample(0, 0.1f);
  EXPECT_LT(eq.wet(0), 1.0f);
  eq.process_sample(0, 0.1f);
  EXPECT_EQ(eq.wet(0), 1.0f);
  EXPECT_EQ(eq.wet(1), 0.0f);  // each channel ramps on its own
}

TEST(EqProcessor, KnobGainSpansMinus24ToPlus12Decibels) {
  struct Case {
    float knob;
    float db;
  };
  // The two halves of the knob have different slopes: 48 dB per unit below centre (0.25 gives -12)
  // and 24 dB per unit above it (0.75 gives +6). Positions outside 0 to 1 take the end gains.
  for (const Case c : {Case{0.0f, -24.0f}, Case{0.25f, -12.0f}, Case{0.5f, 0.0f}, Case{0.75f, 6.0f}, Case{1.0f, 12.0f},
                       Case{-3.0f, -24.0f}, Case{7.0f, 12.0f}}) {
    EXPECT_NEAR(20.0f * std::log10(knob_gain(c.knob)), c.db, 1e-4f) << c.knob;
  }
}

TEST(EqProcessor, FlatCrossoverSumIsTheInputLevelAcrossTheSpectrum) {
  // With a knob a hair off centre the sections run at unity gains: the three
  // bands must add back to the input's level (the all-pass aligns the phases).
  for (const double hz : {50.0, 250.0, 1000.0, 2500.0, 8000.0}) {
    EqProcessor eq(48000);
    // An offset of 1e-6 exceeds the flatness tolerance, so the crossover really runs, yet the gain
    // change is far too small to affect the 1% level check.
    eq.set_band("low", 0.5f + 1e-6f);
    const auto out = run_dual_mono(eq, sine(hz, 48000, 0.5f));
    EXPECT_NEAR(rms(slice(out, 24000, 48000)) / rms(sine(hz, 24000, 0.5f)), 1.0, 0.01) << hz;
  }
}

TEST(EqProcessor, BandKnobsCutAndBoostTheirOwnBand) {
  struct Case {
    const char* band;
    double hz;
  };
  for (const Case c : {Case{"low", 60.0}, Case{"mid", 900.0}, Case{"high", 10000.0}}) {
    EqProcessor cut(48000);
    cut.set_band(c.band, 0.0f);
    EqProcessor boost(48000);
    boost.set_band(c.band, 1.0f);
    const auto in = sine(c.hz, 48000, 0.25f);
    const double ref = rms(slice(in, 24000, 48000));
    const double cut_db = 20 * std::log10(rms(slice(run_dual_mono(cut, in), 24000, 48000)) / ref);
    const double boost_db = 20 * std::log10(rms(slice(run_dual_mono(boost, in), 24000, 48000)) / ref);
    // The bounds are looser than the knob's -24 and +12 dB because neighbouring bands still
    // contribute some level at the test frequency.
    EXPECT_LT(cut_db, -15.0) << c.band;
    EXPECT_GT(boost_db, 9.0) << c.band;
  }
}

TEST(EqProcessor, KillTakesItsBandToSilenceAndLeavesTheOthers) {
  EqProcessor eq(48000);
  eq.set_kill("low", true);
  const auto low = run_dual_mono(eq, sine(50.0, 48000, 0.5f));
  // A sine of amplitude 0.5 has RMS 0.5 * 0.7071, so the limit is 1% of the input level, or -40
  // dB.
  EXPECT_LT(rms(slice(low, 24000, 48000)), 0.5 * 0.7071 * 0.01);
  EqProcessor eq2(48000);
  eq2.set_kill("low", true);
  const auto high = run_dual_mono(eq2, sine(8000.0, 48000, 0.5f));
  EXPECT_NEAR(rms(slice(high, 24000, 48000)), 0.5 * 0.70710678, 0.01);
}

TEST(EqProcessor, AllThreeKillsLeaveSilenceAfterTheRamp) {
  EqProcessor eq(48000);
  eq.set_kill("low", true);
  eq.set_kill("mid", true);
  eq.set_kill("high", true);
  const auto out = run_stereo(eq, stereo(noise(4800, 0.9f, 11)));
  // After the 240-sample fade the gains are exactly 0: out = x + 1*(0 - x).
  for (std::size_t i = 2 * 240; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(EqProcessor, KillRampsDownOver5Milliseconds) {
  EqProcessor eq(48000);
  eq.set_band("high", 0.51f);  // get the EQ running at full wet
  for (int i = 0; i < 480; ++i) eq.process_sample(0, 0.0f);
  eq.set_kill("mid", true);
  const auto out = run_dual_mono(eq, sine(900.0, 480, 0.5f));
  // The first 120 samples are half of the 240-sample ramp, so the tone must still be audible; from
  // 260 on only a small remainder may be left.
  EXPECT_GT(rms(slice(out, 0, 120)), 0.05);  // still fading
  EXPECT_LT(test::peak(slice(out, 260, 480)), 0.05f);
}

TEST(EqProcessor, BandNamesAreExactLowerCase) {
  EqProcessor eq(48000);
  eq.set_band("LOW", 0.9f);
  eq.set_band("Mid", 0.9f);
  // The trailing space makes this an unknown name; unknown names must leave the state untouched.
  eq.set_kill("high ", true);
  eq.set_band("", 0.9f);
  EXPECT_EQ(eq.state(), EqState{});
  EXPECT_TRUE(eq.flat());
  eq.set_band("low", 3.0f);
  eq.set_band("mid", -1.0f);
  eq.set_kill("high", true);
  // Values are clamped when stored, so the state reads back 1.0 and 0.0, not 3.0 and -1.0.
  EXPECT_EQ(eq.state(), (EqState{1.0f, 0.0f, 0.5f, false, false, true}));
}

TEST(EqProcessor, SetStateAndUpdateStateReplaceAllFieldsAndRefresh) {
  EqProcessor eq(48000);
  eq.set_state(EqState{0.5f, 0.5f, 0.5f, false, true, false});
  EXPECT_FALSE(eq.flat());
  eq.update_state(EqState{});
  EXPECT_TRUE(eq.flat());
  // Writing through state_mut bypasses the target update; refresh_targets must follow before the
  // change takes effect.
  eq.state_mut().high = 0.7f;
  EXPECT_TRUE(eq.flat());  // not until refreshed
  eq.refresh_targets();
  EXPECT_FALSE(eq.flat());
}

TEST(EqProcessor, FlatFlagToleratesOnlyOneEpsilonAroundCentre) {
  EqProcessor eq(48000);
  // Floats just above 0.5 are 2^-24 apart, so this offset of 2^-23 is two steps from centre and
  // still counts as flat; the third step does not.
  eq.set_band("low", 0.5f + 1.1920929e-7f);
  EXPECT_TRUE(eq.flat());
  eq.set_band("low", std::nextafter(0.5f + 1.1920929e-7f, 1.0f));
  EXPECT_FALSE(eq.flat());
}

TEST(EqProcessorDeathTest, SampleRateBelowTwiceTheHighSplitStopsTheProgram) {
  EXPECT_DEATH(EqProcessor eq(4999), "sample rate of 4999 Hz");
  EXPECT_DEATH(EqProcessor eq(0), "sample rate of 0 Hz");
}

TEST(EqProcessor, BuildsAtTheLowestRateItSupports) {
  // 5000 Hz is exactly twice the 2500 Hz high split, so the limit itself is accepted.
  EqProcessor eq(5000);
  EXPECT_TRUE(eq.flat());
}

}  // namespace
}  // namespace torvex::effects::eq
