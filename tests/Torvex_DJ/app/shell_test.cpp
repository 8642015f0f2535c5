// The application shell in real windows on the run's X server: the menu bar
// read back against the menu table, the application-wide keys, the menu
// actions as the core receives them, the pop-out windows and their flags,
// the about window, the update check's alert and the question a quit asks
// while a deck plays (the application's quit recorded), both answered from
// the keyboard with the decks' keys off. The core is the facade's, left
// unstarted; the calls the menus make are recorded on the way to it.
// A stand-in xdg-open on PATH records the addresses handed to the desktop.
// Window grabs land in build/screenshots/.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlListReference>
#include <QQuickItem>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Torvex_DJ/support/gui_test_support.h"
#include "Torvex_DJ/support/window_focus.h"
#include "Torvex_DJ/support/window_settled.h"
#include "app/shell.h"
#include "shell/chrome_paths.h"
#include "shell/menu_table.h"
#include "support/http_stand_in.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "view_shot.h"

namespace torvex::app {
namespace shell_test {

namespace fs = std::filesystem;
using facade::Deck;
using models::MenuEntry;
using models::MenuItemKind;

using test::findItem;
using torvex::test::runQueued;
using torvex::test::spinUntil;

// Accepts a null window and answers null, so the result of a window lookup can be passed straight
// in.
QQuickItem* findIn(QQuickWindow* window, const QString& name) {
  return window == nullptr ? nullptr : findItem(window->contentItem(), name);
}

// The click goes to the window at the item's centre, not to the item itself, so anything lying on
// top would receive it. An item 22 by 22 at (100, 50) is clicked at (111, 61). The item must not
// be null.
void clickCentre(QQuickWindow* window, QQuickItem* item) {
  const QPointF scene = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, scene.toPoint());
}

// The i-th item of a menu, in menu order.
QQuickItem* menuItemAt(QObject* menu, int i) {
  // Stays null if the call by name fails, since the menu is known here as a plain QObject and
  // itemAt is looked up at run time.
  QQuickItem* item = nullptr;
  QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
  return item;
}

// Counts on the decks' values running upwards from zero: 0 gives "a", 1 gives "b".
std::string deckName(Deck d) { return std::string(1, static_cast<char>('a' + static_cast<int>(d))); }

// The facade's core, never started, with the menus' calls recorded.
class RecordingCore : public models::FacadeEngineCore {
 public:
  // Answers false without calling the base, which is what keeps the engine from being brought up.
  bool initialize(const std::string&) override { return false; }
  void play(Deck d) override { see("play " + deckName(d)); }
  void pause(Deck d) override { see("pause " + deckName(d)); }
  // The seconds are cut to a whole number, so the log reads "seek a 0" and not "seek a 0.000000".
  void seek(Deck d, double s) override { see("seek " + deckName(d) + " " + std::to_string(static_cast<int>(s))); }
  void setSync(Deck d, bool on) override { see("sync " + deckName(d) + (on ? " 1" : " 0")); }
  void setKeylock(Deck d, bool on) override { see("keylock " + deckName(d) + (on ? " 1" : " 0")); }
  void setCrossfaderCurve(const std::string& c) override { see("curve " + c); }
  void setCueMix(double m) override {
    // A stream writes 0.5 as "0.5", where std::to_string would give "0.500000"; the tests compare
    // against the short form.
    std::ostringstream s;
    s << "cue_mix " << m;
    see(s.str());
  }
  void clipStop(std::uint8_t slot) override { see("clip_stop " + std::to_string(slot)); }
  void wakewordSetEnabled(bool on) override { see(on ? "wake 1" : "wake 0"); }

  // Hands over the calls made since the last take and leaves the log empty, so each check covers
  // just the step before it. A test calls it once to discard earlier calls before the step it
  // wants to look at.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(calls_);
    return out;
  }

 private:
  // Takes the same lock as take(), so a call recorded from another thread cannot collide with a
  // test emptying the log.
  void see(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The desktop's URL handler: a script first on PATH that appends each
// address it is given to a file.
class StandInXdgOpen {
 public:
  // Changes the process's environment, so it has to be constructed before the code that looks up
  // xdg-open on PATH runs it.
  StandInXdgOpen() {
    const fs::path script = tmp_ / "xdg-open";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete and no longer open for writing when it is run. Appending with one newline per call
    // gives one line for each address.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (tmp_ / "opened.txt").string() << "'\n";
    // A newly written file is not executable, and a PATH lookup passes over files that are not.
    fs::permissions(script, fs::perms::owner_all);
    // getenv answers null for an unset variable, which must not reach the string concatenation
    // below.
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (tmp_.path().string() + ":" + (path ? path : "")).c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  std::vector<std::string> opened() const {
    // Before the first address arrives the file does not exist; the stream then fails and the
    // answer is an empty list, which lets tests poll this function.
    std::ifstream in(tmp_ / "opened.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  torvex::test::TempDir tmp_;
};

void saveShot(QQuickWindow* window, const std::string& name) {
  // Waiting for the window to settle keeps a half-drawn frame out of the picture. The checks are
  // EXPECTs, so a bad grab fails the test but the picture is still written for a look.
  EXPECT_TRUE(spinUntil([&] { return test::windowSettled(window); })) << name;
  const QImage image = window->grabWindow();
  EXPECT_FALSE(viewshot::isBlank(image)) << name;
  const std::string out = torvex::test::screenshotFile(name + ".png");
  EXPECT_TRUE(image.save(QString::fromStdString(out), "PNG")) << out;
}

// Deck `letter` playing "/music/<letter>.wav".
models::DeckState playingDeck(const std::string& letter) {
  models::DeckState state;
  // The snapshot is optional and has to be filled before its fields are written.
  state.snapshot = facade::DeckSnapshot{};
  state.snapshot->deck = letter;
  state.snapshot->trackPath = "/music/" + letter + ".wav";
  state.snapshot->playing = true;
  return state;
}

// Brings up a whole shell in a real window around the recording core. Derived fixtures set
// `entries` and `endpoint` in their constructors, which GoogleTest runs before SetUp reads them. A
// test that changes them in its body comes too late.
class ShellWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    core = std::make_shared<RecordingCore>();
    ShellOptions options;
    options.core = core;
    // Preferences live in the test's own folder, so each test starts from the defaults and leaves
    // the user's settings alone.
    options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
    options.appEntries = entries;
    options.updateEndpoint = endpoint;
    // Counts the quits instead of ending the application, so a test can go on and check that no
    // second one follows.
    options.quit = [this] { ++quits; };
    shell = std::make_unique<Shell>(std::move(options));
    shell->showMain();
    window = shell->mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The model becomes ready some time after the window shows; keys and menus are tried once it
    // has started.
    ASSERT_TRUE(spinUntil([&] { return shell->model().started(); }));
    bar = window->property("menuBar").value<QQuickItem*>();
    ASSERT_NE(bar, nullptr);
    // Drops whatever was recorded while starting up, so the first take() of a test holds that
    // test's calls alone.
    core->take();
  }
  // Takes the shell down while the core, the temporary folder and the members of derived fixtures
  // still exist. `window` and `bar` point into the shell and must not be used afterwards.
  void TearDown() override { shell.reset(); }

  // Looks the menu up by its title on every call and answers null when no menu has it.
  QObject* menu(const QString& title) const {
    QQmlListReference menus(bar, "menus");
    for (qsizetype i = 0; i < menus.count(); ++i) {
      QObject* m = menus.at(i);
      if (m != nullptr && m->property("title").toString() == title) return m;
    }
    return nullptr;
  }
  static QQuickItem* itemAt(QObject* menu, int i) { return menuItemAt(menu, i); }
  QQuickItem* menuItem(const QString& menuTitle, const QString& title) const {
    QObject* m = menu(menuTitle);
    if (m == nullptr) return nullptr;
    // The count is read afresh on each search, because the items of a menu change with the
    // four-deck preference.
    for (int i = 0; i < m->property("count").toInt(); ++i) {
      QQuickItem* item = itemAt(m, i);
      if (item != nullptr && item->property("text").toString() == title) return item;
    }
    return nullptr;
  }
  // What a click on a menu item does: a checkable item flips, then triggers.
  void choose(const QString& menuTitle, const QString& title) {
    QQuickItem* item = menuItem(menuTitle, title);
    ASSERT_NE(item, nullptr) << title.toStdString();
    // Emitting the signal alone does not flip the item, so the check mark is changed first; a
    // handler reading `checked` then sees the new value, as after a real click.
    if (item->property("checkable").toBool()) item->setProperty("checked", !item->property("checked").toBool());
    // Invoking the signal by name emits it, so the menu need not be opened.
    QMetaObject::invokeMethod(item, "triggered");
    QCoreApplication::processEvents();
  }

  // Declared first and so destroyed last: the preferences file's folder outlives the shell that
  // uses it.
  torvex::test::TempDir tmp;
  // Unset and empty are different states: unset gives the shell no entries at all, while an empty
  // map says that the entries are missing.
  std::optional<QVariantMap> entries;
  std::optional<QUrl> endpoint;
  std::shared_ptr<RecordingCore> core;
  std::unique_ptr<Shell> shell;
  QQuickWindow* window = nullptr;
  QQuickItem* bar = nullptr;
  int quits = 0;
};

// One row of the live menu bar as the table writes it.
struct LiveRow {
  QString menu, title, kind, keys;
  bool operator==(const LiveRow&) const = default;
};

// Walks the menus and their items in display order, so comparing with tableRows checks order as
// well as content.
std::vector<LiveRow> liveRows(QQuickItem* bar) {
  std::vector<LiveRow> rows;
  QQmlListReference menus(bar, "menus");
  for (qsizetype i = 0; i < menus.count(); ++i) {
    QObject* m = menus.at(i);
    const QString title = m->property("title").toString();
    for (int j = 0; j < m->property("count").toInt(); ++j) {
      QQuickItem* item = menuItemAt(m, j);
      // Starts with an empty title and keys; a separator keeps them that way, matching the blank
      // title tableRows writes for one.
      LiveRow row{title, {}, {}, {}};
      QObject* sub = item->property("subMenu").value<QObject*>();
      // A type defined in QML has a generated suffix on its class name, so the name is searched
      // for and not compared whole.
      if (QString(item->metaObject()->className()).contains("MenuSeparator")) {
        row.kind = "separator";
      } else if (sub != nullptr) {
        // An item that opens a submenu takes its title from that submenu, since it stands for the
        // picker and not for an action.
        row.kind = "picker";
        row.title = sub->property("title").toString();
      } else {
        row.kind = item->property("checkable").toBool() ? "toggle" : "button";
        row.title = item->property("text").toString();
        row.keys = item->property("keys").toString();
      }
      rows.push_back(row);
    }
  }
  return rows;
}

std::vector<LiveRow> tableRows(bool fourDecks) {
  std::vector<LiveRow> rows;
  for (const MenuEntry& e : models::menuEntries()) {
    // Entries of the four-deck group are left out unless asked for, as the live bar leaves them
    // out while the preference is off.
    if (e.fourDecksOnly && !fourDecks) continue;
    rows.push_back({e.menu, e.kind == MenuItemKind::separator ? QString() : e.title,
                    QString::fromLatin1(models::menuItemKindName(e.kind)), e.keys});
  }
  return rows;
}

// Comparing the rows as text makes a failed check print a readable line-by-line difference instead
// of raw bytes.
std::string show(const std::vector<LiveRow>& rows) {
  std::string out;
  for (const LiveRow& r : rows)
    out += (r.menu + " | " + r.title + " | " + r.kind + " | " + r.keys + "\n").toStdString();
  return out;
}

// The copilot's header shows its avatar at its size when the panel is
// first opened from the header, beside the agent's name.
TEST_F(ShellWindows, TheCopilotHeadersAvatarShowsWhenThePanelFirstOpens) {
  QQuickItem* panel = findItem(window->contentItem(), "copilot");
  ASSERT_NE(panel, nullptr);
  ASSERT_FALSE(panel->isVisible()) << "the panel starts closed";
  QQuickItem* button = findItem(window->contentItem(), "header.copilot");
  ASSERT_NE(button, nullptr);
  clickCentre(window, button);
  QQuickItem* avatar = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    // Looked up again on each round, since the avatar may not exist until the panel has opened.
    avatar = findItem(window->contentItem(), "copilot.avatar");
    return avatar != nullptr && avatar->isVisible() && test::windowSettled(window);
  }));
  EXPECT_EQ(avatar->width(), 22);
  EXPECT_EQ(avatar->height(), 22);
  const QRectF rect = avatar->mapRectToScene(avatar->boundingRect());
  // The whole rectangle has to lie inside the window: an avatar of the right size that is partly
  // pushed out of view fails.
  EXPECT_TRUE(QRectF(0, 0, window->width(), window->height()).contains(rect));
  saveShot(window, "copilot_first_opened");
}

TEST_F(ShellWindows, TheLiveMenuBarIsTheTableAndTheFourDeckGroupFollowsThePreference) {
  EXPECT_EQ(show(liveRows(bar)), show(tableRows(false)));
  QObject* deck = menu("Deck");
  ASSERT_NE(deck, nullptr);
  // The count with two decks is the base for the later ones: the four-deck group adds nine items,
  // and switching it off must bring back exactly this number.
  const int twoDecks = deck->property("count").toInt();
  EXPECT_EQ(itemAt(deck, twoDecks - 1)->property("text").toString(), "Keylock Deck B");

  shell->preferences().setValue("ui.showFourDecks", true);
  QCoreApplication::processEvents();
  EXPECT_EQ(show(liveRows(bar)), show(tableRows(true)));
  EXPECT_EQ(deck->property("count").toInt(), twoDecks + 9);
  choose("View", "Show 4 Decks");
  // The default handed in is the opposite of the expected value, so the check passes only if the
  // choice was really stored; a missing key would answer true.
  EXPECT_FALSE(shell->preferences().boolValue("ui.showFourDecks", true));
  EXPECT_EQ(deck->property("count").toInt(), twoDecks);
  EXPECT_EQ(show(liveRows(bar)), show(tableRows(false)));
  saveShot(window, "menus_main_window");
}

TEST_F(ShellWindows, SpaceTogglesDeckAButATypedSpaceInAFocusedFieldStaysText) {
  QTest::keyClick(window, Qt::Key_Space);
  QTest::keyClick(window, Qt::Key_Space, Qt::ShiftModifier);
  // No deck is playing, so both keys ask for play: Space for deck A and Shift+Space for deck B.
  EXPECT_EQ(core->take(), (std::vector<std::string>{"play a", "play b"}));

  QQmlComponent component(&shell->engine());
  // The probe is made with the shell's own engine and put into the main window, so its keys take
  // the same way as those of a real field.
  component.setData("import QtQuick.Controls\nTextField { objectName: \"probe\"; width: 200 }", QUrl());
  auto* field = qobject_cast<QQuickItem*>(component.create());
  ASSERT_NE(field, nullptr) << component.errorString().toStdString();
  field->setParentItem(window->contentItem());
  // Without the focus the spaces would go to the decks, as in the first half of the test.
  field->forceActiveFocus();
  QTest::keyClick(window, Qt::Key_Space);
  QTest::keyClick(window, Qt::Key_Space, Qt::ShiftModifier);
  // Shift+Space types a plain space too, so two key presses leave two spaces.
  EXPECT_EQ(field->property("text").toString(), "  ");
  EXPECT_TRUE(core->take().empty()) << "the field keeps its keys";
  // The object made by the component belongs to the test, and it goes before TearDown destroys the
  // engine and the window.
  delete field;
}

TEST_F(ShellWindows, TheKeysActInAPopOutWindowToo) {
  choose("Panels", "Pop Out Mixer");
  QQuickWindow* mixer = shell->windows().window("panel.mixer");
  ASSERT_NE(mixer, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mixer));
  // Ctrl+Left returns deck A to the start, with Shift deck B; each is a seek and a pause.
  // Ctrl+Alt+Period adds sixteen clip stops, so 2 + 2 + 16 makes the 20 calls expected below.
  QTest::keyClick(mixer, Qt::Key_Left, Qt::ControlModifier);
  QTest::keyClick(mixer, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(mixer, Qt::Key_Period, Qt::ControlModifier | Qt::AltModifier);
  const auto calls = core->take();
  // Has to hold before the first four calls are copied out, or the iterator would run past the
  // end.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
            (std::vector<std::string>{"seek a 0", "pause a", "seek b 0", "pause b"}));
  EXPECT_EQ(calls.size(), 20u) << "and sixteen pad stops";
}

TEST_F(ShellWindows, TheMenuActionsReachTheModelAndTheCoreInOrder) {
  choose("Clips", "Stop All Clips");
  std::vector<std::string> stops;
  // The slots are numbered from 0 to 15, and comparing the whole list also fixes their order.
  for (int i = 0; i < 16; ++i) stops.push_back("clip_stop " + std::to_string(i));
  EXPECT_EQ(core->take(), stops);

  choose("Deck", "Return Deck B to Start");
  // The seek has to come before the pause; comparing the list in order would fail on the reverse.
  EXPECT_EQ(core->take(), (std::vector<std::string>{"seek b 0", "pause b"}));

  choose("Deck", "Keylock Deck A");
  // Each flip is checked in the model and on the menu item, and the core's log is compared once at
  // the end for both flips together.
  EXPECT_TRUE(shell->perform().deck(Deck::a).keylock);
  EXPECT_TRUE(menuItem("Deck", "Keylock Deck A")->property("checked").toBool());
  choose("Deck", "Keylock Deck A");
  EXPECT_FALSE(shell->perform().deck(Deck::a).keylock);
  EXPECT_FALSE(menuItem("Deck", "Keylock Deck A")->property("checked").toBool());
  EXPECT_EQ(core->take(), (std::vector<std::string>{"keylock a 1", "keylock a 0"}));

  choose("Deck", "Sync Deck B");
  EXPECT_EQ(core->take(), std::vector<std::string>{"sync b 1"});

  choose("Mixer", "Cue Mix: Blend");
  // 0.5 is exact in binary, so a plain comparison is sound here.
  EXPECT_EQ(shell->perform().mixer().cueMix, 0.5);
  EXPECT_EQ(core->take(), std::vector<std::string>{"cue_mix 0.5"});

  choose("View", "Show Platters");
  EXPECT_FALSE(shell->preferences().boolValue("ui.showPlatters", true));
  choose("Clips", "Show Sampler Panel");
  EXPECT_TRUE(shell->preferences().boolValue("sampler.expanded", false));
}

TEST_F(ShellWindows, PickersAreExclusiveAndFollowTheirValues) {
  QObject* mixerMenu = menu("Mixer");
  // The crossfader curve is found by position: it must stay the first item of the Mixer menu for
  // this test to find it.
  QObject* curve = itemAt(mixerMenu, 0)->property("subMenu").value<QObject*>();
  ASSERT_NE(curve, nullptr);
  ASSERT_EQ(curve->property("count").toInt(), 3);
  // Gathers the titles of every checked choice, so comparing with a list of one proves that the
  // choice is set and that no other is.
  const auto checkedChoices = [](QObject* picker) {
    QStringList on;
    for (int i = 0; i < picker->property("count").toInt(); ++i) {
      QQuickItem* item = itemAt(picker, i);
      if (item->property("checked").toBool()) on << item->property("text").toString();
    }
    return on;
  };
  EXPECT_EQ(checkedChoices(curve), QStringList{"Smooth"});
  QQuickItem* sharp = itemAt(curve, 2);
  // The choice is made through the item's action, and the item's check mark is then expected to
  // follow the value the action changed.
  QObject* action = sharp->property("action").value<QObject*>();
  ASSERT_NE(action, nullptr);
  QMetaObject::invokeMethod(action, "trigger");
  QCoreApplication::processEvents();
  EXPECT_EQ(shell->perform().mixer().curve, "sharp");
  EXPECT_EQ(core->take(), std::vector<std::string>{"curve sharp"});
  EXPECT_EQ(checkedChoices(curve), QStringList{"Sharp"});

  QObject* viewMenu = menu("View");
  QObject* theme = nullptr;
  for (int i = 0; i < viewMenu->property("count").toInt(); ++i) {
    // Keeps the last submenu found in the View menu; the count below confirms that it is the list
    // of themes.
    if (QObject* sub = itemAt(viewMenu, i)->property("subMenu").value<QObject*>()) theme = sub;
  }
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(theme->property("count").toInt(), static_cast<int>(models::ThemePalette::all().size()));
  EXPECT_EQ(checkedChoices(theme), QStringList{models::ThemePalette::quillon().name});
  // The same index is used for the menu and for the palette list, so both must be in the same
  // order and hold at least four themes.
  QMetaObject::invokeMethod(itemAt(theme, 3)->property("action").value<QObject*>(), "trigger");
  QCoreApplication::processEvents();
  EXPECT_EQ(shell->preferences().stringValue("ui.theme", ""), models::ThemePalette::all()[3].id);
  EXPECT_EQ(shell->theme().id(), models::ThemePalette::all()[3].id);
  EXPECT_EQ(checkedChoices(theme), QStringList{models::ThemePalette::all()[3].name});
}

// The flag of a panel as each change found the window.
struct FlagWatch {
  // One entry for each change of the flag, in order, pairing the new flag with the state the
  // window was in at that moment.
  std::vector<std::pair<bool, bool>> changes;  // flag, window present and visible
};

TEST_F(ShellWindows, APopOutSetsItsFlagBeforeItsWindowAndClearsItBeforeTheWindowGoes) {
  auto& popouts = shell->popouts();
  FlagWatch watch;
  bool last = false;
  // Declared after the values the lambda captures by reference, so it is destroyed before them and
  // the connection ends while they are still valid.
  QObject watching;  // ends the watch with the test body
  QObject::connect(&popouts, &models::PanelPopoutState::changed, &watching, [&] {
    // The signal speaks for all panels, so notifications that leave the mixer's flag as it was are
    // skipped.
    if (popouts.mixerOpen == last) return;
    last = popouts.mixerOpen;
    QQuickWindow* w = shell->windows().window("panel.mixer");
    // The window has to be looked at inside the signal. Opening should record {true, false}, flag
    // up with no window yet, and closing {false, true}, flag down with the window still showing.
    watch.changes.push_back({last, w != nullptr && w->isVisible()});
  });
  choose("Panels", "Pop Out Mixer");
  QQuickWindow* w = shell->windows().window("panel.mixer");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  EXPECT_TRUE(popouts.mixerOpen);
  EXPECT_EQ(findIn(w, "popout.title")->property("text").toString(), "Mixer + FX");
  ASSERT_TRUE(spinUntil([&] { return findIn(window, "placeholder.mixer") != nullptr; }));
  EXPECT_GE(w->minimumWidth(), 380);
  EXPECT_GE(w->minimumHeight(), 520);
  saveShot(w, "popout_mixer");
  saveShot(window, "popout_main_with_mixer_placeholder");

  // Its own pop-out button only brings the same window forward.
  clickCentre(w, findIn(w, "mixer.popout"));
  // Lets anything the click has queued run first, so a second window would already be counted.
  runQueued();
  EXPECT_EQ(shell->windows().createdCount("panel.mixer"), 1);
  EXPECT_TRUE(popouts.mixerOpen);

  clickCentre(w, findIn(w, "popout.close"));
  ASSERT_TRUE(spinUntil([&] { return shell->windows().window("panel.mixer") == nullptr; }));
  EXPECT_FALSE(popouts.mixerOpen);
  ASSERT_EQ(watch.changes.size(), 2u);
  EXPECT_EQ(watch.changes[0], std::make_pair(true, false)) << "the flag comes before the window";
  EXPECT_EQ(watch.changes[1], std::make_pair(false, true)) << "the flag clears before the window goes";
  ASSERT_TRUE(spinUntil([&] { return findIn(window, "placeholder.mixer") == nullptr; }));
}

TEST_F(ShellWindows, AWindowClosedByTheWindowManagerClearsItsFlagAndASecondTriggerOpensNoSecondWindow) {
  auto& popouts = shell->popouts();
  choose("Panels", "Pop Out Deck B");
  // The second trigger comes while the first window is open. The creation count, and not just the
  // lookup, shows that the same window was kept.
  choose("Panels", "Pop Out Deck B");
  QQuickWindow* w = shell->windows().window("panel.deckB");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(shell->windows().createdCount("panel.deckB"), 1);
  EXPECT_EQ(findIn(w, "popout.title")->property("text").toString(), "Deck B");
  EXPECT_TRUE(popouts.deckBOpen);
  EXPECT_FALSE(popouts.deckAOpen);
  // A theme change recolours in place: the flag stays.
  shell->theme().choose("ember");
  QCoreApplication::processEvents();
  EXPECT_TRUE(popouts.deckBOpen);
  // The close goes to the window itself, past the panel's own button, so the flag has to be
  // cleared by the window's closing.
  w->close();
  ASSERT_TRUE(spinUntil([&] { return !popouts.deckBOpen; }));
  EXPECT_TRUE(spinUntil([&] { return shell->windows().window("panel.deckB") == nullptr; }));
}

// The quit question's texts while it is up; empty when it is not.
QString quitQuestion(QQuickWindow* window) {
  QQuickItem* title = findIn(window, "quitDialog.title");
  QQuickItem* text = findIn(window, "quitDialog.text");
  // The dialog's items may exist while it is hidden, so being found is not enough; the title must
  // be visible as well.
  if (title == nullptr || text == nullptr || !title->isVisible()) return {};
  return title->property("text").toString() + " | " + text->property("text").toString();
}

TEST_F(ShellWindows, WithNothingPlayingQuitAndCloseWindowEndAtOnce) {
  QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quits, 1);
  // The question would appear through queued work, so that runs before its absence is checked.
  runQueued();
  EXPECT_EQ(quitQuestion(window), "");
}

TEST_F(ShellWindows, TheCloseCommandOnTheMainWindowQuitsWhenNothingPlays) {
  // Other programs on the shared X server can take the focus at any time, so it is given to the
  // window just before the close key is sent.
  ASSERT_TRUE(torvex::test::giveWindowFocus(window));
  QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(quitQuestion(window), "");
}

TEST_F(ShellWindows, WhileADeckPlaysEveryWayOfQuittingAsksFirstAndOnlyTheAnswerQuits) {
  const models::DeckState playing = playingDeck("b");
  // The core is not running and plays nothing, so the playing state is put straight into the model
  // the quit guard's question is drawn from.
  shell->perform().setDeckForView(Deck::b, playing);
  ASSERT_TRUE(torvex::test::giveWindowFocus(window));
  const QString question = "Stop the set and quit? | Deck B is playing. Quitting stops the music.";

  // Close Window: asked; Escape cancels.
  QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
  ASSERT_TRUE(spinUntil([&] { return !quitQuestion(window).isEmpty(); }, 3000));
  EXPECT_EQ(quitQuestion(window), question);
  EXPECT_TRUE(window->isVisible());
  saveShot(window, "quit_question");
  // A second Ctrl+Q answers nothing; a stray Return answers with the
  // focused Cancel: nothing quits.
  QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
  // The queue is emptied before the count, so a quit set off by the second key would be seen.
  runQueued();
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(quitQuestion(window), question);
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return quitQuestion(window).isEmpty(); }, 3000));
  EXPECT_FALSE(shell->quitGuard().asking());
  runQueued();
  EXPECT_EQ(quits, 0);
  QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
  ASSERT_TRUE(spinUntil([&] { return !quitQuestion(window).isEmpty(); }, 3000));
  QTest::keyClick(window, Qt::Key_Escape);
  ASSERT_TRUE(spinUntil([&] { return quitQuestion(window).isEmpty(); }, 3000));
  EXPECT_FALSE(shell->quitGuard().asking());
  EXPECT_EQ(quits, 0);

  // Quit: asked; Cancel keeps everything.
  choose("Torvex DJ", "Quit Torvex DJ");
  ASSERT_TRUE(spinUntil([&] { return !quitQuestion(window).isEmpty(); }, 3000));
  clickCentre(window, findIn(window, "quitDialog.cancel"));
  ASSERT_TRUE(spinUntil([&] { return quitQuestion(window).isEmpty(); }, 3000));
  EXPECT_EQ(quits, 0);

  // The window manager's close: asked; the confirmation quits.
  window->close();
  // close() has returned by now, so a visible window means that the close was refused and not
  // merely still to come.
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(spinUntil([&] { return !quitQuestion(window).isEmpty(); }, 3000));
  QQuickItem* confirm = findIn(window, "quitDialog.confirm");
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->property("text").toString(), "Quit");
  clickCentre(window, confirm);
  // The count covers the whole test, so exactly one also shows that none of the cancelled rounds
  // led to a quit.
  EXPECT_TRUE(spinUntil([&] { return quits == 1; }, 3000));
}

// The focused item of the window, by object name.
QString focusedName(QQuickWindow* window) {
  // With no focused item the name is empty, which matches no button, so polling on a name is
  // possible before the focus has arrived.
  return window->activeFocusItem() == nullptr ? QString() : window->activeFocusItem()->objectName();
}

TEST_F(ShellWindows, TheQuitQuestionAnswersTheKeyboardAndTheDecksHearNoKeyWhileItIsUp) {
  models::DeckState playing;
  playing.snapshot = facade::DeckSnapshot{};
  playing.snapshot->deck = "b";
  playing.snapshot->trackPath = "/music/b.wav";
  playing.snapshot->playing = true;
  shell->perform().setDeckForView(Deck::b, playing);
  ASSERT_TRUE(torvex::test::giveWindowFocus(window));
  // Waits for the focus on Cancel as well as for the text: a key sent while the dialog is up but
  // not yet focused could end up elsewhere.
  const auto ask = [&] {
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    return spinUntil([&] { return !quitQuestion(window).isEmpty(); }, 3000) &&
           spinUntil([&] { return focusedName(window) == "quitDialog.cancel"; }, 3000);
  };

  // The decks' keys reach nothing behind the question; Space presses the
  // focused Cancel, as it presses any focused button.
  ASSERT_TRUE(ask());
  // Empties the log so that the check below covers the keys sent behind the question and nothing
  // earlier.
  core->take();
  // With no question up, these two keys would record a seek, a pause and sixteen clip stops.
  QTest::keyClick(window, Qt::Key_Left, Qt::ControlModifier);
  QTest::keyClick(window, Qt::Key_Period, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(core->take().empty()) << "no seek, pause or pad stop behind the question";
  EXPECT_FALSE(quitQuestion(window).isEmpty());
  // Space is also the play key of deck A, so the test needs both results: the question goes and
  // the core's log stays empty.
  QTest::keyClick(window, Qt::Key_Space);
  ASSERT_TRUE(spinUntil([&] { return quitQuestion(window).isEmpty(); }, 3000));
  EXPECT_TRUE(core->take().empty()) << "Space did not play or pause deck A";
  EXPECT_EQ(quits, 0);

  // Once it is gone the keys reach the decks again.
  QTest::keyClick(window, Qt::Key_Space);
  EXPECT_EQ(core->take(), std::vector<std::string>{"play a"});

  // Escape cancels; Return answers with Cancel, which holds the focus.
  ASSERT_TRUE(ask());
  QTest::keyClick(window, Qt::Key_Escape);
  ASSERT_TRUE(spinUntil([&] { return quitQuestion(window).isEmpty(); }, 3000));
  ASSERT_TRUE(ask());
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return quitQuestion(window).isEmpty(); }, 3000));
  runQueued();
  EXPECT_EQ(quits, 0);
  EXPECT_FALSE(shell->quitGuard().asking());

  // Tab moves to Quit, and Return (or Enter) quits.
  ASSERT_TRUE(ask());
  QTest::keyClick(window, Qt::Key_Tab);
  ASSERT_TRUE(spinUntil([&] { return focusedName(window) == "quitDialog.confirm"; }, 3000));
  saveShot(window, "quit_question_quit_focused");
  // The keypad's Enter is a key of its own in Qt, apart from Return, and the focused button has to
  // take it too.
  QTest::keyClick(window, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(spinUntil([&] { return quits == 1; }, 3000));
  EXPECT_TRUE(core->take().empty());
}

TEST_F(ShellWindows, ADeckPlayedPastItsTracksEndIsNotPlayingAndTheCloseCommandQuitsAtOnce) {
  models::DeckState ended = playingDeck("a");
  // At 48000 frames a second the track has 77 s, or 3,696,000 frames, and the position is 135 s,
  // or 6,480,000. The snapshot still says playing, so it is the position beyond the end that makes
  // the deck count as stopped.
  ended.snapshot->trackLengthFrames = 77.0 * 48000.0;
  ended.snapshot->positionFrames = 135.0 * 48000.0;
  shell->perform().setDeckForView(Deck::a, ended);
  ASSERT_TRUE(torvex::test::giveWindowFocus(window));
  QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(quitQuestion(window), "");
}

TEST_F(ShellWindows, InAPopOutWhileADeckPlaysQuitAsksInTheMainWindowAndCloseWindowClosesThePopOutOnly) {
  const models::DeckState playing = playingDeck("a");
  shell->perform().setDeckForView(Deck::a, playing);
  choose("Panels", "Pop Out Mixer");
  QQuickWindow* mixer = shell->windows().window("panel.mixer");
  ASSERT_NE(mixer, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mixer));
  ASSERT_TRUE(torvex::test::giveWindowFocus(mixer));

  // The key is sent to the pop-out, while the question is looked for in the main window.
  QTest::keyClick(mixer, Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(spinUntil([&] { return !quitQuestion(window).isEmpty(); }, 3000));
  EXPECT_EQ(quitQuestion(window), "Stop the set and quit? | Deck A is playing. Quitting stops the music.");
  EXPECT_EQ(quits, 0);
  // Cancelled through the guard and not with a click; the dialog has to follow the guard's state
  // and go by itself.
  shell->quitGuard().cancel();
  ASSERT_TRUE(spinUntil([&] { return quitQuestion(window).isEmpty(); }, 3000));

  // The pop-out is given the focus again so that Ctrl+W is aimed at it and not at the main window
  // that has just shown the question.
  ASSERT_TRUE(torvex::test::giveWindowFocus(mixer));
  QTest::keyClick(mixer, Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(spinUntil([&] { return shell->windows().window("panel.mixer") == nullptr; }, 3000));
  runQueued();
  EXPECT_EQ(quitQuestion(window), "") << "a pop-out's close asks nothing";
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(quits, 0);
}

TEST_F(ShellWindows, EveryPopOutWindowShowsItsPanelAndTheMainWindowItsPlaceholders) {
  const std::vector<std::pair<QString, QString>> panels = {
      {"Pop Out Deck A", "panel.deckA"},   {"Pop Out Deck B", "panel.deckB"},     {"Pop Out Mixer", "panel.mixer"},
      {"Pop Out Sampler", "panel.sampler"}, {"Pop Out Library", "panel.library"}, {"Pop Out Copilot", "panel.copilot"},
  };
  // The windows are left open from one round to the next, so after the loop all six flags must be
  // up together.
  for (const auto& [item, id] : panels) {
    choose("Panels", item);
    QQuickWindow* w = shell->windows().window(id);
    ASSERT_NE(w, nullptr) << id.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Cuts off the six characters of "panel.", so "panel.deckA" is saved as popout_deckA.
    saveShot(w, "popout_" + id.mid(6).toStdString());
  }
  auto& p = shell->popouts();
  EXPECT_TRUE(p.deckAOpen && p.deckBOpen && p.mixerOpen && p.samplerOpen && p.libraryOpen && p.copilotOpen);
  QQuickWindow* sampler = shell->windows().window("panel.sampler");
  QQuickItem* button = findIn(sampler, "sampler.popout");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isVisible()) << "no pop-out button in the sampler's own window";
  QQuickWindow* library = shell->windows().window("panel.library");
  EXPECT_GE(library->minimumWidth(), 720);
  EXPECT_GE(library->minimumHeight(), 480);
  for (const char* name : {"placeholder.deckA", "placeholder.deckB", "placeholder.mixer", "placeholder.sampler",
                           "placeholder.library"}) {
    EXPECT_TRUE(spinUntil([&] { return findIn(window, name) != nullptr; })) << name;
  }
  saveShot(window, "popout_main_with_placeholders");
}

// The median brightness (0..255) of an item's pixels in a window grab: a
// control drawn in the dark palette stays well below the middle whatever
// its text, Qt's own light controls sit near the top.
int medianLightness(const QImage& image, const QQuickWindow* window, const QQuickItem* item) {
  // A grab is in device pixels and items are in logical ones: a window 700 wide grabbed at 1400
  // gives a scale of 2, and the item's place and size are both doubled.
  const qreal scale = image.width() / qreal(window->width());
  // Rounded outwards to whole pixels and then cut to the image, so the pixel reads below stay
  // within it even for an item that sticks out.
  const QRect r = QRectF(item->mapRectToScene(item->boundingRect()).topLeft() * scale,
                         item->mapRectToScene(item->boundingRect()).size() * scale)
                      .toAlignedRect()
                      .intersected(image.rect());
  std::vector<int> values;
  // The bottom and right of a QRect are the last row and column inside it, hence the comparison
  // with <=.
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) values.push_back(QColor(image.pixel(x, y)).lightness());
  // There is no middle value to take when the item has no pixel in the grab.
  if (values.empty()) return -1;
  // Only the middle element has to be in its sorted place, so a full sort is not needed. For an
  // even count it is the upper of the two: 10, 20, 40, 200 gives 40.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// The first visible popup (a tooltip, a picker's list) of a window; null if none.
QQuickItem* shownPopup(QQuickItem* item) {
  // An invisible item ends the search of its whole branch, since its children are not shown
  // either.
  if (item == nullptr || !item->isVisible()) return nullptr;
  // Popups are drawn by an item whose class name contains this word; one without a width is passed
  // over.
  if (QString(item->metaObject()->className()).contains("PopupItem") && item->width() > 0) return item;
  // Goes depth first in child order, so the first match in the tree is answered and not the
  // topmost on the screen.
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = shownPopup(child)) return found;
  }
  return nullptr;
}

// Moves Qt's focus to the window as the window system does when a window is
// raised. The run's X server is shared by tests running side by side, whose
// windows take its focus at any time; the keys of these tests are sent
// inside the program and need only Qt's focus window.
void focusOn(QWindow* w) {
  // The activation is handed to Qt as a window system event, which may wait in a queue; the flush
  // delivers it and the last call runs what follows from it, so the focus has moved on return.
  QWindowSystemInterface::handleWindowActivated(w, Qt::ActiveWindowFocusReason);
  QWindowSystemInterface::flushWindowSystemEvents();
  QCoreApplication::processEvents();
}

// Shows one of Qt's tooltips in the window, as hovering a control does, and
// answers its popup (the run's shared X server sends the pointer's comings
// and goings of other programs' windows, so the test does not hover).
QQuickItem* showTooltip(QQmlEngine& engine, QQuickWindow* w, QObject*& tipObject) {
  QQmlComponent component(&engine);
  component.setData("import QtQuick.Controls\nToolTip { text: \"Switch to the Jade theme\" }", QUrl());
  // Handed back through the reference as well, because the caller owns the tooltip and deletes it
  // after use.
  tipObject = component.create();
  if (tipObject == nullptr) return nullptr;
  // This sets the popup's visual parent, without which it has no window to open in. It does not
  // pass on ownership.
  tipObject->setProperty("parent", QVariant::fromValue(w->contentItem()));
  QMetaObject::invokeMethod(tipObject, "open");
  // `opened` turns true once the opening transition is over, so the colours are not measured on a
  // half-faded tooltip.
  if (!spinUntil([&] { return tipObject->property("opened").toBool(); }, 5000)) return nullptr;
  if (!spinUntil([&] { return test::windowSettled(w); })) return nullptr;
  return shownPopup(w->contentItem());
}

// Adds an opener for the shell's further windows that also makes them active and waits until they
// are drawn, so keys and grabs can follow directly.
class SettingsWindow : public ShellWindows {
 protected:
  QQuickWindow* open(const QString& id) {
    shell->windows().open(id);
    QQuickWindow* w = shell->windows().window(id);
    // For an id that yields no window the answer is null, and the test asserts on it.
    if (w != nullptr) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
      focusOn(w);
      EXPECT_TRUE(w->isActive());
      EXPECT_TRUE(spinUntil([&] { return test::windowSettled(w); }));
    }
    return w;
  }
};

// The windows the shell opened go with it, and their views with them: no
// model of a window (the settings' MIDI status reader, say) runs on into the
// process's exit.
TEST_F(SettingsWindow, TheWindowsTheShellOpenedGoWithIt) {
  // A QPointer turns null when its object is destroyed, so the test can ask after windows that no
  // longer exist.
  const QPointer<QQuickWindow> settings = open("settings");
  const QPointer<QQuickWindow> about = open("about");
  ASSERT_FALSE(settings.isNull());
  ASSERT_FALSE(about.isNull());
  shell.reset();
  EXPECT_TRUE(settings.isNull());
  EXPECT_TRUE(about.isNull());
}

TEST_F(SettingsWindow, PickersButtonsSwitchesScrollBarsAndTooltipsAreDrawnInTheDarkPalette) {
  // Set before the window opens, so it comes up on the audio tab with these controls in place.
  shell->preferences().setValue("ui.settingsTab", "audio");
  QQuickWindow* w = open("settings");
  ASSERT_NE(w, nullptr);
  QImage image = w->grabWindow();
  for (const char* name : {"audio.master", "audio.cue", "recording.choose"}) {
    QQuickItem* item = findIn(w, name);
    ASSERT_NE(item, nullptr) << name;
    EXPECT_LT(medianLightness(image, w, item), 110) << name;
  }
  saveShot(w, "settings_audio_window");

  shell->preferences().setValue("ui.settingsTab", "ui");
  // Changing the preference switches the tab of the open window; its controls are awaited and a
  // new grab is taken, since the old image shows the audio tab.
  ASSERT_TRUE(spinUntil([&] { return findIn(w, "ui.showPlatters") != nullptr && test::windowSettled(w); }));
  image = w->grabWindow();
  for (const char* name : {"ui.showPlatters", "ui.platterArtwork", "ui.needleNoise"}) {
    QQuickItem* item = findIn(w, name);
    ASSERT_NE(item, nullptr) << name;
    // Only the switch itself is measured: the rest of the control is mostly label and background
    // and would hide a light switch in the median.
    auto* indicator = item->property("indicator").value<QQuickItem*>();
    ASSERT_NE(indicator, nullptr) << name;
    EXPECT_LT(medianLightness(image, w, indicator), 160) << name << "'s switch";
  }
  QQuickItem* feel = findIn(w, "ui.feel");
  ASSERT_NE(feel, nullptr);
  EXPECT_LT(medianLightness(image, w, feel), 110);

  // A tooltip in the settings window.
  QObject* tipObject = nullptr;
  QQuickItem* tip = showTooltip(shell->engine(), w, tipObject);
  ASSERT_NE(tip, nullptr) << "no tooltip";
  EXPECT_LT(medianLightness(w->grabWindow(), w, tip), 110) << "the tooltip";
  saveShot(w, "settings_ui_window_tooltip");
  delete tipObject;

  QQuickWindow* sheet = open("shortcuts");
  ASSERT_NE(sheet, nullptr);
  QQuickItem* scroll = findIn(sheet, "shortcuts.scroll");
  ASSERT_NE(scroll, nullptr);
  QQuickItem* scrollBar = nullptr;
  for (QQuickItem* child : scroll->childItems()) {
    // Both bars may be present; the one taller than it is wide is the vertical one.
    if (QString(child->metaObject()->className()).contains("ScrollBar") && child->height() > child->width())
      scrollBar = child;
  }
  ASSERT_NE(scrollBar, nullptr);
  // The content item of a scroll bar is its handle, the part that is drawn over the track.
  auto* handle = scrollBar->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(handle, nullptr);
  EXPECT_LT(medianLightness(sheet->grabWindow(), sheet, handle), 128) << "the sheet's scroll bar";
  saveShot(sheet, "shortcuts_window");
}

// A disabled button of the settings window reads dimmed, an enabled one in
// the palette's text colour; a theme chosen later recolours both alike.
TEST_F(SettingsWindow, ADisabledButtonIsDrawnDimmedAndAnEnabledOneIsNot) {
  QQuickWindow* w = open("settings");
  ASSERT_NE(w, nullptr);
  QQmlComponent component(&shell->engine());
  component.setData(
      "import QtQuick\nimport QtQuick.Controls\nRow {\n"
      "  Button { objectName: \"probe.enabled\"; text: \"Apply Port\" }\n"
      "  Button { objectName: \"probe.disabled\"; text: \"Apply Port\"; enabled: false }\n}",
      QUrl());
  // Held by the test body, so the row is gone before TearDown destroys the window and the engine
  // it was made with.
  std::unique_ptr<QObject> row(component.create());
  ASSERT_NE(row, nullptr) << component.errorString().toStdString();
  row->setProperty("parent", QVariant::fromValue(w->contentItem()));
  ASSERT_TRUE(spinUntil([&] { return test::windowSettled(w); }));
  // Reads the label's colour property instead of pixels, so smoothing at the edges of the letters
  // plays no part. A button or label that is missing gives an invalid colour.
  const auto textColour = [&](const char* name) {
    QQuickItem* button = findIn(w, name);
    if (button == nullptr) return QColor();
    auto* label = button->property("contentItem").value<QQuickItem*>();
    return label == nullptr ? QColor() : label->property("color").value<QColor>();
  };
  // The empty name stands for the theme the window opened with; the second round switches to
  // another while the buttons exist, so their colours have to follow.
  for (const char* theme : {"", "jade"}) {
    if (*theme != '\0') {
      shell->theme().choose(theme);
      ASSERT_TRUE(spinUntil([&] { return test::windowSettled(w); }));
    }
    // The form with alpha is compared, so a button dimmed by transparency instead of by the
    // palette's colour would not pass.
    EXPECT_EQ(textColour("probe.enabled").name(QColor::HexArgb).toStdString(),
              shell->theme().text().name(QColor::HexArgb).toStdString())
        << theme;
    EXPECT_EQ(textColour("probe.disabled").name(QColor::HexArgb).toStdString(),
              shell->theme().textDim().name(QColor::HexArgb).toStdString())
        << theme;
  }
  saveShot(w, "settings_disabled_button");
}

TEST_F(SettingsWindow, TheMainWindowsTooltipsAreDrawnInThePaletteToo) {
  QObject* tipObject = nullptr;
  QQuickItem* tip = showTooltip(shell->engine(), window, tipObject);
  ASSERT_NE(tip, nullptr) << "no tooltip";
  // The tooltip was made by the same helper as in the settings window, so here it is the main
  // window's own styling that is tested.
  EXPECT_LT(medianLightness(window->grabWindow(), window, tip), 110) << "the tooltip";
  delete tipObject;
}

TEST_F(SettingsWindow, EscapeClosesTheSettingsWindowAfterAnOpenPickerAndClosesTheShortcutsSheet) {
  shell->preferences().setValue("ui.settingsTab", "audio");
  QQuickWindow* w = open("settings");
  ASSERT_NE(w, nullptr);
  QQuickItem* master = findIn(w, "audio.master");
  ASSERT_NE(master, nullptr);
  // The list is watched through the picker's popup object: `opened` tells that it is fully up,
  // `visible` that it has wholly gone after its closing transition.
  auto* list = master->property("popup").value<QObject*>();
  ASSERT_NE(list, nullptr);
  clickCentre(w, master);
  ASSERT_TRUE(spinUntil([&] { return list->property("opened").toBool(); }, 5000));
  // The picker's list takes the first Escape; the window the next.
  QTest::keyClick(w, Qt::Key_Escape);
  ASSERT_TRUE(spinUntil([&] { return !list->property("visible").toBool(); }, 5000));
  // A close of the window set off by the same Escape may still be queued; it has to run before the
  // window's survival means anything.
  runQueued();
  ASSERT_NE(shell->windows().window("settings"), nullptr) << "the window stays while its picker closes";
  EXPECT_TRUE(w->isVisible());
  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_TRUE(spinUntil([&] { return shell->windows().window("settings") == nullptr; }, 5000));

  QQuickWindow* sheet = open("shortcuts");
  ASSERT_NE(sheet, nullptr);
  // Opening the sheet has already given it Qt's focus, so the key can be sent at once.
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_TRUE(spinUntil([&] { return shell->windows().window("shortcuts") == nullptr; }, 5000));
  // Escape on the main window closes nothing.
  focusOn(window);
  QTest::keyClick(window, Qt::Key_Escape);
  // Waits for queued work before claiming that the main window stayed.
  runQueued();
  EXPECT_TRUE(window->isVisible());
}

// Opens the about window and reads its texts by object name. Derived fixtures differ in the
// application entries the shell is built with.
class AboutWindow : public ShellWindows {
 protected:
  QQuickWindow* openAbout() {
    shell->windows().open("about");
    QQuickWindow* w = shell->windows().window("about");
    if (w != nullptr) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    return w;
  }
  QString text(QQuickWindow* w, const QString& name) {
    QQuickItem* item = findIn(w, name);
    // A missing item answers with a text that names it, such as "<no about.version>", so the
    // failed comparison says what was not found and nothing is dereferenced.
    return item == nullptr ? "<no " + name + ">" : item->property("text").toString();
  }
};

class AboutWithEntries : public AboutWindow {
 protected:
  AboutWithEntries() { entries = QVariantMap{{"version", "1.4.2"}, {"build", "87"}, {"copyright", 2026}}; }
};

TEST_F(AboutWithEntries, TheVersionLineAndTheRowsStates) {
  QQuickWindow* w = openAbout();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(text(w, "about.version"), "Version 1.4.2 (87)");
  EXPECT_EQ(text(w, "about.copyright"), models::AppInfo::fixedCopyright()) << "a number is no copyright text";
  // Checked here and again after the last state, so no status text, not even the long release
  // notes, may widen the window.
  EXPECT_EQ(w->width(), 430);
  EXPECT_EQ(text(w, "about.check"), "Check for Updates");
  EXPECT_TRUE(findIn(w, "about.check")->isEnabled());
  EXPECT_TRUE(findIn(w, "about.status")->isVisible());
  saveShot(w, "about_idle");

  using Kind = models::UpdateState::Kind;
  auto& updates = shell->updates();
  // The states are put in directly, without a request, so each can be looked at for as long as the
  // test likes.
  updates.setStateForView({Kind::checking, {}, {}, std::nullopt});
  QCoreApplication::processEvents();
  EXPECT_EQ(text(w, "about.check"), "Checking\u2026");
  EXPECT_FALSE(findIn(w, "about.check")->isEnabled());
  EXPECT_TRUE(findIn(w, "about.status")->isVisible());
  saveShot(w, "about_checking");

  updates.setStateForView({Kind::upToDate, {}, {}, std::nullopt});
  QCoreApplication::processEvents();
  EXPECT_TRUE(findIn(w, "about.upToDate")->isVisible());
  saveShot(w, "about_up_to_date");

  updates.setStateForView(models::UpdateState::available(
      "2.0.0", QUrl("https://example.com/2.0"),
      QString("Four-deck sync, a faster library and a new effect rack. The sampler learns hold mode per pad and the "
              "recorder writes FLAC. Many small fixes all over the application, listed on the web site.")));
  QCoreApplication::processEvents();
  EXPECT_EQ(text(w, "about.available.text"), "Version 2.0.0 is available");
  EXPECT_TRUE(findIn(w, "about.notes")->isVisible());
  EXPECT_LE(findIn(w, "about.notes")->property("lineCount").toInt(), 3);
  saveShot(w, "about_update_available");

  updates.setStateForView({Kind::unreachable, {}, {}, std::nullopt});
  QCoreApplication::processEvents();
  EXPECT_EQ(text(w, "about.unreachable.text"),
            "Couldn't reach " + models::UpdateChecker::siteHost() + " \u2014 try again later");
  // The button that was off while checking has to be usable again, so that the user can retry.
  EXPECT_TRUE(findIn(w, "about.check")->isEnabled());
  EXPECT_EQ(w->width(), 430);
  saveShot(w, "about_unreachable");
}

class AboutWithoutEntries : public AboutWindow {
 protected:
  // Sets an empty map, not an unset one, so the shell is told of entries that hold nothing.
  AboutWithoutEntries() { entries = QVariantMap{}; }
};

TEST_F(AboutWithoutEntries, MissingEntriesReadAsZero) {
  QQuickWindow* w = openAbout();
  ASSERT_NE(w, nullptr);
  // The shown version falls back to two parts and a build of 0, while the one the application
  // reports has three parts.
  EXPECT_EQ(text(w, "about.version"), "Version 0.0 (0)");
  EXPECT_EQ(shell->appInfo().currentVersion(), "0.0.0");
}

// The version document on the loopback interface.
class UpdateAlertFromTheMenu : public ShellWindows {
 protected:
  UpdateAlertFromTheMenu()
      : server([](const torvex::test::RecordedRequest&) {
          // Every request gets the same document, offering 9.1.0 against the 1.0.0 set below, so
          // each check finds an update.
          torvex::test::StandInAnswer a;
          a.body = R"({"version":"9.1.0","downloadURL":"https://example.com/torvex-9.1","releaseNotes":"Big one"})";
          return a;
        }) {
    entries = QVariantMap{{"version", "1.0.0"}, {"build", "1"}};
    // The server is a member and already runs when the constructor's body asks for its address;
    // SetUp passes the endpoint to the shell afterwards.
    endpoint = QUrl(QString::fromStdString(server.url() + "/api/dj-version.json"));
  }
  StandInXdgOpen xdg;
  torvex::test::HttpStandIn server;
};

TEST_F(UpdateAlertFromTheMenu, TheAlertShowsTheOfferAndDownloadOpensItAndTheRowAgrees) {
  QQuickWindow* about = nullptr;
  // Opened before the check starts, so its row has to pick up the result of a check that was begun
  // from the menu.
  shell->windows().open("about");
  about = shell->windows().window("about");
  ASSERT_NE(about, nullptr);
  choose("Torvex DJ", "Check for Updates\u2026");
  QObject* alert = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    // The alert is found by object name among the window's QObject children, since a popup is not
    // an item in the visual tree.
    alert = window->findChild<QObject*>("updateAlert");
    return alert != nullptr && alert->property("visible").toBool();
  }));
  EXPECT_EQ(alert->property("title").toString(), "Torvex DJ 9.1.0 is available");
  EXPECT_EQ(shell->updateAlerts().text(), "You have 1.0.0.\n\nBig one");
  EXPECT_EQ(shell->updateAlerts().buttons(), (QStringList{"Download", "Later"}));
  EXPECT_EQ(findIn(about, "about.available.text")->property("text").toString(), "Version 9.1.0 is available");
  saveShot(window, "update_alert");
  shell->updateAlerts().download();
  // The script runs as a separate process, so its file is polled and not read once.
  EXPECT_TRUE(spinUntil([&] { return !xdg.opened().empty(); })) << "xdg-open was given the address";
  EXPECT_EQ(xdg.opened(), std::vector<std::string>{"https://example.com/torvex-9.1"});
  // One request in all: the alert and the about window's row share a single check.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(UpdateAlertFromTheMenu, TheAlertAnswersTheKeyboardAndTheDecksHearNoKeyWhileItIsUp) {
  ASSERT_TRUE(torvex::test::giveWindowFocus(window));
  QObject* alert = nullptr;
  // Waits until the alert is fully open with the focus on Download. Keys sent earlier might miss
  // it, and `alert` is set here for the checks that follow.
  const auto present = [&] {
    choose("Torvex DJ", "Check for Updates\u2026");
    return spinUntil([&] {
      alert = window->findChild<QObject*>("updateAlert");
      return alert != nullptr && alert->property("opened").toBool() &&
             focusedName(window) == "updateAlert.button.Download";
    });
  };
  // May be called only after present() has found the alert, whose pointer it uses.
  const auto gone = [&] { return spinUntil([&] { return !alert->property("visible").toBool(); }, 3000); };

  // The first button, Download, is the default and holds the focus; the
  // decks' keys reach nothing behind the alert.
  ASSERT_TRUE(present());
  core->take();
  QTest::keyClick(window, Qt::Key_Left, Qt::ControlModifier);
  QTest::keyClick(window, Qt::Key_Period, Qt::ControlModifier | Qt::AltModifier);
  // The same two keys that record a seek, a pause and sixteen clip stops when nothing covers the
  // decks.
  EXPECT_TRUE(core->take().empty()) << "no seek, pause or pad stop behind the alert";
  EXPECT_TRUE(alert->property("visible").toBool());

  // Escape closes it, and nothing is downloaded.
  QTest::keyClick(window, Qt::Key_Escape);
  ASSERT_TRUE(gone());
  // Tab moves to Later, and Return answers with it.
  ASSERT_TRUE(present());
  QTest::keyClick(window, Qt::Key_Tab);
  ASSERT_TRUE(spinUntil([&] { return focusedName(window) == "updateAlert.button.Later"; }, 3000));
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(gone());
  // Checked before Download is answered, so it covers both ways of declining, Escape and Later.
  EXPECT_TRUE(xdg.opened().empty());
  // Return answers with the default: the offer is handed to the desktop.
  ASSERT_TRUE(present());
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(gone());
  EXPECT_TRUE(spinUntil([&] { return !xdg.opened().empty(); }));
  EXPECT_EQ(xdg.opened(), std::vector<std::string>{"https://example.com/torvex-9.1"});

  // With the alert gone the keys reach the decks again.
  QTest::keyClick(window, Qt::Key_Space);
  EXPECT_EQ(core->take(), std::vector<std::string>{"play a"});
}

TEST_F(UpdateAlertFromTheMenu, RevealLibraryFolderHandsTheDataFolderToTheDesktop) {
  choose("File", "Reveal Library Folder");
  ASSERT_TRUE(spinUntil([&] { return !xdg.opened().empty(); }));
  const QUrl opened(QString::fromStdString(xdg.opened().front()));
  EXPECT_EQ(opened.scheme(), "file");
  // The address handed over ends in a slash, which the plain data folder path lacks.
  EXPECT_EQ(opened.toLocalFile(), QString::fromStdString(models::ChromePaths::dataDir()) + "/");
  // A download address that is not http or https never reaches the desktop:
  // the next one that does comes second.
  models::UpdateAlerts::openDownload(QUrl("httpx://example.com/a"));
  models::UpdateAlerts::openDownload(QUrl("file:///etc/passwd"));
  models::UpdateAlerts::openDownload(QUrl("https://example.com/torvex-9.2"));
  ASSERT_TRUE(spinUntil([&] { return xdg.opened().size() >= 2; }));
  // The folder from the first half is entry 0. Had either refused address been passed on, the list
  // would hold more than two or another address in second place.
  EXPECT_EQ(xdg.opened().at(1), "https://example.com/torvex-9.2");
  EXPECT_EQ(xdg.opened().size(), 2u);
}

}  // namespace shell_test
}  // namespace torvex::app
