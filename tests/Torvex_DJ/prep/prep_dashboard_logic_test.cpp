// The dashboard's readiness, colour roles, texts and "NEEDS ATTENTION" rows
// as plain functions.

#include "prep/prep_dashboard_logic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Torvex_DJ/prep/prep_job_fixture.h"

namespace torvex::models {
namespace {

using test::job;

// Takes the counts in a fixed order: total, then what lacks BPM, key, fingerprint, enrichment, art
// and, optionally, loudness. Leaving loudness out means the count is unknown, which differs from
// 0. The counts for separated stems, crates and tags stay unset.
PrepLibraryStats stats(std::int64_t total, std::int64_t bpm, std::int64_t key, std::int64_t fingerprint,
                       std::int64_t unenriched, std::int64_t art, std::optional<std::int64_t> loudness = std::nullopt) {
  PrepLibraryStats s;
  s.total = total;
  s.missingBpm = bpm;
  s.missingKey = key;
  s.missingFingerprint = fingerprint;
  s.unenriched = unenriched;
  s.missingArt = art;
  s.missingLoudness = loudness;
  return s;
}

TEST(PrepDashboard, ReadinessIsTheClampedMeanOfTheShares) {
  struct Row {
    PrepLibraryStats s;
    double want;
    std::string percent;
  };
  // Each share is 1 - missing / total. With 100 of 100 fingerprints missing the shares are 1, 1,
  // 0, 1, 1, so 4/5 = 0.8; a known loudness count of 0 adds a sixth share, so 5/6. Clamping comes
  // after the mean: 20 missing of 10 gives a share of -1 and (-1 + 4) / 5 = 0.6, while 500 of 10
  // gives (-49 + 4) / 5 = -9, so 0. A total of zero or less gives 0 without a division.
  const std::vector<Row> rows = {
      {stats(100, 0, 0, 100, 0, 0), 0.8, "80%"},
      {stats(100, 0, 0, 100, 0, 0, 0), 5.0 / 6.0, "83%"},  // the loudness share joins
      {stats(100, 0, 0, 0, 0, 0), 1.0, "100%"},
      {stats(1000, 20, 0, 0, 0, 0), 0.996, "100%"},
      {stats(10, 10, 10, 10, 10, 10), 0.0, "0%"},
      {stats(10, 500, 0, 0, 0, 0), 0.0, "0%"},     // negative mean
      {stats(10, 20, 0, 0, 0, 0), 0.6, "60%"},     // one negative share, mean still positive
      {stats(10, -100, 0, 0, 0, 0), 1.0, "100%"},  // capped at 1
      {stats(0, 5, 5, 5, 5, 5), 0.0, "0%"},
      {stats(-3, 0, 0, 0, 0, 0), 0.0, "0%"},
  };
  for (const Row& r : rows) {
    const double got = prep_dashboard::readiness(r.s);
    // Fractions such as 5/6 have no exact double, hence the small tolerance; the percent text is
    // compared exactly.
    EXPECT_NEAR(got, r.want, 1e-12) << r.percent;
    EXPECT_EQ(prep_dashboard::readinessPercentText(got), r.percent);
  }
  PrepLibraryStats withSeparated = stats(100, 0, 0, 100, 0, 0);
  // Zeros here would pull the mean below 0.8 if one of these counts joined it.
  withSeparated.separated = 0;
  withSeparated.crates = 0;
  withSeparated.tags = 0;
  EXPECT_DOUBLE_EQ(prep_dashboard::readiness(withSeparated), 0.8);  // never part of the mean
}

TEST(PrepDashboard, PercentRoundsHalvesAwayFromZero) {
  // 0.995 is 99.5 % and goes up to 100; 0.005 is 0.5 % and goes up to 1, where rounding halves to
  // even would give 0.
  const std::vector<std::pair<double, std::string>> rows = {
      {0.995, "100%"}, {0.994, "99%"}, {0.8, "80%"}, {0.8333, "83%"}, {0.005, "1%"}, {0.0, "0%"}, {1.0, "100%"}};
  for (const auto& [r, want] : rows) EXPECT_EQ(prep_dashboard::readinessPercentText(r), want) << r;
}

TEST(PrepDashboard, ColourRolesSwitchAtHalfAndEightyFivePercent) {
  // Both limits belong to the upper role: exactly 0.5 is accent and exactly 0.85 is good. NaN
  // fails every comparison with a limit and has to end as warn.
  const std::vector<std::pair<double, PaletteRole>> rows = {
      {0.0, PaletteRole::warn},          {0.4999, PaletteRole::warn}, {0.5, PaletteRole::accent},
      {0.8499, PaletteRole::accent},     {0.85, PaletteRole::good},   {1.0, PaletteRole::good},
      {std::nan(""), PaletteRole::warn},
  };
  for (const auto& [r, want] : rows) EXPECT_EQ(prep_dashboard::readinessRole(r), want) << r;
  // A role is a field of the palette, whatever the theme.
  for (const ThemePalette& p : ThemePalette::all()) {
    EXPECT_EQ(roleColor(p, PaletteRole::warn), p.warn);
    EXPECT_EQ(roleColor(p, PaletteRole::accent), p.accent);
    EXPECT_EQ(roleColor(p, PaletteRole::good), p.good);
  }
  EXPECT_EQ(roleName(PaletteRole::panelHi), "panelHi");
}

TEST(PrepDashboard, SubtitleSwitchesOnlyAtTheTopAndCountsALowerBound) {
  // One track can lack several things, so the counts overlap and cannot be added up. The largest
  // single count is the number that surely need attention, here the 100 without a fingerprint.
  EXPECT_EQ(prep_dashboard::readinessSubtitle(stats(100, 0, 0, 100, 0, 0)), "100 tracks · at least 100 need attention");
  EXPECT_EQ(prep_dashboard::readinessSubtitle(stats(100, 0, 0, 0, 0, 0)),
            "Analyzed, fingerprinted, enriched and art-matched — end to end.");
  // 99.6 % shows "100%" but the subtitle still counts.
  const PrepLibraryStats nearly = stats(1000, 20, 0, 0, 0, 0);
  EXPECT_EQ(prep_dashboard::readinessPercentText(prep_dashboard::readiness(nearly)), "100%");
  // The switch looks at the unrounded 0.996, not at the percent text.
  EXPECT_EQ(prep_dashboard::readinessSubtitle(nearly), "1000 tracks · at least 20 need attention");
  // The largest of 3, 9, 4, 2 and 1 is 9, where a sum would say 19. In the next line a loudness
  // count of 12 takes its place.
  EXPECT_EQ(prep_dashboard::tracksNeedingAttention(stats(50, 3, 9, 4, 2, 1)), 9);
  EXPECT_EQ(prep_dashboard::tracksNeedingAttention(stats(50, 3, 9, 4, 2, 1, 12)), 12);
}

// Reduces the rows to their titles, so that one comparison covers which rows appear and in what
// order.
std::vector<std::string> titles(const std::vector<prep_dashboard::RiskItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.title);
  return out;
}

TEST(PrepDashboard, RiskItemsFollowTheirConditionsInOrder) {
  using prep_dashboard::RiskAction;
  using prep_dashboard::RiskInputs;
  using prep_dashboard::RiskItem;
  using prep_dashboard::riskItems;

  // Every count differs, so each row's number shows where it came from. Analyze takes the largest
  // of BPM 3, key 5 and loudness 6; stems take 200 - 150 = 50; the 11 tracks without art get no
  // row.
  PrepLibraryStats s = stats(200, 3, 5, 7, 9, 11, 6);
  s.separated = 150;
  const auto all = riskItems({.stats = s, .jobRunning = false, .acoustidKeyPresent = true, .duplicatesLoaded = false});
  // Ends the test on a wrong size, as the lines below index up to all[4].
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], (RiskItem{"waveform.badge.magnifyingglass", "Analyze", "BPM · key · energy · loudness", 6,
                              "Analyze", RiskAction::analyze, false}));
  EXPECT_EQ(all[1], (RiskItem{"waveform", "Fingerprint", "acoustic IDs — the key to enrichment & dedup", 7,
                              "Fingerprint", RiskAction::fingerprint, false}));
  EXPECT_EQ(all[2], (RiskItem{"sparkles", "Enrich", "titles · artists · albums · artwork", 9, "Enrich",
                              RiskAction::enrich, false}));
  EXPECT_EQ(all[3], (RiskItem{"waveform.path", "Separate stems", "vocals · drums · bass · other", 50, "Separate",
                              RiskAction::separate, false}));
  // The count is 0 because nothing has been scanned yet; the row is offered all the same.
  EXPECT_EQ(all[4], (RiskItem{"doc.on.doc", "Scan for duplicates", "exact copies, remixes & live vs studio", 0, "Scan",
                              RiskAction::scanDuplicates, false}));

  // A running job disables every job button; no key disables Enrich and says why.
  const auto busy = riskItems({.stats = s,
                               .jobRunning = true,
                               .acoustidKeyPresent = false,
                               .duplicatesLoaded = true,
                               .duplicateGroupCount = 4});
  ASSERT_EQ(titles(busy),
            (std::vector<std::string>{"Analyze", "Fingerprint", "Enrich", "Separate stems", "Duplicate groups"}));
  // The first four rows start jobs. The fifth opens the review of groups already found, so it
  // stays enabled while a job runs.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(busy[i].disabled) << busy[i].title;
  EXPECT_EQ(busy[2].detail, "needs an AcoustID key (set below)");
  EXPECT_EQ(busy[4], (RiskItem{"doc.on.doc.fill", "Duplicate groups",
                               "review & resolve safely (losers go to trash, not deleted)", 4, "Review",
                               RiskAction::reviewDuplicates, false}));
  // Separates the two reasons: with no job running, the missing key disables Enrich alone and
  // Analyze stays available.
  const auto noKey = riskItems({.stats = s, .jobRunning = false, .acoustidKeyPresent = false});
  EXPECT_TRUE(noKey[2].disabled);
  EXPECT_FALSE(noKey[0].disabled);
}

TEST(PrepDashboard, RiskItemsTable) {
  using prep_dashboard::riskItems;
  struct Row {
    const char* name;
    PrepLibraryStats s;
    bool loaded;
    std::size_t groups;
    std::vector<std::string> want;
  };
  // stats() has no parameter for the separated count, so this sets it on a copy.
  auto withSeparated = [](PrepLibraryStats s, std::optional<std::int64_t> separated) {
    s.separated = separated;
    return s;
  };
  // The duplicates row depends on whether groups were loaded, not just on their number: never
  // loaded offers a scan, loaded with none offers nothing. An unknown separated count gives no
  // stems row, and neither does one above the total.
  const std::vector<Row> rows = {
      {"groups never loaded", stats(10, 0, 0, 0, 0, 0), false, 0, {"Scan for duplicates"}},
      {"groups loaded, none", stats(10, 0, 0, 0, 0, 0), true, 0, {}},
      {"groups loaded, some", stats(10, 0, 0, 0, 0, 0), true, 2, {"Duplicate groups"}},
      {"separated absent", withSeparated(stats(10, 0, 0, 0, 0, 0), std::nullopt), true, 0, {}},
      {"separated all", withSeparated(stats(10, 0, 0, 0, 0, 0), 10), true, 0, {}},
      {"separated some", withSeparated(stats(10, 0, 0, 0, 0, 0), 4), true, 0, {"Separate stems"}},
      {"separated above total", withSeparated(stats(10, 0, 0, 0, 0, 0), 12), true, 0, {}},
      {"only key missing", stats(10, 0, 3, 0, 0, 0), true, 0, {"Analyze"}},
      {"only loudness missing", stats(10, 0, 0, 0, 0, 0, 2), true, 0, {"Analyze"}},
      {"art alone has no row", stats(10, 0, 0, 0, 0, 8), true, 0, {}},
  };
  for (const Row& r : rows) {
    // Inputs not named here keep the defaults of RiskInputs. Only titles are compared, so whether
    // a row is disabled does not matter.
    EXPECT_EQ(titles(riskItems({.stats = r.s, .duplicatesLoaded = r.loaded, .duplicateGroupCount = r.groups})), r.want)
        << r.name;
  }
  const auto separate = riskItems({.stats = withSeparated(stats(10, 0, 0, 0, 0, 0), 4), .duplicatesLoaded = true});
  // 10 tracks less 4 separated leaves 6.
  EXPECT_EQ(separate.at(0).count, 6);
  const auto keyOnly = riskItems({.stats = stats(10, 1, 3, 0, 0, 0, 2), .duplicatesLoaded = true});
  // The largest of BPM 1, key 3 and loudness 2.
  EXPECT_EQ(keyOnly.at(0).count, 3);
  // Absurd counts from the core do not overflow.
  const auto wild =
      riskItems({.stats = withSeparated(stats(std::numeric_limits<std::int64_t>::max(), 0, 0, 0, 0, 0), -5),
                 .duplicatesLoaded = true});
  // The total minus -5 would pass the int64_t maximum; the count has to stop at that maximum,
  // which is also the total.
  EXPECT_EQ(wild.at(0).count, std::numeric_limits<std::int64_t>::max());
}

TEST(PrepDashboard, JobStateLinePrefersTheRunningJob) {
  using Kind = prep_dashboard::JobStateLine::Kind;
  const std::optional<PrepJobStatus> running = job("analyze", "running", 3, 40);
  PrepJobStatus finishedJob = job("import", "done", 10, 10);
  // Set apart from the 10 of 10 processed, so that the "118 done" expected below can only come
  // from the succeeded count.
  finishedJob.succeeded = 118;
  const std::optional<PrepJobStatus> finished = finishedJob;
  PrepJobStatus cancelledJob = job("enrich", "cancelled", 1, 10);
  cancelledJob.succeeded = 1;

  // Both jobs are given, and the line has to speak of the running one, with processed and total as
  // 3/40.
  const auto line = prep_dashboard::jobStateLine(running, finished, stats(1, 0, 0, 0, 0, 0));
  EXPECT_EQ(line.kind, Kind::running);
  EXPECT_EQ(line.text, "Analyzing (BPM · Key · Energy · Loudness) — 3/40");
  EXPECT_EQ(line.textRole, PaletteRole::accent);

  const auto done = prep_dashboard::jobStateLine(std::nullopt, finished, stats(1, 0, 0, 0, 0, 0));
  EXPECT_EQ(done.text, "Importing done · 118 done");
  EXPECT_EQ(done.icon, "checkmark.circle.fill");
  EXPECT_EQ(done.iconRole, PaletteRole::good);
  // A cancelled job still reports what it finished, but with the warning icon and role.
  const auto cancelled = prep_dashboard::jobStateLine(std::nullopt, cancelledJob, stats(1, 0, 0, 0, 0, 0));
  EXPECT_EQ(cancelled.text, "Enriching (AcoustID → MusicBrainz) cancelled · 1 done");
  EXPECT_EQ(cancelled.icon, "exclamationmark.circle.fill");
  EXPECT_EQ(cancelled.iconRole, PaletteRole::warn);

  // With no job to report the statistics decide: two missing keys point to the fixes above, and
  // all zeros say the library is prepped.
  EXPECT_EQ(prep_dashboard::jobStateLine(std::nullopt, std::nullopt, stats(10, 0, 2, 0, 0, 0)).text,
            "Idle — pick a fix above to get rolling");
  EXPECT_EQ(prep_dashboard::jobStateLine(std::nullopt, std::nullopt, stats(10, 0, 0, 0, 0, 0)).text,
            "Idle — library is fully prepped");
}

TEST(PrepDashboard, KeyBoxTexts) {
  using prep_dashboard::keyPlaceholder;
  using prep_dashboard::keySourceNote;
  EXPECT_EQ(keySourceNote(std::nullopt), std::nullopt);
  EXPECT_EQ(keySourceNote("env"), "from environment");
  EXPECT_EQ(keySourceNote("built-in"), "built-in key active");
  EXPECT_EQ(keySourceNote("keychain"), "in keychain");
  // "legacy_db" gets the same note as "keychain", so the user sees no difference between the two
  // sources.
  EXPECT_EQ(keySourceNote("legacy_db"), "in keychain");
  // A built-in key counts as present, yet the box invites an own key instead of speaking of a
  // stored one.
  EXPECT_EQ(keyPlaceholder(true, "built-in"), "paste your own key to override (optional)");
  EXPECT_EQ(keyPlaceholder(true, "keychain"), "•••••• (stored — paste to replace)");
  EXPECT_EQ(keyPlaceholder(false, std::nullopt), "paste your AcoustID key");
  EXPECT_EQ(prep_dashboard::keyDotRole(true), PaletteRole::good);
  EXPECT_EQ(prep_dashboard::keyDotRole(false), PaletteRole::warn);
  EXPECT_FALSE(prep_dashboard::canSaveKey(" \t "));
  EXPECT_FALSE(prep_dashboard::canSaveKey(""));
  EXPECT_TRUE(prep_dashboard::canSaveKey("\n"));  // line breaks are not blanks here
  EXPECT_TRUE(prep_dashboard::canSaveKey("  abc "));
  // Only the total decides: missing counts of 4 do not matter when there are no tracks.
  EXPECT_TRUE(prep_dashboard::showsEmptyState(stats(0, 4, 4, 4, 4, 4)));
  EXPECT_FALSE(prep_dashboard::showsEmptyState(stats(1, 0, 0, 0, 0, 0)));
}

TEST(PrepDashboard, TheKeyExplanationNamesABuiltInKeyOnlyWhenTheBuildShipsOne) {
  const std::string lead =
      "Enrichment matches fingerprints against AcoustID, then pulls titles, artists and albums from MusicBrainz. ";
  // The flag is an argument, so both wordings are tested in every build, whichever kind it is.
  EXPECT_EQ(prep_dashboard::keyExplanation(false),
            lead + "No key ships with this build — add your own (https://acoustid.org).");
  EXPECT_EQ(prep_dashboard::keyExplanation(true),
            lead + "A built-in key ships with the app — add your own to override (https://acoustid.org).");
#ifdef TORVEX_ACOUSTID_KEY_SHIPS
  // keyShipsWithBuild() depends on how the program was compiled, so each build checks just its own
  // branch. The test target needs the same definition as the code it tests.
  EXPECT_TRUE(prep_dashboard::keyShipsWithBuild());
#else
  EXPECT_FALSE(prep_dashboard::keyShipsWithBuild()) << "this build sets no TORVEX_ACOUSTID_BUILTIN_KEY";
#endif
}

}  // namespace
}  // namespace torvex::models
