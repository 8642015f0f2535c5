#pragma once

// The stored beat grid of a track: its beats (positions in seconds, numbers,
// downbeats, confidences) and phrases (sections of 8, 16, 32 or 64 bars), and
// the JSON form of a grid that the whole system uses. The beat grid analysis
// (beatgrid/beatgrid.h) computes grids; the library database stores them.
// Plain values; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/result.h"

namespace torvex::models {

struct Beat {
  double position = 0.0;          // seconds from the first decoded sample
  std::uint32_t beat_number = 0;  // from 1
  bool is_downbeat = false;       // beat_number mod 4 == 1
  double confidence = 0.0;        // 0.9 on a detected onset, 0.6 on the bare grid

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("position", s.position);
    v("beat_number", s.beat_number);
    v("is_downbeat", s.is_downbeat);
    v("confidence", s.confidence);
  }
};

struct Phrase {
  double start = 0.0;  // seconds: the position of its first beat
  double end = 0.0;    // seconds: the position of its end beat
  std::uint32_t start_beat = 0;
  std::uint32_t end_beat = 0;
  std::uint32_t length_beats = 0;  // the class's nominal length: 8, 16, 32 or 64
  std::string phrase_type;         // "8-bar", "16-bar", "32-bar", "64-bar"
  double energy = 0.0;             // 0..1, mean normalised energy of its beats

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("start", s.start);
    v("end", s.end);
    v("start_beat", s.start_beat);
    v("end_beat", s.end_beat);
    v("length_beats", s.length_beats);
    v("phrase_type", s.phrase_type);
    v("energy", s.energy);
  }
};

struct BeatgridResult {
  std::vector<Beat> beats;
  std::vector<Phrase> phrases;
  double bpm = 0.0;         // the tempo the grid was built with
  double confidence = 0.0;  // mean confidence of the beats, 0 without beats
  std::string time_signature = "4/4";

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("beats", s.beats);
    v("phrases", s.phrases);
    v("bpm", s.bpm);
    v("confidence", s.confidence);
    v("time_signature", s.time_signature);
  }
};

// JSON forms: compact text with keys in declared order, and value trees.
std::string to_json_text(const Beat& beat);
std::string to_json_text(const Phrase& phrase);
std::string to_json_text(const BeatgridResult& grid);
std::string beats_to_json_text(const std::vector<Beat>& beats);
std::string phrases_to_json_text(const std::vector<Phrase>& phrases);
nlohmann::json to_json_value(const BeatgridResult& grid);

// Strict readers of stored beats and phrases: an object with every key (in
// any order; unknown keys skipped; "missing field `x`", "duplicate field
// `x`") or a positional array of the values in key order ("invalid length n,
// expected struct Beat with 4 elements"); type errors name the expected type.
foundation::Result<Beat> read_beat_json(std::string_view text);
foundation::Result<Phrase> read_phrase_json(std::string_view text);
foundation::Result<std::vector<Beat>> read_beats_json(std::string_view text);
foundation::Result<std::vector<Phrase>> read_phrases_json(std::string_view text);

}  // namespace torvex::models
