#include "foundation/time.h"

#include <fmt/format.h>

#include <chrono>

namespace torvex::foundation {

std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanoseconds == 0) {
  } else if (nanoseconds % 1'000'000 == 0) {
    out += fmt::format(".{:03}", nanoseconds / 1'000'000);
  } else if (nanoseconds % 1'000 == 0) {
    out += fmt::format(".{:06}", nanoseconds / 1'000);
  } else {
    out += fmt::format(".{:09}", nanoseconds);
  }
  out += "+00:00";
  return out;
}

std::string now_rfc3339() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return format_rfc3339(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

std::int64_t now_unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace torvex::foundation
