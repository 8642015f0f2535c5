#pragma once

// The records of recorded sets: a chapter of a set and one recorded set as
// the library database stores it. They live with the other library records so
// that the database can store and read them without knowing the recorder;
// the set recorder fills and names them. Plain values; any thread.
//
// A chapter is a track that became audible, or a spoken announcement
// (a marker), at a time measured in recorded audio from the start of the set.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvex::models {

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

// One recorded set as stored in the library database.
struct RecordingSessionRow {
  std::string id;
  std::string title;
  std::string output_path;  // the final WAV path
  std::optional<std::string> aac_path;
  std::optional<std::string> aac_error;
  std::string format;  // "wav" or "wav+aac"
  std::uint32_t sample_rate = 48000;
  std::uint32_t bit_depth = 24;
  std::int64_t started_at_ms = 0;
  std::optional<std::int64_t> stopped_at_ms;
  std::int64_t duration_ms = 0;
  std::int64_t frames = 0;
  std::int64_t dropped_frames = 0;
  // "recording" while running, "complete" after a stop, "failed" after a
  // stop that could not finish (the reason is kept in aac_error).
  std::string status;
  // Chapters of kind "track" (markers are not counted).
  std::int64_t chapter_count = 0;

  // The fifteen keys of the recording catalogue ("session_id" from id).
  nlohmann::json to_json() const;
};

}  // namespace torvex::models
