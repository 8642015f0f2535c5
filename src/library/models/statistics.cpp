/*
 * Turns the statistics document into JSON text and back, and stamps the cache record that carries
 * such text with its expiry. Validity is judged from the stored expiry text alone, so a record
 * read back later needs no other state.
 */
#include "models/statistics.h"

#include <utility>

#include "foundation/time.h"
#include "strict_json/record_reader.h"

namespace torvex::models {

// The foundation:: qualifier matters: unqualified, the call would pick this very function and
// recurse without end.
std::string to_json_text(const LibraryStatistics& stats) { return foundation::to_json_text(stats); }

foundation::Result<LibraryStatistics> read_library_statistics(std::string_view text) {
  return strict_json::read_record_text<LibraryStatistics>(text);
}

StatisticsCache StatisticsCache::make(std::string stat_type, std::string cache_key, std::string data_json,
                                      std::int64_t track_count) {
  const auto now = foundation::now_instant();
  StatisticsCache out;
  out.stat_type = std::move(stat_type);
  out.cache_key = std::move(cache_key);
  out.data_json = std::move(data_json);
  out.track_count = track_count;
  out.calculated_at = foundation::format_rfc3339(now.seconds, now.nanoseconds);
  out.expires_at = foundation::format_rfc3339(now.seconds + kStatisticsCacheLifetimeSeconds, now.nanoseconds);
  return out;
}

bool StatisticsCache::is_valid() const { return is_valid_at(foundation::now_instant().seconds); }

bool StatisticsCache::is_valid_at(std::int64_t now_unix_seconds) const {
  const auto expiry = foundation::parse_rfc3339(expires_at);
  // Fractions are dropped and the comparison is strict: with an expiry of 12:00:00.9, the record
  // is already invalid at 12:00:00.
  return expiry && now_unix_seconds < expiry->seconds;
}

}  // namespace torvex::models
