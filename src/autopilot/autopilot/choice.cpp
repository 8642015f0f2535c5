// Which library track plays next: eligibility, the score, the next and the
// opening choice; a track record for a file outside the library; loading a
// chosen track on a deck.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "audio_commands/audio_commands.h"
#include "auto_dj/auto_dj.h"
#include "autopilot/autopilot.h"
#include "deck_load/deck_load.h"
#include "foundation/utf8.h"

namespace torvex::autopilot {

namespace {

bool contains(std::span<const std::int64_t> ids, std::int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

// The five weights add up to 1.0. The tempo tolerance is 6 % of the tempo on air but at least 2
// BPM: 120 BPM gives 7.2, 30 BPM gives 2 instead of 1.8, and an unknown tempo gives 6. Peak gets
// no energy flow of its own here; score_candidate adds its bonus afterwards.
auto_dj::AutoDJConfig scoring_config(const models::Track& on_air, EnergyArc arc) {
  auto_dj::AutoDJConfig config;
  config.harmonic_weight = 0.4;
  config.energy_weight = 0.25;
  config.bpm_weight = 0.25;
  config.genre_weight = 0.05;
  config.recency_weight = 0.05;
  config.max_suggestions = 10;
  config.bpm_tolerance = on_air.bpm ? std::max(0.06 * static_cast<double>(*on_air.bpm), 2.0) : 6.0;
  config.energy_flow = arc == EnergyArc::Warmup ? auto_dj::EnergyFlow::Build : auto_dj::EnergyFlow::Maintain;
  return config;
}

}  // namespace

// A track needs an id, a path that is not just white space, a length, a tempo and a key. Callers
// may pass -1 as `on_air_id` when nothing from the library is on air. pick_next_track dereferences
// id and bpm without a test because this check came first.
bool candidate_eligible(const models::Track& track, std::int64_t on_air_id, std::span<const std::int64_t> excluded) {
  if (!track.id || *track.id == on_air_id) return false;
  if (contains(excluded, *track.id)) return false;
  if (trimmed(track.path).empty()) return false;
  // Written as a negated comparison so that a NaN length is refused too; the tempo test below does
  // the same.
  if (!(track.duration > 0.0)) return false;
  if (!track.bpm || !(*track.bpm > 0.0f)) return false;
  return track.key && !track.key->empty();
}

// Empty when the compatibility cannot be calculated, and the caller then passes over the
// candidate. The order of the adjustments matters: the peak bonus comes before the halving for
// tracks under two minutes. A base of 0.70 with energy 8 becomes 0.82 at peak, and 0.41 if the
// track is short.
std::optional<double> score_candidate(const models::Track& on_air, const models::Track& candidate, EnergyArc arc,
                                      std::span<const std::int64_t> history) {
  auto compat = auto_dj::calculate_compatibility(on_air, candidate, scoring_config(on_air, arc), history);
  if (!compat) return std::nullopt;
  double score = compat->total;
  if (arc == EnergyArc::Peak && candidate.energy) score += 0.15 * std::clamp(*candidate.energy / 10.0, 0.0, 1.0);
  if (candidate.duration < 120.0) score *= 0.5;
  return score;
}

std::optional<Choice> pick_next_track(const database::Database& db, const models::Track& on_air,
                                      std::span<const std::int64_t> history, std::span<const std::int64_t> excluded,
                                      EnergyArc arc) {
  auto all = db.get_all_tracks();
  if (!all) return std::nullopt;
  const std::int64_t on_air_id = on_air.id.value_or(-1);
  const bool windowed = on_air.bpm && *on_air.bpm > 0.0f;
  // These pointers refer into `all`, which must outlive them; the winner is copied into the
  // returned Choice.
  std::vector<const models::Track*> candidates;
  for (const models::Track& t : *all) {
    if (!candidate_eligible(t, on_air_id, excluded)) continue;
    if (windowed) {
      const double air = static_cast<double>(*on_air.bpm);
      // The window is relative to the track on air: at 124 BPM a candidate at 131 differs by 5.6 %
      // and stays, one at 132 differs by 6.5 % and goes. Without a tempo on air no candidate is
      // dropped here.
      if (std::fabs(static_cast<double>(*t.bpm) - air) / air > kTempoWindow) continue;
    }
    candidates.push_back(&t);
  }
  std::vector<const models::Track*> fresh;
  for (const models::Track* t : candidates) {
    if (!contains(history, *t->id)) fresh.push_back(t);
  }
  // Once every candidate has been played, the whole list is scored again so that the set can go
  // on. The flag is also true for an empty list, but then there is no best track and nothing is
  // returned.
  const bool looped = fresh.empty();
  const auto& scored = looped ? candidates : fresh;
  const models::Track* best = nullptr;
  double best_score = 0.0;
  for (const models::Track* t : scored) {
    const auto score = score_candidate(on_air, *t, arc, history);
    if (!score) continue;
    // On equal scores the later track in the database's order wins.
    if (best == nullptr || !(best_score > *score)) {
      best = t;
      best_score = *score;
    }
  }
  if (best == nullptr) return std::nullopt;
  return Choice{*best, looped};
}

// Uses neither history nor tempo window, as nothing is on air yet.
std::optional<models::Track> pick_opening_track(const database::Database& db, EnergyArc arc,
                                                std::span<const std::int64_t> excluded) {
  auto all = db.get_all_tracks();
  if (!all) return std::nullopt;
  std::vector<models::Track> eligible;
  for (const models::Track& t : *all) {
    if (candidate_eligible(t, -1, excluded)) eligible.push_back(t);
  }
  if (eligible.empty()) return std::nullopt;
  // A track without an energy value counts as 5, the middle of the scale; equal energies keep the
  // database's order.
  std::stable_sort(eligible.begin(), eligible.end(), [](const models::Track& a, const models::Track& b) {
    return a.energy.value_or(5.0) < b.energy.value_or(5.0);
  });
  switch (arc) {
    case EnergyArc::Warmup: return eligible.front();
    case EnergyArc::Peak: return eligible.back();
    case EnergyArc::Cruise: break;
  }
  // The middle of the sorted list, the upper one for an even count: index 2 of four tracks as well
  // as of five.
  return eligible[eligible.size() / 2];
}

models::Track synthetic_track_for_snapshot(const audio_engine::DeckRuntimeSnapshot& snapshot) {
  models::Track t;
  t.path = snapshot.track_path.value_or("");
  const std::filesystem::path path(t.path);
  t.title = path.has_filename() ? foundation::to_utf8_lossy(path.stem().native()) : "Unknown";
  if (t.title.empty()) t.title = "Unknown";
  // Frames are counted at 48,000 a second, so 14,400,000 frames make 300 s; an unknown length
  // becomes 0.
  t.duration = snapshot.track_length_frames ? *snapshot.track_length_frames / 48000.0 : 0.0;
  if (snapshot.bpm) t.bpm = static_cast<float>(*snapshot.bpm);
  return t;
}

foundation::Result<void> issue_load(audio_engine::RealtimeEngine& engine, const database::Database& db,
                                    audio_engine::EngineDeck deck, const models::Track& track) {
  // With the error code an unreadable path comes back as false instead of an exception, and so
  // ends in the same error as a missing file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(track.path, ec)) {
    return foundation::Error("audio file not found: " + track.path);
  }
  auto hint = audio_commands::resolve_deck_analysis(db, track.path);
  auto loaded = audio_engine::load_deck_with_analysis(engine, deck, track.path, false, std::move(hint));
  if (!loaded) return foundation::Error(loaded.error().to_string());
  return {};
}

}  // namespace torvex::autopilot
