// The arms of the preparation jobs, the duplicate groups, the AcoustID key
// and the two recorders.

#include <array>

#include "database/database.h"
#include "ffi_record/ffi_record.h"
#include "mcp_ops/mcp_ops.h"
#include "prep_jobs/prep_jobs.h"
#include "recording_commands/recording_commands.h"
#include "secret_store/secret_store.h"
#include "set_recording/recorder.h"
#include "shell_mcp/dispatch_frame.h"

namespace torvex::mcp::frame {

namespace {

namespace mp = mcp_params;

// The two json types differ in how they store keys, so the value is converted by writing it out as
// text and parsing it again. The insertion order is lost on the way: {"b":1,"a":2} comes out with
// "a" first.
json ordered(const nlohmann::ordered_json& value) { return json::parse(value.dump()); }

// Asks the job registry alone, without opening the library. An id it does not know is the caller's
// mistake and so is answered as invalid parameters.
Answer prep_job_status(const Call& c) {
  auto p = c.read<mp::PrepJobIdParams>();
  if (!p) return std::move(p).error();
  auto status = prep_jobs::job_status(p->job_id);
  if (!status) return invalid_params_error(c.tool, "unknown prep job id " + std::to_string(p->job_id));
  return std::move(*status);
}

// No active job is a normal answer, {"job_id": null}, not an error.
Answer prep_active_job(const Call& c) {
  auto p = c.read<ReadOptions>();
  if (!p) return std::move(p).error();
  const auto id = prep_jobs::active_job_id();
  return json{{"job_id", id ? json(*id) : json(nullptr)}};
}

// A reader of the open library: its object, or db_error with its text.
template <database::DbResult<json> (*read)(const database::Database&)>
Answer library_reader(const Call& c) {
  // The reader is a template argument, which keeps each instance a plain function usable in the
  // table. It must return a DbResult, whose failure is converted below.
  auto p = c.read<ReadOptions>();
  if (!p) return std::move(p).error();
  auto db = c.registry.open_db(c.shell);
  if (!db) return std::move(db).error();
  auto value = read(*db);
  if (!value) return operation_error("db_error", c.tool, value.error().to_string());
  return std::move(*value);
}

// acoustid_status_json returns bare json, so the failures answered here are bad arguments and a
// library that cannot be opened.
Answer prep_acoustid_key_status(const Call& c) {
  auto p = c.read<ReadOptions>();
  if (!p) return std::move(p).error();
  auto db = c.registry.open_db(c.shell);
  if (!db) return std::move(db).error();
  return mcp_ops::acoustid_status_json(*db);
}

// A started job: its notification, then the answer with `extra`.
Answer job_started(const Call& c, mcp_ops::OpResult<std::uint64_t> started, prep_jobs::JobKind kind, json extra) {
  // Callers make the start call inside the argument list, so by now the job has been started or
  // refused. A refusal returns before anything is announced.
  if (!started) return operation_error("prep_job_error", c.tool, std::move(started).error());
  const std::string kind_name(prep_jobs::name(kind));
  c.emit(prep_job_started_notification(*started, kind_name));
  // Adds to `extra` by key, so callers must pass an object; an array would make this throw. A
  // job_id or kind already in it would be overwritten.
  extra["job_id"] = *started;
  extra["kind"] = kind_name;
  return extra;
}

// The folders are passed on as given; start_prep_import judges them, and its refusal is reported
// by job_started.
Answer prep_import_start(const Call& c) {
  auto p = c.read<mp::PrepImportStartParams>();
  if (!p) return std::move(p).error();
  auto dir = shared_data_dir(c.app);
  if (!dir) return std::move(dir).error();
  return job_started(c, mcp_ops::start_prep_import(*dir, p->folders), prep_jobs::JobKind::Import, json::object());
}

// One arm behind four rows, whose tools share the only_missing parameter and differ in the kind of
// job.
Answer prep_only_missing(const Call& c) {
  auto p = c.read<mp::PrepOnlyMissingParams>();
  if (!p) return std::move(p).error();
  // The kind follows from the tool name, with Enrich as the fallback for any name not listed. A
  // fifth tool routed here needs its own test, or it would start an enrich job.
  const prep_jobs::JobKind kind = c.tool == "prep_analyze_start"       ? prep_jobs::JobKind::Analyze
                                  : c.tool == "prep_separate_start"    ? prep_jobs::JobKind::Separate
                                  : c.tool == "prep_fingerprint_start" ? prep_jobs::JobKind::Fingerprint
                                                                       : prep_jobs::JobKind::Enrich;
  auto dir = shared_data_dir(c.app);
  if (!dir) return std::move(dir).error();
  // The choice is echoed next to the id. With only_missing true, prep_analyze_start answers with
  // only_missing true, the job_id and the analyze kind's name.
  return job_started(c, mcp_ops::start_prep_only_missing(kind, *dir, p->only_missing), kind,
                     json{{"only_missing", p->only_missing}});
}

// The kind given to job_started serves to name the job in the notification and the answer; it does
// not select the work, so it has to match the start function called beside it.
Answer prep_duplicates_scan_start(const Call& c) {
  auto p = c.read<ReadOptions>();
  if (!p) return std::move(p).error();
  auto dir = shared_data_dir(c.app);
  if (!dir) return std::move(dir).error();
  return job_started(c, mcp_ops::start_prep_duplicate_scan(*dir), prep_jobs::JobKind::DuplicateScan, json::object());
}

// A false from cancel_job is read as an unknown id and answered as invalid parameters; the
// notification is sent when the cancel was accepted.
Answer prep_job_cancel(const Call& c) {
  auto p = c.read<mp::PrepJobIdParams>();
  if (!p) return std::move(p).error();
  if (!prep_jobs::cancel_job(p->job_id))
    return invalid_params_error(c.tool, "unknown prep job id " + std::to_string(p->job_id));
  c.emit("prep_job_cancelled", json{{"job_id", p->job_id}});
  return ok_answer(json{{"job_id", p->job_id}});
}

// Changes the status of the group and nothing else, and so asks for no confirmation, unlike the
// resolve below.
Answer prep_duplicates_dismiss(const Call& c) {
  auto p = c.read<mp::PrepDuplicateDismissParams>();
  if (!p) return std::move(p).error();
  auto db = c.registry.open_db(c.shell);
  if (!db) return std::move(db).error();
  if (auto done = db->update_duplicate_group_status(p->group_id, "dismissed"); !done)
    return operation_error("duplicates_error", c.tool, done.error().to_string());
  c.emit("duplicates_dismissed", json{{"group_id", p->group_id}});
  return ok_answer(json{{"group_id", p->group_id}, {"status", "dismissed"}});
}

// The confirmation comes before the library and the data folder are looked up, so an unconfirmed
// call touches neither.
Answer prep_duplicates_resolve(const Call& c) {
  auto p = c.read<mp::PrepDuplicateResolveParams>();
  if (!p) return std::move(p).error();
  if (auto confirmed = ensure_confirm(p->confirm, c.tool); !confirmed) return std::move(confirmed).error();
  auto db = c.registry.open_db(c.shell);
  if (!db) return std::move(db).error();
  auto dir = shared_data_dir(c.app);
  if (!dir) return std::move(dir).error();
  auto resolved = mcp_ops::resolve_duplicates(*db, *dir, *p);
  if (!resolved) return operation_error("duplicates_error", c.tool, std::move(resolved).error());
  // The same result serves as notification and answer. The send has to come first, because the
  // next line moves the value away.
  c.emit("duplicates_resolved", *resolved);
  return std::move(*resolved);
}

Answer prep_set_acoustid_key(const Call& c) {
  auto p = c.read<mp::PrepSetAcoustidKeyParams>();
  if (!p) return std::move(p).error();
  if (auto confirmed = ensure_confirm(p->confirm, c.tool); !confirmed) return std::move(confirmed).error();
  // The key is stored before the old settings row is removed. If the keychain refuses it, the arm
  // returns and the row is still there.
  if (auto stored = secret_store::set_acoustid_api_key(p->key); !stored)
    return operation_error("keychain_error", c.tool,
                           "cannot store AcoustID key in keychain: " + stored.error().to_string());
  // The key lives in the keychain now; an old settings row of it goes.
  if (auto db = c.registry.open_db(c.shell)) (void)db->delete_setting("acoustid_api_key");
  // Reached even if the library did not open or the row could not be deleted: the key is stored by
  // then, and that is what the answer reports.
  return ok_answer(json{{"present", true}});
}

// ---- the shell's file recorder ----------------------------------------------------

foundation::Result<std::shared_ptr<recording_commands::RecordingState>, ErrorObject> recorder(const Call& c) {
  // The lookup gives a shared pointer, null when the shell holds no recording state. The arms keep
  // their own share of it while they work.
  auto state = c.app.states().get<recording_commands::RecordingState>();
  if (!state) return state_unavailable("recording state unavailable");
  return state;
}

Answer recording_state(const Call& c) {
  auto p = c.read<ReadOptions>();
  if (!p) return std::move(p).error();
  auto state = recorder(c);
  if (!state) return std::move(state).error();
  auto status = recording_commands::get_recording_state(**state);
  if (!status) return operation_error("recording_state_error", c.tool, std::move(status).error());
  // The status arrives as ordered json and has to be converted to the type of an answer.
  return ordered(*status);
}

// A manage arm of the recorder: its record read and confirmed, then the
// recorder.
template <class R>
foundation::Result<std::pair<R, std::shared_ptr<recording_commands::RecordingState>>, ErrorObject> confirmed_recorder(
    const Call& c) {
  // R needs a `confirm` member. The recorder is looked up last, so an unconfirmed call is told
  // about the confirmation even when there is no recorder.
  auto p = c.read<R>();
  if (!p) return std::move(p).error();
  if (auto confirmed = ensure_confirm(p->confirm, c.tool); !confirmed) return std::move(confirmed).error();
  auto state = recorder(c);
  if (!state) return std::move(state).error();
  return std::pair{std::move(*p), std::move(*state)};
}

Answer recording_start(const Call& c) {
  auto got = confirmed_recorder<RecordingStartParams>(c);
  if (!got) return std::move(got).error();
  // The names refer into `got`, which holds the record and the share in the recorder, so it must
  // outlive the call below.
  auto& [p, state] = *got;
  // The command layer keeps the file inside the recordings folder.
  auto started = recording_commands::start_recording(*state, c.app, p.output_path, p.sample_rate);
  if (!started) return operation_error("recording_start_failed", c.tool, std::move(started).error());
  return ok_answer();
}

Answer recording_stop(const Call& c) {
  auto got = confirmed_recorder<RecordingStopParams>(c);
  if (!got) return std::move(got).error();
  auto stopped = recording_commands::stop_recording(*got->second);
  if (!stopped) return operation_error("recording_stop_failed", c.tool, std::move(stopped).error());
  // What the stop returned is passed on whole as output_path, converted from ordered json first.
  return json{{"output_path", ordered(*stopped)}};
}

// Uses the record of the stop tool, since nothing beyond its confirmation is needed. The answer
// says discarded where the stop gives an output path.
Answer recording_cancel(const Call& c) {
  auto got = confirmed_recorder<RecordingStopParams>(c);
  if (!got) return std::move(got).error();
  auto cancelled = recording_commands::cancel_recording(*got->second);
  if (!cancelled) return operation_error("recording_cancel_failed", c.tool, std::move(cancelled).error());
  return ok_answer(json{{"discarded", true}});
}

// ---- the set recorder ------------------------------------------------------------------

json session_id_of(const json& record) {
  // The member is tested before it is read because indexing a constant json object by a missing
  // key is undefined. A record without a session_id gives null.
  if (record.is_object() && record.contains("session_id")) return record["session_id"];
  return nullptr;
}

Answer record_start(const Call& c) {
  auto p = c.read<mp::RecordStartParams>();
  if (!p) return std::move(p).error();
  auto db = c.registry.open_db(c.shell);
  if (!db) return std::move(db).error();
  // Calls the webshell function itself, which fails with plain text, so the error is built here
  // under data_dir_error. The other arms use the wrapper that already returns an ErrorObject.
  auto dir = webshell::shared_data_dir(c.app, "");
  if (!dir) return internal_error(std::move(dir).error(), "data_dir_error");
  set_recording::RecordStartOptions options;
  options.format = p->format;
  options.title = p->title;
  // The recorder gets the library, the folder, the options and a view of the running engine. If it
  // refuses, the arm returns before recording_changed claims that a recording is on.
  auto started = set_recording::start_engine_recording(*db, *dir, std::move(options), ffi_record::running_engine_view());
  if (!started) return operation_error("record_start_error", c.tool, std::move(started).error().message);
  c.emit("recording_changed", json{{"is_recording", true}, {"session_id", session_id_of(*started)}});
  return std::move(*started);
}

// Needs neither the library nor the data folder, since the recorder is addressed directly. The
// title goes along with the stop, so it can be given at the end of a set.
Answer record_stop(const Call& c) {
  auto p = c.read<mp::RecordStopParams>();
  if (!p) return std::move(p).error();
  auto stopped = set_recording::stop_with_title(p->title);
  if (!stopped) return operation_error("record_stop_error", c.tool, std::move(stopped).error().message);
  // Same event and members as at the start, with is_recording false, so a listener can follow both
  // from one handler.
  c.emit("recording_changed", json{{"is_recording", false}, {"session_id", session_id_of(*stopped)}});
  return std::move(*stopped);
}

Answer record_status(const Call& c) {
  auto p = c.read<ReadOptions>();
  if (!p) return std::move(p).error();
  return set_recording::status();
}

// Two recorders stand side by side here: the recording_ tools act on the shell's file recorder,
// the record_ tools on the set recorder. Four prep tools share prep_only_missing, which picks its
// job by these very names, so a renamed row has to be renamed there too.
constexpr std::array kPrepArms = {
    ArmRow{"prep_job_status", &prep_job_status},
    ArmRow{"prep_active_job", &prep_active_job},
    ArmRow{"prep_library_stats", &library_reader<&prep_jobs::library_stats>},
    ArmRow{"prep_duplicate_groups", &library_reader<&prep_jobs::duplicate_groups_json>},
    ArmRow{"prep_acoustid_key_status", &prep_acoustid_key_status},
    ArmRow{"prep_import_start", &prep_import_start},
    ArmRow{"prep_analyze_start", &prep_only_missing},
    ArmRow{"prep_separate_start", &prep_only_missing},
    ArmRow{"prep_fingerprint_start", &prep_only_missing},
    ArmRow{"prep_enrich_start", &prep_only_missing},
    ArmRow{"prep_duplicates_scan_start", &prep_duplicates_scan_start},
    ArmRow{"prep_job_cancel", &prep_job_cancel},
    ArmRow{"prep_duplicates_dismiss", &prep_duplicates_dismiss},
    ArmRow{"prep_duplicates_resolve", &prep_duplicates_resolve},
    ArmRow{"prep_set_acoustid_key", &prep_set_acoustid_key},
    ArmRow{"recording_state", &recording_state},
    ArmRow{"recording_start", &recording_start},
    ArmRow{"recording_stop", &recording_stop},
    ArmRow{"recording_cancel", &recording_cancel},
    ArmRow{"record_start", &record_start},
    ArmRow{"record_stop", &record_stop},
    ArmRow{"record_status", &record_status},
};

}  // namespace

// The table has static storage, so the span stays valid after the call.
std::span<const ArmRow> prep_arms() { return kPrepArms; }

}  // namespace torvex::mcp::frame
