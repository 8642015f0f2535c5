#pragma once

// One recorded set as stored in the library database. Header-only, so the
// database can fill it without linking the recorder; its JSON form is the
// recorder's (catalogue.cpp).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace torvex::set_recording {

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

  // The fifteen keys of the catalogue ("session_id" from id). Defined in
  // the set_recording library.
  nlohmann::json to_json() const;
};

}  // namespace torvex::set_recording
