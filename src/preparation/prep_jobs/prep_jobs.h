#pragma once

// Prep_jobs: the long library tasks of the preparation workspace as
// background jobs, and the library operations of the preparation screens
// that run on the caller's thread.
//
// The job table is process-wide: one mutex guards it, held only for single
// reads or updates (never while a body works on an item). At most one job
// runs at a time; each runs on its own detached thread named "torvex-prep-"
// and its kind's wire name. Entries are never removed, so a finished job's
// status stays readable for the life of the process. A body learns of a
// cancel through an atomic flag it reads without the table lock.
//
// The job bodies (run_import ... run_duplicate_scan) each open their own
// library connection in the data folder; they publish progress, counts and
// kept errors through their JobCtx. The review operations (library_stats ...
// apply_playlist_order) work on a connection handed in by the caller.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "foundation/result.h"

namespace torvex::prep_jobs {

// ---- the job table ------------------------------------------------------

enum class JobKind { Import, Analyze, Separate, Fingerprint, Enrich, DuplicateScan };
enum class JobState { Running, Done, Cancelled, Failed };

// "import", "analyze", "separate", "fingerprint", "enrich", "duplicate_scan".
std::string_view name(JobKind kind);
// "running", "done", "cancelled", "failed".
std::string_view name(JobState state);

// The most error messages a job keeps; error_count counts them all.
inline constexpr std::size_t kKeptErrors = 100;
inline constexpr std::string_view kPanicked = "prep job thread panicked";

struct Job {
  JobKind kind = JobKind::Import;
  JobState state = JobState::Running;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string current;
  std::vector<std::string> errors;  // the first kKeptErrors, oldest first
  std::uint64_t error_count = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t skipped = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
};

// The handle a job body receives. Copies share the cancel flag. Every method
// may be called from any thread; the updates take the table lock for the
// moment of the write and do nothing for an id not in the table.
class JobCtx {
 public:
  JobCtx(std::uint64_t id, std::shared_ptr<std::atomic<bool>> cancel) : id_(id), cancel_(std::move(cancel)) {}

  std::uint64_t id() const noexcept { return id_; }
  void set_progress(std::uint64_t done, std::uint64_t total, std::string_view current) const;
  void set_current(std::string_view current) const;
  void add_success() const;
  void add_skip() const;
  // Counts the error; keeps its message while fewer than kKeptErrors are kept.
  void add_error(std::string message) const;
  // Reads the cancel flag without the table lock.
  bool cancelled() const noexcept { return cancel_->load(std::memory_order_acquire); }

 private:
  std::uint64_t id_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

// Success, or the text that fails the whole job.
using JobOutcome = foundation::Result<void, std::string>;
// The work of one job, run once on its thread; owns its inputs.
using JobBody = std::function<JobOutcome(const JobCtx&)>;

// Starts the job on its own thread and answers its id, or refuses: "a prep
// job is already running (job {id} — {kind}); wait for it to finish or
// cancel it" (no id taken), "failed to spawn job thread: {cause}" (the id is
// taken and the entry stays, failed). Any thread.
foundation::Result<std::uint64_t, std::string> start_job(JobKind kind, JobBody body);
// Sets the job's cancel flag; false for an id not in the table.
bool cancel_job(std::uint64_t job_id);
// {"current", "done", "error_count", "errors", "job_id", "kind", "skipped",
// "state", "succeeded", "total"}, one consistent snapshot; none for an
// unknown id.
std::optional<nlohmann::json> job_status(std::uint64_t job_id);
// The id of the running job, if any.
std::optional<std::uint64_t> active_job_id();

// Exclusive access to the table while it lives. Hold it briefly.
struct JobsAccess {
  std::unique_lock<std::mutex> lock;
  std::map<std::uint64_t, Job>& jobs;
};
JobsAccess lock_jobs();

// The start of the tool layer: the job thread picks the body by kind and
// hands it the flag; import and duplicate_scan fail with
// "start_prep_only_missing cannot run a {kind} job".
foundation::Result<std::uint64_t, std::string> start_prep_only_missing(JobKind kind,
                                                                      std::filesystem::path data_dir,
                                                                      bool only_missing);

// ---- the job bodies -------------------------------------------------------
// Each runs on the job thread, opens "music_library.db" in data_dir, tests
// the cancel flag before each item and ends with success when cancelled.

// The audio files of the folders (each file once, in byte order of its
// path), those not yet in the library imported with their artwork.
JobOutcome run_import(const std::filesystem::path& data_dir, const std::vector<std::string>& folders,
                      const JobCtx& ctx);
// Tempo, energy, key and loudness. The measuring runs on a bounded pool of
// worker threads a few tracks ahead; saving, counting, errors and progress
// stay on the job thread in list order, and a track's saves are one
// transaction.
JobOutcome run_analyze(const std::filesystem::path& data_dir, bool only_missing, const JobCtx& ctx);
// Stems into the data folder's stems cache with the separator the settings
// choose.
JobOutcome run_separate(const std::filesystem::path& data_dir, bool only_missing, const JobCtx& ctx);
// fpcalc fingerprints.
JobOutcome run_fingerprint(const std::filesystem::path& data_dir, bool only_missing, const JobCtx& ctx);
// AcoustID identification and MusicBrainz metadata of fingerprinted tracks.
JobOutcome run_enrich(const std::filesystem::path& data_dir, bool only_missing, const JobCtx& ctx);
// Replaces the stored duplicate groups with those found now.
JobOutcome run_duplicate_scan(const std::filesystem::path& data_dir, const JobCtx& ctx);

// How many threads measure ahead in run_analyze; 0 (the default) means one
// per hardware thread. Any thread; read at the start of each analysis.
void set_analysis_workers(unsigned workers);

// ---- library readiness, duplicate review, the AcoustID key ----------------

// {"crates", "missing_art", "missing_bpm", "missing_fingerprint",
// "missing_key", "missing_loudness", "separated", "tags", "total",
// "unenriched"}.
database::DbResult<nlohmann::json> library_stats(const database::Database& db);

// {"count", "groups": [{"classification", "confidence", "id",
// "representative_track_id", "similarity", "status", "tracks"}]}: the
// pending groups with at least two readable members.
database::DbResult<nlohmann::json> duplicate_groups_json(const database::Database& db);

// Keeps keep_track_id and removes the group's other members from the
// library; with delete_files their files go into
// data_dir/.torvex-trash/<UTC %Y%m%d-%H%M%S>/ first (never replacing a file
// there, never deleting one). A member whose path leads to the kept track's
// file loses only its row. Answers {"delete_files", "errors",
// "files_trashed", "group_id", "kept_track_id", "removed_from_library",
// "resolved"}; per-member failures are listed and keep the group unresolved.
foundation::Result<nlohmann::json> resolve_duplicate_group(const database::Database& db,
                                                           const std::filesystem::path& data_dir,
                                                           std::int64_t group_id, std::int64_t keep_track_id,
                                                           bool delete_files);

// ---- the trash ---------------------------------------------------------------
// Files removed from the library are moved, never deleted.

// data_dir/.torvex-trash/<the current UTC time as %Y%m%d-%H%M%S>.
std::filesystem::path trash_folder(const std::filesystem::path& data_dir);
// Moves the file into `trash` (made with its parents when missing) under its
// own name, else "1-name", "2-name" ..., never replacing a file there and
// never losing the file on the way; the new path.
foundation::Result<std::filesystem::path> move_to_trash(const std::filesystem::path& file,
                                                        const std::filesystem::path& trash);
// Whether two paths lead to one file once links are followed.
bool same_file(const std::string& a, const std::string& b);

// The pair rows that store a duplicate group's members: one per member but
// the anchor (the representative when it is a member, else the first
// member), pairing the anchor with it at the group's similarity, method
// "group", with the group's confidence and classification.
std::vector<models::DuplicatePair> member_pairs(const models::DuplicateGroup& group);

inline constexpr std::string_view kAcoustidAccount = "acoustid_api_key";
inline constexpr std::string_view kAcoustidVariable = "ACOUSTID_API_KEY";

struct AcoustidKey {
  std::string key;
  std::string source;  // "keychain", "legacy_db", "env" or "built-in"
};

// The key in force, trimmed: the secret store, then the legacy settings row
// (moved into the secret store; the row is deleted only once the store took
// it), then ACOUSTID_API_KEY, then the key built in (a build setting, empty
// unless set). None when no source holds one. Never fails.
std::optional<AcoustidKey> resolve_acoustid_key(const database::Database& db);
// The built-in key (empty when the build sets none).
std::string_view builtin_acoustid_key();

// Rewrites a playlist's positions to the given order, which must hold each of
// its tracks exactly once: "reorder must pass the playlist's full track set
// exactly once (playlist has {} tracks, got {})".
foundation::Result<void> apply_playlist_order(const database::Database& db, std::int64_t playlist_id,
                                              const std::vector<std::int64_t>& ordered_track_ids);

}  // namespace torvex::prep_jobs
