#include "foundation/time.h"

#include <gtest/gtest.h>

#include <regex>

namespace torvex::foundation {
namespace {

TEST(Rfc3339, UsesTheFewestFractionDigitsThatHoldTheInstant) {
  const std::int64_t t = 1'765'825'072;  // 2025-12-15T18:57:52Z
  EXPECT_EQ(format_rfc3339(t, 0), "2025-12-15T18:57:52+00:00");
  EXPECT_EQ(format_rfc3339(t, 120'000'000), "2025-12-15T18:57:52.120+00:00");
  EXPECT_EQ(format_rfc3339(t, 123'456'000), "2025-12-15T18:57:52.123456+00:00");
  EXPECT_EQ(format_rfc3339(t, 123'456'789), "2025-12-15T18:57:52.123456789+00:00");
  EXPECT_EQ(format_rfc3339(0, 5), "1970-01-01T00:00:00.000000005+00:00");
}

TEST(Rfc3339, NowIsUtcWithANumericOffset) {
  const std::string now = now_rfc3339();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
      << now;
}

}  // namespace
}  // namespace torvex::foundation
