#include "ffi/library.h"

#include <nlohmann/json.hpp>

#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "foundation/json.h"

namespace torvex::ffi {

FfiResult<std::string> ffi_library_all() {
  auto db = database();
  if (!db) return db.error();
  auto tracks = db->get_all_tracks();
  if (!tracks) return db_error(tracks.error());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& track : *tracks) list.push_back(foundation::to_json_value(track));
  nlohmann::json answer;
  answer["count"] = tracks->size();
  answer["tracks"] = std::move(list);
  return to_json_string(answer);
}

FfiResult<std::string> ffi_library_search(std::string_view query) {
  auto db = database();
  if (!db) return db.error();
  auto document = db->search_tracks_smart(query);
  if (!document) return db_error(document.error());
  return to_json_string(*document);
}

}  // namespace torvex::ffi
