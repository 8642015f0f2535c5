/*
 * Pins the numeric conversions at their edges: floating point to integer casts, seconds to frame
 * counts, and the two styles of writing a number as text. The tests compare exact results for
 * literal inputs, so a change in rounding, clamping or digit choice shows at once. They share no
 * state and can run in any order.
 */
#include "foundation/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace torvex::foundation {
namespace {

TEST(SaturatingCast, ClampsAtTheBoundsAndMapsNanToZero) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(saturating_cast<std::int32_t>(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_cast<std::int64_t>(inf), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::int64_t>(-inf), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturating_cast<std::uint64_t>(-5.0), 0u);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(std::numeric_limits<double>::quiet_NaN()), 0);
  // In-range values lose their fraction toward zero: -2.9 gives -2, where rounding down or to the
  // nearest would give -3.
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.9), -2);
  EXPECT_EQ(saturating_cast<std::uint8_t>(300.0f), 255);
  // 2^63 is the first double past int64's maximum.
  EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854775808.0), std::numeric_limits<std::int64_t>::max());
  // Doubles just below 2^63 lie 1024 apart, so this is 2^63 - 1024, the largest double that int64
  // can hold. It must convert exactly and not be caught by the clamp.
  EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854774784.0), 9223372036854774784LL);
}

TEST(SecondsToFrames, RoundsHalfAwayFromZeroAndClampsNegativesAndNan) {
  EXPECT_EQ(seconds_to_frames(1.0), 48000u);
  EXPECT_EQ(seconds_to_frames(-3.0), 0u);
  EXPECT_EQ(seconds_to_frames(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(seconds_to_frames(0.5 / 48000.0), 1u);  // exactly half a frame
  EXPECT_EQ(seconds_to_frames(0.49 / 48000.0), 0u);
}

TEST(FormatFloat, WritesShortestRoundTripTextWithAFraction) {
  EXPECT_EQ(format_f32(123.456f), "123.456");
  // Widened to double, 123.456f is no longer the double nearest to 123.456, so its shortest text
  // is longer. Sending floats through format_f64 would bring out these extra digits.
  EXPECT_EQ(format_f64(static_cast<double>(123.456f)), "123.45600128173828");
  EXPECT_EQ(format_f32(128.0f), "128.0");
  EXPECT_EQ(format_f64(0.0), "0.0");
  EXPECT_EQ(format_f64(-2.5), "-2.5");
  EXPECT_EQ(format_f64(1e300), "1e+300");
  EXPECT_EQ(format_f32(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(format_f64(std::numeric_limits<double>::quiet_NaN()), "null");
}

TEST(FormatDecimal, WritesShortestRoundTripTextWithoutExponentOrWholeFraction) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{12.5, "12.5"}, Case{12.0, "12"}, Case{0.0, "0"}, Case{2.0, "2"}, Case{-0.001, "-0.001"},
                        Case{1e21, "1000000000000000000000"}, Case{1.5e-7, "0.00000015"},
                        Case{0.1 + 0.2, "0.30000000000000004"}, Case{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                        Case{-std::numeric_limits<double>::infinity(), "-inf"}}) {
    EXPECT_EQ(format_decimal(c.value), c.text);
    if (std::isfinite(c.value)) {
      // Comparing with == proves that no digit was lost. Non-finite values are left out because
      // NaN is unequal even to itself.
      EXPECT_EQ(std::stod(format_decimal(c.value)), c.value);
    }
  }
}

}  // namespace
}  // namespace torvex::foundation
