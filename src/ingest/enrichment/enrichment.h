#pragma once

// Enrichment: choosing the MusicBrainz recording that best fits a track,
// the changes safe to recommend, and counts over a set of enriched tracks.
//
// Plain functions over plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "metadata_diff/metadata_diff.h"
#include "models/models.h"
#include "musicbrainz/musicbrainz.h"

namespace torvex::enrichment {

// Where enrichment of one track stands.
enum class EnrichmentStatus : std::uint8_t {
  Pending,
  Fingerprinted,
  Identified,
  MetadataFetched,
  Compared,
  Enriched,
  Failed,
};

struct EnrichedTrack {
  models::Track track;
  std::optional<musicbrainz::Recording> best_recording;
  double match_confidence = 0.0;
  std::optional<metadata_diff::MetadataDiff> metadata_diff;
  EnrichmentStatus status = EnrichmentStatus::Pending;

  // None without a metadata diff; else "{field}: {current} -> {suggested}"
  // for each suggestion with confidence >= 0.8, in order.
  std::optional<std::vector<std::string>> get_recommended_changes() const;
};

// The recording whose compare_metadata overall confidence is highest (the
// earlier one on equal scores; the first with 0.0 when all score 0) and
// that confidence; none for an empty list.
std::optional<std::pair<musicbrainz::Recording, double>> select_best_recording(
    const models::Track& track, const std::vector<musicbrainz::Recording>& recordings);

struct EnrichmentSummary {
  std::uint64_t total_tracks = 0;
  std::uint64_t enriched_count = 0;
  std::uint64_t not_enriched_count = 0;
  // Of the tracks with a best recording, by match_confidence: >= 0.8,
  // 0.6 up to 0.8, below 0.6.
  std::uint64_t high_confidence_count = 0;
  std::uint64_t medium_confidence_count = 0;
  std::uint64_t low_confidence_count = 0;
  // The match_confidence sum of the tracks with a best recording over
  // enriched_count; 0 when none is enriched.
  double average_confidence = 0.0;

  static EnrichmentSummary from_enriched_tracks(const std::vector<EnrichedTrack>& tracks);

  bool operator==(const EnrichmentSummary&) const = default;
};

}  // namespace torvex::enrichment
