/*
 * Checks a two-channel recursive filter with lowpass, highpass and bandpass outputs. Settings
 * arrive through set_state, while process_sample advances the memory of the channel it is given,
 * so changing settings must not disturb that memory. The tests measure frequency response, compare
 * the output with a bare recursion where that is stable, and then sweep, jump and corrupt the
 * settings and input to show that output stays finite. The knob mapping from dj_filter is run
 * through the same bounds check.
 */
#include "effects/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "effects/dj_filter.h"
#include "engine/effects/process.h"
#include "support/signals.h"

namespace torvex::effects::filter {
namespace {

using test::noise;
using test::rms;
using test::run_dual_mono;
using test::sine;
using test::slice;

FilterProcessor make(FilterType type, float cutoff, float resonance, std::uint32_t rate = 48000) {
  FilterProcessor f(rate);
  f.set_state(FilterState{cutoff, resonance, type, true});
  return f;
}

// Takes the filter by value, so each measurement works on its own copy. The first half second is
// dropped so the start-up transient does not colour the ratio of output to input RMS.
double gain_db(FilterProcessor f, double hz) {
  const auto in = sine(hz, 48000, 0.5f);
  const auto out = run_dual_mono(f, in);
  return 20.0 * std::log10(rms(slice(out, 24000, 48000)) / rms(slice(in, 24000, 48000)));
}

TEST(FilterProcessor, DefaultsAreLowpass1000HzResonanceHalfAndOff) {
  FilterProcessor f(48000);
  EXPECT_EQ(f.state(), (FilterState{1000.0f, 0.5f, FilterType::Lowpass, false}));
  const auto in = noise(1000, 0.9f, 2);
  // While off, the filter must return its input unchanged, so exact equality is required.
  EXPECT_EQ(run_dual_mono(f, in), in);
}

TEST(FilterProcessor, LowpassPassesALowSineAndAttenuatesAHighOne) {
  EXPECT_NEAR(gain_db(make(FilterType::Lowpass, 1000.0f, 0.0f), 100.0), 0.0, 1.0);
  EXPECT_LT(gain_db(make(FilterType::Lowpass, 1000.0f, 0.0f), 8000.0), -24.0);
}

TEST(FilterProcessor, HighpassPassesAHighSineAndAttenuatesALowOne) {
  EXPECT_NEAR(gain_db(make(FilterType::Highpass, 1000.0f, 0.0f), 8000.0), 0.0, 3.0);
  EXPECT_LT(gain_db(make(FilterType::Highpass, 1000.0f, 0.0f), 60.0), -24.0);
}

TEST(FilterProcessor, BandpassPeaksAtItsCutoff) {
  const double centre = gain_db(make(FilterType::Bandpass, 1000.0f, 0.0f), 1000.0);
  // Only differences from the centre gain are tested, because the bandpass gain at its cutoff is
  // not itself fixed at 0 dB here.
  EXPECT_GT(centre, gain_db(make(FilterType::Bandpass, 1000.0f, 0.0f), 60.0) + 20.0);
  EXPECT_GT(centre, gain_db(make(FilterType::Bandpass, 1000.0f, 0.0f), 15000.0) + 10.0);
}

// The plain recursion, for settings inside its stable region.
std::vector<float> reference(const std::vector<float>& in, FilterType type, float cutoff, float resonance) {
  const float f = std::sin(2.0f * std::numbers::pi_v<float> * cutoff / 48000.0f);
  // Maps resonance 0 to 1 onto q 0.5 to 20; 0.5 gives 10.25. The value scales how much of the band
  // state is subtracted from the high output.
  const float q = resonance * 19.5f + 0.5f;
  float low = 0, band = 0, high = 0;
  std::vector<float> out;
  for (float x : in) {
    // The order matters: high uses the low just updated, and band uses the new high. Reordering
    // these lines gives a different filter and would break the comparison.
    low = low + f * band;
    high = x - low - q * band;
    band = band + f * high;
    out.push_back(type == FilterType::Lowpass ? low : type == FilterType::Highpass ? high : band);
  }
  return out;
}

TEST(FilterProcessor, InsideTheStableRegionFollowsThePlainRecursionExactly) {
  const auto in = noise(4000, 0.8f, 5);
  struct Case {
    FilterType type;
    float cutoff;
    float resonance;
  };
  // The settings trade f against q to keep the recursion stable: at 12000 Hz f is sin(pi / 2) = 1
  // with q only 0.5, while q = 20 is paired with cutoffs of 500 Hz or less.
  for (const Case c : {Case{FilterType::Lowpass, 1000.0f, 0.5f}, Case{FilterType::Highpass, 500.0f, 1.0f},
                       Case{FilterType::Bandpass, 12000.0f, 0.0f}, Case{FilterType::Lowpass, 20.0f, 1.0f}}) {
    auto f = make(c.type, c.cutoff, c.resonance);
    std::vector<float> out;
    for (float x : in) out.push_back(f.process_sample(0, x));
    const auto expected = reference(in, c.type, c.cutoff, c.resonance);
    for (std::size_t i = 0; i < in.size(); ++i) {
      ASSERT_NEAR(out[i], expected[i], 1e-5f) << i;
    }
  }
}

// Feeds both channels, the right one inverted, and keeps the filter's memory for the caller's next
// call. A fatal assertion here leaves only this helper, so the calling test carries on with its
// next setting.
void expect_bounded(FilterProcessor& f, const std::vector<float>& in, const char* what) {
  float peak = 0.0f;
  for (float x : in) {
    const float l = f.process_sample(0, x);
    const float r = f.process_sample(1, -x);
    // This has to be checked separately, since a NaN loses every comparison and std::max would
    // drop it from the peak.
    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << what;
    peak = std::max({peak, std::fabs(l), std::fabs(r)});
  }
  EXPECT_LT(peak, 8.0f) << what;
}

TEST(FilterProcessor, StaysFiniteAndBoundedAtEveryReachableSetting) {
  const auto in = noise(2400, 1.0f, 9);
  for (const FilterType type : {FilterType::Lowpass, FilterType::Highpass, FilterType::Bandpass}) {
    for (int ci = 0; ci <= 40; ++ci) {
      // Steps are even in ratio, not in Hz: index 0 gives 20 Hz, 20 gives about 632 Hz and 40
      // gives 20 kHz.
      const float cutoff = 20.0f * std::pow(1000.0f, static_cast<float>(ci) / 40.0f);  // 20 Hz ... 20 kHz
      for (int ri = 0; ri <= 10; ++ri) {
        auto f = make(type, cutoff, static_cast<float>(ri) / 10.0f);
        // The temporary string lives until the end of this full expression, so the pointer from
        // c_str stays valid throughout the call.
        expect_bounded(
            f, in,
            (std::string(to_string(type)) + " " + std::to_string(cutoff) + " Hz r" + std::to_string(ri)).c_str());
      }
    }
  }
}

TEST(FilterProcessor, StaysBoundedAcrossTheWholeDjFilterKnob) {
  const auto in = noise(2400, 1.0f, 13);
  for (int i = -100; i <= 100; ++i) {
    const auto s = dj_filter::setting(i / 100.0);
    // Positions -4 to 4 fall in the dead zone and have no filter to test.
    if (!s) continue;
    for (const float resonance : {0.0f, 0.5f, 1.0f}) {
      auto f = make(s->filter_type, static_cast<float>(s->cutoff_hz), resonance);
      expect_bounded(f, in, std::to_string(i).c_str());
    }
  }
}

TEST(FilterProcessor, TurningTheKnobWhileRunningStaysBounded) {
  // One processor whose cutoff moves every block, as the render core pushes
  // settings: a full turn each way at every resonance and type.
  const auto in = noise(128, 1.0f, 17);
  for (const FilterType type : {FilterType::Lowpass, FilterType::Highpass, FilterType::Bandpass}) {
    for (const float resonance : {0.0f, 0.5f, 1.0f}) {
      FilterProcessor f(48000);
      for (int step = 0; step <= 400; ++step) {
        // Triangle from 0 up to 1 at step 200 and back to 0 at step 400, so the cutoff goes from
        // 20 Hz to 20 kHz and returns.
        const float t = static_cast<float>(step <= 200 ? step : 400 - step) / 200.0f;
        f.set_state(FilterState{20.0f * std::pow(1000.0f, t), resonance, type, true});
        expect_bounded(f, in, "turn");
      }
    }
  }
}

TEST(FilterProcessor, JumpingBetweenSettingsStaysFinite) {
  // Abrupt jumps (resonance 0 to 1 in one block) make transients, but never
  // leave the memory non-finite, and the filter settles afterwards.
  const auto in = noise(128, 1.0f, 17);
  FilterProcessor f(48000);
  for (int step = 0; step < 600; ++step) {
    const auto type = static_cast<FilterType>(step % 3);
    // 37 shares no factor with 200, so every 200 steps visit each of the 200 cutoffs once in
    // scattered order: 20 Hz, then about 3735 Hz. Over 600 steps each type meets each cutoff once.
    const float cutoff = 20.0f + 19980.0f * static_cast<float>((step * 37) % 200) / 199.0f;
    f.set_state(FilterState{cutoff, static_cast<float>(step % 11) / 10.0f, type, true});
    for (float x : in) {
      ASSERT_TRUE(std::isfinite(f.process_sample(0, x)));
      ASSERT_TRUE(std::isfinite(f.process_sample(1, x)));
    }
  }
  f.set_state(FilterState{20000.0f, 1.0f, FilterType::Highpass, true});
  // Silence lets the left channel's transient decay before the peak limit is applied again; during
  // the jumps only finiteness was required.
  for (int i = 0; i < 4800; ++i) f.process_sample(0, 0.0f);
  expect_bounded(f, noise(4800, 1.0f, 18), "settled");
}

TEST(FilterProcessor, HoldsAtOtherSampleRatesAndOutOfRangeSettings) {
  const auto in = noise(2400, 1.0f, 19);
  for (const std::uint32_t rate : {8000u, 22050u, 44100u, 96000u}) {
    // Includes cutoffs above half the sample rate, such as 20000 Hz at a rate of 8000, as well as
    // negative and NaN values. None of them may make the output non-finite.
    for (const float cutoff : {1.0f, 5000.0f, 20000.0f, 1e9f, -5.0f, NAN}) {
      for (const float resonance : {-1.0f, 0.5f, 3.0f, NAN}) {
        auto f = make(FilterType::Highpass, cutoff, resonance, rate);
        expect_bounded(f, in, "rate");
      }
    }
  }
}

TEST(FilterProcessor, ClampsCutoffTo20To20000AndResonanceTo0To1) {
  const auto in = noise(2000, 0.5f, 21);
  struct Case {
    float given_cutoff, given_res, cutoff, res;
  };
  // Each case pushes one parameter out of range and must match, sample for sample, a filter set to
  // the limit itself.
  for (const Case c : {Case{5.0f, 0.3f, 20.0f, 0.3f}, Case{90000.0f, 0.3f, 20000.0f, 0.3f},
                       Case{800.0f, -2.0f, 800.0f, 0.0f}, Case{800.0f, 4.0f, 800.0f, 1.0f}}) {
    auto a = make(FilterType::Bandpass, c.given_cutoff, c.given_res);
    auto b = make(FilterType::Bandpass, c.cutoff, c.res);
    EXPECT_EQ(run_dual_mono(a, in), run_dual_mono(b, in)) << c.given_cutoff << " " << c.given_res;
  }
}

TEST(FilterProcessor, NonFiniteMemoryIsClearedAndTheFilterCarriesOn) {
  auto f = make(FilterType::Lowpass, 500.0f, 0.2f);
  // Fills the memory with non-zero values first, so that the later match with a fresh filter
  // proves it was cleared.
  for (float x : sine(100.0, 1000, 0.5f)) f.process_sample(0, x);
  EXPECT_EQ(f.process_sample(0, NAN), 0.0f);
  EXPECT_EQ(f.process_sample(0, INFINITY), 0.0f);
  // Starts again from zeroed memory: same as a fresh filter.
  auto fresh = make(FilterType::Lowpass, 500.0f, 0.2f);
  for (float x : sine(100.0, 500, 0.5f)) {
    const float got = f.process_sample(0, x);
    ASSERT_TRUE(std::isfinite(got));
    ASSERT_EQ(got, fresh.process_sample(0, x));
  }
}

TEST(FilterProcessor, ChannelsKeepSeparateMemoryAndOnlyBitZeroCounts) {
  auto f = make(FilterType::Lowpass, 500.0f, 0.2f);
  auto g = make(FilterType::Lowpass, 500.0f, 0.2f);
  const auto in = noise(500, 0.5f, 23);
  // Alternating channels 0 and 2 on f must equal a steady channel 0 on g, which holds only if both
  // numbers select the same memory.
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Channel 2 is the left channel again, channel 3 the right.
    ASSERT_EQ(f.process_sample(i % 2 == 0 ? 0 : 2, in[i]), g.process_sample(0, in[i]));
    ASSERT_EQ(f.process_sample(3, 0.0f), 0.0f);  // silence in, silence out on the right
  }
}

TEST(FilterProcessor, DisabledKeepsItsMemory) {
  auto f = make(FilterType::Lowpass, 500.0f, 0.2f);
  auto g = make(FilterType::Lowpass, 500.0f, 0.2f);
  const auto in = noise(600, 0.5f, 29);
  for (std::size_t i = 0; i < 300; ++i) {
    f.process_sample(0, in[i]);
    g.process_sample(0, in[i]);
  }
  auto off = f.state();
  off.enabled = false;
  f.set_state(off);
  // The sample passed while off must neither be altered nor enter the memory; otherwise f would
  // drift from g, which never paused.
  EXPECT_EQ(f.process_sample(0, 0.25f), 0.25f);
  off.enabled = true;
  f.set_state(off);
  for (std::size_t i = 300; i < 600; ++i) ASSERT_EQ(f.process_sample(0, in[i]), g.process_sample(0, in[i]));
}

TEST(FilterType, CodesAndNames) {
  EXPECT_EQ(filter_type_from_code(0), FilterType::Lowpass);
  EXPECT_EQ(filter_type_from_code(1), FilterType::Highpass);
  EXPECT_EQ(filter_type_from_code(2), FilterType::Bandpass);
  // Unknown numeric codes fall back to lowpass, whereas unknown names give an empty optional, and
  // names are case-sensitive.
  EXPECT_EQ(filter_type_from_code(3), FilterType::Lowpass);
  EXPECT_EQ(filter_type_from_code(255), FilterType::Lowpass);
  EXPECT_EQ(code(FilterType::Bandpass), 2);
  EXPECT_EQ(to_string(FilterType::Highpass), "highpass");
  EXPECT_EQ(*filter_type_from_string("bandpass"), FilterType::Bandpass);
  EXPECT_FALSE(filter_type_from_string("Lowpass").has_value());
}

}  // namespace
}  // namespace torvex::effects::filter
