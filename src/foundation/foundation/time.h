#pragma once

// Time stamps as the library stores them: RFC 3339 in UTC with the numeric
// offset "+00:00" (never "Z") and as many fractional-second digits as the
// clock gives (none, 3, 6 or 9).

#include <cstdint>
#include <ctime>
#include <string>

namespace torvex::foundation {

// The current UTC time as RFC 3339 text. Any thread.
std::string now_rfc3339();

// The given instant (seconds and nanoseconds since the Unix epoch, UTC) as
// RFC 3339 text. The fraction is dropped when zero and otherwise written with
// 3, 6 or 9 digits, the fewest that hold it exactly.
std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds);

// Milliseconds since the Unix epoch.
std::int64_t now_unix_ms();

}  // namespace torvex::foundation
