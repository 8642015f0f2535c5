// The arms of the library, playlist, crate, tag, settings, MIDI, voice and
// autopilot tools.

#include <array>

#include "agent_loop/agent_loop.h"
#include "announce/announce.h"
#include "autopilot/autopilot.h"
#include "crate_ops/crate_ops.h"
#include "database/database.h"
#include "ffi_chrome/ffi_chrome.h"
#include "ffi_voice/ffi_voice.h"
#include "foundation/json.h"
#include "foundation/unicode.h"
#include "foundation/utf8.h"
#include "mcp_ops/mcp_ops.h"
#include "secret_store/secret_store.h"
#include "shell_mcp/dispatch_frame.h"

namespace torvex::mcp::frame {

namespace {

namespace mp = mcp_params;

// The library connection of an arm: db_error with the database's text.
foundation::Result<database::Database, ErrorObject> library(const Call& c) { return c.registry.open_db(c.shell); }

// Opens the library through webshell with kCreatingOpener instead of the registry's open_db that
// the other library arms use, so the opener's plain text has to be wrapped as db_error here. What
// the search returns then passes through parse_ffi_json, which has its own failure answer under
// the tool's name.
Answer library_search(const Call& c) {
  auto p = c.read<LibrarySearchParams>();
  if (!p) return std::move(p).error();
  auto db = webshell::open_library(c.app, webshell::kCreatingOpener);
  if (!db) return operation_error("db_error", c.tool, std::move(db).error());
  auto found = db->search_tracks_smart(p->query);
  if (!found) return operation_error("db_error", c.tool, "Failed to search tracks: " + found.error().to_string());
  return parse_ffi_json(c.tool, *found);
}

// The whole track list is loaded first and cut into a page afterwards by page_tracks, so a small
// limit shortens the answer but not the database read.
Answer library_all(const Call& c) {
  auto p = c.read<mp::LibraryAllParams>();
  if (!p) return std::move(p).error();
  auto db = library(c);
  if (!db) return std::move(db).error();
  auto tracks = db->get_all_tracks();
  if (!tracks) return operation_error("db_error", c.tool, tracks.error().to_string());
  std::optional<std::uint32_t> offset;
  // The clamp must come before the narrowing cast. An offset of 4294967296 would otherwise wrap to
  // 0 and answer with the first page; clamped, it becomes 4294967295. An absent offset stays empty
  // and is left to page_tracks.
  if (p->offset) offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(*p->offset, UINT32_MAX));
  return mcp_ops::page_tracks(std::move(*tracks), offset, p->limit);
}

// A path without a row is a successful answer, {"track": null}. An error comes back for bad
// arguments, a library that does not open or a query that fails, so a client must look at the
// member and not at the error to learn that a track is unknown.
Answer track_by_path(const Call& c) {
  auto p = c.read<mp::TrackByPathParams>();
  if (!p) return std::move(p).error();
  auto db = library(c);
  if (!db) return std::move(db).error();
  auto track = db->get_track_by_path(p->path);
  if (!track) return operation_error("db_error", c.tool, track.error().to_string());
  return json{{"track", *track ? foundation::to_json_value(**track) : json(nullptr)}};
}

// ---- playlists ----------------------------------------------------------------------

Answer playlist_failure(const Call& c, std::string text) { return operation_error("playlist_error", c.tool, std::move(text)); }

// The record's fields are not used further, but reading it first refuses malformed arguments
// before the library is opened.
Answer playlist_list(const Call& c) {
  auto p = c.read<ReadOptions>();
  if (!p) return std::move(p).error();
  auto db = library(c);
  if (!db) return std::move(db).error();
  auto listed = mcp_ops::playlists_json(*db);
  if (!listed) return playlist_failure(c, std::move(listed).error());
  return std::move(*listed);
}

// Two error sources stay apart: a library that cannot be opened keeps the error made by library(),
// while whatever playlist_tracks_json reports becomes playlist_error.
Answer playlist_tracks(const Call& c) {
  auto p = c.read<mp::PlaylistIdOnlyParams>();
  if (!p) return std::move(p).error();
  auto db = library(c);
  if (!db) return std::move(db).error();
  auto tracks = mcp_ops::playlist_tracks_json(*db, p->playlist_id);
  if (!tracks) return playlist_failure(c, std::move(tracks).error());
  return std::move(*tracks);
}

// The confirmation is checked before the library is opened, so an unconfirmed call never reaches
// the database.
Answer playlist_create(const Call& c) {
  auto p = c.read<PlaylistCreateParams>();
  if (!p) return std::move(p).error();
  if (auto confirmed = ensure_confirm(p->confirm, c.tool); !confirmed) return std::move(confirmed).error();
  auto db = library(c);
  if (!db) return std::move(db).error();
  // An absent description stays empty as an optional and is not turned into an empty text. The
  // view borrows from p, which therefore has to live until create_playlist has returned.
  std::optional<std::string_view> description;
  if (p->description) description = *p->description;
  auto id = db->create_playlist(p->name, description);
  if (!id) return playlist_failure(c, "Failed to create playlist: " + id.error().to_string());
  return json{{"playlist_id", *id}};
}

// Rename and delete act on manual playlists only.
template <class R>
foundation::Result<R, ErrorObject> manual_playlist(const Call& c, const database::Database& db) {
  // R can be any record with `confirm` and `id`. The checks run from cheap to costly: arguments,
  // confirmation, then the lookup in the database, so an unconfirmed call ends before the playlist
  // is looked up.
  auto p = c.read<R>();
  if (!p) return std::move(p).error();
  if (auto confirmed = ensure_confirm(p->confirm, c.tool); !confirmed) return std::move(confirmed).error();
  // The id is checked before the caller gets its record back. As rename and delete take their id
  // from that record, neither can run on a playlist that failed this test.
  if (auto manual = mcp_ops::require_manual_playlist(db, p->id); !manual)
    return operation_error("playlist_error", c.tool, std::move(manual).error());
  return std::move(*p);
}

// The arguments are read twice. The first read just refuses malformed ones before the library is
// opened, and its record ends with the if statement. manual_playlist needs the open database, so
// it reads the record again and checks the confirmation after the open, not before it as
// playlist_create does.
Answer playlist_rename(const Call& c) {
  if (auto p = c.read<PlaylistRenameParams>(); !p) return std::move(p).error();
  auto db = library(c);
  if (!db) return std::move(db).error();
  auto p = manual_playlist<PlaylistRenameParams>(c, *db);
  if (!p) return std::move(p).error();
  if (auto done = db->rename_playlist(p->id, p->name); !done)
    return playlist_failure(c, "Failed to rename playlist: " + done.error().to_string());
  return ok_answer();
}

// Follows the same order as playlist_rename: a first read to refuse bad arguments, the open, then
// manual_playlist for the confirmation and the kind of playlist. The delete has to stay behind
// that last step.
Answer playlist_delete(const Call& c) {
  if (auto p = c.read<PlaylistDeleteParams>(); !p) return std::move(p).error();
  auto db = library(c);
  if (!db) return std::move(db).error();
  auto p = manual_playlist<PlaylistDeleteParams>(c, *db);
  if (!p) return std::move(p).error();
  if (auto done = db->delete_playlist(p->id); !done)
    return playlist_failure(c, "Failed to delete playlist: " + done.error().to_string());
  return ok_answer();
}

// One arm behind two rows of the table. Both tools take the same record and differ in the
// operation called and in the action word that is sent out.
Answer playlist_edit(const Call& c) {
  auto p = c.read<mp::PlaylistTrackIdsParams>();
  if (!p) return std::move(p).error();
  if (auto confirmed = ensure_confirm(p->confirm, c.tool); !confirmed) return std::move(confirmed).error();
  auto db = library(c);
  if (!db) return std::move(db).error();
  // Any name other than playlist_add_tracks counts as a removal, so a further row pointing at this
  // arm would remove tracks unless it gets a test of its own.
  const bool add = c.tool == "playlist_add_tracks";
  auto done = add ? mcp_ops::playlist_add_tracks(*db, p->playlist_id, p->track_ids)
                  : mcp_ops::playlist_remove_tracks(*db, p->playlist_id, p->track_ids);
  if (!done) return playlist_failure(c, std::move(done).error());
  // Sent after the operation has succeeded; a failed edit returns above and announces nothing.
  c.emit(playlist_changed_notification(p->playlist_id, add ? "add_tracks" : "remove_tracks"));
  // track_count_delta is the number of ids in the request and carries no sign: a call with three
  // ids answers 3 for an add and 3 for a removal.
  return ok_answer(json{{"playlist_id", p->playlist_id}, {"track_count_delta", p->track_ids.size()}});
}

// Passes the ids on in the order the client gave them; judging that list is left to mcp_ops, whose
// refusal comes back as playlist_error. The change is announced once the new order has been
// accepted.
Answer playlist_reorder(const Call& c) {
  auto p = c.read<mp::PlaylistReorderParams>();
  if (!p) return std::move(p).error();
  if (auto confirmed = ensure_confirm(p->confirm, c.tool); !confirmed) return std::move(confirmed).error();
  auto db = library(c);
  if (!db) return std::move(db).error();
  if (auto done = mcp_ops::playlist_reorder(*db, p->playlist_id, p->ordered_track_ids); !done)
    return playlist_failure(c, std::move(done).error());
  c.emit(playlist_changed_notification(p->playlist_id, "reorder"));
  return ok_answer(json{{"playlist_id", p->playlist_id}});
}

// ---- crates, tags and colours ------------------------------------------------------

// An organisation read: its object or `code` with its text.
Answer organised(const Call& c, foundation::Result<json> value, std::string_view code) {
  // Serves the crate and tag reads. The write arms and crate_query convert their failures
  // themselves, because many of those are answered as invalid parameters instead of under a data
  // code.
  if (!value) return operation_error(code, c.tool, value.error().to_string());
  return std::move(*value);
}

// The common start of the crate and tag writes: read the record, check the confirmation, open the
// library, in that order, so that an unconfirmed call opens nothing. The pair owns both the record
// and the connection. Callers bind them with `auto& [p, db] = *got`, which refers into `got`, so
// `got` must stay alive for as long as either is used.
template <class R>
foundation::Result<std::pair<R, database::Database>, ErrorObject> confirmed_with_db(const Call& c) {
  auto p = c.read<R>();
  if (!p) return std::move(p).error();
  if (auto confirmed = ensure_confirm(p->confirm, c.tool); !confirmed) return std::move(confirmed).error();
  auto db = library(c);
  if (!db) return std::move(db).error();
  return std::pair<R, database::Database>{std::move(*p), std::move(*db)};
}

// Takes no input of its own; the read is there to refuse malformed arguments before the open.
Answer crate_list(const Call& c) {
  if (auto p = c.read<ReadOptions>(); !p) return std::move(p).error();
  auto db = library(c);
  if (!db) return std::move(db).error();
  return organised(c, crate_ops::crate_tree_json(*db), "crate_error");
}

Answer crate_tracks(const Call& c) {
  auto p = c.read<mp::CrateTracksParams>();
  if (!p) return std::move(p).error();
  auto db = library(c);
  if (!db) return std::move(db).error();
  // An absent `recursive` is passed on as false, so a client has to ask for the recursive form
  // explicitly.
  return organised(c, crate_ops::crate_tracks_json(*db, p->crate_id, p->recursive.value_or(false)), "crate_error");
}

// The rules come from the client, so a failure of the query is answered as invalid parameters and
// not as crate_error, which the two crate reads above use. A failure to open the library still
// keeps the error from library().
Answer crate_query(const Call& c) {
  auto p = c.read<mp::CrateQueryParams>();
  if (!p) return std::move(p).error();
  auto db = library(c);
  if (!db) return std::move(db).error();
  auto found = crate_ops::crate_query_json(*db, p->rules, p->limit);
  if (!found) return invalid_params_error(c.tool, found.error().to_string());
  return std::move(*found);
}

// A refusal by create_crate is answered as invalid parameters. The notification needs the new id,
// so it can only follow the creation.
Answer crate_create(const Call& c) {
  auto got = confirmed_with_db<mp::CrateCreateParams>(c);
  if (!got) return std::move(got).error();
  auto& [p, db] = *got;
  auto id = crate_ops::create_crate(db, p.name, p.parent_crate_id, p.color, p.rules);
  if (!id) return invalid_params_error(c.tool, id.error().to_string());
  c.emit("crate_changed", json{{"crate_id", *id}, {"action", "create"}});
  // is_smart reports whether the request had a rules member at all, not what was in it: a rules
  // value that is present but has no content still answers true.
  return json{{"crate_id", *id}, {"is_smart", p.rules.has_value()}};
}

// crate_changes turns the request into the set of changes, and the crate's id travels beside it as
// a separate argument. A new updatable field therefore has to be carried by crate_changes as well
// as by the request record.
Answer crate_update(const Call& c) {
  auto got = confirmed_with_db<mp::CrateUpdateParams>(c);
  if (!got) return std::move(got).error();
  auto& [p, db] = *got;
  const crate_ops::CrateUpdate changes = mcp_ops::crate_changes(p);
  if (auto done = crate_ops::update_crate(db, p.crate_id, changes); !done)
    return invalid_params_error(c.tool, done.error().to_string());
  c.emit("crate_changed", json{{"crate_id", p.crate_id}, {"action", "update"}});
  return ok_answer(json{{"crate_id", p.crate_id}});
}

// A failure here is crate_error, while create, update and edit_tracks answer theirs as invalid
// parameters. Clients that tell the two kinds apart depend on this difference.
Answer crate_delete(const Call& c) {
  auto got = confirmed_with_db<mp::CrateDeleteParams>(c);
  if (!got) return std::move(got).error();
  auto& [p, db] = *got;
  if (auto done = crate_ops::delete_crate(db, p.crate_id); !done)
    return operation_error("crate_error", c.tool, done.error().to_string());
  c.emit("crate_changed", json{{"crate_id", p.crate_id}, {"action", "delete"}});
  return ok_answer(json{{"crate_id", p.crate_id}});
}

// Remove is the one value tested for; any other maps to Add. A third action added to the parameter
// enum would therefore act as an add until it gets its own case. crate_edit_tracks and track_tag
// both rely on this mapping.
crate_ops::EditAction edit_action(mp::EditActionParam action) {
  return action == mp::EditActionParam::Remove ? crate_ops::EditAction::Remove : crate_ops::EditAction::Add;
}

// As in playlist_edit, track_count_delta is the count of ids sent, without a sign for removals.
// The action word in the notification is edit_tracks for both directions, so a listener cannot
// tell an add from a removal by it.
Answer crate_edit_tracks(const Call& c) {
  auto got = confirmed_with_db<mp::CrateEditTracksParams>(c);
  if (!got) return std::move(got).error();
  auto& [p, db] = *got;
  if (auto done = crate_ops::crate_edit_tracks(db, p.crate_id, edit_action(p.action), p.track_ids); !done)
    return invalid_params_error(c.tool, done.error().to_string());
  c.emit("crate_changed", json{{"crate_id", p.crate_id}, {"action", "edit_tracks"}});
  return ok_answer(json{{"crate_id", p.crate_id}, {"track_count_delta", p.track_ids.size()}});
}

// Shares the path of crate_list but reports under tag_error.
Answer tag_list(const Call& c) {
  if (auto p = c.read<ReadOptions>(); !p) return std::move(p).error();
  auto db = library(c);
  if (!db) return std::move(db).error();
  return organised(c, crate_ops::tags_json(*db), "tag_error");
}

// The tags in the answer are those that crate_ops::track_tag handed back, not the list in the
// request, so a client should take its new state from the answer. No notification goes out.
Answer track_tag(const Call& c) {
  auto got = confirmed_with_db<mp::TrackTagParams>(c);
  if (!got) return std::move(got).error();
  auto& [p, db] = *got;
  auto tags = crate_ops::track_tag(db, p.track_id, edit_action(p.action), p.tags);
  if (!tags) return invalid_params_error(c.tool, tags.error().to_string());
  return ok_answer(json{{"track_id", p.track_id}, {"tags", *tags}});
}

// An absent colour is handed to set_track_color as it is and shows up in the answer as null; a
// given one is echoed back.
Answer track_set_color(const Call& c) {
  auto got = confirmed_with_db<mp::TrackColorParams>(c);
  if (!got) return std::move(got).error();
  auto& [p, db] = *got;
  if (auto done = crate_ops::set_track_color(db, p.track_id, p.color); !done)
    return invalid_params_error(c.tool, done.error().to_string());
  return ok_answer(json{{"track_id", p.track_id}, {"color", p.color ? json(*p.color) : json(nullptr)}});
}

// ---- settings ---------------------------------------------------------------------

constexpr std::string_view kAcoustidKey = "acoustid_api_key";

Answer settings_get(const Call& c) {
  auto p = c.read<mp::SettingsGetParams>();
  if (!p) return std::move(p).error();
  // The AcoustID key lives in the keychain and is never read back.
  if (p->key == kAcoustidKey) return json{{"key", p->key}, {"value", nullptr}};
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // the setting has a row. A missing row answers null and is no error, which is also what the
  // AcoustID key gets above.
  auto value = get_setting(c.app, p->key);
  if (!value) return operation_error("settings_error", c.tool, std::move(value).error());
  return json{{"key", p->key}, {"value", *value ? json(**value) : json(nullptr)}};
}

// Writes to one of two stores, chosen by the key: the keychain for the AcoustID key, the shell's
// settings for the rest. The confirmation comes before both.
Answer settings_set(const Call& c) {
  auto p = c.read<SettingsSetParams>();
  if (!p) return std::move(p).error();
  if (auto confirmed = ensure_confirm(p->confirm, c.tool); !confirmed) return std::move(confirmed).error();
  // A token holder may not point the program at another host's services
  // or at a program of its choosing: those keys are refused before any
  // write. The AcoustID key goes to the keychain below.
  if (p->key != kAcoustidKey) {
    // A returned text means the key is refused, and that text becomes the message of the
    // invalid-parameters answer.
    if (auto blocked = agent_loop::blocked_settings_key(p->key)) return invalid_params_error(c.tool, *blocked);
  }
  if (p->key == kAcoustidKey) {
    // Trimming happens before the empty test, so a key made of spaces is refused and " abc " is
    // stored as "abc". Ordinary settings in the other branch are written exactly as sent.
    const std::string trimmed(foundation::trim_unicode_space(p->value));
    if (trimmed.empty()) return operation_error("settings_error", c.tool, "AcoustID API key cannot be empty");
    // The keychain write comes before the settings row is deleted. If it fails, the arm returns
    // with the row untouched, so no stored key is lost. The result of the delete is dropped
    // because the new key is already in place by then.
    if (auto stored = secret_store::set_acoustid_api_key(trimmed); !stored)
      return operation_error("settings_error", c.tool,
                             "Failed to save AcoustID API key to keychain: " + stored.error().to_string());
    (void)webshell::delete_setting(c.app, kAcoustidKey);
  } else if (auto stored = webshell::set_setting(c.app, p->key, p->value); !stored) {
    return operation_error("settings_error", c.tool, std::move(stored).error());
  }
  // The text tells the client when the write takes effect. master_volume has its own wording
  // because storing it does not move the live level.
  return ok_answer(json{{"applied", p->key == "master_volume"
                                        ? "persisted_only \u2014 use mixer_master_volume to change the live level"
                                        : "persisted (takes effect where/when the app reads this setting)"}});
}

// ---- MIDI ------------------------------------------------------------------------------

Answer midi_status(const Call& c) {
  // Needs the shared data folder but no library connection, so it can answer while the database
  // cannot be opened.
  if (auto p = c.read<ReadOptions>(); !p) return std::move(p).error();
  auto dir = shared_data_dir(c.app);
  if (!dir) return std::move(dir).error();
  // The folder goes over as UTF-8 text. The conversion is lossy, so a path that is not valid
  // Unicode reaches ffi_midi_status in altered form.
  return parse_ffi_json(c.tool, ffi_chrome::ffi_midi_status(foundation::to_utf8_lossy(dir->native())));
}

// The reader is a template argument, not a runtime one, so each instance is a plain function that
// fits ArmRow::arm. Such a reader returns bare json and has no error channel: the failures
// answered here are bad arguments and a missing data folder.
template <json (*read)(const std::filesystem::path&)>
Answer midi_reader(const Call& c) {
  if (auto p = c.read<ReadOptions>(); !p) return std::move(p).error();
  auto dir = shared_data_dir(c.app);
  if (!dir) return std::move(dir).error();
  return read(*dir);
}

// Map and device are passed on unchecked by this arm; midi_load_map_tool decides whether they fit,
// and its text comes back under midi_error.
Answer midi_load_map(const Call& c) {
  auto p = c.read<mp::MidiLoadMapParams>();
  if (!p) return std::move(p).error();
  auto dir = shared_data_dir(c.app);
  if (!dir) return std::move(dir).error();
  auto loaded = mcp_ops::midi_load_map_tool(*dir, p->map, p->device);
  if (!loaded) return operation_error("midi_error", c.tool, std::move(loaded).error());
  return std::move(*loaded);
}

Answer midi_learn(const Call& c) {
  auto p = c.read<mp::MidiLearnParams>();
  if (!p) return std::move(p).error();
  // Indexed by the numeric value of the mode, so the words must stand in the order of the
  // enumerators: value 3 gives "stop". A new mode needs its word at the matching place, or the
  // index runs past the array.
  static constexpr std::array<std::string_view, 5> kModes = {"start", "next", "assign", "stop", "status"};
  auto dir = shared_data_dir(c.app);
  if (!dir) return std::move(dir).error();
  // The raw arguments go along with the mode word, so midi_learn_op can read members that this arm
  // does not look at.
  auto learned = mcp_ops::midi_learn_op(*dir, kModes[static_cast<std::size_t>(p->mode)], c.args);
  if (!learned) return operation_error("midi_error", c.tool, std::move(learned).error());
  return std::move(*learned);
}

// ---- voice and autopilot ---------------------------------------------------------------
// The process-wide announcer and autopilot, as the in-app tools reach them.

Answer announce(const Call& c) {
  auto p = c.read<mp::AnnounceParams>();
  if (!p) return std::move(p).error();
  // speak returns a job id, which then goes into both the notification and the answer.
  // voice_status accepts such an id as job_id.
  auto job = announce::speak(p->text, p->into_announce_opts());
  if (!job) return operation_error("announce_error", c.tool, job.error().to_string());
  c.emit("announce_started", json{{"job", *job}});
  return ffi_voice::announce_queued_answer(*job);
}

Answer voice_status(const Call& c) {
  auto p = c.read<mp::VoiceStatusParams>();
  if (!p) return std::move(p).error();
  // Without a job_id the question is about the announcer's last job, so a client can ask right
  // after an announcement without having kept its id.
  return ffi_voice::voice_status_answer(p->job_id ? p->job_id : announce::last_job());
}

// Reads the process-wide autopilot directly; neither the library nor the data folder is needed.
Answer autopilot_status(const Call& c) {
  if (auto p = c.read<ReadOptions>(); !p) return std::move(p).error();
  return autopilot::autopilot().status_json();
}

// The typed record serves to refuse malformed arguments. The options themselves are read from the
// raw arguments by read_start_options, so a new start option has to be known to both readers.
Answer autopilot_start(const Call& c) {
  if (auto p = c.read<mp::AutopilotStartParams>(); !p) return std::move(p).error();
  auto dir = shared_data_dir(c.app);
  if (!dir) return std::move(dir).error();
  auto options = autopilot::read_start_options(c.args);
  if (!options) return operation_error("autopilot_error", c.tool, options.error().to_string());
  autopilot::Autopilot& ap = autopilot::autopilot();
  // A refused start returns here, before the notification, so autopilot_started is sent for a
  // start that was accepted.
  if (auto started = ap.start(*dir, *options); !started) {
    return operation_error("autopilot_error", c.tool, started.error().to_string());
  }
  // The status is taken afresh for the notification and again for the answer, so the two can
  // differ if the autopilot moves on in between.
  c.emit("autopilot_started", ap.status_json());
  return ok_answer({{"status", ap.status_json()}});
}

// stop() is called without a look at whether a run is active, and the notification and the ok
// answer follow in either case. Stopping twice therefore gives the same answer twice.
Answer autopilot_stop(const Call& c) {
  if (auto p = c.read<ReadOptions>(); !p) return std::move(p).error();
  autopilot::autopilot().stop();
  c.emit("autopilot_stopped", json::object());
  return ok_answer();
}

// Like the stop, this reports no failure: the skip is requested, announced, and the status read
// afterwards is returned, so the client sees the state as it is after the request.
Answer autopilot_skip(const Call& c) {
  if (auto p = c.read<ReadOptions>(); !p) return std::move(p).error();
  autopilot::Autopilot& ap = autopilot::autopilot();
  ap.skip_next();
  c.emit("autopilot_skip", json::object());
  return ok_answer({{"status", ap.status_json()}});
}

// Ties each tool name to its arm. The names are also compared inside playlist_edit, so renaming
// the playlist_add_tracks row without changing that test would turn adds into removals. The
// array's length is deduced, so a new row needs no count changed.
constexpr std::array kLibraryArms = {
    ArmRow{"library_search", &library_search},
    ArmRow{"library_all", &library_all},
    ArmRow{"track_by_path", &track_by_path},
    ArmRow{"playlist_list", &playlist_list},
    ArmRow{"playlist_tracks", &playlist_tracks},
    ArmRow{"playlist_create", &playlist_create},
    ArmRow{"playlist_rename", &playlist_rename},
    ArmRow{"playlist_delete", &playlist_delete},
    ArmRow{"playlist_add_tracks", &playlist_edit},
    ArmRow{"playlist_remove_tracks", &playlist_edit},
    ArmRow{"playlist_reorder", &playlist_reorder},
    ArmRow{"crate_list", &crate_list},
    ArmRow{"crate_tracks", &crate_tracks},
    ArmRow{"crate_query", &crate_query},
    ArmRow{"crate_create", &crate_create},
    ArmRow{"crate_update", &crate_update},
    ArmRow{"crate_delete", &crate_delete},
    ArmRow{"crate_edit_tracks", &crate_edit_tracks},
    ArmRow{"tag_list", &tag_list},
    ArmRow{"track_tag", &track_tag},
    ArmRow{"track_set_color", &track_set_color},
    ArmRow{"settings_get", &settings_get},
    ArmRow{"settings_set", &settings_set},
    ArmRow{"midi_status", &midi_status},
    ArmRow{"midi_devices", &midi_reader<&mcp_ops::midi_devices_json>},
    ArmRow{"midi_maps_list", &midi_reader<&mcp_ops::midi_maps_list_json>},
    ArmRow{"midi_load_map", &midi_load_map},
    ArmRow{"midi_learn", &midi_learn},
    ArmRow{"announce", &announce},
    ArmRow{"voice_status", &voice_status},
    ArmRow{"autopilot_status", &autopilot_status},
    ArmRow{"autopilot_start", &autopilot_start},
    ArmRow{"autopilot_stop", &autopilot_stop},
    ArmRow{"autopilot_skip", &autopilot_skip},
};

}  // namespace

// The span points into a constant with static storage, so callers may keep it for the life of the
// program.
std::span<const ArmRow> library_arms() { return kLibraryArms; }

}  // namespace torvex::mcp::frame
