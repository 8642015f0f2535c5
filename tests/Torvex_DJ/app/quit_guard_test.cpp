// The quit guard over decks and a recording core the test holds, and a real
// window on the run's X server: with nothing at stake a quit or a close ends
// the application at once; a playing deck or a set being recorded makes it
// ask, and a confirmed quit stops the recording before it ends, never
// starts one, and shows a stop that failed before anything ends.

#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

#include "Torvex_DJ/support/model_test_support.h"
#include "app/quit_guard.h"
#include "support/qt_wait.h"

namespace torvex::app {
namespace quit_guard_test {

using torvex::test::spinUntil;

// The recording operations of a test: the recording runs while `recording`
// is set; a stop clears it (or throws `stopFailure`, leaving it as it is).
struct TestRecorder {
  // The flag and counters are atomic, and stopFailure is read under m, so the core's functions may
  // run on a different thread from the test that sets and checks them.
  std::atomic<bool> recording{false};
  std::atomic<int> starts{0}, stops{0};
  std::mutex m;
  std::string stopFailure;
  // Matters only when stopFailure is set. It separates a stop that fails with the set still
  // running from one that fails after the recording has ended.
  bool stopEndsTheRecordingAnyway = false;

  // The functions capture this recorder by pointer, so it must outlive whatever holds the core.
  models::RecordingCore core() {
    models::RecordingCore c;
    c.status = [this] {
      // Built from the flag on every call, so a test that writes `recording` directly changes what
      // the next status read reports, with no start or stop counted.
      return std::string(recording ? R"({"is_recording": true, "elapsed_ms": 61000})" : R"({"is_recording": false})");
    };
    c.start = [this](const std::string&) {
      ++starts;
      recording = true;
      return std::string("{}");
    };
    c.stop = [this](const std::string&) {
      ++stops;
      std::string failure;
      {
        // The text is copied under the lock and the lock released before the throw, so the
        // exception is built from a copy no other thread can change.
        std::lock_guard lock(m);
        failure = stopFailure;
      }
      if (!failure.empty()) {
        // The flag has to be cleared before the throw, since nothing after it runs; without the
        // option a failed stop leaves the recording running.
        if (stopEndsTheRecordingAnyway) recording = false;
        throw std::runtime_error(failure);
      }
      recording = false;
      return std::string("{}");
    };
    c.sessions = [](std::uint32_t) { return std::string("{}"); };
    c.remove = [](const std::string&, bool) { return std::string("{}"); };
    c.tracklist = [](const std::string&) { return std::string(); };
    return c;
  }
};

// Member order matters: the model is built from the recorder's core and the guard holds a pointer
// to the model, so destruction in reverse order takes the guard first and the recorder last.
struct Guarded {
  TestRecorder recorder;
  models::RecordingModel recording{recorder.core(), nullptr, [](const QString&) {}};
  QStringList playing;
  int quits = 0;
  // The playing decks are asked for through a function, so a test changes `playing` and the
  // guard's next read sees it. The quit is counted instead of ending the process.
  QuitGuard guard{[this] { return playing; }, &recording, [this] { ++quits; }};

  // Whatever the guard had the recording model do has ended, and what that
  // handed back has run here.
  bool settled() {
    return models::test::workSettled([this] { return recording.workRunning(); });
  }
};

TEST(QuitGuard, WithNothingAtStakeAQuitEndsAtOnceAndAsksNothing) {
  Guarded g;
  g.guard.requestQuit();
  EXPECT_EQ(g.quits, 1);
  EXPECT_FALSE(g.guard.asking());
  EXPECT_TRUE(g.guard.quitting());
  g.guard.requestQuit();
  EXPECT_EQ(g.quits, 1) << "once";
  // Both counters only go up, so a sum of zero proves that neither a stop nor a start was called.
  EXPECT_EQ(g.recorder.stops.load() + g.recorder.starts.load(), 0);
}

TEST(QuitGuard, ClosingTheWatchedWindowQuitsWhenNothingPlaysAndAsksWhileADeckPlays) {
  {
    Guarded g;
    QWindow window;
    window.resize(200, 120);
    g.guard.watch(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    g.playing = {"Deck B"};
    window.close();
    EXPECT_TRUE(window.isVisible()) << "the close is held back";
    EXPECT_TRUE(g.guard.asking());
    EXPECT_EQ(g.guard.text(), "Deck B is playing. Quitting stops the music.");
    EXPECT_EQ(g.guard.confirmText(), "Quit");
    EXPECT_EQ(g.quits, 0);
    window.close();
    EXPECT_TRUE(window.isVisible()) << "a second close while asking is no answer";
    EXPECT_EQ(g.quits, 0);

    // The question has to be withdrawn first: while it is up, a further close is held back,
    // whatever is playing by then.
    g.guard.cancel();
    EXPECT_FALSE(g.guard.asking());
    g.playing.clear();
    window.close();
    EXPECT_EQ(g.quits, 1);
    EXPECT_FALSE(window.isVisible()) << "nothing plays: the window goes";
  }
  {
    // Destroyed before the guard: the guard forgets it.
    Guarded g;
    auto window = std::make_unique<QWindow>();
    g.guard.watch(window.get());
    // The window dies while it is still watched, so the quit request below runs with the watched
    // window gone.
    window.reset();
    g.guard.requestQuit();
    EXPECT_EQ(g.quits, 1);
  }
}

TEST(QuitGuard, APlayingDeckAsksAndOnlyTheConfirmationQuits) {
  Guarded g;
  g.playing = {"Deck A", "Deck C"};
  g.guard.requestQuit();
  ASSERT_TRUE(g.guard.asking());
  EXPECT_EQ(g.guard.title(), "Stop the set and quit?");
  EXPECT_EQ(g.guard.text(), "Deck A and Deck C are playing. Quitting stops the music.");
  EXPECT_EQ(g.guard.error(), "");
  g.guard.requestQuit();
  EXPECT_EQ(g.quits, 0) << "a second Quit is no answer";
  g.guard.cancel();
  EXPECT_FALSE(g.guard.asking());
  EXPECT_EQ(g.quits, 0);

  // Three names cover the list form: commas between the first ones and "and" before the last,
  // where two names are joined by "and" alone.
  g.playing = {"Deck A", "Deck B", "Deck D"};
  g.guard.requestQuit();
  EXPECT_EQ(g.guard.text(), "Deck A, Deck B and Deck D are playing. Quitting stops the music.");
  g.guard.confirm();
  // Checked without waiting: with no recording to stop, the confirmation quits inside the call.
  EXPECT_EQ(g.quits, 1);
  EXPECT_FALSE(g.guard.asking());
  EXPECT_EQ(g.recorder.stops.load() + g.recorder.starts.load(), 0) << "no recording ran";
}

TEST(QuitGuard, AConfirmedQuitStopsTheRecordingAndQuitsOnceTheStopHasAnswered) {
  Guarded g;
  g.recorder.recording = true;
  g.playing = {"Deck A"};
  int changes = 0;
  QObject::connect(&g.guard, &QuitGuard::changed, [&] { ++changes; });
  g.guard.requestQuit();
  ASSERT_TRUE(g.guard.asking());
  EXPECT_EQ(g.guard.text(),
            "A set is being recorded and Deck A is playing. Quitting stops the recording and keeps it, with its "
            "chapters, CUE sheet and tracklist.");
  EXPECT_EQ(g.guard.confirmText(), "Stop and Quit");
  EXPECT_EQ(g.recorder.stops.load(), 0) << "asking stops nothing";
  EXPECT_EQ(g.recording.timer(), nullptr) << "the guard's reads leave no poll running";

  g.guard.confirm();
  EXPECT_TRUE(g.guard.stopping());
  EXPECT_EQ(g.guard.text(), "Stopping the recording\u2026");
  EXPECT_EQ(g.quits, 0);
  g.guard.cancel();
  EXPECT_TRUE(g.guard.asking()) << "the stop cannot be cancelled";
  // A second confirmation during the stop must not launch another; the count of one stop below
  // checks it.
  g.guard.confirm();
  ASSERT_TRUE(spinUntil([&] { return g.quits > 0; }, 5000));
  // Waiting for the model's work to end as well gives a surplus quit or stop the time to show up
  // in the counts.
  ASSERT_TRUE(g.settled());
  EXPECT_EQ(g.quits, 1);
  EXPECT_EQ(g.recorder.stops.load(), 1);
  EXPECT_EQ(g.recorder.starts.load(), 0);
  EXPECT_FALSE(g.recorder.recording.load());
  EXPECT_FALSE(g.guard.stopping());
  EXPECT_GE(changes, 3);
}

TEST(QuitGuard, ASetStoppedWhileTheQuestionWasUpIsNeverStartedAgain) {
  Guarded g;
  g.recorder.recording = true;
  g.guard.requestQuit();
  ASSERT_TRUE(g.guard.asking());
  EXPECT_EQ(g.guard.text(),
            "A set is being recorded. Quitting stops the recording and keeps it, with its chapters, CUE sheet and "
            "tracklist.");
  // Set directly rather than through the core, so the stop count stays at zero unless the guard
  // itself calls stop.
  g.recorder.recording = false;  // the header's record button
  g.guard.confirm();
  ASSERT_TRUE(g.settled());
  // The confirmation has to go by the recording's present state: a blind toggle would start a new
  // set here, and an unconditional stop would be counted.
  EXPECT_EQ(g.quits, 1);
  EXPECT_EQ(g.recorder.starts.load(), 0);
  EXPECT_EQ(g.recorder.stops.load(), 0);
}

TEST(QuitGuard, AStopThatFailsIsShownAndNothingEndsUntilTheUserQuitsAnyway) {
  struct Case {
    bool recordingEndsAnyway;
    const char* text;
    const char* confirm;
  };
  // Both cases fail with the same error. They differ in whether the recording survives the
  // failure, which decides the text and the label of the button.
  for (const Case& c : {Case{false, "The set is still being recorded.", "Quit Anyway"},
                        Case{true, "The recording has stopped.", "Quit"}}) {
    SCOPED_TRACE(c.confirm);
    Guarded g;
    g.recorder.recording = true;
    g.recorder.stopFailure = "disk full";
    g.recorder.stopEndsTheRecordingAnyway = c.recordingEndsAnyway;
    g.guard.requestQuit();
    g.guard.confirm();
    ASSERT_TRUE(spinUntil([&] { return !g.guard.stopping(); }, 5000));
    ASSERT_TRUE(g.settled());
    EXPECT_EQ(g.quits, 0) << "the failure is shown first";
    EXPECT_TRUE(g.guard.asking());
    EXPECT_EQ(g.guard.error(), "Could not stop recording: disk full");
    EXPECT_EQ(g.guard.text(), c.text);
    EXPECT_EQ(g.guard.confirmText(), c.confirm);
    // After a shown failure the confirmation quits at once, even where the recording still runs,
    // and does not try the stop again.
    g.guard.confirm();
    EXPECT_EQ(g.quits, 1);
    EXPECT_EQ(g.recorder.stops.load(), 1) << "no second stop";
    EXPECT_EQ(g.recorder.starts.load(), 0);
  }
}

}  // namespace quit_guard_test
}  // namespace torvex::app
