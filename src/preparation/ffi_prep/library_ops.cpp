// The crate, playlist, tag and colour operations.

#include <fmt/format.h>

#include <type_traits>

#include "crate_ops/crate_ops.h"
#include "ffi_common/json_text.h"
#include "ffi_prep/ffi_prep.h"
#include "foundation/json.h"
#include "foundation/unicode.h"

namespace torvex::ffi_prep {

using ffi::FfiError;
using ffi::FfiErrorKind;
using ffi::FfiResult;

namespace {

// The refusal from require_manual_playlist, which rename, delete, reorder and both track edits of
// playlists pass through before they write.
constexpr std::string_view kSmartPlaylistReadOnly =
    "smart playlists are rule-driven and read-only here (v2 editor is a later chapter)";

// A refusal of the organisation services, its text unchanged.
FfiError refused(const foundation::Error& error) { return ffi::invalid_argument(error.message()); }

// Checks syntax only: the text 5 is valid JSON and is passed on, as nothing here looks at the
// shape of the rules. Callers run this before opening the library, so malformed text costs no
// connection.
FfiResult<nlohmann::json> read_rules(std::string_view rules_json) {
  try {
    return nlohmann::json::parse(rules_json);
  } catch (const nlohmann::json::exception& e) {
    return ffi::invalid_argument(fmt::format("rules_json must be valid JSON: {}", e.what()));
  }
}

// Opens the library and runs one service call whose refusal is invalid_argument.
template <class F>
auto with_library(F&& call) -> FfiResult<typename std::invoke_result_t<F&, const database::Database&>::value_type> {
  // The connection is a local, so it lasts for the one call and is dropped on return. The result
  // must therefore not refer into it.
  auto db = prep_database();
  // A failure to open keeps its own error kind; only a refusal by the service call itself becomes
  // an invalid argument.
  if (!db) return db.error();
  auto result = call(*db);
  if (!result) return refused(result.error());
  // A void result has no value to move out. The compile-time branch keeps the value() return from
  // being instantiated for it, so one template serves both edits and queries.
  if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

// Takes the result of with_library directly, so a query can be written as one expression; an error
// passes through unchanged and only a value is turned into text.
FfiResult<std::string> json_answer(FfiResult<nlohmann::json> value) {
  if (!value) return value.error();
  return ffi::to_json_string(*value);
}

// Shared by rename, move, colour and rules. Each caller fills one field of a default CrateUpdate
// and leaves the rest as constructed, so a new caller should set only what it means to change.
FfiResult<void> update(std::int64_t crate_id, crate_ops::CrateUpdate changes) {
  return with_library([&](const database::Database& db) { return crate_ops::update_crate(db, crate_id, changes); });
}

// One answer shape for reading and editing a track's tags, for example
// {"tags":["warmup"],"track_id":7}. The JSON object sorts its keys, so the order of the
// assignments does not matter.
nlohmann::json tags_answer(std::int64_t track_id, const std::vector<std::string>& names) {
  nlohmann::json out = nlohmann::json::object();
  out["tags"] = names;
  out["track_id"] = track_id;
  return out;
}

// Gives nullopt for a name that is empty or all space, so playlist create and rename can refuse
// it; "  Late set " becomes "Late set".
std::optional<std::string> trimmed_name(std::string_view name) {
  std::string out(foundation::trim_unicode_space(name));
  if (out.empty()) return std::nullopt;
  return out;
}

// The common body of adding and removing playlist tracks. The checks run from cheap to costly: an
// empty list is refused without opening the library, then the playlist must exist and be manual,
// and only then is anything written.
FfiResult<void> edit_playlist(std::int64_t playlist_id, const std::vector<std::int64_t>& track_ids, bool add) {
  if (track_ids.empty()) return ffi::invalid_argument("track_ids must not be empty");
  auto db = prep_database();
  if (!db) return db.error();
  // Uses the same connection as the write that follows; a smart playlist stops here with its
  // tracks unchanged.
  if (auto manual = require_manual_playlist(*db, playlist_id); !manual) return manual.error();
  auto done = add ? db->add_tracks_to_playlist(playlist_id, track_ids)
                  : db->remove_tracks_from_playlist(playlist_id, track_ids);
  if (!done) return ffi::db_error(done.error());
  return {};
}

}  // namespace

// ---- tags and colours -----------------------------------------------------

FfiResult<std::string> ffi_tag_list() {
  return json_answer(with_library([](const database::Database& db) { return crate_ops::tags_json(db); }));
}

// Reads straight from the database, so a failure goes through ffi::db_error rather than
// with_library's invalid argument.
FfiResult<std::string> ffi_track_tags(std::int64_t track_id) {
  auto db = prep_database();
  if (!db) return db.error();
  auto names = db->tags_for_track(track_id);
  if (!names) return ffi::db_error(names.error());
  return ffi::to_json_string(tags_answer(track_id, *names));
}

// Adds or removes a single tag, passed to the service as a list of one. The answer is built from
// the names the service returns, in the same form as ffi_track_tags, so no second query is made.
FfiResult<std::string> ffi_track_tag(std::int64_t track_id, std::string_view name, bool add) {
  auto names = with_library([&](const database::Database& db) {
    return crate_ops::track_tag(db, track_id, add ? crate_ops::EditAction::Add : crate_ops::EditAction::Remove,
                                {std::string(name)});
  });
  if (!names) return names.error();
  return ffi::to_json_string(tags_answer(track_id, *names));
}

FfiResult<void> ffi_tag_delete(std::int64_t tag_id) {
  auto db = prep_database();
  if (!db) return db.error();
  if (auto done = db->delete_tag(tag_id); !done) {
    return ffi::invalid_argument(fmt::format("cannot delete tag {}: {}", tag_id, done.error().to_string()));
  }
  return {};
}

// The optional colour is handed on as it is; the crate version has to translate an absent colour
// into ClearColor first.
FfiResult<void> ffi_track_set_color(std::int64_t track_id, std::optional<std::int64_t> color) {
  return with_library(
      [&](const database::Database& db) { return crate_ops::set_track_color(db, track_id, color); });
}

// ---- crates -----------------------------------------------------------------

FfiResult<std::string> ffi_crate_list() {
  return json_answer(with_library([](const database::Database& db) { return crate_ops::crate_tree_json(db); }));
}

FfiResult<std::int64_t> ffi_crate_create(std::string_view name, std::optional<std::int64_t> parent_id) {
  // Capturing by reference works because with_library runs the lambda before it returns; a body
  // given to start_prep_job must own its data instead.
  return with_library([&](const database::Database& db) {
    return crate_ops::create_crate(db, name, parent_id, std::nullopt, std::nullopt);
  });
}

// Differs from ffi_crate_create only in passing parsed rules, where that one passes nullopt. Bad
// JSON returns before any crate is created.
FfiResult<std::int64_t> ffi_crate_create_smart(std::string_view name, std::optional<std::int64_t> parent_id,
                                               std::string_view rules_json) {
  auto rules = read_rules(rules_json);
  if (!rules) return rules.error();
  return with_library([&](const database::Database& db) {
    return crate_ops::create_crate(db, name, parent_id, std::nullopt, *rules);
  });
}

FfiResult<void> ffi_crate_delete(std::int64_t crate_id) {
  return with_library([&](const database::Database& db) { return crate_ops::delete_crate(db, crate_id); });
}

// The name is passed on untrimmed and unchecked here, unlike a playlist name, which goes through
// trimmed_name.
FfiResult<void> ffi_crate_rename(std::int64_t crate_id, std::string_view name) {
  crate_ops::CrateUpdate changes;
  changes.name = std::string(name);
  return update(crate_id, std::move(changes));
}

// No new parent means a move to the top level, not "leave the parent alone".
FfiResult<void> ffi_crate_move(std::int64_t crate_id, std::optional<std::int64_t> new_parent_id) {
  crate_ops::CrateUpdate changes;
  if (new_parent_id) {
    changes.parent = *new_parent_id;
  } else {
    // The explicit TopLevel value tells this request apart from an update whose parent field was
    // never set, as in a rename.
    changes.parent = crate_ops::CrateUpdate::TopLevel{};
  }
  return update(crate_id, std::move(changes));
}

FfiResult<void> ffi_crate_set_color(std::int64_t crate_id, std::optional<std::int64_t> color) {
  crate_ops::CrateUpdate changes;
  if (color) {
    changes.color = *color;
  } else {
    // As with TopLevel, clearing is a value of its own, so that removing a colour differs from not
    // mentioning it.
    changes.color = crate_ops::CrateUpdate::ClearColor{};
  }
  return update(crate_id, std::move(changes));
}

FfiResult<void> ffi_crate_set_rules(std::int64_t crate_id, std::string_view rules_json) {
  auto rules = read_rules(rules_json);
  if (!rules) return rules.error();
  crate_ops::CrateUpdate changes;
  // Moves the parsed JSON out of the result, which is not used again. The text null parses too and
  // arrives here as a JSON null value.
  changes.rules = std::move(rules).value();
  return update(crate_id, std::move(changes));
}

FfiResult<std::string> ffi_crate_rules(std::int64_t crate_id) {
  auto db = prep_database();
  if (!db) return db.error();
  auto crate = db->get_crate(crate_id);
  // Whatever made the lookup fail is reported as "not found", with the underlying cause appended.
  if (!crate) return ffi::invalid_argument(fmt::format("crate {} not found: {}", crate_id, crate.error().to_string()));
  // Answers the four-character text null rather than an empty string, so the reply for a crate
  // without rules still parses as JSON.
  if (!crate->rules_json) return std::string("null");
  return *crate->rules_json;
}

FfiResult<std::string> ffi_crate_tracks(std::int64_t crate_id, bool recursive) {
  return json_answer(with_library(
      [&](const database::Database& db) { return crate_ops::crate_tracks_json(db, crate_id, recursive); }));
}

// Runs rules given by the caller, with no crate id involved. An absent limit is passed on as
// absent; no default is filled in here.
FfiResult<std::string> ffi_crate_query(std::string_view rules_json, std::optional<std::uint32_t> limit) {
  auto rules = read_rules(rules_json);
  if (!rules) return rules.error();
  return json_answer(
      with_library([&](const database::Database& db) { return crate_ops::crate_query_json(db, *rules, limit); }));
}

FfiResult<void> ffi_crate_add_tracks(std::int64_t crate_id, const std::vector<std::int64_t>& track_ids) {
  return with_library([&](const database::Database& db) {
    return crate_ops::crate_edit_tracks(db, crate_id, crate_ops::EditAction::Add, track_ids);
  });
}

FfiResult<void> ffi_crate_remove_tracks(std::int64_t crate_id, const std::vector<std::int64_t>& track_ids) {
  return with_library([&](const database::Database& db) {
    return crate_ops::crate_edit_tracks(db, crate_id, crate_ops::EditAction::Remove, track_ids);
  });
}

// Passes the order through unchecked; a list the service will not accept comes back as an invalid
// argument with its text.
FfiResult<void> ffi_crate_reorder(std::int64_t crate_id, const std::vector<std::int64_t>& ordered_track_ids) {
  return with_library(
      [&](const database::Database& db) { return crate_ops::crate_reorder(db, crate_id, ordered_track_ids); });
}

// ---- playlists ----------------------------------------------------------------

FfiResult<void> require_manual_playlist(const database::Database& db, std::int64_t playlist_id) {
  // Existence is settled before is_smart is read, since a failed lookup holds no playlist to look
  // at.
  auto playlist = db.get_playlist(playlist_id);
  if (!playlist) return ffi::invalid_argument(fmt::format("playlist {} not found: {}", playlist_id, playlist.error().to_string()));
  if (playlist->is_smart) return ffi::invalid_argument(std::string(kSmartPlaylistReadOnly));
  return {};
}

// Lists smart and manual playlists alike. The tracks of each are fetched just to be counted, so
// the number of queries grows with the number of playlists.
FfiResult<std::string> ffi_playlist_list() {
  auto db = prep_database();
  if (!db) return db.error();
  auto playlists = db->get_all_playlists();
  if (!playlists) return ffi::db_error(playlists.error());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : *playlists) {
    auto tracks = db->get_playlist_tracks(p.id);
    nlohmann::json entry = nlohmann::json::object();
    entry["id"] = p.id;
    entry["name"] = p.name;
    // Both arms are wrapped as JSON because the conditional operator needs one common type; a
    // playlist without a description gets null.
    entry["description"] = p.description ? nlohmann::json(*p.description) : nlohmann::json(nullptr);
    entry["is_smart"] = p.is_smart;
    // A failed track lookup counts as 0 and the listing goes on, so 0 can mean either an empty
    // playlist or one whose tracks could not be read.
    entry["track_count"] = tracks ? tracks->size() : 0u;
    list.push_back(std::move(entry));
  }
  nlohmann::json out = nlohmann::json::object();
  // The count must be taken before the list is moved into the answer on the next line; afterwards
  // size() would no longer give it.
  out["count"] = list.size();
  out["playlists"] = std::move(list);
  return ffi::to_json_string(out);
}

// Reading does not go through require_manual_playlist, so a smart playlist is not refused here.
FfiResult<std::string> ffi_playlist_tracks(std::int64_t playlist_id) {
  auto db = prep_database();
  if (!db) return db.error();
  auto tracks = db->get_playlist_tracks(playlist_id);
  if (!tracks) return ffi::db_error(tracks.error());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& t : *tracks) list.push_back(foundation::to_json_value(t));
  nlohmann::json out = nlohmann::json::object();
  out["count"] = list.size();
  out["tracks"] = std::move(list);
  return ffi::to_json_string(out);
}

// The name is trimmed and checked before the library is opened, and the trimmed form is what gets
// stored.
FfiResult<std::int64_t> ffi_playlist_create(std::string_view name) {
  const auto trimmed = trimmed_name(name);
  if (!trimmed) return ffi::invalid_argument("playlist name must not be empty");
  auto db = prep_database();
  if (!db) return db.error();
  auto id = db->create_playlist(*trimmed, std::nullopt);
  if (!id) return ffi::db_error(id.error());
  return *id;
}

FfiResult<void> ffi_playlist_rename(std::int64_t playlist_id, std::string_view name) {
  const auto trimmed = trimmed_name(name);
  if (!trimmed) return ffi::invalid_argument("playlist name must not be empty");
  auto db = prep_database();
  if (!db) return db.error();
  // Comes after the name check, so a blank name is reported as such even when the playlist is
  // missing or smart.
  if (auto manual = require_manual_playlist(*db, playlist_id); !manual) return manual.error();
  if (auto done = db->rename_playlist(playlist_id, *trimmed); !done) {
    return ffi::invalid_argument(fmt::format("cannot rename playlist {}: {}", playlist_id, done.error().to_string()));
  }
  return {};
}

FfiResult<void> ffi_playlist_delete(std::int64_t playlist_id) {
  auto db = prep_database();
  if (!db) return db.error();
  // The lookup separates the refusals: a missing playlist says "not found", a smart one gets the
  // read-only text, and "cannot delete" is left for a failed delete.
  if (auto manual = require_manual_playlist(*db, playlist_id); !manual) return manual.error();
  if (auto done = db->delete_playlist(playlist_id); !done) {
    return ffi::invalid_argument(fmt::format("cannot delete playlist {}: {}", playlist_id, done.error().to_string()));
  }
  return {};
}

FfiResult<void> ffi_playlist_add_tracks(std::int64_t playlist_id, const std::vector<std::int64_t>& track_ids) {
  return edit_playlist(playlist_id, track_ids, true);
}

FfiResult<void> ffi_playlist_remove_tracks(std::int64_t playlist_id, const std::vector<std::int64_t>& track_ids) {
  return edit_playlist(playlist_id, track_ids, false);
}

// Unlike edit_playlist, this does not refuse an empty list itself; the ids go as given to
// apply_playlist_order, whose message is returned if it refuses them.
FfiResult<void> ffi_playlist_reorder(std::int64_t playlist_id, const std::vector<std::int64_t>& ordered_track_ids) {
  auto db = prep_database();
  if (!db) return db.error();
  if (auto manual = require_manual_playlist(*db, playlist_id); !manual) return manual.error();
  if (auto done = prep_jobs::apply_playlist_order(*db, playlist_id, ordered_track_ids); !done) {
    return ffi::invalid_argument(done.error().message());
  }
  return {};
}

}  // namespace torvex::ffi_prep
