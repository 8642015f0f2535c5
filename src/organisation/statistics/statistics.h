#pragma once

// Statistics: the document summing up the whole library (totals, a tempo
// histogram, keys with their Camelot codes, genres, an energy histogram, the
// additions per month and the most played tracks), computed from a list of
// tracks the caller passes in. The document, its JSON form and the record of
// a cached one are the library's (models/statistics.h), named here too.
//
// The calculators are pure functions of their arguments: no file, no
// database, no state. Any thread.

#include <cstddef>
#include <span>
#include <vector>

#include "models/models.h"
#include "models/statistics.h"

namespace torvex::statistics {

using models::BpmBin;
using models::BpmDistribution;
using models::EnergyBin;
using models::EnergyDistribution;
using models::GenreBreakdown;
using models::GenreEntry;
using models::KeyDistribution;
using models::KeyEntry;
using models::LibraryStatistics;
using models::MonthlyEntry;
using models::StatisticsCache;
using models::TimelineStats;
using models::TopTrack;

using models::read_library_statistics;
using models::to_json_text;

inline constexpr std::size_t kTopTracksLimit = 50;

LibraryStatistics calculate_library_statistics(std::span<const models::Track> tracks, double bin_size);
// The bin size is used as given; pass a positive, finite number.
BpmDistribution calculate_bpm_distribution(std::span<const models::Track> tracks, double bin_size);
KeyDistribution calculate_key_distribution(std::span<const models::Track> tracks);
GenreBreakdown calculate_genre_breakdown(std::span<const models::Track> tracks);
EnergyDistribution calculate_energy_distribution(std::span<const models::Track> tracks);
TimelineStats calculate_timeline_stats(std::span<const models::Track> tracks);
std::vector<TopTrack> calculate_top_tracks(std::span<const models::Track> tracks, std::size_t limit);

}  // namespace torvex::statistics
