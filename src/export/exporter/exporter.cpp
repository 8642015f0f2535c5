/*
 * Helpers for writing exports: number, base64, identifier and date text, the choice of output
 * folder, the mapping of playlist members to track positions, and console output. The functions
 * share no changing state and can be called in any order. The date helpers build on utc_now, which
 * splits one clock reading into a calendar date and the seconds of that day.
 */
#include "exporter/exporter.h"

#include <openssl/evp.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "foundation/numbers.h"
#include "foundation/time.h"

namespace torvex::exports {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Result;

namespace {
constexpr std::array<ExportFormat, 4> kFormats = {ExportFormat::Rekordbox, ExportFormat::Serato,
                                                  ExportFormat::Traktor, ExportFormat::EngineDJ};
}  // namespace

std::span<const ExportFormat> all_formats() noexcept { return kFormats; }

std::string_view debug_name(ExportFormat format) noexcept {
  switch (format) {
    case ExportFormat::Rekordbox: return "Rekordbox";
    case ExportFormat::Serato: return "Serato";
    case ExportFormat::Traktor: return "Traktor";
    case ExportFormat::EngineDJ: return "EngineDJ";
  }
  return "Rekordbox";
}

// NaN and infinities get fixed spellings before to_chars. The buffer holds a sign, 309 digits, the
// point and 89 decimals (1 + 309 + 1 + 89 = 400), so decimals must stay at or below 89 to fit
// every double.
std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The largest double has 309 integer digits.
  char digits[400];
  const auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  return std::string(digits, r.ptr);
}

std::int64_t whole_seconds(double seconds) noexcept { return foundation::saturating_round<std::int64_t>(seconds); }

std::string base64(std::string_view bytes) {
  if (bytes.empty()) return {};
  // EVP_EncodeBlock writes 4 characters per 3 bytes and a terminating NUL.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // Cuts off the NUL: 5 bytes need 4 * 2 + 1 = 9 characters of room and give a text of 8.
  text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return text;
}

std::string uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters of text plus the terminating NUL that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

UtcClock utc_now() {
  const foundation::UnixInstant now = foundation::now_instant();
  std::int64_t days = now.seconds / 86400;
  std::int64_t rest = now.seconds % 86400;
  // Division rounds toward zero, so times before 1970 need a step back: -1 second gives day 0 and
  // rest -1, corrected to day -1 and second 86399.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const foundation::CivilDate date = foundation::civil_from_days(days);
  return UtcClock{static_cast<int>(date.year), date.month, date.day, rest};
}

std::string date_text(const UtcClock& clock, char separator) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d%c%02u%c%02u", clock.year, separator, clock.month, separator, clock.day);
  return text;
}

std::string utc_timestamp() {
  // Date and time come from one reading, so they cannot disagree around midnight. Second 3725 of
  // the day prints as 01:02:05.
  const UtcClock now = utc_now();
  char time[40];
  std::snprintf(time, sizeof time, " %02lld:%02lld:%02lld", static_cast<long long>(now.seconds_of_day / 3600),
                static_cast<long long>(now.seconds_of_day / 60 % 60), static_cast<long long>(now.seconds_of_day % 60));
  return date_text(now, '-') + time;
}

Result<fs::path> output_folder(const fs::path& output_path) {
  std::error_code ec;
  // An existing folder is used as it is; anything else is taken as a file name whose parent is
  // wanted.
  if (fs::is_directory(output_path, ec)) return output_path;
  // The parent as a component walk sees it: repeated and trailing
  // separators and inner "." make no component, and a path that is empty or
  // only a root has no parent.
  std::vector<fs::path> parts;
  bool first = true;
  for (const fs::path& part : output_path.relative_path()) {
    const bool keep = !part.empty() && (part != "." || (first && !output_path.has_root_directory()));
    if (keep) parts.push_back(part);
    first = false;
  }
  if (parts.empty()) return Error("Invalid output path");
  fs::path parent = output_path.root_path();
  // Leaves out the last component: "/a/b/x" gives "/a/b", and a bare "x" gives an empty path,
  // which stands for the working folder.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  return parent;
}

std::vector<std::size_t> resolve_members(std::span<const std::int64_t> members, std::size_t track_count) {
  std::vector<std::size_t> found;
  found.reserve(members.size());
  for (const std::int64_t p : members) {
    // Drops positions outside the track list but keeps order and repeats: 2, -1, 0, 2, 9 with
    // three tracks gives 2, 0, 2.
    if (p >= 0 && static_cast<std::uint64_t>(p) < track_count) found.push_back(static_cast<std::size_t>(p));
  }
  return found;
}

void print_line(std::string_view line) noexcept {
  std::string whole(line);
  whole += '\n';
  // Text still in the stdio buffer must go out first, because write below bypasses that buffer and
  // would overtake it.
  std::fflush(stdout);
  std::size_t done = 0;
  while (done < whole.size()) {
    // write may take only part of the line, so the loop goes on from done. An interrupted call is
    // repeated; any other error drops the rest without a report.
    const ssize_t n = ::write(STDOUT_FILENO, whole.data() + done, whole.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace torvex::exports
