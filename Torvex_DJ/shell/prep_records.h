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
#include <vector>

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

// Each record below reads one JSON object by the rules at the top of this
// file: decode(object) and decode(text) answer absent when it does not read;
// encode() writes the same keys, leaving absent optional fields out. `count`
// of a list is taken as sent, never checked against the list.

// A track-list answer.
struct PrepTrackList {
  std::int64_t count = 0;         // "count"
  std::vector<PrepTrack> tracks;  // "tracks"

  bool operator==(const PrepTrackList&) const = default;
  static std::optional<PrepTrackList> decode(const nlohmann::json& object);
  static std::optional<PrepTrackList> decode(std::string_view jsonText);
  std::string encode() const;
};

// The smart-crate rule preview: every match counted, some returned.
struct CrateQueryPreview {
  std::int64_t total = 0;         // "total"
  std::int64_t count = 0;         // "count"
  std::vector<PrepTrack> tracks;  // "tracks"

  bool operator==(const CrateQueryPreview&) const = default;
  static std::optional<CrateQueryPreview> decode(const nlohmann::json& object);
  static std::optional<CrateQueryPreview> decode(std::string_view jsonText);
  std::string encode() const;
};

// The library readiness counts. No equality.
struct PrepLibraryStats {
  std::int64_t total = 0;                      // "total"
  std::int64_t missingBpm = 0;                 // "missing_bpm"
  std::int64_t missingKey = 0;                 // "missing_key"
  std::int64_t missingFingerprint = 0;         // "missing_fingerprint"
  std::int64_t unenriched = 0;                 // "unenriched"
  std::int64_t missingArt = 0;                 // "missing_art"
  std::optional<std::int64_t> separated;       // "separated"
  std::optional<std::int64_t> missingLoudness; // "missing_loudness"
  std::optional<std::int64_t> crates;          // "crates"
  std::optional<std::int64_t> tags;            // "tags"

  static std::optional<PrepLibraryStats> decode(const nlohmann::json& object);
  static std::optional<PrepLibraryStats> decode(std::string_view jsonText);
  std::string encode() const;
};

// The status of one preparation job. Every field is required.
struct PrepJobStatus {
  std::uint64_t jobId = 0;          // "job_id"
  std::string kind;                 // "kind"
  std::string state;                // "state"
  std::uint64_t done = 0;           // "done"
  std::uint64_t total = 0;          // "total"
  std::string current;              // "current"
  std::vector<std::string> errors;  // "errors"
  std::uint64_t errorCount = 0;     // "error_count"
  std::uint64_t succeeded = 0;      // "succeeded"
  std::uint64_t skipped = 0;        // "skipped"

  // "Importing", "Analyzing (BPM · Key · Energy · Loudness)" ... for the six
  // kinds; any other kind with each word capitalised (words split at spaces,
  // tabs and line ends only).
  std::string kindLabel() const;

  bool operator==(const PrepJobStatus&) const = default;
  static std::optional<PrepJobStatus> decode(const nlohmann::json& object);
  static std::optional<PrepJobStatus> decode(std::string_view jsonText);
  std::string encode() const;
};

// Which job runs: absent when none.
struct PrepActiveJob {
  std::optional<std::uint64_t> jobId;  // "job_id"

  bool operator==(const PrepActiveJob&) const = default;
  static std::optional<PrepActiveJob> decode(const nlohmann::json& object);
  static std::optional<PrepActiveJob> decode(std::string_view jsonText);
  std::string encode() const;
};

// The AcoustID key status.
struct PrepKeyStatus {
  bool present = false;               // "present"
  std::optional<std::string> source;  // "source"

  bool operator==(const PrepKeyStatus&) const = default;
  static std::optional<PrepKeyStatus> decode(const nlohmann::json& object);
  static std::optional<PrepKeyStatus> decode(std::string_view jsonText);
  std::string encode() const;
};

// One group of suspected duplicates. Every field is required; identity `id`;
// no equality.
struct PrepDuplicateGroup {
  std::int64_t id = 0;                     // "id"
  std::string status;                      // "status"
  std::string classification;              // "classification"
  std::string confidence;                  // "confidence"
  double similarity = 0.0;                 // "similarity"
  std::int64_t representativeTrackId = 0;  // "representative_track_id"
  std::vector<PrepTrack> tracks;           // "tracks"

  // "Exact copy", "Likely duplicate", "Remix / version", "Live vs studio",
  // "Possibly different version"; "Uncertain" for anything else.
  std::string classificationLabel() const;

  static std::optional<PrepDuplicateGroup> decode(const nlohmann::json& object);
  static std::optional<PrepDuplicateGroup> decode(std::string_view jsonText);
  std::string encode() const;
};

struct PrepDuplicateGroupList {
  std::int64_t count = 0;                   // "count"
  std::vector<PrepDuplicateGroup> groups;   // "groups"

  static std::optional<PrepDuplicateGroupList> decode(const nlohmann::json& object);
  static std::optional<PrepDuplicateGroupList> decode(std::string_view jsonText);
  std::string encode() const;
};

struct PrepPlaylist {
  std::int64_t id = 0;                     // "id"
  std::string name;                        // "name"
  std::optional<std::string> description;  // "description"
  bool isSmart = false;                    // "is_smart"
  std::int64_t trackCount = 0;             // "track_count"

  bool operator==(const PrepPlaylist&) const = default;
  static std::optional<PrepPlaylist> decode(const nlohmann::json& object);
  static std::optional<PrepPlaylist> decode(std::string_view jsonText);
  std::string encode() const;
};

struct PrepPlaylistList {
  std::int64_t count = 0;               // "count"
  std::vector<PrepPlaylist> playlists;  // "playlists"

  bool operator==(const PrepPlaylistList&) const = default;
  static std::optional<PrepPlaylistList> decode(const nlohmann::json& object);
  static std::optional<PrepPlaylistList> decode(std::string_view jsonText);
  std::string encode() const;
};

struct PrepCrate {
  std::int64_t id = 0;                   // "id"
  std::string name;                      // "name"
  std::optional<std::int64_t> parentId;  // "parent_id"; absent at the top level
  std::int64_t depth = 0;                // "depth"
  std::optional<std::int64_t> color;     // "color"; a colour-label index
  bool isSmart = false;                  // "is_smart"
  std::int64_t trackCount = 0;           // "track_count"
  bool hasRules = false;                 // "has_rules"

  bool operator==(const PrepCrate&) const = default;
  static std::optional<PrepCrate> decode(const nlohmann::json& object);
  static std::optional<PrepCrate> decode(std::string_view jsonText);
  std::string encode() const;
};

struct PrepCrateList {
  std::int64_t count = 0;         // "count"
  std::vector<PrepCrate> crates;  // "crates"

  bool operator==(const PrepCrateList&) const = default;
  static std::optional<PrepCrateList> decode(const nlohmann::json& object);
  static std::optional<PrepCrateList> decode(std::string_view jsonText);
  std::string encode() const;
};

struct PrepTag {
  std::int64_t id = 0;                // "id"
  std::string name;                   // "name"
  std::optional<std::int64_t> color;  // "color"; a colour-label index
  std::int64_t trackCount = 0;        // "track_count"

  bool operator==(const PrepTag&) const = default;
  static std::optional<PrepTag> decode(const nlohmann::json& object);
  static std::optional<PrepTag> decode(std::string_view jsonText);
  std::string encode() const;
};

struct PrepTagList {
  std::int64_t count = 0;     // "count"
  std::vector<PrepTag> tags;  // "tags"

  bool operator==(const PrepTagList&) const = default;
  static std::optional<PrepTagList> decode(const nlohmann::json& object);
  static std::optional<PrepTagList> decode(std::string_view jsonText);
  std::string encode() const;
};

}  // namespace torvex::models

template <>
struct std::hash<torvex::models::PrepTrack> {
  std::size_t operator()(const torvex::models::PrepTrack& track) const noexcept {
    return torvex::models::hashValue(track);
  }
};
