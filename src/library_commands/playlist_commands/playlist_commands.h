#pragma once

// The web-view shell's playlist commands: list, create, rename and delete
// playlists, read a playlist's tracks, edit the members and order of static
// playlists, and create, evaluate and re-rule smart playlists of the flat
// rules record (models::SmartPlaylistRules). The two kinds are told apart by
// the playlist's smart flag alone; the membership commands refuse smart
// playlists, the smart ones refuse static playlists.
//
// Each call opens the library for itself through create_database (the data
// folder is created when missing) and closes it when it returns.
//
// Threads: any.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/database.h"
#include "models/models.h"
#include "shell_handle/shell_handle.h"

namespace torvex::playlist_commands {

using webshell::CommandAnswer;

// The library in the shared data folder, made when missing, with the
// database commands' three texts.
foundation::Result<database::Database, std::string> create_database(const webshell::ShellHandle& shell);

// Reads the playlist (the opener's texts, then "Failed to get playlist: " +
// the database's text) and hands it to `body` with the open library.
CommandAnswer with_playlist(
    const webshell::ShellHandle& shell, std::int64_t id,
    const std::function<CommandAnswer(const database::Database&, const models::Playlist&)>& body);

// Reads a "rules" argument: the flat record as an object (null or missing
// keys absent, others skipped) or an array of its ten values. The reader's
// text on refusal.
foundation::Result<models::SmartPlaylistRules, std::string> read_rules(std::string_view json_text);

// Every playlist by name.
CommandAnswer get_playlists(const webshell::ShellHandle& shell);
// A static playlist; its id.
CommandAnswer create_playlist(const webshell::ShellHandle& shell, std::string_view name,
                              std::optional<std::string> description);
CommandAnswer delete_playlist(const webshell::ShellHandle& shell, std::int64_t id);
CommandAnswer rename_playlist(const webshell::ShellHandle& shell, std::int64_t id, std::string_view name);
// A static playlist's members by position, or a smart one's tracks now.
CommandAnswer get_playlist_tracks(const webshell::ShellHandle& shell, std::int64_t id);
CommandAnswer add_tracks_to_playlist(const webshell::ShellHandle& shell, std::int64_t playlist_id,
                                     const std::vector<std::int64_t>& track_ids);
CommandAnswer remove_tracks_from_playlist(const webshell::ShellHandle& shell, std::int64_t playlist_id,
                                          const std::vector<std::int64_t>& track_ids);
CommandAnswer reorder_playlist_tracks(const webshell::ShellHandle& shell, std::int64_t playlist_id,
                                      const std::vector<std::pair<std::int64_t, std::int32_t>>& track_positions);
// A smart playlist of the flat rules; its id.
CommandAnswer create_smart_playlist(const webshell::ShellHandle& shell, std::string_view name,
                                    const models::SmartPlaylistRules& rules);
// A smart playlist's tracks now; nothing stored.
CommandAnswer refresh_smart_playlist(const webshell::ShellHandle& shell, std::int64_t id);
CommandAnswer update_smart_playlist_rules(const webshell::ShellHandle& shell, std::int64_t id,
                                          const models::SmartPlaylistRules& rules);

}  // namespace torvex::playlist_commands
