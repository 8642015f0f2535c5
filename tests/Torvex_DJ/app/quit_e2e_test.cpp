// Quitting during a set, end to end: the application's shell on a live data
// folder, the real core on the run's JACK dummy server and X server. Decks A
// and B play, REC starts a set, Ctrl+W on the main window asks "Stop the set
// and quit?", and the confirmation stops the recording before the
// application quits: the WAV reads back whole (sox: 48 kHz, 2 channels, 24
// bits; ffprobe: two chapters), the CUE sheet and the tracklist name both
// tracks, and no ".wav.partial" is left. With nothing playing the same key
// quits at once.

#include <QProcess>
#include <QQuickItem>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/shell.h"
#include "recording/recording_model.h"
#include "shell/chrome_paths.h"
#include "support/audio_files.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "Torvex_DJ/support/gui_test_support.h"
#include "Torvex_DJ/support/window_focus.h"

namespace torvex::app {
namespace {

namespace fs = std::filesystem;
using facade::Deck;
using torvex::test::findItem;
using torvex::test::spinUntil;

QString output(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(20000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The names of the files under `folder`, sorted.
std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The application on a live data folder, its quits counted.
class LiveShell {
 public:
  LiveShell() {
    models::ChromePaths::useDataDir(data().string());
    ShellOptions options;
    options.dataDir = data().string();
    options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
    options.initialSize = QSize(1440, 920);
    options.quit = [this] { ++quits; };
    shell = std::make_unique<Shell>(std::move(options));
    shell->showMain();
    window = shell->mainWindow();
  }

  fs::path data() const { return tmp / "data"; }

  // The window shown, the engine running.
  bool ready() {
    if (window == nullptr || !QTest::qWaitForWindowExposed(window)) return false;
    return spinUntil([&] { return shell->model().running(); }, 20000);
  }

  bool play(Deck deck, const fs::path& file) {
    models::PerformModel& perform = shell->perform();
    perform.loadFile(QUrl::fromLocalFile(QString::fromStdString(file.string())), deck);
    if (!spinUntil([&] {
          const auto& s = perform.deck(deck).snapshot;
          return s && s->trackLengthFrames.value_or(0.0) > 0.0;
        }, 15000)) {
      return false;
    }
    perform.togglePlay(deck);
    return spinUntil([&] {
      const auto& s = perform.deck(deck).snapshot;
      return s && s->playing;
    }, 5000);
  }

  QQuickItem* item(const QString& name) const { return findItem(window->contentItem(), name); }

  void click(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_NE(target, nullptr) << name.toStdString();
    const QPointF at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
  }

  // The question's title and text while it is up; empty otherwise.
  QString question() const {
    QQuickItem* title = item("quitDialog.title");
    QQuickItem* text = item("quitDialog.text");
    if (title == nullptr || text == nullptr || !title->isVisible()) return {};
    return title->property("text").toString() + " | " + text->property("text").toString();
  }

  torvex::test::TempDir tmp;
  std::unique_ptr<Shell> shell;
  QQuickWindow* window = nullptr;
  int quits = 0;
};

// Once the shell has quit with a set on air: the set has stopped, the
// program does what it does once its event loop ends, and the recordings
// folder holds no unfinished file. Its files' names.
std::vector<std::string> setFilesAfterTheQuit(LiveShell& app, models::RecordingModel& status) {
  status.poll();
  EXPECT_FALSE(status.isRecording()) << "stopped before the quit";
  app.shell.reset();
  status.stopTimer();
  const std::vector<std::string> files = filesIn(app.data() / "Recordings");
  for (const std::string& f : files) EXPECT_EQ(f.find(".partial"), std::string::npos) << f;
  return files;
}

TEST(QuitEndToEnd, CtrlWDuringASetAsksAndTheAnswerStopsTheRecordingWholeBeforeQuitting) {
  LiveShell app;
  ASSERT_TRUE(app.ready());
  const fs::path a = app.tmp / "deck-a.wav";
  const fs::path b = app.tmp / "deck-b.wav";
  torvex::test::write_tone_wav(a, 30.0, 48000);
  torvex::test::write_tone_wav(b, 30.0, 48000);

  models::RecordingModel status;  // what the core says, as the header reads it
  ASSERT_TRUE(app.play(Deck::a, a));
  app.click("rec.record");
  ASSERT_TRUE(spinUntil([&] {
    status.poll();
    return status.isRecording();
  }, 10000));
  // Two and a half seconds of the set on each deck, in the set's own time:
  // a loaded dummy server runs behind the wall clock.
  const auto recorded = [&](std::int64_t ms) {
    return spinUntil(
        [&] {
          status.poll();
          return status.elapsedMs() >= ms;
        },
        30000);
  };
  ASSERT_TRUE(recorded(2500));
  ASSERT_TRUE(app.play(Deck::b, b));
  status.poll();
  ASSERT_TRUE(recorded(status.elapsedMs() + 2500));

  ASSERT_TRUE(torvex::test::giveWindowFocus(app.window));
  QTest::keyClick(app.window, Qt::Key_W, Qt::ControlModifier);
  ASSERT_TRUE(spinUntil([&] { return !app.question().isEmpty(); }, 3000));
  EXPECT_EQ(app.question(),
            "Stop the set and quit? | A set is being recorded and Deck A and Deck B are playing. Quitting stops the "
            "recording and keeps it, with its chapters, CUE sheet and tracklist.");
  EXPECT_TRUE(app.window->isVisible());
  status.poll();
  EXPECT_TRUE(status.isRecording()) << "asking stops nothing";
  QQuickItem* confirm = app.item("quitDialog.confirm");
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->property("text").toString(), "Stop and Quit");
  app.click("quitDialog.confirm");
  ASSERT_TRUE(spinUntil([&] { return app.quits > 0; }, 30000)) << app.shell->quitGuard().error().toStdString();
  EXPECT_EQ(app.shell->quitGuard().error(), "");
  const fs::path folder = app.data() / "Recordings";
  const std::vector<std::string> files = setFilesAfterTheQuit(app, status);
  std::vector<fs::path> wavs;
  for (const std::string& f : files) {
    if (f.ends_with(".wav")) wavs.push_back(folder / f);
  }
  ASSERT_EQ(wavs.size(), 1u) << ::testing::PrintToString(files);
  const fs::path wav = wavs[0];
  fs::path cue = wav;
  cue.replace_extension(".cue");
  fs::path tracklist = wav;
  tracklist.replace_extension(".tracklist.txt");
  ASSERT_TRUE(fs::exists(cue)) << ::testing::PrintToString(files);
  ASSERT_TRUE(fs::exists(tracklist)) << ::testing::PrintToString(files);
  EXPECT_EQ(files.size(), 3u) << ::testing::PrintToString(files);

  const QString file = QString::fromStdString(wav.string());
  EXPECT_EQ(output("sox", {"--i", "-r", file}), "48000");
  EXPECT_EQ(output("sox", {"--i", "-c", file}), "2");
  EXPECT_EQ(output("sox", {"--i", "-b", file}), "24");
  // About 5 s of wall time (a loaded dummy server runs a little behind it);
  // a header left unwritten reads as no length at all.
  const double seconds = output("sox", {"--i", "-D", file}).toDouble();
  EXPECT_GT(seconds, 2.5);
  EXPECT_LT(seconds, 12.0);
  const QString chapters = output("ffprobe", {"-v", "error", "-show_chapters", "-of", "csv=p=0", file});
  EXPECT_EQ(chapters.split('\n', Qt::SkipEmptyParts).size(), 2) << chapters.toStdString();

  const std::string sheet = torvex::test::read_file(cue);
  EXPECT_NE(sheet.find("FILE \"" + wav.filename().string() + "\" WAVE"), std::string::npos) << sheet;
  EXPECT_EQ(count(sheet, " AUDIO\n"), 2u) << sheet;
  EXPECT_NE(sheet.find("TRACK 02 AUDIO"), std::string::npos) << sheet;
  const std::string list = torvex::test::read_file(tracklist);
  EXPECT_NE(list.find("deck-a"), std::string::npos) << list;
  EXPECT_NE(list.find("deck-b"), std::string::npos) << list;
  EXPECT_LT(list.find("deck-a"), list.find("deck-b")) << list;
}

// SIGTERM, as the program takes it (Shell::quitOnSignals): the set is
// finished as the confirmed quit finishes it, nobody asked. The second
// signal and SIGINT and SIGHUP: quit_signals_test and the web-view shell's
// quit_signal_test.
TEST(QuitEndToEnd, SigtermDuringASetStopsTheRecordingWholeBeforeQuitting) {
  LiveShell app;
  ASSERT_TRUE(app.ready());
  app.shell->quitOnSignals();
  const fs::path a = app.tmp / "deck-a.wav";
  torvex::test::write_tone_wav(a, 30.0, 48000);
  models::RecordingModel status;
  ASSERT_TRUE(app.play(Deck::a, a));
  app.click("rec.record");
  ASSERT_TRUE(spinUntil(
      [&] {
        status.poll();
        return status.isRecording() && status.elapsedMs() >= 1500;
      },
      30000));

  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(spinUntil([&] { return app.quits > 0; }, 30000));
  EXPECT_EQ(app.question(), "") << "nobody is asked";
  const fs::path folder = app.data() / "Recordings";
  const std::vector<std::string> files = setFilesAfterTheQuit(app, status);
  ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
  const auto named = [&](const std::string& end) {
    return std::any_of(files.begin(), files.end(), [&](const std::string& f) { return f.ends_with(end); });
  };
  EXPECT_TRUE(named(".wav") && named(".cue") && named(".tracklist.txt")) << ::testing::PrintToString(files);
  for (const std::string& f : files) {
    if (!f.ends_with(".wav")) continue;
    const QString file = QString::fromStdString((folder / f).string());
    EXPECT_GT(output("soxi", {"-D", file}).toDouble(), 1.0);
  }
}

TEST(QuitEndToEnd, WithADeckLoadedButNotPlayingCtrlWQuitsAtOnce) {
  LiveShell app;
  ASSERT_TRUE(app.ready());
  const fs::path a = app.tmp / "deck-a.wav";
  torvex::test::write_tone_wav(a, 10.0, 48000);
  // A loaded deck that does not play is nothing to lose.
  ASSERT_TRUE(app.play(Deck::a, a));
  app.shell->perform().togglePlay(Deck::a);
  ASSERT_TRUE(spinUntil([&] {
    const auto& s = app.shell->perform().deck(Deck::a).snapshot;
    return s && !s->playing;
  }, 5000));

  ASSERT_TRUE(torvex::test::giveWindowFocus(app.window));
  QTest::keyClick(app.window, Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(app.quits, 1);
  EXPECT_TRUE(spinUntil([&] { return !app.window->isVisible(); }, 5000));
  torvex::test::runQueued();
  EXPECT_EQ(app.question(), "");
}

}  // namespace
}  // namespace torvex::app
