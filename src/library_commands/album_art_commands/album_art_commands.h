#pragma once

// The web-view shell's artwork commands: pull a track's embedded picture
// into the artwork cache (one original and three JPEG thumbnails per
// distinct picture, album_art::AlbumArtManager) with a reference count in
// the library's album_art_cache table, point the track at the medium
// thumbnail, answer a stored path of one size, count the cache, and delete
// pictures nothing references.
//
// The commands work through the managed AlbumArtState: the manager behind
// its own lock, and the shell's shared library. Locks are taken in the
// order manager, then library, and held to the answer.
//
// Threads: any.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "album_art/album_art.h"
#include "foundation/poison_mutex.h"
#include "shell_handle/shell_handle.h"

namespace torvex::album_art_commands {

using webshell::CommandAnswer;

struct AlbumArtState {
  AlbumArtState(album_art::AlbumArtManager m, std::shared_ptr<webshell::SharedDatabaseHandle> d)
      : manager(std::move(m)), db(std::move(d)) {}

  foundation::PoisonMutex manager_mutex;
  album_art::AlbumArtManager manager;  // guarded by manager_mutex
  std::shared_ptr<webshell::SharedDatabaseHandle> db;
};

// What the commands answer when the shell has no AlbumArtState.
inline constexpr std::string_view kNoState = "Album art cache not initialized";

// The state of the cache under data_dir/album_art (its folders made);
// "Failed to initialize album art manager: " + the cause.
foundation::Result<std::shared_ptr<AlbumArtState>, std::string> init_album_art_manager(
    const std::filesystem::path& data_dir, std::shared_ptr<webshell::SharedDatabaseHandle> db);

// The stored path of "original", "small", "medium" or "large".
CommandAnswer get_album_art_path(const webshell::ShellHandle& shell, std::int64_t id, std::string_view size);
CommandAnswer list_cached_art(const webshell::ShellHandle& shell);
// {"current", "total", "cached", "skipped", "errors"}.
CommandAnswer cache_library_art(const webshell::ShellHandle& shell);
// {"original_path", "thumbnail_small", "thumbnail_medium", "thumbnail_large", "hash"}.
CommandAnswer extract_and_cache_art(const webshell::ShellHandle& shell, std::int64_t id);
// {"total_images", "total_size", "original_size", "thumbnail_size",
// "dedup_savings", "total_references"}.
CommandAnswer get_album_art_stats(const webshell::ShellHandle& shell);
// {"files_removed", "space_freed"}.
CommandAnswer cleanup_album_art_cache(const webshell::ShellHandle& shell);

// The bytes that references beyond the first would have cost as copies:
// (original bytes / rows) x (references - rows), 0 unless references > rows > 0.
std::uint64_t dedup_savings(std::uint64_t rows, std::uint64_t references, std::uint64_t original_bytes);

}  // namespace torvex::album_art_commands
