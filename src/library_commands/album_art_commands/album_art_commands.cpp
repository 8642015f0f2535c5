/*
 * Commands that link tracks to cached album art, look up the stored paths, report cache figures
 * and remove unused art. Each one runs as a body inside with_db or with_both, which fetch the
 * shared state and hold the locks until the body returns. The art manager handles the image files,
 * while the library database keeps a row per art hash with its reference count, plus the artwork
 * path of each track. Caching therefore goes in a fixed order: files, row, reference, track link.
 * A plain string answer is an error text; a JSON value is a success.
 */
#include "album_art_commands/album_art_commands.h"

#include <cstdio>
#include <functional>

#include "database/database.h"
#include "foundation/utf8.h"
#include "models/models.h"

namespace torvex::album_art_commands {
namespace {

using nlohmann::ordered_json;

using DbBody = std::function<CommandAnswer(const database::Database&)>;
using ArtBody = std::function<CommandAnswer(const album_art::AlbumArtManager&, const database::Database&)>;

std::string text(const std::filesystem::path& path) { return foundation::to_utf8_lossy(path.string()); }

// For commands that need only the library, so they don't wait for the manager's lock. The lease
// lives until the body has returned; a body must not keep the database reference beyond that.
CommandAnswer with_db(const webshell::ShellHandle& shell, const DbBody& body) {
  const auto state = shell.states().get<AlbumArtState>();
  if (!state) return std::string(kNoState);
  auto lease = state->db->lock();
  if (!lease) return lease.error();
  return body(**lease);
}

// The manager's lock, then the library's; a broken library lock lets the
// manager go first.
CommandAnswer with_both(const webshell::ShellHandle& shell, const ArtBody& body) {
  const auto state = shell.states().get<AlbumArtState>();
  if (!state) return std::string(kNoState);
  // Every command here that needs both locks gets them through this function, so they are taken in
  // one order and two such commands cannot deadlock on each other. The poisoned flag is read only
  // once the lock is held.
  auto guard = state->manager_mutex.lock();
  if (state->manager_mutex.poisoned()) return std::string(webshell::kPoisonedLockText);
  auto lease = state->db->lock();
  if (!lease) return lease.error();
  return body(state->manager, **lease);
}

void line(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

// Takes the hash, type and dimensions from the extracted art and the four paths from what the
// manager cached, so the files must have been written first.
database::DbResult<void> store_row(const database::Database& db, const album_art::AlbumArt& art,
                                   const album_art::CachedArt& cached) {
  return db.store_album_art_cache(art.hash, art.mime_type, art.width, art.height, text(cached.original_path),
                                  text(cached.thumbnail_small), text(cached.thumbnail_medium),
                                  text(cached.thumbnail_large));
}

}  // namespace

foundation::Result<std::shared_ptr<AlbumArtState>, std::string> init_album_art_manager(
    const std::filesystem::path& data_dir, std::shared_ptr<webshell::SharedDatabaseHandle> db) {
  auto manager = album_art::AlbumArtManager::create(data_dir);
  if (!manager) return "Failed to initialize album art manager: " + manager.error().to_string();
  return std::make_shared<AlbumArtState>(std::move(*manager), std::move(db));
}

// Estimates the bytes saved by sharing images: the average original size times the references
// beyond the first of each row. With 4 rows, 10 references and 1003 bytes, it is 1003 / 4 = 250,
// times 6, so 1500. The division comes first and drops the remainder. The guard prevents a
// division by zero and an unsigned wrap when references are fewer than rows.
std::uint64_t dedup_savings(std::uint64_t rows, std::uint64_t references, std::uint64_t original_bytes) {
  if (rows == 0 || references <= rows) return 0;
  return original_bytes / rows * (references - rows);
}

CommandAnswer get_album_art_path(const webshell::ShellHandle& shell, std::int64_t id, std::string_view size) {
  return with_db(shell, [&](const database::Database& db) -> CommandAnswer {
    auto track = db.get_track(id);
    if (!track) return "Failed to get track: " + track.error().to_string();
    if (!track->artwork_path) return std::string("No artwork for this track");
    const std::filesystem::path artwork(*track->artwork_path);
    // A path that ends in a separator has no file name, and so no hash to look up.
    if (artwork.filename().empty()) return std::string("Invalid artwork path");
    // The file name without its extension serves as the hash: "art/ab12.jpg" looks up "ab12".
    auto row = db.get_album_art_by_hash(artwork.stem().string());
    if (!row) return "Database error: " + row.error().to_string();
    // Two layers: the outer one reports a failed query, the inner one a query that found no row.
    if (!*row) return std::string("Art not found in cache");
    const models::AlbumArtCacheEntry& entry = **row;
    // Wrapped as JSON because a bare string would be taken for an error text. The size is checked
    // last, so an unknown one is reported only when the track has a cached row.
    if (size == "original") return ordered_json(entry.original_path);
    if (size == "small") return ordered_json(entry.thumbnail_small);
    if (size == "medium") return ordered_json(entry.thumbnail_medium);
    if (size == "large") return ordered_json(entry.thumbnail_large);
    return "Invalid size: " + std::string(size);
  });
}

CommandAnswer list_cached_art(const webshell::ShellHandle& shell) {
  return with_db(shell, [](const database::Database& db) -> CommandAnswer {
    auto hashes = db.get_all_art_hashes();
    if (!hashes) return "Failed to get art hashes: " + hashes.error().to_string();
    return webshell::to_ordered_json(*hashes);
  });
}

CommandAnswer cache_library_art(const webshell::ShellHandle& shell) {
  return with_both(shell, [](const album_art::AlbumArtManager& manager, const database::Database& db) -> CommandAnswer {
    auto tracks = db.get_all_tracks();
    if (!tracks) return "Failed to get tracks: " + tracks.error().to_string();
    // Each track raises exactly one of these counters, so together they add up to the total.
    std::uint64_t cached = 0, skipped = 0, errors = 0;
    for (const models::Track& track : *tracks) {
      // A track that already has a link is left alone, so a repeated run adds no second reference
      // for it.
      if (track.artwork_path) {
        ++skipped;
        continue;
      }
      const std::int64_t id = track.id.value_or(0);
      auto art = manager.extract_album_art(track.path);
      if (!art) {
        ++errors;
        continue;
      }
      // Art whose hash is already cached is not written again: the track gains a reference and a
      // link to the existing medium thumbnail. In this branch a failure of either step counts the
      // track as an error.
      if (auto existing = manager.get_cached_art_by_hash(art->hash)) {
        if (auto added = db.increment_art_reference(art->hash); !added) {
          line("Failed to increment art reference for hash " + art->hash + ": " + added.error().to_string());
          ++errors;
          continue;
        }
        if (auto linked = db.update_track_artwork(id, text(existing->thumbnail_medium)); !linked) {
          line("Failed to update track artwork for track " + std::to_string(id) + ": " + linked.error().to_string());
          ++errors;
          continue;
        }
        ++cached;
        continue;
      }
      auto written = manager.cache_album_art(*art);
      if (!written) {
        ++errors;
        continue;
      }
      // The row has to exist before its reference count can be raised.
      if (auto stored = store_row(db, *art, *written); !stored) {
        line("Failed to store art cache for hash " + art->hash + ": " + stored.error().to_string());
        ++errors;
        continue;
      }
      // From here on the files and the row are in place, so a failed reference or link is only
      // logged and the track still counts as cached.
      if (auto added = db.increment_art_reference(art->hash); !added) {
        line("Failed to increment art reference for hash " + art->hash + ": " + added.error().to_string());
      }
      if (auto linked = db.update_track_artwork(id, text(written->thumbnail_medium)); !linked) {
        line("Failed to update track artwork for track " + std::to_string(id) + ": " + linked.error().to_string());
      }
      ++cached;
    }
    ordered_json out;
    // The answer is built after the loop has finished, so current equals total.
    out["current"] = tracks->size();
    out["total"] = tracks->size();
    out["cached"] = cached;
    out["skipped"] = skipped;
    out["errors"] = errors;
    return out;
  });
}

// Takes one track through the same steps as the library pass, but the first failure ends the
// command with its text, including the reference and link failures that the pass merely logs after
// storing new art. On success the answer is the cached record, whether found or just written.
CommandAnswer extract_and_cache_art(const webshell::ShellHandle& shell, std::int64_t id) {
  return with_both(shell, [id](const album_art::AlbumArtManager& manager, const database::Database& db) -> CommandAnswer {
    auto track = db.get_track(id);
    if (!track) return "Failed to get track: " + track.error().to_string();
    auto art = manager.extract_album_art(track->path);
    if (!art) return "Failed to extract album art: " + art.error().to_string();
    if (auto existing = manager.get_cached_art_by_hash(art->hash)) {
      if (auto added = db.increment_art_reference(art->hash); !added) {
        return "Failed to update reference: " + added.error().to_string();
      }
      if (auto linked = db.update_track_artwork(id, text(existing->thumbnail_medium)); !linked) {
        return "Failed to update track artwork: " + linked.error().to_string();
      }
      return webshell::to_ordered_json(*existing);
    }
    auto written = manager.cache_album_art(*art);
    if (!written) return "Failed to cache album art: " + written.error().to_string();
    if (auto stored = store_row(db, *art, *written); !stored) {
      return "Failed to store in database: " + stored.error().to_string();
    }
    if (auto added = db.increment_art_reference(art->hash); !added) {
      return "Failed to increment reference: " + added.error().to_string();
    }
    if (auto linked = db.update_track_artwork(id, text(written->thumbnail_medium)); !linked) {
      return "Failed to update track artwork: " + linked.error().to_string();
    }
    return webshell::to_ordered_json(*written);
  });
}

CommandAnswer get_album_art_stats(const webshell::ShellHandle& shell) {
  return with_both(shell, [](const album_art::AlbumArtManager& manager, const database::Database& db) -> CommandAnswer {
    auto stats = manager.get_cache_stats();
    if (!stats) return "Failed to get cache stats: " + stats.error().to_string();
    auto hashes = db.get_all_art_hashes();
    if (!hashes) return "Failed to get art hashes: " + hashes.error().to_string();
    std::uint64_t rows = 0, references = 0;
    for (const std::string& hash : *hashes) {
      auto row = db.get_album_art_by_hash(hash);
      // Rows that cannot be read or have vanished are passed over, so the savings are averaged
      // over the rows actually read, not over the number of hashes.
      if (!row || !*row) continue;
      ++rows;
      // The sign is tested before the cast, since a negative count would turn into a huge unsigned
      // number.
      if ((*row)->reference_count > 0) references += static_cast<std::uint64_t>((*row)->reference_count);
    }
    ordered_json out;
    out["total_images"] = stats->total_images;
    out["total_size"] = stats->total_size;
    out["original_size"] = stats->original_size;
    out["thumbnail_size"] = stats->thumbnail_size;
    out["dedup_savings"] = dedup_savings(rows, references, stats->original_size);
    out["total_references"] = references;
    return out;
  });
}

CommandAnswer cleanup_album_art_cache(const webshell::ShellHandle& shell) {
  return with_both(shell, [](const album_art::AlbumArtManager& manager, const database::Database& db) -> CommandAnswer {
    auto unused = db.get_unused_art();
    if (!unused) return "Failed to get unused art: " + unused.error().to_string();
    album_art::CleanupStats out;
    for (const std::string& hash : *unused) {
      auto freed = manager.delete_cached_art(hash);
      // When the files cannot be deleted, the row is kept and the loop moves on to the next hash;
      // the totals cover only art whose deletion by the manager succeeded.
      if (!freed) continue;
      (void)db.delete_art_cache_entry(hash);
      ++out.files_removed;
      out.space_freed += *freed;
    }
    return webshell::to_ordered_json(out);
  });
}

}  // namespace torvex::album_art_commands
