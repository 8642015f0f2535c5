// The set-up, job, duplicate and key operations.

#include "ffi_prep/ffi_prep.h"

#include <fmt/format.h>

#include <mutex>

#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "foundation/unicode.h"
#include "secret_store/secret_store.h"

namespace torvex::ffi_prep {

using ffi::FfiError;
using ffi::FfiErrorKind;
using ffi::FfiResult;
namespace fs = std::filesystem;

namespace {

// The prep data folder: set once, never changed or cleared.
struct PrepDirCell {
  // Held for the read in prep_data_dir and for the whole check-then-store in ffi_prep_initialize,
  // so two first calls at once cannot both set the folder.
  std::mutex mutex;
  // Stays empty until the first successful ffi_prep_initialize; prep_data_dir answers
  // NotInitialized while it is.
  std::optional<fs::path> value;
};

// A function-local static is built on first use and only once even with several threads, so the
// cell does not depend on the order in which globals are initialised.
PrepDirCell& cell() {
  static PrepDirCell c;
  return c;
}

FfiError not_initialized() { return FfiError(FfiErrorKind::NotInitialized, std::string(kNotInitializedMessage)); }

std::string trimmed(std::string_view text) { return std::string(foundation::trim_unicode_space(text)); }

// Adapts a job function that takes the only_missing flag to the body start_prep_job expects. The
// flag and the function pointer are captured by value, because the body may run after this call
// has returned.
FfiResult<std::uint64_t> start_with_flag(prep_jobs::JobKind kind, bool only_missing,
                                         prep_jobs::JobOutcome (*run)(const fs::path&, bool,
                                                                      const prep_jobs::JobCtx&)) {
  return start_prep_job(kind, [only_missing, run](const fs::path& dir, const prep_jobs::JobCtx& ctx) {
    return run(dir, only_missing, ctx);
  });
}

}  // namespace

// Hands out a copy made under the lock, so no caller keeps a reference to the guarded path.
FfiResult<fs::path> prep_data_dir() {
  std::lock_guard lock(cell().mutex);
  if (!cell().value) return not_initialized();
  return *cell().value;
}

// Each call opens its own connection to music_library.db in the prep folder. A missing set-up is
// passed on as NotInitialized, before any path is built.
FfiResult<database::Database> prep_database() {
  auto dir = prep_data_dir();
  if (!dir) return dir.error();
  auto db = database::Database::open(*dir / "music_library.db");
  if (!db) return ffi::db_error(db.error());
  return std::move(db).value();
}

// The folder is looked up on the caller's thread before the runner is asked, so without set-up the
// call fails here and no job starts.
FfiResult<std::uint64_t> start_prep_job(
    prep_jobs::JobKind kind,
    std::function<prep_jobs::JobOutcome(const fs::path& data_dir, const prep_jobs::JobCtx&)> body) {
  auto folder = prep_data_dir();
  if (!folder) return folder.error();
  // The closure owns a copy of the folder and the moved body; references to this function's locals
  // would dangle once it returned the job id.
  auto started =
      prep_jobs::start_job(kind, [dir = *folder, work = std::move(body)](const prep_jobs::JobCtx& ctx) {
        return work(dir, ctx);
      });
  if (!started) return state_error(started.error());
  return *started;
}

FfiError db_error(const foundation::Error& error) { return FfiError(FfiErrorKind::DatabaseError, error.message()); }

FfiError state_error(std::string message) { return FfiError(FfiErrorKind::StateUnavailable, std::move(message)); }

// Sets up the core, then records the prep folder. Repeating the call with the same folder
// succeeds; a different one gives AlreadyInitialized and leaves the first in place.
FfiResult<void> ffi_prep_initialize(std::string_view data_dir) {
  // The core goes first: if it refuses, the prep cell is untouched and a later call can still set
  // it.
  if (auto core = ffi::initialize(data_dir); !core) return core.error();
  const fs::path candidate(trimmed(data_dir));
  std::lock_guard lock(cell().mutex);
  if (!cell().value) {
    cell().value = candidate;
    return {};
  }
  // Compares as folders through same_folder, not by text here; on a match the path stored first is
  // kept.
  if (ffi::same_folder(*cell().value, candidate)) return {};
  return FfiError(FfiErrorKind::AlreadyInitialized,
                  fmt::format("prep already initialized with {}; cannot re-initialize with {}",
                              cell().value->string(), candidate.string()));
}

// Checks the whole list before starting anything: one bad entry refuses the import. For example
// ["/music", "sets"] passes the JSON checks, then fails with "library folder must be an absolute
// path: sets", and no job is started.
FfiResult<std::uint64_t> ffi_prep_import_start(std::string_view folders_json) {
  std::vector<std::string> folders;
  // Malformed text makes parse throw; the catch below turns that into an invalid-argument result,
  // so the JSON exception does not reach the caller.
  try {
    const nlohmann::json parsed = nlohmann::json::parse(folders_json);
    // Valid JSON of another shape is refused with its type named: {"a":1} gives "invalid type:
    // object, expected a sequence".
    if (!parsed.is_array()) {
      return ffi::invalid_argument(fmt::format("folders_json must be a JSON array of paths: invalid type: {}, expected a sequence",
                                 parsed.type_name()));
    }
    for (const auto& element : parsed) {
      if (!element.is_string()) {
        return ffi::invalid_argument(fmt::format("folders_json must be a JSON array of paths: invalid type: {}, expected a string",
                                   element.type_name()));
      }
      folders.push_back(element.get<std::string>());
    }
  } catch (const nlohmann::json::exception& e) {
    return ffi::invalid_argument(fmt::format("folders_json must be a JSON array of paths: {}", e.what()));
  }
  if (folders.empty()) return ffi::invalid_argument("no library folders configured \u2014 add a folder first");
  for (const auto& folder : folders) {
    // The empty test must come first, since front() on an empty string is undefined.
    if (folder.empty() || folder.front() != '/') {
      return ffi::invalid_argument(fmt::format("library folder must be an absolute path: {}", folder));
    }
  }
  // The list is moved into the body, so the job keeps its own folders after this call's vector is
  // gone.
  return start_prep_job(prep_jobs::JobKind::Import,
                        [list = std::move(folders)](const fs::path& dir, const prep_jobs::JobCtx& ctx) {
                          return prep_jobs::run_import(dir, list, ctx);
                        });
}

FfiResult<std::uint64_t> ffi_prep_analyze_start(bool only_missing) {
  return start_with_flag(prep_jobs::JobKind::Analyze, only_missing, &prep_jobs::run_analyze);
}

FfiResult<std::uint64_t> ffi_prep_separate_start(bool only_missing) {
  return start_with_flag(prep_jobs::JobKind::Separate, only_missing, &prep_jobs::run_separate);
}

FfiResult<std::uint64_t> ffi_prep_fingerprint_start(bool only_missing) {
  return start_with_flag(prep_jobs::JobKind::Fingerprint, only_missing, &prep_jobs::run_fingerprint);
}

FfiResult<std::uint64_t> ffi_prep_enrich_start(bool only_missing) {
  return start_with_flag(prep_jobs::JobKind::Enrich, only_missing, &prep_jobs::run_enrich);
}

FfiResult<std::uint64_t> ffi_prep_duplicates_scan_start() {
  return start_prep_job(prep_jobs::JobKind::DuplicateScan, [](const fs::path& dir, const prep_jobs::JobCtx& ctx) {
    return prep_jobs::run_duplicate_scan(dir, ctx);
  });
}

FfiResult<std::string> ffi_prep_job_status(std::uint64_t job_id) {
  auto status = prep_jobs::job_status(job_id);
  if (!status) return ffi::invalid_argument(fmt::format("unknown prep job id {}", job_id));
  return ffi::to_json_string(*status);
}

// A false from cancel_job is reported as an unknown id, with the same text ffi_prep_job_status
// uses.
FfiResult<void> ffi_prep_job_cancel(std::uint64_t job_id) {
  if (!prep_jobs::cancel_job(job_id)) return ffi::invalid_argument(fmt::format("unknown prep job id {}", job_id));
  return {};
}

std::string ffi_prep_active_job() {
  nlohmann::json out = nlohmann::json::object();
  if (auto id = prep_jobs::active_job_id()) {
    out["job_id"] = *id;
  } else {
    out["job_id"] = nullptr;
  }
  return ffi::to_json_string(out);
}

FfiResult<std::string> ffi_prep_library_stats() {
  auto db = prep_database();
  if (!db) return db.error();
  auto stats = prep_jobs::library_stats(*db);
  if (!stats) return ffi::db_error(stats.error());
  return ffi::to_json_string(*stats);
}

FfiResult<std::string> ffi_prep_duplicate_groups() {
  auto db = prep_database();
  if (!db) return db.error();
  auto groups = prep_jobs::duplicate_groups_json(*db);
  if (!groups) return ffi::db_error(groups.error());
  return ffi::to_json_string(*groups);
}

FfiResult<void> ffi_prep_duplicate_dismiss(std::int64_t group_id) {
  auto db = prep_database();
  if (!db) return db.error();
  // Dismissing only writes the group's status; a failed update is reported as an invalid argument
  // naming the group, not through db_error.
  if (auto done = db->update_duplicate_group_status(group_id, "dismissed"); !done) {
    return ffi::invalid_argument(fmt::format("cannot dismiss duplicate group {}: {}", group_id, done.error().to_string()));
  }
  return {};
}

FfiResult<std::string> ffi_prep_duplicate_resolve(std::int64_t group_id, std::int64_t keep_track_id,
                                                  bool delete_files) {
  auto db = prep_database();
  if (!db) return db.error();
  // Cannot fail once prep_database has succeeded, because the folder is never cleared, but the
  // result still has to be unpacked to get the path.
  auto dir = prep_data_dir();
  if (!dir) return dir.error();
  auto resolved = prep_jobs::resolve_duplicate_group(*db, *dir, group_id, keep_track_id, delete_files);
  if (!resolved) return ffi::invalid_argument(resolved.error().message());
  return ffi::to_json_string(*resolved);
}

// Trims, refuses a blank key, stores the key, then drops the settings copy. A key of spaces is
// refused before the secret store is touched.
FfiResult<void> ffi_prep_set_acoustid_key(std::string_view key) {
  const std::string value = trimmed(key);
  if (value.empty()) return ffi::invalid_argument("cannot store AcoustID key in keychain: AcoustID API key cannot be empty");
  // Returning here on failure keeps the settings copy, so a key held there is not lost when the
  // store refuses the new one.
  if (auto stored = secret_store::set_password(prep_jobs::kAcoustidAccount, value); !stored) {
    return ffi::invalid_argument(fmt::format("cannot store AcoustID key in keychain: {}", stored.error().message()));
  }
  // The older copy in the settings goes once the store holds the key.
  if (auto db = prep_database()) (void)db->delete_setting(prep_jobs::kAcoustidAccount);
  return {};
}

FfiResult<std::string> ffi_prep_acoustid_key_status() {
  auto db = prep_database();
  if (!db) return db.error();
  nlohmann::json out = nlohmann::json::object();
  // Having no key is an answer, not an error: present is false and source is null. Only a library
  // that cannot be opened fails the call.
  if (auto key = prep_jobs::resolve_acoustid_key(*db)) {
    out["present"] = true;
    out["source"] = key->source;
  } else {
    out["present"] = false;
    out["source"] = nullptr;
  }
  return ffi::to_json_string(out);
}

}  // namespace torvex::ffi_prep
