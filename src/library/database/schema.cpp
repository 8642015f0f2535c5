/*
 * Creates the SQLite tables and indexes of a library and brings an older one up to date by running
 * one fixed list of SQL statements. apply_schema sends the list through execute from top to
 * bottom, and a flag on each entry decides whether a DbError ends the pass or is dropped. The list
 * can be replayed on a library that already has everything, so no check of its state comes first.
 * The other two functions only expose the list and a process-wide count of passes, which is the
 * sole mutable state.
 */
#include <array>
#include <atomic>

#include "database/detail/schema.h"
#include "database/detail/sql.h"

namespace torvex::database::detail {

namespace {

// The first open of a library file in a process (Database::open) runs all of
// these, in this order, each on its own in autocommit mode. Tables and
// indexes use IF NOT EXISTS; later columns are added by ALTER TABLE steps
// whose "duplicate column name" failure on an up-to-date library is ignored.
// Nothing in the file records which steps ran: there is no version.
//
// The order matters and is kept for libraries written by older builds:
// - a library whose tracks table predates `energy` gains it as REAL, while a
//   fresh one declares it INTEGER (readers accept both);
// - idx_energy, idx_added_at and idx_play_count are created twice; the
//   second, ascending idx_play_count changes nothing, so it stays descending.
constexpr std::array<SchemaStatement, 63> kSchema{{
    // 1
    {R"(CREATE TABLE IF NOT EXISTS tracks (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        path TEXT NOT NULL UNIQUE,
        title TEXT NOT NULL,
        artist TEXT NOT NULL,
        album TEXT NOT NULL,
        album_artist TEXT,
        year INTEGER,
        genre TEXT,
        track_number INTEGER,
        duration REAL NOT NULL,
        bitrate INTEGER,
        sample_rate INTEGER,
        codec TEXT,
        file_size INTEGER NOT NULL,
        fingerprint TEXT,
        musicbrainz_id TEXT,
        artwork_path TEXT,
        bpm REAL,
        key TEXT,
        energy INTEGER,
        added_at TEXT NOT NULL,
        play_count INTEGER DEFAULT 0,
        stems_model TEXT
    ))"},
    // 2
    {R"(CREATE VIRTUAL TABLE IF NOT EXISTS tracks_fts USING fts5(
        title, artist, album, genre,
        content='tracks',
        content_rowid='id'
    ))"},
    // 3-12
    {"CREATE INDEX IF NOT EXISTS idx_artist ON tracks(artist)"},
    {"CREATE INDEX IF NOT EXISTS idx_album ON tracks(album)"},
    {"CREATE INDEX IF NOT EXISTS idx_genre ON tracks(genre)"},
    {"CREATE INDEX IF NOT EXISTS idx_year ON tracks(year)"},
    {"CREATE INDEX IF NOT EXISTS idx_bpm ON tracks(bpm)"},
    {"CREATE INDEX IF NOT EXISTS idx_key ON tracks(key)"},
    // A library older than the energy column has none yet at this point (it
    // is added further down), and the index would fail the whole open; the
    // same index is created again once the column exists.
    {"CREATE INDEX IF NOT EXISTS idx_energy ON tracks(energy)", true},
    {"CREATE INDEX IF NOT EXISTS idx_added_at ON tracks(added_at)"},
    {"CREATE INDEX IF NOT EXISTS idx_play_count ON tracks(play_count DESC)"},
    {"CREATE INDEX IF NOT EXISTS idx_key_bpm ON tracks(key, bpm)"},
    // 13-14
    {R"(CREATE TABLE IF NOT EXISTS album_art_cache (
        hash TEXT PRIMARY KEY,
        mime_type TEXT NOT NULL,
        width INTEGER NOT NULL,
        height INTEGER NOT NULL,
        original_path TEXT NOT NULL,
        thumbnail_small TEXT NOT NULL,
        thumbnail_medium TEXT NOT NULL,
        thumbnail_large TEXT NOT NULL,
        created_at TEXT NOT NULL,
        last_accessed TEXT NOT NULL,
        reference_count INTEGER DEFAULT 0
    ))"},
    {"CREATE INDEX IF NOT EXISTS idx_art_ref_count ON album_art_cache(reference_count)"},
    // 15-17
    {R"(CREATE TABLE IF NOT EXISTS cue_points (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        track_id INTEGER NOT NULL,
        position REAL NOT NULL,
        type TEXT NOT NULL,
        hot_cue_number INTEGER,
        label TEXT,
        color TEXT,
        created_at TEXT NOT NULL,
        FOREIGN KEY (track_id) REFERENCES tracks(id) ON DELETE CASCADE
    ))"},
    {"CREATE INDEX IF NOT EXISTS idx_cue_track ON cue_points(track_id)"},
    {"CREATE INDEX IF NOT EXISTS idx_cue_position ON cue_points(track_id, position)"},
    // 18-20
    {R"(CREATE TABLE IF NOT EXISTS playlists (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL,
        description TEXT,
        is_smart INTEGER NOT NULL DEFAULT 0,
        rules_json TEXT,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
    ))"},
    {R"(CREATE TABLE IF NOT EXISTS playlist_tracks (
        playlist_id INTEGER NOT NULL,
        track_id INTEGER NOT NULL,
        position INTEGER NOT NULL,
        added_at TEXT NOT NULL,
        PRIMARY KEY (playlist_id, track_id),
        FOREIGN KEY (playlist_id) REFERENCES playlists(id) ON DELETE CASCADE,
        FOREIGN KEY (track_id) REFERENCES tracks(id) ON DELETE CASCADE
    ))"},
    {"CREATE INDEX IF NOT EXISTS idx_playlist_position ON playlist_tracks(playlist_id, position)"},
    // 21-25
    {R"(CREATE TABLE IF NOT EXISTS waveforms (
        track_id INTEGER PRIMARY KEY,
        peaks BLOB NOT NULL,
        sample_count INTEGER NOT NULL,
        created_at TEXT NOT NULL,
        FOREIGN KEY (track_id) REFERENCES tracks(id) ON DELETE CASCADE
    ))"},
    {R"(CREATE TABLE IF NOT EXISTS beatgrids (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        track_id INTEGER NOT NULL UNIQUE,
        beats TEXT NOT NULL,
        phrases TEXT NOT NULL,
        bpm REAL NOT NULL,
        confidence REAL NOT NULL,
        time_signature TEXT NOT NULL,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        FOREIGN KEY (track_id) REFERENCES tracks(id) ON DELETE CASCADE
    ))"},
    {R"(CREATE TABLE IF NOT EXISTS statistics_cache (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        stat_type TEXT NOT NULL,
        cache_key TEXT NOT NULL,
        data_json TEXT NOT NULL,
        track_count INTEGER NOT NULL,
        calculated_at TEXT NOT NULL,
        expires_at TEXT NOT NULL,
        UNIQUE (stat_type, cache_key)
    ))"},
    {"CREATE INDEX IF NOT EXISTS idx_stats_type ON statistics_cache(stat_type)"},
    {"CREATE INDEX IF NOT EXISTS idx_stats_expiry ON statistics_cache(expires_at)"},
    // 26-30
    {"ALTER TABLE tracks ADD COLUMN energy REAL", true},
    {"ALTER TABLE tracks ADD COLUMN stems_model TEXT", true},
    {"ALTER TABLE waveforms ADD COLUMN bass_peaks BLOB", true},
    {"ALTER TABLE waveforms ADD COLUMN mid_peaks BLOB", true},
    {"ALTER TABLE waveforms ADD COLUMN high_peaks BLOB", true},
    // 31-34
    {R"(CREATE TABLE IF NOT EXISTS play_history (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        track_id INTEGER NOT NULL,
        played_at TEXT NOT NULL,
        session_id TEXT,
        FOREIGN KEY (track_id) REFERENCES tracks(id) ON DELETE CASCADE
    ))"},
    {"CREATE INDEX IF NOT EXISTS idx_play_track ON play_history(track_id)"},
    {"CREATE INDEX IF NOT EXISTS idx_play_session ON play_history(session_id)"},
    {"CREATE INDEX IF NOT EXISTS idx_play_time ON play_history(played_at)"},
    // 35
    {"ALTER TABLE tracks ADD COLUMN last_played TEXT", true},
    // 36-38
    {R"(CREATE TABLE IF NOT EXISTS saved_searches (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL UNIQUE,
        query TEXT NOT NULL,
        description TEXT,
        use_count INTEGER DEFAULT 0,
        created_at TEXT NOT NULL,
        last_used_at TEXT
    ))"},
    {R"(CREATE TABLE IF NOT EXISTS search_history (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        query TEXT NOT NULL,
        result_count INTEGER NOT NULL,
        executed_at TEXT NOT NULL
    ))"},
    {"CREATE INDEX IF NOT EXISTS idx_search_executed ON search_history(executed_at)"},
    // 39-42
    {"CREATE INDEX IF NOT EXISTS idx_energy ON tracks(energy)"},
    {"CREATE INDEX IF NOT EXISTS idx_added_at ON tracks(added_at)"},
    {"CREATE INDEX IF NOT EXISTS idx_play_count ON tracks(play_count)"},
    {"CREATE INDEX IF NOT EXISTS idx_bpm_key ON tracks(bpm, key)"},
    // 43-45
    {R"(CREATE TABLE IF NOT EXISTS midi_devices (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        device_id TEXT UNIQUE NOT NULL,
        name TEXT NOT NULL,
        manufacturer TEXT,
        last_connected TEXT NOT NULL,
        enabled BOOLEAN DEFAULT 1
    ))"},
    {R"(CREATE TABLE IF NOT EXISTS midi_mappings (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        device_id TEXT NOT NULL,
        mapping_name TEXT NOT NULL,
        config_json TEXT NOT NULL,
        is_active BOOLEAN DEFAULT 0,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        UNIQUE (device_id, mapping_name)
    ))"},
    {"CREATE INDEX IF NOT EXISTS idx_midi_active ON midi_mappings(device_id, is_active)"},
    // 46-47
    {R"(CREATE TABLE IF NOT EXISTS settings (
        key TEXT PRIMARY KEY,
        value TEXT NOT NULL,
        updated_at TEXT NOT NULL
    ))"},
    {R"(CREATE TABLE IF NOT EXISTS effects_presets (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL UNIQUE,
        description TEXT,
        config_json TEXT NOT NULL,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
    ))"},
    // 48-50
    {R"(CREATE TABLE IF NOT EXISTS recording_sessions (
        id TEXT PRIMARY KEY,
        title TEXT NOT NULL DEFAULT '',
        output_path TEXT NOT NULL,
        aac_path TEXT,
        aac_error TEXT,
        format TEXT NOT NULL DEFAULT 'wav',
        sample_rate INTEGER NOT NULL DEFAULT 48000,
        bit_depth INTEGER NOT NULL DEFAULT 24,
        started_at_ms INTEGER NOT NULL,
        stopped_at_ms INTEGER,
        duration_ms INTEGER NOT NULL DEFAULT 0,
        frames INTEGER NOT NULL DEFAULT 0,
        dropped_frames INTEGER NOT NULL DEFAULT 0,
        status TEXT NOT NULL DEFAULT 'recording',
        created_at TEXT NOT NULL DEFAULT (datetime('now'))
    ))"},
    {R"(CREATE TABLE IF NOT EXISTS recording_chapters (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        session_id TEXT NOT NULL,
        kind TEXT NOT NULL DEFAULT 'track',
        title TEXT NOT NULL,
        artist TEXT,
        track_path TEXT,
        deck TEXT,
        source TEXT NOT NULL DEFAULT 'deck_play',
        start_ms INTEGER NOT NULL
    ))"},
    {"CREATE INDEX IF NOT EXISTS idx_recording_chapters_session ON recording_chapters(session_id)"},
    // 51-55
    {R"(CREATE TABLE IF NOT EXISTS crates (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL,
        parent_id INTEGER,
        color INTEGER,
        is_smart INTEGER NOT NULL DEFAULT 0,
        rules_json TEXT,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        FOREIGN KEY (parent_id) REFERENCES crates(id)
    ))"},
    {"CREATE INDEX IF NOT EXISTS idx_crates_parent ON crates(parent_id)"},
    {R"(CREATE TABLE IF NOT EXISTS crate_tracks (
        crate_id INTEGER NOT NULL,
        track_id INTEGER NOT NULL,
        position INTEGER NOT NULL DEFAULT 0,
        added_at TEXT NOT NULL,
        PRIMARY KEY (crate_id, track_id),
        FOREIGN KEY (crate_id) REFERENCES crates(id) ON DELETE CASCADE,
        FOREIGN KEY (track_id) REFERENCES tracks(id) ON DELETE CASCADE
    ))"},
    {"CREATE INDEX IF NOT EXISTS idx_crate_tracks_position ON crate_tracks(crate_id, position)"},
    {"CREATE INDEX IF NOT EXISTS idx_crate_tracks_track ON crate_tracks(track_id)"},
    // 56-58
    {R"(CREATE TABLE IF NOT EXISTS tags (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL UNIQUE,
        color INTEGER,
        created_at TEXT NOT NULL
    ))"},
    {R"(CREATE TABLE IF NOT EXISTS track_tags (
        track_id INTEGER NOT NULL,
        tag_id INTEGER NOT NULL,
        PRIMARY KEY (track_id, tag_id),
        FOREIGN KEY (track_id) REFERENCES tracks(id) ON DELETE CASCADE,
        FOREIGN KEY (tag_id) REFERENCES tags(id) ON DELETE CASCADE
    ))"},
    {"CREATE INDEX IF NOT EXISTS idx_track_tags_tag ON track_tags(tag_id)"},
    // 59-61
    {"ALTER TABLE tracks ADD COLUMN color_label INTEGER", true},
    {"ALTER TABLE tracks ADD COLUMN loudness_lufs REAL", true},
    {"ALTER TABLE tracks ADD COLUMN loudness_peak_dbtp REAL", true},
    // 62
    {R"(CREATE TABLE IF NOT EXISTS track_enrichment (
        track_id INTEGER PRIMARY KEY,
        source TEXT NOT NULL,
        source_ref TEXT,
        description TEXT,
        lyrics TEXT,
        mood TEXT,
        prompt TEXT,
        content_type TEXT,
        synced_at TEXT NOT NULL,
        FOREIGN KEY (track_id) REFERENCES tracks(id) ON DELETE CASCADE
    ))"},
    // 63: the library order (artist, album, track number), which the full
    // listing and most track lists use; without it every listing sorts the
    // whole table.
    {"CREATE INDEX IF NOT EXISTS idx_library_order ON tracks(artist, album, track_number)"},
}};

// Shared by all connections and library files of the process, and atomic because passes may start
// on different threads. It only grows: nothing here resets it.
std::atomic<std::size_t> schema_run_count{0};

}  // namespace

// The span points at a constant array with static lifetime, so callers may keep it. Its order is
// the execution order. Adding a statement also means raising the 63 in the type of kSchema: with
// too few slots the initialiser does not compile, while a spare slot would be filled with a
// value-initialised entry that apply_schema would run as well.
std::span<const SchemaStatement> schema_statements() { return kSchema; }

// Relaxed order is enough because the number stands alone and publishes no other data. A value of
// 1 says that one pass has begun, not that it has finished or succeeded, so it cannot serve as a
// signal that the tables are ready.
std::size_t schema_runs() noexcept { return schema_run_count.load(std::memory_order_relaxed); }

// Opens no transaction of its own, so when the caller has none open, every statement that
// succeeded stays in the file if a later one throws. If statement 31 fails, the effects of 1 to 30
// remain, and the next pass starts again from statement 1 and goes over them without harm. The
// connection must be writable, and its SQLite must include FTS5, because the creation of
// tracks_fts is not among the tolerated statements.
void apply_schema(sqlite3* db) {
  // Counted before the first statement runs, so a pass that ends in an exception is included.
  schema_run_count.fetch_add(1, std::memory_order_relaxed);
  // An index must come after the column it names. On a fresh library statement 9 creates
  // idx_energy, 26 fails because the column exists, and 39 finds the index present. On one without
  // energy, 9 fails, 26 adds the column and 39 builds the index. The list also creates no
  // triggers, and an FTS5 table with external content does not follow its source table by itself,
  // so code that writes tracks has to keep tracks_fts in step.
  for (const auto& stmt : kSchema) {
    // The flag covers every DbError of its statement, not just a duplicate column. It therefore
    // belongs on steps that are expected to fail on some libraries, such as an added column, and
    // not on a table that later statements depend on.
    if (stmt.ignore_errors) {
      // The handler sits inside the loop so that one tolerated failure skips one statement. Around
      // the loop, the first duplicate column would end the pass and leave out all later tables and
      // indexes.
      try {
        // Whether an added column fails here depends on its CREATE TABLE text. stems_model is
        // declared there, so its ALTER fails even on a fresh library. last_played is not, so its
        // ALTER succeeds on the first pass and fails from the second one on.
        execute(db, stmt.sql);
      } catch (const DbError&) {}
    } else {
      // A DbError from here leaves apply_schema at once and the remaining statements do not run.
      // Success does not prove that a table has the declared columns: IF NOT EXISTS compares only
      // the name and accepts an older table as it is. A column added to a CREATE TABLE text alone
      // therefore never reaches existing libraries; it needs its own ALTER TABLE entry with the
      // flag set, placed before any index that uses it.
      execute(db, stmt.sql);
    }
  }
}

}  // namespace torvex::database::detail
