#pragma once

// The dashboard's arithmetic and texts, without a window: the readiness
// fraction with its percentage, colour role and subtitle, the lower bound of
// tracks needing attention, the "NEEDS ATTENTION" rows, the job state line
// and the AcoustID key box's texts. Pure functions of the model's values;
// any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/palette_role.h"
#include "shell/prep_records.h"

namespace torvex::models::prep_dashboard {

// Only `total` decides: with no tracks the dashboard shows its empty state.
bool showsEmptyState(const PrepLibraryStats& stats) noexcept;

// The mean of the shares 1 − count ÷ total of missingBpm, missingKey,
// missingFingerprint, unenriched, missingArt and, when reported,
// missingLoudness; 0 for fewer than one track, a negative mean or NaN;
// at most 1.
double readiness(const PrepLibraryStats& stats) noexcept;

// The largest of the counts readiness uses (a lower bound, not a sum).
std::int64_t tracksNeedingAttention(const PrepLibraryStats& stats) noexcept;

// "Analyzed, fingerprinted, enriched and art-matched — end to end." from a
// readiness of 0.999 up, else "<total> tracks · at least <n> need attention".
std::string readinessSubtitle(const PrepLibraryStats& stats);

// readiness × 100 rounded half away from zero, then "%" ("83%").
std::string readinessPercentText(double readiness);

// warn below 0.5, accent below 0.85, good from 0.85 up (NaN counts as 0).
PaletteRole readinessRole(double readiness) noexcept;

// ---- "NEEDS ATTENTION" ----

// What a row's button does; the view runs it against the model:
// analyze, fingerprint, enrich and separate start that job with onlyMissing
// true, scanDuplicates starts the duplicate scan, reviewDuplicates navigates
// to the duplicates section.
enum class RiskAction { analyze, fingerprint, enrich, separate, reviewDuplicates, scanDuplicates };

struct RiskItem {
  std::string icon;   // system image name
  std::string title;  // also the row's identity
  std::string detail;
  std::int64_t count = 0;  // below 1 no count is shown
  std::string actionTitle;
  RiskAction action = RiskAction::analyze;
  bool disabled = false;

  bool operator==(const RiskItem&) const = default;
};

// What riskItems reads of the model.
struct RiskInputs {
  PrepLibraryStats stats;
  bool jobRunning = false;  // activeJob is present
  bool acoustidKeyPresent = false;
  bool duplicatesLoaded = false;
  std::size_t duplicateGroupCount = 0;
};

// The rows in their fixed order: analyze, fingerprint, enrich, separate
// stems, then either "Duplicate groups" (loaded, at least one group) or
// "Scan for duplicates" (never loaded); a row whose condition fails is left
// out.
std::vector<RiskItem> riskItems(const RiskInputs& inputs);

// ---- library summary ----

struct JobStateLine {
  enum class Kind { running, finished, idle };
  Kind kind = Kind::idle;
  std::string text;
  std::string_view icon;  // system image; empty for the running spinner and the idle text
  PaletteRole iconRole = PaletteRole::textDim;
  PaletteRole textRole = PaletteRole::textDim;

  bool operator==(const JobStateLine&) const = default;
};

// The first that applies: the running job ("<kindLabel> — done/total" in
// accent), the last finished job ("<kindLabel> <state> · <succeeded> done"
// in textDim, a check in good for "done", else an exclamation mark in warn),
// or the idle text, which depends on whether any track needs attention.
JobStateLine jobStateLine(const std::optional<PrepJobStatus>& activeJob,
                          const std::optional<PrepJobStatus>& lastFinishedJob, const PrepLibraryStats& stats);

// ---- AcoustID key box ----

// good when a key is present, else warn.
PaletteRole keyDotRole(bool acoustidKeyPresent) noexcept;
// "from environment" for "env", "built-in key active" for "built-in", "in
// keychain" for any other source; none without a source.
std::optional<std::string> keySourceNote(const std::optional<std::string>& source);
// The secure field's placeholder.
std::string keyPlaceholder(bool acoustidKeyPresent, const std::optional<std::string>& source);
// "Save" is enabled while the input, spaces and tabs trimmed, is not empty.
bool canSaveKey(std::string_view input) noexcept;
// Whether this build carries an AcoustID key of its own (the build setting
// TORVEX_ACOUSTID_BUILTIN_KEY); the key itself never reaches the front end.
bool keyShipsWithBuild() noexcept;
// The explanation under the key entry: it names the built-in key only when
// the build ships one.
std::string keyExplanation(bool keyShipsWithBuild);

}  // namespace torvex::models::prep_dashboard
