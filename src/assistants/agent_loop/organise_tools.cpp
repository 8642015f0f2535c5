// Playlists, crates, tags and colour labels. Every branch opens its own
// library connection. Playlist edits go through the playlist operations
// shared with the other assistants (or the library database where no such
// operation exists); crates, tags and colours through the crate operations,
// whose texts pass on unchanged.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_loop/agent_loop.h"
#include "agent_loop/branches.h"
#include "crate_ops/crate_ops.h"
#include "database/database.h"
#include "mcp_ops/mcp_ops.h"
#include "mcp_params/mcp_params.h"

namespace torvex::agent_loop {

namespace {

using nlohmann::json;

// Goes before failures of playlist reads, edits and member counts. Connection errors, argument
// refusals and the refusal of require_manual_playlist are returned without it, as are crate, tag
// and colour failures.
constexpr std::string_view kOrganisePlaylistError = "playlist_error: ";

ToolError organise_playlist_error(std::string_view cause) {
  return tool_error(std::string(kOrganisePlaylistError) + std::string(cause));
}

// The key's value read as a list of 64-bit integers: an array whose every
// element is an integer number in the signed range. Fractions (even 3.0),
// strings and out-of-range integers refuse the whole list rather than
// reaching the database as some other id.
ToolResult<std::vector<std::int64_t>> organise_id_list(const json& args, std::string_view key) {
  // A missing key and a non-object args both read as null here, so they get the same refusal as a
  // value of the wrong type. An empty array is a valid list and comes back empty.
  const json value = arg_value(args, key);
  const auto refusal = [key] { return tool_error(std::string(key) + " must be an array of track ids"); };
  if (!value.is_array()) return refusal();
  std::vector<std::int64_t> ids;
  ids.reserve(value.size());
  for (const json& element : value) {
    // The unsigned test has to come first, because nlohmann's is_number_integer is also true for
    // unsigned values. With the order swapped, 9223372036854775808 would be cast to a negative id
    // instead of being refused.
    if (element.is_number_unsigned()) {
      const auto n = element.get<std::uint64_t>();
      // The largest id accepted is 9223372036854775807; one more refuses the whole list.
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return refusal();
      ids.push_back(static_cast<std::int64_t>(n));
    } else if (element.is_number_integer()) {
      ids.push_back(element.get<std::int64_t>());
    } else {
      return refusal();
    }
  }
  return ids;
}

// No prefix is added, unlike organise_playlist_error.
ToolError organise_op_error(const foundation::Error& error) { return tool_error(error.to_string()); }

// The number of members of a manual playlist or crate, read around a
// membership edit so that the answer reports how the count really changed:
// ids already present (on add) or absent (on remove) change nothing.
using OrganiseCount = foundation::Result<std::int64_t, std::string>;

// Loads the whole member list and takes its size. The error is bare text, so the caller decides
// whether it gets the playlist prefix.
OrganiseCount organise_playlist_count(const database::Database& db, std::int64_t playlist_id) {
  auto members = db.get_playlist_tracks(playlist_id);
  if (!members) return members.error().to_string();
  return static_cast<std::int64_t>(members->size());
}

// The crate counterpart of the count above; organise_crate_edit_tracks answers its error text
// without a prefix.
OrganiseCount organise_crate_count(const database::Database& db, std::int64_t crate_id) {
  auto members = db.get_crate_track_ids(crate_id);
  if (!members) return members.error().to_string();
  return static_cast<std::int64_t>(members->size());
}

// ---- read tier ---------------------------------------------------------------

ToolAnswer organise_playlist_list(const json&) {
  auto db = shared_db();
  if (!db) return db.error();
  auto listed = mcp_ops::playlists_json(*db);
  if (!listed) return organise_playlist_error(listed.error());
  // Moving the result before calling value() hands the JSON over without copying the whole
  // listing. The other readers end the same way.
  return std::move(listed).value();
}

ToolAnswer organise_playlist_tracks(const json& args) {
  // arg_id reports no error: a missing, fractional or string playlistId becomes 0 and goes to the
  // lookup as that id.
  const std::int64_t playlist_id = arg_id(args, "playlistId");
  auto db = shared_db();
  if (!db) return db.error();
  auto tracks = mcp_ops::playlist_tracks_json(*db, playlist_id);
  if (!tracks) return organise_playlist_error(tracks.error());
  return std::move(tracks).value();
}

ToolAnswer organise_crate_list(const json&) {
  auto db = shared_db();
  if (!db) return db.error();
  auto tree = crate_ops::crate_tree_json(*db);
  if (!tree) return organise_op_error(tree.error());
  return std::move(tree).value();
}

ToolAnswer organise_crate_tracks(const json& args) {
  const std::int64_t crate_id = arg_id(args, "crateId");
  // arg_bool also accepts numbers and words such as "yes" or "off"; anything it cannot read counts
  // as false here.
  const bool recursive = arg_bool(args, "recursive", false);
  auto db = shared_db();
  if (!db) return db.error();
  auto tracks = crate_ops::crate_tracks_json(*db, crate_id, recursive);
  if (!tracks) return organise_op_error(tracks.error());
  return std::move(tracks).value();
}

ToolAnswer organise_crate_query(const json& args) {
  // A null "rules" is given and left to the rule reader; only a missing key
  // is refused here, before any connection is opened.
  if (!args.is_object() || !args.contains("rules")) return tool_error("rules (a structured rule AST) is required");
  // arg_value answers null both for a missing key and for an explicit null, which is why the check
  // above asks contains() instead of testing this value.
  const json rules = arg_value(args, "rules");
  std::optional<std::uint32_t> limit;
  // A missing, negative or non-integer limit leaves the optional empty, so the query is called
  // without one. Larger values are capped rather than truncated: 5000000000 becomes 4294967295,
  // where a plain cast would give 705032704.
  if (auto requested = arg_uint(args, "limit")) limit = saturate_u32(*requested);
  auto db = shared_db();
  if (!db) return db.error();
  auto selected = crate_ops::crate_query_json(*db, rules, limit);
  if (!selected) return organise_op_error(selected.error());
  return std::move(selected).value();
}

ToolAnswer organise_tag_list(const json&) {
  auto db = shared_db();
  if (!db) return db.error();
  auto tags = crate_ops::tags_json(*db);
  if (!tags) return organise_op_error(tags.error());
  return std::move(tags).value();
}

// ---- manage tier: playlists ----------------------------------------------------

ToolAnswer organise_playlist_create(const json& args) {
  auto db = shared_db();
  if (!db) return db.error();
  // A missing name reads as an empty string and is passed on; this branch does not refuse it.
  const std::string name = arg_str(args, "name");
  // arg_text keeps an absent description apart from an empty one: "" is passed on as a given text,
  // while a missing key or a non-string value gives no description.
  const std::optional<std::string> description = arg_text(args, "description");
  // The view handed to create_playlist points into the local description string, which therefore
  // has to stay alive until the call returns.
  auto created = db->create_playlist(name, description ? std::optional<std::string_view>(*description) : std::nullopt);
  if (!created) return organise_playlist_error(created.error().to_string());
  return json{{"playlist_id", *created}};
}

ToolAnswer organise_playlist_rename(const json& args) {
  const std::int64_t playlist_id = arg_id(args, "id");
  const std::string name = arg_str(args, "name");
  auto db = shared_db();
  if (!db) return db.error();
  // This check must stay ahead of the write: its refusal leaves the branch before rename_playlist
  // runs, and its text is answered as it stands.
  if (auto manual = require_manual_playlist(*db, playlist_id); !manual) return manual.error();
  if (auto renamed = db->rename_playlist(playlist_id, name); !renamed)
    return organise_playlist_error(renamed.error().to_string());
  return ok_answer();
}

// Follows the same order as the rename: id, connection, manual check, then the write. Moving the
// deletion ahead of the check would remove playlists that the check is there to refuse.
ToolAnswer organise_playlist_delete(const json& args) {
  const std::int64_t playlist_id = arg_id(args, "id");
  auto db = shared_db();
  if (!db) return db.error();
  if (auto manual = require_manual_playlist(*db, playlist_id); !manual) return manual.error();
  if (auto deleted = db->delete_playlist(playlist_id); !deleted)
    return organise_playlist_error(deleted.error().to_string());
  return ok_answer();
}

// Chooses the operation inside organise_playlist_edit. The two playlist branches are thin wrappers
// that fix this value, because a branch handler takes only the arguments.
enum class OrganiseMembership { Add, Remove };

// Adds or removes tracks and answers how far the member count moved. The count is taken before and
// after the edit, and the delta is the difference. With 10 members, adding three ids of which one
// is already present gives 12 - 10 = 2; removing four of which one is absent gives 7 - 10 = -3.
ToolAnswer organise_playlist_edit(const json& args, OrganiseMembership edit) {
  const std::int64_t playlist_id = arg_id(args, "playlistId");
  // The id list is read before the connection is opened, so a malformed list is refused without
  // reaching the database.
  auto track_ids = organise_id_list(args, "trackIds");
  if (!track_ids) return track_ids.error();
  auto db = shared_db();
  if (!db) return db.error();
  // Must be taken before the edit, or the delta would come out as 0. Its failure is not looked at
  // yet, see below.
  const auto before = organise_playlist_count(*db, playlist_id);
  auto edited = edit == OrganiseMembership::Add ? mcp_ops::playlist_add_tracks(*db, playlist_id, *track_ids)
                                                : mcp_ops::playlist_remove_tracks(*db, playlist_id, *track_ids);
  if (!edited) return organise_playlist_error(edited.error());
  // Tested only after the edit's own result, so that when both the first count and the edit fail,
  // the answer tells why the edit was refused.
  if (!before) return organise_playlist_error(before.error());
  const auto after = organise_playlist_count(*db, playlist_id);
  if (!after) return organise_playlist_error(after.error());
  // The delta is signed: positive after an add that took effect, negative after a removal, 0 when
  // nothing changed.
  return json{{"ok", true}, {"playlist_id", playlist_id}, {"track_count_delta", *after - *before}};
}

ToolAnswer organise_playlist_add_tracks(const json& args) {
  return organise_playlist_edit(args, OrganiseMembership::Add);
}

ToolAnswer organise_playlist_remove_tracks(const json& args) {
  return organise_playlist_edit(args, OrganiseMembership::Remove);
}

// organise_id_list keeps the order of the array, and here that order is the request itself. No
// count is taken, so the answer carries no track_count_delta.
ToolAnswer organise_playlist_reorder(const json& args) {
  const std::int64_t playlist_id = arg_id(args, "playlistId");
  auto ordered = organise_id_list(args, "orderedTrackIds");
  if (!ordered) return ordered.error();
  auto db = shared_db();
  if (!db) return db.error();
  if (auto reordered = mcp_ops::playlist_reorder(*db, playlist_id, *ordered); !reordered)
    return organise_playlist_error(reordered.error());
  return json{{"ok", true}, {"playlist_id", playlist_id}};
}

// ---- manage tier: crates, tags and colours -----------------------------------

crate_ops::EditAction organise_action(mcp_params::EditActionParam action) {
  // Everything other than Add maps to Remove. A further value in EditActionParam would therefore
  // remove tracks or tags until it gets a case of its own here.
  return action == mcp_params::EditActionParam::Add ? crate_ops::EditAction::Add : crate_ops::EditAction::Remove;
}

ToolAnswer organise_crate_create(const json& args) {
  // The arguments are read into a typed record in one step, and a reading failure is returned
  // before any connection is opened. The other branches that use read_record_args keep this order.
  auto params = read_record_args<mcp_params::CrateCreateParams>("crate_create", args);
  if (!params) return params.error();
  auto db = shared_db();
  if (!db) return db.error();
  auto created = crate_ops::create_crate(*db, params->name, params->parent_crate_id, params->color, params->rules);
  if (!created) return organise_op_error(created.error());
  // is_smart is derived from the request, not read back from the library: it is true exactly when
  // the record carries rules.
  return json{{"crate_id", *created}, {"is_smart", params->rules.has_value()}};
}

ToolAnswer organise_crate_update(const json& args) {
  auto params = read_record_args<mcp_params::CrateUpdateParams>("crate_update", args);
  if (!params) return params.error();
  auto db = shared_db();
  if (!db) return db.error();
  // crate_changes turns the record into the set of changes that update_crate takes, while the
  // crate's id travels separately.
  if (auto updated = crate_ops::update_crate(*db, params->crate_id, mcp_ops::crate_changes(*params)); !updated)
    return organise_op_error(updated.error());
  return json{{"ok", true}, {"crate_id", params->crate_id}};
}

ToolAnswer organise_crate_delete(const json& args) {
  // Read with arg_id rather than through a record, so an id that is missing or not an integer is
  // passed on as 0 instead of being refused here.
  const std::int64_t crate_id = arg_id(args, "crateId");
  auto db = shared_db();
  if (!db) return db.error();
  if (auto deleted = crate_ops::delete_crate(*db, crate_id); !deleted) return organise_op_error(deleted.error());
  return json{{"ok", true}, {"crate_id", crate_id}};
}

// Works like organise_playlist_edit: count, edit, count again, answer the difference. A crate
// going from 8 to 5 members answers -3.
ToolAnswer organise_crate_edit_tracks(const json& args) {
  auto params = read_record_args<mcp_params::CrateEditTracksParams>("crate_edit_tracks", args);
  if (!params) return params.error();
  auto db = shared_db();
  if (!db) return db.error();
  // Has to run before the edit. Its error is held back until the edit has been judged, so that a
  // refusal of the edit takes precedence.
  const auto before = organise_crate_count(*db, params->crate_id);
  if (auto edited =
          crate_ops::crate_edit_tracks(*db, params->crate_id, organise_action(params->action), params->track_ids);
      !edited)
    return organise_op_error(edited.error());
  if (!before) return tool_error(before.error());
  const auto after = organise_crate_count(*db, params->crate_id);
  if (!after) return tool_error(after.error());
  return json{{"ok", true}, {"crate_id", params->crate_id}, {"track_count_delta", *after - *before}};
}

ToolAnswer organise_track_tag(const json& args) {
  auto params = read_record_args<mcp_params::TrackTagParams>("track_tag", args);
  if (!params) return params.error();
  auto db = shared_db();
  if (!db) return db.error();
  // The same Add or Remove mapping as for crate tracks, applied here to the tags of one track.
  auto names = crate_ops::track_tag(*db, params->track_id, organise_action(params->action), params->tags);
  if (!names) return organise_op_error(names.error());
  // "tags" holds the names returned by the operation, not the list that was sent.
  return json{{"ok", true}, {"track_id", params->track_id}, {"tags", std::move(names).value()}};
}

ToolAnswer organise_track_set_color(const json& args) {
  auto params = read_record_args<mcp_params::TrackColorParams>("track_set_color", args);
  if (!params) return params.error();
  auto db = shared_db();
  if (!db) return db.error();
  if (auto set = crate_ops::set_track_color(*db, params->track_id, params->color); !set)
    return organise_op_error(set.error());
  // Without a colour the answer still has the "color" key, set to null. Both arms are wrapped in
  // json because the conditional needs a common type for a value and nullptr.
  return json{
      {"ok", true}, {"track_id", params->track_id}, {"color", params->color ? json(*params->color) : json(nullptr)}};
}

// Links each tool name to its handler. A handler must have the plain ToolAnswer(const json&)
// signature to be listed, and since the handlers are local to this file, one left out of the table
// cannot be reached from outside.
constexpr std::array kOrganiseBranches{
    ToolBranch{"playlist_list", &organise_playlist_list},
    ToolBranch{"playlist_tracks", &organise_playlist_tracks},
    ToolBranch{"crate_list", &organise_crate_list},
    ToolBranch{"crate_tracks", &organise_crate_tracks},
    ToolBranch{"crate_query", &organise_crate_query},
    ToolBranch{"tag_list", &organise_tag_list},
    ToolBranch{"playlist_create", &organise_playlist_create},
    ToolBranch{"playlist_rename", &organise_playlist_rename},
    ToolBranch{"playlist_delete", &organise_playlist_delete},
    ToolBranch{"playlist_add_tracks", &organise_playlist_add_tracks},
    ToolBranch{"playlist_remove_tracks", &organise_playlist_remove_tracks},
    ToolBranch{"playlist_reorder", &organise_playlist_reorder},
    ToolBranch{"crate_create", &organise_crate_create},
    ToolBranch{"crate_update", &organise_crate_update},
    ToolBranch{"crate_delete", &organise_crate_delete},
    ToolBranch{"crate_edit_tracks", &organise_crate_edit_tracks},
    ToolBranch{"track_tag", &organise_track_tag},
    ToolBranch{"track_set_color", &organise_track_set_color},
};

}  // namespace

// The span only points at the table. That is sound because the array has static storage and lives
// as long as the program.
std::span<const ToolBranch> organise_branches() { return kOrganiseBranches; }

}  // namespace torvex::agent_loop
