#include "imports/imports.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "audio_decoder/audio_decoder.h"
#include "foundation/ascii.h"
#include "foundation/log.h"
#include "foundation/os_error.h"
#include "foundation/time.h"
#include "foundation/utf8.h"
#include "metadata/metadata.h"

namespace torvex::imports {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Result;

namespace {

constexpr std::array<std::string_view, 8> kAudioExtensions{"mp3", "m4a", "aac", "ogg", "wav", "wma", "flac", "opus"};

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

// Keeps a regular file the scan met when it is an audio file the library
// can hold.
void keep_audio_file(const fs::path& path, FolderScan& out) {
  if (!is_audio_file(path)) return;
  if (foundation::validate_utf8(path.native())) {
    ++out.skipped_not_utf8;
    return;
  }
  out.files.push_back(path);
}

// Depth first, each folder's entries in listing order, a folder's contents
// right after the folder itself. `ancestors` holds the folders on the way
// down, so that a link back up is recognised as a loop and dropped.
void walk(const fs::path& dir, std::vector<FileId>& ancestors, FolderScan& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& entry = it->path();
    struct stat st {};
    if (::stat(entry.c_str(), &st) != 0) continue;  // broken link, vanished file
    if (S_ISDIR(st.st_mode)) {
      const FileId id{st.st_dev, st.st_ino};
      if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) continue;
      ancestors.push_back(id);
      walk(entry, ancestors, out);
      ancestors.pop_back();
    } else if (S_ISREG(st.st_mode)) {
      keep_audio_file(entry, out);
    }
  }
}

// The decoder's reason when the file holds nothing a deck could play, or
// none: its default audio stream (the one decks play) must open with a
// decoder and yield at least one decoded frame. Reading stops at the first
// frame, so a good file costs a few packets; a damaged stream is refused
// only when none of its packets decodes.
std::optional<Error> undecodable(const fs::path& path) {
  auto file = audio_decoder::AudioFile::open(path);
  if (!file) return file.error().error;
  bool decoded = false;
  std::optional<Error> last_error;
  auto on_block = [&](const audio_decoder::Block& block) { decoded = decoded || block.frames > 0; };
  auto on_error = [&](const Error& e) { last_error = e; };
  while (!decoded && file->decode_next(on_block, on_error)) continue;
  if (decoded) return std::nullopt;
  return last_error.value_or(Error("no audio frames in the stream"));
}

}  // namespace

bool is_audio_file(const fs::path& path) {
  // std::filesystem gives a dot file such as ".mp3" no extension.
  std::string ext = path.extension().native();
  if (ext.size() <= 1) return false;
  ext.erase(0, 1);
  if (foundation::validate_utf8(ext)) return false;
  ext = foundation::ascii_lower(ext);
  return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) != kAudioExtensions.end();
}

FolderScan scan_folder(const fs::path& folder) {
  FolderScan out;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return out;
  if (S_ISREG(st.st_mode)) {
    keep_audio_file(folder, out);
    return out;
  }
  if (!S_ISDIR(st.st_mode)) return out;
  std::vector<FileId> ancestors{{st.st_dev, st.st_ino}};
  walk(folder, ancestors, out);
  return out;
}

std::vector<fs::path> scan_directory(const fs::path& folder) { return scan_folder(folder).files; }

Result<models::Track, ImportError> import_file(std::string_view path_text, const database::Database& db,
                                               const album_art::AlbumArtManager* art_cache) {
  // The library keeps paths as text: such a row could be neither matched by
  // path nor listed as it is.
  if (foundation::validate_utf8(path_text)) {
    return ImportError(Error(std::string(kPathNotUtf8) + foundation::to_utf8_lossy(path_text)));
  }
  const fs::path path{std::string(path_text)};
  auto exists = db.track_exists(path_text);
  if (!exists) return ImportError::from_database(exists.error());
  if (*exists) return ImportError(Error(std::string(kTrackAlreadyExists)));

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ImportError(foundation::os_error(errno));

  auto meta = metadata::extract_metadata(path);
  // The tag reader vouches for an audio stream when it read the stream's
  // rate and a length. Anything else (a file it cannot read, a stream of no
  // length) must decode: opening the decoder costs about 2 ms a file, several
  // times a whole import of a good one, so good files skip it.
  const bool stream_read = meta && meta->sample_rate && meta->duration > 0.0;
  if (!stream_read) {
    if (auto why = undecodable(path)) return ImportError::no_audio(std::move(*why));
  }
  if (!meta) {
    foundation::log_line("Metadata extraction failed for " + path.native() + ": " + meta.error().message() +
                         ", using filename");
    meta = metadata::extract_from_filename(path);
  }
  auto to_i32 = [](std::optional<std::uint32_t> v) -> std::optional<std::int32_t> {
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(std::min<std::uint32_t>(*v, INT32_MAX));
  };

  models::Track track;
  track.path = std::string(path_text);
  track.title = meta->title;
  track.artist = meta->artist;
  track.album = meta->album;
  track.album_artist = meta->album_artist;
  track.genre = meta->genre;
  track.codec = meta->codec;
  track.year = to_i32(meta->year);
  track.track_number = to_i32(meta->track_number);
  track.bitrate = to_i32(meta->bitrate);
  track.sample_rate = to_i32(meta->sample_rate);
  track.duration = meta->duration;
  track.file_size = static_cast<std::int64_t>(st.st_size);
  track.added_at = foundation::now_rfc3339();
  track.play_count = 0;

  auto id = db.insert_track(track);
  if (!id) return ImportError::from_database(id.error());
  track.id = *id;

  if (art_cache == nullptr) return track;

  // Artwork: any failure stops this step quietly; the track stays imported.
  auto art = art_cache->extract_album_art(path);
  if (!art) return track;
  std::optional<album_art::CachedArt> cached = art_cache->get_cached_art_by_hash(art->hash);
  if (!cached) {
    auto written = art_cache->cache_album_art(*art);
    if (!written) return track;
    cached = *written;
    (void)db.store_album_art_cache(
        art->hash, art->mime_type, art->width, art->height, album_art::art_to_asset_url(cached->original_path),
        album_art::art_to_asset_url(cached->thumbnail_small), album_art::art_to_asset_url(cached->thumbnail_medium),
        album_art::art_to_asset_url(cached->thumbnail_large));
  }
  (void)db.increment_art_reference(art->hash);
  const std::string artwork = album_art::art_to_asset_url(cached->thumbnail_medium);
  (void)db.update_track_artwork(*id, artwork);
  track.artwork_path = artwork;
  return track;
}

std::vector<models::Track> import_files(const std::vector<std::string>& paths, const database::Database& db,
                                        const album_art::AlbumArtManager* art_cache) {
  std::vector<models::Track> out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::fprintf(stdout, "Importing %zu/%zu: %s\n", i + 1, paths.size(), paths[i].c_str());
    auto track = import_file(paths[i], db, art_cache);
    if (track) {
      out.push_back(std::move(track).value());
    } else {
      foundation::log_line("Failed to import " + paths[i] + ": " + track.error().message());
    }
  }
  std::fflush(stdout);
  return out;
}

}  // namespace torvex::imports
