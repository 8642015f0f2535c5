/*
 * Turns a track's beat grid and waveform into a handful of labelled cue points and stores them.
 * The waveform is reduced to a smoothed energy curve, which is sampled once per beat; the beat
 * energies then feed a chain of detectors in which a drop is sought only after a build, and a
 * breakdown only after a drop. The candidates compete by rank for places that are far enough
 * apart. Beats travel through all of this as indices into the grid and become seconds only when
 * the cue records are made.
 */
#include "auto_cue/auto_cue.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "beatgrid/beatgrid.h"
#include "foundation/time.h"
#include "waveform/waveform.h"

namespace torvex::auto_cue {

using foundation::Error;
using foundation::Result;

namespace {

// A possible cue before selection. The pointers refer to string literals, so copies between lists
// own nothing. Rank settles which of two close candidates stays, and beat is an index, not a time.
struct Candidate {
  const char* name;
  const char* color;
  std::uint8_t rank;
  std::size_t beat;
};

constexpr const char* kPhraseColor = "#3B82F6";
constexpr std::size_t kMinSpacing = 8;
constexpr std::size_t kMaxCues = 8;
constexpr std::size_t kMinCues = 4;

// NaN fails both comparisons and comes out unchanged, which is why energy_at_time tests for it
// first.
double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

// The mean of e[from, to), 0 for an empty range.
double mean(const std::vector<double>& e, std::size_t from, std::size_t to) {
  // Detectors may ask past the last beat; the divisor below is then the shortened length.
  to = std::min(to, e.size());
  if (from >= to) return 0.0;
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += e[i];
  return sum / static_cast<double>(to - from);
}

// Finds the first beat whose four-beat mean stands out from the track's own quiet level, or beat 0
// when none does. The energies must not be empty, because the percentile is read without a check.
std::size_t intro_beat(const std::vector<double>& e) {
  const std::size_t b = e.size();
  std::vector<double> sorted = e;
  std::sort(sorted.begin(), sorted.end());
  // The 20th percentile: with 10 beats this is index 2, the third lowest energy. The 0.55 cap
  // below keeps the threshold reachable on a track that is loud throughout.
  const double q = sorted[static_cast<std::size_t>(std::floor(0.2 * static_cast<double>(b)))];
  const double threshold = std::min(q + 0.08, 0.55);
  for (std::size_t k = 0; k < b; ++k) {
    if (mean(e, k, k + 4) >= threshold) return k;
  }
  return 0;
}

std::optional<std::size_t> build_beat(const std::vector<double>& e) {
  const std::size_t b = e.size();
  if (b < 48) return std::nullopt;
  std::optional<std::size_t> best;
  double best_rise = 0.0;
  // With at least 48 beats the scan starts at beat 8 or later, so eight full beats lie on both
  // sides of each k. For 48 beats it covers 8 to 35.
  for (std::size_t k = b / 6; k < 3 * b / 4; ++k) {
    const double rise = mean(e, k, k + 8) - mean(e, k >= 8 ? k - 8 : 0, k);
    // The strict comparison keeps the earliest of equal rises.
    if (!best || rise > best_rise) {
      best = k;
      best_rise = rise;
    }
  }
  if (best && best_rise > 0.08) return best;
  return std::nullopt;
}

std::optional<std::size_t> drop_beat(const std::vector<double>& e, std::size_t build) {
  const std::size_t b = e.size();
  if (build + 8 >= b) return std::nullopt;
  std::optional<std::size_t> best;
  double best_score = 0.0;
  // Starting eight beats after the build also keeps j - 6 from wrapping below zero.
  for (std::size_t j = build + 8; j < std::min(b, build + 80); ++j) {
    const double local = mean(e, j - 6, j);
    // Loudness counts most and a sudden jump adds to it. Energy 0.9 after a mean of 0.4 scores
    // 0.63 + 0.15 = 0.78, while a steady 0.6 scores 0.42 and misses the 0.45 limit.
    const double score = 0.7 * e[j] + 0.3 * std::max(e[j] - local, 0.0);
    if (!best || score > best_score) {
      best = j;
      best_score = score;
    }
  }
  if (best && best_score > 0.45) return best;
  return std::nullopt;
}

std::optional<std::size_t> breakdown_beat(const std::vector<double>& e, std::size_t drop) {
  // The last tenth is left out, so a fading end is not taken for a breakdown: of 200 beats, the
  // scan stops before 180.
  const std::size_t end = 9 * e.size() / 10;
  if (drop + 16 >= end) return std::nullopt;
  std::optional<std::size_t> best;
  double lowest = 0.0;
  for (std::size_t k = drop + 16; k < end; ++k) {
    const double m = mean(e, k, k + 6);
    if (!best || m < lowest) {
      best = k;
      lowest = m;
    }
  }
  if (best && lowest < 0.5) return best;
  return std::nullopt;
}

std::optional<std::size_t> outro_beat(const std::vector<double>& e) {
  const std::size_t b = e.size();
  if (b < 64) return std::nullopt;
  // Takes the first lasting fall rather than the deepest: the next twelve beats must average under
  // 80% of the twelve before and also under 0.55. With 100 beats, j runs from 70 to 83, and
  // without a fall the outro goes to beat 85.
  for (std::size_t j = 7 * b / 10; j + 16 < b; ++j) {
    const double before = mean(e, j >= 12 ? j - 12 : 0, j);
    const double after = mean(e, j, j + 12);
    if (after < 0.8 * before && after < 0.55) return j;
  }
  return 17 * b / 20;
}

bool spaced_from(std::size_t beat, const std::vector<Candidate>& others) {
  return std::all_of(others.begin(), others.end(), [&](const Candidate& c) {
    // Indices are unsigned, so the smaller is taken from the larger. A gap of exactly eight beats
    // passes, and an empty list accepts any beat.
    return (beat > c.beat ? beat - c.beat : c.beat - beat) >= kMinSpacing;
  });
}

}  // namespace

double energy_at_time(const std::vector<double>& curve, double time, double duration) {
  // Written as a negation so that a NaN duration is caught too.
  if (!(duration > 0.0) || curve.empty()) return 0.0;
  double r = time / duration;
  r = std::isnan(r) ? 0.0 : clamp01(r);
  const double last = static_cast<double>(curve.size() - 1);
  // For 101 values, 30 s into a 120 s track gives 0.25 * 100, index 25.
  const auto index = static_cast<std::size_t>(std::round(r * last));
  return curve[std::min(index, curve.size() - 1)];
}

std::vector<double> energy_curve(const std::vector<float>& peaks, const std::vector<float>* bass) {
  const std::size_t y = peaks.size();
  std::vector<double> a(y);
  for (std::size_t i = 0; i < y; ++i) a[i] = clamp01(std::fabs(static_cast<double>(peaks[i]) - 0.5) * 2.0);
  if (bass != nullptr && !bass->empty()) {
    const std::size_t z = bass->size();
    for (std::size_t i = 0; i < y; ++i) {
      // Maps the index in proportion when the lengths differ: with 1000 peaks and 500 bass values,
      // peak 301 reads bass value 150.
      const std::size_t j = std::min(z - 1, i * z / std::max<std::size_t>(y, 1));
      const double raw = (*bass)[j];
      // Negative and NaN bass values both fail the test and count as 0.
      const double v = raw > 0.0 ? std::min(raw, 1.0) : 0.0;
      a[i] = clamp01(0.65 * a[i] + 0.35 * v);
    }
  }
  std::vector<double> c(y);
  // Writes to a second vector so that each mean reads unsmoothed values; at the ends the window
  // shrinks.
  for (std::size_t i = 0; i < y; ++i) c[i] = mean(a, i >= 5 ? i - 5 : 0, i + 6);
  return c;
}

std::vector<PlacedCue> place_cues(const std::vector<double>& e, const std::vector<std::size_t>& downbeats) {
  std::vector<Candidate> candidates;
  const std::size_t intro = intro_beat(e);
  candidates.push_back({"Intro", "#00B8D9", 100, intro});
  if (const auto build = build_beat(e)) {
    candidates.push_back({"Build", "#FF8A00", 84, *build});
    if (const auto drop = drop_beat(e, *build)) {
      candidates.push_back({"Drop", "#FF3D71", 95, *drop});
      if (const auto breakdown = breakdown_beat(e, *drop)) {
        candidates.push_back({"Breakdown", "#7A5AF8", 78, *breakdown});
      }
    }
  }
  if (const auto outro = outro_beat(e)) candidates.push_back({"Outro Start", "#00A76F", 88, *outro});
  const auto first = std::find_if(downbeats.begin(), downbeats.end(), [&](std::size_t d) { return d >= intro; });
  // When no downbeat follows the intro, the phrases are counted from the first downbeat.
  const std::size_t i0 = first == downbeats.end() ? 0 : static_cast<std::size_t>(first - downbeats.begin());
  if (i0 + 32 < downbeats.size()) candidates.push_back({"Phrase 1", kPhraseColor, 66, downbeats[i0 + 32]});
  if (i0 + 64 < downbeats.size()) candidates.push_back({"Phrase 2", kPhraseColor, 62, downbeats[i0 + 64]});

  // Selection is greedy, so the order decides conflicts: with a drop at beat 100 and an outro at
  // 105, the drop's higher rank removes the outro.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    return x.rank != y.rank ? x.rank > y.rank : x.beat < y.beat;
  });
  std::vector<Candidate> chosen;
  for (const auto& c : candidates) {
    if (chosen.size() == kMaxCues) break;
    if (spaced_from(c.beat, chosen)) chosen.push_back(c);
  }
  std::vector<Candidate> all = chosen;
  if (all.size() < kMinCues) {
    for (std::size_t pos = 0; pos < downbeats.size() && all.size() < kMinCues; pos += 16) {
      // Testing against the chosen cues alone is enough: fill-ins are sixteen downbeats apart and
      // cannot crowd each other. A short track may run out of downbeats before reaching four cues.
      if (spaced_from(downbeats[pos], chosen)) all.push_back({"Phrase", kPhraseColor, 0, downbeats[pos]});
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const Candidate& x, const Candidate& y) { return x.beat < y.beat; });
  std::vector<PlacedCue> out;
  out.reserve(all.size());
  for (const auto& c : all) out.push_back({c.name, c.color, c.beat});
  return out;
}

Result<std::vector<models::CuePoint>> generate_auto_cues(const database::Database& db, std::int64_t track_id) {
  auto track = db.get_track(track_id);
  if (!track) return Error("Failed to load track: " + track.error().to_string());
  auto stored_grid = db.get_beatgrid(track_id);
  if (!stored_grid) return Error("Failed to read beatgrid: " + stored_grid.error().to_string());
  beatgrid::BeatgridResult grid;
  if (*stored_grid) {
    grid = std::move(**stored_grid);
  } else {
    std::optional<double> bpm;
    if (track->bpm) bpm = static_cast<double>(*track->bpm);
    auto computed = beatgrid::generate_beatgrid(track->path, bpm);
    if (!computed) return Error("Failed to generate beatgrid: " + computed.error().to_string());
    grid = std::move(*computed);
  }
  // The placement needs at least one beat energy, so an empty grid must stop here.
  if (grid.beats.empty()) return Error("Cannot generate auto cues: beatgrid has no beats");

  auto stored_wave = db.get_waveform(track_id);
  if (!stored_wave) return Error("Failed to read waveform: " + stored_wave.error().to_string());
  std::vector<float> peaks;
  std::optional<std::vector<float>> bass;
  if (*stored_wave) {
    peaks = std::move((*stored_wave)->peaks);
    bass = std::move((*stored_wave)->bass_peaks);
  } else {
    auto computed = waveform::generate_waveform(track->path);
    if (!computed) return Error("Failed to generate waveform: " + computed.error().to_string());
    peaks = std::move(computed->peaks);
    if (computed->frequency_bands) bass = std::move(computed->frequency_bands->low);
  }

  const auto curve = energy_curve(peaks, bass ? &*bass : nullptr);
  std::vector<double> beat_energy;
  std::vector<std::size_t> downbeats;
  beat_energy.reserve(grid.beats.size());
  for (std::size_t k = 0; k < grid.beats.size(); ++k) {
    // One energy per beat, in grid order, so that an index into this vector is also an index into
    // grid.beats. If the curve is empty, each beat reads 0 and the intro falls to beat 0.
    beat_energy.push_back(energy_at_time(curve, grid.beats[k].position, track->duration));
    if (grid.beats[k].is_downbeat) downbeats.push_back(k);
  }
  const auto placed = place_cues(beat_energy, downbeats);

  // Read once, so all cues of a run carry the same creation time.
  const std::string now = foundation::now_rfc3339();
  std::vector<models::CuePoint> cues;
  cues.reserve(placed.size());
  for (const auto& p : placed) {
    models::CuePoint cue;
    cue.track_id = track_id;
    cue.position = grid.beats[p.beat].position;
    cue.type = std::string(models::to_string(models::CueType::Memory));
    // Gives labels such as "Auto: Drop"; the prefix is what lets the next run find and replace
    // them.
    cue.label = std::string(kLabelPrefix) + " " + p.name;
    cue.color = p.color;
    cue.created_at = now;
    cues.push_back(std::move(cue));
  }
  auto ids = db.replace_cues_by_label_prefix(track_id, kLabelPrefix, cues);
  if (!ids) {
    const auto& failure = ids.error();
    const std::string cause = failure.error.to_string();
    switch (failure.step) {
      case database::CueReplaceStep::Read:
        return Error("Failed to load existing cues: " + cause);
      case database::CueReplaceStep::Delete:
        return Error("Failed to replace auto cues: " + cause);
      case database::CueReplaceStep::Insert:
        return Error("Failed to save auto cue: " + cause);
    }
  }
  // Relies on the ids coming back one per cue, in the order passed in.
  for (std::size_t i = 0; i < cues.size(); ++i) cues[i].id = (*ids)[i];
  return cues;
}

}  // namespace torvex::auto_cue
