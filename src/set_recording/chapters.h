#pragma once

// The chapter record of a recorded set.
//
// A chapter is a track that became audible, or a spoken announcement
// (a marker), at a time measured in recorded audio from the start of the set.
// The marker collector stamps them while a set runs, the stop names them and
// writes them into the set's files and the library database, and the
// catalogue reads them back. Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvex::set_recording::chapters {

enum class ChapterKind { Track, Marker };

// "track" or "marker": the stored kind column and the JSON "kind" value.
constexpr std::string_view to_string(ChapterKind kind) noexcept {
  return kind == ChapterKind::Marker ? "marker" : "track";
}

struct Chapter {
  ChapterKind kind = ChapterKind::Track;
  // Empty when stamped for a track (named at the stop); the announcement text for a marker.
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::string> track_path;
  // Lower-case deck letter, "a" to "d".
  std::optional<std::string> deck;
  // What stamped it: "record_start", "deck_play", "transition_midpoint", "announce", "id3".
  std::string source;
  // Milliseconds from the start of the recording.
  std::uint64_t start_ms = 0;

  friend bool operator==(const Chapter&, const Chapter&) = default;
};

// Chapter times: frames captured by the tap x 1000 / 48000, integer division.
constexpr std::uint64_t frames_to_ms(std::uint64_t frames) noexcept { return frames * 1000 / 48000; }

}  // namespace torvex::set_recording::chapters
