// The application end to end, as torvex-dj runs it with a driver linked in:
// the real core on the run's JACK dummy server, Qt on the run's X server.
// The driver loads a generated WAV through PerformModel.loadFile, plays it and
// sees the position move, the good status dot and "ABI 1", and saves the
// window in build/screenshots/ for a person to look at. A text file named
// .wav and a missing path say why on their decks, which stay as they were.
// The audio tab, back on System Default after a named device (jack_rec),
// says where the sound goes until the next launch.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProcess>
#include <QQuickItem>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "Torvex_DJ/support/gui_test_support.h"
#include "Torvex_DJ/support/window_settled.h"
#include "app/shell.h"
#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/qt_wait.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "view_shot.h"

namespace torvex::app {
namespace app_e2e_test {

namespace fs = std::filesystem;
using facade::Deck;

using test::findItem;
using torvex::test::spinUntil;

// A missing item gives a marker with its name instead of a null dereference, so a failed
// comparison prints which item was not found.
QString textOf(QQuickWindow* window, const QString& name) {
  QQuickItem* item = findItem(window->contentItem(), name);
  return item == nullptr ? QString("<no item %1>").arg(name) : item->property("text").toString();
}

// The same lookup for a property of any name; the value is compared as text, so it has to be one
// that QVariant can turn into a string.
QString propertyOf(QQuickWindow* window, const QString& name, const char* property) {
  QQuickItem* item = findItem(window->contentItem(), name);
  return item == nullptr ? QString("<no item %1>").arg(name) : item->property(property).toString();
}

// Standard error of this process, captured into a file while it lives.
class CapturedStderr {
 public:
  // Keeps a duplicate of the real descriptor 2 and then points 2 at the file. The opened
  // descriptor can be closed straight away because 2 still refers to the file.
  explicit CapturedStderr(fs::path path) : path_(std::move(path)) {
    saved_ = dup(STDERR_FILENO);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  // Puts the real standard error back, so output from later tests is not written into this file.
  ~CapturedStderr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  // Opens the file afresh on each call, so polling it sees whatever has been written up to that
  // moment.
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  fs::path path_;
  int saved_ = -1;
};

TEST(AppEndToEnd, ATrackLoadedThroughTheModelPlaysAndShowsInTheWindow) {
  torvex::test::TempDir tmp;
  // Declared after tmp and before the shell: destruction runs in reverse, so the shell's last
  // output is still captured and the folder outlives the file.
  CapturedStderr err(tmp / "stderr.txt");
  // LOG_PERROR copies syslog messages to standard error as well, where CapturedStderr can pick
  // them up.
  openlog("torvex-dj-test", LOG_PERROR, LOG_USER);

  const fs::path wav = tmp / "e2e tone.wav";
  // 48000 * 20 = 960000 frames, which is 20 s at 48 kHz, long enough to still be playing during
  // the checks below.
  torvex::test::write_wav(wav, torvex::test::stereo(torvex::test::sine(440.0, 48000 * 20)), 2, 48000);
  const fs::path notAudio = tmp / "not audio.wav";
  // The temporary stream closes at the end of the statement, so the text is on disk before any
  // deck tries to load it.
  std::ofstream(notAudio) << "this is text, not a WAV file\n";
  const fs::path missing = tmp / "missing.wav";

  ShellOptions options;
  // Preferences live in the test's own folder, so the run starts without settings left by another
  // one.
  options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
  Shell shell(std::move(options));
  shell.showMain();
  QQuickWindow* window = shell.mainWindow();
  ASSERT_NE(window, nullptr);
  models::AppModel& model = shell.model();
  models::PerformModel& decks = shell.perform();
  // Started and running are checked apart: the wait shows that the start was attempted, the next
  // line that the engine came up, with the captured log printed if it did not.
  ASSERT_TRUE(spinUntil([&] { return model.started(); })) << "the model starts after the first frame";
  ASSERT_TRUE(model.running()) << err.text();

  // Loading finishes later than this call, so the test polls the deck's snapshot, which may be
  // null at first, until it names the file.
  decks.loadFile(QUrl::fromLocalFile(QString::fromStdString(wav.string())), Deck::a);
  ASSERT_TRUE(spinUntil([&] {
    const auto& s = decks.deck(Deck::a).snapshot;
    return s && s->trackPath == wav.string();
  })) << err.text();
  decks.togglePlay(Deck::a);
  ASSERT_TRUE(spinUntil([&] {
    const auto& s = decks.deck(Deck::a).snapshot;
    // 4800 frames are 0.1 s at 48 kHz, enough to show that playback has really begun and not just
    // been requested.
    return s && s->playing && s->positionFrames > 4800.0;
  }));
  // The polled position moves on while it plays (a loaded machine may stretch
  // how long the next 9600 frames take to reach the window).
  const double first = decks.deck(Deck::a).snapshot->positionFrames;
  // 9600 frames are 0.2 s of audio: from a first reading of 5000, the position has to pass 14600.
  EXPECT_TRUE(spinUntil([&] { return decks.deck(Deck::a).snapshot->positionFrames > first + 9600.0; }))
      << "the position moves while it plays";

  decks.loadFile(QUrl::fromLocalFile(QString::fromStdString(notAudio.string())), Deck::b);
  decks.loadFile(QUrl::fromLocalFile(QString::fromStdString(missing.string())), Deck::c);
  // Both failures must reach the log, in either order, before the decks themselves are looked at.
  ASSERT_TRUE(spinUntil([&] {
    const std::string t = err.text();
    return t.find("decode failed for " + notAudio.string()) != std::string::npos &&
           t.find("[TorvexEngine] load: ") != std::string::npos;
  })) << err.text();
  // Each deck says why and stays as it was.
  ASSERT_TRUE(spinUntil([&] { return decks.deck(Deck::b).loadError && decks.deck(Deck::c).loadError; }));
  EXPECT_EQ(decks.deck(Deck::b).loadError.value_or(""), "Couldn't load not audio.wav: not an audio file");
  EXPECT_EQ(decks.deck(Deck::c).loadError.value_or(""),
            "Couldn't load missing.wav: audio file not found: " + missing.string());
  // The em dash is the title these decks show with no track, so a failed load must not have put a
  // file name there.
  EXPECT_EQ(decks.deck(Deck::b).title, "\u2014");
  EXPECT_EQ(decks.deck(Deck::c).title, "\u2014");
  // The same message is read once more from the window's item, which covers the path from the
  // model to the screen.
  EXPECT_EQ(textOf(window, "deckB.loadError"), "Couldn't load not audio.wav: not an audio file");
  EXPECT_TRUE(model.running());

  // The button's "system" property holds its symbol name; "pause.fill" means the window has caught
  // up with the playing state.
  ASSERT_TRUE(spinUntil([&] { return propertyOf(window, "deckA.play", "system") == "pause.fill"; }));
  EXPECT_EQ(textOf(window, "header.abiText"), "ABI 1");
  EXPECT_EQ(textOf(window, "deckA.title"), "e2e tone");
  QQuickItem* dot = findItem(window->contentItem(), "header.statusDot");
  ASSERT_NE(dot, nullptr);
  // Compared with the theme's own colour rather than a fixed value, so a change of palette does
  // not break the test.
  EXPECT_EQ(dot->property("color").value<QColor>(), shell.theme().good());

  // Grabbing before the window settles could save a picture taken halfway through a change.
  ASSERT_TRUE(spinUntil([&] { return test::windowSettled(window); }));
  const QImage image = window->grabWindow();
  ASSERT_FALSE(viewshot::isBlank(image));
  const std::string out = torvex::test::screenshotFile("e2e_playing.png");
  EXPECT_TRUE(image.save(QString::fromStdString(out), "PNG")) << out;
}

// A file that holds no audio, dropped on a playing deck in the window: the
// deck says why where the drop landed, keeps its title and plays on; a
// click puts the message away.
TEST(AppEndToEnd, AFailedDropSaysWhyOnTheDeckWhileItsTrackPlaysOn) {
  torvex::test::TempDir tmp;
  openlog("torvex-dj-test", LOG_PERROR, LOG_USER);
  const fs::path wav = tmp / "opener.wav";
  // 48000 * 30 = 1440000 frames, or 30 s: the track has to be still playing after the failed drop
  // has been reported.
  torvex::test::write_wav(wav, torvex::test::stereo(torvex::test::sine(440.0, 48000 * 30)), 2, 48000);
  const fs::path notes = tmp / "cue sheet.wav";
  std::ofstream(notes) << "TITLE \"not a track\"\n";

  ShellOptions options;
  options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
  Shell shell(std::move(options));
  shell.showMain();
  QQuickWindow* window = shell.mainWindow();
  ASSERT_NE(window, nullptr);
  models::PerformModel& decks = shell.perform();
  ASSERT_TRUE(spinUntil([&] { return shell.model().started() && shell.model().running(); }));
  decks.loadFile(QUrl::fromLocalFile(QString::fromStdString(wav.string())), Deck::a);
  ASSERT_TRUE(spinUntil([&] {
    const auto& s = decks.deck(Deck::a).snapshot;
    // A known length is awaited along with the path, so the track is in place before play is
    // pressed.
    return s && s->trackPath == wav.string() && s->trackLengthFrames.value_or(0) > 0;
  }));
  decks.togglePlay(Deck::a);
  ASSERT_TRUE(spinUntil([&] { return propertyOf(window, "deckA.play", "system") == "pause.fill"; }));

  QQuickItem* deck = findItem(window->contentItem(), "deckA");
  ASSERT_NE(deck, nullptr);
  QVariant taken;
  // QML functions take and return QVariant, so each argument and the result must be wrapped in one
  // for invokeMethod to find the function.
  ASSERT_TRUE(QMetaObject::invokeMethod(deck, "handleDrop", Q_RETURN_ARG(QVariant, taken),
                                        Q_ARG(QVariant, QVariantList{QUrl::fromLocalFile(
                                                            QString::fromStdString(notes.string()))}),
                                        Q_ARG(QVariant, QString())));
  // The return value says that the deck accepted the drop; the decoding failure shows up later, as
  // the message awaited next.
  EXPECT_TRUE(taken.toBool());
  ASSERT_TRUE(spinUntil([&] { return textOf(window, "deckA.loadError") == "Couldn't load cue sheet.wav: not an audio file"; }))
      << textOf(window, "deckA.loadError").toStdString();
  EXPECT_EQ(textOf(window, "deckA.title"), "opener");
  // Read after the message has appeared, so the 9600 frames that follow were played after the
  // failed load.
  const double at = decks.deck(Deck::a).snapshot->positionFrames;
  EXPECT_TRUE(spinUntil([&] { return decks.deck(Deck::a).snapshot->positionFrames > at + 9600.0; }))
      << "the earlier track plays on";
  EXPECT_EQ(propertyOf(window, "deckA.play", "system"), "pause.fill");

  ASSERT_TRUE(spinUntil([&] { return test::windowSettled(window); }));
  const QImage image = window->grabWindow();
  ASSERT_FALSE(viewshot::isBlank(image));
  EXPECT_TRUE(image.save(QString::fromStdString(torvex::test::screenshotFile("e2e_failed_load.png")), "PNG"));

  QQuickItem* box = findItem(window->contentItem(), "deckA.loadErrorBox");
  ASSERT_NE(box, nullptr);
  // Mouse events sent to the window need scene coordinates, so the centre of the box is mapped out
  // of the item's own.
  const QPointF middle = box->mapToScene(QPointF(box->width() / 2, box->height() / 2));
  // The last button argument is the state after the event: left is held after a press, nothing
  // after a release.
  QMouseEvent press(QEvent::MouseButtonPress, middle, middle, window->mapToGlobal(middle.toPoint()), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, middle, middle, window->mapToGlobal(middle.toPoint()),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &release);
  EXPECT_TRUE(spinUntil([&] { return !box->isVisible(); })) << "a click puts the message away";
  // Play was toggled on earlier, so this second toggle stops the deck before the shell is torn
  // down.
  decks.togglePlay(Deck::a);
}

// Sends a press and a release at a point given in the item's own coordinates, mapped to the scene
// for the window and on to the screen for the global position. sendEvent delivers at once, so the
// handlers have run by the time this returns, though their effects may still need a wait.
void clickAt(QQuickWindow* window, QQuickItem* item, QPointF local) {
  const QPointF scene = item->mapToScene(local);
  const QPointF global = window->mapToGlobal(scene.toPoint());
  QMouseEvent press(QEvent::MouseButtonPress, scene, scene, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, scene, scene, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &release);
}

// An item 200 wide and 40 high is clicked at (100, 20) in its own coordinates.
void clickCentre(QQuickWindow* window, QQuickItem* item) {
  clickAt(window, item, QPointF(item->width() / 2, item->height() / 2));
}

// Works through the window's items where it can: the drop handler, the play button and the
// overview are used as a user would, and the model is read to confirm each step.
TEST(AppEndToEnd, AClickTrackDroppedOnDeckAPlaysFromItsPlayButtonAndTheOverviewSeeks) {
  torvex::test::TempDir tmp;
  openlog("torvex-dj-test", LOG_PERROR, LOG_USER);
  const fs::path wav = tmp / "click 120.wav";
  // The 40 s length matters further down, where a click on the middle of the overview is expected
  // to land at 20 s.
  torvex::test::write_wav(wav, torvex::test::stereo(torvex::test::click_track(120.0, 48000.0, 40.0)), 2, 48000);

  ShellOptions options;
  options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
  Shell shell(std::move(options));
  shell.showMain();
  QQuickWindow* window = shell.mainWindow();
  ASSERT_NE(window, nullptr);
  models::AppModel& model = shell.model();
  models::PerformModel& decks = shell.perform();
  ASSERT_TRUE(spinUntil([&] { return model.started() && model.running(); }));

  QQuickItem* deck = findItem(window->contentItem(), "deckA");
  ASSERT_NE(deck, nullptr);
  const QVariantList urls{QUrl::fromLocalFile(QString::fromStdString(wav.string()))};
  QVariant taken;
  ASSERT_TRUE(QMetaObject::invokeMethod(deck, "handleDrop", Q_RETURN_ARG(QVariant, taken), Q_ARG(QVariant, urls),
                                        Q_ARG(QVariant, QString())));
  EXPECT_TRUE(taken.toBool());
  ASSERT_TRUE(spinUntil([&] {
    const auto& s = decks.deck(Deck::a).snapshot;
    return s && s->trackPath == wav.string() && s->trackLengthFrames.value_or(0) > 0;
  }));
  EXPECT_EQ(textOf(window, "deckA.title"), "click 120");

  QQuickItem* play = findItem(window->contentItem(), "deckA.play");
  ASSERT_NE(play, nullptr);
  // A real click instead of togglePlay, so the button's own wiring is tested.
  clickCentre(window, play);
  ASSERT_TRUE(spinUntil([&] {
    const auto& s = decks.deck(Deck::a).snapshot;
    return s && s->playing && s->positionFrames > 4800.0;
  }));
  ASSERT_TRUE(spinUntil([&] { return propertyOf(window, "deckA.play", "system") == "pause.fill"; }));

  QQuickItem* overview = findItem(window->contentItem(), "deckA.overview");
  ASSERT_NE(overview, nullptr);
  clickCentre(window, overview);
  ASSERT_TRUE(spinUntil([&] {
    const auto& s = decks.deck(Deck::a).snapshot;
    // Accepts 18.5 to 21.5 s, because the track plays on between the seek and the reading. A
    // position of 979200 frames is 20.4 s, 0.4 from the middle, and passes.
    return s && std::abs(s->positionFrames / 48000.0 - 20.0) < 1.5;
  })) << "at "
      << decks.deck(Deck::a).snapshot->positionFrames / 48000.0 << " s";

  ASSERT_TRUE(spinUntil([&] { return test::windowSettled(window); }));
  const QImage image = window->grabWindow();
  ASSERT_FALSE(viewshot::isBlank(image));
  EXPECT_TRUE(image.save(QString::fromStdString(torvex::test::screenshotFile("e2e_click_track_deck_a.png")), "PNG"));
  decks.togglePlay(Deck::a);
}

// jack_rec recording the dummy server's capture ports for `seconds`: a
// second output device, "jackrec".
class JackRec {
 public:
  JackRec(const fs::path& file, int seconds) {
    process_.start("jack_rec", {"-f", QString::fromStdString(file.string()), "-d", QString::number(seconds),
                                "system:capture_1", "system:capture_2"});
    // Tells only that the process was launched; its JACK ports may appear later, which is why the
    // test polls jack_lsp.
    process_.waitForStarted(5000);
  }
  // Asks the recorder to end first and kills it if it is still there after 3 s. The final wait
  // collects the process before QProcess is destroyed.
  ~JackRec() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(3000)) process_.kill();
      process_.waitForFinished(3000);
    }
  }

 private:
  QProcess process_;
};

TEST(AppEndToEnd, SystemDefaultChosenAfterANamedDeviceNamesWhereTheSoundGoesUntilTheNextLaunch) {
  torvex::test::TempDir tmp;
  // Lives to the end of the test, so the device stays present through both choices. The 60 s
  // recording must outlast the port poll and the 2.5 + 3 + 3 = 8.5 s of waits in the view.
  const JackRec rec(tmp / "rec.wav", 60);
  // Each try runs jack_lsp anew and looks for a port of the recorder; without it the first choice
  // below would have no device to pick.
  ASSERT_TRUE(spinUntil([] {
    QProcess lsp;
    lsp.start("jack_lsp");
    lsp.waitForFinished(5000);
    return QString::fromUtf8(lsp.readAllStandardOutput()).contains("jackrec:");
  }, 10000));

  viewshot::Options o;
  o.view = "SettingsRootView";
  o.liveDir = QString::fromStdString((tmp / "data").string());
  o.waitMs = 2500;  // the engine up, the device list read
  const auto wait = [](int ms) { return viewshot::Step{viewshot::Step::Kind::wait, QString::number(ms)}; };
  const viewshot::Step texts{viewshot::Step::Kind::texts, {}};
  // Two rounds of choose, wait, read: the first moves the stream to the named device, the second
  // goes back to the default. The order matters, since the note appears only after a named device
  // was in use.
  o.steps = {
      {viewshot::Step::Kind::choose, "audio.master=jackrec"}, wait(3000), texts,
      {viewshot::Step::Kind::choose, "audio.master=System Default (system)"}, wait(3000), texts,
  };
  const viewshot::Result r = viewshot::run(o);
  test::saveShot(r, "e2e_settings_system_default");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  std::map<int, std::map<QString, QString>> snaps;
  int at = 0;
  // The texts come as one flat list in which a "#texts" entry carries the number of the reading
  // that follows. After "#texts" with 1, names go into snaps[1] until an entry with 2 switches to
  // snaps[2].
  for (const auto& [name, text] : r.texts) {
    if (name == "#texts") {
      at = text.toInt();
    } else {
      // If a name occurs twice within one reading, emplace keeps the first text.
      snaps[at].emplace(name, text);
    }
  }
  // An item that was not shown reads as "<absent>", which keeps it apart from one shown with empty
  // text. A reading that never happened gives the same for every name, so the checks for absence
  // need the positive ones beside them.
  const auto textOr = [&](int snap, const QString& name) {
    const auto it = snaps[snap].find(name);
    return it == snaps[snap].end() ? std::string("<absent>") : it->second.toStdString();
  };
  // The first reading is the baseline: choice and stream agree on the named device, so neither a
  // note nor an error is shown.
  EXPECT_EQ(textOr(1, "audio.master"), "jackrec");
  EXPECT_EQ(textOr(1, "engine.mainDevice"), "jackrec");
  EXPECT_EQ(textOr(1, "audio.defaultNote.text"), "<absent>");
  EXPECT_EQ(textOr(1, "audio.deviceError.text"), "<absent>");

  EXPECT_EQ(textOr(2, "audio.master"), "System Default (system)");
  // The chosen entry and the device in use differ on purpose here, and the note checked next has
  // to explain that to the user.
  EXPECT_EQ(textOr(2, "engine.mainDevice"), "jackrec") << "the stream stays where it is";
  EXPECT_EQ(textOr(2, "audio.defaultNote.text"),
            "System Default takes effect at the next launch \u2014 the master stream stays on \u201cjackrec\u201d until "
            "then.");
  // Keeping the old stream is reported as a note, not as a device error.
  EXPECT_EQ(textOr(2, "audio.deviceError.text"), "<absent>");
}

}  // namespace app_e2e_test
}  // namespace torvex::app
