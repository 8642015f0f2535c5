#pragma once

// Auto-DJ: how well a library track would follow the one playing now. A
// candidate gets four partial scores (harmonic by the Camelot wheel, energy
// by the wanted energy flow, tempo with half, double and other simple
// ratios, genre by family and shared words), weighted, multiplied by a
// factor for tracks played recently, with a short reason.
//
// Plain functions; suggest_next_tracks reads the library through the handle
// it is given. Any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "foundation/result.h"
#include "models/models.h"
#include "strict_json/content.h"

namespace torvex::auto_dj {

enum class EnergyFlow { Build, Maintain, Drop };

// "build", "maintain", "drop".
std::string_view to_string(EnergyFlow flow);
// The JSON reader of an energy flow: one of the three words, or an object
// whose single key is one of them with the value null.
void read_enum_content(const strict_json::Content& c, EnergyFlow& out);

struct AutoDJConfig {
  double harmonic_weight = 0.4;
  double energy_weight = 0.25;
  double bpm_weight = 0.25;
  double genre_weight = 0.05;
  double recency_weight = 0.05;  // kept; the recency factor is fixed
  EnergyFlow energy_flow = EnergyFlow::Maintain;
  std::uint64_t max_suggestions = 10;
  double bpm_tolerance = 6.0;

  static constexpr const char* json_record_name = "AutoDJConfig";
  static constexpr bool json_record_defaults = true;
  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("harmonic_weight", s.harmonic_weight);
    v("energy_weight", s.energy_weight);
    v("bpm_weight", s.bpm_weight);
    v("genre_weight", s.genre_weight);
    v("recency_weight", s.recency_weight);
    v("energy_flow", s.energy_flow);
    v("max_suggestions", s.max_suggestions);
    v("bpm_tolerance", s.bpm_tolerance);
  }
  bool operator==(const AutoDJConfig&) const = default;
};

// Reads a configuration: an object of the field names (each optional, others
// ignored, none twice) or an array of the values in order. Refusals carry
// the position ("duplicate field `bpm_weight` at line 1 column 40").
foundation::Result<AutoDJConfig> read_auto_dj_config(std::string_view json);

struct CompatibilityScore {
  double total = 0.0;
  double harmonic_score = 0.0;
  double energy_score = 0.0;
  double bpm_score = 0.0;
  double genre_score = 0.0;
  double recency_penalty = 1.0;  // the factor; 1 when not played recently
  std::string reason;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("total", s.total);
    v("harmonic_score", s.harmonic_score);
    v("energy_score", s.energy_score);
    v("bpm_score", s.bpm_score);
    v("genre_score", s.genre_score);
    v("recency_penalty", s.recency_penalty);
    v("reason", s.reason);
  }
  bool operator==(const CompatibilityScore&) const = default;
};

struct TrackSuggestion {
  models::Track track;
  CompatibilityScore score;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("track", s.track);
    v("score", s.score);
  }
};

// "Candidate track has no ID" when the candidate has none.
foundation::Result<CompatibilityScore> calculate_compatibility(const models::Track& current,
                                                               const models::Track& candidate,
                                                               const AutoDJConfig& config,
                                                               std::span<const std::int64_t> recently_played);

double calculate_harmonic_score(const models::Track& current, const models::Track& candidate);
double calculate_genre_score(const models::Track& current, const models::Track& candidate);
// 0.2 + 0.8 x i / n at the track's first position i of n; 1 when absent.
double calculate_recency_penalty(std::int64_t track_id, std::span<const std::int64_t> recently_played);

// Every analysed track (BPM, key and energy) but the current one, scored,
// best first (equal totals in library order), at most max_suggestions.
// Errors: "Failed to get current track: {}", "Failed to get tracks: {}",
// "No analyzed tracks available for suggestions".
foundation::Result<std::vector<TrackSuggestion>> suggest_next_tracks(std::int64_t current_track_id,
                                                                     const AutoDJConfig& config,
                                                                     const database::Database& db,
                                                                     std::span<const std::int64_t> recently_played);

}  // namespace torvex::auto_dj
