/*
 * Keeps the album art cache table, keyed by hash, and the reference count that tells which entries
 * are still used. Storing an entry does not count as a reference: a new hash starts at 0 and is
 * listed by get_unused_art until increment_art_reference runs for it. Deletion is a separate call
 * by hash. get_track_art_hash links the other way, from a track to a hash, by reading the track's
 * artwork path. Each method does its database work in one with_conn call.
 */
#include <filesystem>

#include "database/database.h"
#include "database/detail/sql.h"
#include "foundation/time.h"
#include "foundation/utf8.h"

namespace torvex::database {

using detail::Row;
using detail::Statement;
using detail::with_conn;

// The existing count is read inside the same statement, so a store cannot
// lose an increment another connection made just before it.
DbResult<void> Database::store_album_art_cache(std::string_view hash, std::string_view mime_type, std::uint32_t width,
                                               std::uint32_t height, std::string_view original_path,
                                               std::string_view thumbnail_small, std::string_view thumbnail_medium,
                                               std::string_view thumbnail_large) const {
  return with_conn(*this, [&](sqlite3* db) {
    const std::string now = foundation::now_rfc3339();
    // For a hash already in the table the old row is replaced, so created_at restarts at now along
    // with last_accessed, while the count carries over: 3 stays 3. For a new hash the inner SELECT
    // yields NULL and COALESCE turns it into 0.
    detail::execute(db,
                    "INSERT OR REPLACE INTO album_art_cache (hash, mime_type, width, height, original_path, "
                    "thumbnail_small, thumbnail_medium, thumbnail_large, created_at, last_accessed, reference_count) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, "
                    "COALESCE((SELECT reference_count FROM album_art_cache WHERE hash = ?1), 0))",
                    hash, mime_type, width, height, original_path, thumbnail_small, thumbnail_medium, thumbnail_large,
                    now);
  });
}

DbResult<void> Database::increment_art_reference(std::string_view hash) const {
  return with_conn(*this, [&](sqlite3* db) {
    const std::string now = foundation::now_rfc3339();
    // The addition happens in SQL, so there is no separate read that could go stale. An unknown
    // hash matches no row and the call still succeeds, since the changed row count is not looked
    // at.
    detail::execute(db,
                    "UPDATE album_art_cache SET reference_count = reference_count + 1, last_accessed = ?2 "
                    "WHERE hash = ?1",
                    hash, now);
  });
}

DbResult<void> Database::decrement_art_reference(std::string_view hash) const {
  return with_conn(*this, [&](sqlite3* db) {
    // MAX keeps the count from going below zero: 2 becomes 1, and 0 stays 0. Unlike the increment,
    // this leaves last_accessed as it was.
    detail::execute(db, "UPDATE album_art_cache SET reference_count = MAX(0, reference_count - 1) WHERE hash = ?1",
                    hash);
  });
}

DbResult<std::optional<models::AlbumArtCacheEntry>> Database::get_album_art_by_hash(std::string_view hash) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db,
                   "SELECT hash, mime_type, width, height, original_path, thumbnail_small, thumbnail_medium, "
                   "thumbnail_large, created_at, last_accessed, reference_count FROM album_art_cache WHERE hash = ?1");
    stmt.bind(hash);
    // The column numbers follow the SELECT list above, so a change to one needs the same change in
    // the other. An unknown hash gives an empty optional, not an error. Reading an entry does not
    // update last_accessed.
    return stmt.query_optional([](const Row& row) {
      models::AlbumArtCacheEntry e;
      row.read(0, e.hash);
      row.read(1, e.mime_type);
      // Stored as 64-bit integers; the sizes keep their low 32 bits.
      e.width = static_cast<std::uint32_t>(row.get<std::int64_t>(2));
      e.height = static_cast<std::uint32_t>(row.get<std::int64_t>(3));
      row.read(4, e.original_path);
      row.read(5, e.thumbnail_small);
      row.read(6, e.thumbnail_medium);
      row.read(7, e.thumbnail_large);
      row.read(8, e.created_at);
      row.read(9, e.last_accessed);
      row.read(10, e.reference_count);
      return e;
    });
  });
}

namespace {
std::string read_hash(const Row& row) { return row.get<std::string>(0); }
}  // namespace

DbResult<std::vector<std::string>> Database::get_all_art_hashes() const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, "SELECT hash FROM album_art_cache");
    stmt.bind();
    return stmt.query_all(read_hash);
  });
}

DbResult<std::vector<std::string>> Database::get_unused_art() const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db, "SELECT hash FROM album_art_cache WHERE reference_count = 0");
    stmt.bind();
    return stmt.query_all(read_hash);
  });
}

// The reference count is not consulted here, so an entry still in use is deleted as well.
DbResult<void> Database::delete_art_cache_entry(std::string_view hash) const {
  return with_conn(*this,
                   [&](sqlite3* db) { detail::execute(db, "DELETE FROM album_art_cache WHERE hash = ?1", hash); });
}

DbResult<std::optional<std::string>> Database::get_track_art_hash(std::int64_t track_id) const {
  return with_conn(*this, [&](sqlite3* db) -> std::optional<std::string> {
    Statement stmt(db, "SELECT artwork_path FROM tracks WHERE id = ?1");
    stmt.bind(track_id);
    auto artwork = stmt.query_optional([](const Row& row) { return row.get<std::optional<std::string>>(0); });
    // The outer optional is empty when the track does not exist, the inner one when its
    // artwork_path is NULL. Both give the same empty answer.
    if (!artwork || !*artwork) return std::nullopt;
    const std::filesystem::path path(**artwork);
    if (!path.has_filename()) return std::nullopt;
    // The hash is the file name without its last extension: "art/ab12.jpg" gives "ab12". It comes
    // from the path alone; whether the cache holds such an entry is not checked.
    return foundation::to_utf8_lossy(path.stem().native());
  });
}

}  // namespace torvex::database
