// The library panel end to end in the main window: the real core on a
// temporary data folder and the run's JACK dummy server, Qt on the run's X
// server. Three generated tones dropped on the empty library are imported
// and listed; a double-click loads the first onto the first idle deck and a
// load chip the second onto deck C, with two decks shown. The window lands
// in build/screenshots/.

#include <QCoreApplication>
#include <QMimeData>
#include <QQuickItem>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>

#include "Torvex_DJ/support/gui_test_support.h"
#include "Torvex_DJ/support/window_settled.h"
#include "app/shell.h"
#include "library/library_sidebar_model.h"
#include "shell/chrome_paths.h"
#include "shell/prep_core.h"
#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/qt_wait.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "view_shot.h"

namespace torvex::app {
namespace library_e2e_test {

namespace fs = std::filesystem;
using facade::Deck;
using test::findItem;
using torvex::test::spinUntil;

QString textOf(QQuickWindow* window, const QString& name) {
  QQuickItem* item = findItem(window->contentItem(), name);
  return item == nullptr ? QString("<no item %1>").arg(name) : item->property("text").toString();
}

QPoint middleOf(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// A drop of one text (a track dragged from the table carries its id so) on
// the middle of `item`; answers whether it was taken.
bool dropText(QQuickWindow* window, QQuickItem* item, const QString& text) {
  QMimeData mime;
  mime.setText(text);
  const QPoint at = middleOf(item);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &drop);
  return drop.isAccepted();
}

// A file manager's drop of `paths` on the middle of `item`; answers whether
// it was taken.
bool dropFiles(QQuickWindow* window, QQuickItem* item, const std::vector<fs::path>& paths) {
  QList<QUrl> urls;
  for (const fs::path& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p.string())));
  QMimeData mime;
  mime.setUrls(urls);
  const QPoint at = middleOf(item);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &drop);
  return drop.isAccepted();
}

TEST(LibraryEndToEnd, DroppedTonesAreImportedThenLoadByDoubleClickAndByTheDeckCChip) {
  torvex::test::TempDir tmp;
  const fs::path data = tmp / "data";
  ASSERT_TRUE(models::ChromePaths::useDataDir(data.string()));
  const fs::path music = tmp / "incoming";
  fs::create_directories(music);
  std::vector<fs::path> tones;
  for (const char* name : {"Tone One.wav", "Tone Two.wav", "Tone Three.wav"}) {
    tones.push_back(music / name);
    torvex::test::write_tone_wav(tones.back(), 3.0);
  }

  // Two crates, listed once the import has ended and the sidebar reloads.
  auto prep = models::PrepCore::shared();
  prep->initialize(data.string());
  const std::int64_t manual = prep->crateCreate("Manual", std::nullopt);
  const std::int64_t smart = prep->crateCreateSmart(
      "Smart", std::nullopt, R"({"type":"condition","field":"bpm","operator":"greater_than","value":300})");

  ShellOptions options;
  options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
  options.dataDir = data.string();
  Shell shell(std::move(options));
  shell.showMain();
  QQuickWindow* window = shell.mainWindow();
  ASSERT_NE(window, nullptr);
  models::AppModel& model = shell.model();
  models::PerformModel& decks = shell.perform();
  models::LibrarySearch& library = shell.library();
  ASSERT_TRUE(spinUntil([&] { return model.started() && model.running(); }));
  EXPECT_FALSE(shell.preferences().boolValue("ui.showFourDecks", false)) << "two decks shown";

  ASSERT_TRUE(spinUntil([&] { return findItem(window->contentItem(), "library.emptyState") != nullptr &&
                                     findItem(window->contentItem(), "library.emptyState")->isVisible(); }));
  QQuickItem* header = findItem(window->contentItem(), "library.header");
  ASSERT_NE(header, nullptr);
  EXPECT_FALSE(dropFiles(window, header, tones)) << "the header takes no files";
  EXPECT_TRUE(dropFiles(window, findItem(window->contentItem(), "library.emptyState"), tones));
  ASSERT_TRUE(spinUntil([&] { return textOf(window, "library.message") == "Imported 3 new tracks"; }, 40000))
      << textOf(window, "library.message").toStdString();
  ASSERT_TRUE(spinUntil([&] { return library.tracks().size() == 3; }));
  ASSERT_TRUE(spinUntil([&] { return textOf(window, "library.count") == "3 tracks"; }));
  EXPECT_FALSE(shell.preferences().contains("library.folders")) << "dropped files are not remembered";

  // A track dragged onto the manual crate is added; the smart crate and a
  // track without id are refused.
  const QString manualRow = "library.crate" + QString::number(manual);
  const QString smartRow = "library.crate" + QString::number(smart);
  // The sidebar lists its crates again once the import has ended, making
  // new rows that its column places before the next frame: a drop in
  // between lands on whatever row stands there. One more listing asked here
  // comes back after any still on its way (the sidebar's calls keep their
  // order); then the rows are waited for in their places.
  const auto sidebars = window->findChildren<models::LibrarySidebarModel*>();
  ASSERT_EQ(sidebars.size(), 1);
  bool listed = false;
  QObject::connect(sidebars[0], &models::LibrarySidebarModel::cratesChanged, [&] { listed = true; });
  sidebars[0]->refresh();
  ASSERT_TRUE(spinUntil([&] { return listed; }));
  ASSERT_TRUE(spinUntil([&] {
    QQuickItem* m = findItem(window->contentItem(), manualRow);
    QQuickItem* s = findItem(window->contentItem(), smartRow);
    return m != nullptr && s != nullptr && m->isVisible() && s->isVisible() && m->height() > 0 &&
           middleOf(m) != middleOf(s);
  }));
  const QString firstId = QString::number(*library.tracks()[0].id);
  EXPECT_FALSE(dropText(window, findItem(window->contentItem(), smartRow), firstId));
  EXPECT_FALSE(dropText(window, findItem(window->contentItem(), manualRow), "-1"));
  EXPECT_FALSE(dropFiles(window, findItem(window->contentItem(), manualRow), tones)) << "files are not tracks";
  EXPECT_TRUE(dropText(window, findItem(window->contentItem(), manualRow), firstId));
  ASSERT_TRUE(spinUntil([&] { return textOf(window, manualRow + ".count") == "1"; }));
  EXPECT_EQ(textOf(window, smartRow + ".count"), "0");

  QQuickItem* first = findItem(window->contentItem(), "library.row0.title");
  ASSERT_NE(first, nullptr);
  const std::string firstPath = *library.tracks()[0].path;
  QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, middleOf(first));
  EXPECT_TRUE(spinUntil([&] { return decks.deck(Deck::a).loadedPath == firstPath; }))
      << textOf(window, "library.row0.title").toStdString() << " at " << middleOf(first).x() << ","
      << middleOf(first).y();
  ASSERT_TRUE(spinUntil([&] {
    const auto& s = decks.deck(Deck::a).snapshot;
    return s && s->trackPath == firstPath;
  })) << "double-click loads the first idle deck";

  QQuickItem* chipC = findItem(window->contentItem(), "library.row1.loadC");
  ASSERT_NE(chipC, nullptr);
  const std::string secondPath = *library.tracks()[1].path;
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, middleOf(chipC));
  ASSERT_TRUE(spinUntil([&] {
    const auto& s = decks.deck(Deck::c).snapshot;
    return s && s->trackPath == secondPath;
  })) << "the C chip loads deck C while only two decks are shown";
  EXPECT_EQ(decks.deck(Deck::c).loadedPath, secondPath);
  EXPECT_EQ(decks.deck(Deck::b).loadedPath, std::nullopt);

  ASSERT_TRUE(spinUntil([&] { return test::windowSettled(window); }));
  const QImage image = window->grabWindow();
  ASSERT_FALSE(viewshot::isBlank(image));
  EXPECT_TRUE(image.save(QString::fromStdString(torvex::test::screenshotFile("library_e2e.png")), "PNG"));
}

// A track of the list loaded by double-click: what its load's analysis
// stores (tempo and key) shows in its row as soon as the deck shows it,
// while the search stays as it was.
TEST(LibraryEndToEnd, ATrackLoadedFromTheListShowsTheTempoAndKeyItsLoadStoredInItsRow) {
  torvex::test::TempDir tmp;
  const fs::path data = tmp / "data";
  ASSERT_TRUE(models::ChromePaths::useDataDir(data.string()));
  // Clicks at 120 BPM over a quiet A minor chord, twice.
  const fs::path wav = tmp / "Click Chord.wav";
  const fs::path crated = tmp / "Crate Click.wav";
  const std::size_t frames = 12 * 44100;
  std::vector<float> mono = torvex::test::click_track(120.0, 44100.0, 12.0);
  for (double hz : {220.0, 261.63, 329.63}) {
    const std::vector<float> tone = torvex::test::sine(hz, frames, 0.03f, 44100.0);
    for (std::size_t i = 0; i < frames; ++i) mono[i] += tone[i];
  }
  torvex::test::write_wav(wav, torvex::test::stereo(mono), 2, 44100);
  torvex::test::write_wav(crated, torvex::test::stereo(mono), 2, 44100);

  ShellOptions options;
  options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
  options.dataDir = data.string();
  Shell shell(std::move(options));
  shell.showMain();
  QQuickWindow* window = shell.mainWindow();
  ASSERT_NE(window, nullptr);
  models::AppModel& model = shell.model();
  models::PerformModel& decks = shell.perform();
  models::LibrarySearch& library = shell.library();
  ASSERT_TRUE(spinUntil([&] { return model.started() && model.running(); }));

  // In the library, without tempo or key, and listed by a search.
  ASSERT_TRUE(model.core()->ensureLibraryPath(wav.string()));
  library.setQuery("Click");
  library.search();
  ASSERT_TRUE(spinUntil([&] { return textOf(window, "library.row0.title") == "Click Chord"; }))
      << textOf(window, "library.row0.title").toStdString();
  EXPECT_EQ(textOf(window, "library.row0.bpm"), "\u2014");
  EXPECT_EQ(textOf(window, "library.row0.key"), "\u2014");

  QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier,
                     middleOf(findItem(window->contentItem(), "library.row0.title")));
  ASSERT_TRUE(spinUntil([&] {
    const models::DeckState& a = decks.deck(Deck::a);
    return a.snapshot && a.snapshot->trackPath == wav.string() && a.bpm && a.key;
  }, 40000)) << "the deck shows tempo and key";

  ASSERT_TRUE(spinUntil([&] { return textOf(window, "library.row0.key") != "\u2014"; }, 5000))
      << "the row shows what the analysis stored";
  EXPECT_EQ(textOf(window, "library.row0.key").toStdString(), *decks.deck(Deck::a).key);
  ASSERT_EQ(library.tracks().size(), 1u);
  ASSERT_TRUE(library.tracks()[0].bpm);
  EXPECT_NEAR(*library.tracks()[0].bpm, 120.0, 1.0);
  EXPECT_EQ(textOf(window, "library.row0.bpm").toStdString(),
            models::TrackListModel::bpmText(library.tracks()[0].bpm));
  EXPECT_EQ(library.query(), "Click") << "the search stays";

  // The same from a crate's list.
  ASSERT_TRUE(model.core()->ensureLibraryPath(crated.string()));
  const std::optional<facade::Track> row = model.core()->libraryTrack(crated.string());
  ASSERT_TRUE(row && row->id);
  auto prep = models::PrepCore::shared();
  prep->initialize(data.string());
  const std::int64_t crate = prep->crateCreate("Warm Up", std::nullopt);
  prep->crateAddTracks(crate, {*row->id});
  const auto sidebars = window->findChildren<models::LibrarySidebarModel*>();
  ASSERT_EQ(sidebars.size(), 1);
  sidebars[0]->refresh();
  const QString crateRow = "library.crate" + QString::number(crate);
  ASSERT_TRUE(spinUntil([&] {
    QQuickItem* r = findItem(window->contentItem(), crateRow);
    return r != nullptr && r->isVisible() && r->height() > 0 && test::windowSettled(window);
  }));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, middleOf(findItem(window->contentItem(), crateRow)));
  ASSERT_TRUE(spinUntil([&] { return textOf(window, "library.row0.title") == "Crate Click"; }))
      << textOf(window, "library.row0.title").toStdString();
  EXPECT_EQ(textOf(window, "library.row0.key"), "\u2014");
  QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier,
                     middleOf(findItem(window->contentItem(), "library.row0.title")));
  ASSERT_TRUE(spinUntil([&] {
    const models::DeckState& a = decks.deck(Deck::a);
    return a.snapshot && a.snapshot->trackPath == crated.string() && a.key;
  }, 40000)) << "the crate's track on the first idle deck";
  ASSERT_TRUE(spinUntil([&] { return textOf(window, "library.row0.key") != "\u2014"; }, 5000))
      << "the crate's row shows what the analysis stored";
  EXPECT_NE(textOf(window, "library.row0.bpm"), "\u2014");
  EXPECT_EQ(textOf(window, "library.row0.title"), "Crate Click") << "still the crate's list";
}

}  // namespace library_e2e_test
}  // namespace torvex::app
