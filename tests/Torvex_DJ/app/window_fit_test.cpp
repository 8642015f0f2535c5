// The main window on a screen of a laptop's size or a desktop's, each run
// on an X server of its own with one screen of that size
// (support/on-own-screen, which names it in TORVEX_TEST_OWN_SCREEN): the
// window opens at its design size of 1440 x 920 made to fit the screen, and
// every control a first set needs lies inside the window, or comes into it
// when the window's scroll areas are scrolled to it; on a screen with room
// for the design size nothing scrolls. The items' mapped geometry is checked
// against the window and against every clipping item around them. The core
// is the facade's, left unstarted. Window grabs land in build/screenshots/.

#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>

#include "Torvex_DJ/support/gui_test_support.h"
#include "Torvex_DJ/support/idle_core.h"
#include "Torvex_DJ/support/window_settled.h"
#include "app/shell.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "view_shot.h"

namespace torvex::app {
namespace window_fit_test {

using test::findItem;
using torvex::test::spinUntil;

std::string text(const QRectF& r) {
  return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ") " + std::to_string(r.width()) + " x " +
         std::to_string(r.height());
}

// The scroll areas around `item`, innermost first, each moved (as far as
// it goes) so that the item stands in its view.
void scrollTo(QQuickItem* item) {
  for (QQuickItem* area = item->parentItem(); area != nullptr; area = area->parentItem()) {
    if (!area->inherits("QQuickFlickable")) continue;
    auto* content = area->property("contentItem").value<QQuickItem*>();
    if (content == nullptr) continue;
    const QRectF r = item->mapRectToItem(content, item->boundingRect());
    for (const auto& [position, extent, low, high, view] :
         {std::tuple{"contentX", "contentWidth", r.left(), r.right(), area->width()},
          std::tuple{"contentY", "contentHeight", r.top(), r.bottom(), area->height()}}) {
      double at = area->property(position).toDouble();
      if (high > at + view) at = high - view;
      if (low < at) at = low;
      const double end = std::max(0.0, area->property(extent).toDouble() - view);
      area->setProperty(position, std::clamp(at, 0.0, end));
    }
  }
}

// Empty when the item is visible and whole inside the window and inside
// every clipping item around it; else where it lies and what cuts it.
std::string standsWhole(QQuickWindow* window, QQuickItem* item) {
  if (!item->isVisible()) return "hidden";
  const QRectF rect = item->mapRectToScene(item->boundingRect());
  if (rect.isEmpty()) return "empty: " + text(rect);
  const QRectF inside(0, 0, window->width(), window->height());
  if (!inside.contains(rect)) return text(rect) + " is outside the window's " + text(inside);
  const QRectF onScreen(window->mapToGlobal(rect.topLeft()), rect.size());
  const QRect available = window->screen()->availableGeometry();
  if (!QRectF(available).contains(onScreen)) return text(onScreen) + " is off the screen's " + text(available);
  for (QQuickItem* around = item->parentItem(); around != nullptr; around = around->parentItem()) {
    if (!around->clip()) continue;
    const QRectF shown = around->mapRectToScene(around->boundingRect());
    if (!shown.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect)) {
      return text(rect) + " is cut by " + std::string(around->metaObject()->className()) + "(" +
             around->objectName().toStdString() + ") at " + text(shown);
    }
  }
  return {};
}

class WindowFit : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* own = std::getenv("TORVEX_TEST_OWN_SCREEN");
    ASSERT_NE(own, nullptr) << "runs on a screen of its own (support/on-own-screen)";
    screenName = own;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(std::to_string(screen->size().width()) + "x" + std::to_string(screen->size().height()), screenName);

    ShellOptions options;
    options.core = std::make_shared<test::IdleCore>();
    options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
    shell = std::make_unique<Shell>(std::move(options));
    // The docked copilot and the open sampler: their controls are checked too.
    shell->preferences().setValue("ui.copilotOpen", true);
    shell->preferences().setValue("sampler.expanded", true);
    shell->showMain();
    window = shell->mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(spinUntil([&] { return shell->model().started(); }));
    ASSERT_TRUE(spinUntil([&] { return test::windowSettled(window); }));
    scroll = findItem(window->contentItem(), "mainWindow.scroll");
    ASSERT_NE(scroll, nullptr);
  }
  void TearDown() override { shell.reset(); }

  void save(const std::string& name) { test::saveWindowShot(window, name + "_" + screenName); }
  bool barShown(const char* name) {
    QQuickItem* bar = findItem(window->contentItem(), name);
    return bar != nullptr && bar->isVisible() && bar->opacity() > 0;
  }

  torvex::test::TempDir tmp;
  std::string screenName;
  std::unique_ptr<Shell> shell;
  QQuickWindow* window = nullptr;
  QQuickItem* scroll = nullptr;
};

TEST_F(WindowFit, TheWindowOpensAtItsDesignSizeFittedToTheScreenAndScrollsOnlyBelowItsMinimum) {
  save("window_fit");
  const QRect available = window->screen()->availableGeometry();
  EXPECT_EQ(window->size(), MainWindowSizeGuard::designSize.boundedTo(MainWindowSizeGuard::room(window)));
  EXPECT_TRUE(available.contains(window->frameGeometry()))
      << text(window->frameGeometry()) << " on " << text(available);
  EXPECT_EQ(window->minimumSize(), MainWindowSizeGuard::contentMinimum.boundedTo(MainWindowSizeGuard::room(window)));
  EXPECT_EQ(shell->sizeGuard()->resets(), 0);

  // The content below the menu bar is laid out at 1100 x 720 at least; the
  // window scrolls it only where it is smaller than that.
  const QSizeF view(scroll->width(), scroll->height());
  const QSizeF content(scroll->property("contentWidth").toDouble(), scroll->property("contentHeight").toDouble());
  EXPECT_GE(content.width(), 1100);
  EXPECT_GE(content.height(), 720);
  const bool low = view.height() < 720;
  const bool narrow = view.width() < 1100;
  EXPECT_EQ(barShown("mainWindow.scroll.vertical"), low) << "the view is " << view.height() << " high";
  EXPECT_EQ(barShown("mainWindow.scroll.horizontal"), narrow) << "the view is " << view.width() << " wide";
  if (!low && !narrow) {
    EXPECT_EQ(content, view) << "nothing changes where the content has room";
  }
  if (window->screen()->size().width() >= 1920) {
    EXPECT_EQ(window->size(), MainWindowSizeGuard::designSize) << "a big screen keeps the design size";
  }
}

TEST_F(WindowFit, EveryControlOfAFirstSetLiesInTheWindowOrScrollsIntoIt) {
  // A deck loads what is dropped on it or picked from its right-click
  // menu: the whole deck is the control.
  const char* const names[] = {"library.addMusic",
                               "library.addMusicFolder",
                               "library.importMusicStudio",
                               "library.openFile",
                               "deckA",
                               "deckA.play",
                               "deckA.sync",
                               "deckA.loop4",
                               "deckB",
                               "deckB.play",
                               "deckB.sync",
                               "deckB.loop4",
                               "mixer.crossfader",
                               "mixer.curve",
                               "sampler.expand",
                               "pad0",
                               "rec.record",
                               "copilot.input",
                               "copilot.send"};
  for (const char* name : names) {
    QQuickItem* item = findItem(window->contentItem(), name);
    ASSERT_NE(item, nullptr) << name;
    scrollTo(item);
    ASSERT_TRUE(spinUntil([&] { return test::windowSettled(window); })) << name;
    EXPECT_EQ(standsWhole(window, item), "") << name;
  }
  save("window_fit_scrolled");
}

// The crossfader and its curve buttons show with the decks' pane as it
// opens, unscrolled: the pane keeps room down to them before the library
// takes its share.
TEST_F(WindowFit, TheCrossfaderAndItsCurveButtonsShowWithoutScrolling) {
  for (const char* name : {"mixer.crossfader", "mixer.curve", "deckA.play", "deckB.play"}) {
    QQuickItem* item = findItem(window->contentItem(), name);
    ASSERT_NE(item, nullptr) << name;
    EXPECT_EQ(standsWhole(window, item), "") << name;
  }
}

// The wheel over the header, where nothing inside scrolls, moves the
// content where it overflows the window, and nothing elsewhere.
TEST_F(WindowFit, TheWheelScrollsTheContentOnlyWhereItOverflows) {
  QQuickItem* header = findItem(window->contentItem(), "header");
  ASSERT_NE(header, nullptr);
  const QPointF at = header->mapToScene(QPointF(header->width() / 2, header->height() / 2));
  QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QGuiApplication::sendEvent(window, &wheel);
  const bool overflows = scroll->property("contentHeight").toDouble() > scroll->height() + 0.5;
  if (overflows) {
    EXPECT_TRUE(spinUntil([&] { return scroll->property("contentY").toDouble() > 0; }));
  } else {
    torvex::test::runQueued();
    EXPECT_EQ(scroll->property("contentY").toDouble(), 0.0);
  }
}

}  // namespace window_fit_test
}  // namespace torvex::app
