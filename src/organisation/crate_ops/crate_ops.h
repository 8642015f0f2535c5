#pragma once

// Crate operations: the one implementation of every crate action: create,
// update (rename, move, colour, rules), delete, member edits and reorder,
// the crate tree, a crate's tracks and the live preview of a rule tree.
//
// Crates nest (at most one parent each) and are manual (ordered members the
// user edits) or smart (a rule tree; the tracks are whatever the rules
// select at the moment of asking). The kind is fixed at creation: rules can
// be replaced only on a smart crate, members edited only on a manual one.
//
// Every operation takes an open library handle, runs on the caller's thread
// and returns its result or an error text (foundation::Error with the whole
// text as its message) that callers pass on in their own error kind. No
// state is kept between calls and nothing is cached. Operations that write
// several rows write them one by one, without a transaction.
//
// The JSON answers are nlohmann::json value trees, so every object's keys
// come in ascending byte order, track records included.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "foundation/result.h"
#include "models/models.h"
#include "smart_playlist/smart_playlist.h"

namespace torvex::crate_ops {

// What a membership or tag edit does.
enum class EditAction { Add, Remove };

// The changes asked of one crate; an absent field leaves it unchanged.
struct CrateUpdate {
  struct TopLevel {
    bool operator==(const TopLevel&) const = default;
  };
  struct ClearColor {
    bool operator==(const ClearColor&) const = default;
  };

  std::optional<std::string> name{};
  // Move to the top level, or under the crate with that id.
  std::optional<std::variant<TopLevel, std::int64_t>> parent{};
  // Remove the colour label, or set it (1..7).
  std::optional<std::variant<ClearColor, std::int64_t>> color{};
  // Replacement rule tree (smart crates only).
  std::optional<nlohmann::json> rules{};
};

// Reads and compiles a rule tree: "invalid rules JSON: ..." or
// "rules do not compile: ...".
foundation::Result<smart_playlist::RuleNode> parse_rules(const nlohmann::json& rules);

// Creates a crate (smart exactly when rules are given; they are stored as
// compact JSON with sorted keys) and returns its id.
foundation::Result<std::int64_t> create_crate(const database::Database& db, std::string_view name,
                                              std::optional<std::int64_t> parent_id, std::optional<std::int64_t> color,
                                              const std::optional<nlohmann::json>& rules);

// Applies the changes in the order name, parent, colour, rules; a failure
// keeps the changes before it.
foundation::Result<void> update_crate(const database::Database& db, std::int64_t crate_id, const CrateUpdate& changes);

// Deletes the crate; its children move up to its parent.
foundation::Result<void> delete_crate(const database::Database& db, std::int64_t crate_id);

// Adds (appended in order; members keep their place) or removes members of a
// manual crate.
foundation::Result<void> crate_edit_tracks(const database::Database& db, std::int64_t crate_id, EditAction action,
                                           const std::vector<std::int64_t>& track_ids);

// Gives a manual crate's members the order of the list, which must hold
// exactly the crate's members.
foundation::Result<void> crate_reorder(const database::Database& db, std::int64_t crate_id,
                                       const std::vector<std::int64_t>& ordered_track_ids);

// Succeeds when the crate exists and is manual.
foundation::Result<void> require_manual_crate(const database::Database& db, std::int64_t crate_id);

// {"count", "crates": [{"color", "depth", "has_rules", "id", "is_smart",
// "name", "parent_id", "track_count"}]}: depth first, parents before
// children, siblings by name.
foundation::Result<nlohmann::json> crate_tree_json(const database::Database& db);

// {"count", "crate_id", "is_smart", "name", "recursive", "tracks"}; with
// recursive the tracks of the whole subtree, each track once.
foundation::Result<nlohmann::json> crate_tracks_json(const database::Database& db, std::int64_t crate_id,
                                                     bool recursive);

// {"count", "limit", "total", "tracks"}: the first tracks a rule tree
// selects; limit 200 when absent, within 1..1000.
foundation::Result<nlohmann::json> crate_query_json(const database::Database& db, const nlohmann::json& rules,
                                                    std::optional<std::uint32_t> limit);

// The tracks a stored rules text selects, in library order.
foundation::Result<std::vector<models::Track>> evaluate_rules_json(const database::Database& db,
                                                                   std::string_view rules_json);

// ---- tags, track colours and per-track facts --------------------------------

// {"count", "tags": [{"color", "id", "name", "track_count"}]}: most used
// first, then by name; tags on no track count 0.
foundation::Result<nlohmann::json> tags_json(const database::Database& db);

// Adds the tags (created when missing, names trimmed and lower-cased) to the
// track or removes its links to them; answers the track's tag names by name
// afterwards. The first failing name ends the call, the names before it
// stay applied; a tag is never deleted.
foundation::Result<std::vector<std::string>> track_tag(const database::Database& db, std::int64_t track_id,
                                                       EditAction action, const std::vector<std::string>& tags);

// Sets the track's colour label (1..7) or clears it.
foundation::Result<void> set_track_color(const database::Database& db, std::int64_t track_id,
                                         std::optional<std::int64_t> color);

// {"color_label", "crate_ids", "loudness_lufs", "loudness_peak_dbtp",
// "tags"}; a read that fails leaves its part empty or null. Never fails.
nlohmann::json track_library_depth_json(const database::Database& db, std::int64_t track_id);

}  // namespace torvex::crate_ops
