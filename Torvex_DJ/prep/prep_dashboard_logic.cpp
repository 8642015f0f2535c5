/*
 * Turns library counts, job records and key flags into the dashboard's numbers, texts and rows,
 * keeping no state between calls. Two figures carry most of it: readiness averages the complete
 * shares, and tracksNeedingAttention takes the largest missing count. The subtitle uses both,
 * while the idle line uses only the second. Odd counts are absorbed by clamping or saturation, so
 * they still give a displayable result.
 */
#include "prep/prep_dashboard_logic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/numbers.h"

namespace torvex::models::prep_dashboard {
namespace {

// a − b, saturated: counts come from the core and are not trusted to be sane.
std::int64_t saturatingSub(std::int64_t a, std::int64_t b) noexcept {
  // Subtraction overflows only when the signs differ, so the sign of b tells the direction: the
  // largest value minus −1 stays at the largest, the smallest minus 1 stays at the smallest.
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

constexpr std::string_view kEndToEnd = "Analyzed, fingerprinted, enriched and art-matched — end to end.";

}  // namespace

bool showsEmptyState(const PrepLibraryStats& stats) noexcept { return stats.total == 0; }

double readiness(const PrepLibraryStats& stats) noexcept {
  if (stats.total < 1) return 0.0;
  const double total = static_cast<double>(stats.total);
  // With 200 tracks and counts 20, 40, 60, 80 and 0 the shares are 0.9, 0.8, 0.7, 0.6 and 1, so
  // the mean is 4.0 / 5 = 0.8.
  double sum = 0.0;
  int shares = 0;
  auto share = [&](std::int64_t count) {
    sum += 1.0 - static_cast<double>(count) / total;
    ++shares;
  };
  share(stats.missingBpm);
  share(stats.missingKey);
  share(stats.missingFingerprint);
  share(stats.unenriched);
  share(stats.missingArt);
  // An unreported count stays out of the divisor too, so it neither helps nor hurts. A reported
  // 200 of 200 would add a share of 0 and lower the example to 4.0 / 6, about 0.67.
  if (stats.missingLoudness) share(*stats.missingLoudness);
  const double mean = sum / shares;
  if (!(mean >= 0.0)) return 0.0;  // negative or NaN
  // Negative counts give shares above 1, which this caps.
  return std::min(mean, 1.0);
}

// One track can lack several things, so adding the counts could count it more than once. For 20,
// 40, 60, 80 and 0 the answer is 80, not 200.
std::int64_t tracksNeedingAttention(const PrepLibraryStats& stats) noexcept {
  std::int64_t most =
      std::max({stats.missingBpm, stats.missingKey, stats.missingFingerprint, stats.unenriched, stats.missingArt});
  if (stats.missingLoudness) most = std::max(most, *stats.missingLoudness);
  return most;
}

std::string readinessSubtitle(const PrepLibraryStats& stats) {
  // The threshold tolerates a few stragglers: 10 of 10000 tracks without BPM and nothing else
  // missing gives 0.9998, which still gets the end-to-end text.
  if (readiness(stats) >= 0.999) return std::string(kEndToEnd);
  return foundation::integer_text(stats.total) + " tracks · at least " + foundation::integer_text(tracksNeedingAttention(stats)) + " need attention";
}

// Rounding can show "100%" below full readiness: 0.996 becomes 99.6, then 100.
std::string readinessPercentText(double value) {
  return foundation::integer_text(foundation::saturating_round<std::int64_t>(value * 100.0)) + "%";
}

PaletteRole readinessRole(double value) noexcept {
  // Written as a negation so that NaN, which fails every comparison, lands in warn. Exactly 0.5 is
  // accent and exactly 0.85 is good.
  if (!(value >= 0.5)) return PaletteRole::warn;
  if (value < 0.85) return PaletteRole::accent;
  return PaletteRole::good;
}

std::vector<RiskItem> riskItems(const RiskInputs& in) {
  const PrepLibraryStats& s = in.stats;
  std::vector<RiskItem> items;
  // One job covers all three, so the row shows the largest count: 12, 30 and no loudness report
  // give 30.
  const std::int64_t analyzeCount = std::max({s.missingBpm, s.missingKey, s.missingLoudness.value_or(0)});
  if (analyzeCount >= 1) {
    items.push_back({"waveform.badge.magnifyingglass", "Analyze", "BPM · key · energy · loudness", analyzeCount,
                     "Analyze", RiskAction::analyze, in.jobRunning});
  }
  if (s.missingFingerprint > 0) {
    items.push_back({"waveform", "Fingerprint", "acoustic IDs — the key to enrichment & dedup", s.missingFingerprint,
                     "Fingerprint", RiskAction::fingerprint, in.jobRunning});
  }
  // A missing key does not hide the row. It stays with its count, disabled, and the detail text
  // says what is needed.
  if (s.unenriched > 0) {
    items.push_back(
        {"sparkles", "Enrich",
         in.acoustidKeyPresent ? "titles · artists · albums · artwork" : "needs an AcoustID key (set below)",
         s.unenriched, "Enrich", RiskAction::enrich, in.jobRunning || !in.acoustidKeyPresent});
  }
  if (s.separated) {
    // 500 tracks with 420 separated leave 80. More separated than total gives a negative number
    // and no row, as does an unreported count.
    const std::int64_t unseparated = saturatingSub(s.total, *s.separated);
    if (unseparated > 0) {
      items.push_back({"waveform.path", "Separate stems", "vocals · drums · bass · other", unseparated, "Separate",
                       RiskAction::separate, in.jobRunning});
    }
  }
  // Loaded with no groups matches neither branch, so no row appears. Review stays enabled during a
  // job because it only navigates, while a scan has to wait.
  if (in.duplicatesLoaded && in.duplicateGroupCount > 0) {
    items.push_back({"doc.on.doc.fill", "Duplicate groups", "review & resolve safely (losers go to trash, not deleted)",
                     static_cast<std::int64_t>(
                         std::min<std::size_t>(in.duplicateGroupCount, std::numeric_limits<std::int64_t>::max())),
                     "Review", RiskAction::reviewDuplicates, false});
  } else if (!in.duplicatesLoaded) {
    items.push_back({"doc.on.doc", "Scan for duplicates", "exact copies, remixes & live vs studio", 0, "Scan",
                     RiskAction::scanDuplicates, in.jobRunning});
  }
  return items;
}

JobStateLine jobStateLine(const std::optional<PrepJobStatus>& activeJob,
                          const std::optional<PrepJobStatus>& lastFinishedJob, const PrepLibraryStats& stats) {
  if (activeJob) {
    return {JobStateLine::Kind::running,
            activeJob->kindLabel() + " — " + foundation::integer_text(activeJob->done) + "/" + foundation::integer_text(activeJob->total),
            {},
            PaletteRole::accent,
            PaletteRole::accent};
  }
  if (lastFinishedJob) {
    // Any state other than "done" gets the warning icon, and the state word goes into the text
    // unchanged. The icon field is a string_view, so it must refer to text that outlives the line,
    // as these literals do.
    const bool done = lastFinishedJob->state == "done";
    return {JobStateLine::Kind::finished,
            lastFinishedJob->kindLabel() + " " + lastFinishedJob->state + " · " + foundation::integer_text(lastFinishedJob->succeeded) +
                " done",
            done ? "checkmark.circle.fill" : "exclamationmark.circle.fill",
            done ? PaletteRole::good : PaletteRole::warn, PaletteRole::textDim};
  }
  // This goes by the counts and not by the readiness threshold, so a single incomplete track is
  // enough for the "pick a fix" text.
  return {
      JobStateLine::Kind::idle,
      tracksNeedingAttention(stats) > 0 ? "Idle — pick a fix above to get rolling" : "Idle — library is fully prepped",
      {},
      PaletteRole::textDim,
      PaletteRole::textDim};
}

PaletteRole keyDotRole(bool acoustidKeyPresent) noexcept {
  return acoustidKeyPresent ? PaletteRole::good : PaletteRole::warn;
}

std::optional<std::string> keySourceNote(const std::optional<std::string>& source) {
  if (!source) return std::nullopt;
  if (*source == "env") return "from environment";
  if (*source == "built-in") return "built-in key active";
  return "in keychain";
}

std::string keyPlaceholder(bool acoustidKeyPresent, const std::optional<std::string>& source) {
  // Must come before the presence test: with a built-in key present, the next line would speak of
  // a stored one.
  if (source && *source == "built-in") return "paste your own key to override (optional)";
  if (acoustidKeyPresent) return "•••••• (stored — paste to replace)";
  return "paste your AcoustID key";
}

// Only spaces and tabs are skipped, so a line break counts as content. Empty input finds nothing
// and gives false.
bool canSaveKey(std::string_view input) noexcept { return input.find_first_not_of(" \t") != std::string_view::npos; }

// Settled at compile time by the macro, so the answer cannot change while the program runs.
bool keyShipsWithBuild() noexcept {
#ifdef TORVEX_ACOUSTID_KEY_SHIPS
  return true;
#else
  return false;
#endif
}

// The parameter hides the function of the same name, so the caller's value decides and either text
// can be produced in any build.
std::string keyExplanation(bool keyShipsWithBuild) {
  std::string text =
      "Enrichment matches fingerprints against AcoustID, then pulls titles, artists and albums from MusicBrainz. ";
  text += keyShipsWithBuild ? "A built-in key ships with the app — add your own to override"
                            : "No key ships with this build — add your own";
  return text + " (https://acoustid.org).";
}

}  // namespace torvex::models::prep_dashboard
