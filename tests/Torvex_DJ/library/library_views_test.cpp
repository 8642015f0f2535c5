// The library panel over seeded models and an unstarted application model
// (no core calls), drawn on the run's X server and saved as PNGs in
// build/screenshots/: the empty state against an empty table, a blank
// query, a running job, the title fallbacks, the sidebar, which parts of
// the panel take dropped files, the stems badges' tooltip over rows a new
// list rebound, and what the table draws under rows scrolled into view.

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Torvex_DJ/support/gui_test_support.h"
#include "Torvex_DJ/support/window_settled.h"
#include "app/shell.h"
#include "shell/chrome_paths.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "view_shot.h"

namespace torvex::viewshot {
namespace library_views_test {

namespace fs = std::filesystem;
using test::textsOf;

void save(const Result& r, const std::string& name) { test::saveShot(r, name); }

// The panel alone, 1100 x 420, over the given state.
Result shoot(const std::string& stateJson, Options options = {}) {
  if (options.view == "main") options.view = "LibraryView";
  if (!options.size.isValid()) options.size = QSize(1100, 420);
  return test::shootState(stateJson, options);
}

std::string textOr(const std::map<QString, QString>& texts, const QString& name) {
  const auto it = texts.find(name);
  return it == texts.end() ? "<absent>" : it->second.toStdString();
}

constexpr const char* kTracks = R"("tracks": [
  {"id": 1, "path": "/m/Song One.mp3", "title": "Song One", "artist": "Artist A", "bpm": 128, "key": "8A",
   "stems_model": "htdemucs", "color_label": 1},
  {"id": 2, "path": "/m/x/File Name.mp3", "bpm": 99.95},
  {"id": 3}])";

TEST(LibraryViews, AnEmptyLibraryShowsTheEmptyStateAndAnEmptySearchResultAnEmptyTable) {
  const Result empty = shoot("{}");
  save(empty, "library_empty_state");
  ASSERT_TRUE(empty.ok) << empty.error.toStdString();
  auto t = textsOf(empty);
  EXPECT_EQ(textOr(t, "library.emptyState.title"), "No music yet \u2014 add your music folder to get started");
  EXPECT_EQ(textOr(t, "library.addMusicFolder"), "Add Music Folder\u2026");
  EXPECT_EQ(textOr(t, "library.importMusicStudio"), "Import Torvex's Music Studio Library");
  EXPECT_EQ(textOr(t, "library.count"), "0 tracks");
  EXPECT_EQ(textOr(t, "library.allTracks"), "All Tracks");
  EXPECT_EQ(textOr(t, "library.allTracks.count"), "0");

  const Result blank = shoot(R"({"query": " \t "})");
  save(blank, "library_blank_query");
  ASSERT_TRUE(blank.ok) << blank.error.toStdString();
  EXPECT_EQ(textsOf(blank).count("library.emptyState.title"), 1u) << "spaces and tabs count as a blank search";

  const Result none = shoot(R"({"query": "zzz"})");
  save(none, "library_no_match");
  ASSERT_TRUE(none.ok) << none.error.toStdString();
  t = textsOf(none);
  EXPECT_EQ(t.count("library.emptyState.title"), 0u) << "an empty table instead";
  EXPECT_EQ(textOr(t, "library.count"), "0 tracks");
  EXPECT_EQ(textOr(t, "library.searchField"), "zzz");

  const Result crate = shoot(R"({"sidebar": {"crates": [{"id": 4, "name": "Empty crate", "depth": 0,
      "is_smart": false, "track_count": 0, "has_rules": false}], "filter": {"crate": 4}}})");
  save(crate, "library_empty_crate");
  ASSERT_TRUE(crate.ok) << crate.error.toStdString();
  t = textsOf(crate);
  EXPECT_EQ(t.count("library.emptyState.title"), 0u) << "a selected crate without tracks shows the table";
  EXPECT_EQ(textOr(t, "library.count"), "0 tracks");
}

TEST(LibraryViews, AJobInAnEmptyLibraryShowsItsProgressInsteadOfTheButtons) {
  const Result r = shoot(R"({"importer": {"activeJob": {"job_id": 3, "kind": "import", "state": "running",
      "done": 3, "total": 10, "current": "/music/house/Deep Track.flac", "errors": [], "error_count": 0,
      "succeeded": 2, "skipped": 1}}})");
  save(r, "library_job_in_empty_library");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "library.emptyState.jobStatus"), "Importing\u2026 3/10");
  EXPECT_EQ(textOr(t, "library.emptyState.current"), "/music/house/Deep Track.flac");
  EXPECT_EQ(textOr(t, "library.jobStatus"), "Importing\u2026 3/10");
  EXPECT_EQ(t.count("library.addMusicFolder"), 0u);
  EXPECT_EQ(t.count("library.importMusicStudio"), 0u);

  const Result zero = shoot(R"({"importer": {"activeJob": {"job_id": 4, "kind": "analyze", "state": "running",
      "done": 0, "total": 0, "current": "", "errors": [], "error_count": 0, "succeeded": 0, "skipped": 0}}})");
  ASSERT_TRUE(zero.ok) << zero.error.toStdString();
  EXPECT_EQ(textOr(textsOf(zero), "library.jobStatus"), "Analyzing (BPM \u00b7 Key \u00b7 Energy \u00b7 Loudness)\u2026");
  EXPECT_EQ(textsOf(zero).count("library.emptyState.current"), 0u) << "no current item";
}

TEST(LibraryViews, TracksShowTheirTitleFallbacksTempoKeyStemsAndChips) {
  const Result r = shoot(std::string("{") + kTracks + R"(, "importer": {"message": "Imported 3 new tracks"}})");
  save(r, "library_tracks");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "library.row0.title"), "Song One");
  EXPECT_EQ(textOr(t, "library.row0.artist"), "Artist A");
  EXPECT_EQ(textOr(t, "library.row0.bpm"), "128.0");
  EXPECT_EQ(textOr(t, "library.row0.key"), "8A");
  EXPECT_EQ(textOr(t, "library.row0.stems"), "4\u00b7ST");
  EXPECT_EQ(textOr(t, "library.row0.stems.tooltip"), "Separated into 4 stems (htdemucs)");
  EXPECT_EQ(textOr(t, "library.row1.title"), "File Name.mp3") << "without title: the file name";
  EXPECT_EQ(textOr(t, "library.row1.bpm"), "100.0");
  EXPECT_EQ(textOr(t, "library.row1.artist"), "\u2014");
  EXPECT_EQ(textOr(t, "library.row1.key"), "\u2014");
  EXPECT_EQ(t.count("library.row1.stems"), 0u);
  EXPECT_EQ(textOr(t, "library.row2.title"), "\u2014") << "without title and path";
  EXPECT_EQ(textOr(t, "library.row2.bpm"), "\u2014");
  for (const char* chip : {"A", "B", "C", "D"}) {
    EXPECT_EQ(textOr(t, QString("library.row2.load") + chip), std::string("\u25b8 ") + chip);
  }
  EXPECT_EQ(textOr(t, "library.count"), "3 tracks");
  EXPECT_EQ(textOr(t, "library.allTracks.count"), "3");
  EXPECT_EQ(textOr(t, "library.message"), "Imported 3 new tracks");
}

TEST(LibraryViews, TheSidebarListsCratesWithDepthAndTagsAndMarksTheSelection) {
  const Result r = shoot(std::string("{") + kTracks + R"(, "sidebar": {
      "crates": [{"id": 4, "name": "Warmup", "depth": 0, "is_smart": false, "track_count": 2, "has_rules": false,
                  "color": 2},
                 {"id": 5, "name": "Deep", "parent_id": 4, "depth": 1, "is_smart": false, "track_count": 1,
                  "has_rules": false},
                 {"id": 7, "name": "Fast ones", "depth": 0, "is_smart": true, "track_count": 40,
                  "has_rules": true, "color": 6}],
      "tags": [{"id": 1, "name": "peak", "color": 3, "track_count": 9}, {"id": 2, "name": "vocal", "track_count": 2}],
      "filter": {"crate": 4},
      "crateTracks": {"4": [{"id": 1, "title": "Song One", "path": "/m/Song One.mp3"},
                            {"id": 9, "title": "In the crate", "path": "/m/9.mp3", "color_label": 4}]}}})");
  save(r, "library_sidebar");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "library.crate4"), "Warmup");
  EXPECT_EQ(textOr(t, "library.crate4.count"), "2");
  EXPECT_EQ(textOr(t, "library.crate5"), "Deep");
  EXPECT_EQ(textOr(t, "library.crate7.count"), "40");
  EXPECT_EQ(textOr(t, "library.tag1"), "peak");
  EXPECT_EQ(textOr(t, "library.tag2.count"), "2");
  EXPECT_EQ(textOr(t, "library.row1.title"), "In the crate") << "the crate's tracks, not the library's";
  EXPECT_EQ(textOr(t, "library.count"), "2 tracks");
  EXPECT_EQ(textOr(t, "library.allTracks.count"), "3") << "All Tracks counts the library";
}

TEST(LibraryViews, OnlyTheTableAndTheEmptyStateTakeDroppedFiles) {
  torvex::test::TempDir tmp;
  const fs::path folder = tmp / "music";
  fs::create_directories(folder);
  const fs::path text = tmp / "notes.txt";
  torvex::test::write_file(text, "hello");
  const std::string f = folder.string();
  Options options;
  options.steps = {{Step::Kind::drop, QString::fromStdString("library.header=" + f)},
                   {Step::Kind::drop, QString::fromStdString("library.sidebar=" + f)},
                   {Step::Kind::drop, QString::fromStdString("library.allTracks=" + f)},
                   {Step::Kind::drop, QString::fromStdString("library.crate4=" + f)},
                   {Step::Kind::drop, QString::fromStdString("library.list=" + text.string())},
                   {Step::Kind::texts, {}},
                   {Step::Kind::drop, QString::fromStdString("library.list=" + f)},
                   {Step::Kind::wait, "200"},
                   {Step::Kind::texts, {}}};
  const Result r = shoot(std::string("{") + kTracks + R"(, "sidebar": {"crates": [{"id": 4, "name": "Warmup",
      "depth": 0, "is_smart": false, "track_count": 2, "has_rules": false}]}})", options);
  save(r, "library_drops");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const std::vector<QString> expected = {"drop\tlibrary.header\trefused", "drop\tlibrary.sidebar\trefused",
                                         "drop\tlibrary.allTracks\trefused", "drop\tlibrary.crate4\trefused",
                                         "drop\tlibrary.list\trefused", "drop\tlibrary.list\ttaken"};
  EXPECT_EQ(r.lines, expected);
  // The texts of each snapshot in turn.
  std::vector<std::map<QString, QString>> snaps;
  for (const auto& [name, value] : r.texts) {
    if (name == "#texts") snaps.emplace_back();
    else if (!snaps.empty()) snaps.back().emplace(name, value);
  }
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(textOr(snaps[0], "library.message"),
            "Drop folders or audio files (mp3, flac, m4a, aac, ogg, opus, wav, wma).");
  // Drawn without a core, the import itself is refused.
  EXPECT_EQ(textOr(snaps[1], "library.message"),
            "Import failed: StateUnavailable(message: \"the library panel is drawn without a core\")");

  Options emptyOptions;
  emptyOptions.steps = {{Step::Kind::drop, QString::fromStdString("library.emptyState=" + f)}};
  const Result e = shoot("{}", emptyOptions);
  ASSERT_TRUE(e.ok) << e.error.toStdString();
  EXPECT_EQ(e.lines, std::vector<QString>{"drop\tlibrary.emptyState\ttaken"});
}

TEST(LibraryViews, AddMusicFolderAsksTheFolderPanelAndOpenFileTheFilePanel) {
  torvex::test::TempDir tmp;
  Options options;
  options.steps = {{Step::Kind::pick, QString::fromStdString((tmp / "music").string()) + ","},
                   {Step::Kind::click, "library.addMusicFolder"},
                   {Step::Kind::click, "library.openFile"},
                   {Step::Kind::texts, {}}};
  const Result r = shoot("{}", options);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const std::vector<QString> expected = {"panel\tChoose the folders that hold your music\t",
                                         "panel\tLoad Track File\t"};
  EXPECT_EQ(r.lines, expected);
}

TEST(LibraryViews, TheMainWindowHoldsThePanelUnderTheDecks) {
  Options options;
  options.view = "main";
  const Result r = test::shootState(std::string("{") + kTracks + "}", options);
  save(r, "library_in_main_window");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "library.row0.title"), "Song One");
  EXPECT_EQ(textOr(t, "library.count"), "3 tracks");
}

facade::Track trackWith(std::int64_t id, const std::string& title, std::optional<std::string> stems) {
  facade::Track t;
  t.id = id;
  t.path = "/m/" + title + ".mp3";
  t.title = title;
  t.stemsModel = std::move(stems);
  return t;
}

// The visible item under `item` whose text is `text`, or nullptr.
QQuickItem* shownText(QQuickItem* item, const QString& text) {
  if (item == nullptr || !item->isVisible()) return nullptr;
  if (item->property("text").toString() == text && item->objectName().isEmpty()) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = shownText(child, text)) return found;
  }
  return nullptr;
}

// The library panel alone in a window of 1100 x 420, over a shell on a
// fresh data folder without its model started.
class LibraryViewsPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(models::ChromePaths::useDataDir((tmp / "data").string()));
    app::ShellOptions options;
    options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
    options.dataDir = (tmp / "data").string();
    options.startModel = false;
    shellPtr = std::make_unique<app::Shell>(std::move(options));
    viewPtr = std::make_unique<QQuickView>(&shellPtr->engine(), nullptr);
    QQuickView& view = *viewPtr;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl("qrc:/qt/qml/TorvexDJ/Library/LibraryView.qml"));
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.resize(1100, 420);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  void TearDown() override {
    viewPtr.reset();
    shellPtr.reset();
  }

  torvex::test::TempDir tmp;
  std::unique_ptr<app::Shell> shellPtr;
  std::unique_ptr<QQuickView> viewPtr;
};

// The stems badge's tooltip shows once the pointer rests on the badge of a
// track with stems, also on a row that a new list rebound to another track,
// and never over a row whose track has none.
TEST_F(LibraryViewsPanel, TheStemsBadgeShowsItsTooltipOnHoverAlsoAfterANewListReboundTheRows) {
  app::Shell& shell = *shellPtr;
  QQuickView& view = *viewPtr;
  auto& library = shell.library();
  library.setTracksForView({trackWith(1, "Plain", std::nullopt), trackWith(2, "Split", "htdemucs")});
  QQuickItem* root = view.rootObject();
  ASSERT_TRUE(torvex::test::spinUntil([&] {
    QQuickItem* badge = test::findItem(root, "library.row1.stems");
    return badge != nullptr && badge->isVisible();
  }));

  // The pointer moved onto the named item (again on each look: the run's X
  // server may send the window a leave when other tests' windows come and
  // go), until `tip` shows, or away from the table.
  const auto hoverUntilShown = [&](const QString& name, const QString& tip) {
    return torvex::test::spinUntil(
        [&] {
          QQuickItem* item = test::findItem(root, name);
          if (item == nullptr) return false;
          const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
          QTest::mouseMove(&view, middle.toPoint());
          return shownText(view.contentItem(), tip) != nullptr;
        },
        5000);
  };
  const auto leave = [&] {
    QTest::mouseMove(&view, QPoint(20, 400));
    return torvex::test::spinUntil(
        [&] { return shownText(view.contentItem(), "Separated into 4 stems (htdemucs)") == nullptr; });
  };
  EXPECT_TRUE(hoverUntilShown("library.row1.stems", "Separated into 4 stems (htdemucs)"));
  ASSERT_TRUE(leave());

  // A new list: the first row now has stems, the second none.
  library.setTracksForView({trackWith(3, "Other Split", "htdemucs_ft"), trackWith(4, "Other Plain", std::nullopt)});
  ASSERT_TRUE(torvex::test::spinUntil([&] {
    QQuickItem* title = test::findItem(root, "library.row0.title");
    QQuickItem* badge = test::findItem(root, "library.row0.stems");
    return title != nullptr && title->property("text") == "Other Split" && badge != nullptr && badge->isVisible();
  }));
  EXPECT_FALSE(test::findItem(root, "library.row1.stems")->isVisible());
  EXPECT_TRUE(hoverUntilShown("library.row0.stems", "Separated into 4 stems (htdemucs_ft)"));
  // Over the second row's stems column, which has no badge now: the tooltip
  // goes and nothing takes its place.
  QQuickItem* hidden = test::findItem(root, "library.row1.stems");
  QTest::mouseMove(&view, hidden->mapToScene(QPointF(hidden->width() / 2, hidden->height() / 2)).toPoint());
  EXPECT_TRUE(torvex::test::spinUntil(
      [&] { return shownText(view.contentItem(), "Separated into 4 stems (htdemucs_ft)") == nullptr; }));
  EXPECT_EQ(test::findItem(root, "library.table")->property("hoveredStems").value<QQuickItem*>(), nullptr);
  EXPECT_EQ(shownText(view.contentItem(), "Separated into 4 stems (htdemucs)"), nullptr);
}

// How far apart two colours are: the largest difference of a channel.
int colourDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The table draws the rows' stripes and load chips under the rows, apart
// from them: scrolled to rows far from the first, each shown row still has
// its chips, the odd ones their stripe, and a held chip fades.
TEST_F(LibraryViewsPanel, RowsScrolledIntoViewHaveTheirStripesAndLoadChipsAndAHeldChipFades) {
  app::Shell& shell = *shellPtr;
  QQuickView& view = *viewPtr;
  std::vector<facade::Track> tracks;
  for (int i = 0; i < 200; ++i) tracks.push_back(trackWith(i + 1, "Track " + std::to_string(i), std::nullopt));
  shell.library().setTracksForView(std::move(tracks));
  QQuickItem* root = view.rootObject();
  QQuickItem* list = test::findItem(root, "library.list");
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(torvex::test::spinUntil([&] { return list->property("count").toInt() == 200; }));
  // Row 120 a little under the top: far below the rows first shown.
  list->setProperty("contentY", 120 * 28 - 10);
  QQuickItem* odd = nullptr;
  QQuickItem* even = nullptr;
  ASSERT_TRUE(torvex::test::spinUntil([&] {
    odd = test::findItem(root, "library.row121.loadA");
    even = test::findItem(root, "library.row122.loadA");
    return odd != nullptr && even != nullptr;
  }));
  const auto grab = [&] {
    EXPECT_TRUE(torvex::test::spinUntil([&] { return test::windowSettled(&view); }));
    return view.grabWindow();
  };
  // In a chip's capsule left of its label, beside the chip left of it, and
  // in the empty stems column.
  const auto capsule = [](QQuickItem* chip) { return chip->mapToScene(QPointF(3, chip->height() / 2)).toPoint(); };
  const auto beside = [](QQuickItem* chip) { return chip->mapToScene(QPointF(-3, chip->height() / 2)).toPoint(); };
  const auto stems = [](QQuickItem* chip) { return chip->mapToScene(QPointF(-26, chip->height() / 2)).toPoint(); };

  const QImage shown = grab();
  for (QQuickItem* chip : {odd, even}) {
    EXPECT_GE(colourDistance(shown.pixel(capsule(chip)), shown.pixel(beside(chip))), 8)
        << "the capsule of " << chip->objectName().toStdString();
  }
  const QRgb oddRow = shown.pixel(stems(odd));
  const QRgb evenRow = shown.pixel(stems(even));
  EXPECT_GE(qRed(oddRow) - qRed(evenRow), 2) << "the odd row's stripe";
  EXPECT_GE(qGreen(oddRow) - qGreen(evenRow), 2);
  EXPECT_GE(qBlue(oddRow) - qBlue(evenRow), 2);

  // Held down, the chip is drawn at 0.6: its capsule nearer what is beside it.
  const QPoint held = odd->mapToScene(QPointF(odd->width() / 2, odd->height() / 2)).toPoint();
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, held);
  ASSERT_TRUE(torvex::test::spinUntil([&] { return odd->property("pressed").toBool(); }));
  const QImage pressed = grab();
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, held);
  const int shownTint = colourDistance(shown.pixel(capsule(odd)), shown.pixel(beside(odd)));
  const int heldTint = colourDistance(pressed.pixel(capsule(odd)), pressed.pixel(beside(odd)));
  EXPECT_LT(heldTint, shownTint);
  EXPECT_GE(heldTint, 3) << "faded, not gone";
  EXPECT_EQ(pressed.pixel(capsule(even)), shown.pixel(capsule(even))) << "only the held chip fades";
}

// A list that finds nothing hides the rows the table had (they stay, blank,
// for the next list): no old title shows, no tooltip over a hidden badge,
// a click there selects nothing; the next list shows in the same rows.
TEST_F(LibraryViewsPanel, AnEmptyResultHidesTheRowsAndTheNextListShowsInThem) {
  app::Shell& shell = *shellPtr;
  QQuickView& view = *viewPtr;
  auto& library = shell.library();
  library.setTracksForView({trackWith(1, "Plain", std::nullopt), trackWith(2, "Split", "htdemucs")});
  QQuickItem* root = view.rootObject();
  ASSERT_TRUE(torvex::test::spinUntil([&] {
    QQuickItem* title = test::findItem(root, "library.row1.title");
    return title != nullptr && title->isVisible() && title->property("text") == "Split";
  }));
  QQuickItem* first = test::findItem(root, "library.row0.title");
  QQuickItem* title = test::findItem(root, "library.row1.title");
  QQuickItem* badge = test::findItem(root, "library.row1.stems");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(badge, nullptr);
  const QPoint onBadge = badge->mapToScene(QPointF(badge->width() / 2, badge->height() / 2)).toPoint();

  // A search that found nothing: the table stays (the empty state is for an
  // empty library).
  library.setQuery("zzz");
  library.setTracksForView({});
  ASSERT_TRUE(torvex::test::spinUntil([&] { return !title->isVisible(); }));
  EXPECT_TRUE(test::findItem(root, "library.table")->isVisible());
  EXPECT_FALSE(first->isVisible()) << "no old title shows";
  EXPECT_FALSE(badge->isVisible());
  QTest::mouseMove(&view, onBadge);
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, onBadge);
  QCoreApplication::processEvents();
  EXPECT_EQ(test::findItem(root, "library.table")->property("hoveredStems").value<QQuickItem*>(), nullptr);
  EXPECT_FALSE(root->property("selection").isValid()) << "a hidden row takes no click";

  library.setTracksForView({trackWith(3, "Back", std::nullopt), trackWith(4, "Again", "htdemucs_ft")});
  ASSERT_TRUE(torvex::test::spinUntil([&] { return title->isVisible(); }));
  EXPECT_EQ(test::findItem(root, "library.row1.title"), title) << "the same row item, rebound";
  EXPECT_EQ(title->property("text").toString(), "Again");
  EXPECT_TRUE(badge->isVisible());
  EXPECT_EQ(badge->property("tooltip").toString(), "Separated into 4 stems (htdemucs_ft)");
}

// A row shows its track's tags as they stand: a title that looks like markup
// is not drawn as bold text, nor could it load an image.
TEST_F(LibraryViewsPanel, ATitleThatLooksLikeMarkupShowsAsItStands) {
  app::Shell& shell = *shellPtr;
  QQuickView& view = *viewPtr;
  shell.library().setTracksForView({trackWith(1, "<b>Bold</b>", std::nullopt), trackWith(2, "Bold", std::nullopt)});
  QQuickItem* root = view.rootObject();
  QQuickItem* marked = nullptr;
  QQuickItem* plain = nullptr;
  ASSERT_TRUE(torvex::test::spinUntil([&] {
    marked = test::findItem(root, "library.row0.title");
    plain = test::findItem(root, "library.row1.title");
    return marked != nullptr && plain != nullptr && marked->property("text") == "<b>Bold</b>" &&
           plain->property("text") == "Bold";
  }));
  // The seven characters of the tags take far more room than bold type.
  EXPECT_GT(marked->implicitWidth(), plain->implicitWidth() + 20);
}

}  // namespace library_views_test
}  // namespace torvex::viewshot
