/*
 * Pins how one knob position from -1 to 1 becomes an optional filter: the left side a lowpass
 * falling from 20 kHz to 200 Hz, the right a highpass rising from 20 Hz to 8 kHz.
 */
#include "effects/dj_filter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace torvex::dj_filter {
namespace {

using effects::filter::FilterType;

TEST(DjFilter, DeadZoneAroundCentreGivesNoFilter) {
  // NaN must land in the dead zone too, so a bad knob value yields no filter.
  for (const double x : {0.0, 0.04, -0.04, 0.0499, -0.0499, std::nan("")}) EXPECT_FALSE(setting(x).has_value()) << x;
}

TEST(DjFilter, KnobEndsAndBeyond) {
  struct Case {
    double x;
    FilterType type;
    double cutoff;
  };
  for (const Case c : {Case{-1.0, FilterType::Lowpass, 200.0}, Case{1.0, FilterType::Highpass, 8000.0},
                       Case{-3.0, FilterType::Lowpass, 200.0}, Case{3.0, FilterType::Highpass, 8000.0},
                       Case{-0.05, FilterType::Lowpass, 20000.0}, Case{0.05, FilterType::Highpass, 20.0},
                       Case{-HUGE_VAL, FilterType::Lowpass, 200.0}}) {
    const auto s = setting(c.x);
    ASSERT_TRUE(s.has_value()) << c.x;
    EXPECT_EQ(s->filter_type, c.type) << c.x;
    EXPECT_NEAR(s->cutoff_hz, c.cutoff, c.cutoff * 1e-12) << c.x;
  }
}

// The sweep starts at 0.05, so 0.525 is (0.525 - 0.05) / 0.95 = 0.5 of the way: 20 * sqrt(8000 /
// 20) = 400 Hz.
TEST(DjFilter, CutoffIsExponentialInTheKnob) {
  // Half-way through each side: the geometric mean of its end points.
  EXPECT_NEAR(setting(-0.525)->cutoff_hz, 2000.0, 1e-9);
  EXPECT_NEAR(setting(0.525)->cutoff_hz, 400.0, 1e-9);
  double previous = 1e9;
  for (int i = 5; i <= 100; ++i) {
    const double c = setting(-i / 100.0)->cutoff_hz;
    EXPECT_LT(c, previous);
    previous = c;
  }
}

}  // namespace
}  // namespace torvex::dj_filter
