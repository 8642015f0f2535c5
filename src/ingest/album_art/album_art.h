#pragma once

// Album art: one copy of every distinct embedded cover picture, named by the
// SHA-256 of its bytes, with three JPEG thumbnails (longer side 64, 256 and
// 512 pixels):
//   album_art/originals/HASH.jpg|png
//   album_art/thumbs/{small,medium,large}/HASH.jpg
// The file system is the whole state; reference counts live in the library
// database. Every call blocks on file I/O. A manager has no locking: use one
// per thread, or serialise its use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace torvex::album_art {

// One picture taken from an audio file.
struct AlbumArt {
  std::vector<std::uint8_t> data;  // the bytes exactly as embedded
  std::string mime_type;           // as the tag states it, else "image/jpeg"
  std::uint32_t width = 0;         // from decoding the picture
  std::uint32_t height = 0;
  std::string hash;  // SHA-256 of data, 64 lower-case hex digits
};

struct Thumbnails {
  std::vector<std::uint8_t> small;
  std::vector<std::uint8_t> medium;
  std::vector<std::uint8_t> large;
};

// Where a cached picture lives.
struct CachedArt {
  std::filesystem::path original_path;
  std::filesystem::path thumbnail_small;
  std::filesystem::path thumbnail_medium;
  std::filesystem::path thumbnail_large;
  std::string hash;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("original_path", s.original_path);
    v("thumbnail_small", s.thumbnail_small);
    v("thumbnail_medium", s.thumbnail_medium);
    v("thumbnail_large", s.thumbnail_large);
    v("hash", s.hash);
  }
  bool operator==(const CachedArt&) const = default;
};

// A census of the cache folder, in files and bytes.
struct CacheStats {
  std::uint64_t total_images = 0;
  std::uint64_t total_size = 0;
  std::uint64_t original_size = 0;
  std::uint64_t thumbnail_size = 0;
};

struct CleanupStats {
  std::uint64_t files_removed = 0;
  std::uint64_t space_freed = 0;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("files_removed", s.files_removed);
    v("space_freed", s.space_freed);
  }
};

// A decoded picture as 8-bit RGB, row by row.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

// Decodes an image, detecting its format from the content. Refuses images
// whose size would need an unreasonable amount of memory.
foundation::Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes);

class AlbumArtManager {
 public:
  // The manager of data_dir/album_art; creates the cache folders that are
  // missing (album_art, originals, thumbs/small, thumbs/medium, thumbs/large).
  static foundation::Result<AlbumArtManager> create(const std::filesystem::path& data_dir);

  const std::filesystem::path& cache_dir() const noexcept { return cache_dir_; }

  // The first picture of the file's primary tag (else of its first tag).
  foundation::Result<AlbumArt> extract_album_art(const std::filesystem::path& audio_file) const;

  // Writes the original and its thumbnails, unless all four are already
  // there and non-empty.
  foundation::Result<CachedArt> cache_album_art(const AlbumArt& art) const;

  foundation::Result<Thumbnails> generate_thumbnails(const AlbumArt& art) const;

  // Scales the image so that its longer side is size pixels (Lanczos, window
  // 3; smaller images are enlarged) and encodes it as JPEG at quality 75.
  static foundation::Result<std::vector<std::uint8_t>> resize_and_encode(const DecodedImage& image, std::uint32_t size);

  // The paths of a cached picture whose original and thumbnails all exist.
  // Only a hash of hexadecimal digits can name a cached picture; anything
  // else (a path, "..") finds nothing.
  std::optional<CachedArt> get_cached_art_by_hash(std::string_view hash) const;

  foundation::Result<CacheStats> get_cache_stats() const;

  // Removes the picture's original and thumbnails; the bytes freed. A hash
  // that is not hexadecimal digits removes nothing and frees 0.
  foundation::Result<std::uint64_t> delete_cached_art(std::string_view hash) const;

 private:
  explicit AlbumArtManager(std::filesystem::path cache_dir) : cache_dir_(std::move(cache_dir)) {}

  std::filesystem::path original_path(std::string_view hash, std::string_view ext) const;
  std::filesystem::path thumbnail_path(std::string_view size_folder, std::string_view hash) const;

  std::filesystem::path cache_dir_;
};

// A path as text for the front end's image views, invalid UTF-8 replaced.
std::string art_to_asset_url(const std::filesystem::path& path);

}  // namespace torvex::album_art
