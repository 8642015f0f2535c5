#pragma once

// Automatic cue points: up to eight memory cues at musically useful beats of
// a track, where its energy first arrives ("Intro"), rises ("Build"), peaks
// after the rise ("Drop"), falls back ("Breakdown"), where the ending begins
// ("Outro Start"), and 32 and 64 bars after the intro ("Phrase 1", "Phrase
// 2"); when fewer than four survive, "Phrase" cues every 64 beats fill up to
// four. The energy of a beat comes from the waveform overview (peaks with
// the low band mixed in), stretched over the track's duration.
//
// The cues replace those an earlier run stored, recognised by their label
// prefix "Auto:", in one database operation: either all old automatic cues
// give way to all new ones, or nothing changes.
//
// Synchronous on the caller's thread; the stored grid and waveform are
// used, or computed (not stored) when the track has none.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "foundation/result.h"
#include "models/models.h"

namespace torvex::auto_cue {

// The label prefix that marks an automatic cue, whoever stored it.
inline constexpr std::string_view kLabelPrefix = "Auto:";

// Stores and returns the new cues with their ids, in ascending position.
// Errors: "Failed to load track: {}", "Failed to read beatgrid: {}",
// "Failed to generate beatgrid: {}", "Cannot generate auto cues: beatgrid
// has no beats", "Failed to read waveform: {}", "Failed to generate
// waveform: {}", "Failed to load existing cues: {}", "Failed to replace auto
// cues: {}", "Failed to save auto cue: {}" (the cause's text in the braces).
foundation::Result<std::vector<models::CuePoint>> generate_auto_cues(const database::Database& db,
                                                                     std::int64_t track_id);

// The curve's value at time t of a track of the given duration: the curve
// is stretched over the whole duration, the nearest value taken. 0 when the
// duration is not above 0 or the curve is empty.
double energy_at_time(const std::vector<double>& curve, double time, double duration);

// A cue the placement chose: its name, colour and beat index.
struct PlacedCue {
  std::string name;
  std::string color;
  std::size_t beat = 0;

  bool operator==(const PlacedCue&) const = default;
};

// The energy curve of a waveform's peaks (0..1, silence at 0.5) and its low
// band when there is one, smoothed over eleven values.
std::vector<double> energy_curve(const std::vector<float>& peaks, const std::vector<float>* bass);

// The placement on beat energies (one per beat) and the downbeat indices,
// ascending: the chosen cues in ascending beat order.
std::vector<PlacedCue> place_cues(const std::vector<double>& beat_energy, const std::vector<std::size_t>& downbeats);

}  // namespace torvex::auto_cue
