// The job table and runner.

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "foundation/os_error.h"
#include "foundation/thread.h"
#include "foundation/worker_group.h"
#include "prep_jobs/detail/seams.h"
#include "prep_jobs/prep_jobs.h"

namespace torvex::prep_jobs {

namespace {

// The mutex guards the map and the fields of its jobs. No function here erases an entry, so the
// status of a finished job can still be asked for.
struct JobTable {
  std::mutex mutex;
  std::map<std::uint64_t, Job> jobs;
  // Ids start at 1 and only rise; a refused start takes none.
  std::atomic<std::uint64_t> next_id{1};
};

// Created on first use and never destroyed: detached job threads may still
// publish into it while the process runs its static destructors.
JobTable& table() {
  static JobTable* const instance = new JobTable;
  return *instance;
}

struct Starter {
  std::mutex mutex;
  detail::ThreadStarter starter;
};

Starter& starter_slot() {
  static Starter* const instance = new Starter;
  return *instance;
}

// The job threads. An exit cancels the running job, as cancel_job does (its
// child process or request ends with it), and waits for its thread.
foundation::WorkerGroup& workers() {
  static auto* const group = new foundation::WorkerGroup("prep");  // NOLINT: intentionally leaked
  return *group;
}

// Answers none when the thread was started, else the reason. Exceptions become text here, so
// start_job has a single refusal path.
std::optional<std::string> start_real_thread(std::string name, std::function<void()> body,
                                             std::shared_ptr<std::atomic<bool>> cancel) {
  try {
    const bool started = workers().start(std::move(name), [body = std::move(body), cancel](std::stop_token stop) {
      // Links the group's stop request to the job's cancel flag for as long as the body runs. If
      // the stop was requested before this line, the callback runs at once in the constructor and
      // the body starts already cancelled.
      const std::stop_callback on_stop(stop, [&cancel] { cancel->store(true, std::memory_order_release); });
      body();
    });
    if (!started) return std::string("the process is exiting");
    return std::nullopt;
  } catch (const std::system_error& e) {
    // system_error also derives from std::exception, so its handler must come first for the
    // system's own error text to be used.
    return foundation::os_error_text(e.code().value());
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

std::optional<std::string> start_thread(std::string name, std::function<void()> body,
                                        std::shared_ptr<std::atomic<bool>> cancel) {
  detail::ThreadStarter starter;
  {
    // The starter is copied under the lock and called outside it. One that calls
    // set_thread_starter, or runs the body at once, therefore does not block on this mutex.
    std::lock_guard lock(starter_slot().mutex);
    starter = starter_slot().starter;
  }
  if (starter) return starter(std::move(name), std::move(body));
  return start_real_thread(std::move(name), std::move(body), std::move(cancel));
}

// error_count counts every error while the list keeps only the first kKeptErrors texts, so the
// count can exceed the list's length. The caller must hold the table's mutex.
void keep_error(Job& job, std::string message) {
  ++job.error_count;
  if (job.errors.size() < kKeptErrors) job.errors.push_back(std::move(message));
}

// Runs the change while holding the table's mutex, which is not recursive, so a change must not
// call update or another function that locks the table. An unknown id is ignored.
template <class F>
void update(std::uint64_t id, F&& change) {
  std::lock_guard lock(table().mutex);
  auto it = table().jobs.find(id);
  if (it != table().jobs.end()) change(it->second);
}

// The end of a job thread: the outcome becomes the final state.
void finish(std::uint64_t id, const std::optional<JobOutcome>& outcome) {
  // No outcome means the body threw. A successful outcome becomes Cancelled if the flag is set,
  // even when the body had finished all its work; a failure stays Failed whether or not a cancel
  // was asked for.
  update(id, [&](Job& job) {
    if (!outcome) {
      ++job.error_count;
      // Added directly rather than through keep_error, so this text appears even when the list is
      // already full.
      job.errors.emplace_back(kPanicked);
      job.state = JobState::Failed;
    } else if (*outcome) {
      job.state = job.cancel->load(std::memory_order_acquire) ? JobState::Cancelled : JobState::Done;
    } else {
      keep_error(job, outcome->error());
      job.state = JobState::Failed;
    }
    job.current.clear();
  });
}

}  // namespace

namespace detail {

void set_thread_starter(ThreadStarter starter) {
  std::lock_guard lock(starter_slot().mutex);
  starter_slot().starter = std::move(starter);
}

}  // namespace detail

std::string_view name(JobKind kind) {
  switch (kind) {
    case JobKind::Import: return "import";
    case JobKind::Analyze: return "analyze";
    case JobKind::Separate: return "separate";
    case JobKind::Fingerprint: return "fingerprint";
    case JobKind::Enrich: return "enrich";
    case JobKind::DuplicateScan: return "duplicate_scan";
  }
  return "import";
}

std::string_view name(JobState state) {
  switch (state) {
    case JobState::Running: return "running";
    case JobState::Done: return "done";
    case JobState::Cancelled: return "cancelled";
    case JobState::Failed: return "failed";
  }
  return "failed";
}

// The text is copied into the job, so the caller's label need not outlive the call. All three
// fields change under one lock, and a status never mixes two reports.
void JobCtx::set_progress(std::uint64_t done, std::uint64_t total, std::string_view current) const {
  update(id_, [&](Job& job) {
    job.done = done;
    job.total = total;
    job.current.assign(current);
  });
}

void JobCtx::set_current(std::string_view current) const {
  update(id_, [&](Job& job) { job.current.assign(current); });
}

void JobCtx::add_success() const {
  update(id_, [](Job& job) { ++job.succeeded; });
}

void JobCtx::add_skip() const {
  update(id_, [](Job& job) { ++job.skipped; });
}

void JobCtx::add_error(std::string message) const {
  update(id_, [&](Job& job) { keep_error(job, std::move(message)); });
}

foundation::Result<std::uint64_t, std::string> start_job(JobKind kind, JobBody body) {
  std::uint64_t id = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
  {
    // The search for a running job and the insertion of the new one share one lock. Two starts at
    // the same moment therefore cannot both find the table idle.
    std::lock_guard lock(table().mutex);
    for (const auto& [running_id, job] : table().jobs) {
      if (job.state == JobState::Running) {
        return fmt::format("a prep job is already running (job {} \u2014 {}); wait for it to finish or cancel it",
                           running_id, name(job.kind));
      }
    }
    id = table().next_id.fetch_add(1);
    cancel = std::make_shared<std::atomic<bool>>(false);
    Job job;
    job.kind = kind;
    job.cancel = cancel;
    // The entry must exist before the thread starts, because update drops reports for an id it
    // cannot find.
    table().jobs.emplace(id, std::move(job));
  }

  // The context and the table's job share one flag, which is how a store by cancel_job is seen
  // inside the body.
  JobCtx ctx(id, cancel);
  auto run = [id, ctx, work = std::move(body)]() mutable {
    std::optional<JobOutcome> outcome;
    try {
      outcome = work(ctx);
    } catch (...) {
      // Whatever escapes a body ends its job, never the thread or the
      // process: the job fails with the fixed text.
      outcome.reset();
    }
    finish(id, outcome);
    // Release the inputs after the final state is published.
    work = nullptr;
  };

  // Called without the table's lock, since a replaced starter may run the body before it returns
  // and the body's reports take that lock.
  const auto refused = start_thread(fmt::format("torvex-prep-{}", name(kind)), std::move(run), std::move(cancel));
  if (!refused) return id;
  std::string message = fmt::format("failed to spawn job thread: {}", *refused);
  // The entry was inserted as a running job, so it must be marked failed here; otherwise every
  // later start would be refused as busy.
  update(id, [&](Job& job) {
    job.state = JobState::Failed;
    ++job.error_count;
    job.errors.push_back(message);
  });
  return message;
}

// Only raises the flag; the state stays Running until the body returns and finish sets it. True
// means the id is known, which includes jobs that have already ended.
bool cancel_job(std::uint64_t job_id) {
  std::lock_guard lock(table().mutex);
  auto it = table().jobs.find(job_id);
  if (it == table().jobs.end()) return false;
  it->second.cancel->store(true, std::memory_order_release);
  return true;
}

// Everything is copied under the lock, so the answer is one consistent moment of the job and stays
// valid after the lock is released.
std::optional<nlohmann::json> job_status(std::uint64_t job_id) {
  std::lock_guard lock(table().mutex);
  auto it = table().jobs.find(job_id);
  if (it == table().jobs.end()) return std::nullopt;
  const Job& job = it->second;
  nlohmann::json status = nlohmann::json::object();
  status["job_id"] = job_id;
  status["kind"] = name(job.kind);
  status["state"] = name(job.state);
  status["done"] = job.done;
  status["total"] = job.total;
  status["current"] = job.current;
  status["errors"] = job.errors;
  status["error_count"] = job.error_count;
  status["succeeded"] = job.succeeded;
  status["skipped"] = job.skipped;
  return status;
}

std::optional<std::uint64_t> active_job_id() {
  std::lock_guard lock(table().mutex);
  for (const auto& [id, job] : table().jobs) {
    if (job.state == JobState::Running) return id;
  }
  return std::nullopt;
}

// While the returned lock is held, job threads wait at their next report. The holder must not call
// the other job functions on the same thread, as they take the same mutex.
JobsAccess lock_jobs() { return JobsAccess{std::unique_lock(table().mutex), table().jobs}; }

foundation::Result<std::uint64_t, std::string> start_prep_only_missing(JobKind kind, std::filesystem::path data_dir,
                                                                      bool only_missing) {
  return start_job(kind, [kind, dir = std::move(data_dir), only_missing](const JobCtx& ctx) -> JobOutcome {
    switch (kind) {
      case JobKind::Analyze: return run_analyze(dir, only_missing, ctx);
      case JobKind::Separate: return run_separate(dir, only_missing, ctx);
      case JobKind::Fingerprint: return run_fingerprint(dir, only_missing, ctx);
      case JobKind::Enrich: return run_enrich(dir, only_missing, ctx);
      // These kinds have no only_missing form. The refusal comes from inside the body, so the
      // caller still gets a job id and the message appears in that job's errors, with the state
      // Failed.
      case JobKind::Import:
      case JobKind::DuplicateScan: break;
    }
    return fmt::format("start_prep_only_missing cannot run a {} job", name(kind));
  });
}

}  // namespace torvex::prep_jobs
