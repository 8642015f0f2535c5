#include "musicbrainz/musicbrainz.h"

#include <charconv>

#include "strict_json/record_reader.h"

namespace torvex::musicbrainz {

std::optional<ArtistInfo> Recording::get_artist() const {
  if (!artist_credit || artist_credit->empty()) return std::nullopt;
  ArtistInfo artist = artist_credit->front().artist;
  if (!artist.sort_name) artist.sort_name = artist.name;
  return artist;
}

std::optional<Release> Recording::get_primary_release() const {
  if (!releases || releases->empty()) return std::nullopt;
  return releases->front();
}

// A "-" can never lead the part before the first "-", so only a "+" sign is
// left to accept.
std::optional<std::int32_t> Release::get_year() const {
  if (!date) return std::nullopt;
  std::string_view part = std::string_view(*date).substr(0, date->find('-'));
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || part.front() < '0' || part.front() > '9') return std::nullopt;
  std::int32_t year = 0;
  const auto* last = part.data() + part.size();
  const auto [ptr, ec] = std::from_chars(part.data(), last, year);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return year;
}

std::optional<std::string> Release::get_label() const {
  if (!label_info || label_info->empty() || !label_info->front().label) return std::nullopt;
  return label_info->front().label->name;
}

std::optional<std::string> Release::get_catalog_number() const {
  if (!label_info || label_info->empty()) return std::nullopt;
  return label_info->front().catalog_number;
}

foundation::Result<Recording> read_recording(std::string_view text) {
  return strict_json::read_record_text<Recording>(text);
}

foundation::Result<RecordingResponse> read_recording_response(std::string_view text) {
  return strict_json::read_record_text<RecordingResponse>(text);
}

}  // namespace torvex::musicbrainz
