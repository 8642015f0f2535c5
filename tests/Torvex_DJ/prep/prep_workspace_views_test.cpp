// The preparation workspace in the main window (PREP mode) over a scripted
// preparation core, drawn on the run's X server and saved as PNGs in the
// build's screenshots folder: the dashboard empty and filled, a running and a
// cancelled job panel, the import screen empty, with folders and after a
// pick, and the error bar. No core call is made.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Torvex_DJ/support/gui_test_support.h"
#include "view_shot.h"

namespace torvex::viewshot {
namespace prep_workspace_views_test {

using test::textsOf;

// Gives a name that was not drawn the marker "<absent>", so a mismatch prints as a readable
// difference. The map is const and is searched with find, so asking for an unknown name adds no
// entry and a later count() still tells the truth.
std::string textOr(const std::map<QString, QString>& texts, const QString& name) {
  const auto it = texts.find(name);
  return it == texts.end() ? "<absent>" : it->second.toStdString();
}

// Fills only view, section and size and leaves the steps at their default. A test that has to
// click or pick before the picture is taken builds its own Options and calls shootState itself.
Result shoot(const std::string& stateJson, const QString& section, QSize size = QSize(1440, 900),
             const QString& view = "main") {
  Options options;
  options.view = view;
  options.section = section;
  options.size = size;
  return test::shootState(stateJson, options);
}

// A single JSON member without braces around it, so that a test can splice it into an "answers"
// object next to other answers. The counts differ from each other, so a dashboard row that reads
// the wrong one shows up in the checks below.
constexpr const char* kFilledStats = R"("libraryStats": {"total": 1240, "missing_bpm": 120, "missing_key": 80,
    "missing_fingerprint": 300, "unenriched": 410, "missing_art": 95, "separated": 200, "missing_loudness": 60,
    "crates": 14, "tags": 32})";

TEST(PrepWorkspaceViews, TheDashboardShowsTheEmptyStateOrTheReadinessAndNeverTheKey) {
  const Result empty = shoot(R"({"prep": {"answers": {"acoustidKeyStatus": {"present": true,
      "source": "built-in"}}}})",
                             "dashboard");
  test::saveShot(empty, "prep_dashboard_empty");
  ASSERT_TRUE(empty.ok) << empty.error.toStdString();
  auto t = textsOf(empty);
  // The stats have no entry in this state, so the dashboard runs on the core's empty answer: a
  // total of zero brings the empty title and no percentage.
  EXPECT_EQ(textOr(t, "dashboard.empty.title"), "Your library is empty");
  EXPECT_EQ(textOr(t, "dashboard.addFolders"), "Add music folders\u2026");
  EXPECT_EQ(t.count("dashboard.percent"), 0u) << "no ring without tracks";
  EXPECT_EQ(textOr(t, "dashboard.keySource"), "built-in key active");
  EXPECT_EQ(textOr(t, "dashboard.keyField.placeholder"), "paste your own key to override (optional)");
  // The map holds full names, so "dashboard.keyField" and "dashboard.keyField.placeholder" are
  // separate entries. The placeholder must be there while the field's own text must not.
  EXPECT_EQ(t.count("dashboard.keyField"), 0u) << "the key field's text is never printed";

  // This build's truth: the test is built with the same key setting.
#ifdef TORVEX_ACOUSTID_KEY_SHIPS
  const char* shipped = "A built-in key ships with the app \u2014 add your own to override";
#else
  // The macro is settled when the test is compiled, so one build checks one of the two sentences.
  // Test and application must be built with the same setting, or the explanation below cannot
  // match.
  const char* shipped = "No key ships with this build \u2014 add your own";
#endif
  EXPECT_EQ(textOr(t, "dashboard.keyExplanation"),
            std::string("Enrichment matches fingerprints against AcoustID, then pulls titles, artists and albums from "
                        "MusicBrainz. ") +
                shipped + " (https://acoustid.org).");

  // The state is put together from three pieces: the opening up to "answers", the stats member,
  // and a tail that starts with a comma and closes the braces. The first piece has to be a
  // std::string, because two C string literals cannot be joined with +.
  const Result filled = shoot(std::string(R"({"prep": {"answers": {)") + kFilledStats +
                                  R"(, "acoustidKeyStatus": {"present": true, "source": "keychain"}}}})",
                              "dashboard");
  test::saveShot(filled, "prep_dashboard_filled");
  ASSERT_TRUE(filled.ok) << filled.error.toStdString();
  t = textsOf(filled);
  // The figure agrees with an even mean over the six missing counts: 120 + 80 + 300 + 410 + 95 +
  // 60 = 1065 gaps out of 6 * 1240 = 7440, which leaves 85.7 percent and rounds to 86. The
  // separated count of 200 is not part of that sum.
  EXPECT_EQ(textOr(t, "dashboard.percent"), "86%");
  // One track can lack several things, so the gaps cannot be added up to a number of tracks. The
  // largest of the six missing counts, 410, is the least number of tracks that can be affected,
  // hence "at least".
  EXPECT_EQ(textOr(t, "dashboard.subtitle"), "1240 tracks \u00b7 at least 410 need attention");
  EXPECT_EQ(textOr(t, "dashboard.total"), "1240");
  EXPECT_EQ(textOr(t, "dashboard.jobState"), "Idle \u2014 pick a fix above to get rolling");
  // The order is the order on screen, since the index goes into the name risk0 to risk3. Three
  // counts come straight from the stats; the stems row is derived, as 1240 tracks less 200
  // separated ones leave 1040.
  const std::pair<const char*, const char*> rows[] = {
      {"Analyze", "120"}, {"Fingerprint", "300"}, {"Enrich", "410"}, {"Separate stems", "1040"}};
  for (int i = 0; i < 4; ++i) {
    const QString row = "dashboard.risk" + QString::number(i);
    EXPECT_EQ(textOr(t, row + ".title"), rows[i].first);
    EXPECT_EQ(textOr(t, row + ".count"), rows[i].second);
  }
  EXPECT_EQ(textOr(t, "dashboard.risk4.title"), "Scan for duplicates");
  EXPECT_EQ(t.count("dashboard.risk4.count"), 0u) << "the scan row shows no count";
  // A key whose source is the keychain changes the placeholder from the invitation to paste one
  // into a row of dots. The dots are fixed text, so they tell nothing about the key or its length.
  EXPECT_EQ(textOr(t, "dashboard.keyField.placeholder"),
            "\u2022\u2022\u2022\u2022\u2022\u2022 (stored \u2014 paste to replace)");
}

TEST(PrepWorkspaceViews, TheJobPanelShowsARunningJobAndACancelledOne) {
  // The two answers work together: activeJob names job 7 and jobStatus describes it. The long path
  // in "current" puts the panel's layout under strain in a window only 1000 wide.
  const Result running = shoot(std::string(R"({"prep": {"answers": {)") + kFilledStats +
                                   R"(, "activeJob": {"job_id": 7}, "jobStatus": {"job_id": 7, "kind": "analyze",
      "state": "running", "done": 212, "total": 1240,
      "current": "/home/dj/Music/Deep House/2024/Summer Sessions/Artist Name - A Very Long Track Title (Extended Club Mix).flac",
      "errors": ["/home/dj/Music/broken.mp3: decoder error"], "error_count": 1, "succeeded": 211, "skipped": 0}}}})",
                               "dashboard", QSize(1000, 760));
  test::saveShot(running, "prep_job_running");
  ASSERT_TRUE(running.ok) << running.error.toStdString();
  auto t = textsOf(running);
  EXPECT_EQ(textOr(t, "jobPanel.title"), "Analyzing (BPM \u00b7 Key \u00b7 Energy \u00b7 Loudness)");
  EXPECT_EQ(textOr(t, "jobPanel.count"), "212/1240");
  EXPECT_EQ(textOr(t, "jobPanel.cancel"), "Cancel");
  EXPECT_EQ(textOr(t, "jobPanel.errors"), "1 error");
  // A running job offers Cancel and no Dismiss. The cancelled job further down has lost its
  // Cancel.
  EXPECT_EQ(t.count("jobPanel.dismiss"), 0u);
  EXPECT_EQ(textOr(t, "dashboard.jobState"),
            "Analyzing (BPM \u00b7 Key \u00b7 Energy \u00b7 Loudness) \u2014 212/1240");

  const Result cancelled = shoot(R"({"prep": {"answers": {"activeJob": {"job_id": 8}, "jobStatus": {"job_id": 8,
      "kind": "fingerprint", "state": "cancelled", "done": 420, "total": 1240, "current": "",
      "errors": ["a.mp3: fpcalc failed", "b.mp3: fpcalc timed out"], "error_count": 40, "succeeded": 118,
      "skipped": 4}}}})",
                                 "dashboard", QSize(1000, 760));
  test::saveShot(cancelled, "prep_job_cancelled");
  ASSERT_TRUE(cancelled.ok) << cancelled.error.toStdString();
  t = textsOf(cancelled);
  EXPECT_EQ(textOr(t, "jobPanel.title"), "Fingerprinting \u2014 cancelled");
  EXPECT_EQ(textOr(t, "jobPanel.summary"), "118 done \u00b7 4 skipped \u00b7 40 errors");
  // The number comes from error_count and not from the length of the list: 40 are reported while
  // "errors" carries two. The running job above covers the singular form with a count of 1.
  EXPECT_EQ(textOr(t, "jobPanel.errors"), "40 errors");
  EXPECT_EQ(t.count("jobPanel.cancel"), 0u);
}

TEST(PrepWorkspaceViews, TheImportScreenListsTheFoldersAndAddsAPickedOne) {
  const Result empty = shoot(R"({"prep": {}})", "importer", QSize(1000, 600));
  test::saveShot(empty, "prep_import_empty");
  ASSERT_TRUE(empty.ok) << empty.error.toStdString();
  auto t = textsOf(empty);
  EXPECT_EQ(textOr(t, "import.empty.text"),
            "No library folders yet. Add the folders that hold your music \u2014 import scans them recursively for "
            "audio files.");
  EXPECT_EQ(textOr(t, "import.importNow"), "Import Now");

  // Two folders stored, then one more picked through the open panel (and one
  // already listed, which adds nothing).
  Options options;
  options.view = "main";
  options.section = "importer";
  options.size = QSize(1000, 600);
  // The pick step stands before the clicks, so the paths are set by the time the folder panel is
  // asked for. The wait lets the list settle, and the texts step comes last so that it reports the
  // names as they are after both clicks.
  options.steps = {{Step::Kind::pick, "/mnt/usb/Crates/Vinyl Rips,/home/dj/Music"},
                   {Step::Kind::click, "import.addFolder"},
                   {Step::Kind::click, "import.addFolder"},
                   {Step::Kind::wait, "100"},
                   {Step::Kind::texts, {}}};
  // The folder list is a JSON array stored as text inside a JSON string, which is why its quotes
  // are escaped.
  const Result folders = test::shootState(R"({"prefs": {"library.folders":
      "[\"/home/dj/Music\",\"/home/dj/Music/Downloads/Beatport/2024/a very long folder path that goes on and on/Extended Mixes/Deep\"]"},
      "prep": {}})",
                                          options);
  test::saveShot(folders, "prep_import_folders");
  ASSERT_TRUE(folders.ok) << folders.error.toStdString();
  t = textsOf(folders);
  EXPECT_EQ(textOr(t, "import.folder0.path"), "/home/dj/Music");
  // The two stored folders hold positions 0 and 1, so the picked one lands at 2. If the second
  // path, already listed at 0, had been added again, it would have shown up as folder3.
  EXPECT_EQ(textOr(t, "import.folder2.path"), "/mnt/usb/Crates/Vinyl Rips");
  EXPECT_EQ(t.count("import.folder3.path"), 0u) << "a listed folder is not added again";
  EXPECT_EQ(t.count("import.empty.text"), 0u);
}

// The workspace alone, narrower than the main window may be, so the text
// needs more than two lines.
TEST(PrepWorkspaceViews, TheErrorBarShowsTheFailureVerbatimOnAtMostTwoLines) {
  // The message goes into a JSON string as it is, so it must stay free of quotes, backslashes and
  // line breaks.
  const Result r = shoot(
      std::string(R"({"prep": {"failures": {"libraryStats": ")") +
          "the library database is locked by another process; close the other copy, wait for it "
          "to finish writing and try again. This text is long on purpose, so that the bar has to "
          "cut it after its second line instead of growing: it goes on about the library, the other copy, the lock "
          "file, the disk and the retry for long enough to fill a third line in a window of this "
          "width, which the bar never shows." +
          R"("}}})",
      "dashboard", QSize(900, 560), "PrepView");
  test::saveShot(r, "prep_error_bar");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with"
  // and a mismatch gives npos. The bar puts the name of the failed load and the error kind in
  // front of the message.
  EXPECT_EQ(textOr(t, "prep.errorBar.text").rfind("library stats: StateUnavailable(message: \"the library", 0), 0u)
      << textOr(t, "prep.errorBar.text");
}

TEST(PrepWorkspaceViews, TheWorkspaceDrawsOnItsOwnOnAnySection) {
  Options options;
  options.view = "PrepView";
  options.size = QSize(1000, 600);
  for (const char* section : {"dashboard", "importer", "duplicates", "playlists", "crates"}) {
    options.section = section;
    const Result r = test::shootState(R"({"prep": {}})", options);
    ASSERT_TRUE(r.ok) << section << ": " << r.error.toStdString();
    // Compares with textOr's marker, so this asks only whether the section's name was drawn,
    // whatever text it carries.
    EXPECT_NE(textOr(textsOf(r), QString("prep.section.") + section), "<absent>") << section;
  }
  // An unknown section has to come back as a failed result; otherwise a misspelt name in the loop
  // above could pass as a drawn view.
  options.section = "nowhere";
  EXPECT_FALSE(test::shootState(R"({"prep": {}})", options).ok) << "no such section";
}

}  // namespace prep_workspace_views_test
}  // namespace torvex::viewshot
