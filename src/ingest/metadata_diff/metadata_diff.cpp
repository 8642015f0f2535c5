/*
 * Scores how alike a library track and a MusicBrainz recording are, and collects the differing
 * fields as suggestions. Texts are normalised, then compared by edit distance; each comparison
 * sets a match flag, may append a suggestion, and feeds a running sum that becomes the overall
 * confidence. The remaining functions filter a finished diff by confidence.
 */
#include "metadata_diff/metadata_diff.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "foundation/unicode.h"

namespace torvex::metadata_diff {

// Splitting into code points comes last, so lengths and edits are counted in characters, not UTF-8
// bytes.
PreparedText prepare_text(std::string_view text) {
  return {foundation::code_points(foundation::unicode_lower(foundation::trim_unicode_space(text)))};
}

double prepared_similarity(const PreparedText& a, const PreparedText& b) {
  // Must come before the empty test: two empty texts count as equal, and the division below never
  // sees a zero length.
  if (a.characters == b.characters) return 1.0;
  if (a.characters.empty() || b.characters.empty()) return 0.0;
  const double longer = static_cast<double>(std::max(a.characters.size(), b.characters.size()));
  // "kitten" and "sitting" differ by 3 edits with a longer length of 7, giving 1 - 3/7, about
  // 0.57.
  return 1.0 - static_cast<double>(foundation::edit_distance(a.characters, b.characters)) / longer;
}

double calculate_string_similarity(std::string_view a, std::string_view b) {
  return prepared_similarity(prepare_text(a), prepare_text(b));
}

std::string get_recommendation(double confidence) {
  if (confidence >= 0.9) return "Very likely correct - safe to update";
  if (confidence >= 0.7) return "Likely correct - consider updating";
  if (confidence >= 0.5) return "Possibly correct - review before updating";
  return "Low confidence - manual review recommended";
}

std::vector<const MetadataSuggestion*> MetadataDiff::get_high_confidence_suggestions() const {
  std::vector<const MetadataSuggestion*> out;
  for (const auto& s : suggestions) {
    // The pointers refer into this diff's own suggestions, so they dangle once the diff is
    // destroyed or its list reallocates. For diffs made by compare_metadata only text fields from
    // 0.8 to below 0.9 qualify, as year suggestions carry 0.0 or 0.5.
    if (s.confidence >= 0.8) out.push_back(&s);
  }
  return out;
}

namespace {

MetadataSuggestion suggestion(std::string field, std::string current, std::string suggested, double confidence) {
  return {std::move(field), std::move(current), std::move(suggested), confidence, get_recommendation(confidence)};
}

// Compares one text field; a mismatch adds a suggestion. Gives the similarity.
double compare_text(MetadataDiff& diff, bool& matches, const char* field, const std::string& current,
                    const std::string& suggested) {
  const double s = calculate_string_similarity(current, suggested);
  // One edit in 20 characters scores 0.95 and matches; one edit in 5 scores 0.8 and becomes a
  // suggestion.
  matches = s >= 0.9;
  if (!matches) diff.suggestions.push_back(suggestion(field, current, suggested, s));
  return s;
}

}  // namespace

MetadataDiff compare_metadata(const models::Track& track, const musicbrainz::Recording& recording) {
  MetadataDiff diff;
  const auto artist = recording.get_artist();
  const auto release = recording.get_primary_release();
  double sum = compare_text(diff, diff.title_matches, "title", track.title, recording.title);
  sum += compare_text(diff, diff.artist_matches, "artist", track.artist, artist ? artist->name : "Unknown");
  sum += compare_text(diff, diff.album_matches, "album", track.album, release ? release->title : "Unknown");

  const std::optional<std::int32_t> recording_year = release ? release->get_year() : std::nullopt;
  // The year counts only when both sides have one. With text scores 1.0, 1.0 and 0.7, equal years
  // give 3.7 / 4 = 0.925, different years 2.7 / 4 = 0.675, and a missing year 2.7 / 3 = 0.9.
  double divisor = 3.0;
  auto year_text = [](const std::optional<std::int32_t>& y) { return y ? std::to_string(*y) : "Unknown"; };
  if (track.year && recording_year) {
    divisor = 4.0;
    diff.year_matches = *track.year == *recording_year;
    if (diff.year_matches) {
      sum += 1.0;
    } else {
      diff.suggestions.push_back(suggestion("year", year_text(track.year), year_text(recording_year), 0.0));
    }
  } else if (track.year || recording_year) {
    // A year known on one side only is reported at a middling 0.5 but leaves both sum and divisor
    // alone, so it does not lower the overall confidence.
    diff.year_matches = false;
    diff.suggestions.push_back(suggestion("year", year_text(track.year), year_text(recording_year), 0.5));
  } else {
    diff.year_matches = true;
  }
  diff.overall_confidence = sum / divisor;
  return diff;
}

std::vector<MetadataDiff> batch_compare(const std::vector<models::Track>& tracks,
                                        const std::vector<musicbrainz::Recording>& recordings) {
  const std::size_t n = std::min(tracks.size(), recordings.size());
  std::vector<MetadataDiff> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(compare_metadata(tracks[i], recordings[i]));
  return out;
}

std::vector<std::string> get_fields_to_update(const MetadataDiff& diff, double minimum) {
  std::vector<std::string> out;
  for (const auto& s : diff.suggestions) {
    // A differing year has confidence 0.0, so it is listed only when minimum is 0 or less.
    if (s.confidence >= minimum) out.push_back(s.field);
  }
  return out;
}

}  // namespace torvex::metadata_diff
