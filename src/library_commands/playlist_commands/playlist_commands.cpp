/*
 * Carries out the web view's playlist requests, each on a library opened for that one call.
 * Commands that depend on the kind of playlist go through with_playlist, which reads the record
 * first, so the smart flag is checked before any write. Listing, creating, deleting and renaming
 * skip that read and go straight to the database. A smart playlist keeps only its rules as JSON
 * text; its tracks are worked out by evaluate_smart each time they are asked for. Failures become
 * text with a prefix naming the step that failed.
 */
#include "playlist_commands/playlist_commands.h"

#include <functional>
#include <span>

#include "command_frame/command_frame.h"
#include "playlist/playlist.h"

namespace torvex::playlist_commands {
namespace {

using nlohmann::ordered_json;

CommandAnswer with_library(const webshell::ShellHandle& shell, const command_frame::LibraryBody& body) {
  return command_frame::with_library(shell, webshell::kCreatingOpener, body);
}


using command_frame::null_or;

// The tracks a smart playlist's stored flat rules select now.
CommandAnswer evaluate_smart(const database::Database& db, const models::Playlist& playlist) {
  // The smart flag and the rules are separate fields, so a playlist can be flagged smart and still
  // have no rules; that is refused here rather than read as "every track" or "none".
  if (!playlist.rules_json) return std::string("Smart playlist has no rules defined");
  // The stored text is parsed anew on each call, so changed rules take effect at the next read
  // without any other step.
  auto rules = database::SmartPlaylistRulesReader::read(*playlist.rules_json);
  if (!rules) return "Failed to parse playlist rules: " + rules.error().to_string();
  auto tracks = playlist::evaluate_smart_playlist(*rules, db);
  if (!tracks) return "Failed to evaluate smart playlist: " + tracks.error().to_string();
  return webshell::to_ordered_json(*tracks);
}

// Produces the text that is stored with a smart playlist. evaluate_smart later reads it back
// through SmartPlaylistRulesReader, so writer and reader must agree on the format.
std::string rules_text(const models::SmartPlaylistRules& rules) {
  std::string text;
  foundation::write_json_text(text, rules);
  return text;
}

}  // namespace

// Hands the open library to the caller, who then owns it, whereas with_library only lends it to a
// body for the length of the call.
foundation::Result<database::Database, std::string> create_database(const webshell::ShellHandle& shell) {
  return webshell::open_library(shell, webshell::kCreatingOpener);
}

// The record and the body's work use the same open library. The body runs only when the playlist
// was found, and both references it receives end with the call, so it must copy what it wants to
// keep.
CommandAnswer with_playlist(const webshell::ShellHandle& shell, std::int64_t id,
                            const std::function<CommandAnswer(const database::Database&, const models::Playlist&)>& body) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    auto playlist = db.get_playlist(id);
    if (!playlist) return "Failed to get playlist: " + playlist.error().to_string();
    return body(db, *playlist);
  });
}

// Uses the same reader as the stored rules, but passes its text on bare; evaluate_smart puts
// "Failed to parse playlist rules: " before it. The rules are moved out into a result whose error
// is plain text.
foundation::Result<models::SmartPlaylistRules, std::string> read_rules(std::string_view json_text) {
  auto rules = database::SmartPlaylistRulesReader::read(json_text);
  if (!rules) return rules.error().to_string();
  return std::move(*rules);
}

CommandAnswer get_playlists(const webshell::ShellHandle& shell) {
  return with_library(shell, [](const database::Database& db) -> CommandAnswer {
    auto playlists = db.get_all_playlists();
    if (!playlists) return "Failed to get playlists: " + playlists.error().to_string();
    return webshell::to_ordered_json(*playlists);
  });
}

CommandAnswer create_playlist(const webshell::ShellHandle& shell, std::string_view name,
                              std::optional<std::string> description) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    // An absent description stays absent and is not turned into an empty one. The view points into
    // the `description` parameter, which outlives the call to the database.
    std::optional<std::string_view> text;
    if (description) text = *description;
    auto id = db.create_playlist(name, text);
    if (!id) return "Failed to create playlist: " + id.error().to_string();
    return ordered_json(*id);
  });
}

// Does not read the playlist first, so static and smart ones are deleted alike, and what an
// unknown id means is left to the database. Renaming works the same way.
CommandAnswer delete_playlist(const webshell::ShellHandle& shell, std::int64_t id) {
  return with_library(shell, [id](const database::Database& db) -> CommandAnswer {
    return null_or(db.delete_playlist(id), "Failed to delete playlist: ");
  });
}

CommandAnswer rename_playlist(const webshell::ShellHandle& shell, std::int64_t id, std::string_view name) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    return null_or(db.rename_playlist(id, name), "Failed to rename playlist: ");
  });
}

CommandAnswer get_playlist_tracks(const webshell::ShellHandle& shell, std::int64_t id) {
  return with_playlist(shell, id, [id](const database::Database& db, const models::Playlist& playlist) -> CommandAnswer {
    // The flag alone decides: a smart playlist is evaluated from its rules and its stored members,
    // if there were any, are not looked at.
    if (playlist.is_smart) return evaluate_smart(db, playlist);
    auto tracks = db.get_playlist_tracks(id);
    if (!tracks) return "Failed to get playlist tracks: " + tracks.error().to_string();
    return webshell::to_ordered_json(*tracks);
  });
}

// An unknown playlist is reported by with_playlist as "Failed to get playlist: ...", before the
// write is tried; the prefix used here covers only the write itself. The same holds for removing
// and reordering.
CommandAnswer add_tracks_to_playlist(const webshell::ShellHandle& shell, std::int64_t playlist_id,
                                     const std::vector<std::int64_t>& track_ids) {
  return with_playlist(shell, playlist_id,
                       [&](const database::Database& db, const models::Playlist& playlist) -> CommandAnswer {
                         if (playlist.is_smart) return std::string("Cannot manually add tracks to a smart playlist");
                         return null_or(db.add_tracks_to_playlist(playlist_id, track_ids),
                                        "Failed to add tracks to playlist: ");
                       });
}

CommandAnswer remove_tracks_from_playlist(const webshell::ShellHandle& shell, std::int64_t playlist_id,
                                          const std::vector<std::int64_t>& track_ids) {
  return with_playlist(shell, playlist_id,
                       [&](const database::Database& db, const models::Playlist& playlist) -> CommandAnswer {
                         // Members of a smart playlist follow from its rules, so there is no
                         // stored membership to take away; to drop a track, the rules have to
                         // change.
                         if (playlist.is_smart) {
                           return std::string("Cannot manually remove tracks from a smart playlist");
                         }
                         return null_or(db.remove_tracks_from_playlist(playlist_id, track_ids),
                                        "Failed to remove tracks from playlist: ");
                       });
}

CommandAnswer reorder_playlist_tracks(const webshell::ShellHandle& shell, std::int64_t playlist_id,
                                      const std::vector<std::pair<std::int64_t, std::int32_t>>& track_positions) {
  return with_playlist(shell, playlist_id,
                       [&](const database::Database& db, const models::Playlist& playlist) -> CommandAnswer {
                         if (playlist.is_smart) return std::string("Cannot reorder tracks in a smart playlist");
                         // The pairs of track id and position are passed on as given. Gaps,
                         // repeated positions and tracks outside the playlist are for the database
                         // to deal with.
                         return null_or(db.reorder_playlist_tracks(playlist_id, track_positions),
                                        "Failed to reorder playlist tracks: ");
                       });
}

CommandAnswer create_smart_playlist(const webshell::ShellHandle& shell, std::string_view name,
                                    const models::SmartPlaylistRules& rules) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    // The rules are stored without being evaluated, so creation succeeds even when they select no
    // track. The tracks are first worked out when the playlist is read or refreshed.
    auto id = db.create_smart_playlist(name, rules_text(rules));
    if (!id) return "Failed to create smart playlist: " + id.error().to_string();
    return ordered_json(*id);
  });
}

CommandAnswer refresh_smart_playlist(const webshell::ShellHandle& shell, std::int64_t id) {
  return with_playlist(shell, id, [](const database::Database& db, const models::Playlist& playlist) -> CommandAnswer {
    // A static playlist has no rules to evaluate. This refusal is the difference from
    // get_playlist_tracks, which answers for both kinds.
    if (!playlist.is_smart) return std::string("Cannot refresh a static playlist");
    return evaluate_smart(db, playlist);
  });
}

CommandAnswer update_smart_playlist_rules(const webshell::ShellHandle& shell, std::int64_t id,
                                          const models::SmartPlaylistRules& rules) {
  return with_playlist(shell, id, [&](const database::Database& db, const models::Playlist& playlist) -> CommandAnswer {
    if (!playlist.is_smart) return std::string("Cannot update rules for a static playlist");
    // The whole rules text is replaced, not merged with the old one, so a condition missing from
    // `rules` is gone afterwards. The answer carries no tracks; the caller reads or refreshes the
    // playlist to see the new selection.
    return null_or(db.update_smart_playlist_rules(id, rules_text(rules)), "Failed to update smart playlist rules: ");
  });
}

}  // namespace torvex::playlist_commands
