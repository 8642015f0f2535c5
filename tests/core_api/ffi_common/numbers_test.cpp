/*
 * Checks how doubles are narrowed to floats, frame counts and integers when they do not fit.
 * Converting an out-of-range double directly is undefined in C++, so the helpers must settle such
 * values first, each with its own rule for NaN.
 */
#include "ffi_common/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace torvex::ffi {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(BoundaryNumbers, DoublesNarrowToClampedFloatsWithoutUndefinedCasts) {
  struct Case {
    double in;
    float out;
  };
  // NaN lands on the lower bound, here -1, and both infinities on the nearer bound.
  for (const Case& c : {Case{0.5, 0.5f}, Case{2.5, 1.0f}, Case{-3.0, -1.0f}, Case{kNaN, -1.0f}, Case{kInf, 1.0f},
                        Case{-kInf, -1.0f}, Case{1e300, 1.0f}, Case{-1e300, -1.0f}}) {
    EXPECT_EQ(clamped_f32(c.in, -1.0f, 1.0f), c.out) << c.in;
  }
}

TEST(BoundaryNumbers, SaturatingNarrowingKeepsNaNAndInfinitiesAndCapsHugeValues) {
  EXPECT_TRUE(std::isnan(saturating_f32(kNaN)));
  EXPECT_EQ(saturating_f32(kInf), std::numeric_limits<float>::infinity());
  // A huge finite value stops at the largest float and does not turn into infinity.
  EXPECT_EQ(saturating_f32(1e300), std::numeric_limits<float>::max());
  EXPECT_EQ(saturating_f32(-1e300), -std::numeric_limits<float>::max());
  EXPECT_EQ(saturating_f32(0.25), 0.25f);
}

TEST(BoundaryNumbers, SecondsAndIntegersSaturate) {
  EXPECT_EQ(seconds_to_frames(kNaN), 0u);
  EXPECT_EQ(seconds_to_frames(-5.0), 0u);
  EXPECT_EQ(seconds_to_frames(1e300), std::numeric_limits<std::uint64_t>::max());
  // At 48000 frames per second, 1.5 s is 72000 frames; NaN and negative times count as frame 0.
  EXPECT_EQ(seconds_to_frames(1.5), 72000u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(-1.0), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(1e20), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(saturating_cast<std::uint8_t>(kNaN), 0u);
}

}  // namespace
}  // namespace torvex::ffi
