#pragma once

// Database: the library database, one SQLite file ("music_library.db" in the
// data folder) holding tracks, cue points, beat grids, waveforms, playlists,
// crates, tags, history, searches, statistics, MIDI rows, effect presets,
// recordings, enrichment and the program-wide settings table.
//
// A Database is a handle on one SQLite connection behind one mutex. Copies of
// a handle share the connection and the mutex; the connection closes with the
// last copy. Every operation takes the mutex for all of its statements, so one
// handle may be used from several threads, one operation at a time. Callers
// usually open a handle per task. The file is in write-ahead-log mode, so
// readers on other connections never wait for a writer; writers wait for each
// other up to the busy timeout. The schema script, which brings an older
// library up to date, runs at the first open of a file in each process.
// Statements are prepared on every call; every value is bound.
//
// Operations return a DbResult: the value, or the DbError of the first step
// that failed. If an operation ends abnormally (an exception other than a
// database error leaves it) while holding the mutex, the handle is poisoned
// and every later operation on it fails with the lock error.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "beatgrid/beatgrid.h"
#include "database/track_filter.h"
#include "foundation/error.h"
#include "foundation/poison_mutex.h"
#include "foundation/result.h"
#include "models/models.h"
#include "models/recordings.h"
#include "musicbrainz/musicbrainz.h"

struct sqlite3;

namespace torvex::database::detail {
class Row;  // a result row of a statement (crate_from_row)
struct OpenSettings;
}  // namespace torvex::database::detail

namespace torvex::database {

enum class DbErrorKind {
  SqliteFailure,               // SQLite rejected a statement or a step
  NoRow,                       // "Query returned no rows"
  InvalidColumnType,           // a stored type that does not fit the field
  IntegerOutOfRange,           // an integer that does not fit the field
  ConversionFailure,           // text that is not valid UTF-8
  ParameterConversionFailure,  // a value that cannot become a parameter
  InvalidQuery,                // a stored value the operation cannot interpret
  WrongParameterCount,         // fewer or more parameters than the statement has
  InvalidParameterName,        // carries the lock error and argument refusals
};

inline constexpr std::string_view kLockPoisonedText = "database connection lock poisoned";

// The one error of every storage operation: a kind and its display text.
class DbError {
 public:
  DbError(DbErrorKind kind, std::string text, int sqlite_code = 0)
      : kind_(kind), text_(std::move(text)), sqlite_code_(sqlite_code) {}

  static DbError no_row();
  static DbError invalid_parameter_name(std::string_view carried);
  static DbError lock_poisoned() { return invalid_parameter_name(kLockPoisonedText); }

  DbErrorKind kind() const noexcept { return kind_; }
  // The display text, for example "Query returned no rows".
  const std::string& to_string() const noexcept { return text_; }
  // SQLite's extended result code for SqliteFailure, else 0.
  int sqlite_code() const noexcept { return sqlite_code_; }
  bool is_busy() const noexcept;
  bool is_constraint() const noexcept;

  foundation::Error as_error() const { return foundation::Error(text_); }

 private:
  DbErrorKind kind_;
  std::string text_;
  int sqlite_code_;
};

template <class T>
using DbResult = foundation::Result<T, DbError>;

// Exclusive access to a handle's connection, held for one operation.
class ConnGuard {
 public:
  sqlite3* get() const noexcept { return conn_; }

 private:
  friend class Database;
  ConnGuard(foundation::PoisonMutex::Guard guard, sqlite3* conn) : guard_(std::move(guard)), conn_(conn) {}

  foundation::PoisonMutex::Guard guard_;
  sqlite3* conn_;
};

class Database {
 public:
  // Opens (creating it when missing) the library database at path, in
  // write-ahead-log mode with a busy timeout of 5 s. The first open of a file
  // in this process creates or upgrades its schema; later opens run the
  // schema script again only when the file's schema changed in between. Any
  // thread; blocks on file I/O.
  static DbResult<Database> open(const std::filesystem::path& path);
  // The same with other connection settings (database/detail/open_settings.h).
  static DbResult<Database> open(const std::filesystem::path& path, const detail::OpenSettings& settings);

  // Takes the handle's mutex. Fails with the lock error once poisoned.
  DbResult<ConnGuard> lock_conn() const;

  // ---- settings: the program-wide key/value store -------------------------

  // The value stored under key, or absent.
  DbResult<std::optional<std::string>> get_setting(std::string_view key) const;
  // Inserts or replaces the row of key, stamped with the current time.
  DbResult<void> set_setting(std::string_view key, std::string_view value) const;
  // Removes the row of key; a missing key is not an error.
  DbResult<void> delete_setting(std::string_view key) const;
  // Every row as key -> value (no order).
  DbResult<std::unordered_map<std::string, std::string>> get_all_settings() const;

  // ---- track rows ---------------------------------------------------------

  // Adds the track (and its full-text row) and returns the new id. The
  // record's id, stems_model, color_label and loudness are not written. A
  // path already in the library fails with SQLite's unique-constraint error.
  DbResult<std::int64_t> insert_track(const models::Track& track) const;
  // The track with that id; the no-row error when there is none.
  DbResult<models::Track> get_track(std::int64_t id) const;
  // The track with exactly that path, or absent.
  DbResult<std::optional<models::Track>> get_track_by_path(std::string_view path) const;
  // Whether a track has exactly that path.
  DbResult<bool> track_exists(std::string_view path) const;
  // Every track, ordered by artist, album, track number.
  DbResult<std::vector<models::Track>> get_all_tracks() const;
  // Removes the track and every row that depends on it; the no-row error
  // when no track has that id.
  DbResult<void> delete_track(std::int64_t id) const;
  // Removes every track and every dependent row; returns how many tracks.
  DbResult<std::size_t> clear_all_tracks() const;

  // ---- track queries ------------------------------------------------------
  // Full form: every field. Short form: stems_model, color_label and the
  // loudness fields are always absent. "Library order" is artist, album,
  // track number (text in byte order, NULL first).

  // Full-text search: each word of query becomes a prefix term, all must
  // match in some indexed column (title, artist, album, genre); best first.
  // The words keep any full-text syntax they carry, so an unbalanced quote
  // or an empty query fails with SQLite's syntax error. Full form.
  DbResult<std::vector<models::Track>> search_tracks(std::string_view query) const;
  // Tracks whose key is exactly key, in library order. Short form.
  DbResult<std::vector<models::Track>> get_tracks_by_key(std::string_view key) const;
  // Tracks with that MusicBrainz id, in no particular order. Short form.
  DbResult<std::vector<models::Track>> get_tracks_by_mbid(std::string_view mbid) const;
  // min <= bpm <= max, ordered by BPM then library order. Short form.
  DbResult<std::vector<models::Track>> get_tracks_by_bpm_range(double min, double max) const;
  // min <= energy <= max, ordered by energy then library order. Short form.
  DbResult<std::vector<models::Track>> get_tracks_by_energy_range(double min, double max) const;
  // Tracks without BPM or without key, in library order. Short form.
  DbResult<std::vector<models::Track>> get_unanalyzed_tracks() const;
  // Tracks whose MusicBrainz id is NULL (an empty id counts as enriched).
  DbResult<std::vector<models::Track>> get_unenriched_tracks() const;
  // Tracks whose fingerprint is NULL or empty, in library order. Short form.
  DbResult<std::vector<models::Track>> get_unfingerprinted_tracks() const;
  // Tracks meeting the filter, in library order, values bound in order to
  // its placeholders (a different count is the wrong-parameter-count error).
  // Full form.
  DbResult<std::vector<models::Track>> query_tracks_with_filters(const TrackFilter& filter,
                                                                 std::span<const SqlValue> values) const;

  // ---- track field updates ------------------------------------------------
  // One UPDATE by track id each. Where noted, an id that matches no row is
  // the no-row error; elsewhere it changes nothing and succeeds. Values are
  // stored as given, unchecked. None of these but the MusicBrainz metadata
  // touches the full-text row (no other field is indexed).

  DbResult<void> update_bpm(std::int64_t track_id, double bpm) const;                   // no-row error
  DbResult<void> update_key(std::int64_t track_id, std::string_view key) const;         // no-row error
  DbResult<void> update_energy(std::int64_t track_id, double energy) const;             // no-row error
  DbResult<void> update_fingerprint(std::int64_t track_id, std::string_view fp) const;  // no-row error
  // Absent clears it. No-row error.
  DbResult<void> update_stems_model(std::int64_t track_id, std::optional<std::string_view> model) const;
  // The stems model, or absent; the no-row error for an unknown track.
  DbResult<std::optional<std::string>> get_stems_model(std::int64_t track_id) const;
  // Absent clears the colour. No-row error.
  DbResult<void> set_track_color(std::int64_t track_id, std::optional<std::int64_t> color_label) const;
  // Integrated loudness (LUFS) and true peak (dBTP). No-row error.
  DbResult<void> update_track_loudness(std::int64_t track_id, double loudness_lufs, double loudness_peak_dbtp) const;
  // Absent id writes NULL. No-row error.
  DbResult<void> update_fingerprint_and_mbid(std::int64_t track_id, std::string_view fingerprint,
                                             std::optional<std::string_view> musicbrainz_id) const;
  // Absent writes NULL. An unknown id changes nothing.
  DbResult<void> update_musicbrainz_id(std::int64_t track_id, std::optional<std::string_view> musicbrainz_id) const;
  // (track id, MusicBrainz id) pairs in order; the number of rows changed.
  // Stops at the first failure, keeping the updates before it.
  DbResult<std::size_t> batch_update_musicbrainz_ids(
      std::span<const std::pair<std::int64_t, std::string>> updates) const;
  // An unknown id changes nothing.
  DbResult<void> update_track_artwork(std::int64_t track_id, std::string_view artwork_path) const;
  // Applies the recording: its title and id, the first credited artist
  // ("Unknown Artist"), the first release's title ("Unknown Album") and the
  // year of its date, to the track row and its full-text row together (both
  // or neither). An unknown id changes nothing.
  DbResult<void> update_track_metadata_from_mb(std::int64_t track_id, const musicbrainz::Recording& recording) const;
  // No MusicBrainz metadata is stored: absent for an existing track, the
  // no-row error for an unknown one.
  DbResult<std::optional<musicbrainz::Recording>> get_musicbrainz_metadata(std::int64_t track_id) const;

  // ---- smart library search -----------------------------------------------

  // The search the front end and the assistants use. Answers the value tree
  // {"count", "exact", "hint", "tracks"}: the full-text hits when they are
  // convincing ("exact" true, "hint" null); otherwise the best fuzzy
  // candidates by fuzzy_track_score (at most 25, after any sparse hits) with
  // a hint on how to read them. An empty query answers no tracks at once.
  // Read-only; fails only when the library cannot be read for scoring.
  DbResult<nlohmann::json> search_tracks_smart(std::string_view query) const;

  // ---- album-art cache rows -----------------------------------------------

  // Stores (or replaces) the entry of hash, stamped now; a stored entry keeps
  // its reference count, a new one starts at 0.
  DbResult<void> store_album_art_cache(std::string_view hash, std::string_view mime_type, std::uint32_t width,
                                       std::uint32_t height, std::string_view original_path,
                                       std::string_view thumbnail_small, std::string_view thumbnail_medium,
                                       std::string_view thumbnail_large) const;
  // One more reference, stamping last_accessed; an unknown hash is no error.
  DbResult<void> increment_art_reference(std::string_view hash) const;
  // One reference less, never below 0; an unknown hash is no error.
  DbResult<void> decrement_art_reference(std::string_view hash) const;
  DbResult<std::optional<models::AlbumArtCacheEntry>> get_album_art_by_hash(std::string_view hash) const;
  DbResult<std::vector<std::string>> get_all_art_hashes() const;
  // Hashes of the entries no track refers to (count 0).
  DbResult<std::vector<std::string>> get_unused_art() const;
  DbResult<void> delete_art_cache_entry(std::string_view hash) const;
  // The hash of a track's picture: its artwork file's name without the
  // extension; absent for an unknown track or one without artwork.
  DbResult<std::optional<std::string>> get_track_art_hash(std::int64_t track_id) const;

  // ---- crates -------------------------------------------------------------
  // The crate tree and the ordered members of manual crates. Names, colours
  // and rules are stored as given; the crate operations check them. "now" is
  // the current UTC time, taken once per operation. No transactions: each
  // statement commits on its own.

  // Inserts a crate, smart exactly when rules_json is given; returns its id.
  // A parent that names no crate fails on the foreign key.
  DbResult<std::int64_t> create_crate(std::string_view name, std::optional<std::int64_t> parent_id,
                                      std::optional<std::int64_t> color,
                                      std::optional<std::string_view> rules_json) const;
  // The no-row error when no crate has the id (also for the three below).
  DbResult<void> rename_crate(std::int64_t id, std::string_view name) const;
  // Absent parent makes the crate top-level. A parent equal to the crate is
  // refused ("a crate cannot be its own parent"); deeper loops are the
  // caller's to refuse (is_crate_or_descendant).
  DbResult<void> move_crate(std::int64_t id, std::optional<std::int64_t> parent_id) const;
  // Absent clears the colour.
  DbResult<void> set_crate_color(std::int64_t id, std::optional<std::int64_t> color) const;
  // Stores the rules text and makes the crate smart.
  DbResult<void> set_crate_rules(std::int64_t id, std::string_view rules_json) const;
  // Moves the crate's children up to its parent, drops its members, then the
  // crate. The no-row error for an unknown id.
  DbResult<void> delete_crate(std::int64_t id) const;
  // The crate; the no-row error when there is none.
  DbResult<models::Crate> get_crate(std::int64_t id) const;
  // Every crate by name, ASCII letters compared without case.
  DbResult<std::vector<models::Crate>> get_all_crates() const;
  // Maps one row of the columns id, name, parent_id, color, is_smart,
  // rules_json, created_at, updated_at.
  static models::Crate crate_from_row(const detail::Row& row);
  // Whether candidate is ancestor or lies below it. Walks up at most 1000
  // parent links; a crate that cannot be read ends the walk with false.
  DbResult<bool> is_crate_or_descendant(std::int64_t candidate, std::int64_t ancestor) const;
  // Appends after the current last position; the position advances for every
  // given id, also for one already a member (which keeps its place).
  DbResult<void> add_tracks_to_crate(std::int64_t crate_id, std::span<const std::int64_t> track_ids) const;
  // Removes the members and renumbers the rest 0..n-1 in their order.
  DbResult<void> remove_tracks_from_crate(std::int64_t crate_id, std::span<const std::int64_t> track_ids) const;
  // Writes each (track id, position) pair as given.
  DbResult<void> reorder_crate_tracks(std::int64_t crate_id,
                                      std::span<const std::pair<std::int64_t, std::int32_t>> positions) const;
  // Member tracks in position order (full form).
  DbResult<std::vector<models::Track>> get_crate_tracks(std::int64_t crate_id) const;
  // Member track ids in position order.
  DbResult<std::vector<std::int64_t>> get_crate_track_ids(std::int64_t crate_id) const;
  // Ids of the crates holding the track, ascending.
  DbResult<std::vector<std::int64_t>> crates_for_track(std::int64_t track_id) const;
  // Member count of every crate that has members.
  DbResult<std::unordered_map<std::int64_t, std::int64_t>> crate_track_counts() const;

  // ---- tags ---------------------------------------------------------------
  // Every name is reduced to its tag key (tag_key below) before it is stored
  // or looked up.

  // The id of the tag with that key, created when missing. An empty key is
  // refused ("tag name must not be empty").
  DbResult<std::int64_t> find_or_create_tag(std::string_view name) const;
  // Links the track and the tag; an existing link is kept.
  DbResult<void> tag_track(std::int64_t track_id, std::int64_t tag_id) const;
  // Removes the track's link to the tag of that name, if any.
  DbResult<void> untag_track(std::int64_t track_id, std::string_view name) const;
  // Removes the tag and its links; the no-row error for an unknown id.
  DbResult<void> delete_tag(std::int64_t tag_id) const;
  // The track's tag names in byte order.
  DbResult<std::vector<std::string>> tags_for_track(std::int64_t track_id) const;
  // Every tag with its number of tracks, most used first, then by name.
  DbResult<std::vector<std::pair<models::LibraryTag, std::int64_t>>> tags_with_counts() const;
  // Ids of the tracks carrying the tag of that name, ascending.
  DbResult<std::vector<std::int64_t>> track_ids_for_tag(std::string_view name) const;

  // ---- beat grids ---------------------------------------------------------
  // One grid per track; a missing row is never an error for these.

  // Stores the grid whole, replacing the track's earlier one.
  DbResult<void> save_beatgrid(std::int64_t track_id, const beatgrid::BeatgridResult& grid) const;
  // The track's grid, or none. A stored beat or phrase list that does not
  // read back fails the call (never a partial grid).
  DbResult<std::optional<beatgrid::BeatgridResult>> get_beatgrid(std::int64_t track_id) const;
  DbResult<bool> has_beatgrid(std::int64_t track_id) const;
  DbResult<void> delete_beatgrid(std::int64_t track_id) const;

  // ---- recording sessions and chapters -------------------------------------
  // One row per recorded set and one per chapter. The updates succeed whether
  // or not a row has the id; nothing here runs in a transaction.

  // A new session row in status 'recording'; an existing id is refused.
  DbResult<void> recording_insert_session(std::string_view id, std::string_view title, std::string_view output_path,
                                          std::string_view format, std::uint32_t sample_rate, std::uint32_t bit_depth,
                                          std::int64_t started_at_ms) const;
  DbResult<void> recording_set_title(std::string_view id, std::string_view title) const;
  // Stores one chapter; no session row is required.
  DbResult<void> recording_add_chapter(std::string_view session_id, const models::Chapter& chapter) const;
  // Sets the stop values and the status in one statement.
  DbResult<void> recording_mark_complete(std::string_view id, std::int64_t stopped_at_ms, std::int64_t duration_ms,
                                         std::int64_t frames, std::int64_t dropped_frames,
                                         std::string_view status) const;
  // A stop that could not finish: status 'failed', the stop values, and the
  // reason in aac_error (the table has no column of its own for it; a failed
  // set never gets an AAC copy).
  DbResult<void> recording_mark_failed(std::string_view id, std::int64_t stopped_at_ms, std::int64_t duration_ms,
                                       std::int64_t frames, std::int64_t dropped_frames, std::string_view error) const;
  // Replaces both AAC columns (absent stores NULL).
  DbResult<void> recording_set_aac(std::string_view id, const std::optional<std::string>& aac_path,
                                   const std::optional<std::string>& aac_error) const;
  DbResult<std::optional<models::RecordingSessionRow>> recording_session(std::string_view id) const;
  // Newest first (started_at_ms descending), at most max(limit, 1) rows.
  DbResult<std::vector<models::RecordingSessionRow>> recording_sessions(std::uint32_t limit) const;
  // Every session whose status is `status` (for example the sets still
  // "recording"), oldest first.
  DbResult<std::vector<models::RecordingSessionRow>> recording_sessions_in_status(std::string_view status) const;
  // Points the session at the file that holds its audio, when that is not
  // where it was meant to go (a set whose stop could not finish).
  DbResult<void> recording_set_output_path(std::string_view id, std::string_view output_path) const;
  // By start_ms, then insertion order.
  DbResult<std::vector<models::Chapter>> recording_chapters(std::string_view session_id) const;
  // The session's chapters, then its row; the files are not touched.
  DbResult<void> recording_delete(std::string_view id) const;

 private:
  struct Shared;
  explicit Database(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
};

// How well a track fits free text: words against title, artist, album and
// genre, numbers against the BPM, genre words against related genres. Above
// 0 makes the track a candidate of the smart search.
std::int64_t fuzzy_track_score(std::string_view query, const models::Track& track);

// The tag key of a name: leading and trailing Unicode white space removed,
// then the full Unicode lower-case mapping ("  Deep House\t" -> "deep house",
// "ΟΔΟΣ" -> "οδος" with the final sigma). Invalid UTF-8 becomes U+FFFD.
std::string tag_key(std::string_view name);

}  // namespace torvex::database
