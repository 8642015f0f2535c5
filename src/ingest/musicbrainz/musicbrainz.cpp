#include "musicbrainz/musicbrainz.h"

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

}  // namespace torvex::musicbrainz
