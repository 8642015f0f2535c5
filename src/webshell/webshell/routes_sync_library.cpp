// The argument glue of the synchronous library commands: tracks, import,
// tags, fingerprints, settings, playlists and rule-tree smart playlists.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database_commands/database_commands.h"
#include "fingerprint_commands/fingerprint_commands.h"
#include "import_commands/import_commands.h"
#include "models/models.h"
#include "playlist_commands/playlist_commands.h"
#include "settings_commands/settings_commands.h"
#include "smart_playlist/smart_playlist.h"
#include "smart_playlist_commands/smart_playlist_commands.h"
#include "tag_commands/tag_commands.h"
#include "webshell/arg_reader.h"
#include "webshell/route_support.h"
#include "webshell/routes_sync.h"

namespace torvex::webshell::routes {

using std::int64_t;
using std::optional;
using std::string;

// ---- tracks

void route_clear_library(const ShellHandle& shell, Invocation& call) {
  // No argument narrows or confirms the clearing, so reaching this body is enough to start it. A
  // question to the user has to come before the call.
  call.answer(database_commands::clear_library(shell));
}

void route_delete_track(const ShellHandle& shell, Invocation& call) {
  // The id is the track's. Other commands in this file use the same JSON name for a playlist, so
  // the meaning of "id" depends on the command.
  with_args<int64_t>(shell, call, {"id"}, [&](int64_t id) { return database_commands::delete_track(shell, id); });
}

void route_get_library_stats(const ShellHandle& shell, Invocation& call) {
  call.answer(database_commands::get_library_stats(shell));
}

void route_get_track(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"id"}, [&](int64_t id) { return database_commands::get_track(shell, id); });
}

void route_list_tracks(const ShellHandle& shell, Invocation& call) { call.answer(database_commands::list_tracks(shell)); }

void route_search_tracks(const ShellHandle& shell, Invocation& call) {
  // The query is handed on as typed, an empty one included; nothing is trimmed or escaped at this
  // level.
  with_args<string>(shell, call, {"query"},
                    [&](const string& query) { return database_commands::search_tracks(shell, query); });
}

// ---- import

void route_import_directory(const ShellHandle& shell, Invocation& call) {
  // The shell handle goes along with the path, which scan_directory below does without.
  with_args<string>(shell, call, {"path"},
                    [&](const string& path) { return import_commands::import_directory(shell, path); });
}

void route_import_files(const ShellHandle& shell, Invocation& call) {
  // The list is passed by reference in the order received, and this body neither sorts it nor
  // drops repeated paths.
  with_args<std::vector<string>>(shell, call, {"paths"}, [&](const std::vector<string>& paths) {
    return import_commands::import_files(shell, paths);
  });
}

void route_scan_directory(const ShellHandle& shell, Invocation& call) {
  // The scan gets a path and no shell handle, so the import commands remain the way to bring what
  // it finds into the library.
  with_args<string>(shell, call, {"path"}, [](const string& path) { return import_commands::scan_directory(path); });
}

// ---- tags

void route_read_track_tags(const ShellHandle& shell, Invocation& call) {
  // Tags are read by file path, not by track id, so the file need not belong to a track in the
  // library for this call to be made.
  with_args<string>(shell, call, {"path"}, [](const string& path) { return tag_commands::read_track_tags(path); });
}

void route_supports_tag_writing(const ShellHandle& shell, Invocation& call) {
  with_args<string>(shell, call, {"path"},
                    [](const string& path) { return tag_commands::supports_tag_writing(path); });
}

// ---- fingerprints

void route_fingerprint_and_identify(const ShellHandle& shell, Invocation& call) {
  // The track is named by its id, and the command layer does both steps in one call. With a
  // fingerprint already in hand, route_lookup_acoustid is the one to use.
  with_args<int64_t>(shell, call, {"id"},
                     [&](int64_t id) { return fingerprint_commands::fingerprint_and_identify(shell, id); });
}

void route_fingerprint_library(const ShellHandle& shell, Invocation& call) {
  call.answer(fingerprint_commands::fingerprint_library(shell));
}

void route_fingerprint_track(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"id"}, [&](int64_t id) { return fingerprint_commands::fingerprint_track(shell, id); });
}

void route_get_fingerprint_stats(const ShellHandle& shell, Invocation& call) {
  call.answer(fingerprint_commands::get_fingerprint_stats(shell));
}

void route_lookup_acoustid(const ShellHandle& shell, Invocation& call) {
  // This takes a finished fingerprint and a duration in place of a track id. AcoustID matches on
  // the two together, so both must come from the same recording.
  with_args<string, double>(shell, call, {"fingerprint", "duration"}, [&](const string& fingerprint, double duration) {
    return fingerprint_commands::lookup_acoustid(shell, fingerprint, duration);
  });
}

void route_validate_fingerprint_deps(const ShellHandle&, Invocation& call) {
  // The check takes no input and no shell handle, so it can be asked before a library is in use.
  call.answer(fingerprint_commands::validate_fingerprint_deps());
}

// ---- settings

void route_delete_setting(const ShellHandle& shell, Invocation& call) {
  with_args<string>(shell, call, {"key"}, [&](const string& key) { return settings_commands::delete_setting(shell, key); });
}

void route_get_all_settings(const ShellHandle& shell, Invocation& call) {
  call.answer(settings_commands::get_all_settings(shell));
}

void route_get_setting(const ShellHandle& shell, Invocation& call) {
  // The key must match the one given to route_set_setting, as it is passed on unchanged in both.
  with_args<string>(shell, call, {"key"}, [&](const string& key) { return settings_commands::get_setting(shell, key); });
}

void route_save_user_settings(const ShellHandle& shell, Invocation& call) {
  ArgReader args(shell, call);
  // The settings are read as one object before anything is saved, so a failure in
  // read_user_settings leaves save_user_settings uncalled.
  auto settings = args.get_text("settings", &settings_commands::read_user_settings);
  if (args.failed()) return args.reject(call);
  call.answer(settings_commands::save_user_settings(shell, *settings));
}

void route_set_setting(const ShellHandle& shell, Invocation& call) {
  // Both are text, whatever the setting stands for: a number is sent as a string such as "128".
  // Their shared type means that a swap of key and value would compile.
  with_args<string, string>(shell, call, {"key", "value"}, [&](const string& key, const string& value) {
    return settings_commands::set_setting(shell, key, value);
  });
}

// ---- playlists

void route_add_tracks_to_playlist(const ShellHandle& shell, Invocation& call) {
  // The playlist comes first and the tracks second, as in the removal below; the two commands
  // differ only in the operation they call. Order and repeats in the list are passed on as
  // received.
  with_args<int64_t, std::vector<int64_t>>(
      shell, call, {"playlistId", "trackIds"}, [&](int64_t playlist_id, const std::vector<int64_t>& track_ids) {
        return playlist_commands::add_tracks_to_playlist(shell, playlist_id, track_ids);
      });
}

void route_create_playlist(const ShellHandle& shell, Invocation& call) {
  // The name is borrowed for the call, while the description is taken by value so that it can be
  // moved on. No description stays an empty optional and does not become an empty text.
  with_args<string, optional<string>>(shell, call, {"name", "description"},
                                      [&](const string& name, optional<string> description) {
                                        return playlist_commands::create_playlist(shell, name, std::move(description));
                                      });
}

void route_create_smart_playlist(const ShellHandle& shell, Invocation& call) {
  ArgReader args(shell, call);
  // The name is read before the rules, so a call in which both are bad is rejected for its name.
  auto name = args.get<string>("name");
  // read_rules serves this command and route_update_smart_playlist_rules. The rule-tree commands
  // further down use read_rule_tree, whose result has another type, so the readers cannot be
  // exchanged.
  auto rules = args.get_text("rules", &playlist_commands::read_rules);
  // Both reads are made before this single check, and the playlist is created only once both have
  // given a value.
  if (args.failed()) return args.reject(call);
  call.answer(playlist_commands::create_smart_playlist(shell, *name, *rules));
}

void route_delete_playlist(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"id"}, [&](int64_t id) { return playlist_commands::delete_playlist(shell, id); });
}

void route_get_playlist_tracks(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"id"},
                     [&](int64_t id) { return playlist_commands::get_playlist_tracks(shell, id); });
}

void route_get_playlists(const ShellHandle& shell, Invocation& call) {
  call.answer(playlist_commands::get_playlists(shell));
}

void route_refresh_smart_playlist(const ShellHandle& shell, Invocation& call) {
  // The playlist is named by "id" here, while the rule-tree commands expect "playlistId".
  with_args<int64_t>(shell, call, {"id"},
                     [&](int64_t id) { return playlist_commands::refresh_smart_playlist(shell, id); });
}

void route_remove_tracks_from_playlist(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t, std::vector<int64_t>>(
      shell, call, {"playlistId", "trackIds"}, [&](int64_t playlist_id, const std::vector<int64_t>& track_ids) {
        return playlist_commands::remove_tracks_from_playlist(shell, playlist_id, track_ids);
      });
}

void route_rename_playlist(const ShellHandle& shell, Invocation& call) {
  // The id selects the playlist and the text is its new name. Whether an empty or already used
  // name is accepted is not decided here.
  with_args<int64_t, string>(shell, call, {"id", "name"}, [&](int64_t id, const string& name) {
    return playlist_commands::rename_playlist(shell, id, name);
  });
}

void route_reorder_playlist_tracks(const ShellHandle& shell, Invocation& call) {
  ArgReader args(shell, call);
  auto playlist_id = args.get<int64_t>("playlistId");
  // Each pair holds a 64-bit track id and then a 32-bit position: (42, 0) and (17, 1) put track 42
  // ahead of track 17. The reader is named explicitly because the pairs need read_track_positions.
  auto positions = args.get_with<std::vector<std::pair<int64_t, std::int32_t>>>("trackPositions", read_track_positions);
  if (args.failed()) return args.reject(call);
  // The pairs go on in the order received, without a check here for gaps or repeated positions.
  call.answer(playlist_commands::reorder_playlist_tracks(shell, *playlist_id, *positions));
}

void route_update_smart_playlist_rules(const ShellHandle& shell, Invocation& call) {
  ArgReader args(shell, call);
  auto id = args.get<int64_t>("id");
  // The new rules are read completely before the playlist is touched, so rules that cannot be read
  // leave the old ones in place.
  auto rules = args.get_text("rules", &playlist_commands::read_rules);
  if (args.failed()) return args.reject(call);
  call.answer(playlist_commands::update_smart_playlist_rules(shell, *id, *rules));
}

// ---- rule-tree smart playlists

void route_create_smart_playlist_v2(const ShellHandle& shell, Invocation& call) {
  ArgReader args(shell, call);
  auto name = args.get<string>("name");
  // The rules become a tree before the command layer sees them, so create_smart_playlist_v2 works
  // on a parsed value, not on JSON.
  auto rules = args.get_text("rules", &smart_playlist_commands::read_rule_tree);
  // The description is read last, so a bad name or a bad tree is reported ahead of it. Its inner
  // optional says whether one was given.
  auto description = args.get<optional<string>>("description");
  if (args.failed()) return args.reject(call);
  // *description is an optional in its own right; moving it passes on either the text or its
  // absence.
  call.answer(smart_playlist_commands::create_smart_playlist_v2(shell, *name, *rules, std::move(*description)));
}

void route_evaluate_smart_playlist_v2(const ShellHandle& shell, Invocation& call) {
  // This evaluates the rules of a stored playlist, named by its id. For rules that are not yet
  // saved, the preview commands take the tree itself.
  with_args<int64_t>(shell, call, {"playlistId"}, [&](int64_t playlist_id) {
    return smart_playlist_commands::evaluate_smart_playlist_v2(shell, playlist_id);
  });
}

void route_get_smart_playlist_rules(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"playlistId"}, [&](int64_t playlist_id) {
    return smart_playlist_commands::get_smart_playlist_rules(shell, playlist_id);
  });
}

namespace {

using RuleTreeBody = CommandAnswer (*)(const ShellHandle&, const smart_playlist::RuleNode&);

// A rule-tree command whose one argument is "rules".
void with_rule_tree(const ShellHandle& shell, Invocation& call, RuleTreeBody body) {
  // This holds the reading and rejecting that the commands with only a tree share. The body runs
  // only with a tree that was read, so it needs no check for a missing one.
  ArgReader args(shell, call);
  auto rules = args.get_text("rules", &smart_playlist_commands::read_rule_tree);
  if (args.failed()) return args.reject(call);
  // The tree is owned by this function and lent to the body by reference, so a body must not keep
  // the reference after it returns.
  call.answer(body(shell, *rules));
}

}  // namespace

void route_preview_smart_playlist_count(const ShellHandle& shell, Invocation& call) {
  // No playlist id is involved: the count is for the tree in the call, so the caller can try out
  // rules before saving them.
  with_rule_tree(shell, call, &smart_playlist_commands::preview_smart_playlist_count);
}

void route_preview_smart_playlist_tracks(const ShellHandle& shell, Invocation& call) {
  // The same tree can be sent here and to the count above, as both read it with read_rule_tree.
  with_rule_tree(shell, call, &smart_playlist_commands::preview_smart_playlist_tracks);
}

void route_update_smart_playlist_rules_v2(const ShellHandle& shell, Invocation& call) {
  // The playlist id is a second argument, so with_rule_tree does not fit and its steps are
  // repeated here. The id is read first and so is the first to be reported.
  ArgReader args(shell, call);
  auto playlist_id = args.get<int64_t>("playlistId");
  auto rules = args.get_text("rules", &smart_playlist_commands::read_rule_tree);
  if (args.failed()) return args.reject(call);
  call.answer(smart_playlist_commands::update_smart_playlist_rules_v2(shell, *playlist_id, *rules));
}

// A bad rule set can end in two ways: a tree that read_rule_tree cannot read is rejected in
// with_rule_tree, and one that it can read gets its answer from validate_rule_syntax_v2. A caller
// has to handle both.
void route_validate_rule_syntax_v2(const ShellHandle& shell, Invocation& call) {
  // The handle goes unused: the tree is only compiled.
  with_rule_tree(shell, call, [](const ShellHandle&, const smart_playlist::RuleNode& rules) {
    // The wrapper fits the one-argument check to RuleTreeBody. It must stay without captures,
    // since a capturing lambda does not convert to a function pointer.
    return smart_playlist_commands::validate_rule_syntax_v2(rules);
  });
}

}  // namespace torvex::webshell::routes
