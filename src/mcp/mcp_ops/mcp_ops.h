#pragma once

// The operations behind the assistants' tools that more than one caller
// shares: the catalog's validators, the tool executors, the web-view shell's
// tool switch and the front end's MIDI and device operations. They are plain
// functions on their caller's thread and take no lock of their own; engine
// parameters are written with relaxed stores and heard from the render's
// next buffer. Answers are JSON value trees (keys in byte order, 32-bit
// floats widened, non-finite numbers null); failures are one line of text.
//
// The engine operations trust their deck index (0..3) and receive the
// engine from their caller, except output_devices_json and
// apply_output_device_live, which ask for the running engine themselves.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_engine/params.h"
#include "crate_ops/crate_ops.h"
#include "database/database.h"
#include "engine_types/engine_types.h"
#include "foundation/result.h"
#include "mcp_params/mcp_params.h"
#include "models/models.h"
#include "prep_jobs/prep_jobs.h"

namespace torvex::audio_engine {
class RealtimeEngine;
}

namespace torvex::mcp_ops {

// A success value or the one line of text a tool answers as its error.
template <class T>
using OpResult = foundation::Result<T, std::string>;

// ---- decks, stems and effects ---------------------------------------------------

// The band's EQ knob, brought into 0..1.
void apply_deck_eq(const audio_engine::RealtimeEngine& engine, audio_engine::EngineDeck deck, mcp_params::EqBand band,
                   float value);
void apply_deck_eq_kill(const audio_engine::RealtimeEngine& engine, audio_engine::EngineDeck deck,
                        mcp_params::EqBand band, bool killed);
// A lane above 3 changes nothing; the level is brought into 0..1.
void apply_stem_level(const audio_engine::RealtimeEngine& engine, audio_engine::EngineDeck deck, std::size_t lane,
                      float level);
void apply_stem_kill(const audio_engine::RealtimeEngine& engine, audio_engine::EngineDeck deck, std::size_t lane,
                     bool killed);

// {"enabled", "gains", "has_stems", "kills", "names"} of the deck, from one
// parameter copy and the deck's snapshot.
nlohmann::json stems_json(const audio_engine::RealtimeEngine& engine, audio_engine::EngineDeck deck);
// {"deck", "enabled", "has_stems", "stems": [{"gain", "kill", "name"} x 4]}.
nlohmann::json read_stem_status(const audio_engine::RealtimeEngine& engine, audio_engine::EngineDeck deck);
// [{"position_seconds", "slot"}, ...] in the order given.
nlohmann::json hot_cues_json(std::span<const std::pair<std::uint8_t, double>> cues);

// The given members of the effect, each clamped as the engine clamps it
// (in double precision, so no value is out of a float's range when it is
// narrowed); answers {effect name: its state, "enabled": the bus switch},
// which the setters never change.
nlohmann::json apply_fx_delay(const audio_engine::RealtimeEngine& engine, const mcp_params::FxDelayParams& params);
nlohmann::json apply_fx_filter(const audio_engine::RealtimeEngine& engine, const mcp_params::FxFilterParams& params);
nlohmann::json apply_fx_reverb(const audio_engine::RealtimeEngine& engine, const mcp_params::FxReverbParams& params);
// The bus switch and the seven effects' states; without a frame every
// member null and "error": "realtime engine unavailable".
nlohmann::json effects_state_json(const std::optional<audio_engine::EffectsFrame>& frame);
// 400 when none is asked for, else the request brought into 16..2000.
std::uint32_t clamp_waveform_bins(std::optional<std::uint32_t> requested);

// ---- library, playlists and preparation -----------------------------------------

// {"count", "limit", "offset", "total", "tracks"}: offset defaults to 0,
// the limit to 200 and is brought into 1..1000. Only the page's tracks are
// written, from the list itself.
nlohmann::json page_tracks(std::vector<models::Track> tracks, std::optional<std::uint32_t> offset,
                           std::optional<std::uint32_t> limit);
// {"count", "playlists": [{"description", "id", "is_smart", "name",
// "track_count"}]}; a count that cannot be read is 0.
OpResult<nlohmann::json> playlists_json(const database::Database& db);
// {"count", "playlist_id", "tracks"}; a smart playlist is evaluated.
OpResult<nlohmann::json> playlist_tracks_json(const database::Database& db, std::int64_t playlist_id);
// Refuses a missing playlist and a smart one.
OpResult<void> require_manual_playlist(const database::Database& db, std::int64_t playlist_id);
OpResult<void> playlist_add_tracks(const database::Database& db, std::int64_t playlist_id,
                                   std::span<const std::int64_t> track_ids);
OpResult<void> playlist_remove_tracks(const database::Database& db, std::int64_t playlist_id,
                                      std::span<const std::int64_t> track_ids);
// The ids must be the playlist's tracks, each once.
OpResult<void> playlist_reorder(const database::Database& db, std::int64_t playlist_id,
                                const std::vector<std::int64_t>& track_ids);
// crate_update's record as the crate operation's changes: moveToRoot wins
// over parentCrateId, and colour 0 means "remove the label".
crate_ops::CrateUpdate crate_changes(const mcp_params::CrateUpdateParams& params);
// prep_jobs' answer passed through, or its message.
OpResult<nlohmann::json> resolve_duplicates(const database::Database& db, const std::filesystem::path& data_dir,
                                            const mcp_params::PrepDuplicateResolveParams& request);

// The folders an import may scan: none when the list is usable, else the
// refusal: "folders must not be empty — pass at least one absolute path" for
// an empty list, "library folder must be an absolute path: " and the first
// folder (untrimmed) that does not begin with "/". Whether a folder exists
// is not looked at.
std::optional<std::string> validate_import_folders(std::span<const std::string> folders);
// The job's id, or the folder check's text or the job table's refusal.
OpResult<std::uint64_t> start_prep_import(std::filesystem::path data_dir, std::vector<std::string> folders);
OpResult<std::uint64_t> start_prep_only_missing(prep_jobs::JobKind kind, std::filesystem::path data_dir,
                                                bool only_missing);
OpResult<std::uint64_t> start_prep_duplicate_scan(std::filesystem::path data_dir);
// {"present": true, "source": label} or {"present": false, "source": null};
// a key found only in the settings row moves into the secret store.
nlohmann::json acoustid_status_json(const database::Database& db);

// ---- MIDI and output devices ----------------------------------------------------

// One learn step by mode (trimmed, letter case kept): start, next, assign,
// stop or status; the learn answer passed through.
OpResult<nlohmann::json> midi_learn_op(const std::filesystem::path& data_dir, std::string_view mode,
                                       const nlohmann::json& args);
// One row per input port listed now: a port the runtime holds (matched by
// name) with the runtime's state and override, any other with the stored
// override.
nlohmann::json midi_device_rows(const std::filesystem::path& data_dir);
// {"devices": rows, "learn": the learn status}.
nlohmann::json midi_devices_json(const std::filesystem::path& data_dir);
// One row per loaded map, in load order.
nlohmann::json midi_maps_rows(const std::filesystem::path& data_dir);
// {"maps": rows, "mappings_dir"}.
nlohmann::json midi_maps_list_json(const std::filesystem::path& data_dir);

// Which callers' failures keep their causes: the front end shows them in
// full; an assistant is told the outermost message only, so that the cause
// chain of an import cannot quote the lines of a file it was pointed at.
enum class FailureDetail { WithCauses, MessageOnly };
// Pins a map (a key, a file path to import first, "auto" or "none") to a
// port: the given one (trimmed) or, when none or blank is given, the only
// input port there is. Answers {"device", "devices", "imported", "map",
// "ok": true}.
OpResult<nlohmann::json> midi_load_map_op(const std::filesystem::path& data_dir, std::string_view map,
                                          std::optional<std::string> device,
                                          FailureDetail detail = FailureDetail::WithCauses);
// The tools' form: the map, when it names a file, must be an absolute path
// ending ".toml" ("map path must be an absolute .toml file: " + path), and
// failures carry their outermost message only.
OpResult<nlohmann::json> midi_load_map_tool(const std::filesystem::path& data_dir, std::string_view map,
                                            std::optional<std::string> device);

enum class OutputTarget { Master, Cue };
inline constexpr std::string_view kMasterOutputDeviceKey = "master_output_device";
inline constexpr std::string_view kCueOutputDeviceKey = "cue_output_device";

// {"devices": [{"is_default", "name"}], "live": {"cue", "master"},
// "persisted": {"cue", "master"}}, plus "error" when the listing failed.
// Asks for the running engine itself; may block for the device scan.
nlohmann::json output_devices_json(const std::optional<std::string>& persisted_master,
                                   const std::optional<std::string>& persisted_cue);
// Trimmed; an empty name is none (the system default).
std::optional<std::string> normalize_device_name(const std::optional<std::string>& name);
// Stores the name under the target's settings key; none deletes the row.
OpResult<void> persist_output_device(const database::Database& db, OutputTarget target,
                                     const std::optional<std::string>& name);
// Switches the running engine's stream: (applied, live error). Blocks while
// the stream is rebuilt.
std::pair<bool, std::optional<std::string>> apply_output_device_live(OutputTarget target,
                                                                     const std::optional<std::string>& name);

}  // namespace torvex::mcp_ops
