/*
 * Boils the optional lists of a recording or release down to one answer by taking the front entry,
 * and reads a year out of a release date. An absent list and an empty one both give nullopt.
 * Results are copies, so a caller may change one without touching the record.
 */
#include "models/musicbrainz.h"

#include <charconv>
#include <string_view>

namespace torvex::models {

std::optional<MusicBrainzArtistInfo> MusicBrainzRecording::get_artist() const {
  if (!artist_credit || artist_credit->empty()) return std::nullopt;
  MusicBrainzArtistInfo artist = artist_credit->front().artist;
  if (!artist.sort_name) artist.sort_name = artist.name;
  return artist;
}

std::optional<MusicBrainzRelease> MusicBrainzRecording::get_primary_release() const {
  if (!releases || releases->empty()) return std::nullopt;
  return releases->front();
}

// A "-" can never lead the part before the first "-", so only a "+" sign is
// left to accept.
std::optional<std::int32_t> MusicBrainzRelease::get_year() const {
  if (!date) return std::nullopt;
  // Without a "-", find gives npos and substr keeps the whole text: "1999-05" and "1999" both
  // leave "1999".
  std::string_view part = std::string_view(*date).substr(0, date->find('-'));
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || part.front() < '0' || part.front() > '9') return std::nullopt;
  std::int32_t year = 0;
  const auto* last = part.data() + part.size();
  const auto [ptr, ec] = std::from_chars(part.data(), last, year);
  // from_chars stops quietly at the first non-digit, so the end check is what refuses "1999a"; ec
  // catches overflow, such as "2147483648".
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return year;
}

std::optional<std::string> MusicBrainzRelease::get_label() const {
  if (!label_info || label_info->empty() || !label_info->front().label) return std::nullopt;
  return label_info->front().label->name;
}

std::optional<std::string> MusicBrainzRelease::get_catalog_number() const {
  if (!label_info || label_info->empty()) return std::nullopt;
  return label_info->front().catalog_number;
}

}  // namespace torvex::models
