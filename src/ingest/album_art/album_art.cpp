/*
 * Takes the first picture out of an audio file and keeps it on disk with three thumbnails, all
 * named by the SHA-256 digest of the picture's bytes. create lays out the folders, extraction
 * fills in the type, size and hash, and caching writes the original and then the thumbnails.
 * Lookup and deletion rebuild the same paths from the hash alone, and the statistics walk the
 * folders. There is no index beside the files, so the path helpers are the one place that fixes
 * the layout.
 */
#include "album_art/album_art.h"

#include <fmt/format.h>

#include <system_error>

#include "album_art/detail/picture_reader.h"
#include "foundation/file_io.h"
#include "foundation/os_error.h"
#include "foundation/sha256.h"
#include "foundation/utf8.h"

namespace torvex::album_art {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Result;

namespace {

constexpr std::string_view kSmall = "small";
constexpr std::string_view kMedium = "medium";
constexpr std::string_view kLarge = "large";

// Our hashes are hex digests; only such a name can stay inside the cache
// folder whatever the caller passes.
bool is_hash_name(std::string_view hash) {
  // Refuses separators and dots, so "../x" never becomes part of a path. The length is not
  // checked: "ab" passes. The empty string needs its own test, because the search finds no bad
  // character in it.
  return !hash.empty() && hash.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Every type other than exactly "image/png" is filed as jpg, which is why lookup and deletion need
// to try just two extensions.
std::string_view extension_for(std::string_view mime_type) { return mime_type == "image/png" ? "png" : "jpg"; }

bool exists_non_empty(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  // On failure file_size returns the largest value of its type, so the error has to be tested
  // before the size. An empty file counts as absent and gets written again.
  return !ec && size > 0;
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  // Looks at the entry itself without following a link, so a link whose target is gone still
  // counts as present and can be deleted.
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

Result<void> write_step(const fs::path& path, std::span<const std::uint8_t> bytes, const char* failure) {
  auto r = foundation::write_file(path, bytes);
  // Wraps the cause in a message that names the step, so the caller can tell which of the four
  // files failed.
  if (!r) return Error(failure, r.error());
  return {};
}

// Adds up the sizes of the regular files in dir. A folder that cannot be
// looked at counts as empty; a listing or an entry that fails part-way
// fails the census.
Result<void> add_folder(const fs::path& dir, std::uint64_t& files, std::uint64_t& bytes) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  fs::directory_iterator it(dir, ec);
  if (ec) return foundation::os_error(ec);
  // Uses increment(ec) because the ++ operator would throw on a listing error.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return foundation::os_error(ec);
    const bool regular = it->is_regular_file(ec);
    if (ec) return foundation::os_error(ec);
    if (!regular) continue;
    const auto size = it->file_size(ec);
    if (ec) return foundation::os_error(ec);
    // Added to and never reset here, so one pair of counters can run over several folders.
    ++files;
    bytes += size;
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop before the
  // check in its body is reached. This test reports that case.
  if (ec) return foundation::os_error(ec);
  return {};
}

}  // namespace

Result<AlbumArtManager> AlbumArtManager::create(const fs::path& data_dir) {
  AlbumArtManager m(data_dir / "album_art");
  for (const fs::path& dir : {m.cache_dir_, m.cache_dir_ / "originals", m.cache_dir_ / "thumbs" / "small",
                              m.cache_dir_ / "thumbs" / "medium", m.cache_dir_ / "thumbs" / "large"}) {
    std::error_code ec;
    // A folder that already exists is no error, so create can run again over a filled cache. The
    // "thumbs" folder is made as a parent of its size folders.
    fs::create_directories(dir, ec);
    if (ec) return foundation::os_error(ec);
  }
  return m;
}

fs::path AlbumArtManager::original_path(std::string_view hash, std::string_view ext) const {
  // Joins the name unchecked; the methods that come here with a hash pass it through is_hash_name
  // first.
  return cache_dir_ / "originals" / fmt::format("{}.{}", hash, ext);
}

fs::path AlbumArtManager::thumbnail_path(std::string_view size_folder, std::string_view hash) const {
  // The extension is fixed whatever the original's type, so a hash has one set of thumbnails even
  // if originals exist under both extensions.
  return cache_dir_ / "thumbs" / std::string(size_folder) / fmt::format("{}.jpg", hash);
}

Result<AlbumArt> AlbumArtManager::extract_album_art(const fs::path& audio_file) const {
  auto picture = detail::read_first_picture(audio_file);
  if (!picture) return picture.error();
  // The outer result tells that reading failed, the inner one that the file was read but holds no
  // picture.
  if (!*picture) return Error("No album art found in file");
  AlbumArt art;
  art.data = std::move((*picture)->data);
  // An unnamed type is taken as JPEG, so such a picture later lands under the jpg extension.
  art.mime_type = (*picture)->mime_type.empty() ? "image/jpeg" : std::move((*picture)->mime_type);
  // Decoded to learn the dimensions and to refuse data that is no readable image; the pixels are
  // then dropped and the embedded bytes are what gets stored.
  auto decoded = decode_image(art.data);
  if (!decoded) return Error("Failed to decode album art image", decoded.error());
  art.width = decoded->width;
  art.height = decoded->height;
  // Hashes the embedded bytes, so tracks that carry the identical picture share one cache entry.
  art.hash = foundation::sha256_hex(art.data);
  return art;
}

Result<CachedArt> AlbumArtManager::cache_album_art(const AlbumArt& art) const {
  // The struct may have been filled by any caller, so its hash is checked before it goes into a
  // path.
  if (!is_hash_name(art.hash)) return Error("Failed to write original image", Error("invalid hash"));
  CachedArt cached{original_path(art.hash, extension_for(art.mime_type)), thumbnail_path(kSmall, art.hash),
                   thumbnail_path(kMedium, art.hash), thumbnail_path(kLarge, art.hash), art.hash};
  // Files are named by content, so a full set needs no rewriting. If one of the four is missing or
  // empty, all four are written anew.
  if (exists_non_empty(cached.original_path) && exists_non_empty(cached.thumbnail_small) &&
      exists_non_empty(cached.thumbnail_medium) && exists_non_empty(cached.thumbnail_large)) {
    return cached;
  }
  if (auto r = write_step(cached.original_path, art.data, "Failed to write original image"); !r) return r.error();
  // A failure from here on leaves the files already written in place; the next call finds the set
  // incomplete and goes through all the steps again.
  auto thumbs = generate_thumbnails(art);
  if (!thumbs) return thumbs.error();
  if (auto r = write_step(cached.thumbnail_small, thumbs->small, "Failed to write small thumbnail"); !r) {
    return r.error();
  }
  if (auto r = write_step(cached.thumbnail_medium, thumbs->medium, "Failed to write medium thumbnail"); !r) {
    return r.error();
  }
  if (auto r = write_step(cached.thumbnail_large, thumbs->large, "Failed to write large thumbnail"); !r) {
    return r.error();
  }
  return cached;
}

Result<Thumbnails> AlbumArtManager::generate_thumbnails(const AlbumArt& art) const {
  // Decoded once and used for all three sizes.
  auto decoded = decode_image(art.data);
  if (!decoded) return Error("Failed to decode image for thumbnails", decoded.error());
  Thumbnails t;
  // Pairs each size with the address of the member it fills; the pointers refer to the local t and
  // are used only inside this loop.
  for (auto [size, out] : {std::pair{64u, &t.small}, std::pair{256u, &t.medium}, std::pair{512u, &t.large}}) {
    auto jpeg = resize_and_encode(*decoded, size);
    if (!jpeg) return jpeg.error();
    *out = std::move(jpeg).value();
  }
  return t;
}

std::optional<CachedArt> AlbumArtManager::get_cached_art_by_hash(std::string_view hash) const {
  if (!is_hash_name(hash)) return std::nullopt;
  // The hash says nothing about the type, so both names are tried, jpg first.
  for (std::string_view ext : {"jpg", "png"}) {
    CachedArt cached{original_path(hash, ext), thumbnail_path(kSmall, hash), thumbnail_path(kMedium, hash),
                     thumbnail_path(kLarge, hash), std::string(hash)};
    if (entry_exists(cached.original_path) && entry_exists(cached.thumbnail_small) &&
        entry_exists(cached.thumbnail_medium) && exists(cached.thumbnail_large)) {
      return cached;
    }
  }
  return std::nullopt;
}

Result<CacheStats> AlbumArtManager::get_cache_stats() const {
  CacheStats stats;
  if (auto r = add_folder(cache_dir_ / "originals", stats.total_images, stats.original_size); !r) return r.error();
  // Needed by add_folder but not reported: total_images counts originals only, so a picture with
  // its three thumbnails counts as one image.
  std::uint64_t thumb_files = 0;
  for (auto size : {kSmall, kMedium, kLarge}) {
    if (auto r = add_folder(cache_dir_ / "thumbs" / std::string(size), thumb_files, stats.thumbnail_size); !r) {
      return r.error();
    }
  }
  stats.total_size = stats.original_size + stats.thumbnail_size;
  return stats;
}

Result<std::uint64_t> AlbumArtManager::delete_cached_art(std::string_view hash) const {
  // A name that is no hash frees nothing and is no failure, the same answer as for a hash that was
  // never cached.
  if (!is_hash_name(hash)) return std::uint64_t{0};
  std::uint64_t freed = 0;
  for (const fs::path& p : {original_path(hash, "jpg"), original_path(hash, "png"), thumbnail_path(kSmall, hash),
                            thumbnail_path(kMedium, hash), thumbnail_path(kLarge, hash)}) {
    if (!entry_exists(p)) continue;
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    // The size has to be read before the removal. If it can't be read, the file adds 0, since
    // file_size then returns its largest value, and the removal still goes ahead.
    freed += ec ? 0 : size;
    fs::remove(p, ec);
    // remove clears ec when it succeeds, so an earlier size error doesn't end up here. The first
    // failed removal ends the call: files before it are gone, and the bytes they freed are not
    // reported.
    if (ec) return foundation::os_error(ec);
  }
  return freed;
}

// The result is the path's own text in UTF-8; no scheme is put in front here.
std::string art_to_asset_url(const fs::path& path) { return foundation::to_utf8_lossy(path.native()); }

}  // namespace torvex::album_art
