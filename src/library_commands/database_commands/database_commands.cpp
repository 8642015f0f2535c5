#include "database_commands/database_commands.h"

#include <functional>
#include <utility>

#include "command_frame/command_frame.h"
#include "foundation/unicode.h"

namespace torvex::database_commands {
namespace {

using nlohmann::ordered_json;

CommandAnswer with_library(const webshell::ShellHandle& shell, const command_frame::LibraryBody& body) {
  return command_frame::with_library(shell, webshell::kCreatingOpener, body);
}

std::string not_found(std::int64_t id) { return "Track with ID " + std::to_string(id) + " not found"; }

}  // namespace

foundation::Result<database::Database, std::string> create_database(const webshell::ShellHandle& shell) {
  return webshell::open_library(shell, webshell::kCreatingOpener);
}

CommandAnswer list_tracks(const webshell::ShellHandle& shell) {
  return with_library(shell, [](const database::Database& db) -> CommandAnswer {
    auto tracks = db.get_all_tracks();
    if (!tracks) return "Failed to retrieve tracks: " + tracks.error().to_string();
    return webshell::to_ordered_json(*tracks);
  });
}

CommandAnswer get_track(const webshell::ShellHandle& shell, std::int64_t id) {
  return with_library(shell, [id](const database::Database& db) -> CommandAnswer {
    auto track = db.get_track(id);
    if (!track) {
      if (track.error().kind() == database::DbErrorKind::NoRow) return not_found(id);
      return "Failed to retrieve track: " + track.error().to_string();
    }
    return webshell::to_ordered_json(*track);
  });
}

CommandAnswer delete_track(const webshell::ShellHandle& shell, std::int64_t id) {
  return with_library(shell, [id](const database::Database& db) -> CommandAnswer {
    if (auto deleted = db.delete_track(id); !deleted) {
      if (deleted.error().kind() == database::DbErrorKind::NoRow) return not_found(id);
      return "Failed to delete track: " + deleted.error().to_string();
    }
    return ordered_json(nullptr);
  });
}

CommandAnswer clear_library(const webshell::ShellHandle& shell) {
  return with_library(shell, [](const database::Database& db) -> CommandAnswer {
    auto cleared = db.clear_all_tracks();
    if (!cleared) return "Failed to clear library: " + cleared.error().to_string();
    return ordered_json(*cleared);
  });
}

CommandAnswer search_tracks(const webshell::ShellHandle& shell, std::string_view query) {
  if (foundation::trim_unicode_space(query).empty()) return ordered_json::array();
  return with_library(shell, [query](const database::Database& db) -> CommandAnswer {
    auto tracks = db.search_tracks(query);
    if (!tracks) return "Failed to search tracks: " + tracks.error().to_string();
    return webshell::to_ordered_json(*tracks);
  });
}

CommandAnswer get_library_stats(const webshell::ShellHandle& shell) {
  return with_library(shell, [](const database::Database& db) -> CommandAnswer {
    auto tracks = db.get_track_count();
    if (!tracks) return "Failed to get track count: " + tracks.error().to_string();
    auto artists = db.get_artist_count();
    if (!artists) return "Failed to get artist count: " + artists.error().to_string();
    auto albums = db.get_album_count();
    if (!albums) return "Failed to get album count: " + albums.error().to_string();
    ordered_json out;
    out["track_count"] = *tracks;
    out["artist_count"] = *artists;
    out["album_count"] = *albums;
    return out;
  });
}

CommandAnswer search_tracks_smart(const webshell::ShellHandle& shell, std::string_view query) {
  return with_library(shell, [query](const database::Database& db) -> CommandAnswer {
    auto answer = db.search_tracks_smart(query);
    if (!answer) return "Failed to search tracks: " + answer.error().to_string();
    return ordered_json::parse(*answer);
  });
}

}  // namespace torvex::database_commands
