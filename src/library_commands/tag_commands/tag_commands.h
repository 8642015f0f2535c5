#pragma once

// The web-view shell's tag commands: read the tags of one audio file, tell
// whether its format takes written tags, write tags into one file, and write
// chosen fields into many files with a "batch_tag_write_progress" event
// after each. Every write goes through tag_writer::TagWriter; the library's
// track rows are never touched.
//
// Threads: any; a batch runs on its caller's thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "shell_handle/shell_handle.h"

namespace torvex::tag_commands {

using webshell::CommandAnswer;

struct UpdateTagsRequest {
  static constexpr std::string_view json_record_name = "UpdateTagsRequest";
  std::string path;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::int32_t> year;
  std::optional<std::string> genre;
  std::optional<std::uint32_t> track_number;
  std::optional<std::string> artwork_path;  // an image file whose bytes become the cover

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("path", s.path);
    v("title", s.title);
    v("artist", s.artist);
    v("album", s.album);
    v("album_artist", s.album_artist);
    v("year", s.year);
    v("genre", s.genre);
    v("track_number", s.track_number);
    v("artwork_path", s.artwork_path);
  }
};

// The values of a batch and which of them take part.
struct BatchTagUpdates {
  static constexpr std::string_view json_record_name = "BatchTagUpdates";
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::int32_t> year;
  std::optional<std::string> genre;
  std::optional<std::uint32_t> track_number;
  bool apply_title = false;
  bool apply_artist = false;
  bool apply_album = false;
  bool apply_album_artist = false;
  bool apply_year = false;
  bool apply_genre = false;
  bool apply_track_number = false;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("title", s.title);
    v("artist", s.artist);
    v("album", s.album);
    v("album_artist", s.album_artist);
    v("year", s.year);
    v("genre", s.genre);
    v("track_number", s.track_number);
    v("apply_title", s.apply_title);
    v("apply_artist", s.apply_artist);
    v("apply_album", s.apply_album);
    v("apply_album_artist", s.apply_album_artist);
    v("apply_year", s.apply_year);
    v("apply_genre", s.apply_genre);
    v("apply_track_number", s.apply_track_number);
  }
};

struct BatchUpdateTagsRequest {
  static constexpr std::string_view json_record_name = "BatchUpdateTagsRequest";
  std::vector<std::string> track_paths;
  BatchTagUpdates updates;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("track_paths", s.track_paths);
    v("updates", s.updates);
  }
};

// Strict readers of the "request" arguments (a key twice, a missing path or
// flag, a year beyond 32 bits, a negative track number refused); the
// reader's text on refusal.
foundation::Result<UpdateTagsRequest, std::string> read_update_tags_request(std::string_view json_text);
foundation::Result<BatchUpdateTagsRequest, std::string> read_batch_update_tags_request(std::string_view json_text);

// {"title", "artist", "album", "album_artist", "year", "genre",
// "track_number", "has_artwork"} of an MP3, FLAC or M4A file (all null when
// it cannot be read); "Unsupported format: <name>" for any other.
CommandAnswer read_track_tags(std::string_view path);
// Whether the path names an MP3, FLAC or M4A file (by its extension).
CommandAnswer supports_tag_writing(std::string_view path);
// {"success", "path", "error"}; a failed write is an answer, never a rejection.
CommandAnswer update_track_tags(const UpdateTagsRequest& request);
// {"total", "successful", "failed", "results"}, one event per path.
CommandAnswer batch_update_tags(const webshell::ShellHandle& shell, const BatchUpdateTagsRequest& request);

}  // namespace torvex::tag_commands
