/*
 * Checks a memoryless hard clip to plus or minus the ceiling, whose default is -1 dB: 10^(-1/20) =
 * 0.8912509.
 */
#include "effects/limiter.h"

#include <gtest/gtest.h>

namespace torvex::effects::limiter {
namespace {

TEST(Limiter, ClampsToTheCeilingOnBothSides) {
  const LimiterState state;
  EXPECT_EQ(state.ceiling, 0.8912509f);
  EXPECT_EQ(limit_sample(state, 0.5f), 0.5f);
  EXPECT_EQ(limit_sample(state, 1.5f), 0.8912509f);
  EXPECT_EQ(limit_sample(state, -7.0f), -0.8912509f);
  // A ceiling of zero silences everything.
  EXPECT_EQ(limit_sample(LimiterState{0.0f}, 0.3f), 0.0f);
}

}  // namespace
}  // namespace torvex::effects::limiter
