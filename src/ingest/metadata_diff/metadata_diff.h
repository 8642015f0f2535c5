#pragma once

// Metadata diff: how alike two metadata texts are, and how well a
// MusicBrainz recording matches a library track, with the changes it
// proposes.
//
// Plain functions; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "musicbrainz/musicbrainz.h"

namespace torvex::metadata_diff {

// 0..1: both texts trimmed of surrounding Unicode white space and
// lower-cased (full Unicode mapping); equal results give 1, otherwise an
// empty one gives 0, otherwise 1 - d / n with d the edit distance in
// characters (insertion, deletion, substitution 1 each) and n the character
// count of the longer text. Never fails.
double calculate_string_similarity(std::string_view a, std::string_view b);

// A text trimmed and lower-cased as calculate_string_similarity does, kept
// as its characters so that one text compared with many is prepared once.
struct PreparedText {
  std::u32string characters;
};

PreparedText prepare_text(std::string_view text);

// calculate_string_similarity of the two original texts.
double prepared_similarity(const PreparedText& a, const PreparedText& b);

// One proposed change of a track field.
struct MetadataSuggestion {
  std::string field;            // "title", "artist", "album" or "year"
  std::string current_value;    // the track's ("Unknown" without a year)
  std::string suggested_value;  // the recording's ("Unknown" without one)
  double confidence = 0.0;      // 0..1
  std::string reason;           // get_recommendation(confidence)

  bool operator==(const MetadataSuggestion&) const = default;
};

struct MetadataDiff {
  std::vector<MetadataSuggestion> suggestions;  // title, artist, album, year; mismatches only
  double overall_confidence = 0.0;
  bool title_matches = false;
  bool artist_matches = false;
  bool album_matches = false;
  bool year_matches = false;

  // The suggestions with confidence >= 0.8, in order.
  std::vector<const MetadataSuggestion*> get_high_confidence_suggestions() const;

  bool operator==(const MetadataDiff&) const = default;
};

// Title, artist and album match at a text similarity of 0.9 or more; the
// recording's artist is its first credit and its album and year those of
// its first release ("Unknown" where absent). overall_confidence is the
// mean of the three similarities and, when both years are known, the year
// score (1 equal, 0 different).
MetadataDiff compare_metadata(const models::Track& track, const musicbrainz::Recording& recording);

// compare_metadata position by position, up to the end of the shorter list.
std::vector<MetadataDiff> batch_compare(const std::vector<models::Track>& tracks,
                                        const std::vector<musicbrainz::Recording>& recordings);

// The advice text for a confidence: "Very likely correct - safe to update"
// from 0.9, "Likely correct - consider updating" from 0.7, "Possibly correct
// - review before updating" from 0.5, else "Low confidence - manual review
// recommended".
std::string get_recommendation(double confidence);

// The field names of the suggestions with confidence >= minimum, in order.
std::vector<std::string> get_fields_to_update(const MetadataDiff& diff, double minimum);

}  // namespace torvex::metadata_diff
