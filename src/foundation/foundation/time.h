#pragma once

// Time stamps as the library stores them: RFC 3339 in UTC with the numeric
// offset "+00:00" (never "Z") and as many fractional-second digits as the
// clock gives (none, 3, 6 or 9).

#include <compare>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace torvex::foundation {

// The current UTC time as RFC 3339 text. Any thread.
std::string now_rfc3339();

// The given instant (seconds and nanoseconds since the Unix epoch, UTC) as
// RFC 3339 text. The fraction is dropped when zero and otherwise written with
// 3, 6 or 9 digits, the fewest that hold it exactly.
std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds);

// An instant as seconds and nanoseconds since the Unix epoch, UTC.
struct UnixInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  auto operator<=>(const UnixInstant&) const = default;
};

// The current UTC time. Any thread.
UnixInstant now_instant();

// Reads an RFC 3339 date-time with its offset ("2024-02-01T10:00:00Z",
// "2024-01-31T23:30:00.25-02:00"): date and time to the second with "T" (or
// "t" or a space) between them, an optional fraction of up to nine digits,
// then "Z", "z" or a numeric offset. Absent for any other text or a field
// out of range.
std::optional<UnixInstant> parse_rfc3339(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept;
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
};
CivilDate civil_from_days(std::int64_t days) noexcept;

// Milliseconds since the Unix epoch.
std::int64_t now_unix_ms();

}  // namespace torvex::foundation
