/*
 * Checks RFC 3339 text in both directions: an instant, held as seconds and nanoseconds since 1970,
 * is written in UTC, and text with an offset is read back to an instant. A round trip, which
 * includes the current time, ties the two together.
 */
#include "foundation/time.h"

#include <gtest/gtest.h>

#include <regex>

namespace torvex::foundation {
namespace {

// The fraction has 0, 3, 6 or 9 digits: 120'000'000 ns becomes .120 and not .12, while 5 ns needs
// all nine.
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

TEST(Rfc3339, ReadsOffsetsAndFractionsAndRefusesOtherText) {
  struct Case {
    const char* text;
    std::optional<UnixInstant> expected;
  };
  // The offset is subtracted: 23:30 at -02:00 is 01:30 UTC the next day, 30600 seconds before the
  // 10:00 of the first row. Instants before 1970 have negative seconds. The refused rows have a
  // day the calendar lacks, no offset, no seconds, a point without digits, a trailing space, or no
  // date at all.
  const Case cases[] = {
      {"2024-02-01T10:00:00Z", UnixInstant{1'706'781'600, 0}},
      {"2024-02-01T10:00:00+00:00", UnixInstant{1'706'781'600, 0}},
      {"2024-01-31T23:30:00-02:00", UnixInstant{1'706'751'000, 0}},
      {"2024-02-01t10:00:00.25z", UnixInstant{1'706'781'600, 250'000'000}},
      {"1969-12-31T23:59:59Z", UnixInstant{-1, 0}},
      {"2024-02-30T10:00:00Z", std::nullopt},
      {"2024-02-01T10:00:00", std::nullopt},
      {"2024-02-01T10:00Z", std::nullopt},
      {"2024-02-01T10:00:00.Z", std::nullopt},
      {"2024-02-01T10:00:00Z ", std::nullopt},
      {"not a date", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
}

TEST(Rfc3339, FormattedInstantsReadBack) {
  for (const auto& instant : {UnixInstant{0, 0}, UnixInstant{1'765'825'072, 123'456'000}, now_instant()}) {
    EXPECT_EQ(parse_rfc3339(format_rfc3339(instant.seconds, instant.nanoseconds)), instant);
  }
  EXPECT_EQ(civil_from_days(days_from_civil(2024, 2, 29)).day, 29u);
}

}  // namespace
}  // namespace torvex::foundation
