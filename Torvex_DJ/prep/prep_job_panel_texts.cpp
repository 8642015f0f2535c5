/*
 * Turns a PrepJobStatus into what the job panel shows. The caller picks the form and the status
 * from the same two optionals, then asks for the count, progress, icon, title, summary or error
 * texts of that status. Nothing is kept between calls, so each result depends on the arguments
 * alone.
 */
#include "prep/prep_job_panel_texts.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "foundation/numbers.h"

namespace torvex::models::prep_job_panel {
namespace {

}  // namespace

Form form(const std::optional<PrepJobStatus>& activeJob, const std::optional<PrepJobStatus>& lastFinishedJob) noexcept {
  if (activeJob) return Form::running;
  if (lastFinishedJob) return Form::finished;
  return Form::none;
}

const PrepJobStatus* shownStatus(const std::optional<PrepJobStatus>& activeJob,
                                 const std::optional<PrepJobStatus>& lastFinishedJob) noexcept {
  // The running job is tested first here and in form(), so both agree on which job is meant. The
  // pointer is usable only while the caller's optional lives and keeps its value, so a temporary
  // must not be passed.
  if (activeJob) return &*activeJob;
  if (lastFinishedJob) return &*lastFinishedJob;
  return nullptr;
}

std::string countText(const PrepJobStatus& status) {
  if (status.total == 0) return {};
  return foundation::integer_text(status.done) + "/" + foundation::integer_text(status.total);
}

std::optional<double> progress(const PrepJobStatus& status) noexcept {
  // A total of 0 would divide by zero, so it is answered before the division. With done 12 and
  // total 48 the value is 0.25.
  if (status.total == 0) return std::nullopt;
  // A core that counts past its total must not push the bar beyond full.
  const double value = static_cast<double>(status.done) / static_cast<double>(status.total);
  return std::clamp(value, 0.0, 1.0);
}

bool showsCurrent(const PrepJobStatus& status) noexcept { return !status.current.empty(); }

StateIcon stateIcon(std::string_view state) noexcept {
  if (state == "done") return {"checkmark.circle.fill", PaletteRole::good};
  if (state == "cancelled") return {"slash.circle.fill", PaletteRole::warn};
  return {"xmark.circle.fill", PaletteRole::warn};
}

std::string finishedTitle(const PrepJobStatus& status) { return status.kindLabel() + " — " + status.state; }

std::string summary(const PrepJobStatus& status) {
  std::vector<std::string> parts;
  if (status.succeeded > 0) parts.push_back(foundation::integer_text(status.succeeded) + " done");
  if (status.skipped > 0) parts.push_back(foundation::integer_text(status.skipped) + " skipped");
  if (status.errorCount > 0) parts.push_back(foundation::integer_text(status.errorCount) + " errors");
  // The fallback for a job that counted nothing: done 5 of total 20 gives "5/20", while 3
  // succeeded and 2 errors give "3 done · 2 errors".
  if (status.errorCount == 0 && parts.empty() && status.total > 0) {
    parts.push_back(foundation::integer_text(status.done) + "/" + foundation::integer_text(status.total));
  }
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

bool showsErrors(const PrepJobStatus& status) noexcept { return status.errorCount > 0; }

std::string errorLabel(std::uint64_t errorCount) {
  return foundation::integer_text(errorCount) + (errorCount == 1 ? " error" : " errors");
}

std::optional<std::string> overflowLine(const PrepJobStatus& status) {
  const std::uint64_t kept = status.errors.size();
  // Returning here also keeps the unsigned subtraction below from wrapping. With errorCount 12 and
  // 10 kept messages the line is "…and 2 more"; with 10 and 10 there is none.
  if (status.errorCount <= kept) return std::nullopt;
  return "…and " + foundation::integer_text(status.errorCount - kept) + " more";
}

}  // namespace torvex::models::prep_job_panel
