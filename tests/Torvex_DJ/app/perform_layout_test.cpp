// The PERFORM screen of the real main window at the window sizes a DJ
// plays at, on the run's X server: with four decks and the sampler
// expanded, every deck's transport and every pad of the sampler lie inside
// the window with nothing drawn over them (the library, a neighbour, a
// clip), and a screen taller than its pane shows a scroll bar. The core is
// the facade's, left unstarted. Window grabs land in build/screenshots/.

#include <QCoreApplication>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Torvex_DJ/support/gui_test_support.h"
#include "Torvex_DJ/support/idle_core.h"
#include "Torvex_DJ/support/window_settled.h"
#include "app/shell.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "view_shot.h"

namespace torvex::app {
namespace perform_layout_test {

using test::findItem;
using torvex::test::spinUntil;

// The children in the order Qt paints them: by z, then in stacking order.
std::vector<QQuickItem*> paintOrder(QQuickItem* item) {
  std::vector<QQuickItem*> children;
  for (QQuickItem* child : item->childItems()) children.push_back(child);
  std::stable_sort(children.begin(), children.end(), [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
  return children;
}

// The last item that draws at `scene` (a visible item with content whose
// rectangle, and every clipping ancestor's, holds the point), in paint order.
void lastDrawnAt(QQuickItem* item, const QPointF& scene, const QRectF& clip, QQuickItem*& last) {
  if (!item->isVisible() || item->opacity() <= 0.0) return;
  const QRectF rect = item->mapRectToScene(item->boundingRect());
  const QRectF inner = item->clip() ? clip.intersected(rect) : clip;
  const std::vector<QQuickItem*> children = paintOrder(item);
  auto child = children.begin();
  for (; child != children.end() && (*child)->z() < 0; ++child) lastDrawnAt(*child, scene, inner, last);
  if ((item->flags() & QQuickItem::ItemHasContents) && rect.contains(scene) && clip.contains(scene)) last = item;
  for (; child != children.end(); ++child) lastDrawnAt(*child, scene, inner, last);
}

bool isWithin(const QQuickItem* item, const QQuickItem* ancestor) {
  for (const QQuickItem* i = item; i != nullptr; i = i->parentItem())
    if (i == ancestor) return true;
  return false;
}

std::string describe(const QQuickItem* item) {
  if (item == nullptr) return "nothing";
  std::string out;
  for (const QQuickItem* i = item; i != nullptr && out.size() < 300; i = i->parentItem()) {
    out += std::string(i->metaObject()->className()) + "(" + i->objectName().toStdString() + ") < ";
  }
  return out;
}

// Empty when the item is whole inside the window and what draws on top at
// its centre and near its four corners is the item itself; else what is wrong.
std::string shownWhole(QQuickWindow* window, const QString& name) {
  QQuickItem* item = findItem(window->contentItem(), name);
  if (item == nullptr) return "no item";
  if (!item->isVisible()) return "hidden";
  const QRectF rect = item->mapRectToScene(item->boundingRect());
  const QRectF inside(0, 0, window->width(), window->height());
  if (!inside.contains(rect)) {
    return "outside the window: " + std::to_string(rect.top()) + ".." + std::to_string(rect.bottom()) + " of " +
           std::to_string(window->height());
  }
  const QPointF c = rect.center();
  const double dx = rect.width() / 2 - 3, dy = rect.height() / 2 - 3;
  for (const QPointF p : {c, c + QPointF(-dx, -dy), c + QPointF(dx, -dy), c + QPointF(-dx, dy), c + QPointF(dx, dy)}) {
    QQuickItem* last = nullptr;
    lastDrawnAt(window->contentItem(), p, inside, last);
    if (!isWithin(last, item)) return "covered at (" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ") by " + describe(last);
  }
  return {};
}

struct WindowSize {
  const char* name;
  QSize size;  // empty: the main window's default
};

class PerformLayout : public ::testing::TestWithParam<WindowSize> {
 protected:
  void SetUp() override {
    ShellOptions options;
    options.core = std::make_shared<test::IdleCore>();
    options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
    options.initialSize = GetParam().size;
    shell = std::make_unique<Shell>(std::move(options));
  }
  void show(bool fourDecks) {
    shell->preferences().setValue("ui.showFourDecks", fourDecks);
    shell->preferences().setValue("sampler.expanded", true);
    shell->showMain();
    window = shell->mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(spinUntil([&] { return shell->model().started(); }));
    // The sampler's expand animation and the layout's settling.
    ASSERT_TRUE(spinUntil([&] { return test::windowSettled(window); }));
  }
  void save(const std::string& name) { test::saveWindowShot(window, name); }
  void TearDown() override { shell.reset(); }

  torvex::test::TempDir tmp;
  std::unique_ptr<Shell> shell;
  QQuickWindow* window = nullptr;
};

TEST_P(PerformLayout, FourDecksAndEveryPadStandWholeAboveTheLibrary) {
  show(true);
  // A size given is kept; the default is the design size fitted to the screen.
  const QSize expected = GetParam().size.isValid()
                             ? GetParam().size
                             : MainWindowSizeGuard::designSize.boundedTo(MainWindowSizeGuard::room(window));
  EXPECT_EQ(window->size(), expected);
  save(std::string("perform_four_decks_") + GetParam().name);
  std::vector<QString> names;
  for (const char* deck : {"deckA", "deckB", "deckC", "deckD"}) {
    names.push_back(deck);
    for (const char* control : {".returnToStart", ".play", ".sync", ".keylock"}) names.push_back(QString(deck) + control);
  }
  for (int pad = 0; pad < 8; ++pad) names.push_back("pad" + QString::number(pad));
  names.push_back("sampler.quantize");
  names.push_back("sampler.bus");
  for (const QString& name : names) EXPECT_EQ(shownWhole(window, name), "") << name.toStdString();
  QQuickItem* decks = findItem(window->contentItem(), "perform.decks");
  QQuickItem* split = findItem(window->contentItem(), "perform.split");
  ASSERT_NE(decks, nullptr);
  ASSERT_NE(split, nullptr);
  EXPECT_GE(split->height() - decks->height() - 6, 120 - 0.5) << "the library keeps at least its 120";

  // Where the window is tall enough, deck C stands under deck A and D
  // under B; else all four run in one row, C left of A and D right of B.
  QQuickItem* column = findItem(window->contentItem(), "perform.column");
  ASSERT_NE(column, nullptr);
  const QString arrangement = column->property("arrangement").toString();
  EXPECT_EQ(arrangement.toStdString(), GetParam().size == QSize(1920, 1200) ? "stacked" : "row");
  auto x = [&](const char* name) { return findItem(window->contentItem(), name)->mapToScene(QPointF(0, 0)).x(); };
  auto y = [&](const char* name) { return findItem(window->contentItem(), name)->mapToScene(QPointF(0, 0)).y(); };
  if (arrangement == "stacked") {
    EXPECT_EQ(x("deckC"), x("deckA"));
    EXPECT_EQ(x("deckD"), x("deckB"));
    EXPECT_GT(y("deckC"), y("deckA"));
  } else {
    EXPECT_LT(x("deckC"), x("deckA"));
    EXPECT_GT(x("deckD"), x("deckB"));
    EXPECT_EQ(y("deckC"), y("deckA"));
  }
  // A track with stems brings its stem strip; the decks stay where they are.
  for (const facade::Deck d : {facade::Deck::a, facade::Deck::c}) {
    models::DeckState state = shell->perform().deck(d);
    state.hasStems = true;
    shell->perform().setDeckForView(d, state);
  }
  ASSERT_TRUE(spinUntil([&] { return test::windowSettled(window); }));
  ASSERT_NE(findItem(window->contentItem(), "deckA.stems"), nullptr) << "deck A shows its stem strip";
  EXPECT_EQ(column->property("arrangement").toString().toStdString(), arrangement.toStdString());
  save(std::string("perform_four_decks_stems_") + GetParam().name);
}

TEST_P(PerformLayout, TwoDecksShowTheirTransportAndWhatIsBelowTheFoldScrollsIntoViewUnderAVisibleBar) {
  show(false);
  save(std::string("perform_two_decks_") + GetParam().name);
  for (const char* name : {"deckA.play", "deckB.play", "deckA.sync", "deckB.keylock"})
    EXPECT_EQ(shownWhole(window, name), "") << name;
  QQuickItem* decks = findItem(window->contentItem(), "perform.decks");
  ASSERT_NE(decks, nullptr);
  QQuickItem* column = findItem(decks, "perform.column");
  QQuickItem* bar = findItem(decks, "perform.decks.scrollBar");
  ASSERT_NE(column, nullptr);
  ASSERT_NE(bar, nullptr);
  const bool taller = column->implicitHeight() > decks->height() + 0.5;
  EXPECT_EQ(bar->isVisible(), taller) << "content " << column->implicitHeight() << " in " << decks->height();
  if (!taller) {
    EXPECT_EQ(shownWhole(window, "pad7"), "");
    return;
  }
  const QRectF lane = bar->mapRectToScene(bar->boundingRect());
  EXPECT_LE(lane.right(), window->width()) << "the bar lies inside the window";
  EXPECT_GE(lane.height(), decks->height() - 1) << "the bar runs the pane's height";
  // Scrolled to the end, the sampler's last pad and the mixer's last effect
  // row stand whole above the library.
  bar->setProperty("position", 1.0 - bar->property("size").toDouble());
  ASSERT_TRUE(spinUntil([&] { return test::windowSettled(window); }));
  for (const char* name : {"pad7", "sampler.quantize", "fx.gate"})
    EXPECT_EQ(shownWhole(window, name), "") << name << " after scrolling";
  save(std::string("perform_two_decks_scrolled_") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PerformLayout,
                         ::testing::Values(WindowSize{"1920x1200", QSize(1920, 1200)}, WindowSize{"default", QSize()},
                                           WindowSize{"1440x900", QSize(1440, 900)}),
                         [](const ::testing::TestParamInfo<WindowSize>& size) {
                           std::string n = size.param.name;
                           std::replace(n.begin(), n.end(), 'x', '_');
                           return n;
                         });

}  // namespace perform_layout_test
}  // namespace torvex::app
