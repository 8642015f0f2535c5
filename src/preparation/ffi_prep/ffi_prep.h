#pragma once

// Ffi_prep: the bodies of the preparation core operations: setting up the
// preparation side, starting and following the jobs, readiness counts,
// duplicate review and resolution, the AcoustID key, and the crate,
// playlist, tag and colour edits.
//
// Each is a plain synchronous function on the caller's thread, any thread.
// Those that touch the library open their own connection through
// prep_database and drop it before returning; long work goes to the job
// runner and returns at once with the job's id. Answers are compact JSON
// text with keys in byte order; failures are FfiErrors with the texts the
// operations promise.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "ffi_common/ffi_error.h"
#include "foundation/error.h"
#include "prep_jobs/prep_jobs.h"

namespace torvex::ffi_prep {

inline constexpr std::string_view kNotInitializedMessage =
    "call ffi_prep_initialize(data_dir) before using prep operations";

// The prep data folder, once set by ffi_prep_initialize; NotInitialized before.
ffi::FfiResult<std::filesystem::path> prep_data_dir();
// A new connection on the prep data folder's library; the caller owns it.
ffi::FfiResult<database::Database> prep_database();
// Starts a job whose body receives the prep data folder; StateUnavailable
// with the runner's text when it refuses.
ffi::FfiResult<std::uint64_t> start_prep_job(
    prep_jobs::JobKind kind,
    std::function<prep_jobs::JobOutcome(const std::filesystem::path& data_dir, const prep_jobs::JobCtx&)> body);
// A service failure as DatabaseError with its outermost message.
ffi::FfiError db_error(const foundation::Error& error);
// The runner's refusal as StateUnavailable, its text unchanged.
ffi::FfiError state_error(std::string message);

// ---- set-up, jobs, duplicates and key ------------------------------------

ffi::FfiResult<void> ffi_prep_initialize(std::string_view data_dir);
ffi::FfiResult<std::uint64_t> ffi_prep_import_start(std::string_view folders_json);
ffi::FfiResult<std::uint64_t> ffi_prep_analyze_start(bool only_missing);
ffi::FfiResult<std::uint64_t> ffi_prep_separate_start(bool only_missing);
ffi::FfiResult<std::uint64_t> ffi_prep_fingerprint_start(bool only_missing);
ffi::FfiResult<std::uint64_t> ffi_prep_enrich_start(bool only_missing);
ffi::FfiResult<std::uint64_t> ffi_prep_duplicates_scan_start();
ffi::FfiResult<std::string> ffi_prep_job_status(std::uint64_t job_id);
ffi::FfiResult<void> ffi_prep_job_cancel(std::uint64_t job_id);
// {"job_id": id or null}; never fails.
std::string ffi_prep_active_job();
ffi::FfiResult<std::string> ffi_prep_library_stats();
ffi::FfiResult<std::string> ffi_prep_duplicate_groups();
ffi::FfiResult<void> ffi_prep_duplicate_dismiss(std::int64_t group_id);
ffi::FfiResult<std::string> ffi_prep_duplicate_resolve(std::int64_t group_id, std::int64_t keep_track_id,
                                                       bool delete_files);
ffi::FfiResult<void> ffi_prep_set_acoustid_key(std::string_view key);
// {"present", "source"}; never the key itself.
ffi::FfiResult<std::string> ffi_prep_acoustid_key_status();

// ---- crates, playlists, tags and colours ---------------------------------

ffi::FfiResult<std::string> ffi_tag_list();
ffi::FfiResult<std::string> ffi_track_tags(std::int64_t track_id);
ffi::FfiResult<std::string> ffi_track_tag(std::int64_t track_id, std::string_view name, bool add);
ffi::FfiResult<void> ffi_tag_delete(std::int64_t tag_id);
ffi::FfiResult<void> ffi_track_set_color(std::int64_t track_id, std::optional<std::int64_t> color);
ffi::FfiResult<std::string> ffi_crate_list();
ffi::FfiResult<std::int64_t> ffi_crate_create(std::string_view name, std::optional<std::int64_t> parent_id);
ffi::FfiResult<std::int64_t> ffi_crate_create_smart(std::string_view name, std::optional<std::int64_t> parent_id,
                                                    std::string_view rules_json);
ffi::FfiResult<void> ffi_crate_delete(std::int64_t crate_id);
ffi::FfiResult<void> ffi_crate_rename(std::int64_t crate_id, std::string_view name);
ffi::FfiResult<void> ffi_crate_move(std::int64_t crate_id, std::optional<std::int64_t> new_parent_id);
ffi::FfiResult<void> ffi_crate_set_color(std::int64_t crate_id, std::optional<std::int64_t> color);
ffi::FfiResult<void> ffi_crate_set_rules(std::int64_t crate_id, std::string_view rules_json);
// The stored rules text exactly as stored, or "null" for a manual crate.
ffi::FfiResult<std::string> ffi_crate_rules(std::int64_t crate_id);
ffi::FfiResult<std::string> ffi_crate_tracks(std::int64_t crate_id, bool recursive);
ffi::FfiResult<std::string> ffi_crate_query(std::string_view rules_json, std::optional<std::uint32_t> limit);
ffi::FfiResult<void> ffi_crate_add_tracks(std::int64_t crate_id, const std::vector<std::int64_t>& track_ids);
ffi::FfiResult<void> ffi_crate_remove_tracks(std::int64_t crate_id, const std::vector<std::int64_t>& track_ids);
ffi::FfiResult<void> ffi_crate_reorder(std::int64_t crate_id, const std::vector<std::int64_t>& ordered_track_ids);
ffi::FfiResult<std::string> ffi_playlist_list();
ffi::FfiResult<std::string> ffi_playlist_tracks(std::int64_t playlist_id);
ffi::FfiResult<std::int64_t> ffi_playlist_create(std::string_view name);
ffi::FfiResult<void> ffi_playlist_rename(std::int64_t playlist_id, std::string_view name);
ffi::FfiResult<void> ffi_playlist_delete(std::int64_t playlist_id);
ffi::FfiResult<void> ffi_playlist_add_tracks(std::int64_t playlist_id, const std::vector<std::int64_t>& track_ids);
ffi::FfiResult<void> ffi_playlist_remove_tracks(std::int64_t playlist_id,
                                                const std::vector<std::int64_t>& track_ids);
ffi::FfiResult<void> ffi_playlist_reorder(std::int64_t playlist_id,
                                          const std::vector<std::int64_t>& ordered_track_ids);

// Succeeds for a manual playlist: "playlist {} not found: {}" or the
// smart-playlist refusal otherwise.
ffi::FfiResult<void> require_manual_playlist(const database::Database& db, std::int64_t playlist_id);

}  // namespace torvex::ffi_prep
