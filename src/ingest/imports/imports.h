#pragma once

// Imports: finding the audio files of a library folder and turning one file
// into a library track (tags, stream properties, file-name fallback, the
// embedded picture into the artwork cache). Runs on the caller's thread and
// blocks until done; keeps no state.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "album_art/album_art.h"
#include "database/database.h"
#include "foundation/result.h"
#include "models/models.h"

namespace torvex::imports {

inline constexpr std::string_view kTrackAlreadyExists = "Track already exists in library";
// Followed by the path, its invalid bytes shown as replacement characters.
inline constexpr std::string_view kPathNotUtf8 = "path is not valid UTF-8: ";
// A file with an audio name whose content no deck could play (a text file
// named ".mp3", a damaged stream); its cause says why.
inline constexpr std::string_view kNoDecodableAudio = "no decodable audio stream";

// What a folder scan found.
struct FolderScan {
  // The audio files, in the order scan_directory lists them.
  std::vector<std::filesystem::path> files;
  // Audio files left out because their path is not valid UTF-8 (the library
  // stores paths as text and cannot import them).
  std::size_t skipped_not_utf8 = 0;
};

// Every audio file under folder, following links, to any depth, in the
// order the file system lists each folder. What cannot be read is left out;
// a missing folder gives an empty list. A file given as the folder is
// returned itself when it is an audio file. Audio files whose path is not
// valid UTF-8 are left out and counted.
FolderScan scan_folder(const std::filesystem::path& folder);
// scan_folder's files.
std::vector<std::filesystem::path> scan_directory(const std::filesystem::path& folder);

// Whether the extension is mp3, m4a, aac, ogg, wav, wma, flac or opus, in any
// letter case.
bool is_audio_file(const std::filesystem::path& path);

// Why an import failed, and whether it was the library database that
// failed (locked, read-only, disk full ...) rather than the file.
class ImportError {
 public:
  explicit ImportError(foundation::Error error) : error_(std::move(error)) {}
  static ImportError from_database(const database::DbError& error) {
    ImportError out(error.as_error());
    out.database_failure_ = true;
    return out;
  }
  // kNoDecodableAudio, with the decoder's reason as cause.
  static ImportError no_audio(foundation::Error cause) {
    ImportError out(foundation::Error(std::string(kNoDecodableAudio), std::move(cause)));
    out.no_audio_ = true;
    return out;
  }

  const foundation::Error& error() const noexcept { return error_; }
  const std::string& message() const noexcept { return error_.message(); }
  std::string to_string() const { return error_.to_string(); }
  bool database_failure() const noexcept { return database_failure_; }
  // Whether the file was refused for holding no decodable audio.
  bool no_audio() const noexcept { return no_audio_; }

 private:
  foundation::Error error_;
  bool database_failure_ = false;
  bool no_audio_ = false;
};

// Imports one file and returns the inserted track with its id. A path that
// is not valid UTF-8 is refused (kPathNotUtf8) before anything is read. A
// file whose stream the tag reader cannot vouch for (it read no rate and
// length) must yield decoded sound from its default audio stream, else it is
// refused (kNoDecodableAudio) before anything is written. The artwork step
// runs only with a cache, and none of its failures fail the import.
foundation::Result<models::Track, ImportError> import_file(std::string_view path, const database::Database& db,
                                                           const album_art::AlbumArtManager* art_cache);

// Imports each path, reporting progress on standard output and failures on
// standard error; the tracks imported, in input order.
std::vector<models::Track> import_files(const std::vector<std::string>& paths, const database::Database& db,
                                        const album_art::AlbumArtManager* art_cache);

}  // namespace torvex::imports
