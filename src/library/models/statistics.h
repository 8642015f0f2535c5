#pragma once

// The library statistics document: one summary of the whole library (totals,
// a tempo histogram, keys with their Camelot codes, genres, an energy
// histogram, the additions per month and the most played tracks), and the
// record under which the library keeps one such document for a day. The
// statistics calculators (statistics/statistics.h) compute the document; the
// library database caches it.
//
// Documents are written as compact JSON with their keys in declared order,
// floats in their shortest form with a decimal point ("10.0") and non-finite
// floats as null. The reader takes back exactly that form: an object or an
// array of the values in key order per record, unknown keys skipped, a
// repeated or missing required key refused. Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "foundation/result.h"

namespace torvex::models {

struct BpmBin {
  double range_start = 0.0;
  double range_end = 0.0;
  std::uint64_t count = 0;
  double percentage = 0.0;  // of the tracks with a tempo, 0..100

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("range_start", s.range_start);
    v("range_end", s.range_end);
    v("count", s.count);
    v("percentage", s.percentage);
  }
  bool operator==(const BpmBin&) const = default;
};

struct BpmDistribution {
  double bin_size = 0.0;
  std::vector<BpmBin> bins;  // occupied bins, ascending
  std::uint64_t tracks_with_bpm = 0;
  std::uint64_t tracks_without_bpm = 0;
  std::optional<double> avg_bpm;
  std::optional<double> min_bpm;
  std::optional<double> max_bpm;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("bin_size", s.bin_size);
    v("bins", s.bins);
    v("tracks_with_bpm", s.tracks_with_bpm);
    v("tracks_without_bpm", s.tracks_without_bpm);
    v("avg_bpm", s.avg_bpm);
    v("min_bpm", s.min_bpm);
    v("max_bpm", s.max_bpm);
  }
  bool operator==(const BpmDistribution&) const = default;
};

struct KeyEntry {
  std::string key;      // as stored on the tracks
  std::string camelot;  // its Camelot code, or "Unknown"
  std::uint64_t count = 0;
  double percentage = 0.0;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("key", s.key);
    v("camelot", s.camelot);
    v("count", s.count);
    v("percentage", s.percentage);
  }
  bool operator==(const KeyEntry&) const = default;
};

struct KeyDistribution {
  std::vector<KeyEntry> keys;  // most frequent first; ties in no set order
  std::uint64_t tracks_with_key = 0;
  std::uint64_t tracks_without_key = 0;
  std::optional<std::string> most_common_key;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("keys", s.keys);
    v("tracks_with_key", s.tracks_with_key);
    v("tracks_without_key", s.tracks_without_key);
    v("most_common_key", s.most_common_key);
  }
  bool operator==(const KeyDistribution&) const = default;
};

struct GenreEntry {
  std::string genre;
  std::uint64_t count = 0;
  double percentage = 0.0;
  double total_duration_seconds = 0.0;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("genre", s.genre);
    v("count", s.count);
    v("percentage", s.percentage);
    v("total_duration_seconds", s.total_duration_seconds);
  }
  bool operator==(const GenreEntry&) const = default;
};

struct GenreBreakdown {
  std::vector<GenreEntry> genres;  // most frequent first; ties in no set order
  std::uint64_t tracks_with_genre = 0;
  std::uint64_t tracks_without_genre = 0;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("genres", s.genres);
    v("tracks_with_genre", s.tracks_with_genre);
    v("tracks_without_genre", s.tracks_without_genre);
  }
  bool operator==(const GenreBreakdown&) const = default;
};

struct EnergyBin {
  std::int32_t level = 1;  // 1..10
  std::uint64_t count = 0;
  double percentage = 0.0;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("level", s.level);
    v("count", s.count);
    v("percentage", s.percentage);
  }
  bool operator==(const EnergyBin&) const = default;
};

struct EnergyDistribution {
  std::vector<EnergyBin> bins;  // always levels 1..10
  std::uint64_t tracks_with_energy = 0;
  std::uint64_t tracks_without_energy = 0;
  std::optional<double> avg_energy;  // of the raw values, 0..1

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("bins", s.bins);
    v("tracks_with_energy", s.tracks_with_energy);
    v("tracks_without_energy", s.tracks_without_energy);
    v("avg_energy", s.avg_energy);
  }
  bool operator==(const EnergyDistribution&) const = default;
};

struct MonthlyEntry {
  std::int32_t year = 0;  // UTC calendar year
  std::uint32_t month = 1;
  std::uint64_t count = 0;
  double total_duration_seconds = 0.0;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("year", s.year);
    v("month", s.month);
    v("count", s.count);
    v("total_duration_seconds", s.total_duration_seconds);
  }
  bool operator==(const MonthlyEntry&) const = default;
};

struct TimelineStats {
  std::vector<MonthlyEntry> monthly_additions;  // oldest month first
  std::optional<std::string> first_track_added;
  std::optional<std::string> last_track_added;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("monthly_additions", s.monthly_additions);
    v("first_track_added", s.first_track_added);
    v("last_track_added", s.last_track_added);
  }
  bool operator==(const TimelineStats&) const = default;
};

struct TopTrack {
  std::int64_t track_id = 0;  // 0 for a track without id
  std::string title;
  std::string artist;
  std::int32_t play_count = 0;
  double duration = 0.0;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("track_id", s.track_id);
    v("title", s.title);
    v("artist", s.artist);
    v("play_count", s.play_count);
    v("duration", s.duration);
  }
  bool operator==(const TopTrack&) const = default;
};

struct LibraryStatistics {
  std::uint64_t total_tracks = 0;
  double total_duration_seconds = 0.0;
  std::int64_t total_size_bytes = 0;
  BpmDistribution bpm_distribution;
  KeyDistribution key_distribution;
  GenreBreakdown genre_breakdown;
  EnergyDistribution energy_distribution;
  TimelineStats timeline_stats;
  std::vector<TopTrack> top_tracks;  // at most 50
  std::string calculated_at;         // RFC 3339, UTC

  static constexpr std::string_view json_record_name = "LibraryStatistics";

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("total_tracks", s.total_tracks);
    v("total_duration_seconds", s.total_duration_seconds);
    v("total_size_bytes", s.total_size_bytes);
    v("bpm_distribution", s.bpm_distribution);
    v("key_distribution", s.key_distribution);
    v("genre_breakdown", s.genre_breakdown);
    v("energy_distribution", s.energy_distribution);
    v("timeline_stats", s.timeline_stats);
    v("top_tracks", s.top_tracks);
    v("calculated_at", s.calculated_at);
  }
  bool operator==(const LibraryStatistics&) const = default;
};

// How long a cached document stays valid: one day.
inline constexpr std::int64_t kStatisticsCacheLifetimeSeconds = 86400;

// The compact JSON text of the document.
std::string to_json_text(const LibraryStatistics& stats);
// Reads a document back; no partial result on failure.
foundation::Result<LibraryStatistics> read_library_statistics(std::string_view text);

// One stored statistics document with its expiry.
struct StatisticsCache {
  std::optional<std::int64_t> id;  // absent until stored
  std::string stat_type;           // "library_statistics"
  std::string cache_key;           // "default"
  std::string data_json;
  std::int64_t track_count = 0;  // library tracks when calculated
  std::string calculated_at;     // RFC 3339, UTC
  std::string expires_at;        // one day after calculated_at

  // A record made now: calculated_at and expires_at from one clock reading.
  static StatisticsCache make(std::string stat_type, std::string cache_key, std::string data_json,
                              std::int64_t track_count);

  // Whether the record has not expired: the current time in whole seconds is
  // earlier than expires_at in whole seconds. False when expires_at does not
  // read as RFC 3339.
  bool is_valid() const;
  // The same at a given time (seconds since the Unix epoch, UTC).
  bool is_valid_at(std::int64_t now_unix_seconds) const;

  bool operator==(const StatisticsCache&) const = default;
};

}  // namespace torvex::models
