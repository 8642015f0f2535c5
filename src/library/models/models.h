#pragma once

// Models: the records in which library data travels between the database,
// the core operations, the assistants and the front ends. Beat grids,
// MusicBrainz recordings, the statistics document, duplicate groups and
// recorded sets have headers of their own beside this one.
//
// Each record has two JSON forms (see foundation/json.h): compact text with
// keys in declared order (foundation::to_json_text), and a value tree with
// sorted keys and 32-bit floats widened to double (foundation::to_json_value).
// Both write every key, absent values as null. foundation::from_json reads
// either back. Plain values: any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "foundation/result.h"

namespace torvex::models {

// One row of the tracks table.
struct Track {
  std::optional<std::int64_t> id;  // absent for a record not yet stored
  std::string path;
  std::string title;
  std::string artist;
  std::string album;
  std::optional<std::string> album_artist;
  std::optional<std::int32_t> year;
  std::optional<std::string> genre;
  std::optional<std::int32_t> track_number;
  double duration = 0.0;  // seconds
  std::optional<std::int32_t> bitrate;
  std::optional<std::int32_t> sample_rate;
  std::optional<std::string> codec;
  std::int64_t file_size = 0;  // bytes
  std::optional<std::string> fingerprint;
  std::optional<std::string> musicbrainz_id;
  std::optional<std::string> artwork_path;
  std::optional<float> bpm;
  std::optional<std::string> key;
  std::optional<double> energy;
  std::string added_at;  // RFC 3339
  std::int32_t play_count = 0;
  std::optional<std::string> stems_model;
  std::optional<std::int64_t> color_label;
  std::optional<double> loudness_lufs;
  std::optional<double> loudness_peak_dbtp;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("id", s.id);
    v("path", s.path);
    v("title", s.title);
    v("artist", s.artist);
    v("album", s.album);
    v("album_artist", s.album_artist);
    v("year", s.year);
    v("genre", s.genre);
    v("track_number", s.track_number);
    v("duration", s.duration);
    v("bitrate", s.bitrate);
    v("sample_rate", s.sample_rate);
    v("codec", s.codec);
    v("file_size", s.file_size);
    v("fingerprint", s.fingerprint);
    v("musicbrainz_id", s.musicbrainz_id);
    v("artwork_path", s.artwork_path);
    v("bpm", s.bpm);
    v("key", s.key);
    v("energy", s.energy);
    v("added_at", s.added_at);
    v("play_count", s.play_count);
    v("stems_model", s.stems_model);
    v("color_label", s.color_label);
    v("loudness_lufs", s.loudness_lufs);
    v("loudness_peak_dbtp", s.loudness_peak_dbtp);
  }

  bool operator==(const Track&) const = default;
};

// The kinds of cue point, in this order.
enum class CueType { HotCue, Memory, LoopIn, LoopOut };

// "hot_cue", "memory", "loop_in" or "loop_out".
std::string_view to_string(CueType type) noexcept;
// Exactly one of the four names (case-sensitive); otherwise
// "Invalid cue type: " followed by the given text.
foundation::Result<CueType> cue_type_from_string(std::string_view text);

// JSON form of a CueType: the bare name. Any other string fails with an
// unknown-variant error that lists the four names.
void write_json_text(std::string& out, CueType type);
nlohmann::json make_json_value(CueType type);
void read_json_value(const nlohmann::json& j, CueType& out);

struct CuePoint {
  std::optional<std::int64_t> id;
  std::int64_t track_id = 0;
  double position = 0.0;  // seconds
  std::string type;       // a CueType name
  std::optional<std::uint8_t> hot_cue_number;
  std::optional<std::string> label;
  std::optional<std::string> color;
  std::string created_at;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("id", s.id);
    v("track_id", s.track_id);
    v("position", s.position);
    v("type", s.type);
    v("hot_cue_number", s.hot_cue_number);
    v("label", s.label);
    v("color", s.color);
    v("created_at", s.created_at);
  }

  bool operator==(const CuePoint&) const = default;
};

struct Playlist {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  bool is_smart = false;
  // The smart rules as JSON text: first-generation flat rules or a rule tree.
  std::optional<std::string> rules_json;
  std::string created_at;
  std::string updated_at;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("id", s.id);
    v("name", s.name);
    v("description", s.description);
    v("is_smart", s.is_smart);
    v("rules_json", s.rules_json);
    v("created_at", s.created_at);
    v("updated_at", s.updated_at);
  }

  bool operator==(const Playlist&) const = default;
};

struct SavedSearch {
  std::int64_t id = 0;
  std::string name;
  std::string query;
  std::optional<std::string> description;
  std::int64_t use_count = 0;
  std::string created_at;
  std::optional<std::string> last_used_at;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("id", s.id);
    v("name", s.name);
    v("query", s.query);
    v("description", s.description);
    v("use_count", s.use_count);
    v("created_at", s.created_at);
    v("last_used_at", s.last_used_at);
  }

  bool operator==(const SavedSearch&) const = default;
};

struct SearchHistory {
  std::int64_t id = 0;
  std::string query;
  std::uint64_t result_count = 0;
  std::string executed_at;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("id", s.id);
    v("query", s.query);
    v("result_count", s.result_count);
    v("executed_at", s.executed_at);
  }

  bool operator==(const SearchHistory&) const = default;
};

// First-generation flat smart-playlist rules; every field optional.
struct SmartPlaylistRules {
  std::optional<double> bpm_min;
  std::optional<double> bpm_max;
  std::optional<std::vector<std::string>> keys;
  std::optional<std::vector<std::string>> genres;
  std::optional<std::int32_t> year_min;
  std::optional<std::int32_t> year_max;
  std::optional<double> energy_min;
  std::optional<double> energy_max;
  std::optional<bool> has_fingerprint;
  std::optional<bool> has_musicbrainz;

  static constexpr std::string_view json_record_name = "SmartPlaylistRules";

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("bpm_min", s.bpm_min);
    v("bpm_max", s.bpm_max);
    v("keys", s.keys);
    v("genres", s.genres);
    v("year_min", s.year_min);
    v("year_max", s.year_max);
    v("energy_min", s.energy_min);
    v("energy_max", s.energy_max);
    v("has_fingerprint", s.has_fingerprint);
    v("has_musicbrainz", s.has_musicbrainz);
  }

  bool operator==(const SmartPlaylistRules&) const = default;
};

struct WaveformData {
  std::vector<float> peaks;
  std::uint64_t sample_count = 0;
  std::string created_at;
  std::optional<std::vector<float>> bass_peaks;
  std::optional<std::vector<float>> mid_peaks;
  std::optional<std::vector<float>> high_peaks;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("peaks", s.peaks);
    v("sample_count", s.sample_count);
    v("created_at", s.created_at);
    v("bass_peaks", s.bass_peaks);
    v("mid_peaks", s.mid_peaks);
    v("high_peaks", s.high_peaks);
  }

  bool operator==(const WaveformData&) const = default;
};

// One cached picture: the original and its three thumbnails, shared by every
// track whose artwork it is.
struct AlbumArtCacheEntry {
  std::string hash;
  std::string mime_type;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string original_path;
  std::string thumbnail_small;
  std::string thumbnail_medium;
  std::string thumbnail_large;
  std::string created_at;
  std::string last_accessed;
  std::int64_t reference_count = 0;

  bool operator==(const AlbumArtCacheEntry&) const = default;
};

// ---- crates and tags ----------------------------------------------------------

// One row of the crates table. A smart crate selects its tracks by the rule
// tree in rules_json; a manual one has ordered member rows instead.
struct Crate {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> parent_id;  // absent for a top-level crate
  std::optional<std::int64_t> color;      // colour label 1..7, absent for none
  bool is_smart = false;
  std::optional<std::string> rules_json;
  std::string created_at;  // RFC 3339
  std::string updated_at;  // RFC 3339

  bool operator==(const Crate&) const = default;
};

// One row of the tags table; name is the tag key (trimmed, lower-cased).
struct LibraryTag {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> color;
  std::string created_at;  // RFC 3339

  bool operator==(const LibraryTag&) const = default;
};

}  // namespace torvex::models
