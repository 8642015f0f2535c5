/*
 * Turns playlist, crate and preparation requests into database and prep_jobs calls, and shapes the
 * results as JSON or one line of error text. Edits to a playlist's tracks first pass through one
 * guard, which looks the playlist up and turns smart ones away before anything is written. The
 * import and duplicate-scan starters move their arguments into the closure handed to the job
 * table, so the job owns what it reads. No state is kept here between calls.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "foundation/json.h"
#include "mcp_ops/mcp_ops.h"
#include "playlist/playlist.h"

namespace torvex::mcp_ops {
namespace {

using nlohmann::json;

constexpr std::uint32_t kDefaultPageLimit = 200;
constexpr std::uint32_t kMaxPageLimit = 1000;

// Words a failed playlist lookup. The database's own text follows, so a cause other than a missing
// row can still be told apart.
std::string not_found(std::int64_t playlist_id, const database::DbError& error) {
  return "playlist " + std::to_string(playlist_id) + " not found: " + error.to_string();
}

}  // namespace

json page_tracks(std::vector<models::Track> tracks, std::optional<std::uint32_t> offset,
                 std::optional<std::uint32_t> limit) {
  const std::size_t total = tracks.size();
  // An offset past the end becomes total, so total - start below cannot wrap around. With 250
  // tracks, offset 200 and no limit give start 200 and count 50; offset 900 gives start 250, an
  // empty page, and 250 as the reported offset.
  const std::size_t start = std::min<std::size_t>(offset.value_or(0), total);
  // A limit of 0 becomes 1 and 5000 becomes 1000. The answer reports this effective limit, not the
  // one asked for, so a caller can step its offset by it.
  const std::uint32_t effective_limit = std::clamp<std::uint32_t>(limit.value_or(kDefaultPageLimit), 1, kMaxPageLimit);
  const std::size_t count = std::min<std::size_t>(effective_limit, total - start);
  json page = json::array();
  // Reserving goes through the underlying array type because a json value has no reserve of its
  // own.
  page.get_ref<json::array_t&>().reserve(count);
  for (std::size_t i = start; i < start + count; ++i) page.push_back(foundation::to_json_value(tracks[i]));
  return json{
      {"count", count}, {"limit", effective_limit}, {"offset", start}, {"total", total}, {"tracks", std::move(page)}};
}

OpResult<json> playlists_json(const database::Database& db) {
  auto playlists = db.get_all_playlists();
  if (!playlists) return playlists.error().to_string();
  json rows = json::array();
  for (const models::Playlist& p : *playlists) {
    // One track query per playlist. Rules are not evaluated here, unlike in playlist_tracks_json,
    // and a failed query does not fail the whole list.
    auto members = db.get_playlist_tracks(p.id);
    rows.push_back(json{{"description", p.description ? json(*p.description) : json(nullptr)},
                        {"id", p.id},
                        {"is_smart", p.is_smart},
                        {"name", p.name},
                        {"track_count", members ? members->size() : 0}});
  }
  // The size is read before rows is moved into the answer, since the moved-from value no longer
  // holds the elements.
  const std::size_t count = rows.size();
  return json{{"count", count}, {"playlists", std::move(rows)}};
}

OpResult<json> playlist_tracks_json(const database::Database& db, std::int64_t playlist_id) {
  auto playlist = db.get_playlist(playlist_id);
  if (!playlist) return not_found(playlist_id, playlist.error());
  std::vector<models::Track> tracks;
  // A smart playlist's tracks come from evaluating its rules during this call. Absent rules, rules
  // that cannot be read and a failed evaluation each end the call with their own text, so the
  // caller can tell which step stopped it.
  if (playlist->is_smart) {
    if (!playlist->rules_json) return std::string("smart playlist has no rules defined");
    auto rules = database::SmartPlaylistRulesReader::read(*playlist->rules_json);
    if (!rules) return "cannot parse playlist rules: " + rules.error().to_string();
    auto evaluated = playlist::evaluate_smart_playlist(*rules, db);
    if (!evaluated) return "cannot evaluate smart playlist: " + evaluated.error().to_string();
    tracks = std::move(evaluated).value();
  } else {
    auto members = db.get_playlist_tracks(playlist_id);
    if (!members) return members.error().to_string();
    tracks = std::move(members).value();
  }
  json rows = json::array();
  for (const models::Track& t : tracks) rows.push_back(foundation::to_json_value(t));
  const std::size_t count = rows.size();
  return json{{"count", count}, {"playlist_id", playlist_id}, {"tracks", std::move(rows)}};
}

// The track edits call this before they write and hand its refusal back unchanged. An empty
// success value means that the playlist exists and is not smart.
OpResult<void> require_manual_playlist(const database::Database& db, std::int64_t playlist_id) {
  auto playlist = db.get_playlist(playlist_id);
  if (!playlist) return not_found(playlist_id, playlist.error());
  if (playlist->is_smart)
    return "playlist " + std::to_string(playlist_id) + ": is a smart playlist \u2014 rule-driven and read-only via MCP";
  return {};
}

OpResult<void> playlist_add_tracks(const database::Database& db, std::int64_t playlist_id,
                                   std::span<const std::int64_t> track_ids) {
  if (auto guard = require_manual_playlist(db, playlist_id); !guard) return guard;
  if (auto added = db.add_tracks_to_playlist(playlist_id, track_ids); !added) return added.error().to_string();
  return {};
}

OpResult<void> playlist_remove_tracks(const database::Database& db, std::int64_t playlist_id,
                                      std::span<const std::int64_t> track_ids) {
  if (auto guard = require_manual_playlist(db, playlist_id); !guard) return guard;
  if (auto removed = db.remove_tracks_from_playlist(playlist_id, track_ids); !removed)
    return removed.error().to_string();
  return {};
}

OpResult<void> playlist_reorder(const database::Database& db, std::int64_t playlist_id,
                                const std::vector<std::int64_t>& track_ids) {
  if (auto guard = require_manual_playlist(db, playlist_id); !guard) return guard;
  // Reordering goes through prep_jobs rather than straight to the database, and its failure is
  // reported by message() instead of to_string().
  if (auto ordered = prep_jobs::apply_playlist_order(db, playlist_id, track_ids); !ordered)
    return ordered.error().message();
  return {};
}

OpResult<json> resolve_duplicates(const database::Database& db, const std::filesystem::path& data_dir,
                                  const mcp_params::PrepDuplicateResolveParams& request) {
  auto resolved =
      prep_jobs::resolve_duplicate_group(db, data_dir, request.group_id, request.keep_track_id, request.delete_files);
  if (!resolved) return resolved.error().message();
  return std::move(resolved).value();
}

OpResult<std::uint64_t> start_prep_import(std::filesystem::path data_dir, std::vector<std::string> folders) {
  // The check runs before start_job, so a refused list never becomes a job. It only views the
  // folders, which leaves them intact for the move into the closure.
  if (auto refused = validate_import_folders(folders)) return *refused;
  return prep_jobs::start_job(prep_jobs::JobKind::Import,
                              [dir = std::move(data_dir), list = std::move(folders)](const prep_jobs::JobCtx& ctx) {
                                return prep_jobs::run_import(dir, list, ctx);
                              });
}

OpResult<std::uint64_t> start_prep_only_missing(prep_jobs::JobKind kind, std::filesystem::path data_dir,
                                                bool only_missing) {
  return prep_jobs::start_prep_only_missing(kind, std::move(data_dir), only_missing);
}

OpResult<std::uint64_t> start_prep_duplicate_scan(std::filesystem::path data_dir) {
  return prep_jobs::start_job(
      prep_jobs::JobKind::DuplicateScan,
      [dir = std::move(data_dir)](const prep_jobs::JobCtx& ctx) { return prep_jobs::run_duplicate_scan(dir, ctx); });
}

json acoustid_status_json(const database::Database& db) {
  const auto key = prep_jobs::resolve_acoustid_key(db);
  // Only the label of the key's source goes into the answer, never the key itself.
  if (!key) return json{{"present", false}, {"source", nullptr}};
  return json{{"present", true}, {"source", key->source}};
}

crate_ops::CrateUpdate crate_changes(const mcp_params::CrateUpdateParams& params) {
  crate_ops::CrateUpdate changes;
  changes.name = params.name;
  // An explicit false counts the same as leaving the flag out. False with parent 7 sets parent 7,
  // while true with parent 7 sets TopLevel and ignores the 7.
  if (params.move_to_root.value_or(false)) {
    changes.parent = crate_ops::CrateUpdate::TopLevel{};
  } else if (params.parent_crate_id) {
    changes.parent = *params.parent_crate_id;
  }
  // Three cases: an absent colour leaves changes.color as constructed, 0 becomes ClearColor, and
  // another value is copied as it is.
  if (params.color) {
    if (*params.color == 0) {
      changes.color = crate_ops::CrateUpdate::ClearColor{};
    } else {
      changes.color = *params.color;
    }
  }
  changes.rules = params.rules;
  return changes;
}

}  // namespace torvex::mcp_ops
