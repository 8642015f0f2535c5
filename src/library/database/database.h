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
// Statements are prepared on every call, except the library search's, which
// each connection keeps prepared; every value is bound.
//
// Operations return a DbResult: the value, or the DbError of the first step
// that failed. If an operation ends abnormally (an exception other than a
// database error leaves it) while holding the mutex, the handle is poisoned
// and every later operation on it fails with the lock error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/track_filter.h"
#include "foundation/error.h"
#include "foundation/poison_mutex.h"
#include "foundation/result.h"
#include "models/beatgrid.h"
#include "models/duplicates.h"
#include "models/models.h"
#include "models/musicbrainz.h"
#include "models/recordings.h"
#include "models/statistics.h"

struct sqlite3;

namespace torvex::database::detail {
class Row;  // a result row of a statement (crate_from_row)
class StatementCache;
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
// The text of every write refused because the library is read-only.
inline constexpr std::string_view kReadOnlyText = "library is read-only";
// The text of every operation on a handle whose connection the process
// closed on its way out (close_all_connections).
inline constexpr std::string_view kClosedText = "library connection closed";

// The one error of every storage operation: a kind and its display text.
class DbError {
 public:
  DbError(DbErrorKind kind, std::string text, int sqlite_code = 0)
      : kind_(kind), text_(std::move(text)), sqlite_code_(sqlite_code) {}

  static DbError no_row();
  static DbError invalid_parameter_name(std::string_view carried);
  static DbError lock_poisoned() { return invalid_parameter_name(kLockPoisonedText); }
  static DbError closed();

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

// The hash of a file's decoded audio for get_or_create_file_hash: its text,
// or why there is none. Callers pass the measure the duplicate detection
// compares (similarity::calculate_audio_hash).
using AudioHashFunction = std::function<foundation::Result<std::string>(const std::filesystem::path&)>;

// The step of a cue replacement (replace_cues_by_label_prefix) that failed.
enum class CueReplaceStep { Read, Delete, Insert };
struct CueReplaceError {
  CueReplaceStep step;
  DbError error;
};

// Exclusive access to a handle's connection, held for one operation.
class ConnGuard {
 public:
  sqlite3* get() const noexcept { return conn_; }
  // The statements the connection keeps prepared, under the same lock.
  detail::StatementCache& statements() const noexcept { return *statements_; }

 private:
  friend class Database;
  ConnGuard(foundation::PoisonMutex::Guard guard, sqlite3* conn, detail::StatementCache* statements)
      : guard_(std::move(guard)), conn_(conn), statements_(statements) {}

  foundation::PoisonMutex::Guard guard_;
  sqlite3* conn_;
  detail::StatementCache* statements_;
};

// One effect preset as listed, without its configuration.
struct EffectsPresetMetadata {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;  // RFC 3339
  std::string updated_at;  // RFC 3339

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("id", s.id);
    v("name", s.name);
    v("description", s.description);
    v("created_at", s.created_at);
    v("updated_at", s.updated_at);
  }
  bool operator==(const EffectsPresetMetadata&) const = default;
};

class Database;

// A write transaction spanning several operations of one handle: the
// operations in between commit together or not at all, so a process killed
// half-way leaves none of them behind. Each operation inside keeps its own
// savepoint, so one that fails undoes only itself. Use the handle from one
// thread while the transaction is open. Rolls back unless committed.
class WriteTransaction {
 public:
  WriteTransaction(WriteTransaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  ~WriteTransaction();

  // Makes the changes durable; after a failure nothing of them is kept.
  DbResult<void> commit();

 private:
  friend class Database;
  explicit WriteTransaction(const Database* db) : db_(db) {}

  const Database* db_;
};

class Database {
 public:
  // Opens (creating it when missing) the library database at path, in
  // write-ahead-log mode with a busy timeout of 5 s. The first open of a file
  // in this process creates or upgrades its schema; later opens run the
  // schema script again only when the file's schema changed in between. A
  // library the process may not write (a read-only file, folder or medium)
  // opens for reading, as it is: reads work, every write fails with
  // kReadOnlyText. Any thread; blocks on file I/O.
  static DbResult<Database> open(const std::filesystem::path& path);
  // The same with other connection settings (database/detail/open_settings.h).
  static DbResult<Database> open(const std::filesystem::path& path, const detail::OpenSettings& settings);

  // Takes the handle's mutex. Fails with the lock error once poisoned.
  DbResult<ConnGuard> lock_conn() const;

  // Whether the library was opened for reading only (its writes fail with
  // kReadOnlyText).
  bool read_only() const;

  // Starts a write transaction (BEGIN IMMEDIATE: it waits up to the busy
  // timeout for other writers, so the operations inside never meet a lock).
  // The handle must outlive it.
  DbResult<WriteTransaction> begin_write() const;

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
  DbResult<void> update_track_metadata_from_mb(std::int64_t track_id,
                                               const models::MusicBrainzRecording& recording) const;
  // No MusicBrainz metadata is stored: absent for an existing track, the
  // no-row error for an unknown one.
  DbResult<std::optional<models::MusicBrainzRecording>> get_musicbrainz_metadata(std::int64_t track_id) const;

  // ---- smart library search -----------------------------------------------

  // The search the front end and the assistants use. Answers the compact
  // JSON text of the value tree {"count", "exact", "hint", "tracks"} (keys in
  // byte order, each track as foundation::to_json_value makes it): the
  // full-text hits when they are convincing ("exact" true, "hint" null);
  // otherwise the best fuzzy candidates by fuzzy_track_score (at most 25,
  // after any sparse hits) with a hint on how to read them. An empty query
  // answers no tracks at once. Read-only; fails only when the library cannot
  // be read for scoring.
  DbResult<std::string> search_tracks_smart(std::string_view query) const;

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

  // ---- playlists ----------------------------------------------------------
  // Flat ordered track lists, and smart playlists whose rules text (flat
  // rules or a rule tree, stored verbatim and never checked) selects their
  // tracks instead. Members follow the crates' position rule. A membership
  // edit commits once for all of its rows (other connections see it whole);
  // a failing row still keeps the rows before it.

  // A manual playlist; returns its id.
  DbResult<std::int64_t> create_playlist(std::string_view name, std::optional<std::string_view> description) const;
  // A smart playlist of flat rules, without description; returns its id.
  DbResult<std::int64_t> create_smart_playlist(std::string_view name, std::string_view rules_json) const;
  // A smart playlist of a rule tree; returns its id.
  DbResult<std::int64_t> create_smart_playlist_v2(std::string_view name, std::optional<std::string_view> description,
                                                  std::string_view rules_json) const;
  // The no-row error when no playlist has the id.
  DbResult<models::Playlist> get_playlist(std::int64_t id) const;
  // Every playlist by name in byte order (upper case before lower case).
  DbResult<std::vector<models::Playlist>> get_all_playlists() const;
  // The no-row error when no playlist has the id.
  DbResult<void> rename_playlist(std::int64_t id, std::string_view name) const;
  // Only for a smart playlist; the no-row error for a manual or missing one.
  DbResult<void> update_smart_playlist_rules(std::int64_t id, std::string_view rules_json) const;
  // The playlist with its member rows; the no-row error for an unknown id.
  DbResult<void> delete_playlist(std::int64_t id) const;
  // Appends after the last position. A track or playlist that does not
  // exist fails on the foreign key; the ids before it stay added.
  DbResult<void> add_tracks_to_playlist(std::int64_t playlist_id, std::span<const std::int64_t> track_ids) const;
  // Removes the members and renumbers the rest 0..n-1.
  DbResult<void> remove_tracks_from_playlist(std::int64_t playlist_id, std::span<const std::int64_t> track_ids) const;
  // Writes each (track id, position) pair as given.
  DbResult<void> reorder_playlist_tracks(std::int64_t playlist_id,
                                         std::span<const std::pair<std::int64_t, std::int32_t>> positions) const;
  // Member tracks in position order (full form).
  DbResult<std::vector<models::Track>> get_playlist_tracks(std::int64_t playlist_id) const;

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

  // ---- cue points ---------------------------------------------------------
  // None of these validates (cue_points::validate_cue_point does).

  // Adds the cue point (its id is ignored) and returns the new row id.
  DbResult<std::int64_t> add_cue_point(const models::CuePoint& cue) const;
  // The track's cue points by position, ascending; none is no error. A row
  // with a hot-cue number outside 0..255 or a column of the wrong type
  // fails the whole list.
  DbResult<std::vector<models::CuePoint>> get_cue_points(std::int64_t track_id) const;
  // Sets the fields that are given (none given: success, nothing touched);
  // the no-row error when no row has the id.
  DbResult<void> update_cue_point(std::int64_t cue_id, std::optional<double> position,
                                  std::optional<std::string_view> label, std::optional<std::string_view> color) const;
  // The no-row error when no row has the id.
  DbResult<void> delete_cue_point(std::int64_t cue_id) const;
  // In one savepoint: reads the track's cue points, deletes every one whose
  // label starts with label_prefix (byte for byte), then adds the given cues
  // (their ids ignored) and returns their new ids in order. A failure at any
  // step rolls all of it back and names the step.
  foundation::Result<std::vector<std::int64_t>, CueReplaceError> replace_cues_by_label_prefix(
      std::int64_t track_id, std::string_view label_prefix, std::span<const models::CuePoint> cues) const;
  // Every cue point of the track; none is no error.
  DbResult<void> delete_all_cues(std::int64_t track_id) const;

  // ---- beat grids ---------------------------------------------------------
  // One grid per track; a missing row is never an error for these.

  // Stores the grid whole, replacing the track's earlier one.
  DbResult<void> save_beatgrid(std::int64_t track_id, const models::BeatgridResult& grid) const;
  // The track's grid, or none. A stored beat or phrase list that does not
  // read back fails the call (never a partial grid).
  DbResult<std::optional<models::BeatgridResult>> get_beatgrid(std::int64_t track_id) const;
  DbResult<bool> has_beatgrid(std::int64_t track_id) const;
  DbResult<void> delete_beatgrid(std::int64_t track_id) const;

  // ---- counts and the statistics cache ------------------------------------
  // One COUNT query each. Texts are compared byte for byte: artists that
  // differ in case count twice, the empty text counts as one.

  DbResult<std::int64_t> get_track_count() const;
  DbResult<std::int64_t> get_artist_count() const;  // distinct artist texts
  DbResult<std::int64_t> get_album_count() const;   // distinct album texts
  // Tracks with BPM, key and energy.
  DbResult<std::int64_t> get_analyzed_track_count() const;
  // Tracks with a fingerprint that is not empty.
  DbResult<std::int64_t> get_fingerprinted_count() const;
  // Tracks with a MusicBrainz id (an empty one counts).
  DbResult<std::int64_t> get_verified_count() const;
  // Tracks with a stems model (an empty one counts).
  DbResult<std::int64_t> count_tracks_with_stems() const;
  DbResult<std::int64_t> get_total_plays() const;  // rows of the play history
  DbResult<std::int64_t> get_beatgrid_count() const;
  DbResult<std::int64_t> get_waveform_count() const;
  DbResult<std::int64_t> get_crate_count() const;
  DbResult<std::int64_t> get_tag_count() const;

  // Stores the document as the one cached "library_statistics" row,
  // replacing any earlier one; it expires 24 hours from now.
  DbResult<void> cache_statistics(const models::LibraryStatistics& stats) const;
  // The newest cached row, or absent.
  DbResult<std::optional<models::StatisticsCache>> get_cached_statistics() const;
  // Whether a cached row exists, has not expired and was made for the number
  // of tracks the library has now.
  DbResult<bool> is_statistics_cache_valid() const;
  // Removes every cached row.
  DbResult<void> invalidate_statistics_cache() const;

  // ---- play history -------------------------------------------------------
  // One row per play recorded by the autopilot or the auto-DJ; plays go with
  // their track.

  // Appends the play, stamped now, then raises the track's play count and
  // sets its last_played (two statements, no transaction). A track id with
  // no row fails on the foreign key and writes nothing.
  DbResult<void> record_play(std::int64_t track_id, std::optional<std::string_view> session_id) const;
  // Track ids of the latest plays, newest first, one per play; a negative
  // limit means all.
  DbResult<std::vector<std::int64_t>> get_recent_plays(std::int64_t limit) const;
  // Track ids of the session's plays, newest first.
  DbResult<std::vector<std::int64_t>> get_session_plays(std::string_view session_id) const;
  // These two keep the tracks' play counts and last_played.
  DbResult<void> clear_all_history() const;
  DbResult<void> clear_session_history(std::string_view session_id) const;

  // ---- saved searches and search history -----------------------------------

  // A new saved search with use count 0; returns its id. A name already
  // used fails on the unique constraint.
  DbResult<std::int64_t> save_search(std::string_view name, std::string_view query,
                                     std::optional<std::string_view> description) const;
  // Most used first, then by name.
  DbResult<std::vector<models::SavedSearch>> get_saved_searches() const;
  // The no-row error when no row has the id (also for the delete).
  DbResult<models::SavedSearch> get_saved_search(std::int64_t id) const;
  DbResult<void> delete_saved_search(std::int64_t id) const;
  // One more use, stamped now; an unknown id changes nothing.
  DbResult<void> increment_search_use_count(std::int64_t id) const;
  // Appends an executed search, stamped now.
  DbResult<void> add_to_search_history(std::string_view query, std::uint64_t result_count) const;
  // Newest first, at most limit entries (a negative limit means all).
  DbResult<std::vector<models::SearchHistory>> get_search_history(std::int64_t limit) const;
  DbResult<void> clear_search_history() const;
  // Deletes the entries older than that many days before now. A day count
  // whose cut-off is no date between the years 0 and 9999 is refused.
  DbResult<void> clear_old_search_history(std::int64_t days) const;

  // ---- waveforms ----------------------------------------------------------
  // One row per track; levels are stored as packed little-endian 32-bit
  // floats. A missing row is never an error for these.

  // Replaces the track's row whole: bands not given become NULL.
  DbResult<void> save_waveform(std::int64_t track_id, std::span<const float> peaks, std::int64_t sample_count,
                               std::optional<std::span<const float>> bass, std::optional<std::span<const float>> mid,
                               std::optional<std::span<const float>> high) const;
  // The track's waveform, or absent. Peaks stored as anything but a blob
  // fail the read; a band that is not a blob reads as absent.
  DbResult<std::optional<models::WaveformData>> get_waveform(std::int64_t track_id) const;
  DbResult<bool> has_waveform(std::int64_t track_id) const;
  DbResult<void> delete_waveform(std::int64_t track_id) const;

  // ---- MIDI devices and mappings ------------------------------------------
  // A mapping is opaque JSON text, one ("default") per device.

  // Inserts or replaces the device row, enabled, stamped now.
  DbResult<void> save_midi_device(std::string_view device_id, std::string_view name) const;
  // Makes the configuration the device's one active mapping. Both steps run
  // in one savepoint: a failure leaves the earlier mapping active.
  DbResult<void> save_midi_mapping(std::string_view device_id, std::string_view config_json) const;
  // The device's active configuration; the no-row error when it has none.
  DbResult<std::string> get_midi_mappings(std::string_view device_id) const;
  // The most recently updated active configuration of any device, or absent.
  DbResult<std::optional<std::string>> get_active_mapping() const;

  // ---- effect presets --------------------------------------------------------
  // A preset is the effect settings saved under a name, kept as opaque JSON
  // text. Names are compared exactly (case-sensitive).

  // Replaces the configuration and description (absent clears it) of the
  // preset with that name, keeping its created_at, or inserts a new row;
  // answers the row id. The update and the insert are two statements: a
  // writer inserting the same name in between makes the insert fail on the
  // unique name.
  DbResult<std::int64_t> save_effects_preset(std::string_view name, const std::optional<std::string>& description,
                                             std::string_view config_json) const;
  // The configuration exactly as saved; the no-row error for an unknown name.
  DbResult<std::string> load_effects_preset(std::string_view name) const;
  // Every preset without its configuration, by name in byte order.
  DbResult<std::vector<EffectsPresetMetadata>> list_effects_presets() const;
  // Deletes the preset; an unknown name is no error.
  DbResult<void> delete_effects_preset(std::string_view name) const;
  DbResult<bool> preset_exists(std::string_view name) const;

  // ---- duplicate groups and file hashes ------------------------------------
  // The duplicate scan's results for review and a cache of audio hashes, in
  // tables of their own that every operation here creates when missing.
  // Classification and confidence are stored by their variant names; other
  // stored texts read as Uncertain and Low.

  // Creates the three tables and their indexes when missing.
  DbResult<void> create_duplicate_tables() const;
  // Stores the group under the hash of its member set ("[2, 5]"), replacing
  // (with its pairs) a stored group of the same members; returns the new id.
  DbResult<std::int64_t> save_duplicate_group(const models::DuplicateGroup& group) const;
  // Stores one pair of the group; the metadata parts all four or none.
  DbResult<void> save_duplicate_pair(std::int64_t group_id, const models::DuplicatePair& pair) const;
  // Every group, or those whose status is exactly the given text, highest
  // similarity first; each with the member ids named by its pairs, read
  // under a lock of its own.
  DbResult<std::vector<models::DuplicateGroup>> get_duplicate_groups(std::optional<std::string_view> status) const;
  DbResult<std::vector<models::DuplicatePair>> get_duplicate_pairs_for_group(std::int64_t group_id) const;
  // The no-row error when no group has the id.
  DbResult<void> update_duplicate_group_status(std::int64_t group_id, std::string_view status) const;
  // Every pair, group and cached hash.
  DbResult<void> clear_duplicate_data() const;
  // The track's cached audio hash, or the hash of the file computed by
  // hash_audio (outside the lock) and cached. A stored hash is reused
  // whatever the path, without calling hash_audio. A failed computation is
  // the conversion error with its message; nothing is stored.
  DbResult<std::string> get_or_create_file_hash(std::int64_t track_id, const std::filesystem::path& path,
                                                const AudioHashFunction& hash_audio) const;

  // The identity of a member set: the ids ascending as "[3, 7, 12]".
  static std::string duplicate_group_hash(std::span<const std::int64_t> track_ids);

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
  friend void close_all_connections() noexcept;
  explicit Database(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
};

// Closes every library connection this process still has open, each once
// the operation running on it has ended; every later operation on their
// handles fails with kClosedText. The last connection to a file checkpoints
// its write-ahead log as it closes, so that the file alone holds the whole
// library once no other process has it open. Runs by itself when the
// process exits (std::exit, a return from main); a program that ends with
// std::_Exit or std::quick_exit calls it first.
void close_all_connections() noexcept;

// Reads the stored flat rules of a smart playlist: a JSON object (the ten
// keys matched exactly, each at most once, others skipped, null as absent)
// or an array of the ten values in order. Refusals carry the line and
// column where reading stopped ("duplicate field `bpm_min` at line 1 column
// 30"); at most 128 levels of nesting. A rule tree reads as rules with every
// field absent, since none of its keys is among the ten.
class SmartPlaylistRulesReader {
 public:
  static foundation::Result<models::SmartPlaylistRules> read(std::string_view rules_json);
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
