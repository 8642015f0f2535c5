/*
 * Defines the fixed table of tools offered over MCP, as constant data built at compile time. Each
 * row joins a tool's name and description to the schema of its parameter record, the function that
 * validates its arguments, and a permission tier. The rows go through one constexpr helper, which
 * derives two flags from the tier so that they can't disagree with it. Nothing here runs a tool: a
 * row only describes one, and the numbers quoted in a description enforce nothing by themselves.
 * Changing a limit therefore means changing the code that applies it as well as the text.
 */
#include "mcp/registry.h"

#include "mcp_params/mcp_params.h"

// The tool table. Several tools share a record (and so a schema) and a
// validator; the descriptions are what the assistants are told, limits and
// safety rules included.

namespace torvex::mcp {

namespace mp = mcp_params;

namespace {

// Builds one row. R can't be deduced from the arguments, so each call spells it out, and it must
// satisfy kit::Record or the row doesn't compile. R selects the schema, while the validator is
// passed separately; a row names its record twice, as in tool<DeckParams> with
// &v_args<DeckParams>, and both must change together. Tools with rules of their own pass a
// dedicated validator instead, such as v_deck_loop, and several may share one: clip_launch,
// clip_stop and clip_clear all use v_clip_slot. The helper has to stay constexpr because the table
// is constinit.
template <kit::Record R>
constexpr McpToolEntry tool(std::string_view name, ToolTier tier, Validator validate, std::string_view description) {
  // The order of the braces differs from the order of the parameters: description comes second
  // here but last in tool(), where the long text is easiest to read. Rows with the same R hold the
  // same schema address, so a change to DeckParams reaches deck_state, deck_play and the other
  // tools built on it. The last two values are adjacent booleans, so their order matters. A Read
  // tool such as library_search gets true, false; a Perform tool such as deck_play gets false,
  // false; a Manage tool such as playlist_create gets false, true.
  return McpToolEntry{name, description, &schema_object<R>, validate, tier, tier == ToolTier::Read,
                      tier == ToolTier::Manage};
}

// For tools that report state or evaluate a query, crate_query among them, which runs rules
// without storing a crate. The tier can't be told from a row's position, since record_status,
// voice_status and autopilot_status stand further down beside their families. Nor does the record
// tell it: ReadOptions also serves autopilot_stop, autopilot_skip and prep_duplicates_scan_start,
// which are Perform.
constexpr ToolTier kRead = ToolTier::Read;
// For tools that act on the running booth or start and stop background work. It sets neither of
// the two derived flags. The tier doesn't mean that nothing lasting happens: by their own
// descriptions, prep_enrich_start may overwrite existing tags, record_start produces files, and
// deck_hot_cue slots survive a restart. The rows of this tier take v_args or a validator of their
// own, never v_confirm.
constexpr ToolTier kPerform = ToolTier::Perform;
// For tools that edit playlists, crates, track tags and colors, settings, the stored API key and
// output devices, and for the recording_start, recording_stop and recording_cancel family;
// record_start and record_stop are Perform instead. The rows of this tier use v_confirm or a
// dedicated validator, and none uses plain v_args. A new Manage tool should follow that, because
// the tier passed to tool() doesn't choose the validator.
constexpr ToolTier kManage = ToolTier::Manage;

}  // namespace

// constinit makes the compiler reject the table unless it is fully built at compile time, so code
// running during static initialization can already read it. kToolCount must change with the rows:
// too many rows don't compile, but the array's size alone doesn't reject too few. The outer braces
// are for std::array, the inner for the array it wraps. Names and descriptions are views of string
// literals, which live as long as the program. Adjacent literals are joined with nothing between
// them, so each piece of a description that continues needs its own trailing space.
constinit const std::array<McpToolEntry, kToolCount> McpToolCatalog{{
    tool<LibrarySearchParams>("library_search", kRead, &v_args<LibrarySearchParams>,
                "Search the library with the existing full-text search path."),
    tool<mp::LibraryAllParams>("library_all", kRead, &v_args<mp::LibraryAllParams>,
                "Page through the whole library ordered by artist/album: {total, offset, limit, count, tracks}. "
                "Default limit 200 (max 1000); walk offsets until count == 0. Use library_search for queries."),
    tool<mp::TrackByPathParams>("track_by_path", kRead, &v_args<mp::TrackByPathParams>,
                "Look up the library row for an absolute file path: {track: {...}|null}. Hydrates metadata for "
                "tracks loaded by any surface (UI, MIDI, MCP)."),
    tool<AnalysisTrackParams>("analysis_track", kRead, &v_args<AnalysisTrackParams>,
                "Read a track's analysis metadata from the library database."),
    tool<mp::CamelotForKeyParams>("camelot_for_key", kRead, &v_args<mp::CamelotForKeyParams>,
                "Camelot wheel code + color for a musical key string (e.g. 'A Minor' -> 8A). Both fields are "
                "null when the key cannot be mapped. Pure lookup: no engine, no database."),
    tool<DeckParams>("deck_state", kRead, &v_args<DeckParams>,
                "Read the current deck state, including position and sync state."),
    tool<DeckParams>("deck_loop_state", kRead, &v_args<DeckParams>,
                "Read a deck's loop mirror: {enabled, beats, start_s, end_s} in current-buffer seconds (the "
                "deck-position / deck_seek domain). Reflects loops engaged by any face (UI, MIDI, deck_loop)."),
    tool<DeckParams>("deck_hot_cues", kRead, &v_args<DeckParams>,
                "List a deck's SET hot cues as [{slot: 1-8, position_seconds}] ascending; slots absent from the "
                "list are empty. position_seconds is SOURCE-domain (survives keylock re-stretches) — the same "
                "value deck_hot_cue set/jump report."),
    tool<mp::DeckWaveformParams>("deck_waveform", kRead, &v_args<mp::DeckWaveformParams>,
                "Downsample a loaded deck's decoded audio into peak bins (0..1) for waveform rendering: {bins[], "
                "count, sample_rate, frames, bpm, first_beat_offset_seconds}. bins clamps to 16-2000 (default "
                "400). Computed control-side from the already-decoded samples."),
    tool<mp::StemStatusParams>("stem_status", kRead, &v_args<mp::StemStatusParams>,
                "Per-deck stem lane state: {deck, has_stems, enabled, stems: [{name, gain, kill} x4]} in "
                "vocals/drums/bass/other order. has_stems=false means the loaded track hasn't been separated yet "
                "— run prep_separate_start to generate stems; gains/kills only shape the audio when has_stems "
                "is true AND enabled is true."),
    tool<ReadOptions>("mixer_state", kRead, &v_args<ReadOptions>,
                "Read the current mixer state."),
    tool<ReadOptions>("effects_state", kRead, &v_args<ReadOptions>,
                "Read the shared FX bus state: {enabled, filter, delay, reverb}. ONE unit chain serves BOTH "
                "decks. Per-deck EQ lives in the deck params (read session_now), not here. Null fields + error "
                "when the engine is not running."),
    tool<ReadOptions>("vu_stats", kRead, &v_args<ReadOptions>,
                "Read realtime VU and engine stats."),
    tool<ReadOptions>("session_now", kRead, &v_args<ReadOptions>,
                "Read the currently active booth snapshot."),
    tool<ReadOptions>("output_devices", kRead, &v_args<ReadOptions>,
                "List selectable output devices ({name, is_default}) plus the persisted master/cue choices (null "
                "= system default) and the LIVE resolved device names from engine stats."),
    tool<ReadOptions>("recording_state", kRead, &v_args<ReadOptions>,
                "Read the recorder state: {is_recording, output_path, sample_rate, samples_written, "
                "duration_seconds}."),
    tool<ReadOptions>("midi_status", kRead, &v_args<ReadOptions>,
                "Full MIDI panorama: present ports with their resolutions (devices), loadable maps with "
                "tested/source flags (maps), the mappings directory, the learn-session state, and legacy "
                "connected/bundled/available lists. Auto-detect matches port names against each map's [device] "
                "name_patterns; a per-port override set via midi_load_map always wins."),
    tool<ReadOptions>("midi_devices", kRead, &v_args<ReadOptions>,
                "Present MIDI input ports and how each resolved: {devices: [{id, name, connected, map, map_file, "
                "map_source, tested, unsupported_reason, override}], learn}. connected=false with a null map "
                "means no mapping claims that port (use midi_load_map); unsupported_reason explains hardware "
                "that cannot speak MIDI (e.g. Kontrol S4 MK3)."),
    tool<ReadOptions>("midi_maps_list", kRead, &v_args<ReadOptions>,
                "Every loadable controller map (bundled + user): {maps: [{file, device_name, source: "
                "bundled|user_override|user, tested, version, mappings, unsupported_reason, author, path}], "
                "mappings_dir}. tested=true means verified on real hardware; user maps beat bundled maps when "
                "both match a port."),
    tool<mp::SettingsGetParams>("settings_get", kRead, &v_args<mp::SettingsGetParams>,
                "Read a persisted application setting by key: {key, value|null}. Secret-bearing keys (e.g. "
                "acoustid_api_key) always read as null — secrets live in the keychain, never the settings "
                "table."),
    tool<mp::PrepJobIdParams>("prep_job_status", kRead, &v_args<mp::PrepJobIdParams>,
                "Status for a prep job id: {job_id, kind, state: running|done|cancelled|failed, done, total, "
                "current, errors (first 100), error_count, succeeded, skipped}. Poll after any prep_*_start."),
    tool<ReadOptions>("prep_active_job", kRead, &v_args<ReadOptions>,
                "{job_id: n|null} for the currently running prep job. Re-attach after a reconnect — the job "
                "registry, not the client, owns job lifetime."),
    tool<ReadOptions>("prep_library_stats", kRead, &v_args<ReadOptions>,
                "Prep dashboard counters: {total, missing_bpm, missing_key, missing_fingerprint, unenriched, "
                "missing_art}."),
    tool<ReadOptions>("prep_duplicate_groups", kRead, &v_args<ReadOptions>,
                "Pending duplicate groups with full member track records: {count, groups: [{id, status, "
                "classification, confidence, similarity, representative_track_id, tracks[]}]}. Run "
                "prep_duplicates_scan_start first."),
    tool<ReadOptions>("prep_acoustid_key_status", kRead, &v_args<ReadOptions>,
                "{present: bool, source: keychain|legacy_db|env|built-in} — which AcoustID API key enrichment "
                "will use. A registered Torvex DJ application key ships built in (present is always true); a "
                "user key from keychain/legacy DB/env overrides it. The key VALUE is never returned by any tool "
                "or resource."),
    tool<ReadOptions>("playlist_list", kRead, &v_args<ReadOptions>,
                "All playlists with track counts: {count, playlists: [{id, name, description, is_smart, "
                "track_count}]}. Smart playlists are rule-driven and read-only via MCP."),
    tool<mp::PlaylistIdOnlyParams>("playlist_tracks", kRead, &v_args<mp::PlaylistIdOnlyParams>,
                "A playlist's tracks: {playlist_id, count, tracks}. Manual playlists return stored order; smart "
                "playlists evaluate their rules live."),
    tool<ReadOptions>("crate_list", kRead, &v_args<ReadOptions>,
                "The full crate tree, depth-first: {count, crates: [{id, name, parent_id, depth, color, "
                "is_smart, track_count, has_rules}]}. Crates nest; smart-crate counts are evaluated live from "
                "their rules."),
    tool<mp::CrateTracksParams>("crate_tracks", kRead, &v_args<mp::CrateTracksParams>,
                "A crate's tracks: {crate_id, name, is_smart, recursive, count, tracks}. Manual crates return "
                "stored (drag) order; smart crates evaluate their rules LIVE. recursive=true unions the whole "
                "subtree, deduped."),
    tool<mp::CrateQueryParams>("crate_query", kRead, &v_crate_query,
                "Evaluate a structured smart-crate rules AST against the library WITHOUT creating anything: "
                "{total, count, limit, tracks}. DETERMINISTIC — you translate intent into rules (fields: bpm, "
                "key, camelot [equals|in|compatible_with], tag, genre, energy, duration, play_count, loudness "
                "(LUFS), date_added, ...; groups AND/OR, not); the engine only evaluates. Preview rules here "
                "before crate_create."),
    tool<ReadOptions>("tag_list", kRead, &v_args<ReadOptions>,
                "All free-form library tags with usage counts, most-used first: {count, tags: [{id, name, color, "
                "track_count}]}. Tag names are case-insensitive (stored lowercased)."),
    tool<mp::MidiLoadMapParams>("midi_load_map", kPerform, &v_midi_load_map,
                "Pin a controller map to a MIDI port (persisted per port; always beats auto-detect): map = a "
                "device_name/file name from midi_maps_list, an absolute .toml path (validated + imported first, "
                "never overwriting), 'none' to unmap the port, or 'auto' to return to auto-detect. device "
                "defaults to the sole present port."),
    tool<mp::MidiLearnParams>("midi_learn", kPerform, &v_midi_learn,
                "MIDI-learn session (shared with the Settings Learn sheet): mode=start arms capture (optionally "
                "scoped to device); next waits up to waitMs and returns the captured control descriptor "
                "(channel/type/number/value shape); assign binds action (map-TOML shape) to the captured or "
                "explicit control, writing a user overlay map that loads immediately; stop ends the session; "
                "status reports it. In-scope events are captured, never performed."),
    tool<mp::ScratchPatternParams>("scratch_pattern", kPerform, &v_args<mp::ScratchPatternParams>,
                "Trigger an engine-performed, sample-accurate scratch pattern. The schedule is built "
                "control-side and starts on the next beat grid when quantize=true; use it as a phrase-armed "
                "transition garnish, never as a hand-gesture substitute."),
    tool<DeckPathParams>("deck_load", kPerform, &v_args<DeckPathParams>,
                "Load a track into a deck without bypassing the validated audio loader."),
    tool<DeckParams>("deck_play", kPerform, &v_args<DeckParams>,
                "Start playback on a deck."),
    tool<DeckParams>("deck_pause", kPerform, &v_args<DeckParams>,
                "Pause playback on a deck."),
    tool<DeckParams>("deck_stop", kPerform, &v_args<DeckParams>,
                "Stop playback on a deck."),
    tool<DeckSeekParams>("deck_seek", kPerform, &v_args<DeckSeekParams>,
                "Seek a deck in seconds."),
    tool<DeckRateParams>("deck_rate", kPerform, &v_args<DeckRateParams>,
                "Set deck varispeed ratio."),
    tool<mp::DeckTempoRangeParams>("deck_tempo_range", kPerform, &v_args<mp::DeckTempoRangeParams>,
                "Set a deck's tempo (varispeed) range: \"8\", \"16\", or \"50\" percent. The deck's current rate "
                "re-clamps into the new window, and deck_rate values clamp to it."),
    tool<DeckEnabledParams>("deck_keylock", kPerform, &v_args<DeckEnabledParams>,
                "Toggle keylock on a deck."),
    tool<DeckEnabledParams>("deck_sync", kPerform, &v_args<DeckEnabledParams>,
                "Set beat-sync on a deck. Declarative: enabled=true engages sync (tempo-match + phase-lock to "
                "the other deck), enabled=false returns the deck to its own rate. Read deck_state to confirm."),
    tool<DeckLoopParams>("deck_loop", kPerform, &v_deck_loop,
                "Engage or disengage a beat-aligned loop. enabled=true with beats loops N musical beats snapped "
                "to the beatgrid from the current position; enabled=false clears the loop. Requires a loaded "
                "track with known BPM to engage."),
    tool<DeckHotCueParams>("deck_hot_cue", kPerform, &v_args<DeckHotCueParams>,
                "Hot-cue slots 1-8 per deck: action=set stores the current position, action=jump seeks to the "
                "stored position (5 ms micro-fade), action=clear empties the slot. Slots persist across app "
                "restarts."),
    tool<mp::DeckEqParams>("deck_eq", kPerform, &v_args<mp::DeckEqParams>,
                "Set a deck's 3-band EQ gain: band low|mid|high, value 0.0-1.0 with 0.5 = flat (engine clamps). "
                "Per-deck — the same engine store the UI knobs and MIDI drive. A kill on the same band mutes "
                "it regardless of this value."),
    tool<mp::DeckEqKillParams>("deck_eq_kill", kPerform, &v_args<mp::DeckEqKillParams>,
                "Toggle a deck's EQ kill switch for band low|mid|high: enabled=true fully mutes the band "
                "(classic kill), false restores the band's gain value."),
    tool<mp::StemSetLevelParams>("stem_set_level", kPerform, &v_args<mp::StemSetLevelParams>,
                "Set a deck's stem lane level: stem vocals|drums|bass|other, value 0.0-1.0 with 1.0 = full "
                "(engine clamps). Only audible when the loaded track has stems (stem_status has_stems) and stems "
                "are enabled. A kill on the same lane mutes it regardless of this value."),
    tool<mp::StemKillParams>("stem_kill", kPerform, &v_args<mp::StemKillParams>,
                "Toggle a deck's stem lane kill switch: enabled=true fully mutes the lane regardless of its "
                "level — the agent-facing move for stem-swap blends (e.g. kill deck A vocals while deck B "
                "vocals ride in); false restores the lane's level."),
    tool<mp::FxFilterParams>("fx_filter", kPerform, &v_fx_filter,
                "Partial-update the DJ filter (state-variable LPF/HPF/BPF ahead of delay/reverb). Only provided "
                "fields change. SHARED FX BUS: one filter/delay/reverb chain serves BOTH decks, so changes "
                "affect deck A and B alike. Returns the unit's post-update state."),
    tool<mp::FxDelayParams>("fx_delay", kPerform, &v_fx_delay,
                "Partial-update the FX delay: timeMs 1-2000, feedback 0-0.95, mix 0-1 (engine clamps). Only "
                "provided fields change. SHARED FX BUS: applies to BOTH decks. Returns the unit's post-update "
                "state."),
    tool<mp::FxReverbParams>("fx_reverb", kPerform, &v_fx_reverb,
                "Partial-update the FX reverb: mix, roomSize, damping all 0-1 (engine clamps). Only provided "
                "fields change. SHARED FX BUS: applies to BOTH decks. Returns the unit's post-update state."),
    tool<mp::FxSetParams>("fx_set", kPerform, &v_fx_set,
                "Generic FX move writer. deck selects the beat clock for beat-synced timing; effect selects "
                "filter|echo|delay|reverb|flanger|phaser|roll|gater. The current bus remains shared, so routing "
                "stays booth-global even when timing derives from one deck."),
    tool<mp::FxTriggerParams>("fx_trigger", kPerform, &v_fx_trigger,
                "Named DJ-style FX macros on the shared bus: echo_out, filter_sweep_in, punch_out, roll_fill, "
                "gate_chop. deck selects the beat clock; enabled=false clears the macro-owned units back to "
                "neutral."),
    tool<ClipLoadParams>("clip_load", kPerform, &v_clip_load,
                "Load an audio file into sampler clip slot 0-15 (decoded, resampled to the engine rate, "
                "best-effort BPM analysis — this call blocks for the decode). Returns the slot's state JSON."),
    tool<ClipSlotOnlyParams>("clip_launch", kPerform, &v_clip_slot,
                "Fire sampler clip slot 0-15 at full gain through the engine's launch path: the slot's play mode "
                "and the global quantize decide instant fire vs beat-armed, and launching an active toggle_loop "
                "slot stops it. Read clips://grid to confirm state."),
    tool<ClipSlotOnlyParams>("clip_stop", kPerform, &v_clip_slot,
                "Unconditionally stop sampler clip slot 0-15 with a declick fade (also disarms a quantize-armed "
                "slot)."),
    tool<ClipSlotOnlyParams>("clip_clear", kPerform, &v_clip_slot,
                "Unload sampler clip slot 0-15's audio (declick-faded if playing; freed off the render thread). "
                "The slot's name/color/volume/pitch/mode configuration is kept and the cleared state persists. "
                "Returns the slot's state JSON."),
    tool<ClipsSetParams>("clips_set", kPerform, &v_clips_set,
                "Partially update a sampler clip slot's config: volume, pitchSemitones, mode, name, colorIndex. "
                "Omitted fields are unchanged; changes apply live to a playing clip. Returns the updated slot "
                "JSON."),
    tool<ClipsQuantizeParams>("clips_quantize", kPerform, &v_args<ClipsQuantizeParams>,
                "Set the sampler panel's GLOBAL launch quantization: off (fire instantly), beat, bar, or phrase "
                "(arm against the playing reference deck's beatgrid)."),
    tool<mp::ClipsBusGainParams>("clips_bus_gain", kPerform, &v_args<mp::ClipsBusGainParams>,
                "Set the sampler clip bus gain 0.0-1.0, applied post-crossfader (engine clamps). Persists across "
                "restarts."),
    tool<MixerCrossfaderParams>("mixer_crossfader", kPerform, &v_args<MixerCrossfaderParams>,
                "Set the crossfader position."),
    tool<mp::MixerCrossfaderCurveParams>("mixer_crossfader_curve", kPerform, &v_args<mp::MixerCrossfaderCurveParams>,
                "Set the crossfader curve: linear, smooth (constant-power, the default), or sharp (scratch cut)."),
    tool<MixerDeckVolumeParams>("mixer_deck_volume", kPerform, &v_args<MixerDeckVolumeParams>,
                "Set deck volume."),
    tool<MixerDeckGainParams>("mixer_deck_gain", kPerform, &v_args<MixerDeckGainParams>,
                "Set deck gain in dB."),
    tool<MixerDeckTrimParams>("mixer_deck_trim", kPerform, &v_args<MixerDeckTrimParams>,
                "Set deck trim in dB."),
    tool<MixerDeckCueParams>("mixer_headphone_cue", kPerform, &v_args<MixerDeckCueParams>,
                "Toggle headphone cue routing for a deck."),
    tool<mp::MixerCueMixParams>("mixer_cue_mix", kPerform, &v_args<mp::MixerCueMixParams>,
                "Set the headphone cue/master blend for the cue output: 0.0 = cue only, 1.0 = master only "
                "(engine clamps)."),
    tool<MixerMasterVolumeParams>("mixer_master_volume", kPerform, &v_args<MixerMasterVolumeParams>,
                "Set the LIVE master output volume (0.0-1.0). This drives the realtime engine immediately — "
                "use this, not settings_set, to change how loud the booth is."),
    tool<mp::PrepImportStartParams>("prep_import_start", kPerform, &v_prep_import,
                "Start a background library import scanning the given ABSOLUTE folder paths recursively for "
                "audio files; already-imported files count as skips. Returns {job_id, kind} — poll "
                "prep_job_status. One prep job runs at a time."),
    tool<mp::PrepOnlyMissingParams>("prep_analyze_start", kPerform, &v_args<mp::PrepOnlyMissingParams>,
                "Start background BPM + key + energy analysis. onlyMissing=true (default) limits to tracks "
                "missing any of the three; false (re)analyzes the whole library. Returns {job_id, kind}; one "
                "prep job at a time."),
    tool<mp::PrepOnlyMissingParams>("prep_fingerprint_start", kPerform, &v_args<mp::PrepOnlyMissingParams>,
                "Start background Chromaprint fingerprinting via the bundled fpcalc sidecar. onlyMissing=true "
                "(default) skips already-fingerprinted tracks. Returns {job_id, kind}; one prep job at a time."),
    tool<mp::PrepOnlyMissingParams>("prep_separate_start", kPerform, &v_args<mp::PrepOnlyMissingParams>,
                "Start background stem separation (vocals/drums/bass/other) into the on-disk cache; separated "
                "tracks load their stems on every deck load and enable stem_* tools + stem-swap transitions. "
                "onlyMissing=true (default) skips tracks already separated with the current model; false "
                "re-separates everything. Long-running (GPU inference ~1/3 of track length per track). Returns "
                "{job_id, kind}; one prep job at a time."),
    tool<mp::PrepOnlyMissingParams>("prep_enrich_start", kPerform, &v_args<mp::PrepOnlyMissingParams>,
                "Start background AcoustID -> MusicBrainz metadata enrichment for fingerprinted tracks. Uses the "
                "configured AcoustID key (a built-in Torvex DJ application key by default — see "
                "prep_acoustid_key_status) and MAY overwrite existing tags with MusicBrainz data. Returns "
                "{job_id, kind}."),
    tool<ReadOptions>("prep_duplicates_scan_start", kPerform, &v_args<ReadOptions>,
                "Start a library-wide duplicate scan (fingerprint threshold 0.92). Replaces the previous scan's "
                "pending results. Returns {job_id, kind}; read prep_duplicate_groups when done."),
    tool<mp::PrepJobIdParams>("prep_job_cancel", kPerform, &v_args<mp::PrepJobIdParams>,
                "Request cancellation of a prep job; the worker checks between items and winds down as "
                "'cancelled' shortly after. Idempotent for finished jobs."),
    tool<mp::PrepDuplicateDismissParams>("prep_duplicates_dismiss", kPerform, &v_args<mp::PrepDuplicateDismissParams>,
                "Mark a duplicate group 'not duplicates': it leaves the pending list and no tracks/files are "
                "touched. A fresh duplicate scan starts over."),
    tool<PlaylistCreateParams>("playlist_create", kManage, &v_confirm<PlaylistCreateParams>,
                "Create a manual playlist."),
    tool<PlaylistRenameParams>("playlist_rename", kManage, &v_confirm<PlaylistRenameParams>,
                "Rename a MANUAL playlist. Smart playlists are rule-driven and read-only via MCP."),
    tool<PlaylistDeleteParams>("playlist_delete", kManage, &v_confirm<PlaylistDeleteParams>,
                "Delete a MANUAL playlist. Smart playlists are rejected — deleting one would destroy its rules "
                "definition, which nothing on this surface can rebuild."),
    tool<mp::PlaylistTrackIdsParams>("playlist_add_tracks", kManage, &v_playlist_track_ids,
                "Append tracks to a MANUAL playlist (duplicates within the playlist are ignored by the "
                "database). Smart playlists are rejected."),
    tool<mp::PlaylistTrackIdsParams>("playlist_remove_tracks", kManage, &v_playlist_track_ids,
                "Remove tracks from a MANUAL playlist. Smart playlists are rejected."),
    tool<mp::PlaylistReorderParams>("playlist_reorder", kManage, &v_confirm<mp::PlaylistReorderParams>,
                "Apply a full reorder to a MANUAL playlist: orderedTrackIds must be the playlist's EXACT member "
                "set in the new order (position = index). Partial or padded lists are rejected."),
    tool<mp::CrateCreateParams>("crate_create", kManage, &v_crate_create,
                "Create a crate. Optional: parentCrateId to nest, color 1-7, rules (a crate_query AST) to make "
                "it SMART — smart crates evaluate their rules live and reject manual membership edits. Returns "
                "{crate_id, is_smart}."),
    tool<mp::CrateUpdateParams>("crate_update", kManage, &v_crate_update,
                "Partial crate update: name, parentCrateId (move, cycle-guarded) or moveToRoot, color (1-7; 0 "
                "clears), rules (replace a SMART crate's AST — manual crates reject rules). At least one field "
                "required."),
    tool<mp::CrateDeleteParams>("crate_delete", kManage, &v_confirm<mp::CrateDeleteParams>,
                "Delete a crate. Children re-parent to the deleted crate's parent; tracks stay in the library "
                "(only the container goes away)."),
    tool<mp::CrateEditTracksParams>("crate_edit_tracks", kManage, &v_crate_edit_tracks,
                "Add or remove tracks on a MANUAL crate (action: add|remove). Smart crates are rejected — "
                "change their rules instead (crate_update)."),
    tool<mp::TrackTagParams>("track_tag", kManage, &v_track_tag,
                "Add or remove free-form tags on a track (action: add|remove). Adding creates tags that don't "
                "exist (names are case-insensitive). Returns the track's resulting tag list."),
    tool<mp::TrackColorParams>("track_set_color", kManage, &v_confirm<mp::TrackColorParams>,
                "Set a track's color label 1-7 (red, orange, yellow, green, blue, purple, pink); omit color to "
                "clear the label."),
    tool<mp::PrepDuplicateResolveParams>("prep_duplicates_resolve", kManage, &v_confirm<mp::PrepDuplicateResolveParams>,
                "Resolve a duplicate group keeping keepTrackId. DEFAULT-SAFE: deleteFiles=false (the default) "
                "removes the losers' LIBRARY ROWS ONLY — files on disk are never touched. deleteFiles=true "
                "moves losers' files to .torvex-trash/<stamp>/ under the app-data dir (trash, never a hard "
                "delete). Partial failures keep the group pending; retrying is safe."),
    tool<mp::PrepSetAcoustidKeyParams>("prep_set_acoustid_key", kManage, &v_acoustid_set,
                "Store the AcoustID API key in the macOS keychain (shared with both app faces) and clear any "
                "legacy plaintext copy from the settings table. WRITE-ONLY: the value is never echoed back and "
                "no tool returns it."),
    tool<SettingsSetParams>("settings_set", kManage, &v_confirm<SettingsSetParams>,
                "Change an application setting."),
    tool<mp::SetOutputDeviceParams>("set_output_device", kManage, &v_confirm<mp::SetOutputDeviceParams>,
                "Persist + apply the MASTER output device by name (pick from output_devices). Applying rebuilds "
                "the live stream — expect a brief audible gap. name=null clears the persisted choice: the live "
                "stream keeps playing on its current device and the next app boot uses the system default. Every "
                "app boot re-applies the persisted choice."),
    tool<mp::SetOutputDeviceParams>("set_cue_device", kManage, &v_confirm<mp::SetOutputDeviceParams>,
                "Persist + apply the headphone CUE output device by name. name=null removes the cue device (cue "
                "routing falls back to none). Brief stream-rebuild gap on the cue output; the persisted choice "
                "is re-applied on every app boot."),
    tool<RecordingStartParams>("recording_start", kManage, &v_confirm<RecordingStartParams>,
                "Start a recording to a WAV file."),
    tool<RecordingStopParams>("recording_stop", kManage, &v_confirm<RecordingStopParams>,
                "Stop the active recording."),
    tool<RecordingStopParams>("recording_cancel", kManage, &v_confirm<RecordingStopParams>,
                "Cancel the active recording and DISCARD the partial WAV file (recording_stop keeps it)."),
    tool<mp::RecordStartParams>("record_start", kPerform, &v_record_start,
                "Record the SET: capture the engine's master bus to a 24-bit 48 kHz WAV with automatic chapters "
                "(deck loads going audible + autopilot transition midpoints become track boundaries; MC "
                "announces become named markers). Finalize writes embedded ID3 CHAP/CTOC chapters plus .cue and "
                "YouTube-timestamps .txt sidecars. Options: format 'wav' (default) or 'wav+aac' (adds a "
                "background .m4a encode), title. One recording at a time; prefer this over the legacy "
                "recording_* tools."),
    tool<mp::RecordStopParams>("record_stop", kPerform, &v_args<mp::RecordStopParams>,
                "Stop the active set recording: drains the capture ring, finalizes the WAV, embeds ID3 chapters, "
                "writes the .cue/.txt sidecars, stores the session, and (for wav+aac) kicks the background .m4a "
                "encode. Returns the summary {output_path, duration_ms, chapters, markers, cue_path, txt_path, "
                "dropped_frames}. Optional title names the set at the last moment."),
    tool<ReadOptions>("record_status", kRead, &v_args<ReadOptions>,
                "Read the set-recording state: {is_recording, session_id, title, output_path, format, "
                "elapsed_ms, frames, dropped_frames, level, chapter_count} — or {is_recording: false}. `level` "
                "is the writer-side peak meter (0-1); dropped_frames should stay 0."),
    tool<mp::AnnounceParams>("announce", kPerform, &v_announce,
                "Speak over the mix like a radio DJ (auto-ducks the music). Keep lines short and hype. The text "
                "is synthesized with the configured voice (Settings > Voice), played on a free sampler pad (pad "
                "16/B preferred, never stealing a user clip), and both deck volumes duck to the configured duck "
                "level (settings key announce.duck_level, default 20%) until the line ends — unless the human "
                "moves a fader, which always wins. Returns {job}; poll voice_status {jobId} until phase is "
                "done/failed. Options: voice override, duck=false to skip ducking, gain 0-1."),
    tool<mp::VoiceStatusParams>("voice_status", kRead, &v_args<mp::VoiceStatusParams>,
                "Read the announcement/TTS state: {config: {provider, endpoint, voice, speed, model, "
                "key_present}, job: {job, phase: queued|synthesizing|playing|done|failed|cancelled|unknown, "
                "slot, error}|null}. jobId picks a specific announce job; omitted = the most recent one. The API "
                "key is never included."),
    tool<ReadOptions>("autopilot_status", kRead, &v_args<ReadOptions>,
                "Autopilot set snapshot: {state: off|planning|playing|paused, phase: "
                "cruising|preparing|transitioning|null, energy_arc, announce, announce_style, current, next, "
                "next_loaded, remaining_seconds, paused_reason, history_track_ids, queue_override_remaining, "
                "transitions_done, log[]}. Poll this while a set runs; the log is the command trace."),
    tool<mp::AutopilotStartParams>("autopilot_start", kPerform, &v_args<mp::AutopilotStartParams>,
                "Engage the autopilot: it picks harmonically/BPM-compatible tracks and performs phrase-aligned "
                "bass-swap crossfades on its own. Use it to RUN A SET hands-free; keep using the manual "
                "deck/mixer tools when the human (or you) is actively mixing — any manual "
                "volume/crossfader/transport move while engaged PAUSES the autopilot. Also resumes a paused set. "
                "Options: energyArc, announce, announceStyle, queueTrackIds (all optional; omitted = persisted "
                "settings)."),
    tool<ReadOptions>("autopilot_stop", kPerform, &v_args<ReadOptions>,
                "Disengage the autopilot. The music keeps playing — this hands the decks back without stopping "
                "the room."),
    tool<ReadOptions>("autopilot_skip", kPerform, &v_args<ReadOptions>,
                "Throw away the autopilot's planned next track and pick again (ignored mid-crossfade). Use after "
                "a bad pick; use autopilot_status to see what is queued."),
}};

}  // namespace torvex::mcp
