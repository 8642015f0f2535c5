// The preparation workspace's tools: starting, following and cancelling the
// background jobs, the readiness counters, and the review of duplicate
// groups. Starts hand the job to the job table and answer its id at once;
// the table's refusal while another job runs is answered as it stands.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "agent_loop/branches.h"
#include "mcp_ops/mcp_ops.h"
#include "prep_jobs/prep_jobs.h"

namespace torvex::agent_loop {

namespace {

using nlohmann::json;
using prep_jobs::JobKind;

// Shared by the status and cancel branches, so both answer an unknown id with the same text.
ToolError prep_unknown_job(std::uint64_t job_id) { return tool_error("unknown prep job id " + std::to_string(job_id)); }

// {"job_id", "kind"}, the start's shared answer.
json prep_started(std::uint64_t job_id, JobKind kind) {
  // The kind is answered by its name rather than its enum value, and is copied into a std::string
  // for the JSON.
  return json{{"job_id", job_id}, {"kind", std::string(prep_jobs::name(kind))}};
}

// A job over the library, limited to the tracks that lack its result unless
// onlyMissing is false.
ToolAnswer prep_start_only_missing(const json& args, JobKind kind) {
  // A missing or unreadable onlyMissing counts as true, so going over tracks that already have a
  // result takes an explicit false.
  const bool only_missing = arg_bool(args, "onlyMissing", true);
  auto dir = shared_data_dir();
  if (!dir) return dir.error();
  // The folder is moved into the job start, so dir must not be read after this line.
  auto started = mcp_ops::start_prep_only_missing(kind, std::move(dir).value(), only_missing);
  if (!started) return tool_error(std::move(started).error());
  json out = prep_started(*started, kind);
  // Echoes the value actually used, which shows the caller the default when the argument was left
  // out.
  out["only_missing"] = only_missing;
  return out;
}

ToolAnswer prep_job_status(const json& args) {
  // Accepts a number or a string of digits. Anything unreadable becomes 0 and is looked up as that
  // id.
  const std::uint64_t job_id = arg_u64(args, "jobId");
  auto status = prep_jobs::job_status(job_id);
  if (!status) return prep_unknown_job(job_id);
  return std::move(*status);
}

// The answer has a "job_id" key in both cases; null means that no job is active, which is not an
// error.
ToolAnswer prep_active_job(const json&) {
  json out = json::object();
  if (auto id = prep_jobs::active_job_id()) {
    out["job_id"] = *id;
  } else {
    out["job_id"] = nullptr;
  }
  return out;
}

ToolAnswer prep_library_stats(const json&) {
  auto db = shared_db();
  if (!db) return db.error();
  auto stats = prep_jobs::library_stats(*db);
  // Failures of the two library readers carry the db_error prefix, while connection errors are
  // returned as they are.
  if (!stats) return tool_error("db_error: " + stats.error().to_string());
  return std::move(stats).value();
}

ToolAnswer prep_duplicate_groups(const json&) {
  auto db = shared_db();
  if (!db) return db.error();
  auto groups = prep_jobs::duplicate_groups_json(*db);
  if (!groups) return tool_error("db_error: " + groups.error().to_string());
  return std::move(groups).value();
}

// The folder list is accepted whole or not at all: ["/music", 3] is refused and starts nothing,
// although its first entry was readable. An empty array passes this check and is handed on.
ToolAnswer prep_import_start(const json& args) {
  const json folders_value = arg_value(args, "folders");
  std::vector<std::string> folders;
  // Becomes false for a missing key, a non-array or a first non-string entry, so a single refusal
  // below covers all three.
  bool readable = folders_value.is_array();
  if (readable) {
    for (const json& folder : folders_value) {
      if (!folder.is_string()) {
        readable = false;
        break;
      }
      folders.push_back(folder.get<std::string>());
    }
  }
  if (!readable) return tool_error("folders must be an array of absolute paths");
  // Asked for only once the arguments are readable, so a bad list is reported ahead of a data
  // folder problem.
  auto dir = shared_data_dir();
  if (!dir) return dir.error();
  auto started = mcp_ops::start_prep_import(std::move(dir).value(), std::move(folders));
  if (!started) return tool_error(std::move(started).error());
  return prep_started(*started, JobKind::Import);
}

// These four starts differ only in the kind, which both selects the job and names it in the
// answer.
ToolAnswer prep_analyze_start(const json& args) { return prep_start_only_missing(args, JobKind::Analyze); }
ToolAnswer prep_separate_start(const json& args) { return prep_start_only_missing(args, JobKind::Separate); }
ToolAnswer prep_fingerprint_start(const json& args) { return prep_start_only_missing(args, JobKind::Fingerprint); }
ToolAnswer prep_enrich_start(const json& args) { return prep_start_only_missing(args, JobKind::Enrich); }

// Takes no options, so unlike the four starts above its answer has no only_missing.
ToolAnswer prep_duplicates_scan_start(const json&) {
  auto dir = shared_data_dir();
  if (!dir) return dir.error();
  auto started = mcp_ops::start_prep_duplicate_scan(std::move(dir).value());
  if (!started) return tool_error(std::move(started).error());
  return prep_started(*started, JobKind::DuplicateScan);
}

ToolAnswer prep_job_cancel(const json& args) {
  const std::uint64_t job_id = arg_u64(args, "jobId");
  // A false result is taken to mean that the table does not know the id. The branch answers as
  // soon as cancel_job returns and does not itself wait for the job to end.
  if (!prep_jobs::cancel_job(job_id)) return prep_unknown_job(job_id);
  json out = ok_answer();
  out["job_id"] = job_id;
  return out;
}

ToolAnswer prep_duplicates_dismiss(const json& args) {
  const std::int64_t group_id = arg_id(args, "groupId");
  auto db = shared_db();
  if (!db) return db.error();
  // The status written here and the one in the answer are separate literals and have to be changed
  // together.
  if (auto dismissed = db->update_duplicate_group_status(group_id, "dismissed"); !dismissed)
    return tool_error("duplicates_error: " + dismissed.error().to_string());
  json out = ok_answer();
  out["group_id"] = group_id;
  out["status"] = "dismissed";
  return out;
}

// Gathers the record, the connection and the data folder in that order, and the first failure ends
// the branch before anything is resolved.
ToolAnswer prep_duplicates_resolve(const json& args) {
  auto request = read_record_args<mcp_params::PrepDuplicateResolveParams>("prep_duplicates_resolve", args);
  if (!request) return request.error();
  auto db = shared_db();
  if (!db) return db.error();
  auto dir = shared_data_dir();
  if (!dir) return dir.error();
  // The folder is passed without being moved, unlike in the job starts.
  auto resolved = mcp_ops::resolve_duplicates(*db, *dir, *request);
  if (!resolved) return tool_error("duplicates_error: " + resolved.error());
  return std::move(resolved).value();
}

// The AcoustID key's status and writer have no branch: they take the
// unwired answer.
constexpr std::array kPrepBranches{
    ToolBranch{"prep_job_status", &prep_job_status},
    ToolBranch{"prep_active_job", &prep_active_job},
    ToolBranch{"prep_library_stats", &prep_library_stats},
    ToolBranch{"prep_duplicate_groups", &prep_duplicate_groups},
    ToolBranch{"prep_import_start", &prep_import_start},
    ToolBranch{"prep_analyze_start", &prep_analyze_start},
    ToolBranch{"prep_separate_start", &prep_separate_start},
    ToolBranch{"prep_fingerprint_start", &prep_fingerprint_start},
    ToolBranch{"prep_enrich_start", &prep_enrich_start},
    ToolBranch{"prep_duplicates_scan_start", &prep_duplicates_scan_start},
    ToolBranch{"prep_job_cancel", &prep_job_cancel},
    ToolBranch{"prep_duplicates_dismiss", &prep_duplicates_dismiss},
    ToolBranch{"prep_duplicates_resolve", &prep_duplicates_resolve},
};

}  // namespace

// Points into the static table above, so the span stays valid for the whole run.
std::span<const ToolBranch> prep_branches() { return kPrepBranches; }

}  // namespace torvex::agent_loop
