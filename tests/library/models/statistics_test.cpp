/*
 * Checks that a cached statistics record lives for 86400 seconds, and that its validity is decided
 * on whole seconds, with the expiry second itself already outside.
 */
#include "models/statistics.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/time.h"

namespace torvex::models {
namespace {

TEST(StatisticsCacheRecord, IsValidUntilTheSecondOfItsExpiryBegins) {
  const auto cache = StatisticsCache::make("library_statistics", "default", "{}", 3);
  EXPECT_FALSE(cache.id);
  const auto made = foundation::parse_rfc3339(cache.calculated_at);
  const auto expires = foundation::parse_rfc3339(cache.expires_at);
  ASSERT_TRUE(made && expires);
  EXPECT_EQ(expires->seconds - made->seconds, 86400);
  EXPECT_EQ(expires->nanoseconds, made->nanoseconds);
  EXPECT_TRUE(cache.is_valid());
  EXPECT_TRUE(cache.is_valid_at(expires->seconds - 1));
  EXPECT_FALSE(cache.is_valid_at(expires->seconds)) << "fractions are ignored on both sides";
  EXPECT_FALSE(cache.is_valid_at(made->seconds + 86400)) << "24 hours later";

  // With an expiry of 12:00:00.700 the record is valid at 11:59:59 and invalid at 12:00:00,
  // because the 0.7 seconds are dropped.
  StatisticsCache fraction = cache;
  fraction.expires_at = "2024-02-01T12:00:00.700+00:00";
  const std::int64_t noon = foundation::parse_rfc3339("2024-02-01T12:00:00Z")->seconds;
  EXPECT_TRUE(fraction.is_valid_at(noon - 1));
  EXPECT_FALSE(fraction.is_valid_at(noon));
  // An expiry that cannot be parsed counts as expired.
  fraction.expires_at = "tomorrow";
  EXPECT_FALSE(fraction.is_valid());
}

}  // namespace
}  // namespace torvex::models
