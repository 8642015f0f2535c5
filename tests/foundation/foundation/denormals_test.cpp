/*
 * Checks that DenormalGuard turns on flush-to-zero for its own lifetime and then restores the
 * state it found. The mode belongs to the thread, so each test ends with it off again.
 */
#include "foundation/denormals.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

namespace torvex::foundation {
namespace {

// Read through volatiles so the compiler cannot fold the product at build
// time, where no control register applies.
float product(float a, float b) {
  volatile float x = a;
  volatile float y = b;
  return x * y;
}

constexpr float kSmallest = std::numeric_limits<float>::min();  // smallest normal, 1.2e-38

TEST(DenormalGuard, FlushesSubnormalResultsAndInputsWhileItLives) {
  if (!DenormalGuard::supported()) GTEST_SKIP() << "no flush-to-zero mode on this target";
  ASSERT_FALSE(DenormalGuard::flushing());
  // A quarter of the smallest normal float is still exactly representable, as a subnormal, which
  // proves that nothing is flushed yet.
  const float subnormal = product(kSmallest, 0.25f);
  ASSERT_EQ(std::fpclassify(subnormal), FP_SUBNORMAL);
  {
    const DenormalGuard guard;
    EXPECT_TRUE(DenormalGuard::flushing());
    EXPECT_EQ(product(kSmallest, 0.25f), 0.0f);  // a result below the normal range
    EXPECT_EQ(product(subnormal, 1.0f), 0.0f);   // a subnormal input
    // Results in the normal range must not change.
    EXPECT_EQ(product(kSmallest, 2.0f), 2.0f * kSmallest);
  }
  EXPECT_FALSE(DenormalGuard::flushing());
  EXPECT_EQ(product(kSmallest, 0.25f), subnormal);
}

TEST(DenormalGuard, PutsBackTheCallersRoundingMode) {
  const int before = std::fegetround();
  // On common processors rounding and flushing share one control register, so a careless write to
  // it would lose this setting.
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  {
    const DenormalGuard guard;
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
  }
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  // Later tests in the process expect the original rounding.
  std::fesetround(before);
}

TEST(DenormalGuard, NestedGuardsLeaveAFlushingThreadFlushing) {
  if (!DenormalGuard::supported()) GTEST_SKIP() << "no flush-to-zero mode on this target";
  {
    const DenormalGuard outer;
    {
      const DenormalGuard inner;
      EXPECT_TRUE(DenormalGuard::flushing());
    }
    // The inner guard found flushing on, so it must leave it on.
    EXPECT_TRUE(DenormalGuard::flushing());
    EXPECT_EQ(product(kSmallest, 0.25f), 0.0f);
  }
  EXPECT_FALSE(DenormalGuard::flushing());
}

}  // namespace
}  // namespace torvex::foundation
