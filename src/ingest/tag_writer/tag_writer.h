#pragma once

// Tag writer: puts a track's descriptive fields and a front cover into the
// audio file itself (ID3v2.4 for MP3, Vorbis comments and a picture block for
// FLAC, MP4 atoms for the MP4 family), through TagLib.
//
// A write never touches the file in place: the tags go into a copy beside it
// (created exclusively, with the file's mode), the copy is read back and its
// fields and audio properties checked, synced to disk, and renamed over the
// file (over a symlink's target, the link stays). Any failure removes the
// copy and leaves the file byte for byte as it was; a crash leaves at most a
// hidden ".<name>.tagwrite-..." copy beside it.
//
// Stateless functions; any thread. Two writers on one file are not
// coordinated (the last rename wins).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.h"
#include "models/models.h"

namespace torvex::tag_writer {

enum class AudioFormat { Mp3, Flac, M4a, Ogg, Wav, Unsupported };

// The variant's name: "Mp3", "Flac", "M4a", "Ogg", "Wav", "Unsupported".
std::string_view debug_name(AudioFormat format);

// By the file name's extension, letter case included: mp3; flac; m4a, m4p,
// mp4, aac; ogg, oga; wav; anything else (".MP3" too) is Unsupported.
AudioFormat from_path(const std::filesystem::path& path);

// The fields to write; an absent field leaves the file's value as it is.
struct TagUpdates {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::string> genre;
  std::optional<std::vector<std::uint8_t>> artwork;  // a JPEG or PNG file's bytes
  std::optional<std::int32_t> year;
  std::optional<std::uint32_t> track_number;

  // Title, artist and album always; album artist, genre, year and track
  // number when the track has them (a negative track number counts as none);
  // no artwork.
  static TagUpdates from_track(const models::Track& track);

  bool empty() const;
};

class TagWriter {
 public:
  // Fails with "Tag writing not supported for format: {}" (Ogg, Wav,
  // Unsupported), "Unsupported image format" (MP3, FLAC) or "Unsupported
  // image format for M4A", "Failed to write MP3 tags", "Failed to read FLAC
  // tags", "Failed to write FLAC tags", "Failed to read M4A tags", "Failed to
  // write M4A tags", each with its cause. No field set: success without
  // opening the file.
  static foundation::Result<void> write_tags(const std::filesystem::path& path, const TagUpdates& updates);

  // One write after another, in order; one result per item whatever it is.
  // The progress callback gets (items done from 1, item count) after each.
  static std::vector<foundation::Result<void>> batch_write_tags(
      const std::vector<std::pair<std::filesystem::path, TagUpdates>>& items,
      const std::function<void(std::size_t done, std::size_t total)>& progress = {});
};

}  // namespace torvex::tag_writer
