#pragma once

// The job panel's texts and choices, without a window: which status the
// panel shows and in which form, the running form's count and progress, the
// finished form's state icon, title and counter summary, and the error
// disclosure's label and overflow line. Pure functions of PrepJobStatus;
// any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/palette_role.h"
#include "shell/prep_records.h"

namespace torvex::models::prep_job_panel {

enum class Form { none, running, finished };

// The form the panel takes: a running job always wins over a finished one;
// without either there is no panel.
Form form(const std::optional<PrepJobStatus>& activeJob, const std::optional<PrepJobStatus>& lastFinishedJob) noexcept;

// The status the panel shows: activeJob when set, else lastFinishedJob, else
// none. The pointer refers into the arguments.
const PrepJobStatus* shownStatus(const std::optional<PrepJobStatus>& activeJob,
                                 const std::optional<PrepJobStatus>& lastFinishedJob) noexcept;

// ---- running form ----

// "done/total" ("12/340") when total is above 0, else empty.
std::string countText(const PrepJobStatus& status);
// done ÷ total clamped to 0..1 for a determinate bar; none (indeterminate)
// when total is 0.
std::optional<double> progress(const PrepJobStatus& status) noexcept;
// The current-item line is shown only for a non-empty `current`.
bool showsCurrent(const PrepJobStatus& status) noexcept;

// ---- finished form ----

struct StateIcon {
  std::string_view icon;  // system image name
  PaletteRole role;
  bool operator==(const StateIcon&) const = default;
};
// "checkmark.circle.fill" in good for "done", "slash.circle.fill" in warn
// for "cancelled", "xmark.circle.fill" in warn for any other state word.
StateIcon stateIcon(std::string_view state) noexcept;
// kindLabel, " — " and the raw state word ("Importing — done").
std::string finishedTitle(const PrepJobStatus& status);
// The counters joined with " · ": "N done", "N skipped", "N errors" (also
// for 1), each only when above 0; "done/total" only when no error and no
// success or skip was counted and total is above 0; else empty.
std::string summary(const PrepJobStatus& status);

// ---- error disclosure (both forms) ----

// Shown only when errorCount is above 0.
bool showsErrors(const PrepJobStatus& status) noexcept;
// "1 error", "7 errors".
std::string errorLabel(std::uint64_t errorCount);
// "…and N more" when errorCount exceeds the kept messages, else none.
std::optional<std::string> overflowLine(const PrepJobStatus& status);

}  // namespace torvex::models::prep_job_panel
