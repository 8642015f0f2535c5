#include "ffi/library.h"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "foundation/json.h"

namespace torvex::ffi {

namespace {

// The keys, punctuation and numbers of one track's text, about.
constexpr std::size_t kTrackFrameEstimate = 420;

// About the length of the listing's text, so that a whole library's answer
// is allocated (and its pages touched) once.
std::size_t listing_size_estimate(const std::vector<models::Track>& tracks) {
  std::size_t size = 32;
  auto text = [](const std::optional<std::string>& v) { return v ? v->size() : 0; };
  for (const auto& t : tracks) {
    size += kTrackFrameEstimate + t.path.size() + t.title.size() + t.artist.size() + t.album.size() +
            t.added_at.size() + text(t.album_artist) + text(t.genre) + text(t.codec) + text(t.fingerprint) +
            text(t.musicbrainz_id) + text(t.artwork_path) + text(t.key) + text(t.stems_model);
  }
  return size;
}

}  // namespace

FfiResult<std::string> ffi_library_all() {
  auto db = database();
  if (!db) return db.error();
  auto tracks = db->get_all_tracks();
  if (!tracks) return db_error(tracks.error());
  // Written straight rather than through a value tree: the same text, but a
  // whole library's tree costs several times the reading of its rows.
  std::string answer;
  answer.reserve(listing_size_estimate(*tracks));
  answer += "{\"count\":";
  foundation::append_json_value_text(answer, tracks->size());
  answer += ",\"tracks\":[";
  for (std::size_t i = 0; i < tracks->size(); ++i) {
    if (i != 0) answer += ',';
    foundation::append_json_value_text(answer, (*tracks)[i]);
  }
  answer += "]}";
  return answer;
}

FfiResult<std::string> ffi_library_search(std::string_view query) {
  auto db = database();
  if (!db) return db.error();
  auto document = db->search_tracks_smart(query);
  if (!document) return db_error(document.error());
  return std::move(document).value();
}

}  // namespace torvex::ffi
