#pragma once

// The one mapping from a tracks row to models::Track, shared by every query
// that returns tracks. A statement selects the columns in the order of
// kTrackColumnsFull (or its first 22, kTrackColumnsShort) and the mapper reads
// column n into field n. The short form leaves stems_model, color_label and
// the loudness fields absent whatever the row holds.

#include <string_view>

#include "database/detail/sql.h"
#include "models/models.h"

namespace torvex::database::detail {

inline constexpr std::string_view kTrackColumnsFull =
    "id, path, title, artist, album, album_artist, year, genre, track_number, duration, bitrate, "
    "sample_rate, codec, file_size, fingerprint, musicbrainz_id, artwork_path, bpm, key, energy, "
    "added_at, play_count, stems_model, color_label, loudness_lufs, loudness_peak_dbtp";

inline constexpr std::string_view kTrackColumnsShort =
    "id, path, title, artist, album, album_artist, year, genre, track_number, duration, bitrate, "
    "sample_rate, codec, file_size, fingerprint, musicbrainz_id, artwork_path, bpm, key, energy, "
    "added_at, play_count";

struct TrackRowMapper {
  enum class Form { Full, Short };

  // Columns 0..25 (full) or 0..21 (short) of the row. Throws DbError when a
  // column does not convert.
  static models::Track map(const Row& row, Form form);
  static models::Track full(const Row& row) { return map(row, Form::Full); }
  static models::Track short_form(const Row& row) { return map(row, Form::Short); }
};

}  // namespace torvex::database::detail
