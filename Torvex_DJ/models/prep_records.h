#pragma once

// The preparation screens' value records of the core's JSON answers. Keys
// are matched exactly; keys a record does not list are ignored. A required
// field that is missing, null or of another type fails the record (and so
// the whole answer holding it); an optional field is absent when its key is
// missing or null, and fails only on a present value of another type.
// Integer fields take numbers of integral value that fit; floating-point
// fields any number. Plain values: any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace torvex::models {

// One library track as the preparation screens show it.
struct PrepTrack {
  std::optional<std::int64_t> trackId;       // "id"; absent for a track without a library id
  std::string path;                          // "path"
  std::string title;                         // "title"
  std::string artist;                        // "artist"
  std::string album;                         // "album"
  double duration = 0.0;                     // "duration", seconds
  std::optional<std::int64_t> bitrate;       // "bitrate"
  std::optional<double> bpm;                 // "bpm"
  std::optional<std::string> key;            // "key"
  std::optional<std::string> fingerprint;    // "fingerprint"
  std::optional<std::string> musicbrainzId;  // "musicbrainz_id"
  std::optional<std::string> artworkPath;    // "artwork_path"
  std::optional<std::string> stemsModel;     // "stems_model"

  // The identity lists tell tracks apart by: trackId, or -1 without one.
  std::int64_t id() const noexcept { return trackId.value_or(-1); }

  // "m:ss" of the duration rounded to whole seconds (halves away from zero),
  // minutes not capped ("62:05"); "—" when the duration is not a finite
  // number above zero.
  std::string durationLabel() const;

  // Equal when all thirteen fields are equal.
  bool operator==(const PrepTrack&) const = default;

  // Reads one track object; absent when it does not decode.
  static std::optional<PrepTrack> decode(const nlohmann::json& object);
  static std::optional<PrepTrack> decode(std::string_view jsonText);
  // The object with the same keys; absent optional fields are left out.
  std::string encode() const;
};

// A hash over all thirteen fields, consistent with equality.
std::size_t hashValue(const PrepTrack& track) noexcept;

}  // namespace torvex::models

template <>
struct std::hash<torvex::models::PrepTrack> {
  std::size_t operator()(const torvex::models::PrepTrack& track) const noexcept {
    return torvex::models::hashValue(track);
  }
};
