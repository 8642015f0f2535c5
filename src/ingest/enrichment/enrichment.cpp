/*
 * Picks the recording that scores best against a track, turns a stored metadata diff into readable
 * change lines, and tallies a batch of enriched tracks; nothing here sets a track's status or
 * fields, it reads what the caller filled in.
 */
#include "enrichment/enrichment.h"

namespace torvex::enrichment {

// A diff with no high-confidence suggestion gives an empty list, which callers can tell apart from
// the nullopt of a track that has no diff.
std::optional<std::vector<std::string>> EnrichedTrack::get_recommended_changes() const {
  if (!metadata_diff) return std::nullopt;
  std::vector<std::string> out;
  for (const auto* s : metadata_diff->get_high_confidence_suggestions()) {
    out.push_back(s->field + ": " + s->current_value + " -> " + s->suggested_value);
  }
  return out;
}

std::optional<std::pair<musicbrainz::Recording, double>> select_best_recording(
    const models::Track& track, const std::vector<musicbrainz::Recording>& recordings) {
  if (recordings.empty()) return std::nullopt;
  const musicbrainz::Recording* best = &recordings.front();
  double best_confidence = 0.0;
  for (const auto& recording : recordings) {
    const double confidence = metadata_diff::compare_metadata(track, recording).overall_confidence;
    // Strictly greater, so scores of 0.7, 0.9, 0.9 keep the second recording.
    if (confidence > best_confidence) {
      best = &recording;
      best_confidence = confidence;
    }
  }
  return std::pair{*best, best_confidence};
}

EnrichmentSummary EnrichmentSummary::from_enriched_tracks(const std::vector<EnrichedTrack>& tracks) {
  EnrichmentSummary s;
  s.total_tracks = tracks.size();
  for (const auto& t : tracks) {
    if (t.status == EnrichmentStatus::Enriched) ++s.enriched_count;
  }
  s.not_enriched_count = s.total_tracks - s.enriched_count;
  double sum = 0.0;
  for (const auto& t : tracks) {
    // Status plays no part in the bands: 0.8 counts as high, 0.79 and 0.6 as medium, 0.59 as low.
    if (!t.best_recording) continue;
    sum += t.match_confidence;
    if (t.match_confidence >= 0.8) {
      ++s.high_confidence_count;
    } else if (t.match_confidence >= 0.6) {
      ++s.medium_confidence_count;
    } else {
      ++s.low_confidence_count;
    }
  }
  s.average_confidence = s.enriched_count == 0 ? 0.0 : sum / static_cast<double>(s.enriched_count);
  return s;
}

}  // namespace torvex::enrichment
