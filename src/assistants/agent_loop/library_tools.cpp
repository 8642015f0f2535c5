// The library and track lookup tools: read-only, none of them touches the
// engine. The search, path lookup and Camelot lookup answer the core
// operations' JSON text; the paged walk and the analysis read go to the
// library database directly.

#include <array>
#include <optional>
#include <string>

#include "agent_loop/branches.h"
#include "ffi/library.h"
#include "ffi_deck_extras/ffi_deck_extras.h"
#include "foundation/json.h"
#include "mcp_ops/mcp_ops.h"
#include "models/beatgrid.h"
#include "models/models.h"

namespace torvex::agent_loop {

namespace {

using nlohmann::json;

// A count given as a JSON integer, narrowed without wrapping: an offset past
// 2^32 still lies past the end of any library, a limit past it still hits
// the page cap.
std::optional<std::uint32_t> library_count_arg(const json& args, std::string_view key) {
  const auto value = arg_uint(args, key);
  if (!value) return std::nullopt;
  return saturate_u32(*value);
}

ToolAnswer library_tool_search(const json& args) {
  auto found = ffi::ffi_library_search(arg_str(args, "query"));
  if (!found) return ffi_err(found.error());
  return parse_json(*found);
}

ToolAnswer library_tool_all(const json& args) {
  const auto offset = library_count_arg(args, "offset");
  const auto limit = library_count_arg(args, "limit");
  auto db = shared_db();
  if (!db) return db.error();
  auto tracks = db->get_all_tracks();
  if (!tracks) return tool_error("db_error: " + tracks.error().to_string());
  return mcp_ops::page_tracks(std::move(*tracks), offset, limit);
}

ToolAnswer library_tool_track_by_path(const json& args) {
  auto found = ffi_deck_extras::ffi_library_track_by_path(arg_str(args, "path"));
  if (!found) return ffi_err(found.error());
  return parse_json(*found);
}

ToolAnswer library_tool_analysis_track(const json& args) {
  const std::int64_t track_id = arg_id(args, "trackId");
  auto db = shared_db();
  if (!db) return db.error();
  auto track = db->get_track(track_id);
  if (!track) return tool_error("db_error: " + track.error().to_string());
  // The grid is extra: a track that was never analysed, or whose stored grid
  // cannot be read, still answers its row.
  json beatgrid = nullptr;
  if (auto grid = db->get_beatgrid(track_id); grid && grid->has_value()) beatgrid = models::to_json_value(**grid);
  return json{{"beatgrid", std::move(beatgrid)}, {"track", foundation::to_json_value(*track)}};
}

ToolAnswer library_tool_camelot_for_key(const json& args) {
  const std::string key = arg_str(args, "key");
  json answer = parse_json(ffi_deck_extras::ffi_camelot_for_key(key));
  if (answer.is_object()) answer["key"] = key;
  return answer;
}

constexpr std::array kLibraryBranches{
    ToolBranch{"library_search", &library_tool_search},
    ToolBranch{"library_all", &library_tool_all},
    ToolBranch{"track_by_path", &library_tool_track_by_path},
    ToolBranch{"analysis_track", &library_tool_analysis_track},
    ToolBranch{"camelot_for_key", &library_tool_camelot_for_key},
};

}  // namespace

std::span<const ToolBranch> library_branches() { return kLibraryBranches; }

}  // namespace torvex::agent_loop
