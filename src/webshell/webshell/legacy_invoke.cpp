/*
 * Maps a command name to its catalog entry and route body, and runs that body on the calling
 * thread or on the executor. kRows is the one table behind the name index, the public catalog and
 * the dispatch. A call enters at handle(), is looked up through the hash index and goes through
 * run_route, which turns an exception into an answer. The index and the catalog copy are built on
 * first use and not changed afterwards, so look-ups take no lock. A new command needs a row here,
 * and an argument list if it takes arguments.
 */
#include "webshell/legacy_invoke.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "webshell/arg_reader.h"
#include "webshell/routes_async.h"
#include "webshell/routes_sync.h"

namespace torvex::webshell {

namespace {

// One command: what the catalog tells about it, next to the function that runs it. A row written
// without a route gets a null pointer, which handle() treats like an unknown name.
struct Row {
  // The rows fill this with name, group, route kind and argument list, in that order.
  // command_catalog() hands out copies of it, find_command() a pointer to the one in the table.
  CatalogEntry entry;
  // The body reads its own arguments from the call and answers the call itself, so the dispatcher
  // gets no result back from it.
  RouteFn route;
};

// The JSON arguments of each command that has any, in declared order. The
// application handle and the managed states are not among them.
namespace arg_lists {
// Each pair is the key as the page writes it and a type text. The type text is only data here:
// nothing in this file parses it or compares it with what the route body reads, so a change to a
// body's arguments has to be repeated in its list. The arrays have static storage, so a view of
// one that an entry keeps stays valid for the whole run.
constexpr CatalogArg play_audio[] = {{"path", "string"}};
// Positions on the audio commands are f64, while levels and rates such as "volume" are f32.
constexpr CatalogArg seek_audio[] = {{"position", "f64"}};
constexpr CatalogArg set_volume[] = {{"volume", "f32"}};
// The order matters to the page: bodies read in declared order and stop at the first failure, so a
// call that lacks both "deck" and "path" is rejected for "deck" alone.
constexpr CatalogArg load_deck_audio[] = {{"deck", "string"}, {"path", "string"}, {"autoplay", "bool"}};
constexpr CatalogArg play_deck[] = {{"deck", "string"}};
constexpr CatalogArg pause_deck[] = {{"deck", "string"}};
constexpr CatalogArg seek_deck[] = {{"deck", "string"}, {"position", "f64"}};
// Required, unlike the name in the cue variant below: a missing "name" rejects the call.
constexpr CatalogArg set_master_output_device[] = {{"name", "string"}};
// The question mark marks an optional argument. A missing "name" and a null one both reach the
// command as an empty optional, so the two cannot be told apart there.
constexpr CatalogArg set_cue_output_device[] = {{"name", "string?"}};
constexpr CatalogArg set_deck_rate[] = {{"deck", "string"}, {"rate", "f32"}};
// The range is a text and not a pair of numbers, so reading the arguments accepts any string;
// which texts are meaningful is up to the command.
constexpr CatalogArg set_tempo_range[] = {{"deck", "string"}, {"range", "string"}};
constexpr CatalogArg set_keylock[] = {{"deck", "string"}, {"enabled", "bool"}};
constexpr CatalogArg sync_deck[] = {{"deck", "string"}};
// Differs from sync_deck above by the "enabled" flag, so the two lists are not interchangeable:
// sync_deck ignores an "enabled" sent to it, as any unknown key.
constexpr CatalogArg set_sync_deck[] = {{"deck", "string"}, {"enabled", "bool"}};
// An unsigned integer, and the number's written form counts: 30 is accepted, while 30.0 is a
// floating-point value and -1 is out of range, and both reject the call.
constexpr CatalogArg run_realtime_stress_probe[] = {{"durationSeconds", "u64"}};
// The key "position" again, but as f32, where seek_audio and seek_deck declare f64. A shared key
// name does not imply a shared type, so check the list of the command at hand.
constexpr CatalogArg set_crossfader_position[] = {{"position", "f32"}};
constexpr CatalogArg set_crossfader_curve[] = {{"curve", "string"}};
constexpr CatalogArg set_deck_volume[] = {{"deck", "string"}, {"volume", "f32"}};
// The suffix belongs to the key. Keys are compared byte for byte, so a call that sends "gain" or
// "gaindb" is rejected for a missing "gainDb".
constexpr CatalogArg set_deck_gain[] = {{"deck", "string"}, {"gainDb", "f32"}};
constexpr CatalogArg set_deck_trim[] = {{"deck", "string"}, {"trimDb", "f32"}};
// The page sends the wanted state instead of asking for a flip, so sending the same call twice
// carries the same request. The other toggle commands here that take "enabled" follow the same
// form.
constexpr CatalogArg toggle_headphone_cue[] = {{"deck", "string"}, {"enabled", "bool"}};
constexpr CatalogArg set_master_volume[] = {{"volume", "f32"}};
constexpr CatalogArg set_master_cue_mix[] = {{"mix", "f32"}};
// Has the same keys and types as set_eq_gain below; they remain two lists because each row names
// the list of its own command, and one can then change without the other.
constexpr CatalogArg set_eq_band[] = {{"band", "string"}, {"value", "f32"}};
constexpr CatalogArg set_eq_gain[] = {{"band", "string"}, {"value", "f32"}};
// "enabled" must be a JSON boolean; a 1 or the string "true" is of another type and does not read
// as one.
constexpr CatalogArg set_eq_kill[] = {{"band", "string"}, {"enabled", "bool"}};
constexpr CatalogArg toggle_eq_kill[] = {{"band", "string"}, {"enabled", "bool"}};
constexpr CatalogArg toggle_effect[] = {{"effect", "string"}, {"enabled", "bool"}};
// Changes one value picked by name. The parameter is a plain string here, so a misspelt one passes
// the argument reading and is first seen by the command.
constexpr CatalogArg set_reverb_parameter[] = {{"parameter", "string"}, {"value", "f32"}};
// All three are optional, so {"mix":0.3} is a valid call that leaves roomSize and damping empty,
// and so is a call without any arguments.
constexpr CatalogArg set_reverb[] = {{"mix", "f32?"}, {"roomSize", "f32?"}, {"damping", "f32?"}};
constexpr CatalogArg set_delay_parameter[] = {{"parameter", "string"}, {"value", "f32"}};
// Built like set_reverb, with every value optional; set_delay_parameter above is the form that
// names a single one.
constexpr CatalogArg set_delay[] = {{"time", "f32?"}, {"feedback", "f32?"}, {"mix", "f32?"}};
// Unlike set_reverb and set_delay, all three are required here. A page that wants to send only one
// of the numbers has set_filter_cutoff and set_filter_resonance below.
constexpr CatalogArg set_filter[] = {{"filterType", "string"}, {"cutoff", "f32"}, {"resonance", "f32"}};
constexpr CatalogArg set_filter_cutoff[] = {{"cutoff", "f32"}};
constexpr CatalogArg set_filter_resonance[] = {{"resonance", "f32"}};
constexpr CatalogArg set_effects_enabled[] = {{"enabled", "bool"}};
// Only the name is required; leaving out the description or sending null gives an empty optional,
// which is not the same as an empty string.
constexpr CatalogArg save_effects_preset[] = {{"name", "string"}, {"description", "string?"}};
constexpr CatalogArg load_effects_preset[] = {{"name", "string"}};
constexpr CatalogArg delete_effects_preset[] = {{"name", "string"}};
// The track id is a string in the loop commands, while the cue, beatgrid and waveform commands
// declare i64. The page therefore has to send "42" here and 42 there. The optional deck stands
// last, so it is read only after the required arguments have passed.
constexpr CatalogArg set_loop_region[] = {{"trackId", "string"}, {"startTime", "f64"}, {"endTime", "f64"}, {"enabled", "bool"}, {"deck", "string?"}};
constexpr CatalogArg toggle_loop[] = {{"enabled", "bool"}, {"deck", "string?"}};
// Beats is a u32, so 8 reads and 8.0 or 0.5 does not, although the position and the tempo beside
// it are floating-point. Zero passes the reading; whether it is meaningful is for the command to
// decide.
constexpr CatalogArg set_auto_loop[] = {{"trackId", "string"}, {"beats", "u32"}, {"currentPosition", "f64"}, {"bpm", "f64"}, {"deck", "string?"}};
// With only an optional argument, the call may come with no argument text at all: ArgReader reads
// an empty text as {} and the deck is left empty.
constexpr CatalogArg clear_loop[] = {{"deck", "string?"}};
// The string form of the track id again, as in set_loop_region, not the i64 that get_beatgrid_cmd
// takes.
constexpr CatalogArg cache_beatgrid_for_loop[] = {{"trackId", "string"}};
// The type named CueType is not a JSON primitive, so its reader decides which values pass.
// hotCueNum is a u8: 255 still reads, while 300 is rejected with "invalid value: integer `300`,
// expected u8". Being optional does not soften that, since only a missing key or null gives an
// empty value and a wrong one still fails.
constexpr CatalogArg add_cue_point[] = {{"trackId", "i64"}, {"position", "f64"}, {"cueType", "CueType"}, {"hotCueNum", "u8?"}, {"label", "string?"}, {"color", "string?"}};
constexpr CatalogArg get_cue_points[] = {{"trackId", "i64"}};
constexpr CatalogArg delete_all_cues[] = {{"trackId", "i64"}};
constexpr CatalogArg generate_auto_cues[] = {{"trackId", "i64"}};
// A missing key and a null both read as empty through ArgReader::get, so with that reader the page
// cannot express "clear the label" by null as distinct from "leave it out".
constexpr CatalogArg update_cue_point[] = {{"id", "i64"}, {"position", "f64?"}, {"label", "string?"}, {"color", "string?"}};
// The cue's own id under "id", whereas delete_all_cues takes a track's id under "trackId".
constexpr CatalogArg delete_cue_point[] = {{"id", "i64"}};
// The _cmd ending is part of the name the page calls. Look-up compares whole names, so
// "generate_beatgrid" would not be found.
constexpr CatalogArg generate_beatgrid_cmd[] = {{"trackId", "i64"}};
constexpr CatalogArg get_beatgrid_cmd[] = {{"trackId", "i64"}};
constexpr CatalogArg get_waveform_data[] = {{"trackId", "i64"}};
constexpr CatalogArg generate_waveform_cmd[] = {{"trackId", "i64"}};
// outputPath is required and sampleRate may be left out. A rate written as 44100.0 fails, because
// u32 takes integers only.
constexpr CatalogArg start_recording[] = {{"outputPath", "string"}, {"sampleRate", "u32?"}};
constexpr CatalogArg analyze_track[] = {{"trackId", "i64"}};
// The flag has three states for the command: empty, false and true. Only the command decides what
// empty means.
constexpr CatalogArg analyze_library[] = {{"forceReanalyze", "bool?"}};
// Both bounds are required, and the argument reading does not compare them, so a minimum above the
// maximum still reaches the command.
constexpr CatalogArg get_tracks_by_bpm_range[] = {{"minBpm", "f64"}, {"maxBpm", "f64"}};
constexpr CatalogArg get_tracks_by_energy_range[] = {{"minEnergy", "f64"}, {"maxEnergy", "f64"}};
// The argument is itself named "key", which makes its rejection read oddly but correctly: "command
// get_tracks_by_key missing required key key".
constexpr CatalogArg get_tracks_by_key[] = {{"key", "string"}};
constexpr CatalogArg get_harmonic_matches[] = {{"trackId", "i64"}};
constexpr CatalogArg detect_track_bpm[] = {{"trackId", "i64"}};
constexpr CatalogArg detect_track_key[] = {{"trackId", "i64"}};
// The config is a whole record that may be left out. Once it is given it has to read as that
// record, and a fault inside it rejects the call under the key "config", before "sessionId" is
// looked at.
constexpr CatalogArg get_auto_dj_suggestions[] = {{"currentTrackId", "i64"}, {"config", "AutoDJConfig?"}, {"sessionId", "string?"}};
// The session may be left out here and in clear_play_history, while get_auto_dj_session_history
// below requires it.
constexpr CatalogArg record_track_play[] = {{"trackId", "i64"}, {"sessionId", "string?"}};
constexpr CatalogArg start_auto_dj_session[] = {{"initialTrackId", "i64"}};
constexpr CatalogArg get_auto_dj_session_history[] = {{"sessionId", "string"}};
constexpr CatalogArg clear_play_history[] = {{"sessionId", "string?"}};
// Required, so the page has to choose a limit; get_top_tracks takes the same key as an optional.
constexpr CatalogArg get_recent_plays[] = {{"limit", "u64"}};
constexpr CatalogArg search_tracks[] = {{"query", "string"}};
constexpr CatalogArg get_track[] = {{"id", "i64"}};
constexpr CatalogArg delete_track[] = {{"id", "i64"}};
constexpr CatalogArg execute_search[] = {{"query", "string"}};
// The query stands before the description because it is required; a call lacking the name is
// rejected for that first, even when the query is missing too.
constexpr CatalogArg save_search[] = {{"name", "string"}, {"query", "string"}, {"description", "string?"}};
constexpr CatalogArg delete_saved_search[] = {{"id", "i64"}};
constexpr CatalogArg increment_search_use_count[] = {{"id", "i64"}};
// A u64, so a negative limit is rejected during the reading and the command never sees one.
constexpr CatalogArg get_search_history[] = {{"limit", "u64"}};
constexpr CatalogArg validate_search_query[] = {{"query", "string"}};
constexpr CatalogArg create_playlist[] = {{"name", "string"}, {"description", "string?"}};
// The playlist is passed as "id" here, but as "playlistId" in the commands that change its tracks.
// Sending the wrong one of the two is reported as a missing key, since the unknown key is ignored
// without a word.
constexpr CatalogArg rename_playlist[] = {{"id", "i64"}, {"name", "string"}};
constexpr CatalogArg delete_playlist[] = {{"id", "i64"}};
constexpr CatalogArg get_playlist_tracks[] = {{"id", "i64"}};
// The brackets mark a JSON array. A single track is still sent as [7], because a bare 7 is not a
// list.
constexpr CatalogArg add_tracks_to_playlist[] = {{"playlistId", "i64"}, {"trackIds", "i64[]"}};
constexpr CatalogArg remove_tracks_from_playlist[] = {{"playlistId", "i64"}, {"trackIds", "i64[]"}};
// An array of two-element arrays, an i64 followed by an i32, for example [[12,0],[15,1]]. A list
// of pairs is not among the kinds ArgReader::get reads, so a body needs get_with and a reader of
// its own for it.
constexpr CatalogArg reorder_playlist_tracks[] = {{"playlistId", "i64"}, {"trackPositions", "[i64,i32][]"}};
// These rules are of another type than the RuleNode of the _v2 commands, under the same key
// "rules". A rule object made for one family should not be expected to read in the other.
constexpr CatalogArg create_smart_playlist[] = {{"name", "string"}, {"rules", "SmartPlaylistRules"}};
constexpr CatalogArg update_smart_playlist_rules[] = {{"id", "i64"}, {"rules", "SmartPlaylistRules"}};
constexpr CatalogArg refresh_smart_playlist[] = {{"id", "i64"}};
// The description comes after the rules, so a fault in the rules is reported before a fault in the
// description.
constexpr CatalogArg create_smart_playlist_v2[] = {{"name", "string"}, {"rules", "RuleNode"}, {"description", "string?"}};
constexpr CatalogArg preview_smart_playlist_count[] = {{"rules", "RuleNode"}};
constexpr CatalogArg evaluate_smart_playlist_v2[] = {{"playlistId", "i64"}};
// Takes "playlistId" where update_smart_playlist_rules takes "id", so moving a caller to the _v2
// command means renaming the key as well as changing the rules.
constexpr CatalogArg update_smart_playlist_rules_v2[] = {{"playlistId", "i64"}, {"rules", "RuleNode"}};
// The rules are declared as the same type as in the commands that store or preview them. Rules
// that do not even read as a RuleNode end in an argument rejection rather than in the command's
// own verdict.
constexpr CatalogArg validate_rule_syntax_v2[] = {{"rules", "RuleNode"}};
constexpr CatalogArg get_smart_playlist_rules[] = {{"playlistId", "i64"}};
constexpr CatalogArg preview_smart_playlist_tracks[] = {{"rules", "RuleNode"}};
// The record is optional as a whole; a call without arguments is valid and hands the command an
// empty config.
constexpr CatalogArg scan_for_duplicates[] = {{"config", "DuplicateConfig?"}};
// Declared as free text, so an unknown status is not caught by the argument reading.
constexpr CatalogArg get_duplicate_groups[] = {{"statusFilter", "string?"}};
// Both ids are strings, including the id of the track to keep, though the library commands declare
// track ids as i64.
constexpr CatalogArg resolve_duplicate_group[] = {{"groupId", "string"}, {"keepTrackId", "string"}};
constexpr CatalogArg dismiss_duplicate_group[] = {{"groupId", "string"}};
constexpr CatalogArg get_duplicate_group_details[] = {{"groupId", "string"}};
constexpr CatalogArg extract_and_cache_art[] = {{"id", "i64"}};
// The size is a text, not a number of pixels, so a numeric 256 is rejected as the wrong type.
constexpr CatalogArg get_album_art_path[] = {{"id", "i64"}, {"size", "string"}};
// Shares "binSize" with get_bpm_distribution below; both are optional f64 values, and a written 5
// or 2.5 is a number either way.
constexpr CatalogArg get_library_statistics[] = {{"binSize", "f64?"}, {"forceRecalc", "bool?"}};
constexpr CatalogArg get_bpm_distribution[] = {{"binSize", "f64?"}};
constexpr CatalogArg get_top_tracks[] = {{"limit", "u64?"}};
constexpr CatalogArg lookup_musicbrainz[] = {{"id", "i64"}};
// Looks up by "mbid" alone, whereas update_track_from_musicbrainz needs both the track's "id" and
// the "mbid".
constexpr CatalogArg lookup_recording_by_id[] = {{"mbid", "string"}};
// The limit is a u32 here and a u64 in the history commands, so 4294967296 is one too many for
// this list and fits the others.
constexpr CatalogArg search_musicbrainz[] = {{"query", "string"}, {"limit", "u32"}};
constexpr CatalogArg update_track_from_musicbrainz[] = {{"id", "i64"}, {"mbid", "string"}};
constexpr CatalogArg get_musicbrainz_metadata[] = {{"id", "i64"}};
constexpr CatalogArg clear_musicbrainz_id[] = {{"id", "i64"}};
constexpr CatalogArg fingerprint_track[] = {{"id", "i64"}};
// Takes the fingerprint text and the duration from the page instead of a track id, so no "id" is
// read for this call.
constexpr CatalogArg lookup_acoustid[] = {{"fingerprint", "string"}, {"duration", "f64"}};
constexpr CatalogArg fingerprint_and_identify[] = {{"id", "i64"}};
// Takes several paths in an array under "paths"; the two directory commands below take one string
// under "path".
constexpr CatalogArg import_files[] = {{"paths", "string[]"}};
constexpr CatalogArg scan_directory[] = {{"path", "string"}};
constexpr CatalogArg import_directory[] = {{"path", "string"}};
// The record sits under its key: {"config":{...}}. Fields written at the top level are ignored as
// unknown keys, and the call is rejected because "config" is missing.
constexpr CatalogArg export_library[] = {{"config", "ExportConfig"}};
constexpr CatalogArg get_suggested_filename[] = {{"format", "string"}};
// A single record under "request", and the batch command below uses the same key with a different
// record type, so the command name decides how the object is read.
constexpr CatalogArg update_track_tags[] = {{"request", "UpdateTagsRequest"}};
constexpr CatalogArg batch_update_tags[] = {{"request", "BatchUpdateTagsRequest"}};
constexpr CatalogArg supports_tag_writing[] = {{"path", "string"}};
constexpr CatalogArg read_track_tags[] = {{"path", "string"}};
constexpr CatalogArg get_setting[] = {{"key", "string"}};
// Values travel as strings: a number or a boolean has to be sent as "5" or "true", since an
// unquoted one is rejected as the wrong type.
constexpr CatalogArg set_setting[] = {{"key", "string"}, {"value", "string"}};
constexpr CatalogArg delete_setting[] = {{"key", "string"}};
// The whole settings record in one argument, where set_setting passes one key and one value.
constexpr CatalogArg save_user_settings[] = {{"settings", "UserSettings"}};
constexpr CatalogArg connect_midi_device[] = {{"deviceId", "string"}};
constexpr CatalogArg disconnect_midi_device[] = {{"deviceId", "string"}};
// The path may be left out when saving, but load_mapping_config below requires it, so a caller
// that relied on the empty value for saving still has to supply a path for loading.
constexpr CatalogArg save_mapping_config[] = {{"config", "MappingConfig"}, {"dbPath", "string?"}};
constexpr CatalogArg load_mapping_config[] = {{"deviceId", "string"}, {"dbPath", "string"}};
constexpr CatalogArg import_preset[] = {{"presetName", "string"}};
// Starting takes the action to learn; cancel_midi_learn and get_midi_learn_state have no list
// because they take no arguments.
constexpr CatalogArg start_midi_learn[] = {{"actionId", "string"}};
constexpr CatalogArg set_mcp_enabled[] = {{"enabled", "bool"}};
// Carries the wanted state under "revealed", not under the "enabled" that the command above uses.
constexpr CatalogArg set_mcp_token_revealed[] = {{"revealed", "bool"}};
}  // namespace arg_lists

// The commands in the catalog's order.
const Row kRows[] = {
    {{"init_audio_player", "audio", Route::Direct, {}}, &routes::route_init_audio_player},
    {{"play_audio", "audio", Route::Direct, arg_lists::play_audio}, &routes::route_play_audio},
    {{"pause_audio", "audio", Route::Direct, {}}, &routes::route_pause_audio},
    {{"resume_audio", "audio", Route::Direct, {}}, &routes::route_resume_audio},
    {{"stop_audio", "audio", Route::Direct, {}}, &routes::route_stop_audio},
    {{"seek_audio", "audio", Route::Direct, arg_lists::seek_audio}, &routes::route_seek_audio},
    {{"set_volume", "audio", Route::Sync, arg_lists::set_volume}, &routes::route_set_volume},
    {{"get_playback_state", "audio", Route::Direct, {}}, &routes::route_get_playback_state},
    {{"get_position", "audio", Route::Direct, {}}, &routes::route_get_position},
    {{"get_duration", "audio", Route::Direct, {}}, &routes::route_get_duration},
    {{"is_finished", "audio", Route::Direct, {}}, &routes::route_is_finished},
    {{"load_deck_audio", "audio", Route::Direct, arg_lists::load_deck_audio}, &routes::route_load_deck_audio},
    {{"play_deck", "audio", Route::Direct, arg_lists::play_deck}, &routes::route_play_deck},
    {{"pause_deck", "audio", Route::Direct, arg_lists::pause_deck}, &routes::route_pause_deck},
    {{"seek_deck", "audio", Route::Direct, arg_lists::seek_deck}, &routes::route_seek_deck},
    {{"list_audio_output_devices", "audio", Route::Direct, {}}, &routes::route_list_audio_output_devices},
    {{"set_master_output_device", "audio", Route::Sync, arg_lists::set_master_output_device}, &routes::route_set_master_output_device},
    {{"set_cue_output_device", "audio", Route::Sync, arg_lists::set_cue_output_device}, &routes::route_set_cue_output_device},
    {{"set_deck_rate", "audio", Route::Sync, arg_lists::set_deck_rate}, &routes::route_set_deck_rate},
    {{"set_tempo_range", "audio", Route::Sync, arg_lists::set_tempo_range}, &routes::route_set_tempo_range},
    {{"set_keylock", "audio", Route::Direct, arg_lists::set_keylock}, &routes::route_set_keylock},
    {{"sync_deck", "audio", Route::Direct, arg_lists::sync_deck}, &routes::route_sync_deck},
    {{"set_sync_deck", "audio", Route::Sync, arg_lists::set_sync_deck}, &routes::route_set_sync_deck},
    {{"get_realtime_audio_stats", "audio", Route::Sync, {}}, &routes::route_get_realtime_audio_stats},
    {{"run_realtime_stress_probe", "audio", Route::Direct, arg_lists::run_realtime_stress_probe}, &routes::route_run_realtime_stress_probe},
    {{"set_crossfader_position", "mixer", Route::Async, arg_lists::set_crossfader_position}, &routes::route_set_crossfader_position},
    {{"set_crossfader_curve", "mixer", Route::Async, arg_lists::set_crossfader_curve}, &routes::route_set_crossfader_curve},
    {{"set_deck_volume", "mixer", Route::Async, arg_lists::set_deck_volume}, &routes::route_set_deck_volume},
    {{"set_deck_gain", "mixer", Route::Async, arg_lists::set_deck_gain}, &routes::route_set_deck_gain},
    {{"set_deck_trim", "mixer", Route::Async, arg_lists::set_deck_trim}, &routes::route_set_deck_trim},
    {{"toggle_headphone_cue", "mixer", Route::Async, arg_lists::toggle_headphone_cue}, &routes::route_toggle_headphone_cue},
    {{"set_master_volume", "mixer", Route::Async, arg_lists::set_master_volume}, &routes::route_set_master_volume},
    {{"set_master_cue_mix", "mixer", Route::Async, arg_lists::set_master_cue_mix}, &routes::route_set_master_cue_mix},
    {{"get_mixer_state", "mixer", Route::Async, {}}, &routes::route_get_mixer_state},
    {{"get_vu_levels", "mixer", Route::Async, {}}, &routes::route_get_vu_levels},
    {{"set_eq_band", "effects", Route::Async, arg_lists::set_eq_band}, &routes::route_set_eq_band},
    {{"set_eq_gain", "effects", Route::Async, arg_lists::set_eq_gain}, &routes::route_set_eq_gain},
    {{"set_eq_kill", "effects", Route::Async, arg_lists::set_eq_kill}, &routes::route_set_eq_kill},
    {{"toggle_eq_kill", "effects", Route::Async, arg_lists::toggle_eq_kill}, &routes::route_toggle_eq_kill},
    {{"toggle_effect", "effects", Route::Async, arg_lists::toggle_effect}, &routes::route_toggle_effect},
    {{"set_reverb_parameter", "effects", Route::Async, arg_lists::set_reverb_parameter}, &routes::route_set_reverb_parameter},
    {{"set_reverb", "effects", Route::Async, arg_lists::set_reverb}, &routes::route_set_reverb},
    {{"set_delay_parameter", "effects", Route::Async, arg_lists::set_delay_parameter}, &routes::route_set_delay_parameter},
    {{"set_delay", "effects", Route::Async, arg_lists::set_delay}, &routes::route_set_delay},
    {{"set_filter", "effects", Route::Async, arg_lists::set_filter}, &routes::route_set_filter},
    {{"set_filter_cutoff", "effects", Route::Async, arg_lists::set_filter_cutoff}, &routes::route_set_filter_cutoff},
    {{"set_filter_resonance", "effects", Route::Async, arg_lists::set_filter_resonance}, &routes::route_set_filter_resonance},
    {{"set_effects_enabled", "effects", Route::Async, arg_lists::set_effects_enabled}, &routes::route_set_effects_enabled},
    {{"get_effects_state", "effects", Route::Async, {}}, &routes::route_get_effects_state},
    {{"save_effects_preset", "effects", Route::Async, arg_lists::save_effects_preset}, &routes::route_save_effects_preset},
    {{"load_effects_preset", "effects", Route::Async, arg_lists::load_effects_preset}, &routes::route_load_effects_preset},
    {{"list_effects_presets", "effects", Route::Async, {}}, &routes::route_list_effects_presets},
    {{"delete_effects_preset", "effects", Route::Async, arg_lists::delete_effects_preset}, &routes::route_delete_effects_preset},
    {{"set_loop_region", "loop", Route::Async, arg_lists::set_loop_region}, &routes::route_set_loop_region},
    {{"toggle_loop", "loop", Route::Async, arg_lists::toggle_loop}, &routes::route_toggle_loop},
    {{"set_auto_loop", "loop", Route::Async, arg_lists::set_auto_loop}, &routes::route_set_auto_loop},
    {{"clear_loop", "loop", Route::Async, arg_lists::clear_loop}, &routes::route_clear_loop},
    {{"get_loop_state", "loop", Route::Async, {}}, &routes::route_get_loop_state},
    {{"cache_beatgrid_for_loop", "loop", Route::Async, arg_lists::cache_beatgrid_for_loop}, &routes::route_cache_beatgrid_for_loop},
    {{"add_cue_point", "cue", Route::Sync, arg_lists::add_cue_point}, &routes::route_add_cue_point},
    {{"get_cue_points", "cue", Route::Sync, arg_lists::get_cue_points}, &routes::route_get_cue_points},
    {{"delete_all_cues", "cue", Route::Sync, arg_lists::delete_all_cues}, &routes::route_delete_all_cues},
    {{"generate_auto_cues", "cue", Route::Async, arg_lists::generate_auto_cues}, &routes::route_generate_auto_cues},
    {{"update_cue_point", "cue", Route::Sync, arg_lists::update_cue_point}, &routes::route_update_cue_point},
    {{"delete_cue_point", "cue", Route::Sync, arg_lists::delete_cue_point}, &routes::route_delete_cue_point},
    {{"generate_beatgrid_cmd", "beatgrid", Route::Async, arg_lists::generate_beatgrid_cmd}, &routes::route_generate_beatgrid_cmd},
    {{"generate_library_beatgrids", "beatgrid", Route::Async, {}}, &routes::route_generate_library_beatgrids},
    {{"get_beatgrid_stats", "beatgrid", Route::Async, {}}, &routes::route_get_beatgrid_stats},
    {{"get_beatgrid_cmd", "beatgrid", Route::Async, arg_lists::get_beatgrid_cmd}, &routes::route_get_beatgrid_cmd},
    {{"get_waveform_data", "waveform", Route::Sync, arg_lists::get_waveform_data}, &routes::route_get_waveform_data},
    {{"generate_waveform_cmd", "waveform", Route::Sync, arg_lists::generate_waveform_cmd}, &routes::route_generate_waveform_cmd},
    {{"generate_library_waveforms", "waveform", Route::Async, {}}, &routes::route_generate_library_waveforms},
    {{"get_waveform_stats", "waveform", Route::Sync, {}}, &routes::route_get_waveform_stats},
    {{"start_recording", "recording", Route::Async, arg_lists::start_recording}, &routes::route_start_recording},
    {{"stop_recording", "recording", Route::Async, {}}, &routes::route_stop_recording},
    {{"get_recording_state", "recording", Route::Async, {}}, &routes::route_get_recording_state},
    {{"cancel_recording", "recording", Route::Async, {}}, &routes::route_cancel_recording},
    {{"analyze_track", "analysis", Route::Async, arg_lists::analyze_track}, &routes::route_analyze_track},
    {{"analyze_library", "analysis", Route::Async, arg_lists::analyze_library}, &routes::route_analyze_library},
    {{"get_tracks_by_bpm_range", "analysis", Route::Async, arg_lists::get_tracks_by_bpm_range}, &routes::route_get_tracks_by_bpm_range},
    {{"get_tracks_by_energy_range", "analysis", Route::Async, arg_lists::get_tracks_by_energy_range}, &routes::route_get_tracks_by_energy_range},
    {{"get_tracks_by_key", "analysis", Route::Async, arg_lists::get_tracks_by_key}, &routes::route_get_tracks_by_key},
    {{"get_harmonic_matches", "analysis", Route::Async, arg_lists::get_harmonic_matches}, &routes::route_get_harmonic_matches},
    {{"get_analysis_stats", "analysis", Route::Async, {}}, &routes::route_get_analysis_stats},
    {{"detect_track_bpm", "analysis", Route::Async, arg_lists::detect_track_bpm}, &routes::route_detect_track_bpm},
    {{"detect_track_key", "analysis", Route::Async, arg_lists::detect_track_key}, &routes::route_detect_track_key},
    {{"get_auto_dj_suggestions", "auto_dj", Route::Async, arg_lists::get_auto_dj_suggestions}, &routes::route_get_auto_dj_suggestions},
    {{"record_track_play", "auto_dj", Route::Async, arg_lists::record_track_play}, &routes::route_record_track_play},
    {{"start_auto_dj_session", "auto_dj", Route::Async, arg_lists::start_auto_dj_session}, &routes::route_start_auto_dj_session},
    {{"get_auto_dj_session_history", "auto_dj", Route::Async, arg_lists::get_auto_dj_session_history}, &routes::route_get_auto_dj_session_history},
    {{"clear_play_history", "auto_dj", Route::Async, arg_lists::clear_play_history}, &routes::route_clear_play_history},
    {{"get_auto_dj_stats", "auto_dj", Route::Async, {}}, &routes::route_get_auto_dj_stats},
    {{"get_recent_plays", "auto_dj", Route::Async, arg_lists::get_recent_plays}, &routes::route_get_recent_plays},
    {{"list_tracks", "database", Route::Sync, {}}, &routes::route_list_tracks},
    {{"search_tracks", "database", Route::Sync, arg_lists::search_tracks}, &routes::route_search_tracks},
    {{"get_track", "database", Route::Sync, arg_lists::get_track}, &routes::route_get_track},
    {{"delete_track", "database", Route::Sync, arg_lists::delete_track}, &routes::route_delete_track},
    {{"clear_library", "database", Route::Sync, {}}, &routes::route_clear_library},
    {{"get_library_stats", "database", Route::Sync, {}}, &routes::route_get_library_stats},
    {{"execute_search", "search", Route::Async, arg_lists::execute_search}, &routes::route_execute_search},
    {{"save_search", "search", Route::Async, arg_lists::save_search}, &routes::route_save_search},
    {{"get_saved_searches", "search", Route::Async, {}}, &routes::route_get_saved_searches},
    {{"delete_saved_search", "search", Route::Async, arg_lists::delete_saved_search}, &routes::route_delete_saved_search},
    {{"increment_search_use_count", "search", Route::Async, arg_lists::increment_search_use_count}, &routes::route_increment_search_use_count},
    {{"get_search_history", "search", Route::Async, arg_lists::get_search_history}, &routes::route_get_search_history},
    {{"clear_search_history", "search", Route::Async, {}}, &routes::route_clear_search_history},
    {{"clear_search_cache", "search", Route::Async, {}}, &routes::route_clear_search_cache},
    {{"validate_search_query", "search", Route::Async, arg_lists::validate_search_query}, &routes::route_validate_search_query},
    {{"create_playlist", "playlist", Route::Sync, arg_lists::create_playlist}, &routes::route_create_playlist},
    {{"rename_playlist", "playlist", Route::Sync, arg_lists::rename_playlist}, &routes::route_rename_playlist},
    {{"delete_playlist", "playlist", Route::Sync, arg_lists::delete_playlist}, &routes::route_delete_playlist},
    {{"get_playlists", "playlist", Route::Sync, {}}, &routes::route_get_playlists},
    {{"get_playlist_tracks", "playlist", Route::Sync, arg_lists::get_playlist_tracks}, &routes::route_get_playlist_tracks},
    {{"add_tracks_to_playlist", "playlist", Route::Sync, arg_lists::add_tracks_to_playlist}, &routes::route_add_tracks_to_playlist},
    {{"remove_tracks_from_playlist", "playlist", Route::Sync, arg_lists::remove_tracks_from_playlist}, &routes::route_remove_tracks_from_playlist},
    {{"reorder_playlist_tracks", "playlist", Route::Sync, arg_lists::reorder_playlist_tracks}, &routes::route_reorder_playlist_tracks},
    {{"create_smart_playlist", "playlist", Route::Sync, arg_lists::create_smart_playlist}, &routes::route_create_smart_playlist},
    {{"update_smart_playlist_rules", "playlist", Route::Sync, arg_lists::update_smart_playlist_rules}, &routes::route_update_smart_playlist_rules},
    {{"refresh_smart_playlist", "playlist", Route::Sync, arg_lists::refresh_smart_playlist}, &routes::route_refresh_smart_playlist},
    {{"create_smart_playlist_v2", "smart_playlist", Route::Sync, arg_lists::create_smart_playlist_v2}, &routes::route_create_smart_playlist_v2},
    {{"preview_smart_playlist_count", "smart_playlist", Route::Sync, arg_lists::preview_smart_playlist_count}, &routes::route_preview_smart_playlist_count},
    {{"evaluate_smart_playlist_v2", "smart_playlist", Route::Sync, arg_lists::evaluate_smart_playlist_v2}, &routes::route_evaluate_smart_playlist_v2},
    {{"update_smart_playlist_rules_v2", "smart_playlist", Route::Sync, arg_lists::update_smart_playlist_rules_v2}, &routes::route_update_smart_playlist_rules_v2},
    {{"validate_rule_syntax_v2", "smart_playlist", Route::Sync, arg_lists::validate_rule_syntax_v2}, &routes::route_validate_rule_syntax_v2},
    {{"get_smart_playlist_rules", "smart_playlist", Route::Sync, arg_lists::get_smart_playlist_rules}, &routes::route_get_smart_playlist_rules},
    {{"preview_smart_playlist_tracks", "smart_playlist", Route::Sync, arg_lists::preview_smart_playlist_tracks}, &routes::route_preview_smart_playlist_tracks},
    {{"scan_for_duplicates", "duplicate", Route::Async, arg_lists::scan_for_duplicates}, &routes::route_scan_for_duplicates},
    {{"get_duplicate_groups", "duplicate", Route::Async, arg_lists::get_duplicate_groups}, &routes::route_get_duplicate_groups},
    {{"resolve_duplicate_group", "duplicate", Route::Async, arg_lists::resolve_duplicate_group}, &routes::route_resolve_duplicate_group},
    {{"dismiss_duplicate_group", "duplicate", Route::Async, arg_lists::dismiss_duplicate_group}, &routes::route_dismiss_duplicate_group},
    {{"get_duplicate_stats", "duplicate", Route::Async, {}}, &routes::route_get_duplicate_stats},
    {{"get_duplicate_group_details", "duplicate", Route::Async, arg_lists::get_duplicate_group_details}, &routes::route_get_duplicate_group_details},
    {{"clear_duplicate_results", "duplicate", Route::Async, {}}, &routes::route_clear_duplicate_results},
    {{"extract_and_cache_art", "album_art", Route::Async, arg_lists::extract_and_cache_art}, &routes::route_extract_and_cache_art},
    {{"get_album_art_path", "album_art", Route::Async, arg_lists::get_album_art_path}, &routes::route_get_album_art_path},
    {{"cache_library_art", "album_art", Route::Async, {}}, &routes::route_cache_library_art},
    {{"cleanup_album_art_cache", "album_art", Route::Async, {}}, &routes::route_cleanup_album_art_cache},
    {{"get_album_art_stats", "album_art", Route::Async, {}}, &routes::route_get_album_art_stats},
    {{"list_cached_art", "album_art", Route::Async, {}}, &routes::route_list_cached_art},
    {{"get_library_statistics", "stats", Route::Async, arg_lists::get_library_statistics}, &routes::route_get_library_statistics},
    {{"get_bpm_distribution", "stats", Route::Async, arg_lists::get_bpm_distribution}, &routes::route_get_bpm_distribution},
    {{"get_key_distribution", "stats", Route::Async, {}}, &routes::route_get_key_distribution},
    {{"get_genre_breakdown", "stats", Route::Async, {}}, &routes::route_get_genre_breakdown},
    {{"get_energy_distribution", "stats", Route::Async, {}}, &routes::route_get_energy_distribution},
    {{"get_timeline_stats", "stats", Route::Async, {}}, &routes::route_get_timeline_stats},
    {{"get_top_tracks", "stats", Route::Async, arg_lists::get_top_tracks}, &routes::route_get_top_tracks},
    {{"invalidate_statistics_cache", "stats", Route::Async, {}}, &routes::route_invalidate_statistics_cache},
    {{"is_statistics_cache_valid", "stats", Route::Async, {}}, &routes::route_is_statistics_cache_valid},
    {{"get_statistics_metadata", "stats", Route::Async, {}}, &routes::route_get_statistics_metadata},
    {{"lookup_musicbrainz", "musicbrainz", Route::Async, arg_lists::lookup_musicbrainz}, &routes::route_lookup_musicbrainz},
    {{"lookup_recording_by_id", "musicbrainz", Route::Async, arg_lists::lookup_recording_by_id}, &routes::route_lookup_recording_by_id},
    {{"search_musicbrainz", "musicbrainz", Route::Async, arg_lists::search_musicbrainz}, &routes::route_search_musicbrainz},
    {{"update_track_from_musicbrainz", "musicbrainz", Route::Async, arg_lists::update_track_from_musicbrainz}, &routes::route_update_track_from_musicbrainz},
    {{"enrich_library", "musicbrainz", Route::Async, {}}, &routes::route_enrich_library},
    {{"get_enrichment_stats", "musicbrainz", Route::Async, {}}, &routes::route_get_enrichment_stats},
    {{"get_musicbrainz_metadata", "musicbrainz", Route::Async, arg_lists::get_musicbrainz_metadata}, &routes::route_get_musicbrainz_metadata},
    {{"clear_musicbrainz_id", "musicbrainz", Route::Async, arg_lists::clear_musicbrainz_id}, &routes::route_clear_musicbrainz_id},
    {{"fingerprint_track", "fingerprint", Route::Sync, arg_lists::fingerprint_track}, &routes::route_fingerprint_track},
    {{"fingerprint_library", "fingerprint", Route::Sync, {}}, &routes::route_fingerprint_library},
    {{"lookup_acoustid", "fingerprint", Route::Sync, arg_lists::lookup_acoustid}, &routes::route_lookup_acoustid},
    {{"fingerprint_and_identify", "fingerprint", Route::Sync, arg_lists::fingerprint_and_identify}, &routes::route_fingerprint_and_identify},
    {{"validate_fingerprint_deps", "fingerprint", Route::Sync, {}}, &routes::route_validate_fingerprint_deps},
    {{"get_fingerprint_stats", "fingerprint", Route::Sync, {}}, &routes::route_get_fingerprint_stats},
    {{"import_files", "import", Route::Sync, arg_lists::import_files}, &routes::route_import_files},
    {{"scan_directory", "import", Route::Sync, arg_lists::scan_directory}, &routes::route_scan_directory},
    {{"import_directory", "import", Route::Sync, arg_lists::import_directory}, &routes::route_import_directory},
    {{"get_export_formats", "export", Route::Async, {}}, &routes::route_get_export_formats},
    {{"export_library", "export", Route::Async, arg_lists::export_library}, &routes::route_export_library},
    {{"get_suggested_filename", "export", Route::Async, arg_lists::get_suggested_filename}, &routes::route_get_suggested_filename},
    {{"update_track_tags", "tag", Route::Async, arg_lists::update_track_tags}, &routes::route_update_track_tags},
    {{"batch_update_tags", "tag", Route::Async, arg_lists::batch_update_tags}, &routes::route_batch_update_tags},
    {{"supports_tag_writing", "tag", Route::Sync, arg_lists::supports_tag_writing}, &routes::route_supports_tag_writing},
    {{"read_track_tags", "tag", Route::Sync, arg_lists::read_track_tags}, &routes::route_read_track_tags},
    {{"get_setting", "settings", Route::Sync, arg_lists::get_setting}, &routes::route_get_setting},
    {{"set_setting", "settings", Route::Sync, arg_lists::set_setting}, &routes::route_set_setting},
    {{"delete_setting", "settings", Route::Sync, arg_lists::delete_setting}, &routes::route_delete_setting},
    {{"save_user_settings", "settings", Route::Sync, arg_lists::save_user_settings}, &routes::route_save_user_settings},
    {{"get_all_settings", "settings", Route::Sync, {}}, &routes::route_get_all_settings},
    {{"list_midi_devices", "midi", Route::Sync, {}}, &routes::route_list_midi_devices},
    {{"connect_midi_device", "midi", Route::Sync, arg_lists::connect_midi_device}, &routes::route_connect_midi_device},
    {{"disconnect_midi_device", "midi", Route::Sync, arg_lists::disconnect_midi_device}, &routes::route_disconnect_midi_device},
    {{"get_active_mappings", "midi", Route::Sync, {}}, &routes::route_get_active_mappings},
    {{"save_mapping_config", "midi", Route::Sync, arg_lists::save_mapping_config}, &routes::route_save_mapping_config},
    {{"load_mapping_config", "midi", Route::Sync, arg_lists::load_mapping_config}, &routes::route_load_mapping_config},
    {{"cancel_midi_learn", "midi", Route::Sync, {}}, &routes::route_cancel_midi_learn},
    {{"get_midi_learn_state", "midi", Route::Sync, {}}, &routes::route_get_midi_learn_state},
    {{"import_preset", "midi", Route::Sync, arg_lists::import_preset}, &routes::route_import_preset},
    {{"list_presets", "midi", Route::Sync, {}}, &routes::route_list_presets},
    {{"get_connected_devices", "midi", Route::Sync, {}}, &routes::route_get_connected_devices},
    {{"start_midi_learn", "midi", Route::Sync, arg_lists::start_midi_learn}, &routes::route_start_midi_learn},
    {{"get_mcp_status", "mcp", Route::Async, {}}, &routes::route_get_mcp_status},
    {{"set_mcp_enabled", "mcp", Route::Async, arg_lists::set_mcp_enabled}, &routes::route_set_mcp_enabled},
    {{"set_mcp_token_revealed", "mcp", Route::Async, arg_lists::set_mcp_token_revealed}, &routes::route_set_mcp_token_revealed},
};

// Finds a name among the rows: an open-addressing table hashed on the
// name's length and five of its bytes, so that a look-up costs a few
// arithmetic steps and, nearly always, one comparison of the whole name
// (the hash only picks where to look; equality decides). Built once, read
// by any thread.
class NameIndex {
 public:
  // Places the rows in table order, so if two rows had the same name, find() would reach the
  // earlier one first and the later one would never run.
  NameIndex() {
    slots_.fill(kEmpty);
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
      // A taken slot sends the row on to the next free one, wrapping from 1023 back to 0 through
      // kMask. find() walks the same way, and both must keep the same step or stored names become
      // unreachable.
      std::size_t slot = hash(kRows[i].entry.name);
      while (slots_[slot] != kEmpty) slot = (slot + 1) & kMask;
      // The narrowing loses nothing, because the assertion below keeps each index under the empty
      // mark.
      slots_[slot] = static_cast<std::uint8_t>(i);
    }
  }

  const Row* find(std::string_view name) const {
    // hash() reads name[0] and name[n - 1], which do not exist for an empty name, so this test has
    // to come before the loop.
    if (name.empty()) return nullptr;
    // Ends without a counter: at most 254 of the 1024 slots are filled, so the walk meets an empty
    // slot sooner or later. An empty slot proves the name absent only because rows are never
    // removed from the table.
    for (std::size_t slot = hash(name);; slot = (slot + 1) & kMask) {
      const std::uint8_t index = slots_[slot];
      if (index == kEmpty) return nullptr;
      // Names that differ only in bytes the hash does not read share a start slot, so the full
      // comparison is what tells them apart, and a mismatch just moves on.
      if (kRows[index].entry.name == name) return &kRows[index];
    }
  }

 private:
  // Sets both the table's size and how many bits hash() keeps, so changing it resizes the two
  // together: 10 bits give 1024 slots.
  static constexpr std::size_t kBits = 10;
  // With 10 bits this is 1023. It is the highest slot number, and the bitwise and with it replaces
  // a modulo, which works only while the size is a power of two.
  static constexpr std::size_t kMask = (std::size_t{1} << kBits) - 1;
  // The mark shares the byte with the row indices, so 255 can never be an index.
  static constexpr std::uint8_t kEmpty = 0xff;
  // At most 254 rows, hence indices 0 to 253. Going beyond that needs a wider slot type and a new
  // mark, and the cast in the constructor has to follow.
  static_assert(std::size(kRows) < kEmpty, "row indices fit a byte");
  // Keeps the table about a quarter full at most, so runs of taken slots stay short and the
  // endless loop in find() has an empty slot to stop at. More rows than this allows call for a
  // larger kBits.
  static_assert(std::size(kRows) * 4 < kMask, "the table stays sparse");

  // Not empty.
  static std::size_t hash(std::string_view name) {
    // The caller must have ruled out length 0, since n - 1 would wrap round to a huge number.
    const std::size_t n = name.size();
    // The length is the starting value, so names whose sampled bytes are equal but whose lengths
    // differ usually part here.
    std::uint32_t h = static_cast<std::uint32_t>(n);
    // Samples the first byte, the fifth or the last if shorter, the middle, the last and the one
    // before it. For "play_deck", n is 9 and the positions are 0, 4, 4, 8 and 7; a repeated
    // position does no harm. The bounds keep short names inside the string: a one-byte name reads
    // position 0 five times.
    for (const std::size_t at : {std::size_t{0}, std::min<std::size_t>(4, n - 1), n / 2, n - 1, n < 2 ? 0 : n - 2}) {
      // For "play_deck" the first steps are 9 * 31 + 112 = 391 for the 'p' and 391 * 31 + 95 =
      // 12216 for the '_'. Overflow wraps modulo 2^32, as unsigned arithmetic is defined to do.
      // The cast keeps bytes from 128 up positive where char is signed.
      h = h * 31 + static_cast<unsigned char>(name[at]);
    }
    // The multiplication carries differences in the low bits up into the high ones, and the shift
    // by 22 keeps just the top 10 bits. The result lies in 0 to 1023 and is a valid slot without
    // masking.
    return (h * 0x9E3779B1u) >> (32 - kBits);
  }

  // Holds indices into kRows rather than pointers, so the whole table takes 1024 bytes.
  std::array<std::uint8_t, kMask + 1> slots_;
};

// Built on the first look-up. The language makes the initialisation of a local static thread-safe,
// so threads arriving meanwhile wait for it and then read the finished table.
const NameIndex& name_index() {
  static const NameIndex index;
  return index;
}

// Runs one route body; a body that throws answers its text instead.
void run_route(RouteFn route, const ShellHandle& shell, Invocation& call) {
  // Keeps exceptions from reaching the caller or the executor's worker. Without it an Async body
  // that throws would be logged there, and the page would get only the general "no answer" text
  // instead of the cause.
  try {
    route(shell, call);
  } catch (const std::exception& e) {
    // answer() drops any answer after the first, so a body that answered and then threw keeps the
    // answer it gave.
    call.answer(CommandAnswer("internal error in " + call.command() + ": " + e.what()));
  } catch (...) {
    // Something thrown that is not a std::exception carries no text to pass on, so the page learns
    // only the command's name.
    call.answer(CommandAnswer("internal error in " + call.command() + ": unknown exception"));
  }
}

// The result points into kRows and stays valid for the whole run; null means there is no such
// command.
const Row* find_row(std::string_view name) { return name_index().find(name); }

}  // namespace

// The entries lie inside the rows with a route pointer between them, so a span over entries alone
// needs this contiguous copy. It is made once, on the first call, and being static it outlives
// each span handed out.
std::span<const CatalogEntry> command_catalog() {
  static const auto entries = [] {
    std::vector<CatalogEntry> out;
    for (const Row& row : kRows) out.push_back(row.entry);
    return out;
  }();
  return entries;
}

// The pointer leads into kRows, not into the copy behind command_catalog(), so compare entries
// from the two by name and not by address.
const CatalogEntry* find_command(std::string_view name) {
  const Row* row = find_row(name);
  return row ? &row->entry : nullptr;
}

// The texts are literals, so the returned view does not expire.
std::string_view route_name(Route route) {
  switch (route) {
    case Route::Direct: return "direct";
    case Route::Sync: return "sync";
    case Route::Async: return "async";
  }
  // Reached only by a value outside the three enumerators, for example one made by a cast.
  return "sync";
}

// Shares ownership of the executor, which therefore lives at least as long as this handler.
LegacyInvokeHandler::LegacyInvokeHandler(ShellHandle shell, std::shared_ptr<Executor> executor)
    : shell_(std::move(shell)), executor_(std::move(executor)) {}

// Returns true when a route has taken the call, which does not mean that it is answered: an Async
// body may still be waiting in the queue. After a true return the caller must not count on the
// call's contents, since an Async route has moved them away.
bool LegacyInvokeHandler::handle(Invocation& call) const {
  const Row* row = find_row(call.command());
  // The call is untouched on this path, so it is still the caller's to answer, for instance with
  // the "not found" rejection.
  if (!row || !row->route) return false;
  // Direct and Sync differ only in what the catalog says; both run to their end on the calling
  // thread before handle() returns, so a slow body holds that thread up. Changing a row to Async
  // moves its body to another thread and lets it overlap with other commands.
  if (row->entry.route != Route::Async) {
    run_route(row->route, shell_, call);
    return true;
  }
  // The task owns the call; dropped unrun, the call still answers.
  auto owned = std::make_shared<Invocation>(std::move(call));
  // A std::function has to be copyable and an Invocation is not, hence the shared pointer around
  // it. The route and the shell handle are captured by value, so the task uses nothing of this
  // handler and may outlast it. When the task is released, the last owner of the call goes too,
  // and a body that returned without answering is rejected at that point.
  executor_->spawn([route = row->route, shell = shell_, owned] { run_route(route, shell, *owned); });
  return true;
}

}  // namespace torvex::webshell
