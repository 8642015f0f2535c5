/*
 * Reduces a list of tracks to the figures of the library document. calculate_library_statistics
 * adds up the totals, hands the same span to the other calculators and stamps the time last; those
 * calculators do not depend on one another, so each can be called alone. Tracks lacking a tempo,
 * key, genre or energy are counted apart, and percentages are shares of the tracks that have the
 * value, not of the whole list. Keys and genres share group_by_text, while tempos and months are
 * gathered in ordered maps and energy in ten fixed slots.
 */
#include "statistics/statistics.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "camelot/camelot.h"
#include "foundation/numbers.h"
#include "foundation/time.h"

namespace torvex::statistics {

namespace {

// A total of zero would give NaN, so callers come here only once at least one track has been
// counted.
double percentage(std::uint64_t count, std::uint64_t total) {
  return static_cast<double>(count) / static_cast<double>(total) * 100.0;
}

// Groups the present texts of a field in first-seen order, so that entries
// with equal counts keep the order in which their text first appeared.
template <class Entry, class Text, class Add>
std::vector<Entry> group_by_text(std::span<const models::Track> tracks, Text text_of, Add add) {
  std::vector<Entry> entries;
  // Maps a text to its position in entries. Positions stay valid while the vector grows, where
  // pointers to its elements would not.
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& track : tracks) {
    const std::optional<std::string>& text = text_of(track);
    if (!text) continue;
    // For a known text emplace changes nothing and yields the stored position: "A", "B", "A" gives
    // 0, 1 and 0 again.
    auto [it, inserted] = index.emplace(*text, entries.size());
    if (inserted) entries.emplace_back();
    add(entries[it->second], *text, track);
  }
  // Sorting moves the entries, so the positions in index are stale from here on; it has to come
  // after the loop.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.count > b.count; });
  return entries;
}

}  // namespace

BpmDistribution calculate_bpm_distribution(std::span<const models::Track> tracks, double bin_size) {
  BpmDistribution out;
  out.bin_size = bin_size;
  std::vector<double> tempos;
  for (const auto& track : tracks) {
    if (track.bpm) tempos.push_back(static_cast<double>(*track.bpm));
  }
  out.tracks_with_bpm = tempos.size();
  out.tracks_without_bpm = tracks.size() - tempos.size();
  // Leaves average, minimum, maximum and bins at their defaults, and keeps front() and the
  // division below away from an empty list.
  if (tempos.empty()) return out;

  double sum = 0.0;
  double lo = tempos.front();
  double hi = tempos.front();
  std::map<std::int32_t, std::uint64_t> per_index;
  for (const double tempo : tempos) {
    sum += tempo;
    lo = std::min(lo, tempo);
    hi = std::max(hi, tempo);
    // A bin includes its start and excludes its end: with a bin size of 5, tempo 128 gives
    // floor(25.6) = 25, the bin from 125 to 130. Bins that no tempo falls into are not created.
    ++per_index[foundation::saturating_cast<std::int32_t>(std::floor(tempo / bin_size))];
  }
  out.avg_bpm = sum / static_cast<double>(tempos.size());
  out.min_bpm = lo;
  out.max_bpm = hi;
  for (const auto& [index, count] : per_index) {
    BpmBin bin;
    bin.range_start = bin_size * static_cast<double>(index);
    bin.range_end = bin.range_start + bin_size;
    bin.count = count;
    bin.percentage = percentage(count, out.tracks_with_bpm);
    out.bins.push_back(bin);
  }
  std::stable_sort(out.bins.begin(), out.bins.end(),
                   [](const BpmBin& a, const BpmBin& b) { return a.range_start < b.range_start; });
  return out;
}

KeyDistribution calculate_key_distribution(std::span<const models::Track> tracks) {
  KeyDistribution out;
  out.keys = group_by_text<KeyEntry>(
      tracks, [](const models::Track& t) -> const std::optional<std::string>& { return t.key; },
      [](KeyEntry& e, const std::string& key, const models::Track&) {
        // A count of zero marks an entry just created, so the key is stored and its Camelot code
        // looked up once per distinct key.
        if (e.count == 0) {
          e.key = key;
          e.camelot = camelot::key_to_camelot(key);
        }
        ++e.count;
      });
  // The percentages need the finished total, hence a second loop over the entries.
  for (const auto& e : out.keys) out.tracks_with_key += e.count;
  out.tracks_without_key = tracks.size() - out.tracks_with_key;
  for (auto& e : out.keys) e.percentage = percentage(e.count, out.tracks_with_key);
  // The entries are sorted by falling count, so the front is the most frequent key; on a tie, the
  // one seen first.
  if (!out.keys.empty()) out.most_common_key = out.keys.front().key;
  return out;
}

GenreBreakdown calculate_genre_breakdown(std::span<const models::Track> tracks) {
  GenreBreakdown out;
  out.genres = group_by_text<GenreEntry>(
      tracks, [](const models::Track& t) -> const std::optional<std::string>& { return t.genre; },
      [](GenreEntry& e, const std::string& genre, const models::Track& track) {
        if (e.count == 0) e.genre = genre;
        ++e.count;
        e.total_duration_seconds += track.duration;
      });
  for (const auto& e : out.genres) out.tracks_with_genre += e.count;
  out.tracks_without_genre = tracks.size() - out.tracks_with_genre;
  for (auto& e : out.genres) e.percentage = percentage(e.count, out.tracks_with_genre);
  return out;
}

EnergyDistribution calculate_energy_distribution(std::span<const models::Track> tracks) {
  EnergyDistribution out;
  std::array<std::uint64_t, 10> per_level{};
  double sum = 0.0;
  for (const auto& track : tracks) {
    if (!track.energy) continue;
    ++out.tracks_with_energy;
    sum += *track.energy;
    // Maps energy to levels 1 to 10: 0.72 becomes 7.2, level 7, slot 6. Values that round to 0 are
    // lifted to level 1, and those above 10 are lowered to 10.
    const auto level = std::clamp(foundation::saturating_round<std::int32_t>(*track.energy * 10.0), 1, 10);
    ++per_level[static_cast<std::size_t>(level - 1)];
  }
  out.tracks_without_energy = tracks.size() - out.tracks_with_energy;
  // All ten levels are reported, empty ones too, unlike the tempo bins.
  for (std::size_t k = 0; k < per_level.size(); ++k) {
    EnergyBin bin;
    bin.level = static_cast<std::int32_t>(k + 1);
    bin.count = per_level[k];
    bin.percentage = out.tracks_with_energy == 0 ? 0.0 : percentage(per_level[k], out.tracks_with_energy);
    out.bins.push_back(bin);
  }
  if (out.tracks_with_energy > 0) out.avg_energy = sum / static_cast<double>(out.tracks_with_energy);
  return out;
}

TimelineStats calculate_timeline_stats(std::span<const models::Track> tracks) {
  TimelineStats out;
  // Keyed by year, then month, so that walking the map yields the months in chronological order.
  std::map<std::pair<std::int64_t, unsigned>, MonthlyEntry> months;
  std::optional<foundation::UnixInstant> first;
  std::optional<foundation::UnixInstant> last;
  for (const auto& track : tracks) {
    const auto when = foundation::parse_rfc3339(track.added_at);
    if (!when) continue;
    std::int64_t days = when->seconds / 86400;
    // Integer division rounds towards zero, but days must round down: second -1 gives 0 with
    // remainder -1, and is moved to day -1, the last day of 1969.
    if (when->seconds % 86400 < 0) --days;
    const auto date = foundation::civil_from_days(days);
    MonthlyEntry& entry = months[{date.year, date.month}];
    entry.year = static_cast<std::int32_t>(date.year);
    entry.month = date.month;
    ++entry.count;
    entry.total_duration_seconds += track.duration;
    if (!first || *when < *first) first = when;
    if (!last || *when > *last) last = when;
  }
  for (auto& [month, entry] : months) out.monthly_additions.push_back(entry);
  if (first) out.first_track_added = foundation::format_rfc3339(first->seconds, first->nanoseconds);
  if (last) out.last_track_added = foundation::format_rfc3339(last->seconds, last->nanoseconds);
  return out;
}

std::vector<TopTrack> calculate_top_tracks(std::span<const models::Track> tracks, std::size_t limit) {
  std::vector<TopTrack> out;
  for (const auto& track : tracks) {
    // Tracks never played are left out, so the list may be shorter than the limit.
    if (track.play_count <= 0) continue;
    out.push_back(TopTrack{track.id.value_or(0), track.title, track.artist, track.play_count, track.duration});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const TopTrack& a, const TopTrack& b) { return a.play_count > b.play_count; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

LibraryStatistics calculate_library_statistics(std::span<const models::Track> tracks, double bin_size) {
  LibraryStatistics out;
  out.total_tracks = tracks.size();
  for (const auto& track : tracks) out.total_duration_seconds += track.duration;
  for (const auto& track : tracks) out.total_size_bytes += track.file_size;
  out.bpm_distribution = calculate_bpm_distribution(tracks, bin_size);
  out.key_distribution = calculate_key_distribution(tracks);
  out.genre_breakdown = calculate_genre_breakdown(tracks);
  out.energy_distribution = calculate_energy_distribution(tracks);
  out.timeline_stats = calculate_timeline_stats(tracks);
  out.top_tracks = calculate_top_tracks(tracks, kTopTracksLimit);
  out.calculated_at = foundation::now_rfc3339();
  return out;
}

}  // namespace torvex::statistics
