#pragma once

// Imports: finding the audio files of a library folder and turning one file
// into a library track (tags, stream properties, file-name fallback, the
// embedded picture into the artwork cache). Runs on the caller's thread and
// blocks until done; keeps no state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "album_art/album_art.h"
#include "database/database.h"
#include "foundation/result.h"
#include "models/models.h"

namespace torvex::imports {

inline constexpr std::string_view kTrackAlreadyExists = "Track already exists in library";

// Every audio file under folder, following links, to any depth, in the
// order the file system lists each folder. What cannot be read is left out;
// a missing folder gives an empty list. A file given as the folder is
// returned itself when it is an audio file.
std::vector<std::filesystem::path> scan_directory(const std::filesystem::path& folder);

// Whether the extension is mp3, m4a, aac, ogg, wav, wma, flac or opus, in any
// letter case.
bool is_audio_file(const std::filesystem::path& path);

// Imports one file and returns the inserted track with its id. The artwork
// step runs only with a cache, and none of its failures fail the import.
foundation::Result<models::Track> import_file(std::string_view path, const database::Database& db,
                                              const album_art::AlbumArtManager* art_cache);

// Imports each path, reporting progress on standard output and failures on
// standard error; the tracks imported, in input order.
std::vector<models::Track> import_files(const std::vector<std::string>& paths, const database::Database& db,
                                        const album_art::AlbumArtManager* art_cache);

}  // namespace torvex::imports
