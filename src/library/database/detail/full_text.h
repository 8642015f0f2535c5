#pragma once

// The library's full-text search: its statement and the expression bound to
// it. Database::search_tracks and the smart search's answer both run it, and
// must name the statement by the same text to borrow the connection's kept
// one.

#include <string>
#include <string_view>

namespace torvex::database::detail {

// Every column of kTrackColumnsFull, in its order, of the tracks that match,
// best first.
inline constexpr std::string_view kFullTextSearchSql =
    "SELECT t.id, t.path, t.title, t.artist, t.album, t.album_artist, t.year, t.genre, "
    "t.track_number, t.duration, t.bitrate, t.sample_rate, t.codec, t.file_size, t.fingerprint, "
    "t.musicbrainz_id, t.artwork_path, t.bpm, t.key, t.energy, t.added_at, t.play_count, "
    "t.stems_model, t.color_label, t.loudness_lufs, t.loudness_peak_dbtp "
    "FROM tracks t JOIN tracks_fts ON t.id = tracks_fts.rowid "
    "WHERE tracks_fts MATCH ?1 ORDER BY rank";

// The words go into the expression as typed, each made a prefix: the query
// syntax they may carry is the full-text engine's to read (and reject). The
// expression is only ever a bound parameter.
std::string fts_prefix_expression(std::string_view query);

}  // namespace torvex::database::detail
