// The job panel's forms, counts, summary and error disclosure as plain
// functions.

#include "prep/prep_job_panel_texts.h"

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

// Builds a finished import job. The three counters come first and the progress pair last, which is
// the column order of the summary rows below.
PrepJobStatus counters(std::uint64_t succeeded, std::uint64_t skipped, std::uint64_t errors, std::uint64_t done,
                       std::uint64_t total) {
  PrepJobStatus s = job("import", "done", done, total);
  s.succeeded = succeeded;
  s.skipped = skipped;
  s.errorCount = errors;
  return s;
}

TEST(PrepJobPanel, SummaryJoinsTheCountersAndFallsBackToProgress) {
  struct Row {
    std::uint64_t succeeded, skipped, errors, done, total;
    std::string want;
  };
  // Counters above zero are joined with a dot and zero ones are left out. Only when all three are
  // zero does done/total appear, as in "12/25", and a total of 0 leaves the text empty. The
  // largest 64-bit value has to print in full, which a signed conversion would break.
  const std::vector<Row> rows = {
      {118, 4, 2, 124, 124, "118 done · 4 skipped · 2 errors"},
      {3, 0, 0, 3, 3, "3 done"},
      {0, 5, 0, 5, 5, "5 skipped"},
      {0, 0, 1, 1, 9, "1 errors"},  // the summary keeps the plural for one
      {3, 0, 1, 4, 9, "3 done · 1 errors"},
      {0, 0, 0, 0, 25, "0/25"},
      {0, 0, 0, 12, 25, "12/25"},
      {0, 0, 0, 0, 0, ""},
      {0, 0, 7, 0, 25, "7 errors"},  // errors suppress the progress fallback
      {std::numeric_limits<std::uint64_t>::max(), 0, 0, 0, 0, "18446744073709551615 done"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(prep_job_panel::summary(counters(r.succeeded, r.skipped, r.errors, r.done, r.total)), r.want) << r.want;
  }
}

TEST(PrepJobPanel, ErrorLabelIsSingularOnlyForOne) {
  // Unlike the summary, this label does use the singular for a count of 1.
  const std::vector<std::pair<std::uint64_t, std::string>> rows = {
      {1, "1 error"}, {2, "2 errors"}, {7, "7 errors"}, {130, "130 errors"}};
  for (const auto& [count, want] : rows) EXPECT_EQ(prep_job_panel::errorLabel(count), want);
}

TEST(PrepJobPanel, DisclosureListsKeptMessagesAndCountsTheRest) {
  struct Row {
    std::uint64_t errorCount;
    std::size_t kept;
    bool shows;
    std::optional<std::string> overflow;
  };
  // The overflow line counts what was not kept: 130 errors with 100 messages leave 30. Whether the
  // section shows depends on the error count, so 5 errors without a single message still show it.
  const std::vector<Row> rows = {
      {0, 0, false, std::nullopt},      {1, 1, true, std::nullopt},
      {130, 100, true, "…and 30 more"}, {137, 100, true, "…and 37 more"},
      {5, 0, true, "…and 5 more"},      {2, 3, true, std::nullopt},  // more messages than counted: no negative line
  };
  for (const Row& r : rows) {
    PrepJobStatus s = counters(0, 0, r.errorCount, 0, 0);
    s.errors.assign(r.kept, "bad file");
    EXPECT_EQ(prep_job_panel::showsErrors(s), r.shows) << r.errorCount;
    // Both counts are unsigned, so 2 errors with 3 messages would wrap to a huge number if
    // subtracted unchecked. The expected result is no line.
    EXPECT_EQ(prep_job_panel::overflowLine(s), r.overflow) << r.errorCount;
  }
}

TEST(PrepJobPanel, RunningFormCountsProgressAndCurrentItem) {
  PrepJobStatus s = job("analyze", "running", 12, 340);
  EXPECT_EQ(prep_job_panel::countText(s), "12/340");
  // The division has to be done in floating point; whole numbers would give 0 for 12 of 340.
  EXPECT_DOUBLE_EQ(*prep_job_panel::progress(s), 12.0 / 340.0);
  // The fixture leaves the current item unset, so there is nothing to show until the next line
  // fills it.
  EXPECT_FALSE(prep_job_panel::showsCurrent(s));
  s.current = "/music/a.flac";
  EXPECT_TRUE(prep_job_panel::showsCurrent(s));

  // A total of 0 means the size is not known: the count text is empty and there is no fraction,
  // which also avoids dividing by zero.
  const PrepJobStatus unknownTotal = job("import", "running", 4, 0);
  EXPECT_EQ(prep_job_panel::countText(unknownTotal), "");
  EXPECT_FALSE(prep_job_panel::progress(unknownTotal).has_value());  // indeterminate bar

  // 30 of 25 would be 1.2, so the fraction is capped at 1.0.
  EXPECT_DOUBLE_EQ(*prep_job_panel::progress(job("import", "running", 30, 25)), 1.0);
}

TEST(PrepJobPanel, RunningBeatsFinishedAndNeitherGivesNoPanel) {
  // Both statuses are named variables because shownStatus() returns a pointer into the argument it
  // picks. The checks compare addresses, so a returned copy would fail, and a pointer into a
  // temporary would dangle after the call.
  const std::optional<PrepJobStatus> running = job("analyze", "running", 1, 2);
  const std::optional<PrepJobStatus> finished = job("import", "done", 2, 2);
  EXPECT_EQ(prep_job_panel::form(running, finished), prep_job_panel::Form::running);
  EXPECT_EQ(prep_job_panel::shownStatus(running, finished), &*running);
  EXPECT_EQ(prep_job_panel::form(std::nullopt, finished), prep_job_panel::Form::finished);
  EXPECT_EQ(prep_job_panel::shownStatus(std::nullopt, finished), &*finished);
  EXPECT_EQ(prep_job_panel::form(std::nullopt, std::nullopt), prep_job_panel::Form::none);
  EXPECT_EQ(prep_job_panel::shownStatus(std::nullopt, std::nullopt), nullptr);
}

TEST(PrepJobPanel, FinishedIconAndTitleFollowTheStateWord) {
  using prep_job_panel::StateIcon;
  struct Row {
    std::string state;
    StateIcon icon;
  };
  // An unknown state word such as "exploded" gets the same icon and role as "failed".
  const std::vector<Row> rows = {
      {"done", {"checkmark.circle.fill", PaletteRole::good}},
      {"cancelled", {"slash.circle.fill", PaletteRole::warn}},
      {"failed", {"xmark.circle.fill", PaletteRole::warn}},
      {"exploded", {"xmark.circle.fill", PaletteRole::warn}},
  };
  for (const Row& r : rows) EXPECT_EQ(prep_job_panel::stateIcon(r.state), r.icon) << r.state;
  // The job kind is turned into a readable phrase, while the state word is appended unchanged,
  // even one the icon rules do not know.
  EXPECT_EQ(prep_job_panel::finishedTitle(job("import", "done", 0, 0)), "Importing — done");
  EXPECT_EQ(prep_job_panel::finishedTitle(job("duplicate_scan", "exploded", 0, 0)),
            "Scanning for Duplicates — exploded");
}

}  // namespace
}  // namespace torvex::models
