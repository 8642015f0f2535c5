/*
 * Scores a candidate track against the current one and turns the scores into a ranked list. A
 * Scorer is built for one current track, configuration and play history; it derives the Camelot
 * code and the lower-case genre once, then scores candidates one at a time. Each partial score
 * falls back to a neutral 0.5 when its fact is missing on either side. suggest_next_tracks runs
 * one Scorer over the library so that its maps of known scores are reused, while the functions for
 * a single pair build a new one for each call.
 */
#include "auto_dj/auto_dj.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "camelot/camelot.h"
#include "foundation/unicode.h"
#include "strict_json/record_reader.h"

namespace torvex::auto_dj {

using foundation::Error;
using foundation::Result;

std::string_view to_string(EnergyFlow flow) {
  switch (flow) {
    case EnergyFlow::Build:
      return "build";
    case EnergyFlow::Maintain:
      return "maintain";
    case EnergyFlow::Drop:
      return "drop";
  }
  return "maintain";
}

void read_enum_content(const strict_json::Content& c, EnergyFlow& out) {
  // The array must keep the order of the word list below, since the position returned for a word
  // is used as the index here.
  constexpr EnergyFlow kFlows[] = {EnergyFlow::Build, EnergyFlow::Maintain, EnergyFlow::Drop};
  out = kFlows[strict_json::read_unit_variant(c, {"build", "maintain", "drop"}, "EnergyFlow")];
}

Result<AutoDJConfig> read_auto_dj_config(std::string_view json) {
  return strict_json::read_record_text<AutoDJConfig>(json);
}

namespace {

struct GenreFamily {
  std::string_view genre;
  std::vector<std::string_view> relatives;
};

// Built on the first call and shared afterwards. Entries must be lower case because they are
// compared with lowered genre texts. Only the current genre is looked up as a family, so direction
// matters: house followed by deep house scores 0.8, but deep house followed by house has no family
// entry and gets 0.6 for the shared word.
const std::vector<GenreFamily>& genre_families() {
  static const std::vector<GenreFamily> families{
      {"pop", {"dance", "electropop", "synth pop", "indie pop"}},
      {"rock", {"alternative", "indie", "punk", "hard rock"}},
      {"jazz", {"blues", "fusion", "swing", "bebop"}},
      {"house", {"techno", "deep house", "tech house", "electronic", "dance"}},
      {"metal", {"heavy metal", "death metal", "black metal", "metalcore"}},
      {"techno", {"house", "tech house", "minimal", "electronic", "industrial"}},
      {"trance", {"progressive", "uplifting trance", "psytrance", "electronic"}},
      {"dubstep", {"drum and bass", "bass music", "electronic", "trap"}},
      {"hip hop", {"rap", "trap", "urban", "r&b"}},
      {"classical", {"baroque", "romantic", "contemporary classical", "orchestral"}},
      {"drum and bass", {"jungle", "dnb", "dubstep", "electronic", "breakbeat"}},
  };
  return families;
}

double harmonic_of_codes(const std::string& current_code,
                         const std::vector<std::pair<std::string, std::string>>& current_matches,
                         const std::string& candidate_code) {
  // This test must come before the equality test, or two keys without a code would count as a
  // perfect match.
  if (current_code == "Unknown" || candidate_code == "Unknown") return 0.5;
  if (current_code == candidate_code) return 1.0;
  for (const auto& [code, label] : current_matches) {
    if (code != candidate_code) continue;
    if (label == "Perfect") return 1.0;
    if (label == "Very Compatible") return 0.9;
    if (label == "Energy Change") return 0.85;
    if (label == "Compatible") return 0.7;
    return 0.5;
  }
  return 0.3;
}

double genre_of_lowered(const std::string& current, const std::string& candidate) {
  if (current == candidate) return 1.0;
  for (const auto& family : genre_families()) {
    if (family.genre != current) continue;
    for (const auto relative : family.relatives) {
      if (relative == candidate) return 0.8;
    }
  }
  // Without a family link, one whole word in common is enough: "indie rock" and "indie folk" give
  // 0.6, "rock" and "folk" 0.4.
  const auto a = foundation::split_unicode_space(current);
  const auto b = foundation::split_unicode_space(candidate);
  for (const auto w : a) {
    if (std::find(b.begin(), b.end(), w) != b.end()) return 0.6;
  }
  return 0.4;
}

double energy_score(const models::Track& current, const models::Track& candidate, EnergyFlow flow) {
  if (!current.energy || !candidate.energy) return 0.5;
  // Percent relative to the current energy: going from 50 to 57 is +14, which scores 1.0 for
  // Build, 0.7 for Maintain and 0.3 for Drop.
  const double change = (*candidate.energy - *current.energy) / *current.energy * 100.0;
  switch (flow) {
    case EnergyFlow::Build:
      if (change >= 10.0 && change <= 20.0) return 1.0;
      if (change > 20.0 && change <= 30.0) return 0.8;
      if (change >= 5.0 && change < 10.0) return 0.7;
      // Left over here are rises under 5 percent and over 30, so too steep a climb ranks with
      // hardly any climb. Drop mirrors this for falls.
      if (change >= 0.0) return 0.5;
      return 0.3;
    case EnergyFlow::Maintain: {
      const double a = std::fabs(change);
      if (a <= 5.0) return 1.0;
      if (a <= 10.0) return 0.9;
      if (a <= 15.0) return 0.7;
      if (a <= 25.0) return 0.5;
      return 0.3;
    }
    case EnergyFlow::Drop:
      if (change >= -20.0 && change <= -10.0) return 1.0;
      if (change >= -30.0 && change < -20.0) return 0.8;
      if (change > -10.0 && change <= -5.0) return 0.7;
      if (change <= 0.0) return 0.5;
      return 0.3;
  }
  return 0.3;
}

double tempo_score(const models::Track& current, const models::Track& candidate, double tol) {
  if (!current.bpm || !candidate.bpm) return 0.5;
  const double cur = static_cast<double>(*current.bpm);
  const double cand = static_cast<double>(*candidate.bpm);
  const double diff = std::fabs(cand - cur);
  if (diff <= 1.0) return 1.0;
  // Falls in a line to 0.7 at the tolerance: with tol 6, a gap of 3 BPM gives 0.85. Gaps up to 1
  // have returned above, so tol is more than 1 here and can be divided by.
  if (diff <= tol) return 0.7 + 0.3 * (tol - diff) / tol;
  // The ratio tests use the same tolerance in BPM, and half or double time is tried first because
  // it scores higher. With tol 6 and a current 120, candidates at 60 or 240 get 0.8, those at 80,
  // 90, 160 or 180 get 0.7.
  if (std::fabs(cand - cur * 0.5) <= tol || std::fabs(cand - cur * 2.0) <= tol) return 0.8;
  if (std::fabs(cand - cur * 1.5) <= tol || std::fabs(cand - cur / 1.5) <= tol) return 0.7;
  constexpr double kFourThirds = 1.3333333333333333;
  if (std::min(std::fabs(cand - cur * kFourThirds), std::fabs(cand - cur / kFourThirds)) <= tol) return 0.7;
  return 0.2;
}

std::string reason_of(double harmonic, double energy, double tempo) {
  std::vector<const char*> phrases;
  if (harmonic >= 0.9) {
    phrases.push_back("perfect harmonic match");
  } else if (harmonic >= 0.8) {
    phrases.push_back("harmonically compatible");
  } else if (harmonic < 0.5) {
    phrases.push_back("may have harmonic clash");
  }
  if (energy >= 0.9) {
    phrases.push_back("ideal energy flow");
  } else if (energy < 0.5) {
    phrases.push_back("energy mismatch");
  }
  if (tempo >= 0.9) {
    phrases.push_back("BPM match");
  } else if (tempo >= 0.7) {
    phrases.push_back("compatible tempo");
  } else if (tempo < 0.5) {
    phrases.push_back("tempo difference");
  }
  if (phrases.empty()) return "compatible mix";
  std::string out;
  for (const char* p : phrases) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// What every candidate is compared with: the current track and what its
// key and genre come to, worked out once, with the harmonic and genre
// scores of the candidates' key and genre texts remembered (a library
// repeats them).
class Scorer {
 public:
  // The track, the configuration and the play history are held by reference or view, so they must
  // outlive the Scorer. An empty key or genre text counts as missing.
  Scorer(const models::Track& current, const AutoDJConfig& config, std::span<const std::int64_t> recent)
      : current_(current), config_(config), recent_(recent) {
    if (current.key && !current.key->empty()) {
      current_code_ = camelot::key_to_camelot(*current.key);
      current_matches_ = camelot::get_extended_harmonic_matches(current_code_);
    }
    if (current.genre && !current.genre->empty()) current_genre_ = foundation::unicode_lower(*current.genre);
  }

  // Answers from the map when this exact key text was scored before, otherwise works the score out
  // and stores it. The maps change here and in genre, so one Scorer must not serve two threads at
  // once.
  double harmonic(const models::Track& candidate) {
    if (current_code_.empty() || !candidate.key || candidate.key->empty()) return 0.5;
    auto it = harmonic_by_key_.find(*candidate.key);
    if (it == harmonic_by_key_.end()) {
      const double score = harmonic_of_codes(current_code_, current_matches_, camelot::key_to_camelot(*candidate.key));
      it = harmonic_by_key_.emplace(*candidate.key, score).first;
    }
    return it->second;
  }

  double genre(const models::Track& candidate) {
    if (!current_genre_ || !candidate.genre || candidate.genre->empty()) return 0.5;
    auto it = genre_by_text_.find(*candidate.genre);
    if (it == genre_by_text_.end()) {
      const double score = genre_of_lowered(*current_genre_, foundation::unicode_lower(*candidate.genre));
      it = genre_by_text_.emplace(*candidate.genre, score).first;
    }
    return it->second;
  }

  Result<CompatibilityScore> score(const models::Track& candidate) {
    if (!candidate.id) return Error("Candidate track has no ID");
    CompatibilityScore s;
    s.harmonic_score = harmonic(candidate);
    s.energy_score = energy_score(current_, candidate, config_.energy_flow);
    s.bpm_score = tempo_score(current_, candidate, config_.bpm_tolerance);
    s.genre_score = genre(candidate);
    s.recency_penalty = calculate_recency_penalty(*candidate.id, recent_);
    // The weights are not normalised. With the defaults, harmonic 1.0, energy 0.9, tempo 0.85 and
    // genre 0.4 sum to 0.8575, and a recency factor of 0.2 brings the total down to 0.1715.
    s.total = s.recency_penalty * (s.harmonic_score * config_.harmonic_weight + s.energy_score * config_.energy_weight +
                                   s.bpm_score * config_.bpm_weight + s.genre_score * config_.genre_weight);
    s.reason = reason_of(s.harmonic_score, s.energy_score, s.bpm_score);
    return s;
  }

 private:
  const models::Track& current_;
  const AutoDJConfig& config_;
  std::span<const std::int64_t> recent_;
  std::string current_code_;  // empty without a key
  std::vector<std::pair<std::string, std::string>> current_matches_;
  std::optional<std::string> current_genre_;
  // The partial scores by the candidate's key and genre text.
  std::unordered_map<std::string, double> harmonic_by_key_;
  std::unordered_map<std::string, double> genre_by_text_;
};

}  // namespace

double calculate_harmonic_score(const models::Track& current, const models::Track& candidate) {
  // The temporary configuration lives until the end of this statement, long enough for the
  // reference the Scorer keeps.
  return Scorer(current, AutoDJConfig{}, {}).harmonic(candidate);
}

double calculate_genre_score(const models::Track& current, const models::Track& candidate) {
  return Scorer(current, AutoDJConfig{}, {}).genre(candidate);
}

double calculate_recency_penalty(std::int64_t track_id, std::span<const std::int64_t> recently_played) {
  const auto it = std::find(recently_played.begin(), recently_played.end(), track_id);
  if (it == recently_played.end()) return 1.0;
  // The front of the list is reduced most: of five entries the first gives 0.2, the third 0.52 and
  // the last 0.84. An empty list has already returned, so the division is not by zero.
  const auto i = static_cast<double>(it - recently_played.begin());
  return 0.2 + 0.8 * i / static_cast<double>(recently_played.size());
}

Result<CompatibilityScore> calculate_compatibility(const models::Track& current, const models::Track& candidate,
                                                   const AutoDJConfig& config,
                                                   std::span<const std::int64_t> recently_played) {
  return Scorer(current, config, recently_played).score(candidate);
}

Result<std::vector<TrackSuggestion>> suggest_next_tracks(std::int64_t current_track_id, const AutoDJConfig& config,
                                                         const database::Database& db,
                                                         std::span<const std::int64_t> recently_played) {
  auto current = db.get_track(current_track_id);
  if (!current) return Error("Failed to get current track: " + current.error().to_string());
  auto tracks = db.get_all_tracks();
  if (!tracks) return Error("Failed to get tracks: " + tracks.error().to_string());

  Scorer scorer(*current, config, recently_played);
  std::vector<std::pair<std::size_t, CompatibilityScore>> scored;
  bool any = false;
  for (std::size_t i = 0; i < tracks->size(); ++i) {
    const auto& t = (*tracks)[i];
    if (!t.id || *t.id == current_track_id || !t.bpm || !t.key || !t.energy) continue;
    any = true;
    // Keeps the position instead of the track, so that sorting does not shift whole tracks around.
    if (auto s = scorer.score(t)) scored.emplace_back(i, std::move(*s));
  }
  if (!any) return Error("No analyzed tracks available for suggestions");
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.second.total > b.second.total; });
  // Compared in 64 bits before narrowing, so a huge max_suggestions is cut to the number scored; 0
  // gives an empty list and no error.
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(config.max_suggestions, scored.size()));
  std::vector<TrackSuggestion> out;
  out.reserve(keep);
  for (std::size_t k = 0; k < keep; ++k) {
    out.push_back({std::move((*tracks)[scored[k].first]), std::move(scored[k].second)});
  }
  return out;
}

}  // namespace torvex::auto_dj
