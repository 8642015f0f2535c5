#pragma once

// The bodies of the shell's direct and synchronous commands, one per
// command, which LegacyInvokeHandler runs on the thread that delivered the
// call; each answers before it returns.
//
// - Direct: the single-file player, the deck transport of the running
//   engine, the output devices and the stress probe (routes_direct.cpp).
// - Synchronous: the argument glue of the library, settings, MIDI, cue,
//   waveform, import, tag, fingerprint and audio commands
//   (routes_sync_*.cpp).
// Each reads its JSON arguments with ArgReader in the order the command
// declares them (the application handle is the shell itself, never read
// from the JSON), calls the command layer's operation and answers its value
// or its text unchanged. The first argument that fails rejects the call and
// the operation does not run.
//
// Threads: the caller's. The deck commands hand their work to the engine;
// the library bodies open the library for the call; fingerprint_library,
// fingerprint_track, fingerprint_and_identify, lookup_acoustid,
// import_directory and run_realtime_stress_probe hold the caller for their
// whole run.

#include "shell_handle/shell_handle.h"
#include "webshell/invocation.h"

namespace torvex::webshell::routes {

// ---- Direct: the player, the decks, the devices, the stress probe

void route_init_audio_player(const ShellHandle& shell, Invocation& call);
void route_play_audio(const ShellHandle& shell, Invocation& call);
void route_pause_audio(const ShellHandle& shell, Invocation& call);
void route_resume_audio(const ShellHandle& shell, Invocation& call);
void route_stop_audio(const ShellHandle& shell, Invocation& call);
void route_seek_audio(const ShellHandle& shell, Invocation& call);
void route_get_playback_state(const ShellHandle& shell, Invocation& call);
void route_get_position(const ShellHandle& shell, Invocation& call);
void route_get_duration(const ShellHandle& shell, Invocation& call);
void route_is_finished(const ShellHandle& shell, Invocation& call);
void route_load_deck_audio(const ShellHandle& shell, Invocation& call);
void route_play_deck(const ShellHandle& shell, Invocation& call);
void route_pause_deck(const ShellHandle& shell, Invocation& call);
void route_seek_deck(const ShellHandle& shell, Invocation& call);
void route_sync_deck(const ShellHandle& shell, Invocation& call);
void route_set_keylock(const ShellHandle& shell, Invocation& call);
void route_list_audio_output_devices(const ShellHandle& shell, Invocation& call);
void route_run_realtime_stress_probe(const ShellHandle& shell, Invocation& call);

// ---- Synchronous: Audio
void route_get_realtime_audio_stats(const ShellHandle& shell, Invocation& call);
void route_set_cue_output_device(const ShellHandle& shell, Invocation& call);
void route_set_deck_rate(const ShellHandle& shell, Invocation& call);
void route_set_master_output_device(const ShellHandle& shell, Invocation& call);
void route_set_sync_deck(const ShellHandle& shell, Invocation& call);
void route_set_tempo_range(const ShellHandle& shell, Invocation& call);
void route_set_volume(const ShellHandle& shell, Invocation& call);

// ---- Synchronous: Cue points
void route_add_cue_point(const ShellHandle& shell, Invocation& call);
void route_delete_all_cues(const ShellHandle& shell, Invocation& call);
void route_delete_cue_point(const ShellHandle& shell, Invocation& call);
void route_get_cue_points(const ShellHandle& shell, Invocation& call);
void route_update_cue_point(const ShellHandle& shell, Invocation& call);

// ---- Synchronous: Waveforms
void route_generate_waveform_cmd(const ShellHandle& shell, Invocation& call);
void route_get_waveform_data(const ShellHandle& shell, Invocation& call);
void route_get_waveform_stats(const ShellHandle& shell, Invocation& call);

// ---- Synchronous: Library tracks
void route_clear_library(const ShellHandle& shell, Invocation& call);
void route_delete_track(const ShellHandle& shell, Invocation& call);
void route_get_library_stats(const ShellHandle& shell, Invocation& call);
void route_get_track(const ShellHandle& shell, Invocation& call);
void route_list_tracks(const ShellHandle& shell, Invocation& call);
void route_search_tracks(const ShellHandle& shell, Invocation& call);

// ---- Synchronous: Import
void route_import_directory(const ShellHandle& shell, Invocation& call);
void route_import_files(const ShellHandle& shell, Invocation& call);
void route_scan_directory(const ShellHandle& shell, Invocation& call);

// ---- Synchronous: Tags
void route_read_track_tags(const ShellHandle& shell, Invocation& call);
void route_supports_tag_writing(const ShellHandle& shell, Invocation& call);

// ---- Synchronous: Fingerprints
void route_fingerprint_and_identify(const ShellHandle& shell, Invocation& call);
void route_fingerprint_library(const ShellHandle& shell, Invocation& call);
void route_fingerprint_track(const ShellHandle& shell, Invocation& call);
void route_get_fingerprint_stats(const ShellHandle& shell, Invocation& call);
void route_lookup_acoustid(const ShellHandle& shell, Invocation& call);
void route_validate_fingerprint_deps(const ShellHandle& shell, Invocation& call);

// ---- Synchronous: Settings
void route_delete_setting(const ShellHandle& shell, Invocation& call);
void route_get_all_settings(const ShellHandle& shell, Invocation& call);
void route_get_setting(const ShellHandle& shell, Invocation& call);
void route_save_user_settings(const ShellHandle& shell, Invocation& call);
void route_set_setting(const ShellHandle& shell, Invocation& call);

// ---- Synchronous: Playlists
void route_add_tracks_to_playlist(const ShellHandle& shell, Invocation& call);
void route_create_playlist(const ShellHandle& shell, Invocation& call);
void route_create_smart_playlist(const ShellHandle& shell, Invocation& call);
void route_delete_playlist(const ShellHandle& shell, Invocation& call);
void route_get_playlist_tracks(const ShellHandle& shell, Invocation& call);
void route_get_playlists(const ShellHandle& shell, Invocation& call);
void route_refresh_smart_playlist(const ShellHandle& shell, Invocation& call);
void route_remove_tracks_from_playlist(const ShellHandle& shell, Invocation& call);
void route_rename_playlist(const ShellHandle& shell, Invocation& call);
void route_reorder_playlist_tracks(const ShellHandle& shell, Invocation& call);
void route_update_smart_playlist_rules(const ShellHandle& shell, Invocation& call);

// ---- Synchronous: Smart playlists (rule trees)
void route_create_smart_playlist_v2(const ShellHandle& shell, Invocation& call);
void route_evaluate_smart_playlist_v2(const ShellHandle& shell, Invocation& call);
void route_get_smart_playlist_rules(const ShellHandle& shell, Invocation& call);
void route_preview_smart_playlist_count(const ShellHandle& shell, Invocation& call);
void route_preview_smart_playlist_tracks(const ShellHandle& shell, Invocation& call);
void route_update_smart_playlist_rules_v2(const ShellHandle& shell, Invocation& call);
void route_validate_rule_syntax_v2(const ShellHandle& shell, Invocation& call);

// ---- Synchronous: MIDI
void route_cancel_midi_learn(const ShellHandle& shell, Invocation& call);
void route_connect_midi_device(const ShellHandle& shell, Invocation& call);
void route_disconnect_midi_device(const ShellHandle& shell, Invocation& call);
void route_get_active_mappings(const ShellHandle& shell, Invocation& call);
void route_get_connected_devices(const ShellHandle& shell, Invocation& call);
void route_get_midi_learn_state(const ShellHandle& shell, Invocation& call);
void route_import_preset(const ShellHandle& shell, Invocation& call);
void route_list_midi_devices(const ShellHandle& shell, Invocation& call);
void route_list_presets(const ShellHandle& shell, Invocation& call);
void route_load_mapping_config(const ShellHandle& shell, Invocation& call);
void route_save_mapping_config(const ShellHandle& shell, Invocation& call);
void route_start_midi_learn(const ShellHandle& shell, Invocation& call);

}  // namespace torvex::webshell::routes
