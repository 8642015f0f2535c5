/*
 * Converts between instants, calendar dates and RFC 3339 text. Writing goes through gmtime_r,
 * while reading checks the text field by field with a shared position and then counts days
 * arithmetically, so the process's time zone plays no part in either. An instant is a count of
 * seconds plus a non-negative nanosecond part, also before 1970.
 */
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
  // Whole seconds get no fraction. Otherwise the coarsest exact unit wins: 250'000'000 gives
  // ".250", 1'500'000 gives ".001500".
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

UnixInstant now_instant() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return UnixInstant{ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec)};
}

// Howard Hinnant's civil-date algorithms.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept {
  // Years are counted from March, so that a leap day falls at the end: January and February belong
  // to the year before.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // lands in era -1 with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. For that date y is
  // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Undoes days_from_civil step by step: day 0 gives doe 135080, yoe 369, doy 306 and mp 10, hence 1
// January, and the year goes up by one to 1970.
CivilDate civil_from_days(std::int64_t days) noexcept {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  return CivilDate{y, m, d};
}

namespace {

// Takes exactly count digits, without sign or spaces. On failure pos and out keep their values.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, unsigned& out) {
  if (pos + count > text.size()) return false;
  unsigned v = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const char c = text[pos + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  out = v;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

bool leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<UnixInstant> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') || !read_digits(text, pos, 2, month) ||
      !expect(text, pos, '-') || !read_digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') || !read_digits(text, pos, 2, minute) ||
      !expect(text, pos, ':') || !read_digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  // The month is tested before the day, because days_in_month relies on it.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    std::uint32_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // The first digit is worth 100'000'000 ns, so ".25" gives 250'000'000. Digits past the ninth
      // are consumed but dropped, without rounding.
      if (digits < 9) {
        nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
        scale /= 10;
      }
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    unsigned oh = 0, om = 0;
    if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ':') || !read_digits(text, pos, 2, om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (negative ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
  } else {
    // Without an offset the text does not fix an instant, so it is refused.
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // A leap second reads as the last second of its minute.
  const unsigned sec = second == 60 ? 59 : second;
  const std::int64_t days = days_from_civil(year, month, day);
  const std::int64_t local = days * 86400 + hour * 3600 + minute * 60 + sec;
  // The offset is how far local time runs ahead of UTC, so it is subtracted: 23:30 at -02:00
  // becomes 01:30 UTC the next day.
  return UnixInstant{local - offset, nanos};
}

std::int64_t now_unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace torvex::foundation
