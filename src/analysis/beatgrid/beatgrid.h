#pragma once

// Beat grid: computing a track's beats (positions in seconds, numbers,
// downbeats, confidences) and phrases (sections between drops of the beat
// energy, each an "8-bar", "16-bar", "32-bar" or "64-bar" phrase). The grid
// records and their JSON form are the library's (models/beatgrid.h); they are
// named here too.
//
// The grid starts on the first detected onset and runs on at the track's
// tempo, snapping to onsets within 0.3 of a beat interval, until eight
// intervals past the last onset. At most the first three minutes are read.
//
// Plain, stateless functions on the caller's thread; they block while
// decoding. Any number may run at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.h"
#include "models/beatgrid.h"

namespace torvex::beatgrid {

using models::Beat;
using models::BeatgridResult;
using models::Phrase;

using models::beats_to_json_text;
using models::phrases_to_json_text;
using models::read_beat_json;
using models::read_beats_json;
using models::read_phrase_json;
using models::read_phrases_json;
using models::to_json_text;
using models::to_json_value;

// The most beats a grid holds. Only an absurd tempo comes near it; the grid
// then ends there rather than filling memory.
inline constexpr std::size_t kMaxBeats = std::size_t{1} << 20;

// Computes the grid of the file at the given path. With no tempo given it
// is detected with bpm_detection::detect_bpm, whose error is returned
// unchanged. Errors: the analysis decoding's ("Failed to open audio file",
// "Unsupported format", "No default track found", "Unsupported codec",
// "No sample rate", "No audio samples extracted"), "No onsets detected".
// A tempo that is not a positive number (NaN, negative, infinite) gives a
// grid without beats; 0 gives the first beat only.
foundation::Result<BeatgridResult> generate_beatgrid(const std::string& path, std::optional<double> bpm);

// The grid of a mono analysis buffer at the given rate and tempo (the steps
// after decoding and tempo detection).
foundation::Result<BeatgridResult> beatgrid_from_samples(const std::vector<float>& samples, double sample_rate,
                                                         double bpm);

// By number of beats: <= 12 "8-bar"/8, <= 24 "16-bar"/16, <= 48 "32-bar"/32,
// else "64-bar"/64.
std::pair<std::string, std::uint32_t> categorize_phrase_length(std::uint32_t beats);

}  // namespace torvex::beatgrid
