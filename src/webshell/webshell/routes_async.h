#pragma once

// The bodies of the shell's asynchronous commands, one per command, which
// LegacyInvokeHandler runs on an executor task; each answers on that task.
//
// A body takes the managed state its operation works on first (the mixer,
// effects, loop, recording, search and MusicBrainz states; an unregistered
// one rejects "state not managed for field `<param>` on command `<cmd>`"),
// then reads its JSON arguments with ArgReader in the order the command
// declares them, runs the command layer's operation and answers its value
// or its text unchanged. export_library reads its configuration before it
// looks for the shared library. The album-art and MCP commands find their
// states themselves and answer their layers' texts when there are none; the
// MCP commands are the shell's own MCP server's (shell_mcp).
//
// Threads: a body blocks its task's thread (file I/O, analysis, network,
// a state's lock); it never runs on the front end's thread. Calls run side
// by side and meet only at their states' locks.

#include "shell_handle/shell_handle.h"
#include "webshell/invocation.h"

namespace torvex::webshell::routes {

// ---- Mixer (MixerState)
void route_set_crossfader_position(const ShellHandle& shell, Invocation& call);
void route_set_crossfader_curve(const ShellHandle& shell, Invocation& call);
void route_set_deck_volume(const ShellHandle& shell, Invocation& call);
void route_set_deck_gain(const ShellHandle& shell, Invocation& call);
void route_set_deck_trim(const ShellHandle& shell, Invocation& call);
void route_toggle_headphone_cue(const ShellHandle& shell, Invocation& call);
void route_set_master_volume(const ShellHandle& shell, Invocation& call);
void route_set_master_cue_mix(const ShellHandle& shell, Invocation& call);
void route_get_mixer_state(const ShellHandle& shell, Invocation& call);
void route_get_vu_levels(const ShellHandle& shell, Invocation& call);

// ---- Effects (EffectsEngineState)
void route_set_eq_band(const ShellHandle& shell, Invocation& call);
void route_set_eq_gain(const ShellHandle& shell, Invocation& call);
void route_set_eq_kill(const ShellHandle& shell, Invocation& call);
void route_toggle_eq_kill(const ShellHandle& shell, Invocation& call);
void route_toggle_effect(const ShellHandle& shell, Invocation& call);
void route_set_reverb_parameter(const ShellHandle& shell, Invocation& call);
void route_set_reverb(const ShellHandle& shell, Invocation& call);
void route_set_delay_parameter(const ShellHandle& shell, Invocation& call);
void route_set_delay(const ShellHandle& shell, Invocation& call);
void route_set_filter(const ShellHandle& shell, Invocation& call);
void route_set_filter_cutoff(const ShellHandle& shell, Invocation& call);
void route_set_filter_resonance(const ShellHandle& shell, Invocation& call);
void route_set_effects_enabled(const ShellHandle& shell, Invocation& call);
void route_get_effects_state(const ShellHandle& shell, Invocation& call);
void route_save_effects_preset(const ShellHandle& shell, Invocation& call);
void route_load_effects_preset(const ShellHandle& shell, Invocation& call);
void route_list_effects_presets(const ShellHandle& shell, Invocation& call);
void route_delete_effects_preset(const ShellHandle& shell, Invocation& call);

// ---- Loops (LoopState)
void route_set_loop_region(const ShellHandle& shell, Invocation& call);
void route_toggle_loop(const ShellHandle& shell, Invocation& call);
void route_set_auto_loop(const ShellHandle& shell, Invocation& call);
void route_clear_loop(const ShellHandle& shell, Invocation& call);
void route_get_loop_state(const ShellHandle& shell, Invocation& call);
void route_cache_beatgrid_for_loop(const ShellHandle& shell, Invocation& call);

// ---- Cue points
void route_generate_auto_cues(const ShellHandle& shell, Invocation& call);

// ---- Beat grids
void route_generate_beatgrid_cmd(const ShellHandle& shell, Invocation& call);
void route_generate_library_beatgrids(const ShellHandle& shell, Invocation& call);
void route_get_beatgrid_stats(const ShellHandle& shell, Invocation& call);
void route_get_beatgrid_cmd(const ShellHandle& shell, Invocation& call);

// ---- Waveforms
void route_generate_library_waveforms(const ShellHandle& shell, Invocation& call);

// ---- Recording (RecordingState)
void route_start_recording(const ShellHandle& shell, Invocation& call);
void route_stop_recording(const ShellHandle& shell, Invocation& call);
void route_get_recording_state(const ShellHandle& shell, Invocation& call);
void route_cancel_recording(const ShellHandle& shell, Invocation& call);

// ---- Analysis
void route_analyze_track(const ShellHandle& shell, Invocation& call);
void route_analyze_library(const ShellHandle& shell, Invocation& call);
void route_get_tracks_by_bpm_range(const ShellHandle& shell, Invocation& call);
void route_get_tracks_by_energy_range(const ShellHandle& shell, Invocation& call);
void route_get_tracks_by_key(const ShellHandle& shell, Invocation& call);
void route_get_harmonic_matches(const ShellHandle& shell, Invocation& call);
void route_get_analysis_stats(const ShellHandle& shell, Invocation& call);
void route_detect_track_bpm(const ShellHandle& shell, Invocation& call);
void route_detect_track_key(const ShellHandle& shell, Invocation& call);

// ---- Auto-DJ
void route_get_auto_dj_suggestions(const ShellHandle& shell, Invocation& call);
void route_record_track_play(const ShellHandle& shell, Invocation& call);
void route_start_auto_dj_session(const ShellHandle& shell, Invocation& call);
void route_get_auto_dj_session_history(const ShellHandle& shell, Invocation& call);
void route_clear_play_history(const ShellHandle& shell, Invocation& call);
void route_get_auto_dj_stats(const ShellHandle& shell, Invocation& call);
void route_get_recent_plays(const ShellHandle& shell, Invocation& call);

// ---- Search
void route_execute_search(const ShellHandle& shell, Invocation& call);
void route_save_search(const ShellHandle& shell, Invocation& call);
void route_get_saved_searches(const ShellHandle& shell, Invocation& call);
void route_delete_saved_search(const ShellHandle& shell, Invocation& call);
void route_increment_search_use_count(const ShellHandle& shell, Invocation& call);
void route_get_search_history(const ShellHandle& shell, Invocation& call);
void route_clear_search_history(const ShellHandle& shell, Invocation& call);
void route_clear_search_cache(const ShellHandle& shell, Invocation& call);
void route_validate_search_query(const ShellHandle& shell, Invocation& call);

// ---- Duplicates
void route_scan_for_duplicates(const ShellHandle& shell, Invocation& call);
void route_get_duplicate_groups(const ShellHandle& shell, Invocation& call);
void route_resolve_duplicate_group(const ShellHandle& shell, Invocation& call);
void route_dismiss_duplicate_group(const ShellHandle& shell, Invocation& call);
void route_get_duplicate_stats(const ShellHandle& shell, Invocation& call);
void route_get_duplicate_group_details(const ShellHandle& shell, Invocation& call);
void route_clear_duplicate_results(const ShellHandle& shell, Invocation& call);

// ---- Album art (AlbumArtState)
void route_extract_and_cache_art(const ShellHandle& shell, Invocation& call);
void route_get_album_art_path(const ShellHandle& shell, Invocation& call);
void route_cache_library_art(const ShellHandle& shell, Invocation& call);
void route_cleanup_album_art_cache(const ShellHandle& shell, Invocation& call);
void route_get_album_art_stats(const ShellHandle& shell, Invocation& call);
void route_list_cached_art(const ShellHandle& shell, Invocation& call);

// ---- Statistics
void route_get_library_statistics(const ShellHandle& shell, Invocation& call);
void route_get_bpm_distribution(const ShellHandle& shell, Invocation& call);
void route_get_key_distribution(const ShellHandle& shell, Invocation& call);
void route_get_genre_breakdown(const ShellHandle& shell, Invocation& call);
void route_get_energy_distribution(const ShellHandle& shell, Invocation& call);
void route_get_timeline_stats(const ShellHandle& shell, Invocation& call);
void route_get_top_tracks(const ShellHandle& shell, Invocation& call);
void route_invalidate_statistics_cache(const ShellHandle& shell, Invocation& call);
void route_is_statistics_cache_valid(const ShellHandle& shell, Invocation& call);
void route_get_statistics_metadata(const ShellHandle& shell, Invocation& call);

// ---- MusicBrainz
void route_lookup_musicbrainz(const ShellHandle& shell, Invocation& call);
void route_lookup_recording_by_id(const ShellHandle& shell, Invocation& call);
void route_search_musicbrainz(const ShellHandle& shell, Invocation& call);
void route_update_track_from_musicbrainz(const ShellHandle& shell, Invocation& call);
void route_enrich_library(const ShellHandle& shell, Invocation& call);
void route_get_enrichment_stats(const ShellHandle& shell, Invocation& call);
void route_get_musicbrainz_metadata(const ShellHandle& shell, Invocation& call);
void route_clear_musicbrainz_id(const ShellHandle& shell, Invocation& call);

// ---- Export
void route_get_export_formats(const ShellHandle& shell, Invocation& call);
void route_export_library(const ShellHandle& shell, Invocation& call);
void route_get_suggested_filename(const ShellHandle& shell, Invocation& call);

// ---- Tags
void route_update_track_tags(const ShellHandle& shell, Invocation& call);
void route_batch_update_tags(const ShellHandle& shell, Invocation& call);

// ---- MCP server (McpController)
void route_get_mcp_status(const ShellHandle& shell, Invocation& call);
void route_set_mcp_enabled(const ShellHandle& shell, Invocation& call);
void route_set_mcp_token_revealed(const ShellHandle& shell, Invocation& call);

}  // namespace torvex::webshell::routes
