#pragma once

// Metadata: what an audio file says about itself. Tags and stream properties
// through TagLib, the artist and title from a file name, and the duration
// from the ffprobe program when the tags do not give one. Runs on the
// caller's thread and blocks on file I/O (and on ffprobe, up to its time
// limit). Keeps no state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "foundation/result.h"

namespace torvex::metadata {

struct TrackMetadata {
  std::string title;
  std::string artist;
  std::string album;
  std::optional<std::string> album_artist;
  std::optional<std::string> genre;
  std::optional<std::string> codec;  // the extension upper-cased: "MP3", "FLAC" ...
  std::optional<std::uint32_t> year;
  std::optional<std::uint32_t> track_number;
  std::optional<std::uint32_t> bitrate;  // kbit/s of the audio stream
  std::optional<std::uint32_t> sample_rate;
  double duration = 0.0;  // seconds; 0.0 when nothing could tell

  bool operator==(const TrackMetadata&) const = default;
};

inline constexpr std::string_view kUnknownTitle = "Unknown Title";
inline constexpr std::string_view kUnknownArtist = "Unknown Artist";
inline constexpr std::string_view kUnknownAlbum = "Unknown Album";

// Tags and stream properties. Fails with "Failed to open audio file for
// metadata" or "Failed to read audio file tags".
foundation::Result<TrackMetadata> extract_metadata(const std::filesystem::path& path);

// What the file name alone tells (artist, title), with the probed duration.
TrackMetadata extract_from_filename(const std::filesystem::path& path);

// "Artist - Title.ext" gives (Artist, Title); without the separator,
// ("Unknown Artist", the whole name).
std::pair<std::string, std::string> parse_artist_title(const std::filesystem::path& path);

// The duration ffprobe reports for the file, or none when it cannot be run,
// fails, or prints no number.
std::optional<double> ffprobe_duration(const std::filesystem::path& path);

}  // namespace torvex::metadata
